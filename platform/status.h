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
