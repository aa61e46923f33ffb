// The decoding tables: the fast decoder must give, for every 16-bit look-ahead,
// the symbol and code length that decoding by prefix gives with codes assigned
// from the lengths, for complete and incomplete sets; over-full and degenerate
// sets must still decode.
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

// The independent oracle: canonical codes assigned bit by bit (lengths in
// increasing order, symbols by value within a length, each code the previous
// one plus one, shifted left when the length grows), then every 16-bit
// look-ahead decoded by the code that is its prefix. Where no code is a
// prefix (the unassigned top of an incomplete set) the format still yields a
// symbol in 15 bits: counting on from the codes of up to 14 bits in steps of
// two look-aheads, the symbol at that index of the coded order (0 past the
// coded ones), or the first coded symbol when the index passes the alphabet.
// Only for sets whose codes fit their lengths.
struct PrefixOracle {
  std::vector<uint16_t> symbol = std::vector<uint16_t>(0x10000, 0);
  std::vector<uint8_t> length = std::vector<uint8_t>(0x10000, 0);

  explicit PrefixOracle(const std::vector<uint8_t>& lengths) {
    uint32_t code = 0, coded = 0, end14 = 0, coded14 = 0;
    std::vector<uint32_t> order;  // the symbols in code order
    for (uint32_t bits = 1; bits <= 15; bits++, code <<= 1) {
      if (bits == 15) {
        end14 = code << 1;
        coded14 = coded;
      }
      for (uint32_t s = 0; s < lengths.size(); s++) {
        if ((lengths[s] & 15u) != bits) continue;
        uint32_t first = code << (16 - bits), end = (code + 1) << (16 - bits);
        EXPECT_LE(end, 0x10000u) << "an over-full set has no prefix code";
        for (uint32_t lookahead = first; lookahead < end && lookahead < 0x10000; lookahead++) {
          symbol[lookahead] = uint16_t(s);
          length[lookahead] = uint8_t(bits);
        }
        order.push_back(s);
        code++;
        coded++;
      }
    }
    for (uint32_t lookahead = 0; lookahead < 0x10000; lookahead++) {
      if (length[lookahead]) continue;
      uint32_t index = coded14 + (((lookahead & 0xFFFE) - end14) >> 1);
      if (index >= lengths.size()) index = 0;
      symbol[lookahead] = uint16_t(index < order.size() ? order[index] : 0);
      length[lookahead] = 15;
    }
  }
};

// A table with exactly the room its alphabet and root bits are given, on the
// heap, so that the sanitizers see any entry written past it.
struct Table {
  uint32_t root_bits;
  std::vector<uint32_t> entries;
  Table(const std::vector<uint8_t>& lengths, uint32_t root_bits)
      : root_bits(root_bits),
        entries(decode_table_size(uint32_t(lengths.size()), root_bits), 0xDEADBEEF) {
    build_huffman_table(lengths.data(), uint32_t(lengths.size()), root_bits, entries.data());
  }
};

// Decodes the look-ahead value both ways the decoder does: from a machine
// word with noise below the 16 bits (the hot loop), and through a reader at
// a byte position (table sets); both must agree. Returns the symbol and the
// bits consumed.
void decode_one(const Table& table, uint32_t lookahead, BitReader* reader, uint32_t* symbol,
                uint32_t* consumed) {
  BitWord noise = BitWord(0x5A5A5A5A5A5A5A5Aull) >> 16;
  uint32_t entry = lookup_code(table.entries.data(), table.root_bits,
                               (BitWord(lookahead) << (WORD_BITS - 16)) | noise);
  reader->buffer[0] = uint8_t(lookahead >> 8);
  reader->buffer[1] = uint8_t(lookahead);
  reader->byte_pos = 0;
  reader->bit_pos = 0;
  uint32_t step = lookup_code(table.entries.data(), table.root_bits,
                              BitWord(reader->peek16()) << (WORD_BITS - 16));
  reader->skip_bits(step & ENTRY_LENGTH_MASK);
  *symbol = step >> 16;
  *consumed = uint32_t(reader->byte_pos) * 8 + reader->bit_pos;
  if (entry != step) {
    ADD_FAILURE() << "look-ahead " << std::hex << lookahead << ": word and reader disagree";
    *consumed = 0;
  }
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

TEST(Huffman, FastDecoderMatchesPrefixDecodingForEveryLookAhead) {
  const uint32_t alphabets[] = {299, 60, 17, 28, 20};
  const Shape shapes[] = {Shape::COMPLETE, Shape::INCOMPLETE, Shape::HIGH_BITS_SET, Shape::ALL_ZERO, Shape::SINGLE};
  std::mt19937 rng(2024);
  TestReader reader;
  int sets = 0;
  for (int round = 0; round < 6; round++)
    for (uint32_t count : alphabets)
      for (Shape shape : shapes) {
        std::vector<uint8_t> lengths = random_lengths(rng, count, shape);
        PrefixOracle oracle(lengths);
        // Root bits from 7 (subtables up to 8 bits) to 11, in turn.
        Table table(lengths, 7 + sets % 5);
        sets++;
        for (uint32_t lookahead = 0; lookahead < 0x10000; lookahead++) {
          uint32_t symbol, consumed;
          decode_one(table, lookahead, &reader, &symbol, &consumed);
          if (symbol != oracle.symbol[lookahead] || consumed != oracle.length[lookahead]) {
            ADD_FAILURE() << "alphabet " << count << ", shape " << int(shape) << ", root bits "
                          << table.root_bits << ", look-ahead "
                          << std::hex << lookahead << std::dec << ": got " << symbol << "/"
                          << consumed << ", want " << oracle.symbol[lookahead] << "/"
                          << int(oracle.length[lookahead]);
            return;
          }
        }
      }
  EXPECT_EQ(sets, 150);
}

// An over-full set has no prefix code; whatever arrives still decodes to a
// symbol of the alphabet within 1 to 15 bits, and codes of the lengths that
// do fit before the overflow decode as assigned.
TEST(Huffman, OverFullSetsStillDecodeEveryLookAhead) {
  std::mt19937 rng(7);
  TestReader reader;
  for (uint32_t count : {299u, 60u, 17u}) {
    std::vector<uint8_t> lengths = random_lengths(rng, count, Shape::OVERFULL);
    Table table(lengths, 9);
    // Symbols of length 1, by value: the first two take codes 0 and 1.
    std::vector<uint32_t> ones;
    for (uint32_t s = 0; s < count; s++)
      if (lengths[s] == 1) ones.push_back(s);
    ASSERT_GE(ones.size(), 2u);
    for (uint32_t lookahead = 0; lookahead < 0x10000; lookahead++) {
      uint32_t symbol, consumed;
      decode_one(table, lookahead, &reader, &symbol, &consumed);
      ASSERT_LT(symbol, count);
      ASSERT_GE(consumed, 1u);
      ASSERT_LE(consumed, 15u);
      if (lookahead < 0x8000) {
        ASSERT_EQ(symbol, ones[0]);
        ASSERT_EQ(consumed, 1u);
      }
    }
  }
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
  Table table(lengths, 10);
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
  uint32_t symbol, consumed;

  // No codes at all: every look-ahead is symbol 0 and takes 15 bits.
  std::vector<uint8_t> none(60, 0);
  Table table(none, 10);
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
  table = Table(single, 11);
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
