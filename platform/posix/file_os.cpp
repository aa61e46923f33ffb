// The raw calls behind the file object on POSIX: descriptors opened with
// open(2), 64-bit seeks, and the read/write/close table tests may replace.
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/file_os.h"
#include "platform/posix/fs_name.h"

const PosixFileCalls posix_file_calls_default = {::read, ::write, ::close};
PosixFileCalls posix_file_calls = posix_file_calls_default;

namespace {

int to_fd(OsFileHandle handle) {
  // A value no descriptor can have makes the call fail with EBADF.
  if (handle < 0 || handle > 0x7FFFFFFF) return -1;
  return static_cast<int>(handle);
}

OsFileHandle open_native(const char* narrow, const WideChar* wide, int flags) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  char native[NATIVE_NAME_BUFFER];
  if (!native_name(narrow, wide, native) || !native[0]) return INVALID_FILE_HANDLE;
  int fd;
  do {
    fd = ::open(native, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return INVALID_FILE_HANDLE;
  // A folder cannot be opened as a file, as on Windows. Opening one for
  // writing fails by itself (EISDIR), so only reading needs the check.
  struct stat info;
  if (!writing && (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    ::close(fd);
    errno = EISDIR;
    return INVALID_FILE_HANDLE;
  }
  return fd;
}

// Creates a file that must be new, opening each folder of a relative name
// without following a link: a link put in a folder's place after the caller
// looked cannot lead the file anywhere else.
OsFileHandle create_new_below(const char* native) {
  int folder = AT_FDCWD;
  const char* component = native;
  int fd = -1;
  for (;;) {
    const char* end = component;
    while (*end && *end != '/') end++;
    if (!*end) {
      do {
        fd = ::openat(folder, component, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      break;
    }
    char step[NAME_MAX + 1];
    size_t length = static_cast<size_t>(end - component);
    if (length > NAME_MAX) {
      errno = ENAMETOOLONG;
      break;
    }
    mem_copy(step, component, length);
    step[length] = 0;
    if (length > 0) {
      int next = ::openat(folder, step, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (folder != AT_FDCWD) ::close(folder);
      folder = next;
      if (folder < 0) return INVALID_FILE_HANDLE;
    }
    component = end + 1;
  }
  int saved = errno;
  if (folder != AT_FDCWD) ::close(folder);
  errno = saved;
  return fd < 0 ? INVALID_FILE_HANDLE : fd;
}

}  // namespace

// Sharing has no counterpart: POSIX files are always shared.
OsFileHandle os_file_open(const char* narrow, const WideChar* wide, bool shared, bool update) {
  (void)shared;
  return open_native(narrow, wide, update ? O_RDWR : O_RDONLY);
}

OsFileHandle os_file_create(const char* narrow, const WideChar* wide, bool exclusive) {
  if (!exclusive) return open_native(narrow, wide, O_CREAT | O_TRUNC | O_RDWR);
  char native[NATIVE_NAME_BUFFER];
  if (!native_name(narrow, wide, native) || !native[0]) return INVALID_FILE_HANDLE;
  // O_EXCL also refuses a link in the name's place, dangling or not. Above a
  // relative name's own folders, as for an absolute name, links are the
  // system's business.
  if (native[0] == '/') {
    int fd;
    do {
      fd = ::open(native, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? INVALID_FILE_HANDLE : fd;
  }
  return create_new_below(native);
}

bool os_file_same(OsFileHandle handle, const char* narrow, const WideChar* wide) {
  char native[NATIVE_NAME_BUFFER];
  struct stat open_info, named_info;
  return native_name(narrow, wide, native) && fstat(to_fd(handle), &open_info) == 0 &&
         lstat(native, &named_info) == 0 && open_info.st_dev == named_info.st_dev &&
         open_info.st_ino == named_info.st_ino;
}

bool os_file_close(OsFileHandle handle) {
  // After EINTR the descriptor is gone all the same; trying again could close
  // a descriptor opened meanwhile.
  return posix_file_calls.close(to_fd(handle)) == 0 || errno == EINTR;
}

int32_t os_file_read(OsFileHandle handle, void* buffer, int32_t size) {
  ssize_t count;
  do {
    count = posix_file_calls.read(to_fd(handle), buffer, static_cast<size_t>(size));
  } while (count < 0 && errno == EINTR);
  return count < 0 ? -1 : static_cast<int32_t>(count);
}

bool os_file_write(OsFileHandle handle, const void* buffer, uint32_t size, uint32_t* written) {
  // A short write is continued; only an error (or a write that makes no
  // progress) ends it, with the count written so far.
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < size) {
    ssize_t count = posix_file_calls.write(to_fd(handle), bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<uint32_t>(count);
  }
  *written = done;
  return done == size;
}

bool os_file_seek(OsFileHandle handle, int64_t offset, int method, int64_t* new_position) {
  int whence;
  switch (method) {
    case SEEK_FROM_START: whence = SEEK_SET; break;
    case SEEK_FROM_CURRENT: whence = SEEK_CUR; break;
    case SEEK_FROM_END: whence = SEEK_END; break;
    default: return false;
  }
  off_t result = lseek(to_fd(handle), static_cast<off_t>(offset), whence);
  if (result == static_cast<off_t>(-1)) return false;
  if (new_position) *new_position = static_cast<int64_t>(result);
  return true;
}

// Setting the length ahead only makes a sparse file here: the blocks are
// still allocated as the data arrives, so it would cost two calls for nothing.
bool os_file_preallocation_helps() { return false; }

bool os_file_truncate(OsFileHandle handle) {
  int fd = to_fd(handle);
  off_t here = lseek(fd, 0, SEEK_CUR);
  return here != static_cast<off_t>(-1) && ftruncate(fd, here) == 0;
}

// The creation time has no counterpart and is left out.
bool os_file_set_times(OsFileHandle handle, const FileTime* creation, const FileTime* access,
                       const FileTime* modification) {
  (void)creation;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = times[0];
  if (access) times[0] = timespec_from_filetime(*access);
  if (modification) times[1] = timespec_from_filetime(*modification);
  return futimens(to_fd(handle), times) == 0;
}

bool os_file_is_char_or_pipe(OsFileHandle handle) {
  struct stat info;
  if (fstat(to_fd(handle), &info) != 0) return false;
  return S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode);
}
