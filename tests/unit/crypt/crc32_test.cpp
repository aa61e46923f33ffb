// CRC-32: the standard check value, the lazily built table, and equality with a
// bit-at-a-time reference for every length, alignment and split.
#include "crypt/crc32.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <random>
#include <vector>

#include "unit/crypt/code_paths.h"

namespace {

// One bit at a time, straight from the reflected polynomial: shares nothing
// with the table code.
uint32_t crc_bitwise(uint32_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return crc;
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

// The implementation is chosen once: the forced path takes effect when the
// choice is made again.
class Crc32Test : public CodePathTest {
protected:
  void SetUp() override {
    CodePathTest::SetUp();
    crc32_init();
  }
  void TearDown() override {
    CodePathTest::TearDown();
    crc32_init();
  }
};
INSTANTIATE_CODE_PATHS(Crc32Test);

TEST_P(Crc32Test, CheckValueAndKnownEntries) {
  const char* text = "123456789";
  EXPECT_EQ(~crc32_update(0xFFFFFFFF, text, 9), 0xCBF43926u);
  const uint32_t* table = crc32_table();
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  EXPECT_EQ(table[128], 0xEDB88320u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
}

TEST_P(Crc32Test, EveryLengthAndAlignmentMatchesBitwise) {
  // Lengths around the 8-byte steps and the 16- and 64-byte folding units.
  std::vector<uint8_t> data = random_bytes(600, 1);
  for (size_t offset = 0; offset < 16; offset++)
    for (size_t length = 0; length + offset <= 600; length += (length < 300 ? 1 : 37)) {
      const uint8_t* p = data.data() + offset;
      ASSERT_EQ(crc32_update(0x12345678, p, length), crc_bitwise(0x12345678, p, length))
          << "offset " << offset << " length " << length;
    }
}

TEST_P(Crc32Test, SplitsGiveTheWholeBufferValue) {
  std::vector<uint8_t> data = random_bytes(70000, 2);
  const uint32_t whole = crc_bitwise(0xFFFFFFFF, data.data(), data.size());
  ASSERT_EQ(crc32_update(0xFFFFFFFF, data.data(), data.size()), whole);
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; trial++) {
    uint32_t crc = 0xFFFFFFFF;
    size_t pos = 0;
    while (pos < data.size()) {
      // Small pieces keep the pointer unaligned; large ones reach the fast loops.
      size_t piece = (trial % 2) ? rng() % 17 : rng() % 5000;
      piece = std::min(piece, data.size() - pos);
      crc = crc32_update(crc, data.data() + pos, piece);
      pos += piece;
    }
    ASSERT_EQ(crc, whole) << "trial " << trial;
  }
}

TEST_P(Crc32Test, ZeroBytesLeaveTheValue) {
  EXPECT_EQ(crc32_update(0xDEADBEEF, "x", 0), 0xDEADBEEFu);
  // Choosing again changes nothing.
  crc32_init();
  EXPECT_EQ(~crc32_update(0xFFFFFFFF, "123456789", 9), 0xCBF43926u);
}

// In a fresh process, as in a module whose first CRC comes before any archive
// pass: the first call builds the tables and chooses. The child process is
// started anew, so nothing of this one's state carries over.
TEST(Crc32FirstUse, TheFirstCallBuildsTheTables) {
#ifdef TUV_TEST_CANNOT_REEXECUTE
  GTEST_SKIP() << "a program run by a user-mode emulator cannot start itself anew";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<uint8_t> data = random_bytes(1000, 4);
        bool right = crc32_update(0xFFFFFFFF, data.data(), data.size()) ==
                         crc_bitwise(0xFFFFFFFF, data.data(), data.size()) &&
                     ~crc32_update(0xFFFFFFFF, "123456789", 9) == 0xCBF43926u;
        std::exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
