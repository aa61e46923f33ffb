// The bit reader against a plain list of bits: fields of every width at every
// bit position, the look-ahead without consuming, and byte alignment.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "unpack/bit_reader.h"

namespace {

// A reader with its own buffer for the length of a test.
struct TestReader : BitReader {
  TestReader() { create_bit_reader(this); }
  ~TestReader() { free_bit_reader(this); }
};

struct Bits {
  std::vector<int> bits;  // most significant bit of each byte first
  explicit Bits(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++)
      for (int b = 7; b >= 0; b--) bits.push_back((data[i] >> b) & 1);
  }
  uint32_t field(size_t at, int count) const {
    uint32_t v = 0;
    for (int i = 0; i < count; i++) v = (v << 1) | uint32_t(bits[at + i]);
    return v;
  }
};

}  // namespace

TEST(BitReader, ReadsFieldsOfEveryWidthAtEveryBitPosition) {
  TestReader reader;
  std::mt19937 rng(7);
  const size_t size = 4096;
  for (size_t i = 0; i < size; i++) reader.buffer[i] = uint8_t(rng());
  Bits expected(reader.buffer, size);

  size_t at = 0;
  reader.byte_pos = 0;
  reader.bit_pos = 0;
  while (at + 32 < size * 8) {
    int width = int(rng() % 17);  // 0..16
    ASSERT_EQ(reader.peek16(), expected.field(at, 16)) << "at bit " << at;
    ASSERT_EQ(reader.read_bits(width), expected.field(at, width)) << "at bit " << at;
    at += width;
    ASSERT_EQ(size_t(reader.byte_pos) * 8 + reader.bit_pos, at);
    ASSERT_LT(reader.bit_pos, 8u);
  }
}

TEST(BitReader, PeekDoesNotConsumeAndAlignSkipsToTheNextByte) {
  TestReader reader;
  const uint8_t data[] = {0xA5, 0x3C, 0xFF, 0x01, 0x80};
  for (size_t i = 0; i < sizeof data; i++) reader.buffer[i] = data[i];
  reader.byte_pos = 0;
  reader.bit_pos = 0;
  EXPECT_EQ(reader.peek16(), 0xA53Cu);
  EXPECT_EQ(reader.peek16(), 0xA53Cu);
  reader.skip_bits(7);  // the 16 bits after 7 bits span three bytes
  EXPECT_EQ(reader.peek16(), 0x9E7Fu);
  reader.align_to_byte();
  EXPECT_EQ(reader.byte_pos, 1);
  EXPECT_EQ(reader.bit_pos, 0u);
  reader.align_to_byte();  // already aligned: nothing moves
  EXPECT_EQ(reader.byte_pos, 1);
  EXPECT_EQ(reader.read_bits(16), 0x3CFFu);
  EXPECT_EQ(reader.read_bits(1), 0u);
  EXPECT_EQ(reader.read_bits(16), 0x0300u);  // 0000001 1000000 0 from 0x01, 0x80
}

TEST(BitReader, BufferHasRoomForLookAheadPastItsEnd) {
  TestReader reader;
  // A look-ahead at the last byte of the buffer stays inside the allocation
  // (the sanitizer build checks this); the slack starts out zeroed.
  reader.buffer[INPUT_BUFFER_SIZE - 1] = 0xFF;
  reader.byte_pos = INPUT_BUFFER_SIZE - 1;
  reader.bit_pos = 7;
  EXPECT_EQ(reader.peek16(), 0x8000u);
  reader.byte_pos = INPUT_BUFFER_SIZE + 28;
  EXPECT_EQ(reader.peek16(), 0u);
}
