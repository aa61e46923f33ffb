// Bit input of the compressed streams: bytes in increasing address order, the
// bits of each byte most significant first. Two readers share the input
// buffer: BitReader keeps a byte and bit position and reads fields of up to 16
// bits (table sets, block ends); WordBits holds the next bits in a machine
// word for the decoder's hot loop, and converts to and from that position.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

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

// A machine word of input bits, left-justified.
typedef size_t BitWord;
constexpr uint32_t WORD_BITS = sizeof(BitWord) * 8;
// Bits a refill guarantees: all of the word but one partial byte.
constexpr uint32_t REFILL_BITS = WORD_BITS - 8;

// The word at p in big-endian order, so that the first byte lands on top.
inline BitWord load_word_be(const uint8_t* p) {
  BitWord word;
  memcpy(&word, p, sizeof word);
  if constexpr (sizeof(BitWord) == 8)
    return BitWord(__builtin_bswap64(uint64_t(word)));
  else
    return BitWord(__builtin_bswap32(uint32_t(word)));
}

// The hot loop's reader: `bits` holds `count` valid bits at its top, and
// `next` is the first byte not yet loaded. A refill loads one whole word
// without a branch and takes in only its whole bytes; the bits of the partial
// byte below the valid ones are that byte's own, so loading it again later
// sets the same bits. A refill reads sizeof(BitWord) bytes from next, which
// lies at most sizeof(BitWord) bytes past the first unconsumed byte.
struct WordBits {
  const uint8_t* next;
  BitWord bits;
  uint32_t count;

  // Starts at the reader's position.
  WordBits(const BitReader& reader) : next(reader.buffer + reader.byte_pos), bits(0), count(0) {
    refill();
    consume(reader.bit_pos);
  }
  void refill() {
    bits |= load_word_be(next) >> count;
    next += (WORD_BITS - 1 - count) >> 3;
    count |= REFILL_BITS;
  }
  // n <= count.
  void consume(uint32_t n) {
    bits <<= n;
    count -= n;
  }
  // The next n bits (0 <= n < WORD_BITS, n <= count) as a number, consumed.
  uint32_t take(uint32_t n) {
    uint32_t value = uint32_t((bits >> 1) >> (WORD_BITS - 1 - n));
    consume(n);
    return value;
  }
  // Byte offset of next in the reader's buffer.
  int32_t loaded_to(const BitReader& reader) const { return int32_t(next - reader.buffer); }
  // Stores the position of the first unconsumed bit back into the reader.
  void store(BitReader* reader) const {
    uint32_t consumed = uint32_t(next - reader->buffer) * 8 - count;
    reader->byte_pos = int32_t(consumed >> 3);
    reader->bit_pos = consumed & 7;
  }
};

// Allocates and zeroes the buffer and starts at its first bit; false when the
// memory cannot be had (the owner reports it).
bool create_bit_reader(BitReader* reader);
void free_bit_reader(BitReader* reader);
