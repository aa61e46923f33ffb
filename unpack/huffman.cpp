// Building the canonical decoding tables, and the codes the quick lookup leaves open.
#include "unpack/huffman.h"

namespace {

// The code length of a look-ahead: the smallest L from `start` up to 14 whose
// limit lies above it, else 15. Limits never decrease with L, so a search may
// start at any length known not to exceed the answer.
inline uint32_t code_length(const HuffmanTable* table, uint32_t lookahead, uint32_t start) {
  uint32_t length = start;
  while (length < MAX_CODE_LENGTH && lookahead >= table->limit[length]) length++;
  return length;
}

inline uint32_t symbol_at(const HuffmanTable* table, uint32_t lookahead, uint32_t length) {
  uint32_t index =
      table->first_index[length] + ((lookahead - table->limit[length - 1]) >> (16 - length));
  if (index >= table->symbol_count) index = 0;
  return table->symbols[index];
}

}  // namespace

void build_huffman_table(const uint8_t* lengths, uint32_t count, HuffmanTable* table) {
  if (count > MAX_HUFFMAN_SYMBOLS) count = MAX_HUFFMAN_SYMBOLS;
  uint32_t count_of[16] = {};
  for (uint32_t s = 0; s < count; s++) {
    table->symbols[s] = 0;
    count_of[lengths[s] & 15]++;
  }
  count_of[0] = 0;

  table->limit[0] = 0;
  table->first_index[0] = 0;
  uint32_t code = 0;
  for (uint32_t length = 1; length <= MAX_CODE_LENGTH; length++) {
    code = (code + count_of[length]) * 2;
    uint32_t limit = code << (15 - length);
    table->limit[length] = limit > 0xFFFF ? 0xFFFF : limit;
    table->first_index[length] = table->first_index[length - 1] + count_of[length - 1];
  }

  uint32_t next[16];
  for (uint32_t length = 0; length < 16; length++) next[length] = table->first_index[length];
  for (uint32_t s = 0; s < count; s++) {
    uint32_t length = lengths[s] & 15;
    if (length != 0) table->symbols[next[length]++] = uint16_t(s);
  }
  table->symbol_count = count;

  // The code length grows with the look-ahead, so all look-aheads sharing the
  // top bits q decode alike when the lowest and the highest of them get the
  // same length L <= QUICK_BITS: then the limits involved are multiples of
  // 2^(16 - L) and the bits below the top ones cannot change the symbol.
  constexpr uint32_t low_bits = 16 - QUICK_BITS;
  uint32_t shortest = 1;
  for (uint32_t q = 0; q < (1u << QUICK_BITS); q++) {
    uint32_t lowest = q << low_bits;
    uint32_t highest = (lowest | ((1u << low_bits) - 1)) & 0xFFFE;
    shortest = code_length(table, lowest, shortest);
    if (shortest <= QUICK_BITS && highest < table->limit[shortest])
      table->quick[q] = uint16_t((symbol_at(table, lowest, shortest) << 4) | shortest);
    else
      table->quick[q] = uint16_t(shortest << 4);
  }
}

uint32_t long_code_entry(const HuffmanTable* table, uint32_t lookahead, uint32_t shortest_length) {
  uint32_t length = code_length(table, lookahead, shortest_length);
  return (symbol_at(table, lookahead, length) << 4) | length;
}
