// Decoding of PPM blocks: the block header, the range decoder, and the bytes
// of the model's contexts one at a time. The LZ decoder's main loop calls
// decode_char and interprets the escape byte and the codes after it; the
// input comes from the buffer the two share.
#pragma once
#include <stdint.h>

#include "unpack/packed_input.h"
#include "unpack/ppm_format.h"
#include "unpack/ppm_model.h"

struct RangeDecoder {
  uint32_t low, code, range;
  uint32_t low_count, high_count, scale;
};

class PpmDecoder {
public:
  // Reads its bytes from input, which the LZ decoder shares.
  explicit PpmDecoder(PackedInput* input) : input(input) {}

  // Reads a block header; may change the escape byte. True when a model is
  // ready. A heap that cannot be allocated sets out_of_memory (for the owner
  // to report) and gives false.
  bool init_block(uint32_t* escape_char);
  // The next byte, or -1 when the data is damaged.
  int decode_char();

  PpmModel model;
  RangeDecoder coder = {};
  bool out_of_memory = false;

private:
  uint32_t next_byte();
  void normalise();
  bool decode_binary(uint32_t context);
  bool decode_first(uint32_t context);
  bool decode_masked(uint32_t context);
  PackedInput* input;
};
