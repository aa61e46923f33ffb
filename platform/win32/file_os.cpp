// The raw calls behind the file object on Win32: CreateFile with the access,
// sharing and flags of each kind of open, ReadFile, WriteFile, SetFilePointer
// and the rest, each returning the plain result.
#include <windows.h>
#include "platform/file_os.h"
#include "platform/fs.h"
#include "platform/win32/filetime.h"

namespace {

// Turns system file calls into plain results: a handle or the invalid value, a byte count or -1,
// true or false. Opening and creating both go through open_with, which picks the wide or narrow
// name; the other calls take the handle it gave. Reading, writing and truncating work at the
// handle's current position, which os_file_seek moves. Nothing is buffered or remembered here, so
// the caller owns the handle and must close it.
HANDLE to_handle(OsFileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

OsFileHandle open_with(const char* narrow, const WideChar* wide, DWORD access, DWORD share,
                       DWORD disposition, DWORD flags) {
  // Both branches pass null security attributes, so child processes do not inherit the handle.
  HANDLE file = use_wide_name(wide)
                    ? CreateFileW(reinterpret_cast<LPCWSTR>(wide), access, share, nullptr,
                                  disposition, flags, nullptr)
                    : CreateFileA(narrow, access, share, nullptr, disposition, flags, nullptr);
  return file == INVALID_HANDLE_VALUE ? INVALID_FILE_HANDLE : reinterpret_cast<OsFileHandle>(file);
}

}  // namespace

OsFileHandle os_file_open(const char* narrow, const WideChar* wide, bool shared, bool update) {
  DWORD access = GENERIC_READ | (update ? GENERIC_WRITE : 0);
  // Without shared, the open fails if another handle already has the file open for writing, and
  // later writers are kept out until this handle is closed.
  DWORD share = FILE_SHARE_READ | (shared ? FILE_SHARE_WRITE : 0);
  return open_with(narrow, wide, access, share, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
}

OsFileHandle os_file_create(const char* narrow, const WideChar* wide, bool exclusive) {
  return open_with(narrow, wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                   exclusive ? CREATE_NEW : CREATE_ALWAYS, 0);
}

bool os_file_same(OsFileHandle handle, const char* narrow, const WideChar* wide) {
  // Opened for no access at all, the name does not clash with how the open
  // file is shared; a reparse point is looked at itself.
  OsFileHandle named = open_with(narrow, wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  if (named == INVALID_FILE_HANDLE) return false;
  BY_HANDLE_FILE_INFORMATION open_info, named_info;
  bool same = GetFileInformationByHandle(to_handle(handle), &open_info) &&
              GetFileInformationByHandle(to_handle(named), &named_info) &&
              open_info.dwVolumeSerialNumber == named_info.dwVolumeSerialNumber &&
              open_info.nFileIndexHigh == named_info.nFileIndexHigh &&
              open_info.nFileIndexLow == named_info.nFileIndexLow;
  CloseHandle(to_handle(named));
  return same;
}

bool os_file_close(OsFileHandle handle) { return CloseHandle(to_handle(handle)) != 0; }

int32_t os_file_read(OsFileHandle handle, void* buffer, int32_t size) {
  DWORD count = 0;
  // At the end of a file the call succeeds with a count of 0, so 0 means the end and -1 a failure.
  if (!ReadFile(to_handle(handle), buffer, static_cast<DWORD>(size), &count, nullptr)) return -1;
  return static_cast<int32_t>(count);
}

bool os_file_write(OsFileHandle handle, const void* buffer, uint32_t size, uint32_t* written) {
  DWORD count = 0;
  BOOL ok = WriteFile(to_handle(handle), buffer, size, &count, nullptr);
  *written = count;
  // A short write counts as a failure, yet *written still tells how much was stored.
  return ok && count == size;
}

bool os_file_seek(OsFileHandle handle, int64_t offset, int method, int64_t* new_position) {
  // The offset travels as two halves: 6442450944 (0x180000000) goes as high 1 and low 0x80000000.
  // The system replaces high with the upper half of the new position.
  LONG high = static_cast<LONG>(offset >> 32);
  // 0xFFFFFFFF is also a valid low half, so the error value decides; clear it
  // first so that a stale one cannot pass for a failure.
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(to_handle(handle), static_cast<LONG>(offset & 0xFFFFFFFF), &high,
                             static_cast<DWORD>(method));
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  // The high half passes through DWORD before it is widened, so its sign bit cannot spread over
  // the upper bits.
  if (new_position)
    *new_position = static_cast<int64_t>((static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low);
  return true;
}

// The file ends at the current position, so seek there first.
bool os_file_truncate(OsFileHandle handle) { return SetEndOfFile(to_handle(handle)) != 0; }

bool os_file_preallocation_helps() { return true; }

// A null pointer leaves that time as it is. The handle needs write access: one opened with update
// false is refused.
bool os_file_set_times(OsFileHandle handle, const FileTime* creation, const FileTime* access,
                       const FileTime* modification) {
  FILETIME creation_time = {}, access_time = {}, modification_time = {};
  if (creation) creation_time = to_filetime(*creation);
  if (access) access_time = to_filetime(*access);
  if (modification) modification_time = to_filetime(*modification);
  return SetFileTime(to_handle(handle), creation ? &creation_time : nullptr,
                     access ? &access_time : nullptr,
                     modification ? &modification_time : nullptr) != 0;
}

bool os_file_is_char_or_pipe(OsFileHandle handle) {
  DWORD type = GetFileType(to_handle(handle));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}
