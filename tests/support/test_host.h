// The recording test host: records every log line with its error flag,
// answers prompts from a script of answers, and counts message-loop turns.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/status.h"

struct TestHost {
  struct Line {
    std::string text;
    bool error;  // an error line (log_message, log_error) rather than log_text
  };
  std::vector<Line> lines;
  int error_count = 0;        // error lines and bare log_error calls
  bool cancelled = false;     // the run was cancelled through a prompt
  int pumps = 0;              // message-loop turns given (report_file, progress, pump_if_due)
  int fatal_stops = 0;        // stopped runs: fatal_stop_handling and test_host_end_stopped_run
  uint64_t progress_total = 0, progress_done = 0;

  // Scripted answers, taken from the front; an empty queue means "no answer".
  // Overwrite replies: "Y", "N", "C", "A" (yes to all), "S" (no to all), "R:newname".
  std::deque<std::string> passwords;       // "" means Cancel
  std::deque<std::string> volume_answers;  // a name to confirm, or "" to give up
  std::deque<std::string> overwrite_answers;
  std::deque<bool> retry_answers;          // write-error prompt: true for Retry
  int password_prompts = 0;
  int volume_prompts = 0;
  int overwrite_prompts = 0;
  std::vector<std::string> overwrite_names;  // the names the overwrite prompts showed
  int retry_prompts = 0;

  // Error lines only, in order.
  std::vector<std::string> errors() const;
};

TestHost& test_host();
// The test host's end of a run that a failure stopped: the files closed as
// every host closes them (the unfinished ones deleted) and the stop counted in
// fatal_stops; returns the code the process would end with.
int test_host_end_stopped_run(Status status);
// Forgets everything recorded and every scripted answer.
void reset_test_host();
