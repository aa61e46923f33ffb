// File-system operations on Win32: the cached version check, folders,
// attributes, deletion, renaming, times by name and full paths, each through
// the wide call on the NT family when a wide name is given and the ANSI call
// otherwise.
#include <windows.h>
#include "platform/fs.h"
#include "platform/win32/filetime.h"

namespace {
bool version_asked;
int platform_id;
int major_version;
}  // namespace

int nt_major_version() {
  if (!version_asked) {
    version_asked = true;
    OSVERSIONINFOA info;
    mem_fill(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;  // 148
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    BOOL asked = GetVersionExA(&info);
#pragma GCC diagnostic pop
    if (asked) {
      platform_id = static_cast<int>(info.dwPlatformId);
      major_version = static_cast<int>(info.dwMajorVersion);
    }
  }
  return platform_id == VER_PLATFORM_WIN32_NT ? major_version : 0;
}

int create_directory(const char* name, const WideChar* wide, uint32_t attributes) {
  BOOL ok = use_wide_name(wide) ? CreateDirectoryW(reinterpret_cast<LPCWSTR>(wide), nullptr)
                                : CreateDirectoryA(name, nullptr);
  if (!ok) {
    DWORD code = GetLastError();
    return (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
               ? CREATE_DIR_PATH_NOT_FOUND
               : CREATE_DIR_FAILED;
  }
  // A new folder carries the folder attribute alone: setting nothing more
  // would change nothing, and under Wine each call is a server round trip.
  if (attributes & ~static_cast<uint32_t>(FILE_ATTRIBUTE_DIRECTORY))
    set_attributes_by_name(name, wide, attributes);
  return CREATE_DIR_OK;
}

uint32_t get_attributes(const char* name, const WideChar* wide) {
  return use_wide_name(wide) ? GetFileAttributesW(reinterpret_cast<LPCWSTR>(wide))
                             : GetFileAttributesA(name);
}

bool set_attributes_by_name(const char* name, const WideChar* wide, uint32_t attributes) {
  return use_wide_name(wide) ? SetFileAttributesW(reinterpret_cast<LPCWSTR>(wide), attributes)
                             : SetFileAttributesA(name, attributes);
}

bool new_file_has_attributes(uint32_t attributes) { return attributes == ATTR_ARCHIVE; }

bool is_link(const char* name, const WideChar* wide) {
  uint32_t attributes = get_attributes(name, wide);
  return attributes != INVALID_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A link or junction that stands for a folder is not removed here: Wine
// removes what such a link leads to instead of the link.
bool delete_file(const char* name, const WideChar* wide) {
  return use_wide_name(wide) ? DeleteFileW(reinterpret_cast<LPCWSTR>(wide)) : DeleteFileA(name);
}

bool rename_file(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

bool replace_file(const char* from, const WideChar* from_wide, const char* to,
                  const WideChar* to_wide) {
  const bool wide = use_wide_name(from_wide) && use_wide_name(to_wide);
  LPCWSTR from_w = reinterpret_cast<LPCWSTR>(from_wide);
  LPCWSTR to_w = reinterpret_cast<LPCWSTR>(to_wide);
  for (int attempt = 0;; attempt++) {
    if (wide ? MoveFileExW(from_w, to_w, MOVEFILE_REPLACE_EXISTING)
             : MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING))
      return true;
    // The oldest systems have no MoveFileEx (and no wide names): the old
    // name goes first there.
    if (GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
      clear_attributes(to, nullptr);
      return delete_file(to, nullptr) && MoveFileA(from, to);
    }
    if (attempt) return false;
    // A read-only file refuses to be replaced; a link keeps what it leads to.
    if (!is_link(to, wide ? to_wide : nullptr)) clear_attributes(to, wide ? to_wide : nullptr);
  }
}

void set_times_by_name(const char* name, const TimeStamp* modification,
                       const TimeStamp* creation, const TimeStamp* access) {
  if (nt_major_version() == 0) return;
  bool has_modification = modification && modification->year != 0;
  bool has_creation = creation && creation->year != 0;
  bool has_access = access && access->year != 0;

  // A read-only file cannot be opened for writing: lift the bit meanwhile.
  DWORD attributes = GetFileAttributesA(name);
  bool cleared = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  if (cleared) SetFileAttributesA(name, 0);

  // Backup semantics let a folder be opened as well; a reparse point put in
  // the place of what was extracted keeps the time to itself.
  HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    FILETIME creation_time = {}, access_time = {}, modification_time = {};
    if (has_creation) creation_time = to_filetime(timestamp_to_filetime(creation));
    if (has_access) access_time = to_filetime(timestamp_to_filetime(access));
    if (has_modification) modification_time = to_filetime(timestamp_to_filetime(modification));
    SetFileTime(file, has_creation ? &creation_time : nullptr, has_access ? &access_time : nullptr,
                has_modification ? &modification_time : nullptr);
    CloseHandle(file);
  }
  if (cleared) SetFileAttributesA(name, attributes);
}

void full_path(const char* name, char* dest) {
  char result[PATH_BUFFER];
  char* file_part = nullptr;
  DWORD length = GetFullPathNameA(name, PATH_BUFFER, result, &file_part);
  // A result that does not fit the buffer counts as a failure.
  if (length > 0 && length < PATH_BUFFER) {
    text_copy(dest, result);
    return;
  }
  if (name == dest) return;
  if (text_length(name) > static_cast<size_t>(MAX_PATH_CHARS))
    dest[0] = 0;  // a cut-off name would name something else
  else
    text_copy(dest, name);
}
