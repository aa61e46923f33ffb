// Estimated bit costs of tokens for the parsers, from the symbol counts of
// recent blocks (-log2 of a symbol's share), in sixteenths of a bit and with
// integers only, so that output never depends on floating-point details.
#pragma once
#include <stdint.h>

#include "pack/code_tables.h"
#include "pack/lz_tokens.h"

constexpr uint32_t PRICE_BIT = 16;  // one bit

// 16 * log2(x), x >= 1, truncated.
uint32_t log2_price(uint32_t x);

struct PriceModel {
  uint32_t main[MAIN_SYMBOLS];
  uint32_t low[LOW_OFFSET_SYMBOLS];
  // Slot code plus its extra bits (without the low four bits of slots from 10).
  uint32_t distance_slot_price[DISTANCE_SYMBOLS];
  // By length value: slot code plus extra bits, for cache and long matches.
  uint32_t cache_length[256];
  uint32_t long_length[256];
  // Literal price averaged over the counted literals.
  uint32_t average_literal;

  // Prices from counts; symbols not counted cost a little more than the
  // rarest counted one.
  void set(const SymbolCounts& counts);
  // A neutral start before any statistics exist.
  void set_initial();
  // The exact costs of fixed tables; symbols without a code cost so much
  // that a parse avoids them wherever it can.
  void set_from_lengths(const uint8_t* lengths);

  uint32_t literal(uint8_t byte) const { return main[byte]; }
  uint32_t repeat() const { return main[SYMBOL_REPEAT_MATCH]; }
  uint32_t distance_cost(uint32_t distance) const {
    uint32_t value = distance - 1;
    uint32_t slot = distance_slot(value);
    uint32_t cost = distance_slot_price[slot];
    if (slot >= FIRST_LOW_OFFSET_SLOT) cost += low[value & 15];
    return cost;
  }
  uint32_t long_match(uint32_t length, uint32_t distance) const {
    return long_length[length - long_min_length(distance)] + distance_cost(distance);
  }
  uint32_t cache_match(uint32_t index, uint32_t length) const {
    return main[SYMBOL_DISTANCE_CACHE + index] + cache_length[length - 2];
  }
  uint32_t short_match(uint32_t distance) const {
    uint32_t slot = short_slot(distance - 1);
    return main[SYMBOL_SHORT_MATCH + slot] + SHORT_DISTANCE_BITS[slot] * PRICE_BIT;
  }

private:
  void derive();
  uint32_t length_symbols[LENGTH_SYMBOLS];
};
