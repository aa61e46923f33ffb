// Canonical Huffman decoding tables: built from 4-bit code lengths and read
// with one lookup of the first bits, plus a second one in a subtable for the
// longer codes. Codes are assigned shortest first and, within one length, in
// increasing symbol order; bit patterns outside the set still decode.
#pragma once
#include <stdint.h>

#include "unpack/bit_reader.h"

constexpr uint32_t MAX_CODE_LENGTH = 15;
constexpr uint32_t MAX_HUFFMAN_SYMBOLS = 299;  // the largest alphabet, the main one

// A table entry is either a code, (symbol << 16) | its length (1..15), or a
// link, (first subtable entry << 16) | ENTRY_SUBTABLE | the subtable's index
// bits: the bits after the root ones that pick the code's entry there.
constexpr uint32_t ENTRY_SUBTABLE = 0x10;
constexpr uint32_t ENTRY_LENGTH_MASK = 15;

// Room for the root entries and every subtable a set of `symbols` lengths can
// need. A root entry needs a subtable only when a boundary between decoded
// symbols falls strictly inside its range of look-aheads: the start of a code
// longer than the root bits, the end of the coded range, or the point past it
// where the decoded symbol changes from 0 to the first coded one. There are at
// most symbols + 2 of them, and no subtable exceeds 15 - root bits.
constexpr uint32_t decode_table_size(uint32_t symbols, uint32_t root_bits) {
  return (1u << root_bits) + ((symbols + 2) << (MAX_CODE_LENGTH - root_bits));
}

template <uint32_t SYMBOLS, uint32_t ROOT_BITS>
struct HuffmanTable {
  static constexpr uint32_t symbols = SYMBOLS;
  static constexpr uint32_t root_bits = ROOT_BITS;
  uint32_t entries[decode_table_size(SYMBOLS, ROOT_BITS)];
};

// Fills `entries` (decode_table_size(count, root_bits) of them) for an
// alphabet of `count` symbols; each length is taken AND 0x0F, 0 meaning the
// symbol has no code. Every 16-bit look-ahead c then decodes as follows: with
// c AND 0xFFFE, L is the smallest length 1..14 whose codes (with all shorter
// ones) end above c, else 15; the symbol is the one at c's position among the
// codes of length L, the first coded symbol of all when that position lies
// past the alphabet, and 0 when it lies past the coded symbols.
void build_huffman_table(const uint8_t* lengths, uint32_t count, uint32_t root_bits,
                         uint32_t* entries);

template <class Table>
void build_huffman_table(const uint8_t* lengths, uint32_t count, Table* table) {
  if (count > Table::symbols) count = Table::symbols;
  build_huffman_table(lengths, count, Table::root_bits, table->entries);
}

// The entry of the code at the top of `bits`, a machine word whose highest
// 15 bits are valid input: a code entry, never a link.
inline uint32_t lookup_code(const uint32_t* entries, uint32_t root_bits, BitWord bits) {
  uint32_t entry = entries[bits >> (WORD_BITS - root_bits)];
  if (entry & ENTRY_SUBTABLE)
    entry = entries[(entry >> 16) +
                    ((bits << root_bits) >> (WORD_BITS - (entry & ENTRY_LENGTH_MASK)))];
  return entry;
}

template <class Table>
inline uint32_t lookup_code(const Table& table, BitWord bits) {
  return lookup_code(table.entries, Table::root_bits, bits);
}

// Consumes one code from a byte-position reader and returns its symbol.
template <class Table>
inline uint32_t decode_symbol(BitReader* reader, const Table& table) {
  uint32_t entry = lookup_code(table, BitWord(reader->peek16()) << (WORD_BITS - 16));
  reader->skip_bits(entry & ENTRY_LENGTH_MASK);
  return entry >> 16;
}
