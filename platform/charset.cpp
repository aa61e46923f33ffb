// Character-set code shared by both backends: the lead-byte walks over narrow
// strings, the plain-ASCII tests, little-endian UTF-16 byte order and the wide
// string helpers. The conversions themselves live in the backends.
#include "platform/charset.h"

bool lead_byte_table[256];
bool multi_byte_code_page;

void set_lead_bytes(const bool table[256], bool multi_byte) {
  for (int i = 0; i < 256; i++) lead_byte_table[i] = table[i];
  // The terminator can never start a double-byte pair.
  lead_byte_table[0] = false;
  multi_byte_code_page = multi_byte;
}

// ---- multi-byte walking -----------------------------------------------------

const char* next_char(const char* position) {
  // A lead byte in front of the terminator is a broken pair: step one byte so
  // that the walk stops on the terminator instead of running past it.
  if (is_lead_byte(static_cast<unsigned char>(*position)) && position[1] != 0) return position + 2;
  return position + 1;
}

char* next_char(char* position) {
  return const_cast<char*>(next_char(static_cast<const char*>(position)));
}

const char* step_char(const char* position) {
  return multi_byte_code_page ? next_char(position) : position + 1;
}

char* step_char(char* position) {
  return multi_byte_code_page ? next_char(position) : position + 1;
}

char* find_char_mb(const char* s, int byte) {
  char c = static_cast<char>(byte);
  for (;; s = step_char(s)) {
    if (*s == c) return const_cast<char*>(s);
    if (*s == 0) return nullptr;
  }
}

char* find_last_char_mb(const char* s, int byte) {
  char c = static_cast<char>(byte);
  const char* found = nullptr;
  for (;; s = step_char(s)) {
    if (*s == c) found = s;
    if (*s == 0) return const_cast<char*>(found);
  }
}

// ---- byte order ---------------------------------------------------------------

void wide_to_utf16le(const WideChar* wide, unsigned char* bytes, int count) {
  for (int i = 0; i < count; i++) {
    uint16_t unit = wide[i];
    bytes[2 * i] = static_cast<unsigned char>(unit & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(unit >> 8);
    if (unit == 0) break;
  }
}

void utf16le_to_wide(const unsigned char* bytes, WideChar* wide, int count) {
  for (int i = 0; i < count; i++) {
    WideChar unit = static_cast<WideChar>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    wide[i] = unit;
    if (unit == 0) break;
  }
}

const char* oem_to_ansi_shared(const char* source) {
  static char shared[PATH_BUFFER];
  // A name that does not fit leaves the buffer empty (oem_to_ansi says so).
  oem_to_ansi(source, shared, PATH_BUFFER);
  return shared;
}

// ---- tests ----------------------------------------------------------------------

bool is_plain_ascii(const char* narrow) {
  for (; *narrow; narrow++) {
    unsigned char c = static_cast<unsigned char>(*narrow);
    if (c < 0x20 || c > 0x7F) return false;
  }
  return true;
}

bool is_plain_ascii_w(const WideChar* wide) {
  for (; *wide; wide++)
    if (*wide < 0x20 || *wide > 0x7F) return false;
  return true;
}

// ---- wide strings ---------------------------------------------------------------

size_t wide_length(const WideChar* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

WideChar* wide_copy(WideChar* dest, const WideChar* src) {
  WideChar* d = dest;
  while ((*d++ = *src++) != 0) {
  }
  return dest;
}

void wide_copy_n(WideChar* dest, const WideChar* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dest[i] = src[i];
    if (src[i] == 0) return;
  }
}

WideChar* wide_append(WideChar* dest, const WideChar* src) {
  wide_copy(dest + wide_length(dest), src);
  return dest;
}

WideChar* wide_find(const WideChar* s, WideChar unit) {
  for (;; s++) {
    if (*s == unit) return const_cast<WideChar*>(s);
    if (*s == 0) return nullptr;
  }
}

WideChar* wide_find_last(const WideChar* s, WideChar unit) {
  const WideChar* found = nullptr;
  for (;; s++) {
    if (*s == unit) found = s;
    if (*s == 0) return const_cast<WideChar*>(found);
  }
}

WideChar* wide_find_any(const WideChar* s, const WideChar* set) {
  for (; *s; s++)
    for (const WideChar* t = set; *t; t++)
      if (*s == *t) return const_cast<WideChar*>(s);
  return nullptr;
}

uint32_t wide_to_number(const WideChar* s) {
  uint32_t n = 0;
  for (; *s >= u'0' && *s <= u'9'; s++) n = n * 10 + static_cast<uint32_t>(*s - u'0');
  return n;
}

const WideChar* empty_if_missing_w(const WideChar* s) {
  static const WideChar empty[1] = {0};
  return s ? s : empty;
}

size_t wide_fit_length(const WideChar* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n]) n++;
  // Never keep the first half of a surrogate pair without its second half.
  if (n > 0 && s[n] != 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF && s[n] >= 0xDC00 &&
      s[n] <= 0xDFFF)
    n--;
  return n;
}
