// The console host of the tuv tool: log lines on the terminal, a progress bar
// when standard error is a terminal, and prompts that switches can answer in
// advance for scripts.
#pragma once

struct ConsoleHostOptions {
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
};

ConsoleHostOptions& console_host_options();
// True once the user refused a prompt in a way that ends the run.
bool console_host_cancelled();
