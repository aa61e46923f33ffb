// The decoding tables: the fast decoder must give, for every 16-bit look-ahead,
// the symbol and code length of the plain definition (transcribed below), for
// complete, incomplete and over-full sets of code lengths alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "unpack/huffman.h"

namespace {

// A reader with its own buffer for the length of a test.
struct TestReader : BitReader {
  TestReader() { create_bit_reader(this); }
  ~TestReader() { free_bit_reader(this); }
};

// The definition, step by step: limits left-justified to 16 bits and capped,
// the first index per length, symbols by length then value; decoding finds
// the smallest length whose limit lies above the look-ahead (15 if none).
struct Definition {
  uint32_t count;
  uint32_t limit[16];
  uint32_t first_index[16];
  std::vector<uint32_t> symbols;

  Definition(const std::vector<uint8_t>& lengths) : count(uint32_t(lengths.size())) {
    symbols.assign(count, 0);
    uint32_t count_of[16] = {};
    for (uint8_t l : lengths) count_of[l & 15]++;
    count_of[0] = 0;
    limit[0] = 0;
    first_index[0] = 0;
    uint32_t code = 0;
    for (int l = 1; l <= 15; l++) {
      code = (code + count_of[l]) * 2;
      limit[l] = std::min<uint32_t>(code << (15 - l), 0xFFFF);
      first_index[l] = first_index[l - 1] + count_of[l - 1];
    }
    uint32_t next[16];
    std::copy(first_index, first_index + 16, next);
    for (uint32_t s = 0; s < count; s++)
      if (lengths[s] & 15) symbols[next[lengths[s] & 15]++] = s;
  }

  void decode(uint32_t lookahead, uint32_t* symbol, uint32_t* length) const {
    uint32_t c = lookahead & 0xFFFE;
    uint32_t l = 15;
    for (uint32_t k = 1; k <= 14; k++)
      if (c < limit[k]) {
        l = k;
        break;
      }
    uint32_t i = first_index[l] + ((c - limit[l - 1]) >> (16 - l));
    if (i >= count) i = 0;
    *symbol = symbols[i];
    *length = l;
  }
};

// Decodes the look-ahead value with the table; returns the symbol and the bits consumed.
void decode_one(const HuffmanTable& table, uint32_t lookahead, BitReader* reader,
                uint32_t* symbol, uint32_t* consumed) {
  reader->buffer[0] = uint8_t(lookahead >> 8);
  reader->buffer[1] = uint8_t(lookahead);
  reader->byte_pos = 0;
  reader->bit_pos = 0;
  *symbol = decode_symbol(reader, &table);
  *consumed = uint32_t(reader->byte_pos) * 8 + reader->bit_pos;
}

// Leaf depths of a random full binary tree with `leaves` leaves, no deeper than 15.
std::vector<uint8_t> complete_code(std::mt19937& rng, uint32_t leaves) {
  std::vector<uint8_t> depths = {0};
  while (depths.size() < leaves) {
    size_t at = rng() % depths.size();
    if (depths[at] >= 15) continue;
    depths[at]++;
    depths.push_back(depths[at]);
  }
  if (leaves == 1) depths[0] = 1;
  return depths;
}

enum class Shape { COMPLETE, INCOMPLETE, OVERFULL, HIGH_BITS_SET, ALL_ZERO, SINGLE };

std::vector<uint8_t> random_lengths(std::mt19937& rng, uint32_t count, Shape shape) {
  std::vector<uint8_t> lengths(count, 0);
  uint32_t coded = 1 + rng() % count;
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; i++) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  switch (shape) {
    case Shape::COMPLETE:
    case Shape::INCOMPLETE:
    case Shape::HIGH_BITS_SET: {
      if (coded < 2) coded = 2;
      std::vector<uint8_t> depths = complete_code(rng, coded);
      for (uint32_t i = 0; i < coded; i++) lengths[order[i]] = depths[i];
      if (shape == Shape::INCOMPLETE) {  // drop some codes and lengthen others
        for (int k = 0; k < 3; k++) lengths[order[rng() % coded]] = 0;
        uint32_t s = order[rng() % coded];
        if (lengths[s] && lengths[s] < 15) lengths[s]++;
      }
      if (shape == Shape::HIGH_BITS_SET)  // only the low four bits count
        for (uint8_t& l : lengths) l = uint8_t(l | ((rng() % 16) << 4));
      break;
    }
    case Shape::OVERFULL:
      for (uint32_t i = 0; i < coded; i++) lengths[order[i]] = uint8_t(1 + rng() % 15);
      lengths[order[0]] = 1;
      lengths[order[coded > 1 ? 1 : 0]] = 1;
      if (coded > 2) lengths[order[2]] = 1;  // three codes of length 1
      break;
    case Shape::ALL_ZERO:
      break;
    case Shape::SINGLE:
      lengths[order[0]] = uint8_t(1 + rng() % 15);
      break;
  }
  return lengths;
}

}  // namespace

TEST(Huffman, FastDecoderMatchesTheDefinitionForEveryLookAhead) {
  const uint32_t alphabets[] = {299, 60, 17, 28, 20};
  const Shape shapes[] = {Shape::COMPLETE, Shape::INCOMPLETE,    Shape::OVERFULL,
                          Shape::HIGH_BITS_SET, Shape::ALL_ZERO, Shape::SINGLE};
  std::mt19937 rng(2024);
  TestReader reader;
  HuffmanTable table;
  int sets = 0;
  for (int round = 0; round < 6; round++)
    for (uint32_t count : alphabets)
      for (Shape shape : shapes) {
        std::vector<uint8_t> lengths = random_lengths(rng, count, shape);
        Definition definition(lengths);
        build_huffman_table(lengths.data(), count, &table);
        sets++;
        for (uint32_t lookahead = 0; lookahead < 0x10000; lookahead++) {
          uint32_t want_symbol, want_length, symbol, consumed;
          definition.decode(lookahead, &want_symbol, &want_length);
          decode_one(table, lookahead, &reader, &symbol, &consumed);
          if (symbol != want_symbol || consumed != want_length) {
            ADD_FAILURE() << "alphabet " << count << ", shape " << int(shape) << ", look-ahead "
                          << std::hex << lookahead << std::dec << ": got " << symbol << "/"
                          << consumed << ", want " << want_symbol << "/" << want_length;
            return;
          }
        }
        // The definition's own fields, too.
        for (int l = 0; l < 16; l++) {
          ASSERT_EQ(table.limit[l], definition.limit[l]);
          ASSERT_EQ(table.first_index[l], definition.first_index[l]);
        }
      }
  EXPECT_EQ(sets, 180);
}

TEST(Huffman, CodesGoByLengthThenSymbolWhateverTheOrderOfLengths) {
  // Two codes of length 2 and four of length 3 in a 299-symbol alphabet.
  std::vector<uint8_t> lengths(299, 0);
  lengths[200] = 2;
  lengths[5] = 2;
  lengths[298] = 3;
  lengths[100] = 3;
  lengths[7] = 3;
  lengths[0] = 3;
  HuffmanTable table;
  build_huffman_table(lengths.data(), 299, &table);
  TestReader reader;
  struct Case {
    uint32_t bits;  // the code, left-justified in 16 bits
    uint32_t symbol, length;
  } cases[] = {{0x0000, 5, 2}, {0x4000, 200, 2}, {0x8000, 0, 3},
               {0xA000, 7, 3}, {0xC000, 100, 3}, {0xE000, 298, 3}};
  for (const Case& c : cases) {
    uint32_t symbol, consumed;
    decode_one(table, c.bits | 0x1234 >> 3, &reader, &symbol, &consumed);  // noise below the code
    EXPECT_EQ(symbol, c.symbol) << std::hex << c.bits;
    EXPECT_EQ(consumed, c.length) << std::hex << c.bits;
  }
}

TEST(Huffman, DegenerateSetsStillDecode) {
  TestReader reader;
  HuffmanTable table;
  uint32_t symbol, consumed;

  // No codes at all: every look-ahead is symbol 0 and takes 15 bits.
  std::vector<uint8_t> none(60, 0);
  build_huffman_table(none.data(), 60, &table);
  for (uint32_t lookahead : {0x0000u, 0x8001u, 0xFFFFu}) {
    decode_one(table, lookahead, &reader, &symbol, &consumed);
    EXPECT_EQ(symbol, 0u);
    EXPECT_EQ(consumed, 15u);
  }

  // One symbol with a 1-bit code: bit 0 is that symbol; after bit 1 the index
  // lands past the coded symbols, on 0, until it runs past the table and
  // wraps to the first entry, the coded symbol.
  std::vector<uint8_t> single(299, 0);
  single[42] = 1;
  build_huffman_table(single.data(), 299, &table);
  decode_one(table, 0x7FFF, &reader, &symbol, &consumed);
  EXPECT_EQ(symbol, 42u);
  EXPECT_EQ(consumed, 1u);
  decode_one(table, 0x8000, &reader, &symbol, &consumed);
  EXPECT_EQ(symbol, 0u);
  EXPECT_EQ(consumed, 15u);
  decode_one(table, 0xFFFF, &reader, &symbol, &consumed);
  EXPECT_EQ(symbol, 42u);
  EXPECT_EQ(consumed, 15u);
}
