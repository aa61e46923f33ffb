// The numbers of a PPM block in the stream, shared by the decoder and the
// encoder: the block header, the escape byte and the codes that follow it with
// the offsets their length and distance bytes are coded with, and the range
// coder's bounds. Constants only, like lz_tables.h for the LZ blocks.
#pragma once
#include <stdint.h>

// Block header flags, in its first byte; the low five bits give the order.
// The top bit is the one that tells a PPM block from a table set.
constexpr uint32_t PPM_BLOCK_HEADER_TOP = 0x80;
constexpr uint32_t PPM_HEADER_NEW_MODEL = 0x20;  // a memory size byte follows
constexpr uint32_t PPM_HEADER_ESCAPE = 0x40;     // a new escape byte follows
constexpr uint32_t PPM_HEADER_ORDER_MASK = 0x1F;

// The order a block header gives: 2..16, then 19, 22, .. 64; 1 frees the model.
inline uint32_t ppm_header_order(uint32_t flags) {
  uint32_t order = (flags & PPM_HEADER_ORDER_MASK) + 1;
  return order > 16 ? 16 + (order - 16) * 3 : order;
}

// The escape byte of a stream until a block header changes it.
constexpr uint32_t PPM_DEFAULT_ESCAPE = 2;

// What follows the escape byte in a PPM block.
enum PpmEscape : uint32_t {
  PPM_ESCAPE_NEW_BLOCK = 0,  // a block header (a table set or a PPM header)
  PPM_ESCAPE_LITERAL = 1,    // the escape byte itself
  PPM_ESCAPE_END_OF_FILE = 2,
  PPM_ESCAPE_FILTER = 3,     // a filter record
  PPM_ESCAPE_MATCH = 4,      // 3 distance bytes and a length byte
  PPM_ESCAPE_RUN = 5,        // a length byte: the byte before, repeated
};

// A match's three distance bytes (most significant first) hold the distance
// less PPM_MATCH_DISTANCE_BASE, its length byte the length less
// PPM_MATCH_LENGTH_BASE; a run's length byte holds the length less
// PPM_RUN_LENGTH_BASE, at distance 1.
constexpr uint32_t PPM_MATCH_DISTANCE_BASE = 2;
constexpr uint32_t PPM_MATCH_LENGTH_BASE = 32;
constexpr uint32_t PPM_RUN_LENGTH_BASE = 4;
constexpr uint32_t PPM_MATCH_MAX_LENGTH = 255 + PPM_MATCH_LENGTH_BASE;
constexpr uint32_t PPM_RUN_MAX_LENGTH = 255 + PPM_RUN_LENGTH_BASE;

// The carry-less range coder's bounds: a byte is shifted in while the top
// byte of the interval is settled, or while the range is below BOT.
constexpr uint32_t RANGE_TOP = 1u << 24;
constexpr uint32_t RANGE_BOT = 1u << 15;
