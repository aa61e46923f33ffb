// Canonical Huffman decoding tables: built from 4-bit code lengths, decoded
// from a 16-bit look-ahead. Codes are assigned shortest first and, within one
// length, in increasing symbol order; codes outside the set still decode.
#pragma once
#include <stdint.h>

#include "unpack/bit_reader.h"

constexpr uint32_t MAX_CODE_LENGTH = 15;
constexpr uint32_t MAX_HUFFMAN_SYMBOLS = 299;  // the largest alphabet, the main one

// Leading bits resolved by one lookup in `quick`.
constexpr uint32_t QUICK_BITS = 10;

struct HuffmanTable {
  uint32_t symbol_count;
  // limit[L]: the end (exclusive) of all codes of lengths 1..L, left-justified
  // to 16 bits and capped at 0xFFFF; limit[0] = 0.
  uint32_t limit[16];
  // first_index[L]: where the symbols of length L start in `symbols`.
  uint32_t first_index[16];
  // The coded symbols by code length, then by value; 0 past the coded ones.
  uint16_t symbols[MAX_HUFFMAN_SYMBOLS];
  // One entry per value of the top QUICK_BITS bits of the look-ahead:
  // (symbol << 4) | length when every look-ahead with these top bits decodes
  // to that symbol and length; otherwise (shortest possible length << 4) with
  // a length field of 0, and decode_symbol searches the limits from there.
  uint16_t quick[1 << QUICK_BITS];
};

// Builds `table` for an alphabet of `count` symbols (at most 299); each length
// is taken AND 0x0F, 0 meaning the symbol has no code.
void build_huffman_table(const uint8_t* lengths, uint32_t count, HuffmanTable* table);

// The quick entry of a look-ahead whose top bits do not settle its code
// (symbol << 4 | length), searching the limits from shortest_length on.
uint32_t long_code_entry(const HuffmanTable* table, uint32_t lookahead, uint32_t shortest_length);

// Consumes one code and returns its symbol (always below symbol_count).
// Equivalent to: c = peek16() AND 0xFFFE; L = the smallest length 1..14 with
// c < limit[L], else 15; skip L bits; i = first_index[L] + ((c - limit[L-1])
// >> (16 - L)), replaced by 0 when i >= symbol_count; the symbol is symbols[i].
inline uint32_t decode_symbol(BitReader* reader, const HuffmanTable* table) {
  uint32_t lookahead = reader->peek16() & 0xFFFE;
  uint32_t entry = table->quick[lookahead >> (16 - QUICK_BITS)];
  if ((entry & 15) == 0) entry = long_code_entry(table, lookahead, entry >> 4);
  reader->skip_bits(entry & 15);
  return entry >> 4;
}
