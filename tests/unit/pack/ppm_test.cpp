// PPM blocks written with the PPM encoder inside streams composed by hand
// (block headers written from the stream format, LZ parts by the test's
// stream writer) and read back by the decoder: every escape code, switches
// between LZ and PPM, solid continuation, model restarts, orders and escape
// bytes; and a randomized corruption run.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pack/filter_encoder.h"
#include "pack/ppm_encoder.h"
#include "pack_test_support.h"
#include "unit/unpack/stream_builder.h"

using namespace pack_test;

namespace {

// A stream of LZ parts and PPM blocks, byte-aligned where a PPM block starts.
struct MixedStream {
  stream_builder::StreamWriter lz;
  PpmEncoder ppm;
  GrowArray<uint8_t> coded;
  uint32_t escape = 2;

  // A PPM block header: the top bit, the flags, the order in the low five
  // bits (2..16, then 19, 22, .. 64), the memory in MB - 1, the escape byte.
  void ppm_header(uint32_t order, uint32_t memory_mb, int new_escape = -1, bool new_model = true) {
    lz.w.align();
    uint32_t order_bits = order <= 16 ? order - 1 : 15 + (order - 16) / 3;
    uint8_t flags = uint8_t(0x80 | (new_model ? 0x20 | order_bits : 0) | (new_escape >= 0 ? 0x40 : 0));
    raw(flags);
    if (new_model) raw(uint8_t(memory_mb - 1));
    if (new_escape >= 0) {
      escape = uint32_t(new_escape);
      raw(uint8_t(new_escape));
    }
    if (new_model) ASSERT_TRUE(ppm.start(order, memory_mb));
    coded.set_size(0);
    ppm.coder.out = &coded;
    ppm.coder.start();
  }
  void raw(uint8_t b) { lz.w.put(b, 8); }
  void byte(uint8_t b) {
    if (b == escape) {
      code(escape);
      code(1);
    } else {
      code(b);
    }
  }
  void text(const Bytes& data) {
    for (uint8_t b : data) byte(b);
  }
  void code(uint32_t b) { ASSERT_TRUE(ppm.encode_char(b)); }
  void escape_code(uint32_t c) {
    code(escape);
    code(c);
  }
  // Ends the range coder's bytes: escape code 0 (a new block follows) or 2
  // (the file's data ends).
  void end_ppm(uint32_t how) {
    escape_code(how);
    ppm.coder.flush();
    for (size_t i = 0; i < coded.count(); i++) lz.w.put(coded[i], 8);
  }
  Bytes bytes() const { return lz.w.bytes; }
};

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(PpmRoundTrip, OrdersAndTexts) {
  Bytes text = text_sample(200000 / SIZE_SCALE, 1);
  for (uint32_t order : {2u, 8u, 16u, 64u}) {
    MixedStream s;
    s.ppm_header(order, 16);
    s.text(text);
    s.end_ppm(2);
    StreamDecoder d;
    EXPECT_EQ(d.decode(s.bytes(), false, int64_t(text.size())), text) << "order " << order;
    EXPECT_LT(s.bytes().size(), text.size() / 3) << "order " << order;
  }
}

TEST(PpmRoundTrip, ModelThatFillsItsMemoryRestarts) {
  // 1 MB of model for text that never repeats exactly: the model restarts
  // many times on both sides at the same bytes.
  Bytes text = text_sample(1500000 / SIZE_SCALE, 2);
  Bytes noise = random_bytes(300000 / SIZE_SCALE, 3);
  text.insert(text.begin() + text.size() / 2, noise.begin(), noise.end());
  MixedStream s;
  s.ppm_header(64, 1);
  s.text(text);
  EXPECT_GT(s.ppm.model.restart_count, 2u);
  s.end_ppm(2);
  StreamDecoder d;
  EXPECT_EQ(d.decode(s.bytes(), false, int64_t(text.size())), text);
  EXPECT_EQ(d.decoder().ppm.model.restart_count, s.ppm.model.restart_count);
}

TEST(PpmRoundTrip, EveryEscapeCode) {
  MixedStream s;
  s.ppm_header(6, 2, 'e');  // a common letter as escape byte: code 1 often
  Bytes want = bytes_of("several escaped letters here; ");
  s.text(want);
  // Code 5: a run of 4 + 20 copies of the byte before.
  s.escape_code(5);
  s.code(20);
  want.insert(want.end(), 24, ' ');
  // Code 4: a match of 32 + 3 bytes at distance 2 + (0x000004).
  s.escape_code(4);
  for (uint32_t b : {0u, 0u, 4u, 3u}) s.code(b);
  for (int i = 0; i < 35; i++) want.push_back(want[want.size() - 6]);
  // Code 3: a filter record, here the delta routine on the next 300 bytes.
  FilterRecordWriter records;
  records.reset();
  std::vector<uint8_t> record = records.record(PlannedFilter{0, FILTER_DELTA, 300, 3}, 0);
  s.escape_code(3);
  for (uint8_t b : record) s.code(b);
  Bytes plain(300);
  for (size_t i = 0; i < plain.size(); i++) plain[i] = uint8_t(i * 7 + i / 3);
  std::vector<uint8_t> deltas = delta_encode(plain.data(), 300, 3);
  for (uint8_t b : deltas) s.byte(b);
  want.insert(want.end(), plain.begin(), plain.end());
  // An unknown code writes the escape byte, like code 1.
  s.escape_code(9);
  want.push_back('e');
  s.end_ppm(2);
  StreamDecoder d;
  EXPECT_EQ(d.decode(s.bytes(), false, int64_t(want.size())), want);
}

TEST(PpmRoundTrip, SwitchesBetweenLzAndPpmInOneFile) {
  using namespace stream_builder;
  MixedStream s;
  s.lz.header(flat_lengths());
  s.lz.literals("lz first, ");
  s.lz.main(256);  // a new table set follows: here a PPM block
  s.lz.bits(1, 1);
  s.ppm_header(4, 1);
  Bytes middle = text_sample(5000, 4);
  s.text(middle);
  s.end_ppm(0);  // a new block: LZ again
  s.lz.header(flat_lengths());
  s.lz.literals(" lz last");
  s.lz.end_file();
  Bytes want = bytes_of("lz first, ");
  want.insert(want.end(), middle.begin(), middle.end());
  Bytes tail = bytes_of(" lz last");
  want.insert(want.end(), tail.begin(), tail.end());
  StreamDecoder d;
  EXPECT_EQ(d.decode(s.bytes(), false, int64_t(want.size())), want);
  EXPECT_EQ(d.decoder().block_kind, BLOCK_LZ);
}

TEST(PpmRoundTrip, ModelContinuesAcrossSolidFiles) {
  // The second file starts with a header without the new-model flag: its
  // bytes are coded with what the model learnt from the first file, which a
  // fresh model could not decode.
  Bytes first = text_sample(30000, 5), second = text_sample(30000, 6);
  MixedStream a;
  a.ppm_header(8, 4);
  a.text(first);
  a.end_ppm(2);
  Bytes part1 = a.bytes();
  a.lz.w = stream_builder::BitWriter();
  a.ppm_header(8, 4, 'Q', false);
  a.text(second);
  a.end_ppm(2);
  Bytes part2 = a.bytes();

  StreamDecoder d;
  EXPECT_EQ(d.decode(part1, false, int64_t(first.size())), first);
  EXPECT_EQ(d.decode(part2, true, int64_t(second.size())), second);
  EXPECT_EQ(d.decoder().escape_char, uint32_t('Q'));

  // Read as a file of its own (not solid), the second part has no model.
  StreamDecoder fresh;
  EXPECT_TRUE(fresh.decode(part2, false, int64_t(second.size())).empty());
}

TEST(PpmRoundTrip, DamagedStreamsEndWithoutHarm) {
  Bytes text = text_sample(20000, 7);
  MixedStream s;
  s.ppm_header(16, 1);
  s.text(text);
  s.end_ppm(2);
  Bytes good = s.bytes();
  std::mt19937 rng(8);
  int wrong = 0;
  for (int run = 0; run < 300 / int(SIZE_SCALE); run++) {
    Bytes bad = good;
    int flips = 1 + int(rng() % 4);
    for (int i = 0; i < flips; i++) bad[2 + rng() % (bad.size() - 2)] ^= uint8_t(1 + rng() % 255);
    if (rng() % 4 == 0) bad.resize(2 + rng() % (bad.size() - 2));
    StreamDecoder d;
    Bytes out = d.decode(bad, false, int64_t(text.size()));
    EXPECT_LE(out.size(), text.size());
    wrong += out != text;
  }
  EXPECT_GT(wrong, 0);
}

}  // namespace
