// Security descriptors, privileges and raw file times on Win32: the process
// token, SetFileSecurity and SetFileTime.
#include <windows.h>

#include "platform/file_os.h"
#include "platform/fs.h"
#include "platform/security.h"

namespace {
bool privileges_requested = false;
bool security_privilege_held = false;

// Enables one privilege in the token; true when it was really granted.
bool enable_privilege(HANDLE token, const char* privilege_name) {
  TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, privilege_name, &privileges.Privileges[0].Luid)) return false;
  SetLastError(NO_ERROR);
  if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) return false;
  // The call succeeds also when the privilege is not held; only a clean
  // last-error value says it was granted.
  return GetLastError() == NO_ERROR;
}

bool has_descriptors() { return nt_major_version() != 0; }

bool enable_privileges() {
  if (privileges_requested) return security_privilege_held;
  privileges_requested = true;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  security_privilege_held = enable_privilege(token, "SeSecurityPrivilege");
  enable_privilege(token, "SeRestorePrivilege");
  CloseHandle(token);
  return security_privilege_held;
}

bool set_security(const char* name, const WideChar* wide, uint32_t information,
                  const void* descriptor, uint32_t) {
  PSECURITY_DESCRIPTOR sd = const_cast<void*>(descriptor);
  if (use_wide_name(wide))
    return SetFileSecurityW(reinterpret_cast<LPCWSTR>(wide), information, sd) != 0;
  return SetFileSecurityA(name, information, sd) != 0;
}

}  // namespace

const SecurityCalls security_calls_default = {has_descriptors, enable_privileges, set_security};
SecurityCalls security_calls = {has_descriptors, enable_privileges, set_security};

bool system_has_file_streams() { return nt_major_version() != 0; }

bool set_raw_file_times(FileHandle& file, const FileTime* creation, const FileTime* access,
                        const FileTime* modification) {
  if (file.handle == INVALID_FILE_HANDLE) return false;
  return os_file_set_times(file.handle, creation, access, modification);
}
