// The console host of the tuv tool: log lines on the terminal, a progress bar
// when standard error is a terminal, and prompts that switches can answer in
// advance for scripts.
#pragma once

struct ConsoleHostOptions {
  // The tuv command running ("l", "t", "x"), for the messages of the host.
  const char* command = "";
  // 0: ask; 'Y': replace every existing file; 'N': keep every existing file.
  char overwrite = 0;
  // A password given on the command line; asked for when empty.
  char password[128] = {};
  // Never ask: prompts without an answer count as refused.
  bool no_prompts = false;
  // Only errors are printed.
  bool quiet = false;
  // The run only tests the archive: file lines say "Testing", not "Extracting".
  bool testing = false;
  // Told of every file line (also when quiet), before the file is decoded.
  void (*file_started)(const char* name) = nullptr;
};

ConsoleHostOptions& console_host_options();
// True once the user refused a prompt in a way that ends the run.
bool console_host_cancelled();
// When a password was needed and none was given or could be asked for: prints
// "tuv COMMAND: NAME is encrypted: give the password with -p" and returns true.
bool console_host_report_missing_password();
// The exit code of that case: wrong usage of the tool.
constexpr int EXIT_PASSWORD_MISSING = 7;
