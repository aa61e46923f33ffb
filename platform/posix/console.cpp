// The console on POSIX: file descriptors 0 to 2 and termios for hidden input.
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include "platform/runtime.h"

// Works on the standard descriptors without buffering: output repeats partial writes until the
// text is out or a call fails, and line input can suspend terminal echo while it reads.
bool console_is_terminal(ConsoleStream stream) { return isatty(static_cast<int>(stream)) == 1; }

void console_write(ConsoleStream stream, const char* text) {
  size_t left = text_length(text);
  while (left) {
    ssize_t n = write(static_cast<int>(stream), text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

bool console_read_line(const char* prompt, char* buffer, int size, bool echo) {
  termios saved;
  bool hidden = !echo && isatty(0) && tcgetattr(0, &saved) == 0;
  if (hidden) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  console_write(CONSOLE_ERR, prompt);
  int length = 0;
  bool got_any = false;
  char c;
  while (read(0, &c, 1) == 1) {
    got_any = true;
    if (c == '\n') break;
    if (c != '\r' && length < size - 1) buffer[length++] = c;
  }
  buffer[length] = 0;
  if (hidden) {
    tcsetattr(0, TCSAFLUSH, &saved);
    console_write(CONSOLE_ERR, "\n");
  }
  return got_any;
}
