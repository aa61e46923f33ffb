// The encoder through the decoder: every kind of input at every level, solid
// streams, the window's wrap and the buffer's slides, the unpacked size limit,
// determinism whatever the chunking, new tables where data change, every symbol.
#include <gtest/gtest.h>

#include <random>

#include "pack/lz_encoder.h"
#include "pack_test_support.h"

using namespace pack_test;

namespace {

constexpr int LEVELS[] = {1, 2, 3, 4, 5};

Bytes compress(const Bytes& input, int level) {
  return lz_compress(input.data(), input.size(), level);
}

// Matches to earlier copies of 64-byte records: distances that differ but
// share their low four bits, which the low-offset repeat symbol codes.
Bytes record_sample(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> records;
  for (int i = 0; i < 40; i++) records.push_back(random_bytes(64, seed * 100 + i));
  Bytes out;
  while (out.size() < size) {
    const Bytes& r = records[rng() % records.size()];
    out.insert(out.end(), r.begin(), r.end());
  }
  out.resize(size);
  return out;
}

struct Sample {
  const char* name;
  Bytes data;
  size_t max_packed;  // 0: no bound
};

std::vector<Sample> samples() {
  const size_t s = SIZE_SCALE;
  const size_t random_size = 300000 / s, text_size = 600000 / s;
  std::vector<Sample> list = {
      {"empty", {}, 0},
      {"one byte", {'Q'}, 0},
      {"one byte repeated", Bytes(3000000 / s, 0xAA), 2000},
      {"random", random_bytes(random_size, 1), random_size + random_size / 100 + 100},
      {"text", text_sample(text_size, 2), text_size * 45 / 100},
      {"source", source_sample(600000 / s, 3), 0},
      {"binary", binary_sample(600000 / s, 4), 0},
      {"records", record_sample(200000 / s, 5), 0},
  };
  for (Bytes& b : machine_binaries(2, 1000000 / s)) list.push_back({"machine binary", b, 0});
  return list;
}

TEST(LzEncoder, RoundTripsAtEveryLevel) {
  std::vector<Sample> inputs = samples();
  for (int level : LEVELS) {
    for (const Sample& in : inputs) {
      Bytes packed = compress(in.data, level);
      StreamDecoder d;
      Bytes out = d.decode(packed, false, int64_t(in.data.size()));
      ASSERT_EQ(out.size(), in.data.size()) << in.name << " at level " << level;
      ASSERT_TRUE(out == in.data) << in.name << " at level " << level;
      if (in.max_packed) EXPECT_LE(packed.size(), in.max_packed) << in.name << " at level " << level;
    }
  }
}

TEST(LzEncoder, HigherLevelsCompressBetter) {
  for (const Bytes& in : {text_sample(400000 / SIZE_SCALE, 6), binary_sample(400000 / SIZE_SCALE, 7)}) {
    size_t fastest = compress(in, LZ_LEVEL_FASTEST).size();
    size_t normal = compress(in, LZ_LEVEL_DEFAULT).size();
    size_t best = compress(in, LZ_LEVEL_BEST).size();
    EXPECT_LT(normal, fastest);
    EXPECT_LE(best, normal);
  }
}

// Beyond the window and the buffer: random data repeated with a period just
// below the window, long enough for the encoder to slide its buffer (twice
// the window and more). Only the far matches make it compress.
TEST(LzEncoder, LongStreamsWrapTheWindowAndSlideTheBuffer) {
  const size_t period = WINDOW_SIZE - 1000;
  Bytes block = random_bytes(period, 8);
  Bytes in;
  for (int k = 0; k < 3; k++) in.insert(in.end(), block.begin(), block.end());
  in.resize(in.size() - period / 2);
  for (int level : {LZ_LEVEL_FASTEST, LZ_LEVEL_DEFAULT}) {
    Bytes packed;
    LzEncoder encoder(level);
    encoder.begin_file(&packed, false);
    encoder.encode(in.data(), in.size());
    encoder.end_file();
    EXPECT_LT(packed.size(), period + period / 50) << "level " << level;
    // Matches of that distance take the last distance slot.
    EXPECT_GT(encoder.stats().distance_slots[DISTANCE_SYMBOLS - 1], 0u);
    StreamDecoder d;
    Bytes out = d.decode(packed, false, int64_t(in.size()));
    ASSERT_TRUE(out == in) << "level " << level;
    if (SIZE_SCALE > 1) break;  // slower builds run the fastest level only
  }
}

// Files of a solid stream, decoded one after another by one decoder. With
// open_ends, files may end with their block open; a file's packed bytes must
// not change once the encoder no longer counts it open.
void check_solid_stream(const std::vector<Bytes>& files, int level, const std::vector<bool>& solid,
                        BlockStats* stats = nullptr, std::vector<size_t>* sizes = nullptr,
                        bool ppm = true, uint32_t* ppm_blocks = nullptr, bool open_ends = false) {
  LzEncoder encoder(level);
  encoder.set_ppm(ppm);
  encoder.set_open_file_ends(open_ends);
  std::vector<Bytes> packed(files.size());
  std::vector<Bytes> completed(files.size());
  size_t complete = 0;  // files before this one are complete
  for (size_t i = 0; i < files.size(); i++) {
    encoder.begin_file(&packed[i], solid[i]);
    encoder.encode(files[i].data(), files[i].size());
    encoder.end_file();
    for (; complete + encoder.open_files() <= i; complete++) completed[complete] = packed[complete];
  }
  encoder.close_files();
  EXPECT_EQ(encoder.open_files(), 0u);
  for (size_t i = 0; i < complete; i++)
    ASSERT_TRUE(completed[i] == packed[i]) << "file " << i << " changed after it was complete";
  StreamDecoder d;
  for (size_t i = 0; i < files.size(); i++) {
    Bytes out = d.decode(packed[i], solid[i], int64_t(files[i].size()));
    ASSERT_TRUE(out == files[i]) << "file " << i << " of " << files.size() << " at level " << level;
  }
  if (stats) *stats = encoder.stats();
  if (ppm_blocks) *ppm_blocks = encoder.ppm_blocks();
  if (sizes)
    for (const Bytes& p : packed) sizes->push_back(p.size());
}

// Text goes to PPM blocks where a trial shows they pay, at the levels that
// use them; code and repeats of earlier files stay LZ. A solid stream
// switches both ways at file starts: from a file ended in an LZ block (whose
// decoder keeps its tables) and from one ended in a PPM block.
TEST(LzEncoder, TextFilesInPpmBlocks) {
  Bytes text = text_sample(100000 / SIZE_SCALE, 40), prose = text_sample(60000 / SIZE_SCALE, 41);
  Bytes binary = binary_sample(80000 / SIZE_SCALE, 42);
  std::vector<Bytes> files = {binary, text, binary, prose, text_sample(1500, 43), text};
  std::vector<bool> solid(files.size(), true);
  solid[0] = false;
  uint32_t ppm_blocks = 0;
  std::vector<size_t> sizes;
  check_solid_stream(files, LZ_LEVEL_BEST, solid, nullptr, &sizes, true, &ppm_blocks);
  EXPECT_EQ(ppm_blocks, 3u);  // text, prose and the small file after it; not the repeat
  EXPECT_LT(sizes[5], 2000u);

  std::vector<size_t> lz_sizes;
  check_solid_stream(files, LZ_LEVEL_BEST, solid, nullptr, &lz_sizes, false);
  EXPECT_LT(sizes[1], lz_sizes[1] * 19 / 20);
  EXPECT_LT(sizes[3], lz_sizes[3] * 19 / 20);

  check_solid_stream(files, LZ_LEVEL_DEFAULT, solid, nullptr, nullptr, true, &ppm_blocks);
  EXPECT_EQ(ppm_blocks, 0u);  // the default level codes everything with LZ
}

// Long repeats inside a PPM-coded text are matches (escape codes 4 and 5),
// also reaching back into the file before it; the result decodes.
TEST(LzEncoder, PpmBlocksCodeLongRepeatsAsMatches) {
  Bytes paragraph = text_sample(1500, 48), text;
  for (int i = 0; i < 8; i++) {
    Bytes part = text_sample(25000, 49 + i);
    text.insert(text.end(), part.begin(), part.end());
    text.insert(text.end(), paragraph.begin(), paragraph.end());
    if (i == 3) text.insert(text.end(), 400, '=');
  }
  LzEncoder encoder(LZ_LEVEL_BEST);
  std::vector<Bytes> files = {text_sample(40000, 60), text}, packed(2);
  for (size_t i = 0; i < files.size(); i++) {
    encoder.begin_file(&packed[i], i > 0);
    encoder.encode(files[i].data(), files[i].size());
    encoder.end_file();
  }
  EXPECT_GE(encoder.ppm_blocks(), 2u);
  EXPECT_GE(encoder.ppm_matches(), 8u);  // 7 repeats of the paragraph, longer than one match each, and the run
  StreamDecoder d;
  for (size_t i = 0; i < files.size(); i++)
    EXPECT_EQ(d.decode(packed[i], i > 0, int64_t(files[i].size())), files[i]) << "file " << i;
}

// A long file changes its coding where its content changes: text, code,
// text again, each part longer than what one choice covers.
TEST(LzEncoder, LongFilesSwitchBetweenPpmAndLz) {
  Bytes in = text_sample(1600000, 44);
  Bytes code = binary_sample(1600000, 45), more = text_sample(1400000, 46);
  in.insert(in.end(), code.begin(), code.end());
  in.insert(in.end(), more.begin(), more.end());
  uint32_t ppm_blocks = 0;
  BlockStats stats;
  check_solid_stream({in, text_sample(5000, 47)}, 4, {false, true}, &stats, nullptr, true, &ppm_blocks);
  EXPECT_EQ(ppm_blocks, 3u);  // the two text parts, and the next file's text in a block of its own
  EXPECT_GE(stats.table_sets, 2u);
}

TEST(LzEncoder, SolidStreamsOfManySmallFiles) {
  std::mt19937 rng(10);
  Bytes text = text_sample(400000, 11), source = source_sample(400000, 12),
        binary = binary_sample(400000, 13);
  std::vector<Bytes> files;
  for (int i = 0; i < 300 / int(SIZE_SCALE); i++) {
    size_t n = i % 17 == 0 ? 0 : rng() % 3000;
    int kind = i / 25 % 3;  // runs of files of one kind, as folders hold them
    const Bytes& from = kind == 0 ? text : kind == 1 ? source : binary;
    size_t at = rng() % (from.size() - n);
    files.push_back(Bytes(from.begin() + at, from.begin() + at + n));
  }
  std::vector<bool> solid(files.size(), true);
  solid[0] = false;
  solid[files.size() / 2] = false;  // a new stream closes the files left open
  for (int level : LEVELS) {
    BlockStats closed, open;
    std::vector<size_t> closed_sizes, open_sizes;
    check_solid_stream(files, level, solid, &closed, &closed_sizes);
    check_solid_stream(files, level, solid, &open, &open_sizes, true, nullptr, true);
    // Files that share their block's tables need far fewer table sets, and
    // come out smaller for it (from level 4 on text files switch to PPM
    // blocks and back, and each switch back brings a table set).
    uint32_t fewer = level <= LZ_LEVEL_DEFAULT ? 4 : 1;
    EXPECT_LT(open.table_sets * fewer, closed.table_sets) << "level " << level;
    size_t closed_total = 0, open_total = 0;
    for (size_t n : closed_sizes) closed_total += n;
    for (size_t n : open_sizes) open_total += n;
    EXPECT_LT(open_total, closed_total) << "level " << level;
  }
}

// Versions of one file with small edits cost far less in a solid stream
// than packed apart; pieces of one long text keep the tables of the piece
// before.
TEST(LzEncoder, SolidStreamsOfSimilarFiles) {
  std::mt19937 rng(26);
  Bytes base = source_sample(4000, 27);
  std::vector<Bytes> versions;
  size_t apart = 0;
  for (int i = 0; i < 20; i++) {
    Bytes version = base;
    for (int k = 0; k < 3; k++) version[rng() % version.size()] = "0123456789"[rng() % 10];
    versions.push_back(version);
    apart += compress(version, LZ_LEVEL_DEFAULT).size();
  }
  Bytes text = text_sample(1200000 / SIZE_SCALE, 28);
  std::vector<Bytes> pieces;
  for (size_t at = 0; at < text.size(); at += 60000)
    pieces.push_back(Bytes(text.begin() + at, text.begin() + std::min(at + 60000, text.size())));
  for (int level : LEVELS) {
    std::vector<bool> solid(versions.size(), true);
    solid[0] = false;
    std::vector<size_t> sizes;
    check_solid_stream(versions, level, solid, nullptr, &sizes);
    size_t together = 0;
    for (size_t n : sizes) together += n;
    EXPECT_LT(together, apart / 4) << "level " << level;

    solid.assign(pieces.size(), true);
    solid[0] = false;
    BlockStats stats;
    check_solid_stream(pieces, level, solid, &stats, nullptr, false);
    EXPECT_GE(stats.tables_kept_for_file, pieces.size() / 2) << "level " << level;
  }
}

TEST(LzEncoder, SolidStreamsOfLargeAndSmallFilesWithARestart) {
  std::vector<Bytes> files = {text_sample(700000 / SIZE_SCALE, 14), Bytes{}, Bytes{'a'},
                              binary_sample(600000 / SIZE_SCALE, 15), source_sample(5000, 16),
                              random_bytes(70000, 17), text_sample(700000 / SIZE_SCALE, 14),
                              Bytes(100000, 0), record_sample(300000 / SIZE_SCALE, 18)};
  std::vector<bool> solid = {false, true, true, true, true, false, true, true, true};
  for (int level : LEVELS) {
    check_solid_stream(files, level, solid);
    check_solid_stream(files, level, solid, nullptr, nullptr, true, nullptr, true);
  }
}

TEST(LzEncoder, OutputStopsAtTheUnpackedSize) {
  Bytes in = text_sample(300000, 19);
  Bytes packed = compress(in, LZ_LEVEL_DEFAULT);
  StreamDecoder d;
  Bytes out = d.decode(packed, false, 100000);
  EXPECT_TRUE(out == Bytes(in.begin(), in.begin() + 100000));
}

TEST(LzEncoder, DeterministicWhateverTheChunking) {
  Bytes in = binary_sample(600000 / SIZE_SCALE, 20);
  Bytes more = text_sample(200000 / SIZE_SCALE, 21);
  for (int level : LEVELS) {
    Bytes whole = compress(in, level);
    EXPECT_EQ(compress(in, level), whole) << "level " << level;
    // The same input in uneven pieces, and a second file after it.
    std::mt19937 rng(level);
    Bytes pieces, second_a, second_b, first_b;
    LzEncoder a(level);
    a.begin_file(&pieces, false);
    for (size_t at = 0; at < in.size();) {
      size_t n = std::min<size_t>(in.size() - at, rng() % 3 == 0 ? rng() % 10 : rng() % 200000);
      a.encode(in.data() + at, n);
      at += n;
    }
    a.end_file();
    EXPECT_EQ(pieces, whole) << "level " << level;
    a.begin_file(&second_a, true);
    a.encode(more.data(), more.size());
    a.end_file();
    LzEncoder b(level);
    b.begin_file(&first_b, false);
    b.encode(in.data(), in.size());
    b.end_file();
    b.begin_file(&second_b, true);
    for (uint8_t byte : more) b.encode(&byte, 1);
    b.end_file();
    EXPECT_EQ(second_a, second_b) << "level " << level;
  }
}

// New tables where the statistics change, and few where they do not.
TEST(LzEncoder, NewTablesWhereTheDataChanges) {
  Bytes same = text_sample(1000000 / SIZE_SCALE, 31);
  Bytes mixed;
  for (int k = 0; k < 6; k++) {
    Bytes part = k % 2 ? binary_sample(100000 / SIZE_SCALE, 32 + k)
                       : text_sample(100000 / SIZE_SCALE, 32 + k);
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  for (int level : LEVELS) {
    BlockStats stats;
    check_solid_stream({same}, level, {false}, &stats);
    EXPECT_LE(stats.table_sets, 3u) << "level " << level;
    check_solid_stream({mixed}, level, {false}, &stats);
    EXPECT_GE(stats.table_sets, 6u) << "level " << level;
  }
}

TEST(LzEncoder, UsesEveryKindOfSymbol) {
  Bytes in = text_sample(300000 / SIZE_SCALE, 22);
  for (const Bytes& more : {binary_sample(600000 / SIZE_SCALE, 23), record_sample(200000, 24),
                            source_sample(300000 / SIZE_SCALE, 25)})
    in.insert(in.end(), more.begin(), more.end());
  // Long stretches seen once before, at distances not in the cache: one from
  // 0x2000 on, one from 0x40000 on.
  Bytes once = random_bytes(3000, 29), gap = random_bytes(0x10000, 30);
  Bytes far_once = random_bytes(3000, 31), far_gap = random_bytes(0x40000, 32);
  for (const Bytes* b : {&once, &gap, &once, &far_once, &far_gap, &far_once})
    in.insert(in.end(), b->begin(), b->end());
  for (int level : LEVELS) {
    std::vector<Bytes> files = {in};
    BlockStats stats;
    check_solid_stream(files, level, {false}, &stats, nullptr, false);  // LZ blocks only
    const uint64_t* used = stats.main_symbols;
    EXPECT_GT(used[SYMBOL_REPEAT_MATCH], 0u) << "level " << level;
    for (uint32_t s = SYMBOL_DISTANCE_CACHE; s < SYMBOL_SHORT_MATCH; s++)
      EXPECT_GT(used[s], 0u) << "symbol " << s << " at level " << level;
    uint64_t short_matches = 0, long_matches = 0;
    for (uint32_t s = SYMBOL_SHORT_MATCH; s < SYMBOL_LONG_MATCH; s++) short_matches += used[s];
    for (uint32_t s = SYMBOL_LONG_MATCH; s < MAIN_SYMBOLS; s++) long_matches += used[s];
    EXPECT_GT(short_matches, 0u) << "level " << level;
    EXPECT_GT(used[MAIN_SYMBOLS - 1], 0u) << "longest length slot, level " << level;
    EXPECT_GT(long_matches, 1000u) << "level " << level;
    // Long matches below 0x2000, from there to 0x40000 (one byte longer than
    // coded) and beyond (two bytes longer).
    uint64_t near = 0, middle = 0, far = 0;
    for (uint32_t slot = 0; slot < DISTANCE_SYMBOLS; slot++) {
      uint32_t first = DISTANCE_BASE[slot] + 1;
      (first < LONG_DISTANCE_1 ? near : first < LONG_DISTANCE_2 ? middle : far) +=
          stats.distance_slots[slot];
    }
    EXPECT_GT(near, 0u) << "level " << level;
    EXPECT_GT(middle, 0u) << "level " << level;
    EXPECT_GT(far, 0u) << "level " << level;
    EXPECT_GT(stats.low_offset_repeats, 0u) << "level " << level;
    EXPECT_GT(stats.table_sets, 1u) << "level " << level;
    if (level >= LZ_LEVEL_DEFAULT) EXPECT_GT(stats.relative_table_sets, 0u) << "level " << level;
  }
}

}  // namespace
