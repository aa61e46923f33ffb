// File-system operations on POSIX: folders, attributes mapped from the file
// mode, deletion, renaming, times by name and full paths. Names reach the
// system with '\' turned into '/'.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/fs.h"
#include "platform/posix/fs_name.h"

// There is no ANSI-only variant to fall back to: the wide form of a name is
// used whenever one is given. The value stands for a current system.
int nt_major_version() { return 10; }

int create_directory(const char* name, const WideChar* wide, uint32_t attributes) {
  char native[NATIVE_NAME_BUFFER];
  if (!native_name(name, wide, native)) return CREATE_DIR_FAILED;
  // Folders keep their mode whatever the attributes say (see
  // set_attributes_by_name), so there is nothing to set.
  (void)attributes;
  if (mkdir(native, 0777) != 0)
    return (errno == ENOENT || errno == ENOTDIR) ? CREATE_DIR_PATH_NOT_FOUND : CREATE_DIR_FAILED;
  return CREATE_DIR_OK;
}

uint32_t get_attributes(const char* name, const WideChar* wide) {
  char native[NATIVE_NAME_BUFFER];
  struct stat info;
  if (!native_name(name, wide, native) || stat(native, &info) != 0) return INVALID_ATTRIBUTES;
  uint32_t attributes = attributes_from_mode(info.st_mode);
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) attributes |= ATTR_DEVICE;
  return attributes;
}

bool is_link(const char* name, const WideChar* wide) {
  char native[NATIVE_NAME_BUFFER];
  struct stat info;
  return native_name(name, wide, native) && lstat(native, &info) == 0 && S_ISLNK(info.st_mode);
}

bool replace_file(const char* from, const WideChar* from_wide, const char* to,
                  const WideChar* to_wide) {
  char native_from[NATIVE_NAME_BUFFER];
  char native_to[NATIVE_NAME_BUFFER];
  // rename replaces the name itself: a link there goes, its target stays.
  return native_name(from, from_wide, native_from) && native_name(to, to_wide, native_to) &&
         rename(native_from, native_to) == 0;
}

bool set_attributes_by_name(const char* name, const WideChar* wide, uint32_t attributes) {
  char native[NATIVE_NAME_BUFFER];
  struct stat info;
  // A link is left alone: what it points to is none of this file's business.
  if (!native_name(name, wide, native) || lstat(native, &info) != 0) return false;
  // Read-only means "may not be changed" for a Windows file but, as a mode, a
  // folder without write permission takes no new entries: folders (and
  // anything else that is no regular file) keep their mode.
  if (!S_ISREG(info.st_mode)) return true;
  mode_t mode = info.st_mode & 07777;
  mode_t wanted = (attributes & ATTR_READONLY) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  if (wanted == mode) return true;
  return chmod(native, wanted) == 0;
}

bool new_file_has_attributes(uint32_t attributes) { return !(attributes & ATTR_READONLY); }

bool delete_file(const char* name, const WideChar* wide) {
  char native[NATIVE_NAME_BUFFER];
  if (!native_name(name, wide, native)) return false;
  // Like its Windows counterpart this removes files only, never folders, and
  // refuses a read-only file: callers clear the attribute first.
  struct stat info;
  if (lstat(native, &info) != 0 || S_ISDIR(info.st_mode)) return false;
  if (!S_ISLNK(info.st_mode) && !(info.st_mode & S_IWUSR)) {
    errno = EACCES;
    return false;
  }
  return unlink(native) == 0;
}

bool rename_file(const char* from, const char* to) {
  char native_from[NATIVE_NAME_BUFFER];
  char native_to[NATIVE_NAME_BUFFER];
  if (!native_name(from, nullptr, native_from) || !native_name(to, nullptr, native_to)) return false;
  // Like its Windows counterpart this never replaces an existing name.
  struct stat info;
  if (lstat(native_to, &info) == 0) return false;
  return rename(native_from, native_to) == 0;
}

// Only the owner may set explicit times, and the owner may do so whether or
// not the file is writable, so read-only files need no special step here.
void set_times_by_name(const char* name, const TimeStamp* modification,
                       const TimeStamp* creation, const TimeStamp* access) {
  (void)creation;  // no creation time to set
  bool has_modification = modification && modification->year != 0;
  bool has_access = access && access->year != 0;
  if (!has_modification && !has_access) return;
  char native[NATIVE_NAME_BUFFER];
  if (!native_name(name, nullptr, native)) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = times[0];
  if (has_access) times[0] = timespec_from_filetime(timestamp_to_filetime(access));
  if (has_modification) times[1] = timespec_from_filetime(timestamp_to_filetime(modification));
  // A link put in the place of what was extracted keeps the time to itself.
  utimensat(AT_FDCWD, native, times, AT_SYMLINK_NOFOLLOW);
}

namespace {

bool is_step_separator(char c) { return c == '/' || c == '\\'; }

// Appends the components of text to the result (which holds a root and
// perhaps components), dropping "." and empty steps and going up on "..".
bool append_components(char* result, size_t* length, size_t capacity, const char* text) {
  const char* p = text;
  while (*p) {
    while (is_step_separator(*p)) p++;
    const char* start = p;
    while (*p && !is_step_separator(*p)) p++;
    size_t size = static_cast<size_t>(p - start);
    if (size == 0 || (size == 1 && start[0] == '.')) continue;
    if (size == 2 && start[0] == '.' && start[1] == '.') {
      while (*length > 1 && result[*length - 1] != '\\') (*length)--;
      if (*length > 1) (*length)--;  // the separator too, unless it is the root
      result[*length] = 0;
      continue;
    }
    if (*length + (*length > 1 ? 1 : 0) + size >= capacity) return false;
    if (*length > 1) result[(*length)++] = '\\';
    mem_copy(result + *length, start, size);
    *length += size;
    result[*length] = 0;
  }
  return true;
}

}  // namespace

void full_path(const char* name, char* dest) {
  if (text_length(name) > static_cast<size_t>(MAX_PATH_CHARS)) {
    if (name != dest) dest[0] = 0;
    return;
  }
  char result[PATH_BUFFER];
  size_t length = 1;
  result[0] = '\\';
  result[1] = 0;
  bool ok = name[0] != 0;  // an empty name has no full path
  if (ok && !is_step_separator(name[0])) {
    char current[NATIVE_NAME_BUFFER];
    ok = getcwd(current, sizeof current) != nullptr &&
         append_components(result, &length, PATH_BUFFER, current);
  }
  ok = ok && append_components(result, &length, PATH_BUFFER, name);
  // A name that ends in a separator keeps it, as on Windows.
  size_t name_length = text_length(name);
  if (ok && name_length > 0 && is_step_separator(name[name_length - 1]) && length > 1) {
    if (length + 1 >= PATH_BUFFER)
      ok = false;
    else {
      result[length++] = '\\';
      result[length] = 0;
    }
  }
  if (ok)
    text_copy(dest, result);
  else if (name != dest)
    text_copy(dest, name);
}
