// Character sets on POSIX: the narrow form is UTF-8 and the OEM code page is
// code page 437. UTF-8/UTF-16 conversion, the code page 437 table and the case
// mapping used by the comparisons are our own code.
#include "platform/charset.h"

namespace {

constexpr uint32_t REPLACEMENT = 0xFFFD;

// Code page 437, byte value to Unicode code point. The lower half is ASCII
// (control bytes stay control characters, as the system's own conversion
// without glyph mapping leaves them); the upper half is the IBM PC set.
const uint16_t CP437[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The code page 437 byte of a code point, or '?' when it has none.
unsigned char oem_byte_of(uint32_t code_point) {
  if (code_point < 0x80) return static_cast<unsigned char>(code_point);
  for (int i = 0x80; i < 256; i++)
    if (CP437[i] == code_point) return static_cast<unsigned char>(i);
  return '?';
}

// Decodes one UTF-8 character from s, which holds available bytes (at least
// one). Ill-formed input yields U+FFFD for each maximal ill-formed part, so a
// broken sequence never swallows the byte that follows it. Returns the number
// of bytes taken.
int decode_utf8(const unsigned char* s, size_t available, uint32_t* code_point) {
  unsigned char lead = s[0];
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  int length;
  uint32_t value;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *code_point = REPLACEMENT;
    return 1;
  }
  int taken = 1;
  for (; taken < length; taken++) {
    if (static_cast<size_t>(taken) >= available) break;
    unsigned char c = s[taken];
    if (taken == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) break;
    value = (value << 6) | (c & 0x3F);
  }
  *code_point = taken == length ? value : REPLACEMENT;
  return taken;
}

int utf8_length_of(uint32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}

void encode_utf8(uint32_t code_point, char* out) {
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  if (code_point < 0x80) {
    o[0] = static_cast<unsigned char>(code_point);
  } else if (code_point < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | (code_point >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | (code_point >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  } else {
    o[0] = static_cast<unsigned char>(0xF0 | (code_point >> 18));
    o[1] = static_cast<unsigned char>(0x80 | ((code_point >> 12) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | ((code_point >> 6) & 0x3F));
    o[3] = static_cast<unsigned char>(0x80 | (code_point & 0x3F));
  }
}

// Decodes one UTF-16 character at s (not at the terminator); an unpaired
// surrogate becomes U+FFFD. Returns the number of units taken.
int decode_utf16(const WideChar* s, uint32_t* code_point) {
  uint32_t unit = s[0];
  if (unit >= 0xD800 && unit <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
    *code_point = 0x10000 + ((unit - 0xD800) << 10) + (s[1] - 0xDC00);
    return 2;
  }
  *code_point = (unit >= 0xD800 && unit <= 0xDFFF) ? REPLACEMENT : unit;
  return 1;
}

// ---- case mapping ----------------------------------------------------------------
// Simple one-to-one case pairs of the ranges names use most: ASCII, Latin-1,
// Latin Extended-A, Greek, Cyrillic and Armenian. Each entry covers the upper
// case letters first..last (every step-th code point); the lower case letter
// lies delta above its capital.
struct CaseRange {
  uint16_t first, last;
  int16_t delta;
  uint8_t step;
};

const CaseRange CASE_RANGES[] = {
    {0x0041, 0x005A, 32, 1},   {0x00C0, 0x00D6, 32, 1},  {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2},    {0x0132, 0x0136, 1, 2},   {0x0139, 0x0147, 1, 2},
    {0x014A, 0x0176, 1, 2},    {0x0178, 0x0178, -121, 1}, {0x0179, 0x017D, 1, 2},
    {0x0386, 0x0386, 38, 1},   {0x0388, 0x038A, 37, 1},  {0x038C, 0x038C, 64, 1},
    {0x038E, 0x038F, 63, 1},   {0x0391, 0x03A1, 32, 1},  {0x03A3, 0x03AB, 32, 1},
    {0x0400, 0x040F, 80, 1},   {0x0410, 0x042F, 32, 1},  {0x0460, 0x0480, 1, 2},
    {0x048A, 0x04BE, 1, 2},    {0x04C0, 0x04C0, 15, 1},  {0x04C1, 0x04CD, 1, 2},
    {0x04D0, 0x052E, 1, 2},    {0x0531, 0x0556, 48, 1},
};

uint32_t lower_code_point(uint32_t c) {
  for (const CaseRange& r : CASE_RANGES)
    if (c >= r.first && c <= r.last && (c - r.first) % r.step == 0)
      return static_cast<uint32_t>(static_cast<int32_t>(c) + r.delta);
  return c;
}

uint32_t upper_code_point(uint32_t c) {
  if (c == 0x03C2) return 0x03A3;  // final sigma
  for (const CaseRange& r : CASE_RANGES) {
    uint32_t first = static_cast<uint32_t>(r.first + r.delta);
    uint32_t last = static_cast<uint32_t>(r.last + r.delta);
    if (c >= first && c <= last && (c - first) % r.step == 0)
      return static_cast<uint32_t>(static_cast<int32_t>(c) - r.delta);
  }
  return c;
}

// The form compared when case is ignored: lower case, with final sigma as
// sigma.
uint32_t fold_code_point(uint32_t c) {
  if (c == 0x03C2) return 0x03C3;
  return lower_code_point(c);
}

size_t bounded_length(const char* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n]) n++;
  return n;
}

// The next character to compare, folded. A byte that is not part of valid
// UTF-8 stands for itself, above every character, so that two names that
// differ only in such bytes are still different.
uint32_t next_folded(const unsigned char* s, size_t available, size_t* taken) {
  uint32_t c;
  int n = decode_utf8(s, available, &c);
  bool real_replacement = n == 3 && s[0] == 0xEF && s[1] == 0xBF && s[2] == 0xBD;
  if (c == REPLACEMENT && !real_replacement) {
    *taken += 1;
    return 0x110000 + s[0];
  }
  *taken += static_cast<size_t>(n);
  return fold_code_point(c);
}

int compare_folded(const char* a, size_t length_a, const char* b, size_t length_b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  size_t i = 0, j = 0;
  while (i < length_a && j < length_b) {
    uint32_t cx = next_folded(x + i, length_a - i, &i);
    uint32_t cy = next_folded(y + j, length_b - j, &j);
    if (cx != cy) return cx < cy ? -1 : 1;
  }
  if (i < length_a) return 1;
  if (j < length_b) return -1;
  return 0;
}

}  // namespace

void init_lead_bytes() {
  for (int i = 0; i < 256; i++) lead_byte_table[i] = false;
  multi_byte_code_page = false;
}

size_t narrow_fit_length(const char* s, size_t limit) {
  if (multi_byte_code_page) {  // a double-byte table installed by a test
    size_t n = 0;
    while (s[n]) {
      size_t next = static_cast<size_t>(next_char(s + n) - s);
      if (next > limit) break;
      n = next;
    }
    return n;
  }
  size_t n = bounded_length(s, limit);
  if (s[n] == 0) return n;
  // When the byte after the cut continues a sequence that started before it,
  // cut in front of that sequence's lead byte instead.
  const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
  size_t lead = n;
  while (lead > 0 && n - lead < 3 && (u[lead] & 0xC0) == 0x80) lead--;
  if (lead < n && u[lead] >= 0xC0) {
    size_t sequence = u[lead] >= 0xF0 ? 4 : u[lead] >= 0xE0 ? 3 : 2;
    if (lead + sequence > n) return lead;
  }
  return n;
}

bool ansi_to_wide(const char* narrow, WideChar* wide, int capacity) {
  if (capacity <= 0) return false;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(narrow);
  size_t length = text_length(narrow);
  size_t i = 0;
  int out = 0;
  while (i < length) {
    uint32_t c;
    i += decode_utf8(s + i, length - i, &c);
    int units = c >= 0x10000 ? 2 : 1;
    if (out + units >= capacity) {  // the terminator must fit as well
      wide[0] = 0;
      return false;
    }
    if (units == 2) {
      wide[out++] = static_cast<WideChar>(0xD800 + ((c - 0x10000) >> 10));
      wide[out++] = static_cast<WideChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide[out++] = static_cast<WideChar>(c);
    }
  }
  wide[out] = 0;
  return true;
}

bool wide_to_ansi(const WideChar* wide, char* narrow, int capacity) {
  if (capacity <= 0) return false;
  int out = 0;
  while (*wide) {
    uint32_t c;
    wide += decode_utf16(wide, &c);
    int bytes = utf8_length_of(c);
    if (out + bytes >= capacity) {
      narrow[0] = 0;
      return false;
    }
    encode_utf8(c, narrow + out);
    out += bytes;
  }
  narrow[out] = 0;
  return true;
}

bool oem_to_ansi(const char* source, char* dest, int capacity) {
  if (capacity <= 0) return false;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
  size_t length = text_length(source);
  size_t needed = 1;
  for (size_t i = 0; i < length; i++) needed += utf8_length_of(CP437[s[i]]);
  if (needed > static_cast<size_t>(capacity)) {
    dest[0] = 0;
    return false;
  }
  // Written back to front: each byte's output lies at or after the byte, so
  // the conversion may run in place without overwriting unread input.
  size_t out = needed - 1;
  dest[out] = 0;
  for (size_t i = length; i-- > 0;) {
    uint32_t c = CP437[s[i]];
    out -= utf8_length_of(c);
    encode_utf8(c, dest + out);
  }
  return true;
}

bool ansi_to_oem(const char* source, char* dest, int capacity) {
  if (capacity <= 0) return false;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
  size_t length = text_length(source);
  size_t characters = 0;
  for (size_t i = 0; i < length; characters++) {
    uint32_t c;
    i += decode_utf8(s + i, length - i, &c);
  }
  if (characters + 1 > static_cast<size_t>(capacity)) {
    dest[0] = 0;
    return false;
  }
  // Front to back: every character takes at least one input byte and gives
  // one output byte, so in-place conversion never overtakes the input.
  size_t out = 0;
  for (size_t i = 0; i < length;) {
    uint32_t c;
    i += decode_utf8(s + i, length - i, &c);
    dest[out++] = static_cast<char>(oem_byte_of(c));
  }
  dest[out] = 0;
  return true;
}

int upper_char_oem(int c) {
  unsigned char byte = static_cast<unsigned char>(c);
  uint32_t upper = upper_code_point(CP437[byte]);
  if (upper == CP437[byte]) return byte;
  unsigned char back = oem_byte_of(upper);
  // A capital that code page 437 lacks leaves the character as it was.
  return back == '?' ? byte : back;
}

int upper_char_ansi(int c) {
  // A single byte of UTF-8 is a character only below 0x80.
  unsigned char byte = static_cast<unsigned char>(c);
  return (byte >= 'a' && byte <= 'z') ? byte - 32 : byte;
}

int compare_no_case(const char* a, const char* b) {
  return compare_folded(a, text_length(a), b, text_length(b));
}

int compare_no_case_n(const char* a, const char* b, int n) {
  size_t limit = n > 0 ? static_cast<size_t>(n) : 0;
  return compare_folded(a, bounded_length(a, limit), b, bounded_length(b, limit));
}
