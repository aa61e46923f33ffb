// Token prices from symbol statistics (or from fixed tables) for the
// encoder's parsers.
#include "pack/price_model.h"

// Turns symbol counts or code lengths into integer costs that can be added along a path.
// set_initial feeds made-up counts to set; set and set_from_lengths fill the price of each symbol
// and then call derive, which adds the extra bits. This logarithm underlies the count-based
// prices: x must not be zero, and the fraction is cut to four bits, so 3 gives one whole bit plus
// 9 sixteenths, for 1.585.
uint32_t log2_price(uint32_t x) {
  uint32_t top = 31 - __builtin_clz(x);
  // Mantissa in [1, 2) as a 30-bit fixed-point number; each squaring yields
  // one more fractional bit of the logarithm.
  uint64_t m = top >= 30 ? uint64_t(x) >> (top - 30) : uint64_t(x) << (30 - top);
  uint32_t fraction = 0;
  for (int i = 0; i < 4; i++) {
    m = (m * m) >> 30;
    fraction <<= 1;
    if (m >= (uint64_t(1) << 31)) {
      fraction |= 1;
      m >>= 1;
    }
  }
  return top * PRICE_BIT + fraction;
}

namespace {

// Prices of one alphabet: -log2((2 * count + 1) / (2 * total + size)).
void alphabet_prices(const uint32_t* counts, uint32_t size, uint32_t* prices) {
  // Counting each symbol as 2 * count + 1 gives unseen ones a finite price. Counts 3, 1, 0, 0
  // total 12, with shares of 7, 3, 1 and 1.
  uint64_t total = size;
  for (uint32_t s = 0; s < size; s++) total += 2 * uint64_t(counts[s]);
  while (total >= (uint64_t(1) << 31)) total >>= 1;  // counts this large never occur per block
  uint32_t total_price = log2_price(uint32_t(total));
  for (uint32_t s = 0; s < size; s++) {
    uint64_t c = 2 * uint64_t(counts[s]) + 1;
    // The total may have been halved above; the cap keeps the subtraction below from wrapping.
    if (c > total) c = total;
    uint32_t price = total_price - log2_price(uint32_t(c));
    if (price < PRICE_BIT) price = PRICE_BIT;  // a Huffman code takes at least one bit
    prices[s] = price;
  }
}

}  // namespace

void PriceModel::set(const SymbolCounts& counts) {
  alphabet_prices(counts.main(), MAIN_SYMBOLS, main);
  alphabet_prices(counts.low_offset(), LOW_OFFSET_SYMBOLS, low);
  uint32_t slots[DISTANCE_SYMBOLS];
  alphabet_prices(counts.distance(), DISTANCE_SYMBOLS, slots);
  for (uint32_t s = 0; s < DISTANCE_SYMBOLS; s++) distance_slot_price[s] = slots[s];
  alphabet_prices(counts.length(), LENGTH_SYMBOLS, length_symbols);
  // The average is weighted by use, with eight bits assumed when no literal was counted.
  uint64_t literal_count = 0, literal_sum = 0;
  for (uint32_t s = 0; s < 256; s++) {
    literal_count += counts.main()[s];
    literal_sum += uint64_t(counts.main()[s]) * main[s];
  }
  average_literal = literal_count ? uint32_t(literal_sum / literal_count) : 8 * PRICE_BIT;
  derive();
}

void PriceModel::set_initial() {
  SymbolCounts counts;
  counts.clear();
  uint32_t* m = counts.main();
  // Only the proportions within an alphabet matter. The long-match slots fall from 300 to 90 over
  // the first eight and stay at 40 after that.
  for (uint32_t s = 0; s < 256; s++) m[s] = 16;
  m[SYMBOL_REPEAT_MATCH] = 20;
  const uint32_t cache[4] = {300, 120, 80, 60};
  for (uint32_t k = 0; k < 4; k++) m[SYMBOL_DISTANCE_CACHE + k] = cache[k];
  for (uint32_t k = 0; k < 8; k++) m[SYMBOL_SHORT_MATCH + k] = 40;
  for (uint32_t k = 0; k < 28; k++) m[SYMBOL_LONG_MATCH + k] = k < 8 ? 300 - 30 * k : 40;
  for (uint32_t k = 0; k < DISTANCE_SYMBOLS; k++) counts.distance()[k] = 60;
  for (uint32_t k = 0; k < 16; k++) counts.low_offset()[k] = 30;
  for (uint32_t k = 0; k < LENGTH_SYMBOLS; k++) counts.length()[k] = k < 8 ? 200 - 20 * k : 20;
  set(counts);
}

void PriceModel::set_from_lengths(const uint8_t* lengths) {
  // A length of zero means the symbol has no code. Its price is prohibitive but finite, so paths
  // through it can still be compared.
  const uint32_t uncoded = 1000 * PRICE_BIT;
  auto price = [&](uint32_t i) { return lengths[i] ? lengths[i] * PRICE_BIT : uncoded; };
  for (uint32_t s = 0; s < MAIN_SYMBOLS; s++) main[s] = price(s);
  for (uint32_t s = 0; s < LOW_OFFSET_SYMBOLS; s++) low[s] = price(LOW_OFFSET_TABLE_START + s);
  for (uint32_t s = 0; s < DISTANCE_SYMBOLS; s++)
    distance_slot_price[s] = price(DISTANCE_TABLE_START + s);
  for (uint32_t s = 0; s < LENGTH_SYMBOLS; s++) length_symbols[s] = price(LENGTH_TABLE_START + s);
  // There are no counts here, so the average gives each coded literal equal weight.
  uint32_t coded = 0, sum = 0;
  for (uint32_t s = 0; s < 256; s++)
    if (lengths[s]) {
      coded++;
      sum += main[s];
    }
  average_literal = coded ? sum / coded : 8 * PRICE_BIT;
  derive();
}

// Must run once after each fresh fill, since it adds to distance_slot_price in place and a second
// call would count the extra bits twice.
void PriceModel::derive() {
  for (uint32_t s = 0; s < DISTANCE_SYMBOLS; s++) {
    uint32_t bits = DISTANCE_BITS[s];
    // From this slot on four of the extra bits are left out, as the low-offset alphabet has prices
    // of its own in low.
    if (s >= FIRST_LOW_OFFSET_SLOT) bits -= 4;
    distance_slot_price[s] += bits * PRICE_BIT;
  }
  // v is a length less the shortest its token kind allows, as parse_window indexes these tables.
  // Slot and extra bits are summed here once, which leaves one lookup per length tried.
  for (uint32_t v = 0; v < 256; v++) {
    uint32_t slot = length_slot(v);
    uint32_t extra = LENGTH_BITS[slot] * PRICE_BIT;
    cache_length[v] = length_symbols[slot] + extra;
    long_length[v] = main[SYMBOL_LONG_MATCH + slot] + extra;
  }
}
