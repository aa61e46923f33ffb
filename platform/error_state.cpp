// The exit code with its combination rule, the error
// functions, and the orderly fatal exit.
#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/runtime.h"

ErrorState g_error_state;

namespace {
// Closes the open files on a fatal exit; the file layer sets it when it
// registers its first file, so that this module needs nothing above it.
void (*g_fatal_cleanup)() = nullptr;
}  // namespace

void set_fatal_cleanup(void (*cleanup)()) { g_fatal_cleanup = cleanup; }

void reset_error_state() {
  g_error_state.exit_code = 0;
}

void set_exit_code(int code) {
  int current = g_error_state.exit_code;
  switch (code) {
    case EXIT_WARNING:
    case EXIT_USER_BREAK:
      if (current == 0) g_error_state.exit_code = code;
      break;
    case EXIT_FATAL:
      if (current == 0 || current == EXIT_WARNING) g_error_state.exit_code = code;
      break;
    default:
      g_error_state.exit_code = code;
      break;
  }
}

void fatal_exit(int code) {
  set_exit_code(code);
  if (g_fatal_cleanup) g_fatal_cleanup();
  fatal_stop_handling();
  platform_exit_process(code);
}

void user_break() { fatal_exit(EXIT_USER_BREAK); }

void grow_array_out_of_memory() { memory_error(); }

void memory_error() {
  // Straight to log_error, so that it is written even after a cancel.
  log_error(load_message(MSG_NO_MEMORY));
  fatal_exit(EXIT_MEMORY);
}

void open_error(const char* name) { log_message(load_message(MSG_CANNOT_OPEN), name); }

void create_error(const char* name) {
  set_exit_code(EXIT_CREATE);
  log_message(load_message(MSG_CANNOT_CREATE), name);
}

void read_error(const char* name) {
  log_message(load_message(MSG_READ_ERROR), name);
  fatal_exit(EXIT_FATAL);
}

void write_error(const char* name) {
  log_message(load_message(MSG_WRITE_ERROR), name);
  fatal_exit(EXIT_WRITE);
}

void seek_error(const char* name) {
  // The one fatal error that had no text: a failure always says what failed.
  log_message(load_message(MSG_SEEK_ERROR), name);
  fatal_exit(EXIT_FATAL);
}

void close_error(const char* name) {
  log_message(load_message(MSG_CLOSE_ERROR), name);
  fatal_exit(EXIT_FATAL);
}

bool write_error_prompt(const char* name) {
  char text[1280];
  format_text(text, load_message(MSG_WRITE_ERROR), name);
  return ask_retry_write(text);
}
