// Table sets of the encoder: code lengths from counts, and the table header
// written with the pre-table and run codes in whichever form is smaller.
#include "pack/code_tables.h"

#include <string.h>

#include "pack/huffman_encoder.h"

namespace {

constexpr uint32_t ALPHABET_START[4] = {0, DISTANCE_TABLE_START, LOW_OFFSET_TABLE_START,
                                        LENGTH_TABLE_START};
constexpr uint32_t ALPHABET_SIZE[4] = {MAIN_SYMBOLS, DISTANCE_SYMBOLS, LOW_OFFSET_SYMBOLS,
                                       LENGTH_SYMBOLS};
constexpr uint32_t UNUSABLE = 1u << 20;

// Pre-table symbols: 0..15 a length (or its change), 16/17 repeat the previous
// length 3..10 / 11..138 times, 18/19 that many zero lengths.
constexpr uint32_t PRE_REPEAT_SHORT = 16, PRE_REPEAT_LONG = 17, PRE_ZEROS_SHORT = 18,
                   PRE_ZEROS_LONG = 19;

// Bits of the pre-table itself: four per length, 15 escaped as 15,0 and zero
// runs of 3 to 17 written as 15, run - 2.
uint32_t pretable_bits(const uint8_t* pre) {
  uint32_t bits = 0;
  for (uint32_t i = 0; i < PRETABLE_SYMBOLS;) {
    if (pre[i] == 0) {
      uint32_t run = 0;
      while (i + run < PRETABLE_SYMBOLS && pre[i + run] == 0 && run < 17) run++;
      if (run >= 3) {
        bits += 8;
        i += run;
        continue;
      }
      bits += 4;
      i++;
    } else {
      bits += pre[i] == 15 ? 8 : 4;
      i++;
    }
  }
  return bits;
}

// Cheapest item sequence for the lengths under the given pre-table symbol
// costs (by dynamic programming from the end); returns its bits.
uint32_t choose_items(const uint8_t* lengths, const uint8_t* base, const uint32_t* cost,
                      std::vector<TableHeaderPlan::Item>* items) {
  const uint32_t n = TABLE_SET_LENGTHS;
  uint32_t best[TABLE_SET_LENGTHS + 1];
  uint32_t step[TABLE_SET_LENGTHS];  // positions covered | run symbol << 8; 1 = single
  uint32_t zero_run[TABLE_SET_LENGTHS + 1], same_run[TABLE_SET_LENGTHS + 1];
  zero_run[n] = same_run[n] = 0;
  for (uint32_t i = n; i-- > 0;) {
    zero_run[i] = lengths[i] == 0 ? 1 + zero_run[i + 1] : 0;
    same_run[i] = (i > 0 && lengths[i] == lengths[i - 1]) ? 1 + same_run[i + 1] : 0;
  }
  best[n] = 0;
  for (uint32_t i = n; i-- > 0;) {
    uint32_t single = (lengths[i] - base[i]) & 15;
    uint32_t b = cost[single] + best[i + 1];
    uint32_t s = 1;
    // Runs of zeros (18, 19) and repeats of the previous length (16, 17).
    for (uint32_t short_symbol : {PRE_ZEROS_SHORT, PRE_REPEAT_SHORT}) {
      uint32_t run = short_symbol == PRE_ZEROS_SHORT ? zero_run[i] : same_run[i];
      if (run > 138) run = 138;
      // Runs of 11 and more all cost the same: only the longest is tried.
      for (uint32_t r = 3; r <= run; r = (r < 10 || r == run) ? r + 1 : run) {
        uint32_t c = r <= 10 ? cost[short_symbol] + 3 : cost[short_symbol + 1] + 7;
        c += best[i + r];
        if (c < b) {
          b = c;
          s = r | (short_symbol << 8);
        }
      }
    }
    best[i] = b;
    step[i] = s;
  }
  if (items) {
    items->clear();
    for (uint32_t i = 0; i < n;) {
      uint32_t s = step[i] & 0xFF;
      uint32_t symbol = step[i] >> 8;
      TableHeaderPlan::Item item;
      if (s == 1) {
        item = {uint8_t((lengths[i] - base[i]) & 15), 0, 0};
      } else if (s <= 10) {
        item = {uint8_t(symbol), 3, uint8_t(s - 3)};
      } else {
        item = {uint8_t(symbol + 1), 7, uint8_t(s - 11)};
      }
      items->push_back(item);
      i += s;
    }
  }
  return best[0];
}

// Plans one form (absolute when base is all zero) into plan; returns its bits.
uint32_t plan_form(const uint8_t* lengths, const uint8_t* base, TableHeaderPlan* plan) {
  uint32_t cost[PRETABLE_SYMBOLS];
  for (uint32_t s = 0; s < PRETABLE_SYMBOLS; s++) cost[s] = 5;
  uint32_t freq[PRETABLE_SYMBOLS];
  // Two rounds: item choice under estimated costs, then under the costs of the
  // pre-table those items give; the final pre-table fits the final items.
  for (int round = 0; round < 2; round++) {
    choose_items(lengths, base, cost, &plan->items);
    memset(freq, 0, sizeof freq);
    for (const auto& item : plan->items) freq[item.symbol]++;
    build_code_lengths(freq, PRETABLE_SYMBOLS, 15, plan->pretable);
    for (uint32_t s = 0; s < PRETABLE_SYMBOLS; s++)
      cost[s] = plan->pretable[s] ? plan->pretable[s] : UNUSABLE;
  }
  choose_items(lengths, base, cost, &plan->items);
  memset(freq, 0, sizeof freq);
  for (const auto& item : plan->items) freq[item.symbol]++;
  build_code_lengths(freq, PRETABLE_SYMBOLS, 15, plan->pretable);
  uint32_t bits = 2 + pretable_bits(plan->pretable);
  for (const auto& item : plan->items) bits += plan->pretable[item.symbol] + item.extra_bits;
  plan->bits = bits;
  return bits;
}

}  // namespace

void SymbolCounts::clear() { memset(count, 0, sizeof count); }

void SymbolCounts::add(const SymbolCounts& other) {
  for (uint32_t i = 0; i < TABLE_SET_LENGTHS; i++) count[i] += other.count[i];
}

void build_table_set(const SymbolCounts& counts, TableSet* set) {
  for (int a = 0; a < 4; a++)
    build_code_lengths(counts.count + ALPHABET_START[a], ALPHABET_SIZE[a], 15,
                       set->lengths + ALPHABET_START[a]);
  assign_table_codes(set);
}

void assign_table_codes(TableSet* set) {
  for (int a = 0; a < 4; a++)
    build_canonical_codes(set->lengths + ALPHABET_START[a], ALPHABET_SIZE[a],
                          set->codes + ALPHABET_START[a]);
}

uint64_t coded_bits(const SymbolCounts& counts, const uint8_t* lengths) {
  uint64_t bits = 0;
  for (uint32_t i = 0; i < TABLE_SET_LENGTHS; i++) {
    if (!counts.count[i]) continue;
    if (!lengths[i]) return UINT64_MAX;
    bits += uint64_t(counts.count[i]) * lengths[i];
  }
  return bits;
}

uint32_t plan_table_header(const uint8_t* lengths, const uint8_t* previous,
                           TableHeaderPlan* plan) {
  static const uint8_t zeros[TABLE_SET_LENGTHS] = {};
  plan_form(lengths, zeros, plan);
  plan->delta = false;
  bool previous_all_zero = memcmp(previous, zeros, TABLE_SET_LENGTHS) == 0;
  if (!previous_all_zero) {
    TableHeaderPlan relative;
    if (plan_form(lengths, previous, &relative) < plan->bits) {
      *plan = relative;
      plan->delta = true;
    }
  }
  return plan->bits;
}

void write_table_header(const TableHeaderPlan& plan, BitWriter* out) {
  out->align();
  out->put(plan.delta ? 1 : 0, 2);  // bit 15: 0 (LZ block); bit 14: relative lengths
  const uint8_t* pre = plan.pretable;
  for (uint32_t i = 0; i < PRETABLE_SYMBOLS;) {
    if (pre[i] == 0) {
      uint32_t run = 0;
      while (i + run < PRETABLE_SYMBOLS && pre[i + run] == 0 && run < 17) run++;
      if (run >= 3) {
        out->put(15, 4);
        out->put(run - 2, 4);
        i += run;
        continue;
      }
      out->put(0, 4);
      i++;
    } else if (pre[i] == 15) {
      out->put(15, 4);
      out->put(0, 4);
      i++;
    } else {
      out->put(pre[i], 4);
      i++;
    }
  }
  uint16_t codes[PRETABLE_SYMBOLS];
  build_canonical_codes(pre, PRETABLE_SYMBOLS, codes);
  for (const auto& item : plan.items) {
    out->put(codes[item.symbol], pre[item.symbol]);
    out->put(item.extra, item.extra_bits);
  }
}
