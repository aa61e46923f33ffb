// What a call of the archive writer came to: success, or a failure with its
// kind and the line that says what failed and on which file. A status is
// true on success, so `if (!writer.add_file(...))` reads as it should.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>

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

// Returns the status of `call` from the calling function when it is a failure.
#define RETURN_IF_FAILED(call)              \
  do {                                      \
    ::pack::WriteStatus status_ = (call);   \
    if (!status_) return status_;           \
  } while (0)

}  // namespace pack
