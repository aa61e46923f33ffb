// What a call of the engine came to: STATUS_OK, or the exit code that its
// failure stands for, once the failure's message has been logged. Library code
// returns a status and forwards the ones it receives; only the hosts turn the
// final status into the end of the process.
#pragma once
#include "platform/error_state.h"

enum [[nodiscard]] Status : int {
  STATUS_OK = EXIT_SUCCESS_CODE,
  STATUS_WARNING = EXIT_WARNING,
  STATUS_FATAL = EXIT_FATAL,
  STATUS_CRC = EXIT_CRC,
  STATUS_WRITE = EXIT_WRITE,
  STATUS_OPEN = EXIT_OPEN,
  STATUS_MEMORY = EXIT_MEMORY,
  STATUS_CREATE = EXIT_CREATE,
  STATUS_USER_BREAK = EXIT_USER_BREAK,
};

// Returns the status from the calling function when the condition holds.
#define RETURN_ERROR_IF(condition, status) \
  do {                                     \
    if (condition) return (status);        \
  } while (0)

inline bool status_is_error(Status status) { return status != STATUS_OK; }

// Returns the status of the call from the calling function when it is a
// failure. Any status type with a status_is_error overload will do (the
// writing side's carries its message).
#define FORWARD_IF_ERROR(call)                                    \
  do {                                                            \
    auto forwarded_status_ = (call);                              \
    if (status_is_error(forwarded_status_)) return forwarded_status_; \
  } while (0)

// The error functions of the file layer and of exhausted memory: each logs its
// message and returns the status its failure stands for, for the caller to
// forward: the engine does not end the process for them.
Status out_of_memory();  // "Not enough memory", logged even after a cancel
Status read_error(const char* name);
Status write_error(const char* name);
Status seek_error(const char* name);
Status close_error(const char* name);

// The orderly end of a run that a failure stopped, which every host runs with
// the status it got: the failure's code is recorded, and every registered file
// is closed, the unfinished ones this process created deleted. The process
// ends with the failure's own code, not the combined one: the result.
int close_stopped_run(Status status);
