// Length-limited Huffman codes for the encoder: optimal code lengths of at most
// 15 bits from symbol counts (package-merge), and the canonical codes the
// decoder assigns to a set of lengths.
#pragma once
#include <stdint.h>

// Fills lengths[0..count) with code lengths of at most max_length bits that
// minimise the sum of freq * length. Symbols with frequency 0 get length 0; a
// lone used symbol gets length 1. Requires 2^max_length >= the number of used
// symbols. Deterministic: ties are broken by symbol value.
void build_code_lengths(const uint32_t* freq, uint32_t count, uint32_t max_length,
                        uint8_t* lengths);

// The codes the decoder assigns: shorter codes first, within one length in
// increasing symbol order. codes[s] holds the lengths[s] low bits of the code.
void build_canonical_codes(const uint8_t* lengths, uint32_t count, uint16_t* codes);

// Sum of freq * length over the alphabet.
uint64_t coded_size(const uint32_t* freq, const uint8_t* lengths, uint32_t count);
