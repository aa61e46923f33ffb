// The recording test host: the engine's host operations, recorded for the
// tests to inspect and answered from scripted queues.
#include "support/test_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/runtime.h"
#include "platform/status.h"

namespace {
// One object serves the whole process and is never deleted, so a reference from test_host() stays
// valid to the end. The host functions below all record into it or answer from it, without a lock.
TestHost* g_host = new TestHost();

std::string format_line(const char* format, va_list args) {
  char text[PATH_BUFFER];
  format_text_v(text, format, args);
  return text;
}
}  // namespace

TestHost& test_host() { return *g_host; }

// Assigns over the existing object instead of replacing it, so references taken from test_host()
// earlier stay valid and see the cleared state.
void reset_test_host() { *g_host = TestHost(); }

int test_host_end_stopped_run(Status status) {
  int code = close_stopped_run(status);
  g_host->fatal_stops++;
  return code;
}

std::vector<std::string> TestHost::errors() const {
  std::vector<std::string> out;
  for (const Line& line : lines)
    if (line.error) out.push_back(line.text);
  return out;
}

const char* load_message(int id) { return english_message_rotating(id); }

void log_message(const char* format, ...) {
  // Once a prompt has cancelled the run, lines logged here are dropped and not counted. log_error
  // has no such check and goes on recording.
  if (!format || !*format || g_host->cancelled) return;
  va_list args;
  va_start(args, format);
  g_host->lines.push_back({format_line(format, args), true});
  va_end(args);
  g_host->error_count++;
}

void log_error(const char* format, ...) {
  if (format && *format) {
    va_list args;
    va_start(args, format);
    g_host->lines.push_back({format_line(format, args), true});
    va_end(args);
  }
  // Counts even when the format is null or empty, so error_count can be higher than the number of
  // lines errors() returns.
  g_host->error_count++;
}

void log_text(const char* text) { g_host->lines.push_back({text, false}); }

bool report_file(const char* name, bool skipping) {
  char line[PATH_BUFFER];
  format_text(line, load_message(skipping ? MSG_SKIPPING : MSG_EXTRACTING), name);
  g_host->lines.push_back({line, false});
  g_host->pumps++;
  // The line is recorded even after a cancel; only the return value tells the caller to stop.
  return !g_host->cancelled;
}

void update_progress(uint64_t total, uint64_t done) {
  g_host->progress_total = total;
  g_host->progress_done = done;
  g_host->pumps++;
}

void pump_if_due() {
  if (g_host->cancelled) user_break();
  g_host->pumps++;
}

bool ask_password(const char* /*name*/, char* password_128) {
  g_host->password_prompts++;
  std::string answer;
  if (!g_host->passwords.empty()) {
    answer = g_host->passwords.front();
    g_host->passwords.pop_front();
  }
  // An exhausted queue and a scripted "" both end here as Cancel. The flag set here also silences
  // log_message and makes report_file return false.
  if (answer.empty()) {
    password_128[0] = 0;
    g_host->cancelled = true;
    return false;
  }
  // 127 characters and the terminator exactly fill the caller's 128 bytes.
  std::strcpy(password_128, answer.substr(0, 127).c_str());
  return true;
}

int ask_next_volume(char* volume_name_1024) {
  g_host->volume_prompts++;
  // Unlike the password prompt, giving up here leaves cancelled unset and the caller's name
  // untouched.
  if (g_host->volume_answers.empty()) return 0;
  std::string answer = g_host->volume_answers.front();
  g_host->volume_answers.pop_front();
  if (answer.empty()) return 0;
  text_copy_bounded(volume_name_1024, answer.c_str(), PATH_BUFFER);
  return 1;
}

void ask_overwrite(char* answer, char* name_1024, uint32_t, uint32_t) {
  g_host->overwrite_prompts++;
  // Recorded before a rename reply can write over the caller's buffer.
  g_host->overwrite_names.push_back(name_1024);
  // Without a script, *answer keeps whatever the caller put in it.
  if (g_host->overwrite_answers.empty()) return;
  std::string reply = g_host->overwrite_answers.front();
  g_host->overwrite_answers.pop_front();
  if (reply == "A") {  // yes to all
    *answer = ANSWER_REPLACE_ALL;
  } else if (reply == "S") {  // no to all
    *answer = ANSWER_KEEP_ALL;
  } else if (reply.rfind("R:", 0) == 0) {
    // Skips the "R:" prefix: "R:new.txt" puts "new.txt" into the caller's buffer.
    text_copy_bounded(name_1024, reply.c_str() + 2, PATH_BUFFER);
    *answer = ANSWER_RENAME;
  } else if (!reply.empty()) {
    *answer = reply[0];
    if (*answer == ANSWER_CANCEL) g_host->cancelled = true;
  }
}

void fatal_stop_handling() {
  // Death tests read this from standard error: the error lines logged so far,
  // then the handler's own mark.
  for (const TestHost::Line& line : g_host->lines) std::fprintf(stderr, "%s\n", line.text.c_str());
  std::fprintf(stderr, "fatal stop handling\n");
  g_host->fatal_stops++;
}

bool ask_retry_write(const char* text) {
  g_host->retry_prompts++;
  g_host->lines.push_back({std::string("prompt: ") + text, false});
  // No script means no retry, so a caller that repeats a write until it is refused comes to an
  // end.
  if (g_host->retry_answers.empty()) return false;
  bool retry = g_host->retry_answers.front();
  g_host->retry_answers.pop_front();
  return retry;
}
