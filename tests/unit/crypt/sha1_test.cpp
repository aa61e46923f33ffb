// SHA-1: the FIPS 180-1 vectors, splits, context copies, and the message
// schedule that the transform leaves in the caller's data when preserve_input
// is off.
#include "crypt/sha1.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "unit/crypt/code_paths.h"

namespace {

using Digest = std::array<uint32_t, 5>;

Digest hash(std::vector<uint8_t> data, const std::vector<size_t>& pieces, bool preserve) {
  Sha1 context;
  sha1_init(context);
  size_t pos = 0;
  for (size_t piece : pieces) {
    sha1_update(context, data.data() + pos, piece, preserve);
    pos += piece;
  }
  sha1_update(context, data.data() + pos, data.size() - pos, preserve);
  Digest digest;
  sha1_final(context, digest.data(), preserve);
  return digest;
}

Digest plain_sha1(const std::vector<uint8_t>& data) { return hash(data, {}, true); }

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

// W[64] to W[79] of the standard schedule of one block, computed the textbook
// way over 80 words, as little-endian bytes.
std::vector<uint8_t> schedule_tail(const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
           block[4 * i + 3];
  for (int i = 16; i < 80; i++) {
    uint32_t x = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
    w[i] = (x << 1) | (x >> 31);
  }
  std::vector<uint8_t> out(64);
  for (int j = 0; j < 16; j++)
    for (int b = 0; b < 4; b++) out[4 * j + b] = uint8_t(w[64 + j] >> (8 * b));
  return out;
}

class Sha1Test : public CodePathTest {};
INSTANTIATE_CODE_PATHS(Sha1Test);

TEST_P(Sha1Test, FipsVectorsWithEitherFlagAndAnySplit) {
  struct Case {
    std::string message;
    Digest digest;
  };
  const Case cases[] = {
      {"", {0xDA39A3EE, 0x5E6B4B0D, 0x3255BFEF, 0x95601890, 0xAFD80709}},
      {"abc", {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D}},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       {0x84983E44, 0x1C3BD26E, 0xBAAE4AA1, 0xF95129E5, 0xE54670F1}},
      {std::string(1000000, 'a'), {0x34AA973C, 0xD4C4DAA4, 0xF61EEB2B, 0xDBAD2731, 0x6534016F}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = bytes_of(c.message);
    for (bool preserve : {true, false}) {
      // One update (with the flag off, every block is read before it is
      // rewritten, so one message still hashes as standard SHA-1), bytes
      // singly at the start, and pieces that straddle block boundaries.
      EXPECT_EQ(hash(data, {}, preserve), c.digest) << c.message.size() << " bytes";
      if (data.size() >= 200) {
        EXPECT_EQ(hash(data, {1, 1, 1, 61, 63, 65, 7}, preserve), c.digest);
        EXPECT_EQ(hash(data, {64, 128, 3}, preserve), c.digest);
      }
    }
  }
}

TEST_P(Sha1Test, PreserveOnNeverChangesTheData) {
  const std::vector<uint8_t> original = random_bytes(1000, 5);
  std::vector<uint8_t> data = original;
  Sha1 context;
  sha1_init(context);
  sha1_update(context, data.data(), 10, true);
  sha1_update(context, data.data() + 10, 990, true);
  EXPECT_EQ(data, original);
}

TEST_P(Sha1Test, PreserveOffRewritesOnlyBlocksAfterTheFirst) {
  // (bytes already buffered, update size): the update rewrites the blocks that
  // start 64 - buffered bytes into its data, as long as they are complete.
  struct Case {
    size_t buffered, size;
  };
  const Case cases[] = {{0, 127}, {0, 128}, {0, 200}, {0, 320}, {10, 117}, {10, 118}, {63, 65}, {63, 64}, {1, 300}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> original = random_bytes(c.size, uint32_t(c.buffered * 1000 + c.size));
    std::vector<uint8_t> data = original;
    Sha1 context;
    sha1_init(context);
    std::vector<uint8_t> prefix(c.buffered, 0x5A);
    sha1_update(context, prefix.data(), prefix.size(), false);
    sha1_update(context, data.data(), data.size(), false);

    std::vector<uint8_t> expected = original;
    for (size_t start = 64 - c.buffered; start + 64 <= c.size; start += 64) {
      std::vector<uint8_t> tail = schedule_tail(original.data() + start);
      std::copy(tail.begin(), tail.end(), expected.begin() + long(start));
    }
    EXPECT_EQ(data, expected) << "buffered " << c.buffered << " size " << c.size;

    // The digest is still that of the message as it was given.
    Digest digest;
    sha1_final(context, digest.data(), false);
    std::vector<uint8_t> message = prefix;
    message.insert(message.end(), original.begin(), original.end());
    EXPECT_EQ(digest, plain_sha1(message));
  }
}

TEST_P(Sha1Test, TransformLeavesTheScheduleInTheBlock) {
  const std::vector<uint8_t> block = random_bytes(64, 6);
  for (bool preserve : {true, false}) {
    std::vector<uint8_t> work = block;
    Sha1 context;
    sha1_init(context);
    sha1_transform(context, work.data(), preserve);
    EXPECT_EQ(work, preserve ? block : schedule_tail(block.data()));
  }
}

TEST_P(Sha1Test, HashingARewrittenBufferAgainHashesTheChangedBytes) {
  const std::vector<uint8_t> original = random_bytes(200, 7);
  std::vector<uint8_t> data = original;
  Sha1 context;
  sha1_init(context);
  sha1_update(context, data.data(), data.size(), false);
  const std::vector<uint8_t> after_first = data;
  ASSERT_NE(after_first, original);
  sha1_update(context, data.data(), data.size(), false);
  Digest digest;
  sha1_final(context, digest.data(), false);

  std::vector<uint8_t> doubled = original;
  doubled.insert(doubled.end(), original.begin(), original.end());
  EXPECT_NE(digest, plain_sha1(doubled));
  std::vector<uint8_t> as_fed = original;
  as_fed.insert(as_fed.end(), after_first.begin(), after_first.end());
  EXPECT_EQ(digest, plain_sha1(as_fed));
}

TEST_P(Sha1Test, CopiedContextGivesTheDigestSoFarAndTheSourceGoesOn) {
  std::vector<uint8_t> data = random_bytes(300, 8);
  Sha1 context;
  sha1_init(context);
  sha1_update(context, data.data(), 100, true);
  Sha1 copy;
  std::memcpy(&copy, &context, sizeof(Sha1));
  Digest so_far;
  sha1_final(copy, so_far.data(), true);
  EXPECT_EQ(so_far, plain_sha1(std::vector<uint8_t>(data.begin(), data.begin() + 100)));

  const std::vector<uint8_t> zero(sizeof(Sha1), 0);
  EXPECT_EQ(std::memcmp(&copy, zero.data(), sizeof(Sha1)), 0) << "final wipes the context";

  sha1_update(context, data.data() + 100, 200, true);
  Digest whole;
  sha1_final(context, whole.data(), true);
  EXPECT_EQ(whole, plain_sha1(data));
}

TEST(Sha1LengthTest, BitCountCarriesIntoTheHighHalf) {
  // A context whose low count is about to wrap must carry into the high half.
  // Feeding 2^29 bytes first would be slow, so the count is set directly.
  Sha1 context;
  std::memset(&context, 0, sizeof(context));
  sha1_init(context);
  context.count_low = 0xFFFFFFF8;  // 2^29 - 1 bytes, buffer holds 63 of them
  std::vector<uint8_t> data(2, 0);
  sha1_update(context, data.data(), 2, true);
  EXPECT_EQ(context.count_low, 8u);
  EXPECT_EQ(context.count_high, 1u);
}

}  // namespace
