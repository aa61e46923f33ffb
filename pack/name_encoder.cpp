// Stored forms of entry names: UTF-8 and UTF-16 conversion, the OEM narrow
// name through the platform's code pages, and the packed Unicode encoder.
#include "pack/name_encoder.h"

#include <algorithm>

#include "platform/charset.h"

namespace pack {

namespace {

// Turns UTF-16 entry names into the bytes a header stores, and converts between UTF-8 and UTF-16.
// make_name_field settles the form and gathers the bytes; for the packed form it first builds the
// narrow name, then hands that same string to encode_packed_name, which describes each unit by
// comparing it with the narrow byte at its index. The two must therefore come from the same name.
// The functions share no state, and bad input yields replacement characters or underscores, not an
// error.
constexpr char16_t REPLACEMENT = 0xFFFD;
// Units a run of operation 3 covers: 2 plus a 7-bit count.
constexpr size_t MAX_RUN = 0x7F + 2;

// Needs c to be at most 0x10FFFF, which the byte ranges in utf8_to_utf16 ensure; otherwise the
// first half would leave the high-surrogate range. For 0x1F600 the remainder is 0xF600, which
// gives 0xD83D and 0xDE00.
void append_utf16(std::u16string& out, uint32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(char16_t(0xD800 + (c >> 10)));
    out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(char16_t(c));
  }
}

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

// The character at name[i] (one unit or a surrogate pair) converted to the OEM
// code page, or an empty string when it does not come back unchanged.
std::string oem_bytes_of(const std::u16string& name, size_t i, size_t units) {
  WideChar wide[3] = {name[i], units == 2 ? name[i + 1] : char16_t(0), 0};
  char ansi[16];
  char oem[16];
  char back_ansi[16];
  WideChar back[4];
  if (!wide_to_ansi(wide, ansi, sizeof ansi)) return std::string();
  // An empty result counts as a failure, because the caller reads an empty string as "not
  // representable".
  if (!ansi_to_oem(ansi, oem, sizeof oem) || oem[0] == 0) return std::string();
  if (!oem_to_ansi(oem, back_ansi, sizeof back_ansi)) return std::string();
  if (!ansi_to_wide(back_ansi, back, 4)) return std::string();
  // For a single unit wide[1] is zero, so comparing back[1] also checks that the result ends
  // there; a pair needs the extra test of back[2]. Best-fit conversions that turn a character into
  // a lookalike fail here.
  if (back[0] != wide[0] || back[1] != wide[1] || (units == 2 && back[2] != 0)) return std::string();
  return std::string(oem);
}

}  // namespace

std::u16string utf8_to_utf16(const std::string& text) {
  std::u16string out;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char lead = s[i];
    if (lead < 0x80) {
      out.push_back(lead);
      i++;
      continue;
    }
    // The number of continuation bytes. It stays 0 for a stray continuation byte, for 0xC0 and
    // 0xC1, which could only start overlong forms, and for 0xF5 and up.
    size_t need = lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                  : lead >= 0xF0 && lead < 0xF5 ? 3 : 0;
    uint32_t c = need == 1 ? lead & 0x1F : need == 2 ? lead & 0x0F : lead & 0x07;
    size_t k = 1;
    for (; k <= need && i + k < n; k++) {
      unsigned char t = s[i + k];
      // The second byte's range rules out overlong forms, surrogates and
      // values above 0x10FFFF.
      unsigned char low = 0x80, high = 0xBF;
      if (k == 1 && lead == 0xE0) low = 0xA0;
      if (k == 1 && lead == 0xED) high = 0x9F;
      if (k == 1 && lead == 0xF0) low = 0x90;
      if (k == 1 && lead == 0xF4) high = 0x8F;
      if (t < low || t > high) break;
      c = c << 6 | (t & 0x3F);
    }
    // k <= need means that a byte was out of range or the text ended early. Only the k bytes
    // accepted so far are consumed, so the offending byte is read again as a lead: E2 82 41 gives
    // one U+FFFD and then 'A'.
    if (need == 0 || k <= need) {
      out.push_back(REPLACEMENT);
      i += need == 0 ? 1 : k;
      continue;
    }
    append_utf16(out, c);
    i += need + 1;
  }
  return out;
}

std::string utf16_to_utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    uint32_t c = text[i];
    if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      // The inverse of append_utf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      // The extra i++ keeps the low half from being seen again as a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      i++;
    } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
      c = REPLACEMENT;
    }
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | c >> 6));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | c >> 12));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | c >> 18));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string narrow_oem_name(const std::u16string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    char16_t u = name[i];
    size_t units = is_high_surrogate(u) && i + 1 < name.size() && is_low_surrogate(name[i + 1]) ? 2 : 1;
    // ASCII bypasses the code pages. A zero unit is kept out of this branch and ends up as '_',
    // since a zero byte would end the narrow name early.
    if (u != 0 && u < 0x80) {
      out.push_back(char(u));
    } else {
      std::string bytes = u == 0 ? std::string() : oem_bytes_of(name, i, units);
      out += bytes.empty() ? std::string(units, '_') : bytes;
    }
    i += units;
  }
  return out;
}

namespace {

// The shared high byte: the most frequent non-zero one (the smallest on a tie).
uint8_t shared_high_byte(const std::u16string& name) {
  size_t counts[256] = {};
  for (char16_t u : name) counts[u >> 8]++;
  uint8_t high = 0;
  size_t best = 0;
  for (int h = 1; h < 256; h++)
    if (counts[h] > best) {
      best = counts[h];
      high = uint8_t(h);
    }
  return high;
}

// The packed form as it grows: two-bit operation codes, four to a flag byte
// that comes in front of their operands.
struct PackedNameOutput {
  std::vector<uint8_t> bytes;
  size_t flag_pos = 0;
  int flag_bits = 0;

  void operation(uint8_t code) {
    if (flag_bits == 0) {
      flag_pos = bytes.size();
      bytes.push_back(0);
      flag_bits = 8;
    }
    flag_bits -= 2;
    bytes[flag_pos] |= uint8_t(code << flag_bits);
  }
};

// The name beside the narrow bytes the reader starts from; the reader's
// narrow name ends at its first zero byte.
struct PackedNameInput {
  const std::u16string& name;
  const std::string& narrow;
  size_t narrow_length;

  uint8_t narrow_at(size_t i) const { return uint8_t(narrow[i]); }
  // A run copied as it stands: units equal to the narrow bytes.
  size_t plain_run(size_t pos) const {
    size_t plain = 0;
    while (pos + plain < name.size() && pos + plain < narrow_length && plain < MAX_RUN &&
           name[pos + plain] == narrow_at(pos + plain))
      plain++;
    return plain;
  }
  // A run shifted by one correction under the shared high byte.
  size_t shifted_run(size_t pos, uint8_t high, uint8_t* correction) const {
    size_t shifted = 0;
    *correction = 0;
    if (pos < narrow_length && (name[pos] >> 8) == high) {
      *correction = uint8_t(name[pos] - narrow_at(pos));
      while (pos + shifted < name.size() && pos + shifted < narrow_length && shifted < MAX_RUN &&
             (name[pos + shifted] >> 8) == high &&
             uint8_t(name[pos + shifted]) == uint8_t(narrow_at(pos + shifted) + *correction))
        shifted++;
    }
    return shifted;
  }
};

}  // namespace

std::vector<uint8_t> encode_packed_name(const std::string& narrow, const std::u16string& name) {
  const uint8_t high = shared_high_byte(name);
  PackedNameOutput out;
  out.bytes.push_back(high);
  const PackedNameInput in{name, narrow, std::min(narrow.size(), narrow.find('\0'))};
  size_t pos = 0;
  while (pos < name.size()) {
    size_t plain = in.plain_run(pos);
    uint8_t correction = 0;
    size_t shifted = in.shifted_run(pos, high, &correction);
    if (plain >= 2 && plain >= shifted) {
      out.operation(3);
      out.bytes.push_back(uint8_t(plain - 2));
      pos += plain;
    } else if (shifted >= 2) {
      out.operation(3);
      out.bytes.push_back(uint8_t(0x80 | (shifted - 2)));
      out.bytes.push_back(correction);
      pos += shifted;
    } else {
      char16_t u = name[pos++];
      if ((u >> 8) == 0) {
        out.operation(0);
        out.bytes.push_back(uint8_t(u));
      } else if ((u >> 8) == high) {
        out.operation(1);
        out.bytes.push_back(uint8_t(u));
      } else {
        out.operation(2);
        out.bytes.push_back(uint8_t(u));
        out.bytes.push_back(uint8_t(u >> 8));
      }
    }
  }
  return out.bytes;
}

NameField make_name_field(const std::u16string& name, NameForm form) {
  if (form == NameForm::AUTO) {
    bool ascii = true;
    // A zero unit makes the name non-ASCII here, while an empty name passes and is stored narrow.
    for (char16_t u : name) ascii = ascii && u > 0 && u < 0x80;
    form = ascii ? NameForm::NARROW : NameForm::PACKED;
  }
  NameField field;
  switch (form) {
    case NameForm::NARROW: {
      std::string narrow = narrow_oem_name(name);
      field.bytes.assign(narrow.begin(), narrow.end());
      break;
    }
    case NameForm::UTF8: {
      std::string utf8 = utf16_to_utf8(name);
      field.bytes.assign(utf8.begin(), utf8.end());
      field.unicode = true;
      break;
    }
    default: {
      std::string narrow = narrow_oem_name(name);
      std::vector<uint8_t> packed = encode_packed_name(narrow, name);
      field.bytes.assign(narrow.begin(), narrow.end());
      // The narrow part holds no zero byte of its own, so this one marks where the packed form
      // begins.
      field.bytes.push_back(0);
      field.bytes.insert(field.bytes.end(), packed.begin(), packed.end());
      field.unicode = true;
      break;
    }
  }
  return field;
}

}  // namespace pack
