// Names, attribute words and file times as the POSIX backend hands them to
// and takes them from the system.
#include "platform/posix/fs_name.h"
#include "platform/charset.h"
#include "platform/fs.h"

bool native_name(const char* narrow, const WideChar* wide, char* out) {
  out[0] = 0;
  if (wide && wide[0]) {
    if (wide_length(wide) > static_cast<size_t>(MAX_PATH_CHARS)) return false;
    if (!wide_to_ansi(wide, out, NATIVE_NAME_BUFFER)) {
      out[0] = 0;
      return false;
    }
  } else {
    if (!narrow) return true;
    if (text_length(narrow) > static_cast<size_t>(MAX_PATH_CHARS)) return false;
    text_copy(out, narrow);
  }
  for (char* p = out; *p; p++)
    if (*p == '\\') *p = '/';
  return true;
}

uint32_t attributes_from_mode(mode_t mode) {
  uint32_t attributes = S_ISDIR(mode) ? ATTR_DIRECTORY : ATTR_ARCHIVE;
  if (!(mode & S_IWUSR)) attributes |= ATTR_READONLY;
  return attributes;
}

// File times count 100 ns units from 1601-01-01; the Unix epoch lies this many
// units later.
static const int64_t UNIX_EPOCH_IN_FILETIME = 116444736000000000LL;
static const int64_t UNITS_PER_SECOND = 10000000;

FileTime filetime_from_timespec(const struct timespec& time) {
  int64_t units = static_cast<int64_t>(time.tv_sec) * UNITS_PER_SECOND + time.tv_nsec / 100 +
                  UNIX_EPOCH_IN_FILETIME;
  return units < 0 ? 0 : static_cast<FileTime>(units);
}

struct timespec timespec_from_filetime(FileTime time) {
  int64_t units = static_cast<int64_t>(time) - UNIX_EPOCH_IN_FILETIME;
  int64_t seconds = units / UNITS_PER_SECOND;
  int64_t rest = units % UNITS_PER_SECOND;
  if (rest < 0) {  // round towards minus infinity for times before 1970
    rest += UNITS_PER_SECOND;
    seconds--;
  }
  struct timespec result;
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>(rest * 100);
  return result;
}
