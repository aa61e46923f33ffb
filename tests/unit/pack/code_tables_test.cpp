// Table headers read back by the decoder: absolute and relative forms, every
// pre-table run code, the planned size equal to the bits written, and the
// relative form chosen exactly when it is the smaller one.
#include <gtest/gtest.h>

#include <random>
#include <string.h>

#include "pack/code_tables.h"
#include "pack/huffman_encoder.h"
#include "pack_test_support.h"

using namespace pack_test;

namespace {

// A table set from random counts: every literal and symbol 256 coded, the
// other alphabets as sparse as `sparse` makes them.
TableSet random_set(std::mt19937& rng, bool sparse, bool low_bytes_first = true) {
  SymbolCounts c;
  c.clear();
  for (uint32_t s = 0; s < 256; s++) c.main()[s] = 1 + rng() % ((s < 128) == low_bytes_first ? 1000 : 20);
  c.main()[SYMBOL_END_OF_BLOCK] = 1;
  for (uint32_t s = 257; s < TABLE_SET_LENGTHS; s++)
    c.count[s] = (sparse && rng() % 3) ? 0 : rng() % 500;
  TableSet set;
  build_table_set(c, &set);
  return set;
}

// The same set with a few counts changed.
TableSet nudged_set(const TableSet& base, std::mt19937& rng) {
  TableSet set = base;
  for (int k = 0; k < 6; k++) {
    uint32_t s = rng() % 256;
    uint32_t t = rng() % 256;
    std::swap(set.lengths[s], set.lengths[t]);  // keeps the code complete
  }
  assign_table_codes(&set);
  return set;
}

Bytes sample_literals(std::mt19937& rng) {
  Bytes b(3000);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

void put_literals(BitWriter* w, const TableSet& set, const Bytes& bytes) {
  for (uint8_t b : bytes) w->put(set.codes[b], set.lengths[b]);
}

void put_end_of_file(BitWriter* w, const TableSet& set) {
  w->put(set.codes[SYMBOL_END_OF_BLOCK], set.lengths[SYMBOL_END_OF_BLOCK]);
  w->put(0, 2);
  w->align();
}

// Writes a header and checks its planned size against the bits it took.
void put_header(BitWriter* w, const TableSet& set, const uint8_t* previous,
                TableHeaderPlan* plan) {
  plan_table_header(set.lengths, previous, plan);
  w->align();
  uint64_t before = w->bit_count();
  write_table_header(*plan, w);
  EXPECT_EQ(w->bit_count() - before, plan->bits);
}

TEST(CodeTables, HeadersReadBackByTheDecoder) {
  std::mt19937 rng(3);
  static const uint8_t zeros[TABLE_SET_LENGTHS] = {};
  bool run_codes_seen[4] = {};
  StreamDecoder decoder;
  for (int t = 0; t < 40; t++) {
    TableSet set = random_set(rng, t % 2 == 0);
    if (t < 2) {
      // Equal literal counts: long runs of one length.
      SymbolCounts c;
      c.clear();
      for (uint32_t s = 0; s < 256; s++) c.main()[s] = 10;
      c.main()[SYMBOL_END_OF_BLOCK] = 1;
      build_table_set(c, &set);
    }
    Bytes text = sample_literals(rng);
    Bytes packed;
    BitWriter w(&packed);
    TableHeaderPlan plan;
    put_header(&w, set, zeros, &plan);
    EXPECT_FALSE(plan.delta);
    for (const auto& item : plan.items)
      if (item.symbol >= 16) run_codes_seen[item.symbol - 16] = true;
    put_literals(&w, set, text);
    put_end_of_file(&w, set);
    ASSERT_EQ(decoder.decode(packed, false, int64_t(text.size())), text) << "case " << t;
  }
  for (int k = 0; k < 4; k++) EXPECT_TRUE(run_codes_seen[k]) << "run code " << 16 + k;
}

TEST(CodeTables, RelativeTablesInASolidStream) {
  std::mt19937 rng(4);
  int relative = 0, absolute = 0;
  for (int t = 0; t < 20; t++) {
    TableSet first = random_set(rng, true);
    bool close = t % 2 == 0;
    TableSet second = close ? nudged_set(first, rng) : random_set(rng, false, false);
    Bytes text1 = sample_literals(rng), text2 = sample_literals(rng);

    static const uint8_t zeros[TABLE_SET_LENGTHS] = {};
    Bytes file1, file2;
    BitWriter w1(&file1);
    TableHeaderPlan plan;
    put_header(&w1, first, zeros, &plan);
    put_literals(&w1, first, text1);
    put_end_of_file(&w1, first);

    // The second file switches tables with 256 and a 1 bit.
    BitWriter w2(&file2);
    w2.put(first.codes[SYMBOL_END_OF_BLOCK], first.lengths[SYMBOL_END_OF_BLOCK]);
    w2.put(1, 1);
    put_header(&w2, second, first.lengths, &plan);
    // The relative form is taken only when it is smaller.
    TableHeaderPlan absolute_plan;
    uint32_t absolute_bits = plan_table_header(second.lengths, zeros, &absolute_plan);
    if (plan.delta) {
      relative++;
      EXPECT_LT(plan.bits, absolute_bits);
    } else {
      absolute++;
      EXPECT_EQ(plan.bits, absolute_bits);
    }
    if (close) EXPECT_TRUE(plan.delta) << "case " << t;
    put_literals(&w2, second, text2);
    put_end_of_file(&w2, second);

    StreamDecoder decoder;
    ASSERT_EQ(decoder.decode(file1, false, int64_t(text1.size())), text1);
    ASSERT_EQ(decoder.decode(file2, true, int64_t(text2.size())), text2) << "case " << t;
  }
  EXPECT_GT(relative, 0);
  EXPECT_GT(absolute, 0);
}

}  // namespace
