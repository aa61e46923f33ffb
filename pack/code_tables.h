// The table set of one block (code lengths and codes of its four alphabets)
// and the table header that transmits it: the pre-table, the run codes 16 to
// 19, and lengths either absolute or relative to the previous set.
#pragma once
#include <stdint.h>

#include <vector>

#include "pack/bit_writer.h"
#include "unpack/lz_tables.h"

// Symbol counts of one block, in table-set order (main, distance, low offset,
// length), as the lengths of a table set are laid out.
struct SymbolCounts {
  uint32_t count[TABLE_SET_LENGTHS];

  void clear();
  void add(const SymbolCounts& other);
  uint32_t* main() { return count; }
  uint32_t* distance() { return count + DISTANCE_TABLE_START; }
  uint32_t* low_offset() { return count + LOW_OFFSET_TABLE_START; }
  uint32_t* length() { return count + LENGTH_TABLE_START; }
  const uint32_t* main() const { return count; }
  const uint32_t* distance() const { return count + DISTANCE_TABLE_START; }
  const uint32_t* low_offset() const { return count + LOW_OFFSET_TABLE_START; }
  const uint32_t* length() const { return count + LENGTH_TABLE_START; }
};

struct TableSet {
  uint8_t lengths[TABLE_SET_LENGTHS];
  uint16_t codes[TABLE_SET_LENGTHS];
};

// Optimal lengths (at most 15 bits) for each of the four alphabets, and codes.
void build_table_set(const SymbolCounts& counts, TableSet* set);
// Codes for lengths already in set->lengths.
void assign_table_codes(TableSet* set);
// Bits the counted symbols take with these lengths; UINT64_MAX when a counted
// symbol has no code.
uint64_t coded_bits(const SymbolCounts& counts, const uint8_t* lengths);

// How a table header will be written.
struct TableHeaderPlan {
  bool delta = false;  // lengths relative to the previous set (header bit 14)
  uint8_t pretable[PRETABLE_SYMBOLS] = {};
  struct Item {
    uint8_t symbol;      // pre-table symbol 0..19
    uint8_t extra_bits;  // 0, 3 or 7
    uint8_t extra;       // value of the extra bits
  };
  std::vector<Item> items;
  uint32_t bits = 0;  // header size from its two flag bits on (the alignment before it excluded)
};

// Plans the cheaper of the absolute and the relative form of `lengths`;
// `previous` are the lengths the decoder holds from the last set it read
// (all zero at the start of a stream). Returns plan->bits.
uint32_t plan_table_header(const uint8_t* lengths, const uint8_t* previous,
                           TableHeaderPlan* plan);
// Aligns to a byte and writes the header (block kind LZ).
void write_table_header(const TableHeaderPlan& plan, BitWriter* out);
