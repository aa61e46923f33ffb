// The PPM coder of the writer: the decoder's model driven from the other side,
// and the carry-less range encoder that the decoder reverses. Bytes go to a
// growable buffer; the caller places them in the stream after a block header.
#pragma once
#include <stdint.h>

#include "platform/runtime.h"
#include "unpack/ppm_format.h"
#include "unpack/ppm_model.h"

class RangeEncoder {
public:
  void start() {
    low = 0;
    range = 0xFFFFFFFF;
  }
  // Codes [low_count, high_count) of scale.
  void encode(uint32_t low_count, uint32_t high_count, uint32_t scale) {
    range /= scale;
    low += range * low_count;
    range *= high_count - low_count;
    normalise();
  }
  // Codes [low_count, high_count) of 2^bits.
  void encode_shift(uint32_t low_count, uint32_t high_count, uint32_t bits) {
    range >>= bits;
    low += range * low_count;
    range *= high_count - low_count;
    normalise();
  }
  // Writes the four bytes that settle the last interval.
  void flush() {
    for (int i = 0; i < 4; i++, low <<= 8) out->push(uint8_t(low >> 24));
  }
  GrowArray<uint8_t>* out = nullptr;

private:
  void normalise();
  uint32_t low = 0, range = 0xFFFFFFFF;
};

class PpmEncoder {
public:
  // A new model of the given order (2..64) in (memory_mb) MB, memory_mb 1..256;
  // false when the heap cannot be allocated.
  bool start(uint32_t order, uint32_t memory_mb);
  // Codes one byte; false when the model cannot code it (the writer then
  // ends the block and codes the data otherwise).
  bool encode_char(uint32_t byte);

  PpmModel model;
  RangeEncoder coder;
};
