// Directory search: enumerating the entries that match a wildcard mask, and
// looking up one existing name. Both fill a FindData record with the entry's
// names, size, attributes and times.
#pragma once
#include "platform/runtime.h"
#include "platform/timestamp.h"

struct FindData {
  // Folder part of the mask followed by the found name.
  char name[PATH_BUFFER];
  // The same in UTF-16; empty when the name is plain ASCII, so that it is
  // only present when it carries something the narrow name may not.
  WideChar wide_name[PATH_BUFFER];
  uint64_t size;
  uint32_t attributes;
  uint32_t dos_time;  // modification time as DOS date and time
  bool is_directory;
  TimeStamp modification_time;  // local times
  TimeStamp creation_time;
  TimeStamp access_time;
  char short_name[PATH_BUFFER];  // the 8.3 alternate name; empty if none
  // UTC times exactly as the system returned them, to be handed back later.
  FileTime raw_creation_time;
  FileTime raw_access_time;
  FileTime raw_write_time;
  // The last step failed for another reason than finding nothing (more).
  bool error;
};

// A system search handle: a Win32 find handle, or on POSIX the state of our
// own walk over a folder.
typedef intptr_t SearchHandle;
constexpr SearchHandle INVALID_SEARCH_HANDLE = -1;

class DirectorySearch {
public:
  char mask[PATH_BUFFER];
  WideChar wide_mask[PATH_BUFFER];
  bool first;  // true until the first entry has been delivered
  SearchHandle search_handle;

  DirectorySearch();
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Copies the mask and starts the search over. A wide mask that is already
  // filled is kept; an empty one is made from the narrow mask. A mask of more
  // than 1023 characters is refused and leaves the mask empty.
  void set_mask(const char* narrow_mask);
  // The next matching entry other than "." and "..".
  bool next(FindData* record);
};

// True when the name exists; fills the record. A name with wildcards is never
// looked up.
bool find_one(const char* narrow, const WideChar* wide, FindData* record);

// One step of the system search: without a handle (INVALID_SEARCH_HANDLE) the
// first entry matching the mask, with one the next. Returns the search handle,
// or INVALID_SEARCH_HANDLE when nothing (more) was found; the record is written
// only on success, its error flag set only for failures other than that. The
// handle of a finished search stays open for its owner to close.
SearchHandle find_entry(SearchHandle handle, const char* mask, const WideChar* wide_mask,
                        FindData* record);
void find_close(SearchHandle handle);

// ---- shared by the backends ----------------------------------------------
// The search string with its name part replaced by found; false when the
// result would not fit the 1024-unit buffer.
bool compose_found_name(WideChar* dest, const WideChar* search, const WideChar* found);
bool compose_found_name_narrow(char* dest, const char* search, const char* found);
// Size, attributes, the raw and broken-down times and the DOS time.
void fill_common_fields(FindData* record, uint64_t size, uint32_t attributes, FileTime creation,
                        FileTime access, FileTime modification);
