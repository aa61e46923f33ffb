// The system step of the directory search on POSIX: a walk over the folder
// part of the mask with readdir, matching the name part by the Windows
// wildcard rules, and stat for size, attributes and times.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/find.h"
#include "platform/path.h"
#include "platform/posix/fs_name.h"

namespace {

// The state behind a SearchHandle.
struct PosixSearch {
  DIR* folder;                   // null for a lookup of one name
  char native_folder[NATIVE_NAME_BUFFER];  // "" or the folder with its '/'
  WideChar search[PATH_BUFFER];  // the whole search string
  const WideChar* pattern;       // its name part
};

// Windows compares names without regard to case. This folds ASCII, Latin-1,
// Greek and Cyrillic letters, which covers the names met in practice.
unsigned fold_case(unsigned c) {
  if (c >= 'a' && c <= 'z') return c - 0x20;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

bool is_high_surrogate(WideChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(WideChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// '*' matches any run of characters, '?' exactly one; everything else, '['
// included, matches itself. As on Windows, a pattern that goes on with "." or
// ".*" after the name has ended still matches: "*.*" and "*." match a name
// without an extension. Iterative, so no pattern can exhaust the stack.
bool wildcard_match(const WideChar* pattern, const WideChar* text) {
  const WideChar* star_pattern = nullptr;
  const WideChar* star_text = nullptr;
  while (*text) {
    if (*pattern == '*') {
      while (*pattern == '*') pattern++;
      star_pattern = pattern;
      star_text = text;
      continue;
    }
    if (*pattern == '?') {
      pattern++;
      text += (is_high_surrogate(text[0]) && is_low_surrogate(text[1])) ? 2 : 1;
      continue;
    }
    if (*pattern && fold_case(*pattern) == fold_case(*text)) {
      pattern++;
      text++;
      continue;
    }
    if (!star_pattern) return false;
    pattern = star_pattern;
    text = ++star_text;
  }
  while (*pattern == '*') pattern++;
  if (*pattern == '.') {
    pattern++;
    while (*pattern == '*') pattern++;
  }
  return *pattern == 0;
}

bool has_wildcards(const WideChar* s) {
  for (; *s; s++)
    if (*s == '*' || *s == '?') return true;
  return false;
}

// The error flag for a failed start: a missing name or folder is "nothing
// found", anything else an error.
bool is_real_failure(int code) { return code != ENOENT && code != ENOTDIR; }

// Fills the record for one found entry; false (record untouched) when the
// entry is gone or its name does not fit.
bool deliver(const PosixSearch* state, const WideChar* found, const char* native_found,
             FindData* record) {
  char native[NATIVE_NAME_BUFFER];
  size_t folder_length = text_length(state->native_folder);
  size_t found_length = text_length(native_found);
  if (folder_length + found_length >= sizeof native) return false;
  mem_copy(native, state->native_folder, folder_length);
  mem_copy(native + folder_length, native_found, found_length + 1);
  struct stat info;
  if (stat(native, &info) != 0 && lstat(native, &info) != 0) return false;

  WideChar wide_name[PATH_BUFFER];
  char narrow_name[PATH_BUFFER];
  if (!compose_found_name(wide_name, state->search, found)) return false;
  if (!wide_to_ansi(wide_name, narrow_name, PATH_BUFFER)) return false;

  text_copy(record->name, narrow_name);
  if (is_plain_ascii_w(wide_name))
    record->wide_name[0] = 0;
  else
    wide_copy(record->wide_name, wide_name);
  record->short_name[0] = 0;  // no 8.3 names here
  uint32_t attributes = attributes_from_mode(info.st_mode);
  uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
  FileTime modification = filetime_from_timespec(info.st_mtim);
  // No creation time is kept; the modification time stands in for it.
  fill_common_fields(record, size, attributes, modification,
                     filetime_from_timespec(info.st_atim), modification);
  return true;
}

// Reads on until an entry matches and could be delivered.
bool next_match(PosixSearch* state, FindData* record) {
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(state->folder);
    if (!entry) {
      record->error = errno != 0;
      return false;
    }
    WideChar found[PATH_BUFFER];
    // A name that is not valid UTF-8 cannot be given a wide form; skip it.
    if (!ansi_to_wide(entry->d_name, found, PATH_BUFFER)) continue;
    if (!wildcard_match(state->pattern, found)) continue;
    if (deliver(state, found, entry->d_name, record)) return true;
  }
}

void release(PosixSearch* state) {
  if (state->folder) closedir(state->folder);
  heap_free(state);
}

// Fills the search's pattern and native folder from the mask; false when
// there is nothing to search, with record->error saying whether that failed.
bool set_up_search(PosixSearch* state, const char* mask, const WideChar* wide_mask, FindData* record) {
  if (wide_mask && wide_mask[0]) {
    if (wide_length(wide_mask) > static_cast<size_t>(MAX_PATH_CHARS)) {
      record->error = true;
      return false;
    }
    wide_copy(state->search, wide_mask);
  } else if (!mask || !ansi_to_wide(mask, state->search, PATH_BUFFER)) {
    record->error = mask && mask[0];
    return false;
  }
  state->pattern = name_part_w(state->search);
  if (!state->pattern[0]) return false;  // a folder name with its separator: no entry to match

  // The folder part as the system wants it.
  WideChar folder[PATH_BUFFER];
  size_t folder_length = static_cast<size_t>(state->pattern - state->search);
  mem_copy(folder, state->search, folder_length * sizeof(WideChar));
  folder[folder_length] = 0;
  if (folder_length && !native_name(nullptr, folder, state->native_folder)) {
    record->error = true;
    return false;
  }
  return true;
}

// One name: looked up directly, without reading the whole folder.
bool find_one(PosixSearch* state, FindData* record) {
  char native_found[NATIVE_NAME_BUFFER];
  if (!native_name(nullptr, state->pattern, native_found)) {
    record->error = true;
    return false;
  }
  errno = 0;
  if (!deliver(state, state->pattern, native_found, record)) {
    record->error = errno != 0 && is_real_failure(errno);
    return false;
  }
  return true;
}

// A pattern: the folder is read until an entry matches.
bool find_first_match(PosixSearch* state, FindData* record) {
  state->folder = opendir(state->native_folder[0] ? state->native_folder : ".");
  if (!state->folder) {
    record->error = is_real_failure(errno);
    return false;
  }
  return next_match(state, record);
}

SearchHandle start_search(const char* mask, const WideChar* wide_mask, FindData* record) {
  PosixSearch* state = static_cast<PosixSearch*>(heap_alloc(sizeof(PosixSearch)));
  if (!state) memory_error();
  state->folder = nullptr;
  state->native_folder[0] = 0;
  bool found = set_up_search(state, mask, wide_mask, record) &&
               (has_wildcards(state->pattern) ? find_first_match(state, record) : find_one(state, record));
  if (!found) {
    release(state);
    return INVALID_SEARCH_HANDLE;
  }
  return reinterpret_cast<SearchHandle>(state);
}

}  // namespace

SearchHandle find_entry(SearchHandle handle, const char* mask, const WideChar* wide_mask,
                        FindData* record) {
  if (handle == INVALID_SEARCH_HANDLE) return start_search(mask, wide_mask, record);
  PosixSearch* state = reinterpret_cast<PosixSearch*>(handle);
  if (!state->folder || !next_match(state, record)) return INVALID_SEARCH_HANDLE;
  return handle;
}

void find_close(SearchHandle handle) {
  if (handle != INVALID_SEARCH_HANDLE) release(reinterpret_cast<PosixSearch*>(handle));
}
