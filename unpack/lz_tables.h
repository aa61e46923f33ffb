// The fixed numbers of the LZ stream: window size, alphabet sizes and the base
// and extra-bit tables of lengths and distances. Shared by the decoder and the
// encoder, which must agree on every one of them.
#pragma once
#include <stdint.h>

constexpr uint32_t WINDOW_SIZE = 0x400000;  // 4 MB
constexpr uint32_t WINDOW_MASK = WINDOW_SIZE - 1;

// Alphabets: main (literals 0-255, end of block 256, filter record 257, repeat
// 258, distance cache 259-262, short matches 263-270, long matches 271-298),
// distance slots, low four distance bits (16: repeat the last ones), lengths of
// distance-cache matches, and the pre-table that codes the code lengths.
constexpr uint32_t MAIN_SYMBOLS = 299;
constexpr uint32_t DISTANCE_SYMBOLS = 60;
constexpr uint32_t LOW_OFFSET_SYMBOLS = 17;
constexpr uint32_t LENGTH_SYMBOLS = 28;
constexpr uint32_t PRETABLE_SYMBOLS = 20;
// The code lengths of one table set, in the order main, distance, low offset,
// length.
constexpr uint32_t TABLE_SET_LENGTHS =
    MAIN_SYMBOLS + DISTANCE_SYMBOLS + LOW_OFFSET_SYMBOLS + LENGTH_SYMBOLS;  // 404
constexpr uint32_t DISTANCE_TABLE_START = MAIN_SYMBOLS;                           // 299
constexpr uint32_t LOW_OFFSET_TABLE_START = DISTANCE_TABLE_START + DISTANCE_SYMBOLS;  // 359
constexpr uint32_t LENGTH_TABLE_START = LOW_OFFSET_TABLE_START + LOW_OFFSET_SYMBOLS;  // 376

constexpr uint32_t SYMBOL_END_OF_BLOCK = 256;
constexpr uint32_t SYMBOL_FILTER = 257;
constexpr uint32_t SYMBOL_REPEAT_MATCH = 258;
constexpr uint32_t SYMBOL_DISTANCE_CACHE = 259;  // 259-262: cache entries 0-3
constexpr uint32_t SYMBOL_SHORT_MATCH = 263;     // 263-270: 8 short-distance slots
constexpr uint32_t SYMBOL_LONG_MATCH = 271;      // 271-298: 28 length slots
constexpr uint32_t LOW_OFFSET_REPEAT = 16;       // low-offset symbol: reuse the last low part
constexpr uint32_t LOW_OFFSET_REPEAT_COUNT = 15; // later matches that reuse it too

// Length slots: four slots per number of extra bits from 1 to 5 after eight
// slots without; each base is the previous one plus 2^(its extra bits).
// Long matches add 3 to the result, distance-cache matches 2.
inline constexpr uint8_t LENGTH_BASE[LENGTH_SYMBOLS] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t LENGTH_BITS[LENGTH_SYMBOLS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Distance slots: the number of slots with b extra bits is 4, 2, 2, ... 2 for
// b = 0..15, 14 for b = 16, none for 17 and 12 for 18; each base is the
// previous one plus 2^(its extra bits), so the last slot ends at 0x400000.
// A match distance is base + 1 + the extra bits.
inline constexpr uint32_t DISTANCE_BASE[DISTANCE_SYMBOLS] = {
    0,       1,       2,       3,       4,       6,       8,       12,      16,      24,
    32,      48,      64,      96,      128,     192,     256,     384,     512,     768,
    1024,    1536,    2048,    3072,    4096,    6144,    8192,    12288,   16384,   24576,
    32768,   49152,   65536,   98304,   131072,  196608,  262144,  327680,  393216,  458752,
    524288,  589824,  655360,  720896,  786432,  851968,  917504,  983040,  1048576, 1310720,
    1572864, 1835008, 2097152, 2359296, 2621440, 2883584, 3145728, 3407872, 3670016, 3932160};
inline constexpr uint8_t DISTANCE_BITS[DISTANCE_SYMBOLS] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,
    9,  9,  10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18, 18};
// Slots from this one on take their low four distance bits from the low-offset
// table; their other extra bits are read as the high part.
constexpr uint32_t FIRST_LOW_OFFSET_SLOT = 10;

// Short matches (length 2): distance = base + 1 + the extra bits.
inline constexpr uint8_t SHORT_DISTANCE_BASE[8] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t SHORT_DISTANCE_BITS[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Long matches at these distances and beyond are one byte longer each.
constexpr uint32_t LONG_DISTANCE_1 = 0x2000;
constexpr uint32_t LONG_DISTANCE_2 = 0x40000;

// The longest match one decoding step writes: long slot 27 with all 5 extra
// bits set, plus 3, plus 2 for a distance beyond LONG_DISTANCE_2.
constexpr uint32_t MAX_MATCH_LENGTH = 224 + 31 + 3 + 2;  // 260
