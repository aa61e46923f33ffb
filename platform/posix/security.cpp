// Security descriptors, privileges and raw file times on POSIX.
// Descriptors and streams of the Windows kind do not exist here: the
// operations for them report that nothing was done.
#include "platform/file_os.h"
#include "platform/security.h"

namespace {
bool has_descriptors() { return false; }
bool enable_privileges() { return false; }
bool set_security(const char*, const WideChar*, uint32_t, const void*, uint32_t) { return false; }
}  // namespace

const SecurityCalls security_calls_default = {has_descriptors, enable_privileges, set_security};
SecurityCalls security_calls = {has_descriptors, enable_privileges, set_security};

bool system_has_file_streams() { return false; }

bool set_raw_file_times(FileHandle& file, const FileTime* creation, const FileTime* access,
                        const FileTime* modification) {
  if (file.handle == INVALID_FILE_HANDLE) return false;
  return os_file_set_times(file.handle, creation, access, modification);
}
