// The raw operating-system calls behind the file object, one set per backend.
// They never report to the user and never look at the registry; the rules on
// top of them (reporting, retries, the registry) live in platform/file.cpp.
#pragma once
#include "platform/file.h"
#include "platform/runtime.h"
#include "platform/timestamp.h"

// Both return INVALID_FILE_HANDLE on failure. The wide name is used when
// use_wide_name() holds for it, else the narrow one.
OsFileHandle os_file_open(const char* narrow, const WideChar* wide, bool shared, bool update);
// exclusive: fails when anything (a link too) has the name, else truncates.
OsFileHandle os_file_create(const char* narrow, const WideChar* wide, bool exclusive);
// Whether the name is the open file itself (the same file, not the same name).
bool os_file_same(OsFileHandle handle, const char* narrow, const WideChar* wide);
bool os_file_close(OsFileHandle handle);
// Bytes read (0 at the end of the file) or -1.
int32_t os_file_read(OsFileHandle handle, void* buffer, int32_t size);
// True when all size bytes were written; *written receives how many were.
bool os_file_write(OsFileHandle handle, const void* buffer, uint32_t size, uint32_t* written);
// Moves the file pointer; on success *new_position (when given) receives it.
bool os_file_seek(OsFileHandle handle, int64_t offset, int method, int64_t* new_position);
bool os_file_truncate(OsFileHandle handle);
// Whether giving an output its final length before writing it pays: it lets
// the file system reserve the space in one piece where it does so.
bool os_file_preallocation_helps();
// Null times are left as they are.
bool os_file_set_times(OsFileHandle handle, const FileTime* creation, const FileTime* access,
                       const FileTime* modification);
bool os_file_is_char_or_pipe(OsFileHandle handle);

#ifndef _WIN32
#include <sys/types.h>
// Test seam of the POSIX backend. The raw calls above reach the system's
// read, write and close through this table, so that tests can make them fail
// in ways a real file will not on demand (a partial write, a pipe that refuses
// large reads). Production code never changes it.
struct PosixFileCalls {
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* buffer, size_t size);
  int (*close)(int fd);
};
extern PosixFileCalls posix_file_calls;
// The table as the process starts, for tests to restore.
extern const PosixFileCalls posix_file_calls_default;
#endif
