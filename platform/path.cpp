// String operations on path names, and the two checks that make names taken
// from an archive safe: the sanitiser that keeps a name below the destination
// and the replacement of characters the file system refuses.
#include "platform/path.h"

#include "platform/charset.h"

bool is_separator(int c) { return c == '\\' || c == '/'; }

bool is_drive_colon(int c) { return c == ':'; }

// ---- parts of a path -----------------------------------------------------------

char* name_part(const char* path) {
  const char* after_separator = nullptr;
  for (const char* p = path; *p; p = step_char(p))
    if (is_separator(*p)) after_separator = p + 1;
  if (after_separator) return const_cast<char*>(after_separator);
  // "C:name": the drive letter must be a character of its own.
  bool single_byte = !(multi_byte_code_page && is_lead_byte(static_cast<unsigned char>(path[0])));
  if (path[0] && single_byte && is_drive_colon(path[1])) return const_cast<char*>(path + 2);
  return const_cast<char*>(path);
}

WideChar* name_part_w(const WideChar* path) {
  const WideChar* after_separator = nullptr;
  for (const WideChar* p = path; *p; p++)
    if (is_separator(*p)) after_separator = p + 1;
  if (after_separator) return const_cast<WideChar*>(after_separator);
  if (path[0] && is_drive_colon(path[1])) return const_cast<WideChar*>(path + 2);
  return const_cast<WideChar*>(path);
}

char* last_character(const char* path) {
  const char* last = path;
  for (const char* p = path; *p; p = step_char(p)) last = p;
  return const_cast<char*>(last);
}

char* find_extension(const char* path) {
  const char* dot = nullptr;
  for (const char* p = name_part(path); *p; p = step_char(p))
    if (*p == '.') dot = p;
  return const_cast<char*>(dot);
}

bool extension_equals(const char* path, const char* extension) {
  const char* dot = find_extension(path);
  return dot && compare_no_case(dot + 1, extension) == 0;
}

bool contains_wildcards(const char* narrow, const WideChar* wide) {
  if (wide && *wide) return wide_find_any(wide, u"*?") != nullptr;
  return narrow && text_find_any(narrow, "*?") != nullptr;
}

void copy_folder_part(const char* path, char* dest) {
  size_t length = static_cast<size_t>(name_part(path) - path);
  mem_move(dest, path, length);
  dest[length] = 0;
}

void cut_to_folder(char* path) {
  char* name = name_part(path);
  ptrdiff_t offset = name - path;
  // Drop the separator in front of the name too, unless that leaves a bare
  // root ("\" or "C:\") without its separator.
  if (offset >= 2 && (!is_drive_colon(path[1]) || offset >= 4))
    path[offset - 1] = 0;
  else
    *name = 0;
}

bool starts_with_drive(const char* path) {
  if (!path[0]) return false;
  int upper = upper_char_oem(static_cast<unsigned char>(path[0]));
  return upper >= 'A' && upper <= 'Z' && is_drive_colon(path[1]);
}

void path_root(const char* path, char* dest) {
  dest[0] = 0;
  if (starts_with_drive(path)) {
    dest[0] = path[0];
    dest[1] = ':';
    dest[2] = '\\';
    dest[3] = 0;
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const char* server_end = find_char_mb(path + 2, '\\');
  if (!server_end) return;
  const char* share_end = find_char_mb(server_end + 1, '\\');
  size_t length = share_end ? static_cast<size_t>(share_end - path) + 1 : text_length(path);
  if (length > static_cast<size_t>(MAX_PATH_CHARS)) length = narrow_fit_length(path, MAX_PATH_CHARS);
  mem_copy(dest, path, length);
  dest[length] = 0;
}

char* forward_to_backslashes(char* source, char* dest, size_t dest_size) {
  char* target = source;
  if (dest && dest != source) {
    if (text_length(source) >= dest_size) {
      if (dest_size > 0) dest[0] = 0;
      return dest;
    }
    text_copy(dest, source);
    target = dest;
  } else if (dest) {
    target = dest;
  }
  for (char* p = target; *p; p = step_char(p))
    if (*p == '/') *p = '\\';
  return target;
}

// ---- names from archives -----------------------------------------------------------

bool name_is_acceptable(const char* name) {
  if (name[0] && name[1] && text_find(name + 2, ':')) return false;
  for (const char* p = name; *p; p = step_char(p))
    if (static_cast<unsigned char>(*p) < 32) return false;
  return name[0] != 0 && text_find_any(name, "?*<>|\"") == nullptr;
}

void replace_forbidden_characters(char* name) {
  for (char* p = name; *p; p = step_char(p)) {
    if (multi_byte_code_page && is_lead_byte(static_cast<unsigned char>(*p))) continue;
    unsigned char c = static_cast<unsigned char>(*p);
    bool forbidden = c < 32 || text_find("?*<>|\"", c) != nullptr;
    // Only a drive colon (in the first two positions) may stay.
    if (c == ':' && p - name >= 2) forbidden = true;
    if (forbidden) *p = '_';
  }
}

namespace {

// The sanitiser, byte-wise on narrow names and unit-wise on wide ones: a
// trail byte that looks like a separator counts as one, which can only strip
// more, never less.
template <typename Char>
size_t safe_start(const Char* name) {
  auto separator = [](Char c) { return c == '\\' || c == '/'; };

  // Parent steps: a component of two or more dots between separators climbs
  // (".." always; longer dot runs on systems that trim trailing dots from
  // folder names). Everything up to the last such step goes.
  size_t start = 0;
  for (size_t i = 0; name[i]; i++) {
    if (!separator(name[i])) continue;
    size_t j = i + 1;
    while (name[j] == '.') j++;
    if (j - i - 1 >= 2 && separator(name[j])) start = j + 1;
  }

  // Roots and leading junk, until nothing more goes.
  for (;;) {
    size_t before = start;
    if (name[start] && name[start + 1] == ':') start += 2;  // drive prefix
    if (name[start] == '\\' && name[start + 1] == '\\') {
      // Network root: two backslashes, server, backslash, share, backslash.
      size_t server_end = start + 2;
      while (name[server_end] && name[server_end] != '\\') server_end++;
      if (name[server_end]) {
        size_t share_end = server_end + 1;
        while (name[share_end] && name[share_end] != '\\') share_end++;
        if (name[share_end]) start = share_end + 1;
      }
    }
    // A run of separators and dots, up to its last separator: "..\", ".\",
    // "\\\" go, while a name that merely starts with a dot stays.
    size_t run = start;
    size_t after_last_separator = start;
    for (; name[run] == '.' || separator(name[run]); run++)
      if (separator(name[run])) after_last_separator = run + 1;
    start = after_last_separator;
    if (start == before || !name[start]) break;
  }

  // What is left may not be a parent step itself: ".." (or a longer run of
  // dots) alone empties the name.
  size_t dots = 0;
  while (name[start + dots] == '.') dots++;
  if (dots >= 2 && !name[start + dots]) start += dots;
  return start;
}

}  // namespace

char* sanitize_archived_name(char* name, char* dest) {
  char* safe = name + safe_start(name);
  if (!dest) return safe;
  // Through a buffer of its own, so that dest may overlap the name; an
  // over-long result is cut at a character boundary.
  char buffer[PATH_BUFFER];
  size_t length = narrow_fit_length(safe, MAX_PATH_CHARS);
  mem_copy(buffer, safe, length);
  buffer[length] = 0;
  mem_copy(dest, buffer, length + 1);
  return dest == name ? name : safe;
}

WideChar* sanitize_archived_name_w(WideChar* name, WideChar* dest) {
  WideChar* safe = name + safe_start(name);
  if (!dest) return safe;
  WideChar buffer[PATH_BUFFER];
  size_t length = wide_fit_length(safe, MAX_PATH_CHARS);
  mem_copy(buffer, safe, length * sizeof(WideChar));
  buffer[length] = 0;
  mem_copy(dest, buffer, (length + 1) * sizeof(WideChar));
  return dest == name ? name : safe;
}

namespace {

// Devices Windows opens whatever the folder and extension, as three upper-case
// letters in one number; COM and LPT take a digit.
constexpr uint32_t device_key(const char* n) {
  return uint32_t(uint8_t(n[0])) << 16 | uint32_t(uint8_t(n[1])) << 8 | uint8_t(n[2]);
}
const uint32_t DEVICES[] = {device_key("CON"), device_key("PRN"), device_key("AUX"),
                            device_key("NUL"), device_key("COM"), device_key("LPT")};

// One body for narrow and wide names (a second copy would only cost room):
// the unit at an index, read and written.
unsigned unit_at(const void* name, size_t i, bool wide) {
  return wide ? static_cast<const WideChar*>(name)[i] : static_cast<const unsigned char*>(name)[i];
}

void set_unit(void* name, size_t i, bool wide, unsigned c) {
  if (wide)
    static_cast<WideChar*>(name)[i] = WideChar(c);
  else
    static_cast<char*>(name)[i] = char(c);
}

// A component whose name up to its first dot, blanks at its end ignored as
// Windows ignores them, is a device's.
bool is_device_name(const void* name, size_t start, size_t end, bool wide) {
  size_t stem = start;
  while (stem < end && unit_at(name, stem, wide) != '.') stem++;
  while (stem > start && unit_at(name, stem - 1, wide) == ' ') stem--;
  size_t length = stem - start;
  if (length != 3 && length != 4) return false;
  uint32_t key = 0;
  for (size_t i = start; i < start + 3; i++) {
    unsigned c = unit_at(name, i, wide);
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    key = key << 8 | (c & 0xFF);
    if (c > 0x7F) return false;
  }
  // Newer systems read the Latin-1 superscripts 1, 2 and 3 as digits too.
  unsigned digit = unit_at(name, start + 3, wide);
  bool numbered = length == 4;
  if (numbered && !((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3))
    return false;
  for (int i = numbered ? 4 : 0; i < (numbered ? 6 : 4); i++)
    if (DEVICES[i] == key) return true;
  return false;
}

int rename_components(void* name, bool wide) {
  int result = NAME_KEPT;
  size_t length = 0;
  while (unit_at(name, length, wide)) length++;
  size_t start = 0;
  for (size_t i = 0; i <= length; i++) {
    unsigned c = unit_at(name, i, wide);
    if (c == ':') {
      set_unit(name, i, wide, '_');
      result = NAME_RENAMED;
    }
    if (c && !is_separator(int(c))) continue;
    // A component ends at i.
    if (is_device_name(name, start, i, wide)) {
      if (length >= size_t(MAX_PATH_CHARS)) return NAME_NO_ROOM;
      size_t unit = wide ? sizeof(WideChar) : 1;
      char* bytes = static_cast<char*>(name);
      mem_move(bytes + (start + 1) * unit, bytes + start * unit, (length - start + 1) * unit);
      set_unit(name, start, wide, '_');
      length++;
      i++;
      result = NAME_RENAMED;
    }
    start = i + 1;
  }
  return result;
}

}  // namespace

int rename_unsafe_components(char* name) { return rename_components(name, false); }

int rename_unsafe_components_w(WideChar* name) { return rename_components(name, true); }

uint32_t take_version_suffix(char* name, WideChar* wide, bool strip) {
  uint32_t version = 0;
  char* semicolon = find_last_char_mb(name, ';');
  if (semicolon) {
    version = text_to_number(semicolon + 1);
    if (strip) *semicolon = 0;
  }
  if (wide) {
    WideChar* wide_semicolon = wide_find_last(wide, u';');
    if (wide_semicolon) {
      if (version == 0) version = wide_to_number(wide_semicolon + 1);
      if (strip) *wide_semicolon = 0;
    }
  }
  return version;
}
