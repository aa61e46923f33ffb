// Random streams: valid ones must decode to the byte model kept while writing
// them; damaged ones (bit flips, overwritten, cut or inserted bytes, pure
// noise) must end without touching memory outside the decoder's buffers (the
// sanitizer build checks that), without hanging, and within the output limit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "stream_builder.h"
#include "unpack/lz_decoder.h"
#include "unpack/memory_io.h"

using namespace stream_builder;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes decode(LzDecoder& decoder, const Bytes& packed, bool solid, int64_t limit) {
  MemoryIo io;
  io.set_input(packed.data(), packed.size());
  decoder.io = io.bind();
  decoder.unpacked_limit = limit;
  EXPECT_EQ(decoder.decode_file(29, solid), STATUS_OK);
  decoder.io = unbound_unpack_io();
  return Bytes(io.output.data(), io.output.data() + io.output.count());
}

GeneratorProfile random_profile(std::mt19937& rng) {
  GeneratorProfile p;
  p.literal_weight = 1 + rng() % 60;
  p.long_weight = rng() % 40;
  p.short_weight = rng() % 20;
  p.cache_weight = rng() % 20;
  p.repeat_weight = rng() % 5;
  p.new_tables_per_mille = rng() % 10;
  p.long_lengths = rng() % 3 == 0;
  return p;
}

void damage(Bytes& packed, std::mt19937& rng) {
  switch (rng() % 5) {
    case 0: {  // a few flipped bits
      int flips = 1 + rng() % 8;
      for (int i = 0; i < flips && !packed.empty(); i++)
        packed[rng() % packed.size()] ^= uint8_t(1 << (rng() % 8));
      break;
    }
    case 1: {  // a run of overwritten bytes
      if (packed.empty()) break;
      size_t at = rng() % packed.size();
      size_t n = 1 + rng() % 64;
      for (size_t i = at; i < packed.size() && i < at + n; i++) packed[i] = uint8_t(rng());
      break;
    }
    case 2:  // cut short
      packed.resize(packed.empty() ? 0 : rng() % packed.size());
      break;
    case 3: {  // bytes inserted
      size_t at = packed.empty() ? 0 : rng() % packed.size();
      Bytes noise(1 + rng() % 32);
      for (uint8_t& b : noise) b = uint8_t(rng());
      packed.insert(packed.begin() + at, noise.begin(), noise.end());
      break;
    }
    default: {  // pure noise
      packed.resize(rng() % 3000);
      for (uint8_t& b : packed) b = uint8_t(rng());
      break;
    }
  }
}

}  // namespace

TEST(LzCorruption, RandomValidSolidRunsDecodeToTheirModel) {
  std::mt19937 rng(11);
  LzDecoder decoder;
  for (int round = 0; round < 40; round++) {
    SCOPED_TRACE(round);
    std::vector<GeneratedFile> files =
        generate_solid_run(rng, 1 + rng() % 5, 30000, random_profile(rng));
    for (size_t f = 0; f < files.size(); f++) {
      Bytes out = decode(decoder, files[f].packed, f > 0, int64_t(files[f].expected.size()));
      ASSERT_TRUE(out == files[f].expected) << "file " << f << " of " << files.size();
    }
  }
}

TEST(LzCorruption, DamagedStreamsEndEarlyAndStayInBounds) {
  std::mt19937 rng(12);
  LzDecoder decoder;
  int damaged_files = 0;
  for (int round = 0; round < 250; round++) {
    SCOPED_TRACE(round);
    std::vector<GeneratedFile> files =
        generate_solid_run(rng, 1 + rng() % 3, 8000, random_profile(rng));
    size_t hit = rng() % files.size();
    for (size_t f = 0; f < files.size(); f++) {
      Bytes packed = files[f].packed;
      if (f == hit) {
        damage(packed, rng);
        damaged_files++;
      }
      int64_t limit = int64_t(files[f].expected.size());
      if (rng() % 4 == 0) limit = rng() % (limit + 1);
      Bytes out = decode(decoder, packed, f > 0, limit);
      ASSERT_LE(int64_t(out.size()), limit);
      if (f < hit) ASSERT_TRUE(out == Bytes(files[f].expected.begin(),
                                             files[f].expected.begin() + out.size()));
    }
    // A non-solid file afterwards starts from a clean state.
    if (round % 10 == 0) {
      std::vector<GeneratedFile> fresh = generate_solid_run(rng, 1, 5000, GeneratorProfile());
      ASSERT_TRUE(decode(decoder, fresh[0].packed, false, 1 << 30) == fresh[0].expected);
    }
  }
  EXPECT_EQ(damaged_files, 250);
}

TEST(LzCorruption, NoiseAsSolidContinuationStaysInBounds) {
  // Noise decoded with tables and window left by an earlier file, including
  // noise that starts with the PPM bit or a delta table.
  std::mt19937 rng(13);
  LzDecoder decoder;
  for (int round = 0; round < 200; round++) {
    std::vector<GeneratedFile> files = generate_solid_run(rng, 1, 20000, random_profile(rng));
    decode(decoder, files[0].packed, false, 1 << 30);
    Bytes noise(rng() % 2000);
    for (uint8_t& b : noise) b = uint8_t(rng());
    if (!noise.empty() && rng() % 2) noise[0] = uint8_t((noise[0] & 0x3F) | 0x40);
    Bytes out = decode(decoder, noise, true, 100000);
    ASSERT_LE(out.size(), 100000u);
  }
}
