// The console host: carries out the engine's host operations on a terminal or
// in a script. Errors go to standard error, file lines to standard output.
#include "tools/tuv/console_host.h"

#include <stdarg.h>

#include <string>

#include "platform/console.h"
#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/runtime.h"

namespace {

ConsoleHostOptions g_options;
bool g_cancelled = false;
// The name whose password was needed where none could be asked for.
std::string g_password_missing;
bool g_progress_shown = false;
int g_progress_percent = -1;
// The "Extracting" line of the file being started, held back until it is
// known that the file is written: a file that exists and is kept gets a
// "Skipping" line instead.
std::string g_pending_line;

void end_progress_line() {
  if (g_progress_shown) {
    console_write(CONSOLE_ERR, "\r                                                  \r");
    g_progress_shown = false;
    g_progress_percent = -1;
  }
}

void write_raw_line(ConsoleStream stream, const char* text);

void write_pending_line() {
  if (g_pending_line.empty()) return;
  std::string line;
  line.swap(g_pending_line);
  write_raw_line(CONSOLE_OUT, line.c_str());
}

void write_line(ConsoleStream stream, const char* text) {
  write_pending_line();
  write_raw_line(stream, text);
}

void write_raw_line(ConsoleStream stream, const char* text) {
  end_progress_line();
  std::string line(text);
#ifndef _WIN32
  // Archived names are stored with '\' (which a stored name never holds for
  // itself) and shown with '/', the separator of the names users type here.
  for (char& c : line)
    if (c == '\\') c = '/';
#endif
  console_write(stream, shown_text(line).c_str());
  console_write(stream, "\n");
}

// The engine's messages carry the tool's prefix, like the tool's own.
void write_error_line(const char* format, va_list args) {
  char text[PATH_BUFFER];
  format_text_v(text, format, args);
  std::string line = "tuv";
  if (g_options.command[0]) line += std::string(" ") + g_options.command;
  line += ": ";
  line += text;
  write_line(CONSOLE_ERR, line.c_str());
}

bool can_ask() { return !g_options.no_prompts && console_is_terminal(CONSOLE_IN); }

// Asks a question on standard error and reads the answer; false at end of input.
bool ask(const char* question, char* answer, int size, bool echo) {
  write_pending_line();
  end_progress_line();
  return console_read_line(question, answer, size, echo);
}

}  // namespace

std::string shown_text(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned code = c;
    bool c1 = false;
#ifndef _WIN32
    // Names here are UTF-8: U+0080 to U+009F come as C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      code = static_cast<unsigned char>(text[++i]);
      c1 = true;
    }
#endif
    if (!c1 && code >= 0x20 && code != 0x7F) {
      shown += char(c);
    } else if (code == '\t') {
      shown += "\\t";
    } else if (code == '\r') {
      shown += "\\r";
    } else if (code == '\n') {
      shown += "\\n";
    } else {
      shown += "\\x";
      shown += digits[code >> 4];
      shown += digits[code & 15];
    }
  }
  return shown;
}

ConsoleHostOptions& console_host_options() { return g_options; }
bool console_host_cancelled() { return g_cancelled; }

bool console_host_report_missing_password() {
  if (g_password_missing.empty()) return false;
  std::string line = "tuv " + std::string(g_options.command) + ": " + g_password_missing +
                     " is encrypted: give the password with -p";
  write_line(CONSOLE_ERR, line.c_str());
  return true;
}

const char* load_message(int id) { return english_message_rotating(id); }

void log_message(const char* format, ...) {
  if (!format || !*format || g_cancelled) return;
  va_list args;
  va_start(args, format);
  write_error_line(format, args);
  va_end(args);
}

void log_error(const char* format, ...) {
  // After a missing password the engine's "wrong password" line would mislead.
  if (!format || !*format || !g_password_missing.empty()) return;
  va_list args;
  va_start(args, format);
  write_error_line(format, args);
  va_end(args);
}

void log_text(const char* text) {
  if (!g_options.quiet) write_line(CONSOLE_OUT, text);
}

bool report_file(const char* name, bool skipping) {
  if (!g_options.quiet) {
    char line[PATH_BUFFER];
    const char* format = skipping ? load_message(MSG_SKIPPING)
                         : g_options.testing ? "Testing %s"
                                             : load_message(MSG_EXTRACTING);
    format_text(line, format, name);
    write_pending_line();
    if (skipping || g_options.testing) write_raw_line(CONSOLE_OUT, line);
    else g_pending_line = line;
  }
  return !g_cancelled;
}

namespace {

// Asked once: progress comes many times a second, and each question is a
// system call.
bool error_stream_is_terminal() {
  static const bool terminal = console_is_terminal(CONSOLE_ERR);
  return terminal;
}

}  // namespace

void update_progress(uint64_t total, uint64_t done) {
  if (g_options.quiet || total == 0 || !error_stream_is_terminal()) return;
  write_pending_line();
  int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
  if (percent == g_progress_percent) return;
  g_progress_percent = percent;
  char bar[64];
  int filled = percent * 30 / 100;
  int i = 0;
  bar[i++] = '\r';
  bar[i++] = '[';
  for (int k = 0; k < 30; k++) bar[i++] = k < filled ? '#' : ' ';
  bar[i++] = ']';
  bar[i] = 0;
  char line[96];
  format_text(line, "%s %3d%%", bar, percent);
  console_write(CONSOLE_ERR, line);
  g_progress_shown = true;
}

void pump_if_due() {
  if (g_cancelled) user_break();
}

bool ask_password(const char* name, char* password_128) {
  if (!can_ask()) {
    g_password_missing = name;
    password_128[0] = 0;
    g_cancelled = true;
    return false;
  }
  char question[PATH_BUFFER + 64];
  format_text(question, "Enter password for %s: ", shown_text(name).c_str());
  if (!ask(question, password_128, 128, false) || !password_128[0]) {
    password_128[0] = 0;
    g_cancelled = true;
    return false;
  }
  return true;
}

int ask_next_volume(char* volume_name_1024) {
  if (!can_ask()) return 0;
  char question[PATH_BUFFER + 64];
  format_text(question, "%s: %s\nPress Enter to continue, type another name, or q to quit: ",
              load_message(MSG_NEXT_VOLUME), shown_text(volume_name_1024).c_str());
  char answer[PATH_BUFFER];
  if (!ask(question, answer, sizeof answer, true)) return 0;
  if ((answer[0] == 'q' || answer[0] == 'Q') && answer[1] == 0) return 0;
  if (answer[0]) text_copy_bounded(volume_name_1024, answer, PATH_BUFFER);
  return 1;
}

namespace {

// An existing file that stays: said in place of its "Extracting" line. Kept
// because nobody could be asked, it is a warning, since the archive's file
// was not written; kept as the user chose, it is a plain file line.
void report_kept(const char* name, bool chosen) {
  g_pending_line.clear();
  char line[PATH_BUFFER + 64];
  format_text(line, load_message(MSG_SKIPPING), name);
  std::string text = std::string(line) + ": it exists";
  if (chosen) {
    if (!g_options.quiet) write_raw_line(CONSOLE_OUT, text.c_str());
    return;
  }
  text += " (use -y to replace)";
  log_message("%s", text.c_str());
  set_exit_code(EXIT_WARNING);
}

void observe_entry(void* /*context*/, EntryEvent event, const char* name) {
  if (event == ENTRY_KEPT) report_kept(name, true);
}

}  // namespace

EntryObserver console_entry_observer() {
  EntryObserver observer;
  observer.notify = observe_entry;
  return observer;
}

void ask_overwrite(char* answer, char* name_1024, uint32_t size, uint32_t /*dos_time*/) {
  // Without a way to ask, or at the end of the input, the existing file stays.
  *answer = ANSWER_KEEP;
  if (!can_ask()) {
    report_kept(name_1024, false);
    return;
  }
  char question[PATH_BUFFER + 160];
  format_text(question,
              "%s already exists (%u %s). Replace it?\n"
              "[y]es, [n]o, [a]ll, n[e]ver, [r]ename, [q]uit: ",
              shown_text(name_1024).c_str(), size, load_message(MSG_BYTES));
  // The question names the file; its "Extracting" line follows the answer.
  std::string started;
  started.swap(g_pending_line);
  for (;;) {
    char reply[16];
    if (!ask(question, reply, sizeof reply, true)) {
      report_kept(name_1024, false);
      return;
    }
    g_pending_line = started;
    switch (reply[0] | 0x20) {
      case 'y': *answer = ANSWER_REPLACE; return;
      case 'n': *answer = ANSWER_KEEP; report_kept(name_1024, true); return;
      case 'a': *answer = ANSWER_REPLACE_ALL; return;
      case 'e': *answer = ANSWER_KEEP_ALL; report_kept(name_1024, true); return;
      case 'q': g_cancelled = true; *answer = ANSWER_CANCEL; return;
      case 'r': {
        char name[PATH_BUFFER];
        if (ask("New name: ", name, sizeof name, true) && name[0]) {
          text_copy_bounded(name_1024, name, PATH_BUFFER);
          *answer = ANSWER_RENAME;
          return;
        }
        break;
      }
      default: break;
    }
    g_pending_line.clear();
  }
}

void console_host_end_lines() { write_pending_line(); }

namespace {
// True when the stop was a missing password, which ends the run with its own
// code rather than as a break.
bool end_lines_after_stop() {
  write_pending_line();
  end_progress_line();
  return console_host_report_missing_password();
}
}  // namespace

int console_host_end_stopped_run(Status status) {
  int code = close_stopped_run(status);
  return end_lines_after_stop() ? EXIT_USAGE : code;
}

void fatal_stop_handling() {
  if (end_lines_after_stop()) platform_exit_process(EXIT_USAGE);
}

bool ask_retry_write(const char* text) {
  if (!can_ask()) return false;
  char question[1400];
  format_text(question, "%s\n[r]etry or [c]ancel: ", text);
  char reply[16];
  return ask(question, reply, sizeof reply, true) && (reply[0] | 0x20) == 'r';
}
