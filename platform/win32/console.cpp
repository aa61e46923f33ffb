// The console on Win32: standard handles; text for a real console goes through
// the wide call so that the ANSI code page shows correctly.
#include <windows.h>

#include "platform/console.h"
#include "platform/runtime.h"

namespace {
// Writes text to and reads lines from the standard handles, whether they lead to a console or are
// redirected. GetConsoleMode succeeds only for a console; console_write then uses the wide call,
// and console_read_line can switch echo off.
HANDLE std_handle(ConsoleStream stream) {
  switch (stream) {
    case CONSOLE_IN: return GetStdHandle(STD_INPUT_HANDLE);
    case CONSOLE_OUT: return GetStdHandle(STD_OUTPUT_HANDLE);
    default: return GetStdHandle(STD_ERROR_HANDLE);
  }
}
}  // namespace

bool console_is_terminal(ConsoleStream stream) {
  DWORD mode;
  return GetConsoleMode(std_handle(stream), &mode) != 0;
}

void console_write(ConsoleStream stream, const char* text) {
  HANDLE handle = std_handle(stream);
  DWORD length = static_cast<DWORD>(text_length(text)), written;
  DWORD mode;
  if (GetConsoleMode(handle, &mode)) {
    // The first call only measures. The length leaves out the terminator, so empty text gives 0
    // units and falls through to WriteFile.
    int units = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
    if (units > 0) {
      WCHAR* wide = static_cast<WCHAR*>(heap_alloc(static_cast<size_t>(units) * sizeof(WCHAR)));
      if (wide) {
        MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide, units);
        WriteConsoleW(handle, wide, static_cast<DWORD>(units), &written, nullptr);
        heap_free(wide);
        return;
      }
    }
  }
  WriteFile(handle, text, length, &written, nullptr);
}

bool console_read_line(const char* prompt, char* buffer, int size, bool echo) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  bool console = GetConsoleMode(input, &mode) != 0;
  if (console && !echo) SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  console_write(CONSOLE_ERR, prompt);
  int length = 0;
  bool got_any = false;
  char c;
  DWORD n;
  while (ReadFile(input, &c, 1, &n, nullptr) && n == 1) {
    got_any = true;
    if (c == '\n') break;
    if (c != '\r' && length < size - 1) buffer[length++] = c;
  }
  buffer[length] = 0;
  if (console && !echo) {
    SetConsoleMode(input, mode);
    console_write(CONSOLE_ERR, "\n");
  }
  return got_any;
}
