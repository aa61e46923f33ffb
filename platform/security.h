// Security descriptors and process privileges, and the few other system calls
// that restoring file metadata needs beyond the file object: streams as named
// parts of a file and raw file times handed back unchanged.
#pragma once
#include <stdint.h>

#include "platform/file.h"
#include "platform/runtime.h"
#include "platform/timestamp.h"

// Parts of a security descriptor to set (the Win32 SECURITY_INFORMATION bits).
constexpr uint32_t SECURITY_OWNER = 0x1;
constexpr uint32_t SECURITY_GROUP = 0x2;
constexpr uint32_t SECURITY_DACL = 0x4;
constexpr uint32_t SECURITY_SACL = 0x8;

// Whether the system keeps security descriptors and alternate data streams:
// the NT family on Win32. POSIX file systems have neither in this form, so
// there both kinds of sub-data are left alone.
bool system_has_security_descriptors();
bool system_has_file_streams();

// Asks once per process for the security privilege (needed to set the audit
// part of a descriptor) and the restore privilege (to set any owner); later
// calls do nothing. Returns whether the security privilege was really granted
// on that first request.
bool enable_security_privileges();

// Whether size bytes hold a self-relative security descriptor whose owner,
// group and access lists all lie within them, so that the system reads
// nothing beyond the buffer.
bool security_descriptor_fits(const uint8_t* descriptor, size_t size);

// Sets parts of a file's or folder's security from a self-relative descriptor
// in the system's own layout. The wide name is used when the system takes wide
// calls and it is non-empty. False when the system refuses it or the
// descriptor does not fit its size.
bool set_file_security(const char* name, const WideChar* wide, uint32_t information,
                       const void* descriptor, uint32_t size);

// Test seam of both backends: the three operations above that reach the
// system (whether it keeps descriptors, the privilege request, setting a
// descriptor that fits its size) go through this table, so that tests can see
// what would be set and have the system refuse it. Production code never
// changes it.
struct SecurityCalls {
  bool (*has_descriptors)();
  bool (*enable_privileges)();
  bool (*set_security)(const char* name, const WideChar* wide, uint32_t information,
                       const void* descriptor, uint32_t size);
};
extern SecurityCalls security_calls;
// The table as the process starts, for tests to restore.
extern const SecurityCalls security_calls_default;

// Sets the creation, access and modification times of an open file exactly as
// given (UTC file times); a null time is left as it is.
bool set_raw_file_times(FileHandle& file, const FileTime* creation, const FileTime* access,
                        const FileTime* modification);
