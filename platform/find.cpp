// Directory search above the system step: the enumeration that skips "." and
// "..", the single-name lookup, and the record filling both backends share.
#include "platform/find.h"
#include "platform/charset.h"
#include "platform/fs.h"
#include "platform/path.h"

// Both masks start empty, so next returns false until a mask is stored.
DirectorySearch::DirectorySearch() : first(true), search_handle(INVALID_SEARCH_HANDLE) {
  mask[0] = 0;
  wide_mask[0] = 0;
}

DirectorySearch::~DirectorySearch() {
  if (search_handle != INVALID_SEARCH_HANDLE) find_close(search_handle);
}

void DirectorySearch::set_mask(const char* narrow_mask) {
  if (!narrow_mask) narrow_mask = "";
  if (text_length(narrow_mask) > static_cast<size_t>(MAX_PATH_CHARS))
    mask[0] = 0;
  else
    text_copy(mask, narrow_mask);
  if (wide_mask[0] == 0 && !ansi_to_wide(mask, wide_mask, PATH_BUFFER)) wide_mask[0] = 0;
  first = true;
}

bool DirectorySearch::next(FindData* record) {
  for (;;) {
    record->error = false;
    // Only the narrow mask is tested: while it is empty nothing is searched, even with a wide mask
    // filled, and error stays false.
    if (mask[0] == 0) return false;
    if (first) {
      // A search started over must not leak the handle of the earlier one.
      if (search_handle != INVALID_SEARCH_HANDLE) find_close(search_handle);
      // On failure this stores the invalid handle, so the one closed above is not closed again;
      // first stays true, and a later call starts over.
      search_handle = find_entry(INVALID_SEARCH_HANDLE, mask, wide_mask, record);
      if (search_handle == INVALID_SEARCH_HANDLE) return false;
    } else {
      // The result is only compared, not stored: search_handle must keep the finished search's
      // handle for the destructor or a restart to close.
      if (find_entry(search_handle, mask, wide_mask, record) == INVALID_SEARCH_HANDLE) return false;
    }
    record->is_directory = is_directory_attribute(record->attributes);
    // Cleared before the dot test; otherwise a skipped "." would restart the search and find the
    // same entry again.
    first = false;
    const char* found = name_part(record->name);
    bool dots = found[0] == '.' && (found[1] == 0 || (found[1] == '.' && found[2] == 0));
    if (!dots) return true;
  }
}

bool find_one(const char* narrow, const WideChar* wide, FindData* record) {
  record->error = false;
  if (contains_wildcards(narrow, wide)) return false;
  SearchHandle handle = find_entry(INVALID_SEARCH_HANDLE, narrow, wide, record);
  if (handle == INVALID_SEARCH_HANDLE) return false;
  // The record is already filled, and a single lookup has no next step that needs the handle.
  find_close(handle);
  record->is_directory = is_directory_attribute(record->attributes);
  return true;
}

// With search "C:\dir\*.txt" and found "a.txt", folder is 7 and length 5, giving "C:\dir\a.txt". A
// sum of 1023 still fits, as the terminator takes the last unit; on false dest is untouched.
bool compose_found_name(WideChar* dest, const WideChar* search, const WideChar* found) {
  size_t folder = static_cast<size_t>(name_part_w(search) - search);
  size_t length = wide_length(found);
  if (folder + length > static_cast<size_t>(MAX_PATH_CHARS)) return false;
  mem_copy(dest, search, folder * sizeof(WideChar));
  mem_copy(dest + folder, found, (length + 1) * sizeof(WideChar));
  return true;
}

bool compose_found_name_narrow(char* dest, const char* search, const char* found) {
  size_t folder = static_cast<size_t>(name_part(search) - search);
  size_t length = text_length(found);
  if (folder + length > static_cast<size_t>(MAX_PATH_CHARS)) return false;
  mem_copy(dest, search, folder);
  mem_copy(dest + folder, found, length + 1);
  return true;
}

// Leaves the names, is_directory and error alone; next and find_one derive is_directory from the
// attributes afterwards.
void fill_common_fields(FindData* record, uint64_t size, uint32_t attributes, FileTime creation,
                        FileTime access, FileTime modification) {
  record->size = size;
  record->attributes = attributes;
  record->raw_creation_time = creation;
  record->raw_access_time = access;
  record->raw_write_time = modification;
  timestamp_from_filetime(&record->creation_time, creation);
  timestamp_from_filetime(&record->access_time, access);
  timestamp_from_filetime(&record->modification_time, modification);
  // Must follow the conversion of modification_time, which it reads.
  record->dos_time = timestamp_to_dos(&record->modification_time);
}
