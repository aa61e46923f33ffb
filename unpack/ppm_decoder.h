// Decoding of PPM blocks: the block header, the range decoder, and the bytes
// of the model's contexts one at a time. The LZ decoder's main loop calls
// decode_char and interprets the escape byte and the codes after it.
#pragma once
#include <stdint.h>

#include "unpack/ppm_model.h"

class LzDecoder;

// Block header flags, in its first byte; the low five bits give the order.
// The top bit is the one that tells a PPM block from a table set.
constexpr uint32_t PPM_BLOCK_HEADER_TOP = 0x80;
constexpr uint32_t PPM_HEADER_NEW_MODEL = 0x20;  // a memory size byte follows
constexpr uint32_t PPM_HEADER_ESCAPE = 0x40;     // a new escape byte follows
constexpr uint32_t PPM_HEADER_ORDER_MASK = 0x1F;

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

// The carry-less range coder's bounds: a byte is shifted in while the top
// byte of the interval is settled, or while the range is below BOT.
constexpr uint32_t RANGE_TOP = 1u << 24;
constexpr uint32_t RANGE_BOT = 1u << 15;

// The order a block header gives: 2..16, then 19, 22, .. 64; 1 frees the model.
inline uint32_t ppm_header_order(uint32_t flags) {
  uint32_t order = (flags & PPM_HEADER_ORDER_MASK) + 1;
  return order > 16 ? 16 + (order - 16) * 3 : order;
}

struct RangeDecoder {
  uint32_t low, code, range;
  uint32_t low_count, high_count, scale;
};

class PpmDecoder {
public:
  explicit PpmDecoder(LzDecoder* source) : source(source) {}

  // Reads a block header; may change the escape byte. True when a model is
  // ready. A heap that cannot be allocated is the memory error.
  bool init_block(uint32_t* escape_char);
  // The next byte, or -1 when the data is damaged.
  int decode_char();

  PpmModel model;
  RangeDecoder coder = {};

private:
  uint32_t next_byte();
  void normalise();
  bool decode_binary(uint32_t context);
  bool decode_first(uint32_t context);
  bool decode_masked(uint32_t context);
  LzDecoder* source;
};
