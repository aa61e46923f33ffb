// Building the decoding tables from code lengths.
#include "unpack/huffman.h"

namespace {

// The canonical code of a set of lengths, in the terms the decoding rule uses.
struct CanonicalCode {
  uint32_t symbol_count;
  uint32_t coded_count;
  // limit[L]: the end (exclusive) of all codes of lengths 1..L, left-justified
  // to 16 bits and capped at 0xFFFF; limit[0] = 0.
  uint32_t limit[16];
  // first_index[L]: where the symbols of length L start in `symbols`.
  uint32_t first_index[16];
  // The coded symbols by code length, then by value; 0 past the coded ones.
  uint16_t symbols[MAX_HUFFMAN_SYMBOLS];
};

void assign_codes(const uint8_t* lengths, uint32_t count, CanonicalCode* code) {
  uint32_t count_of[16] = {};
  for (uint32_t s = 0; s < count; s++) {
    code->symbols[s] = 0;
    count_of[lengths[s] & 15]++;
  }
  count_of[0] = 0;

  code->limit[0] = 0;
  code->first_index[0] = 0;
  uint32_t next_code = 0;
  for (uint32_t length = 1; length <= MAX_CODE_LENGTH; length++) {
    next_code = (next_code + count_of[length]) * 2;
    uint32_t limit = next_code << (15 - length);
    code->limit[length] = limit > 0xFFFF ? 0xFFFF : limit;
    code->first_index[length] = code->first_index[length - 1] + count_of[length - 1];
  }
  code->coded_count = code->first_index[15] + count_of[15];

  uint32_t next[16];
  for (uint32_t length = 0; length < 16; length++) next[length] = code->first_index[length];
  for (uint32_t s = 0; s < count; s++) {
    uint32_t length = lengths[s] & 15;
    if (length != 0) code->symbols[next[length]++] = uint16_t(s);
  }
  code->symbol_count = count;
}

// The code length of a look-ahead: the smallest L from `start` up to 14 whose
// limit lies above it, else 15. Limits never decrease with L, so a search may
// start at any length known not to exceed the answer.
inline uint32_t code_length(const CanonicalCode& code, uint32_t lookahead, uint32_t start) {
  uint32_t length = start;
  while (length < MAX_CODE_LENGTH && lookahead >= code.limit[length]) length++;
  return length;
}

// The look-ahead's position in the coded order, before the rules for
// positions past the coded symbols or the alphabet.
inline uint32_t code_index(const CanonicalCode& code, uint32_t lookahead, uint32_t length) {
  return code.first_index[length] + ((lookahead - code.limit[length - 1]) >> (16 - length));
}

inline uint32_t code_entry(const CanonicalCode& code, uint32_t lookahead, uint32_t length) {
  uint32_t index = code_index(code, lookahead, length);
  if (index >= code.symbol_count) index = 0;
  return (uint32_t(code.symbols[index]) << 16) | length;
}

}  // namespace

// Look-aheads are walked in increasing order, so their lengths never
// decrease. Limits of length L are multiples of 2^(16 - L): all look-aheads
// that share their top L bits have the same length when one of them has
// length L, and the same symbol.
void build_huffman_table(const uint8_t* lengths, uint32_t count, uint32_t root_bits,
                         uint32_t* entries) {
  CanonicalCode code;
  assign_codes(lengths, count, &code);
  const uint32_t low_bits = 16 - root_bits;
  const uint32_t root_size = 1u << root_bits;
  uint32_t next_subtable = root_size;
  uint32_t length = 1;
  for (uint32_t q = 0; q < root_size;) {
    uint32_t lowest = q << low_bits;
    length = code_length(code, lowest, length);
    if (length <= root_bits) {
      // A code this short covers whole root entries.
      uint32_t entry = code_entry(code, lowest, length);
      uint32_t end = ((lowest >> (16 - length)) + 1) << (root_bits - length);
      for (; q < end; q++) entries[q] = entry;
      continue;
    }
    uint32_t highest = (lowest | ((1u << low_bits) - 1)) & 0xFFFE;
    uint32_t high_length = code_length(code, highest, length);
    if (high_length == length) {
      // One length throughout: one symbol when one position, and also when
      // every position lies past the coded symbols on the same side of the
      // alphabet's end (all 0, or all the first coded symbol).
      uint32_t first = code_index(code, lowest, length);
      uint32_t last = code_index(code, highest, length);
      if (first == last || (first >= code.coded_count &&
                            (first >= code.symbol_count || last < code.symbol_count))) {
        entries[q++] = code_entry(code, lowest, length);
        continue;
      }
    }
    uint32_t sub_bits = high_length - root_bits;
    entries[q++] = (next_subtable << 16) | ENTRY_SUBTABLE | sub_bits;
    uint32_t sub_length = length;
    for (uint32_t j = 0; j < (1u << sub_bits); j++) {
      uint32_t lookahead = lowest | (j << (low_bits - sub_bits));
      sub_length = code_length(code, lookahead, sub_length);
      entries[next_subtable + j] = code_entry(code, lookahead, sub_length);
    }
    next_subtable += 1u << sub_bits;
  }
}
