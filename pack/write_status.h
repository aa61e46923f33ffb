// What a call of the archive writer came to: success, or a failure with its
// kind and the line that says what failed and on which file. A status is
// true on success, so `if (!writer.add_file(...))` reads as it should. It is
// forwarded with FORWARD_IF_ERROR like the engine's Status, and a failure
// stands for the exit code status_of gives it.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>

#include "platform/status.h"

namespace pack {

enum class WriteCode : uint8_t {
  OK,
  // The call was refused before anything was written (an option, a name, a
  // block that cannot fit): the archive can go on.
  REFUSED,
  // The entry's source could not be opened or read: it is left out, and the
  // archive can go on.
  SOURCE_FAILED,
  // A volume could not be created: the archive is unusable.
  CREATE_FAILED,
  // Writing a volume failed, or the archive cannot be completed as it was
  // begun: the archive is unusable.
  WRITE_FAILED,
};

class [[nodiscard]] WriteStatus {
public:
  WriteStatus() = default;
  WriteStatus(WriteCode code, std::string message) : code_(code), message_(std::move(message)) {}

  explicit operator bool() const { return code_ == WriteCode::OK; }
  WriteCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // Whether the archive is unusable after this failure.
  bool ends_archive() const {
    return code_ == WriteCode::CREATE_FAILED || code_ == WriteCode::WRITE_FAILED;
  }

private:
  WriteCode code_ = WriteCode::OK;
  std::string message_;
};

inline bool status_is_error(const WriteStatus& status) { return status.code() != WriteCode::OK; }

// The exit code a failure stands for: a refused call is a fatal error, an
// unreadable source an open error, and a volume that cannot be created or
// written a create or write error.
inline Status status_of(const WriteStatus& status) {
  switch (status.code()) {
    case WriteCode::OK: return STATUS_OK;
    case WriteCode::REFUSED: return STATUS_FATAL;
    case WriteCode::SOURCE_FAILED: return STATUS_OPEN;
    case WriteCode::CREATE_FAILED: return STATUS_CREATE;
    case WriteCode::WRITE_FAILED: return STATUS_WRITE;
  }
  return STATUS_FATAL;
}

}  // namespace pack
