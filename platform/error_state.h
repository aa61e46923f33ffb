// Exit codes with their combination rule, the error functions that log a
// failure and record its code, and the fatal end for the two places that
// cannot return a status (status.h has the statuses library code returns).
#pragma once
#include <stdint.h>

enum ExitCode : int {
  EXIT_SUCCESS_CODE = 0,
  EXIT_WARNING = 1,
  EXIT_FATAL = 2,
  EXIT_CRC = 3,
  EXIT_WRITE = 5,
  EXIT_OPEN = 6,
  EXIT_MEMORY = 8,
  EXIT_CREATE = 9,
  EXIT_USER_BREAK = 255,
};

struct ErrorState {
  int32_t exit_code;
};

// The one process-wide instance.
extern ErrorState g_error_state;

void reset_error_state();
// 1 and 255 are stored only over 0; 2 only over 0 or 1; every other code
// replaces whatever was there.
void set_exit_code(int code);

// Records the code, closes every registered file (deleting the unfinished ones
// this process created), lets the host keep its window up, then ends the
// process with the given code (not the combined one). For the host's own code
// and for the two paths that have no caller to return a status to.
[[noreturn]] void fatal_exit(int code);
// fatal_exit with 255: the cancel that the host's pump_if_due notices.
[[noreturn]] void user_break();
// "Not enough memory", then fatal_exit with 8: for the hosts' own code and
// the growable array. Library code returns out_of_memory() instead.
[[noreturn]] void memory_error();
void open_error(const char* name);
void create_error(const char* name);
// Asks whether a failed write is to be tried again; true for Retry.
bool write_error_prompt(const char* name);

// Ends the process at once with the code (the platform's exit).
[[noreturn]] void platform_exit_process(int code);
