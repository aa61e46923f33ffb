// The system step of the directory search on Win32: FindFirstFile and
// FindNextFile, wide on the NT family and ANSI otherwise, with the found name
// put in place of the mask's name part.
#include <windows.h>
#include "platform/charset.h"
#include "platform/find.h"
#include "platform/fs.h"

namespace {

// Runs one step of a directory search and fills a record with the entry found. find_entry picks
// the wide or the ANSI path by the NT version; both copy the mask to a local buffer, begin a
// search when the handle is invalid or continue it otherwise, and return the handle for the next
// step. The mask is needed again at each step, because the found name is joined to its folder
// part. The end of a search and a failure both return the invalid handle, and record->error tells
// them apart.
FileTime from_filetime(const FILETIME& time) {
  return (static_cast<FileTime>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A template, because the wide and ANSI find structures are separate types with the same size,
// attribute and time fields.
template <typename Data>
void fill_from(FindData* record, const Data& data) {
  // The high half must be widened before the shift: high 1 and low 5 make 4294967301 bytes.
  uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  fill_common_fields(record, size, data.dwFileAttributes, from_filetime(data.ftCreationTime),
                     from_filetime(data.ftLastAccessTime), from_filetime(data.ftLastWriteTime));
}

SearchHandle find_wide(SearchHandle handle, const char* mask, const WideChar* wide_mask,
                       FindData* record) {
  WideChar search[PATH_BUFFER];
  if (wide_mask && wide_mask[0]) {
    // A mask that is too long is refused as an error rather than cut, since a cut mask would
    // search for something else.
    if (wide_length(wide_mask) > static_cast<size_t>(MAX_PATH_CHARS)) {
      record->error = true;
      return INVALID_SEARCH_HANDLE;
    }
    wide_copy(search, wide_mask);
  } else if (!mask || !ansi_to_wide(mask, search, PATH_BUFFER)) {
    // A null or empty mask just ends the search; a mask with text that could not be converted is
    // an error.
    record->error = mask && mask[0];
    return INVALID_SEARCH_HANDLE;
  }

  WIN32_FIND_DATAW data;
  HANDLE found = reinterpret_cast<HANDLE>(handle);
  // Remembered now, because handle is overwritten as soon as FindFirstFileW succeeds.
  bool started_here = handle == INVALID_SEARCH_HANDLE;
  // Loops only to pass over entries. After the first success handle is valid, so a continue leads
  // to FindNextFileW and not to a new search.
  for (;;) {
    if (handle == INVALID_SEARCH_HANDLE) {
      found = FindFirstFileW(reinterpret_cast<LPCWSTR>(search), &data);
      if (found == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // Finding nothing is a normal outcome: a missing file or folder leaves error false, while
        // a refusal such as access denied sets it.
        record->error = code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
                        code != ERROR_NO_MORE_FILES;
        return INVALID_SEARCH_HANDLE;
      }
      handle = reinterpret_cast<SearchHandle>(found);
    } else if (!FindNextFileW(found, &data)) {
      // Running out of entries is the normal end. For a search continued from an earlier step the
      // handle stays open, and the caller must still pass it to find_close.
      record->error = GetLastError() != ERROR_NO_MORE_FILES;
      // A search begun here whose entries were all passed over is closed
      // here; its handle never reached the caller.
      if (started_here) FindClose(found);
      return INVALID_SEARCH_HANDLE;
    }
    WideChar wide_name[PATH_BUFFER];
    char narrow_name[PATH_BUFFER];
    // An entry whose full name would not fit is passed over.
    if (!compose_found_name(wide_name, search, reinterpret_cast<const WideChar*>(data.cFileName)) ||
        !wide_to_ansi(wide_name, narrow_name, PATH_BUFFER))
      continue;
    text_copy(record->name, narrow_name);
    wide_copy(record->wide_name, wide_name);
    // The short name is optional: if it cannot be converted, the entry is kept with an empty one.
    if (!wide_to_ansi(reinterpret_cast<const WideChar*>(data.cAlternateFileName),
                      record->short_name, PATH_BUFFER))
      record->short_name[0] = 0;
    fill_from(record, data);
    // An empty wide name means that the narrow one already says everything, so it is kept only for
    // names beyond plain ASCII.
    if (is_plain_ascii_w(record->wide_name)) record->wide_name[0] = 0;
    return handle;
  }
}

// Mirrors find_wide with the roles swapped: the narrow mask comes first, and the wide one is
// converted only when the narrow one is null or empty.
SearchHandle find_ansi(SearchHandle handle, const char* mask, const WideChar* wide_mask,
                       FindData* record) {
  char search[PATH_BUFFER];
  if (mask && mask[0]) {
    if (text_length(mask) > static_cast<size_t>(MAX_PATH_CHARS)) {
      record->error = true;
      return INVALID_SEARCH_HANDLE;
    }
    text_copy(search, mask);
  } else if (!wide_mask || !wide_to_ansi(wide_mask, search, PATH_BUFFER)) {
    record->error = wide_mask && wide_mask[0];
    return INVALID_SEARCH_HANDLE;
  }

  WIN32_FIND_DATAA data;
  HANDLE found = reinterpret_cast<HANDLE>(handle);
  bool started_here = handle == INVALID_SEARCH_HANDLE;
  for (;;) {
    if (handle == INVALID_SEARCH_HANDLE) {
      found = FindFirstFileA(search, &data);
      if (found == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        record->error = code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
        return INVALID_SEARCH_HANDLE;
      }
      handle = reinterpret_cast<SearchHandle>(found);
    } else if (!FindNextFileA(found, &data)) {
      record->error = GetLastError() != ERROR_NO_MORE_FILES;
      // A search begun here whose entries were all passed over is closed
      // here; its handle never reached the caller.
      if (started_here) FindClose(found);
      return INVALID_SEARCH_HANDLE;
    }
    char narrow_name[PATH_BUFFER];
    if (!compose_found_name_narrow(narrow_name, search, data.cFileName)) continue;
    text_copy(record->name, narrow_name);
    // The wide name is derived from the narrow one here; a failed conversion leaves it empty and
    // the entry is still returned.
    if (!ansi_to_wide(record->name, record->wide_name, PATH_BUFFER)) record->wide_name[0] = 0;
    text_copy_bounded(record->short_name, data.cAlternateFileName, PATH_BUFFER);
    fill_from(record, data);
    if (is_plain_ascii(record->name)) record->wide_name[0] = 0;
    return handle;
  }
}

}  // namespace

SearchHandle find_entry(SearchHandle handle, const char* mask, const WideChar* wide_mask,
                        FindData* record) {
  // nt_major_version gives 0 outside the NT family, where the ANSI calls are used.
  if (nt_major_version() != 0) return find_wide(handle, mask, wide_mask, record);
  return find_ansi(handle, mask, wide_mask, record);
}

// The invalid handle is accepted and ignored, so a search that never began can be closed too.
void find_close(SearchHandle handle) {
  if (handle != INVALID_SEARCH_HANDLE) FindClose(reinterpret_cast<HANDLE>(handle));
}
