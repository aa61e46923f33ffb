// The host of the fuzz targets: messages are formatted (so that formatting
// runs on what the input put into them) and dropped, questions get fixed
// answers, and the fatal exit becomes an exception.
#include "fuzz/fuzz_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/host.h"
#include "platform/messages.h"
#include "platform/runtime.h"

const char* g_fuzz_password = nullptr;

void fuzz_check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: %s does not hold\n", file, line, condition);
  std::abort();
}

namespace {
void format_and_drop(const char* format, va_list args) {
  char text[PATH_BUFFER * 2];
  format_text_v(text, format, args);
}
}  // namespace

const char* load_message(int id) { return english_message_rotating(id); }

void log_message(const char* format, ...) {
  if (!format || !*format) return;
  va_list args;
  va_start(args, format);
  format_and_drop(format, args);
  va_end(args);
}

void log_error(const char* format, ...) {
  if (!format || !*format) return;
  va_list args;
  va_start(args, format);
  format_and_drop(format, args);
  va_end(args);
}

void log_text(const char*) {}
bool report_file(const char*, bool) { return true; }
void update_progress(uint64_t, uint64_t) {}
void pump_if_due() {}

bool ask_password(const char*, char* password_128) {
  if (!g_fuzz_password) {
    password_128[0] = 0;
    return false;
  }
  text_copy_bounded(password_128, g_fuzz_password, 128);
  return true;
}

int ask_next_volume(char*) { return 0; }
void ask_overwrite(char* answer, char*, uint32_t, uint32_t) { *answer = ANSWER_REPLACE; }
void fatal_stop_handling() { throw FatalStop{g_error_state.exit_code}; }
bool ask_retry_write(const char*) { return false; }
