// Names looked at through their directory entry (the reparse tag tells a
// symbolic link or junction from other reparse points, such as files kept in
// the cloud, which are files) and through a handle opened without access.
#include <windows.h>
#include "platform/charset.h"
#include "platform/node.h"

namespace {

#ifndef IO_REPARSE_TAG_MOUNT_POINT
// Tells what kind of thing a name stands for and what path it finally leads to. Both entry points
// first bring the name into one wide path in a local buffer, then open it with the right to read
// attributes only. inspect_node looks for a link in the directory entry before it opens anything,
// unless links are to be followed; resolved_path follows them and asks the system for the path
// behind the open handle.
#define IO_REPARSE_TAG_MOUNT_POINT 0xA0000003L
#endif
#ifndef IO_REPARSE_TAG_SYMLINK
#define IO_REPARSE_TAG_SYMLINK 0xA000000CL
#endif

// The wide name to hand to the system: the given one, or the narrow one converted.
bool wide_name(const char* name, const WideChar* wide, WideChar* out) {
  if (wide && wide[0]) {
    // Equal length is refused as well, because the terminator needs the last place.
    if (wide_length(wide) >= size_t(PATH_BUFFER)) return false;
    wide_copy_n(out, wide, wide_length(wide) + 1);
    return true;
  }
  return ansi_to_wide(name, out, PATH_BUFFER);
}

// The search returns the entry itself and does not follow it. A drive root has no entry, so it
// counts as no link.
bool is_link_entry(const WideChar* name) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(reinterpret_cast<LPCWSTR>(name), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  // dwReserved0 holds a reparse tag only when the reparse attribute is set, so the attribute is
  // tested first.
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
}

HANDLE open_node(const WideChar* name, bool follow) {
  // Backup semantics are needed to open a folder. Without follow, the reparse point itself is
  // opened and not its target.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(reinterpret_cast<LPCWSTR>(name), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

}  // namespace

bool inspect_node(const char* name, const WideChar* wide, bool follow, NodeInfo* info) {
  mem_fill(info, 0, sizeof *info);
  // Set before the first step that can fail, so each false return leaves the kind as missing and
  // the other fields zero.
  info->kind = NODE_MISSING;
  WideChar path[PATH_BUFFER];
  if (!wide_name(name, wide, path)) return false;
  // A link is reported by its kind alone; size, device and inode stay 0.
  if (!follow && is_link_entry(path)) {
    info->kind = NODE_LINK;
    return true;
  }
  HANDLE handle = open_node(path, follow);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION about;
  // The type is asked first, so that consoles, pipes and the like become special nodes and are not
  // asked for disk file details.
  bool known = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &about);
  CloseHandle(handle);
  if (!known) {
    info->kind = NODE_SPECIAL;
    return true;
  }
  info->kind = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? NODE_FOLDER : NODE_FILE;
  // A folder keeps size 0.
  if (info->kind == NODE_FILE) info->size = (uint64_t(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
  info->device = about.dwVolumeSerialNumber;
  // Together with the volume serial number this identifies the file, so two hard links to one file
  // give the same pair.
  info->inode = (uint64_t(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
  return true;
}

bool resolved_path(const char* name, const WideChar* wide, WideChar* dest_1024) {
  // Looked up at run time: systems before Vista lack the call.
  typedef DWORD(WINAPI * FinalPathFunction)(HANDLE, LPWSTR, DWORD, DWORD);
  FinalPathFunction final_path = reinterpret_cast<FinalPathFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFinalPathNameByHandleW")));
  WideChar path[PATH_BUFFER];
  if (!wide_name(name, wide, path)) return false;
  if (!final_path) {
    // The fallback only completes the path as text: it follows no links and does not check that
    // the name exists.
    DWORD length = GetFullPathNameW(reinterpret_cast<LPCWSTR>(path), PATH_BUFFER,
                                    reinterpret_cast<LPWSTR>(dest_1024), nullptr);
    return length > 0 && length < DWORD(PATH_BUFFER);
  }
  HANDLE handle = open_node(path, true);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The 8 extra places hold the longest prefix removed below, "\\?\UNC\".
  WideChar result[PATH_BUFFER + 8];
  DWORD length = final_path(handle, reinterpret_cast<LPWSTR>(result), PATH_BUFFER + 8, 0);
  CloseHandle(handle);
  // When the buffer is too small the call returns the size it needs, so a large length means
  // failure.
  if (length == 0 || length >= DWORD(PATH_BUFFER + 8)) return false;
  // "\\?\C:\..." and "\\?\UNC\server\..." become the names people write.
  const WideChar* start = result;
  WideChar unc[PATH_BUFFER + 8];
  if (result[0] == '\\' && result[1] == '\\' && result[2] == '?' && result[3] == '\\') {
    start = result + 4;
    if (start[0] == 'U' && start[1] == 'N' && start[2] == 'C' && start[3] == '\\') {
      unc[0] = '\\';
      // Copying starts at the backslash after UNC: "\\?\UNC\server\share" leaves "\server\share",
      // and the one put in front makes "\\server\share".
      wide_copy_n(unc + 1, start + 3, wide_length(start + 3) + 1);
      start = unc;
    }
  }
  // Measured after the prefix is gone, so a path is refused only if its final form does not fit.
  if (wide_length(start) >= size_t(PATH_BUFFER)) return false;
  wide_copy_n(dest_1024, start, wide_length(start) + 1);
  return true;
}
