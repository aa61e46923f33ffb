// The input buffer that the LZ and PPM decoders share: how a refill appends
// and when it moves the unread bytes to the front, where the main loop's
// refill border lies, and the byte reads of PPM blocks at and past the end of
// the data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unpack/memory_io.h"
#include "unpack/packed_input.h"

namespace {

using Bytes = std::vector<uint8_t>;

class PackedInputTest : public ::testing::Test {
protected:
  PackedInput input = {};
  MemoryIo io;
  UnpackIo bound;

  void SetUp() override { ASSERT_TRUE(input.allocate()); }
  void TearDown() override { input.release(); }
  void bind(const Bytes& data, uint32_t max_read = 0) {
    io.set_input(data.data(), data.size());
    io.max_read = max_read;
    bound = io.bind();
    input.io = &bound;
  }
};

Bytes numbered(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; i++) data[i] = uint8_t(i * 7 + (i >> 8));
  return data;
}

}  // namespace

TEST_F(PackedInputTest, RefillAppendsUntilHalfTheBufferIsReadThenMovesTheRest) {
  Bytes data = numbered(0x9000);
  bind(data, 0x100);
  BitReader& reader = input.reader;

  ASSERT_TRUE(input.refill());
  EXPECT_EQ(input.input_end, 0x100);
  EXPECT_EQ(input.refill_border, 0x100 - 30);
  reader.byte_pos = 0x80;
  ASSERT_TRUE(input.refill());  // appends behind the data, moves nothing
  EXPECT_EQ(reader.byte_pos, 0x80);
  EXPECT_EQ(input.input_end, 0x200);
  EXPECT_EQ(0, memcmp(reader.buffer, data.data(), 0x200));

  io.max_read = 0;
  ASSERT_TRUE(input.refill());  // fills the buffer
  EXPECT_EQ(input.input_end, 0x8000);
  reader.byte_pos = 0x4000;
  ASSERT_TRUE(input.refill());  // at 0x4000 still nothing moves (and nothing fits)
  EXPECT_EQ(reader.byte_pos, 0x4000);
  EXPECT_EQ(input.input_end, 0x8000);
  EXPECT_EQ(0, memcmp(reader.buffer, data.data(), 0x8000));

  reader.byte_pos = 0x4001;
  reader.bit_pos = 3;
  ASSERT_TRUE(input.refill());  // moves the unread 0x3FFF bytes, then appends 0x1000
  EXPECT_EQ(reader.byte_pos, 0);
  EXPECT_EQ(reader.bit_pos, 3u);
  EXPECT_EQ(input.input_end, 0x3FFF + 0x1000);
  EXPECT_EQ(0, memcmp(reader.buffer, data.data() + 0x4001, 0x4FFF));
  EXPECT_EQ(input.refill_border, 0x4FFF - 30);

  reader.byte_pos = input.input_end;  // at the end: a source at its end is fine
  EXPECT_TRUE(input.refill());
  reader.byte_pos = input.input_end + 1;  // past the end: fails
  EXPECT_FALSE(input.refill());
}

// Bytes come in order across refills; the data's end gives zeros and leaves
// the reader past input_end, which is what ends the LZ main loop.
TEST_F(PackedInputTest, BytesAcrossRefillsThenZerosPastTheEnd) {
  struct Case {
    size_t size;
    uint32_t max_read;
  } cases[] = {
      {5, 0},          // read in one piece
      {100, 16},       // many small refills
      {0x8100, 0},     // more than the buffer holds: a refill near its end moves the rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    input.rewind();
    Bytes data = numbered(c.size);
    bind(data, c.max_read);
    Bytes got;
    for (size_t i = 0; i < c.size; i++) got.push_back(uint8_t(input.next_byte()));
    EXPECT_TRUE(got == data);
    EXPECT_EQ(input.next_byte(), 0u);
    EXPECT_GT(input.reader.byte_pos, input.input_end);
    EXPECT_EQ(input.next_byte(), 0u);
    EXPECT_FALSE(input.refill());
  }
}

TEST_F(PackedInputTest, AReadErrorGivesZerosAndAFailedRefill) {
  Bytes data = numbered(3);
  bind(data);
  io.fail_at_end = true;
  for (int i = 0; i < 3; i++) EXPECT_EQ(input.next_byte(), data[i]);
  EXPECT_EQ(input.next_byte(), 0u);
  EXPECT_FALSE(input.refill());
}
