// What an extraction run is told from outside the engine (archives, selection
// masks, password, overwrite policy, destination, security restore, whom to
// tell about each entry), the name lists that carry the archive names and
// masks, and the test of an archived name against the masks.
#pragma once
#include <stdint.h>

#include "archive/reader_options.h"
#include "platform/runtime.h"

// A list of narrow strings, each with an optional wide twin. The narrow
// strings lie back to back, each zero-terminated; the wide twins that exist
// lie back to back in the order of their narrow strings, and wide_index holds,
// for each twin, the offset of its narrow string. Pointers handed out by next
// stay valid until the next add or clear.
struct NameList {
  GrowArray<char> narrow;
  GrowArray<WideChar> wide;
  GrowArray<uint32_t> wide_index;
  uint32_t count = 0;
  // The reading cursor.
  uint32_t read_offset = 0;
  uint32_t wide_read_offset = 0;
  uint32_t index_position = 0;

  // Appends a string (a missing narrow string counts as empty) and, when the
  // wide twin is given and non-empty, the twin. Returns the offset of the new
  // narrow string.
  uint32_t add(const char* narrow_name, const WideChar* wide_name = nullptr);
  void rewind();
  // The string at the cursor and its twin (nullptr when it has none; wide may
  // be nullptr when the caller does not want it). False at the end.
  bool next(const char** narrow_name, const WideChar** wide_name = nullptr);
  // next, then copies the string and its twin (empty when there is none) into
  // buffers of size characters each; longer strings are cut to size - 1
  // characters and terminated. wide_buffer may be nullptr.
  bool next_name(char* narrow_buffer, WideChar* wide_buffer, size_t size);
  // Rewinds and frees everything.
  void clear();
};

// What happens to a file or folder found under an entry's name.
enum OverwritePolicy : uint8_t {
  OVERWRITE_ASK = 0,  // the host asks; "all" and "never" answers set one of the others
  OVERWRITE_ALL,      // replaced without a question
  OVERWRITE_NONE,     // kept without a question
};

// What a host shows of an entry beside the engine's own log lines.
enum EntryEvent : uint8_t {
  ENTRY_STARTED,  // its file line is due; its data has not been read yet
  ENTRY_KEPT,     // an existing file stays under its name, as the policy says
};
struct EntryObserver {
  void (*notify)(void* context, EntryEvent event, const char* name) = nullptr;
  void* context = nullptr;
};

// The one record of an extraction run's choices. The host fills it and keeps
// no copies: a password the engine asks for is written into the reader's
// slot, and a lasting overwrite answer into overwrite. The password for
// encrypted headers and sub-data comes with the reader's part; the run wipes
// it at its end.
struct ExtractOptions : ReaderOptions {
  bool restore_security = false;  // apply "ACL" sub-data to extracted files
  OverwritePolicy overwrite = OVERWRITE_ASK;
  // The folder the archived names are joined to, relative to the current
  // folder or full, ending in a separator ('\\' or '/'); empty: the current
  // folder. Messages name entries relative to it.
  char destination[PATH_BUFFER] = {};
  // Its wide form, which names with a wide form are joined to; the host
  // fills it where names have wide forms (on NT and on POSIX).
  WideChar destination_w[PATH_BUFFER] = {};
  EntryObserver observer;
  // Decode every selected entry and check its CRC, creating no file or folder.
  bool test_only = false;
  NameList file_masks;      // selection masks, numbered from 1 in order
  NameList exclude_masks;   // entries any of these select are left out
  NameList archive_names;   // archives to extract, in order

  ExtractOptions() = default;
  // Frees the lists and overwrites the whole block with zero bytes, so the
  // password does not outlive the options.
  ~ExtractOptions();
  ExtractOptions(const ExtractOptions&) = delete;
  ExtractOptions& operator=(const ExtractOptions&) = delete;
};

// The 1-based number of the first mask in options.file_masks that selects the
// entry with the given narrow name, or 0 when none does or a mask in
// options.exclude_masks selects it. Moves the mask lists' cursors.
uint32_t is_process_file(ExtractOptions& options, const char* entry_name);

// Tells the options' observer, if any, of an entry event.
void notify_entry(const ExtractOptions& options, EntryEvent event, const char* name);

// Whether the mask selects the archived name: the mask names the entry or a
// folder that contains it, or matches it by wildcards, folder parts compared
// without regard to case. Entries whose final component begins with "__tuv_"
// are selected only by a mask that names them or their folder. A mask or name
// longer than MAX_PATH_CHARS selects nothing.
bool name_matches(const char* mask, const char* name);

// Wildcard match without regard to case: '?' is any one character, '*' any
// run. A '*' followed by a dot looks at the text's first dot after it, so
// "*." matches names without an extension and "*.*" matches every name, and a
// pattern that goes on with a dot where the text has ended still matches (a
// name without an extension). A pattern longer than MAX_PATH_CHARS matches
// nothing.
bool wildcard_match(const char* pattern, const char* text);
