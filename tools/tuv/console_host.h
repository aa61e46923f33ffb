// The console host of the tuv tool: log lines on the terminal, a progress bar
// when standard error is a terminal, and prompts that switches can answer in
// advance for scripts.
#pragma once
#include <string>

#include "extract/options.h"
#include "platform/status.h"

struct ConsoleHostOptions {
  // The tuv command running ("l", "t", "x"), for the messages of the host.
  const char* command = "";
  // Never ask: prompts without an answer count as refused.
  bool no_prompts = false;
  // Only errors are printed.
  bool quiet = false;
  // The run only tests the archive: file lines say "Testing", not "Extracting".
  bool testing = false;
};

ConsoleHostOptions& console_host_options();
// What the console shows of an entry that the run's choices decide without a
// question: an existing file kept is said in place of its file line.
EntryObserver console_entry_observer();
// True once the user refused a prompt in a way that ends the run.
bool console_host_cancelled();
// When a password was needed and none was given or could be asked for: prints
// "tuv COMMAND: NAME is encrypted: give the password with -p" and returns true.
bool console_host_report_missing_password();
// Writes the file line held back for the file last started (the run is over).
void console_host_end_lines();
// The tool's end of a run that a failure stopped: files closed (the unfinished
// ones deleted), pending lines ended, and the exit code to end with (the
// failure's, or EXIT_USAGE when a password was missing).
int console_host_end_stopped_run(Status status);
// Exit code for wrong usage of the tool itself, a missing password among it.
constexpr int EXIT_USAGE = 7;

// The text as it is shown on a line: control characters (below 0x20, 0x7F,
// and the C1 controls U+0080 to U+009F of a UTF-8 name) become \t, \r, \n
// or \xHH, so that a name cannot move the cursor, clear the screen or make
// a line of its own. A backslash stays as it is.
std::string shown_text(const std::string& text);
