// Bit input of the compressed streams: bytes in increasing address order, the
// bits of each byte most significant first. Fields are read at most 16 bits at
// a time through a 16-bit look-ahead window.
#pragma once
#include <stdint.h>

// Bytes of input the reader holds.
constexpr int32_t INPUT_BUFFER_SIZE = 0x8000;
// Extra bytes behind the buffer, so that a look-ahead made while the reader has
// run a few steps past the filled part never leaves the allocation. The decoder
// stops within 28 bytes past its data; the slack is zeroed once at creation.
constexpr int32_t INPUT_BUFFER_SLACK = 64;

// A plain struct, so that a hot loop can hold a copy in registers and store it
// back; the buffer itself is allocated and freed by the functions below.
struct BitReader {
  uint8_t* buffer;   // INPUT_BUFFER_SIZE bytes plus the slack
  int32_t byte_pos;  // byte that holds the next unread bit
  uint32_t bit_pos;  // bits of that byte already consumed (0..7), from the top

  // The next 16 bits, without consuming them.
  uint32_t peek16() const {
    const uint8_t* p = buffer + byte_pos;
    // A fourth byte is loaded only because one 32-bit load is cheaper than
    // three byte loads; its bits are shifted out.
    uint32_t bits = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                    (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    return (bits >> (16 - bit_pos)) & 0xFFFF;
  }
  // n = 0..16.
  void skip_bits(uint32_t n) {
    bit_pos += n;
    byte_pos += int32_t(bit_pos >> 3);
    bit_pos &= 7;
  }
  // n = 0..16; the bits as an unsigned number, first bit highest.
  uint32_t read_bits(uint32_t n) {
    uint32_t value = peek16() >> (16 - n);
    skip_bits(n);
    return value;
  }
  void align_to_byte() { skip_bits((8 - bit_pos) & 7); }
};

// Allocates and zeroes the buffer and starts at its first bit; a failed
// allocation is the memory error.
void create_bit_reader(BitReader* reader);
void free_bit_reader(BitReader* reader);
