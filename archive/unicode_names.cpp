// The UTF-8 and packed-form decoders of Unicode file names.
#include "archive/unicode_names.h"

// Turns stored file names into zero-terminated wide text inside a buffer of fixed capacity. In the
// packed form, 2-bit codes, four to a flag byte from the top down, choose between a literal unit
// and a run taken from the narrow name at the output's own position. The UTF-8 form needs no
// second name. Either decoder returns false when the text does not fit, while input that breaks
// off just ends the name.
bool decode_packed_name(const uint8_t* narrow, size_t narrow_size, const uint8_t* packed,
                        size_t packed_size, WideChar* output, size_t capacity) {
  if (capacity == 0) return false;
  size_t out = 0;
  if (packed_size == 0) {
    output[0] = 0;
    return true;
  }
  uint32_t high = uint32_t(packed[0]) << 8;
  size_t in = 1;
  uint32_t flags = 0;
  int flag_bits = 0;
  auto narrow_at = [&](size_t i) -> uint32_t { return i < narrow_size ? narrow[i] : 0; };

  while (in < packed_size && out < capacity) {
    if (flag_bits == 0) {
      flags = packed[in++];
      flag_bits = 8;
    }
    switch (flags >> 6) {
      case 0:
        if (in >= packed_size) break;
        output[out++] = WideChar(packed[in++]);
        break;
      case 1:
        if (in >= packed_size) break;
        // high is the first packed byte moved to the upper half: 0x04 there and 0x10 here give
        // 0x0410.
        output[out++] = WideChar(packed[in++] | high);
        break;
      case 2:
        // Moving in to the end stops the loop, so a lone last byte is not taken for a flag byte or
        // a literal.
        if (in + 1 >= packed_size) {
          in = packed_size;
          break;
        }
        output[out++] = WideChar(packed[in] | (uint32_t(packed[in + 1]) << 8));
        in += 2;
        break;
      case 3: {
        if (in >= packed_size) break;
        uint32_t length = packed[in++];
        if (length & 0x80) {
          if (in >= packed_size) break;
          // The correction is added modulo 256: narrow 0x61 plus 0xCF is cut to 0x30, and a high
          // of 0x0400 makes it 0x0430.
          uint32_t correction = packed[in++];
          for (length = (length & 0x7F) + 2; length > 0 && out < capacity; length--, out++)
            output[out] = WideChar(((narrow_at(out) + correction) & 0xFF) | high);
        } else {
          for (length += 2; length > 0 && out < capacity; length--, out++)
            output[out] = WideChar(narrow_at(out));
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flag_bits -= 2;
  }
  // A full output loses its last unit to the terminator.
  output[out < capacity ? out : capacity - 1] = 0;
  // capacity counts the terminator, so a name of exactly capacity units does not fit.
  return out < capacity;
}

bool decode_utf8_name(const char* utf8, WideChar* output, size_t room) {
  if (room == 0) return false;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(utf8);
  size_t out = 0;
  while (*in) {
    uint32_t value = *in++;
    int continuation;
    if (value < 0x80)
      continuation = 0;
    else if ((value & 0xE0) == 0xC0) {
      value &= 0x1F;
      continuation = 1;
    } else if ((value & 0xF0) == 0xE0) {
      value &= 0x0F;
      continuation = 2;
    } else if ((value & 0xF8) == 0xF0) {
      value &= 0x07;
      continuation = 3;
    } else
      break;
    bool complete = true;
    for (int i = 0; i < continuation; i++) {
      if ((*in & 0xC0) != 0x80) {  // also stops at the terminator
        complete = false;
        break;
      }
      value = (value << 6) | (*in++ & 0x3F);
    }
    // A malformed sequence ends the name after the last whole character, and the result is still
    // true.
    if (!complete || value > 0x10FFFF) break;
    size_t needed = value > 0xFFFF ? 2 : 1;
    if (out + needed > room - 1) {
      output[out] = 0;
      return false;
    }
    if (needed == 2) {
      // 0x1F600 becomes 0xD83D 0xDE00; the low half needs no subtraction, as 0x10000 has no bits
      // there.
      output[out++] = WideChar(0xD800 + ((value - 0x10000) >> 10));
      output[out++] = WideChar(0xDC00 + (value & 0x3FF));
    } else {
      output[out++] = WideChar(value);
    }
  }
  output[out] = 0;
  return true;
}
