// The LZ decoder on hand-built streams written from the stream format: each
// symbol kind, the distance cache, repeats, low-offset repeats, table headers
// (pre-table runs, delta lengths), solid continuation, the window's wrap,
// the output limit and the input refills.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "stream_builder.h"
#include "unpack/lz_decoder.h"
#include "unpack/memory_io.h"

using namespace stream_builder;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const char* text) { return Bytes(text, text + strlen(text)); }

constexpr int64_t NO_LIMIT = INT64_MAX / 2;

class LzDecoderTest : public ::testing::Test {
protected:
  LzDecoder decoder;
  MemoryIo io;

  Bytes run(const Bytes& packed, bool solid = false, int64_t limit = NO_LIMIT, int method = 29) {
    io.set_input(packed.data(), packed.size());
    io.clear_output();
    decoder.io = io.bind();
    decoder.unpacked_limit = limit;
    EXPECT_EQ(decoder.decode_file(method, solid), STATUS_OK);
    return Bytes(io.output.data(), io.output.data() + io.output.count());
  }
};

// A stream writer that has written the flat table set as its header.
StreamWriter flat_stream() {
  StreamWriter s;
  s.header(flat_lengths());
  return s;
}

// Pseudo-random literals written to both the stream and the model.
void prefill(StreamWriter& s, Model& m, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < count; i++) {
    uint8_t c = uint8_t(rng());
    s.literal(c);
    m.out.push_back(c);
  }
}

// A stream of more than 4 MB of output, mostly long matches reaching up to
// the whole window, ending with a match of distance exactly 0x400000 and a
// distance-cache match that reuses it.
GeneratedFile wrap_stream() {
  std::mt19937 rng(99);
  StreamWriter s = flat_stream();
  Model m;
  GeneratorProfile p;
  p.literal_weight = 5;
  p.long_weight = 60;
  p.short_weight = 2;
  p.cache_weight = 10;
  p.repeat_weight = 5;
  p.new_tables_per_mille = 1;
  p.long_lengths = true;
  generate_steps(s, m, rng, 0x400000 + 700000, p);
  s.new_tables(flat_lengths());  // ends any low-offset repeats
  // 0x400000 = base 3932160 of slot 59, plus 1, plus 18 bits all set.
  s.long_match_raw(0, 0, 59, 0x3FFF, 15);
  const uint32_t distance = 0x400000;
  m.copy(3 + 2, distance);
  s.cache_match(0, 7);  // length 7 + 2
  m.copy(9, distance);
  s.literals("end");
  m.out.insert(m.out.end(), {'e', 'n', 'd'});
  s.end_file();
  return {s.finish(), m.out};
}

}  // namespace

TEST(LzTables, SlotTablesFollowTheirConstructionRules) {
  const DistanceSlots& slots = distance_slots();
  for (int i = 0; i < 60; i++) {
    EXPECT_EQ(DISTANCE_BASE[i], slots.base[i]) << i;
    EXPECT_EQ(DISTANCE_BITS[i], slots.bits[i]) << i;
  }
  EXPECT_EQ(DISTANCE_BASE[59] + (1u << DISTANCE_BITS[59]), 0x400000u);
  for (int i = 1; i < 28; i++)
    EXPECT_EQ(LENGTH_BASE[i], LENGTH_BASE[i - 1] + (1u << LENGTH_BITS[i - 1])) << i;
  EXPECT_EQ(LENGTH_BITS[8], 1);
  EXPECT_EQ(LENGTH_BITS[27], 5);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(SHORT_DISTANCE_BASE[i], SHORT_BASE_T[i]);
    EXPECT_EQ(SHORT_DISTANCE_BITS[i], SHORT_BITS_T[i]);
  }
}

TEST_F(LzDecoderTest, EmptyFilesWriteNothing) {
  StreamWriter s = flat_stream();
  s.end_file();
  EXPECT_TRUE(run(s.finish()).empty());
  EXPECT_EQ(decoder.written_count, 0);
  EXPECT_TRUE(decoder.tables_ready);

  EXPECT_TRUE(run(Bytes()).empty());  // no packed data at all
  EXPECT_EQ(io.write_calls, 0u);
}

TEST_F(LzDecoderTest, LiteralsAndOverlappingMatches) {
  StreamWriter s = flat_stream();
  s.literals("abc");
  s.short_match(0, 0);      // distance 1, length 2: "cc"
  s.long_match(10, 3);      // "ccc" repeated forward: "cccccccccc"
  s.long_match(4, 15);      // distance >= length: a plain copy of "abcc"
  s.literals("!");
  s.end_file();
  EXPECT_EQ(run(s.finish()), bytes_of("abccc" "cccccccccc" "abcc" "!"));
}

// The match copy takes different paths by distance (below 8 a repeating
// pattern, from 8 whole pieces) and by length (pieces, a last piece that
// overlaps, 4-byte halves, single bytes); each must give the byte-by-byte result.
TEST_F(LzDecoderTest, MatchCopiesOfEveryDistanceAndLengthClass) {
  StreamWriter s = flat_stream();
  Model m;
  prefill(s, m, 64, 5);
  const uint32_t lengths[] = {3, 4, 5, 7, 8, 9, 15, 16, 17, 21, 22, 23, 24, 25, 31, 64, 255, 258};
  for (uint32_t distance = 1; distance <= 17; distance++)
    for (uint32_t length : lengths) {
      s.long_match(length, distance);
      m.copy(length, distance);
      s.literal(uint8_t(distance * 31 + length));  // breaks each run, so the next one shows
      m.out.push_back(uint8_t(distance * 31 + length));
    }
  s.end_file();
  Bytes got = run(s.finish());
  ASSERT_EQ(got.size(), m.out.size());
  EXPECT_TRUE(got == m.out);
}

TEST_F(LzDecoderTest, OtherMethodsReadAndWriteNothing) {
  StreamWriter s = flat_stream();
  s.literals("abc");
  s.end_file();
  EXPECT_TRUE(run(s.finish(), false, NO_LIMIT, 20).empty());
  EXPECT_EQ(io.read_calls, 0u);
  EXPECT_EQ(run(s.finish(), false, NO_LIMIT, 36), bytes_of("abc"));
}

TEST_F(LzDecoderTest, DistanceCacheMovesTheChosenEntryToTheFront) {
  struct Case {
    uint32_t entry;
    uint32_t after[4];
  } cases[] = {{0, {4, 3, 2, 1}}, {1, {3, 4, 2, 1}}, {2, {2, 4, 3, 1}}, {3, {1, 4, 3, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    StreamWriter s = flat_stream();
    Model m;
    prefill(s, m, 64, 1);
    for (uint32_t d = 1; d <= 4; d++) {  // short matches at distances 1, 2, 3, 4
      s.short_match(0, d - 1);
      m.copy(2, d);
    }
    s.cache_match(c.entry, 9, 1);  // length 10 + 1 + 2
    m.copy(13, 4 - c.entry);
    s.cache_match(0, 0);  // the moved entry is now the most recent
    m.copy(2, 4 - c.entry);
    s.end_file();
    EXPECT_EQ(run(s.finish()), m.out);
    for (int i = 0; i < 4; i++) EXPECT_EQ(decoder.recent_distances[i], c.after[i]) << i;
    EXPECT_EQ(decoder.last_distance, 4 - c.entry);
    EXPECT_EQ(decoder.last_length, 2u);
  }
}

TEST_F(LzDecoderTest, RepeatSymbolCopiesTheLastMatchAndNothingBeforeOne) {
  StreamWriter s = flat_stream();
  s.literals("a");
  s.main(258);  // no match yet: nothing
  s.literals("bcd");
  s.long_match(3, 4);  // "abc"
  s.main(258);         // the same length and distance once more: "dab"
  s.end_file();
  Model m;
  m.out = bytes_of("abcd");
  m.copy(3, 4);
  m.copy(3, 4);
  EXPECT_EQ(run(s.finish()), m.out);
  const uint32_t cache[4] = {4, 0, 0, 0};  // the repeat leaves the cache alone
  for (int i = 0; i < 4; i++) EXPECT_EQ(decoder.recent_distances[i], cache[i]);
}

TEST_F(LzDecoderTest, FarLongMatchesGrowButCacheMatchesDoNot) {
  struct Case {
    uint32_t distance;
    uint32_t added;
  } cases[] = {{0x1FFF, 0}, {0x2000, 1}, {0x3FFFF, 1}, {0x40000, 2}, {0x400000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    StreamWriter s = flat_stream();
    s.literals("x");
    s.long_match(5, c.distance);
    s.cache_match(0, 3);  // length 3 + 2 at the same distance, never more
    s.main(258);          // repeats the cache match's length
    s.end_file();
    EXPECT_EQ(run(s.finish()).size(), 1 + 5 + c.added + 5 + 5);
    EXPECT_EQ(decoder.last_length, 5u);
    EXPECT_EQ(decoder.last_distance, c.distance);
  }
}

TEST_F(LzDecoderTest, LowOffsetRepeatsCountOnlyMatchesFromSlotTen) {
  StreamWriter s = flat_stream();
  Model m;
  prefill(s, m, 300, 2);
  s.long_match_raw(0, 0, 10, 0, 5);  // slot 10: base 32, the 4 bits are all low: 33 + 5
  m.copy(3, 38);
  s.long_match_raw(0, 0, 12, 1, 16);  // low symbol 16: the last low part (5), 15 more times
  m.copy(3, 65 + 16 + 5);
  for (uint32_t j = 0; j < 15; j++) {
    s.long_match_raw(0, 0, 5, j & 1, -1);  // slot 5 reads its bit itself and counts nothing
    m.copy(3, 7 + (j & 1));
    s.long_match_raw(0, 0, 12, j & 1, -1);  // no low code: the repeat supplies 5
    m.copy(3, 65 + (j & 1) * 16 + 5);
  }
  s.long_match_raw(0, 0, 10, 0, 9);  // the repeats are used up: a low code again
  m.copy(3, 42);
  s.literals("Z");
  m.out.push_back('Z');
  s.end_file();
  EXPECT_EQ(run(s.finish()), m.out);
  EXPECT_EQ(decoder.low_offset_repeats, 0u);
  EXPECT_EQ(decoder.last_low_offset, 9u);
}

TEST_F(LzDecoderTest, NewTablesEndLowOffsetRepeats) {
  StreamWriter s = flat_stream();
  Model m;
  prefill(s, m, 100, 3);
  s.long_match_raw(0, 0, 10, 0, 16);  // repeat the last low part, 0 after a table set
  m.copy(3, 33);
  s.new_tables(flat_lengths());
  s.long_match_raw(0, 0, 10, 0, 3);  // read again after the table set
  m.copy(3, 36);
  s.end_file();
  EXPECT_EQ(run(s.finish()), m.out);
  EXPECT_EQ(decoder.low_offset_repeats, 0u);
  EXPECT_EQ(decoder.last_low_offset, 3u);
}

TEST_F(LzDecoderTest, PreTableRunsStopAtTheLastSymbol) {
  struct Case {
    std::vector<uint32_t> fields;  // the 4-bit fields of the pre-table
    std::vector<uint8_t> lengths;  // the 20 lengths they give
  };
  auto fives = [](int n) { return std::vector<uint32_t>(n, 5); };
  auto lengths = [](int fives_before, std::vector<uint8_t> rest) {
    std::vector<uint8_t> l(fives_before, 5);
    l.insert(l.end(), rest.begin(), rest.end());
    return l;
  };
  auto join = [](std::vector<uint32_t> a, std::vector<uint32_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Case> cases = {
      {join(fives(17), {15, 5}), lengths(17, {0, 0, 0})},       // 7 zeros asked, 3 left
      {join(fives(18), {15, 1}), lengths(18, {0, 0})},          // 3 asked, 2 left
      {join(fives(19), {15, 3}), lengths(19, {0})},             // 5 asked, 1 left
      {join(fives(17), {15, 1}), lengths(17, {0, 0, 0})},       // exactly to the end
      {join(fives(16), {15, 0, 15, 2}), lengths(16, {15, 0, 0, 0})},  // 15 then 0: length 15
      {join(join(fives(10), {15, 1}), fives(7)),
       lengths(10, {0, 0, 0, 5, 5, 5, 5, 5, 5, 5})},  // a run in the middle
  };
  for (size_t k = 0; k < cases.size(); k++) {
    SCOPED_TRACE(k);
    const Case& c = cases[k];
    ASSERT_EQ(c.lengths.size(), 20u);
    StreamWriter s;
    s.bits(0, 2);  // LZ block, absolute lengths
    for (uint32_t f : c.fields) s.bits(f, 4);
    std::vector<uint32_t> pre_codes = canonical_codes(c.lengths.data(), 20);
    Lengths l = flat_lengths();
    for (uint8_t length : l) s.bits(pre_codes[length], c.lengths[length]);
    s.set_tables(l);
    s.literals("runs");
    s.end_file();
    EXPECT_EQ(run(s.finish()), bytes_of("runs"));
  }
}

TEST_F(LzDecoderTest, DeltaTablesAddToThePreviousLengthsModulo16) {
  Lengths first = flat_lengths();
  for (int i = 0; i < MAIN; i++) first[i] = 12;
  StreamWriter s;
  s.header(first);
  s.literals("ab");
  Lengths second = first;
  for (int i = 0; i < MAIN; i++) second[i] = 9;  // 12 + 13 = 25: 9 modulo 16
  second[298] = 0;                                 // 12 + 4 = 16: no code
  second[LOW_AT] = 6;                              // 5 + 1
  s.new_tables(second, true, false);
  s.literals("cd");
  s.end_file();
  EXPECT_EQ(run(s.finish()), bytes_of("abcd"));
  EXPECT_EQ(decoder.previous_lengths[0], 9);
  EXPECT_EQ(decoder.previous_lengths[298], 0);
  EXPECT_EQ(decoder.previous_lengths[DISTANCE_AT], 6);
  EXPECT_EQ(decoder.previous_lengths[LOW_AT], 6);
  EXPECT_EQ(decoder.previous_lengths[LOW_AT + 1], 5);
}

TEST_F(LzDecoderTest, MatchesBeforeTheStartCopyWhatTheWindowHolds) {
  // A fresh decoder's window holds zeros.
  StreamWriter s = flat_stream();
  s.literals("xy");
  s.long_match(4, 100);
  s.end_file();
  EXPECT_EQ(run(s.finish()), Bytes({'x', 'y', 0, 0, 0, 0}));

  // A later non-solid file starts at window position 0 again, with the
  // earlier file's bytes still behind it.
  StreamWriter first = flat_stream();
  first.literals("ABCDEFGH");
  first.end_file();
  EXPECT_EQ(run(first.finish()), bytes_of("ABCDEFGH"));
  StreamWriter second = flat_stream();
  second.literals("q");
  second.long_match(3, 0x3FFFFF);  // from position 1 back to position 2; 2 longer
  second.end_file();
  EXPECT_EQ(run(second.finish()), bytes_of("qCDEFG"));
}

TEST_F(LzDecoderTest, SolidFileReusesTablesAfterZeroZeroAndReadsThemAfterZeroOne) {
  for (bool next_has_tables : {false, true}) {
    SCOPED_TRACE(next_has_tables);
    StreamWriter first = flat_stream();
    first.literals("abc");
    first.end_file(next_has_tables);
    EXPECT_EQ(run(first.finish()), bytes_of("abc"));
    EXPECT_EQ(decoder.tables_ready, !next_has_tables);

    StreamWriter second;
    if (next_has_tables) {
      Lengths other = flat_lengths();
      for (int i = 0; i < MAIN; i++) other[i] = 10;
      second.header(other);
    } else {
      second.set_tables(flat_lengths());
    }
    second.literals("de");
    second.short_match(0, 3);  // distance 4 reaches into the first file: "bc"
    second.end_file();
    EXPECT_EQ(run(second.finish(), true), bytes_of("debc"));
  }
}

TEST_F(LzDecoderTest, WindowWrapsBeyondFourMegabytes) {
  GeneratedFile f = wrap_stream();
  ASSERT_GT(f.expected.size(), 0x400000u + 700000);
  Bytes out = run(f.packed);
  ASSERT_EQ(out.size(), f.expected.size());
  EXPECT_TRUE(out == f.expected);
  EXPECT_EQ(decoder.written_count, int64_t(f.expected.size()));
  EXPECT_GE(io.write_calls, 3u);  // flushed as the window filled, then at the end
}

TEST_F(LzDecoderTest, FlushesBeforeALongMatchCouldOverwriteUnwrittenOutput) {
  // A few bytes short of a full window, a 260-byte match wraps onto the first
  // bytes, which must have gone out before. With a gap of exactly 260 the
  // match would close it completely, leaving nothing that looks unflushed.
  for (uint32_t gap : {250u, 260u}) {
    SCOPED_TRACE(gap);
    StreamWriter s = flat_stream();
    Model m;
    s.literals("ABCDEFGHIJ");
    m.out = bytes_of("ABCDEFGHIJ");
    const size_t full = 0x400000 - gap;
    while (m.out.size() < full) {
      size_t left = full - m.out.size();
      size_t n = std::min<size_t>(258, left);
      if (left - n > 0 && left - n < 3) n = left - 3;
      s.long_match(uint32_t(n), 10);
      m.copy(uint32_t(n), 10);
    }
    s.long_match(258, 0x40003);  // 2 longer at this distance: 260 bytes, not a multiple of 10 back
    m.copy(260, 0x40003);
    prefill(s, m, 100, 4);  // keeps the match well before the end of the input
    s.end_file();
    Bytes out = run(s.finish());
    ASSERT_EQ(out.size(), m.out.size());
    EXPECT_TRUE(out == m.out);
  }
}

TEST_F(LzDecoderTest, TableSetCutShortKeepsTheOldTablesForTheNextSolidFile) {
  StreamWriter first = flat_stream();
  first.literals("one");
  first.end_file();
  EXPECT_EQ(run(first.finish()), bytes_of("one"));

  // The second file announces new tables whose last code runs past its data.
  StreamWriter second;
  second.set_tables(flat_lengths());
  second.literals("ab");
  second.main(256);
  second.bits(1, 1);
  Lengths other = flat_lengths();
  for (int i = 0; i < MAIN; i++) other[i] = 10;
  std::array<uint8_t, 20> pre = StreamWriter::filled_pre(5);
  pre[19] = 15;  // 4 more header bits, so that the last 5-bit code crosses a byte boundary
  second.header(other, false, false, pre);
  uint64_t end_bit = second.w.bit_count;
  ASSERT_LT((end_bit - 5) / 8, end_bit / 8);
  Bytes packed = second.finish();
  packed.resize(end_bit / 8 - 1);  // the last code starts inside the data and ends past it
  EXPECT_EQ(run(packed, true), bytes_of("ab"));
  EXPECT_TRUE(decoder.tables_ready);

  StreamWriter third;  // decoded with the tables from before the cut set
  third.set_tables(flat_lengths());
  third.literals("three");
  third.end_file();
  EXPECT_EQ(run(third.finish(), true), bytes_of("three"));
}

TEST_F(LzDecoderTest, OutputStopsAtTheUnpackedLimit) {
  StreamWriter s = flat_stream();
  s.literals("Hello, world");
  s.end_file();
  Bytes packed = s.finish();
  EXPECT_EQ(run(packed, false, 5), bytes_of("Hello"));
  EXPECT_EQ(decoder.written_count, 12);  // counted in full
  EXPECT_TRUE(run(packed, false, 0).empty());
  EXPECT_EQ(decoder.written_count, 0);

  // A long stream stops decoding at the first flush past the limit.
  GeneratedFile f = wrap_stream();
  Bytes out = run(f.packed, false, 1000);
  EXPECT_EQ(out, Bytes(f.expected.begin(), f.expected.begin() + 1000));
  EXPECT_GT(decoder.written_count, 1000);
  EXPECT_LT(decoder.written_count, int64_t(f.expected.size()));
  EXPECT_LT(io.input_pos, f.packed.size());
}

TEST_F(LzDecoderTest, PpmBlocksEndTheFileForNow) {
  Bytes ppm_header = {0x80 | 0x20, 0x10, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(run(ppm_header).empty());
  EXPECT_EQ(decoder.block_kind, BLOCK_PPM);
}

// ---- input refills -----------------------------------------------------

namespace {

// A source that follows a script: each entry is the number of bytes one read
// hands out (capped by what is asked and left), 0 for "nothing now", -1 for a
// read error; after the script every read gets what it asks for.
struct ScriptedSource {
  const Bytes* data;
  size_t pos = 0;
  std::vector<int> script;
  size_t step = 0;
  std::vector<uint32_t> asked;
  Bytes out;

  static int32_t read(void* context, uint8_t* destination, uint32_t max_count) {
    ScriptedSource* s = static_cast<ScriptedSource*>(context);
    s->asked.push_back(max_count);
    int plan = s->step < s->script.size() ? s->script[s->step++] : INT_MAX;
    if (plan < 0) return -1;
    size_t n = std::min<size_t>({size_t(plan), max_count, s->data->size() - s->pos});
    memcpy(destination, s->data->data() + s->pos, n);
    s->pos += n;
    return int32_t(n);
  }
  static void write(void* context, const uint8_t* data, uint32_t size) {
    ScriptedSource* s = static_cast<ScriptedSource*>(context);
    s->out.insert(s->out.end(), data, data + size);
  }
  UnpackIo bind() { return UnpackIo{this, read, write}; }
};

Bytes text_stream(int count, Bytes* expected) {
  StreamWriter s = flat_stream();
  for (int i = 0; i < count; i++) {
    uint8_t c = uint8_t('a' + i % 26);
    s.literal(c);
    expected->push_back(c);
  }
  s.end_file();
  return s.finish();
}

}  // namespace

TEST_F(LzDecoderTest, RefillsAskForWholeSixteenByteBlocks) {
  Bytes expected;
  Bytes packed = text_stream(60000, &expected);
  ASSERT_GT(packed.size(), 0x10000u);
  ScriptedSource source{&packed};
  source.script = {100, 37, 1000, 5000};  // odd pieces first: the room left is odd too
  decoder.io = source.bind();
  decoder.unpacked_limit = NO_LIMIT;
  EXPECT_EQ(decoder.decode_file(29, false), STATUS_OK);
  EXPECT_TRUE(source.out == expected);
  ASSERT_GT(source.asked.size(), 4u);
  for (uint32_t asked : source.asked) EXPECT_EQ(asked % 16, 0u) << asked;
}

TEST_F(LzDecoderTest, SourceReturningZeroDoesNotEndDecodingButAnErrorDoes) {
  Bytes expected;
  Bytes packed = text_stream(300, &expected);
  struct Case {
    std::vector<int> script;
    bool complete;
  } cases[] = {
      {{64, 0, 0}, true},  // nothing twice, then the rest
      {{64, -1}, false},   // a read error ends the file's data
      {{-1}, false},       // ... even before the tables
  };
  for (const Case& c : cases) {
    ScriptedSource source{&packed};
    source.script = c.script;
    decoder.io = source.bind();
    decoder.unpacked_limit = NO_LIMIT;
    EXPECT_EQ(decoder.decode_file(29, false), STATUS_OK);
    if (c.complete) {
      EXPECT_TRUE(source.out == expected);
      EXPECT_EQ(source.step, 3u);  // both empty reads happened
    } else {
      EXPECT_LT(source.out.size(), expected.size());
      EXPECT_TRUE(std::equal(source.out.begin(), source.out.end(), expected.begin()));
    }
  }
}

TEST_F(LzDecoderTest, PiecesOfAnySizeFromThirtyTwoBytesDecodeAlike) {
  std::mt19937 rng(5);
  StreamWriter s;
  s.header(random_lengths(rng, false));
  Model m;
  bool next_has_tables;
  GeneratorProfile literal_heavy;
  literal_heavy.literal_weight = 300;
  generate_file(s, m, rng, 400000, literal_heavy, &next_has_tables);
  GeneratedFile f{s.finish(), m.out};
  ASSERT_GT(f.packed.size(), 0x10000u);
  for (uint32_t piece : {32u, 48u, 1000u, 0x4010u, 0u}) {
    SCOPED_TRACE(piece);
    io.max_read = piece;
    EXPECT_TRUE(run(f.packed) == f.expected);
  }
}

TEST_F(LzDecoderTest, TruncatedStreamStopsAfterItsData) {
  Bytes expected;
  Bytes packed = text_stream(5000, &expected);
  packed.resize(packed.size() / 2);
  Bytes out = run(packed);
  // What was decoded before the data ran out is right; past the data the
  // reader sees stale buffer bytes for at most a few steps.
  size_t good = (packed.size() * 8 - 200) / 9;  // whole literals after the header
  ASSERT_GT(out.size(), good);
  EXPECT_LT(out.size(), good + 60);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + good, expected.begin()));
}
