// Extraction options, the name lists behind them, and the selection of
// archived names by masks, with the wildcard matcher.
#include "extract/options.h"

#include "platform/charset.h"
#include "platform/path.h"

// ---- NameList ---------------------------------------------------------------

uint32_t NameList::add(const char* narrow_name, const WideChar* wide_name) {
  if (!narrow_name) narrow_name = "";
  uint32_t offset = static_cast<uint32_t>(narrow.count());
  size_t bytes = text_length(narrow_name) + 1;
  narrow.add(bytes);
  mem_copy(narrow.data() + offset, narrow_name, bytes);
  if (wide_name && wide_name[0]) {
    size_t at = wide.count();
    size_t units = wide_length(wide_name) + 1;
    wide.add(units);
    mem_copy(wide.data() + at, wide_name, units * sizeof(WideChar));
    wide_index.push(offset);
  }
  ++count;
  return offset;
}

void NameList::rewind() {
  read_offset = 0;
  wide_read_offset = 0;
  index_position = 0;
}

bool NameList::next(const char** narrow_name, const WideChar** wide_name) {
  if (read_offset >= narrow.count()) return false;
  const WideChar* twin = nullptr;
  // The twins are stored in the order of their strings, so the next unread
  // twin belongs to this string exactly when its index entry points here.
  if (index_position < wide_index.count() && wide_index[index_position] == read_offset) {
    twin = wide.data() + wide_read_offset;
    wide_read_offset += static_cast<uint32_t>(wide_length(twin) + 1);
    ++index_position;
  }
  const char* name = narrow.data() + read_offset;
  read_offset += static_cast<uint32_t>(text_length(name) + 1);
  if (narrow_name) *narrow_name = name;
  if (wide_name) *wide_name = twin;
  return true;
}

bool NameList::next_name(char* narrow_buffer, WideChar* wide_buffer, size_t size) {
  const char* name;
  const WideChar* twin;
  if (!next(&name, &twin)) return false;
  if (size == 0) return true;  // no room even for a terminator
  text_copy_bounded(narrow_buffer, name, size);
  if (wide_buffer) {
    size_t n = 0;
    if (twin)
      for (; n + 1 < size && twin[n]; ++n) wide_buffer[n] = twin[n];
    wide_buffer[n] = 0;
  }
  return true;
}

void NameList::clear() {
  rewind();
  narrow.reset();
  wide.reset();
  wide_index.reset();
  count = 0;
}

// ---- ExtractOptions -----------------------------------------------------------

namespace {

// Stores through a volatile pointer: the block is about to die, and plain
// stores to it would be dropped as dead.
void wipe_block(void* block, size_t bytes) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(block);
  for (size_t i = 0; i < bytes; ++i) p[i] = 0;
}

}  // namespace

ExtractOptions::~ExtractOptions() {
  // Free the lists first: the wipe clears their block pointers, after which
  // the members' own destructors find nothing left to free.
  file_masks.clear();
  exclude_masks.clear();
  archive_names.clear();
  wipe_block(this, sizeof(*this));
}

void notify_entry(const ExtractOptions& options, EntryEvent event, const char* name) {
  if (options.observer.notify) options.observer.notify(options.observer.context, event, name);
}

// ---- selection ----------------------------------------------------------------

uint32_t is_process_file(ExtractOptions& options, const char* entry_name) {
  const char* mask;
  NameList& excluded = options.exclude_masks;
  excluded.rewind();
  while (excluded.next(&mask))
    if (name_matches(mask, entry_name)) return 0;
  NameList& masks = options.file_masks;
  masks.rewind();
  for (uint32_t number = 1; masks.next(&mask); ++number)
    if (name_matches(mask, entry_name)) return number;
  return 0;
}

namespace {

// Whether text begins with prefix, ignoring case. A text shorter than the
// prefix does not, and is never read past its terminator.
bool begins_with_no_case(const char* text, size_t text_chars, const char* prefix,
                         size_t prefix_chars) {
  if (prefix_chars == 0) return true;
  if (text_chars < prefix_chars) return false;
  return compare_no_case_n(prefix, text, static_cast<int>(prefix_chars)) == 0;
}

}  // namespace

bool name_matches(const char* mask, const char* name) {
  if (!mask || !name) return false;
  size_t mask_chars = text_length(mask);
  size_t name_chars = text_length(name);
  if (mask_chars > MAX_PATH_CHARS || name_chars > MAX_PATH_CHARS) return false;

  // The mask names the entry itself or a folder that contains it.
  if (begins_with_no_case(name, name_chars, mask, mask_chars)) {
    char after = name[mask_chars];
    if (after == 0 || is_separator(static_cast<unsigned char>(after))) return true;
  }

  char name_folder[PATH_BUFFER];
  char mask_folder[PATH_BUFFER];
  copy_folder_part(name, name_folder);
  if (compare_no_case(mask, name_folder) == 0) return true;

  copy_folder_part(mask, mask_folder);
  if (contains_wildcards(mask_folder, nullptr)) return wildcard_match(mask, name);

  if (contains_wildcards(mask, nullptr)) {
    // Wildcards only in the final component: the entry must lie in the
    // mask's folder or below it.
    if (!begins_with_no_case(name, name_chars, mask_folder, text_length(mask_folder)))
      return false;
  } else if (compare_no_case(mask_folder, name_folder) != 0) {
    return false;
  }

  const char* final_name = name_part(name);
  // The archiver's own working entries are never picked up by a wildcard.
  if (begins_with_no_case(final_name, text_length(final_name), "__tuv_", 6)) return false;
  return wildcard_match(name_part(mask), final_name);
}

// ---- wildcard matcher ---------------------------------------------------------
//
// A plain recursive search retries the rest of the pattern after every '*' at
// every later text position, which is exponential on patterns such as
// "*a*a*a*a*b" against a long text. The result of trying the rest of the
// pattern after a given '*' at a given text position depends on nothing else
// (every call works on a suffix of the one pattern and the one text), so each
// '*' remembers the lowest text position from which it has already tried, and
// failed, every position to the end of the text. A later search for that '*'
// only tries the positions below that mark. Each ('*', position) pair is then
// tried at most once, and since any success ends the whole match, failures
// are the only thing worth remembering. This keeps the result of the plain
// search in every case, including the dot rules, where the usual shortcut of
// giving up once an inner '*' has failed would not: "*a*." matches "a.ab"
// although the inner '*' fails when tried first.
//
// The recursion goes one level deeper per '*', so it is bounded by the pattern
// length; patterns longer than a name can be are refused.

namespace {

struct WildcardSearch {
  const char* pattern;   // the whole pattern
  const char* text;      // the whole text
  // Indexed by the offset of a '*' in the pattern: every text position from
  // this one to the end is known to fail for the rest of the pattern after it.
  uint32_t* failed_from;
};

bool match_here(WildcardSearch& search, const char* pattern, const char* text);

// Tries the rest of the pattern after the '*' at every position of the text
// from start to its last character.
bool try_positions(WildcardSearch& search, const char* star, const char* start) {
  uint32_t& failed = search.failed_from[star - search.pattern];
  uint32_t from = static_cast<uint32_t>(start - search.text);
  for (uint32_t at = from; at < failed; ++at)
    if (match_here(search, star + 1, search.text + at)) return true;
  if (from < failed) failed = from;
  return false;
}

bool match_star(WildcardSearch& search, const char* star, const char* text) {
  const char* rest = star + 1;
  if (*rest == 0) return true;
  if (*rest == '.') {
    if (rest[1] == '*' && rest[2] == 0) return true;  // "*.*": any name
    const char* dot = text_find(text, '.');
    // "*." at the end: a name with no extension, or an empty one.
    if (rest[1] == 0) return !dot || dot[1] == 0;
    if (dot) {
      // A plain extension against the text's only remaining extension is
      // one whole-string comparison.
      const char* extension = rest + 1;
      if (!contains_wildcards(extension, nullptr) && !text_find(dot + 1, '.'))
        return compare_no_case(extension, dot + 1) == 0;
      text = dot;
    }
  }
  return try_positions(search, star, text);
}

bool match_here(WildcardSearch& search, const char* pattern, const char* text) {
  for (;;) {
    unsigned char m = static_cast<unsigned char>(*pattern);
    unsigned char c = static_cast<unsigned char>(*text);
    if (m == 0) return c == 0;
    if (m == '*') return match_star(search, pattern, text);
    if (m == '?') {
      if (c == 0) return false;
    } else if (c == 0 || upper_char_ansi(m) != upper_char_ansi(c)) {
      // A dot where the text has ended: the name has no extension, and the
      // rest of the pattern goes on against the empty text.
      if (m == '.' && c == 0) {
        ++pattern;
        continue;
      }
      return false;
    }
    ++pattern;
    ++text;
  }
}

}  // namespace

bool wildcard_match(const char* pattern, const char* text) {
  if (!pattern || !text) return false;
  size_t pattern_chars = text_length(pattern);
  size_t text_chars = text_length(text);
  if (pattern_chars > MAX_PATH_CHARS || text_chars >= UINT32_MAX) return false;
  uint32_t failed_from[MAX_PATH_CHARS];
  for (size_t i = 0; i < pattern_chars; ++i) failed_from[i] = static_cast<uint32_t>(text_chars);
  WildcardSearch search = {pattern, text, failed_from};
  return match_here(search, pattern, text);
}
