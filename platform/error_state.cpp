// The exit code with its combination rule, the error functions, and the
// orderly end of a stopped run.
#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/runtime.h"
#include "platform/status.h"

ErrorState g_error_state;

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
  close_stopped_run(Status(code));
  fatal_stop_handling();
  platform_exit_process(code);
}

// A cancel noticed inside the host's pump_if_due and memory exhausted inside
// a growable array reach no caller that could forward a status (the array's
// users take it as grown): these two alone still end the run from where they
// happen, through the host's fatal stop.
void user_break() { fatal_exit(EXIT_USER_BREAK); }

void grow_array_out_of_memory() { memory_error(); }

void memory_error() { fatal_exit(out_of_memory()); }

Status out_of_memory() {
  // Straight to log_error, so that it is written even after a cancel.
  log_error(load_message(MSG_NO_MEMORY));
  return STATUS_MEMORY;
}

void open_error(const char* name) { log_message(load_message(MSG_CANNOT_OPEN), name); }

void create_error(const char* name) {
  set_exit_code(EXIT_CREATE);
  log_message(load_message(MSG_CANNOT_CREATE), name);
}

Status read_error(const char* name) {
  log_message(load_message(MSG_READ_ERROR), name);
  return STATUS_FATAL;
}

Status write_error(const char* name) {
  log_message(load_message(MSG_WRITE_ERROR), name);
  return STATUS_WRITE;
}

Status seek_error(const char* name) {
  // The one fatal error that had no text: a failure always says what failed.
  log_message(load_message(MSG_SEEK_ERROR), name);
  return STATUS_FATAL;
}

Status close_error(const char* name) {
  // A file that was only read may fail to close without stopping the run;
  // the failure is still in the run's code.
  set_exit_code(EXIT_FATAL);
  log_message(load_message(MSG_CLOSE_ERROR), name);
  return STATUS_FATAL;
}

bool write_error_prompt(const char* name) {
  char text[1280];
  format_text(text, load_message(MSG_WRITE_ERROR), name);
  return ask_retry_write(text);
}
