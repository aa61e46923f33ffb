// Package-merge code-length computation and canonical code assignment for the
// encoder's Huffman tables (main, distance, low offset, length and pre-table).
#include "pack/huffman_encoder.h"

#include <algorithm>

void build_code_lengths(const uint32_t* freq, uint32_t count, uint32_t max_length,
                        uint8_t* lengths) {
  // Alphabets here have at most MAX_ALPHABET symbols and codes at most 15 bits.
  constexpr uint32_t MAX_ALPHABET = 512, MAX_LIST = 2 * MAX_ALPHABET;
  uint32_t used[MAX_ALPHABET];
  uint32_t n = 0;
  for (uint32_t s = 0; s < count; s++) {
    lengths[s] = 0;
    if (freq[s] && n < MAX_ALPHABET) used[n++] = s;
  }
  if (n == 0) return;
  if (n == 1) {
    lengths[used[0]] = 1;
    return;
  }
  std::stable_sort(used, used + n,
                   [freq](uint32_t a, uint32_t b) { return freq[a] < freq[b]; });

  // Package-merge: the list of the deepest level holds the leaves; every level
  // above merges the leaves with the pairs (packages) of the level below. Only
  // which items are packages matters afterwards, since the leaves of any
  // prefix of a list are always the lightest leaves.
  uint64_t leaf_weight[MAX_ALPHABET];
  for (uint32_t i = 0; i < n; i++) leaf_weight[i] = freq[used[i]];
  uint8_t is_package[16][MAX_LIST];
  uint64_t lists[2][MAX_LIST];
  uint64_t* below = lists[0];
  uint64_t* merged = lists[1];
  uint32_t below_count = n;
  for (uint32_t i = 0; i < n; i++) below[i] = leaf_weight[i];
  for (uint32_t i = 0; i < n; i++) is_package[max_length][i] = 0;
  for (uint32_t level = max_length - 1; level >= 1; level--) {
    uint32_t packages = below_count / 2;
    uint8_t* flags = is_package[level];
    uint32_t li = 0, pi = 0, m = 0;
    while (li < n || pi < packages) {
      uint64_t package_weight = pi < packages ? below[2 * pi] + below[2 * pi + 1] : 0;
      if (pi >= packages || (li < n && leaf_weight[li] <= package_weight)) {
        merged[m] = leaf_weight[li++];
        flags[m++] = 0;
      } else {
        merged[m] = package_weight;
        flags[m++] = 1;
        pi++;
      }
    }
    std::swap(below, merged);
    below_count = m;
  }

  // The 2n - 2 lightest items of the top list are chosen; each chosen leaf
  // adds one bit to its symbol, each chosen package chooses two items below.
  uint32_t take = 2 * n - 2;
  for (uint32_t level = 1; level <= max_length && take > 0; level++) {
    const uint8_t* flags = is_package[level];
    uint32_t leaves = 0, packages = 0;
    for (uint32_t i = 0; i < take; i++) (flags[i] ? packages : leaves)++;
    for (uint32_t i = 0; i < leaves; i++) lengths[used[i]]++;
    take = 2 * packages;
  }
}

void build_canonical_codes(const uint8_t* lengths, uint32_t count, uint16_t* codes) {
  uint32_t length_count[16] = {};
  for (uint32_t s = 0; s < count; s++) length_count[lengths[s] & 15]++;
  length_count[0] = 0;
  uint32_t next_code[16] = {};
  uint32_t code = 0;
  for (uint32_t l = 1; l < 16; l++) {
    next_code[l] = code;
    code = (code + length_count[l]) << 1;
  }
  for (uint32_t s = 0; s < count; s++) {
    uint32_t l = lengths[s] & 15;
    codes[s] = l ? uint16_t(next_code[l]++) : 0;
  }
}

uint64_t coded_size(const uint32_t* freq, const uint8_t* lengths, uint32_t count) {
  uint64_t bits = 0;
  for (uint32_t s = 0; s < count; s++) bits += uint64_t(freq[s]) * lengths[s];
  return bits;
}
