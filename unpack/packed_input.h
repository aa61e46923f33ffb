// The decoder's packed input: the buffer the bit reader reads, how far it is
// filled, and its refill from the owner's source. LZ blocks read it as bits,
// PPM blocks as whole bytes, so both decoders share it and neither needs the
// other to get at the data.
#pragma once
#include <stdint.h>

#include "unpack/bit_reader.h"
#include "unpack/unpack_io.h"

// Room the main loop keeps between the read position and the end of the
// input: one whole decoding step needs at most 64 bits.
constexpr int32_t MAIN_LOOP_MARGIN = 30;

struct PackedInput {
  BitReader reader;
  int32_t input_end;      // valid bytes at the start of reader.buffer
  int32_t refill_border;  // input_end - MAIN_LOOP_MARGIN: the main loop refills beyond it
  const UnpackIo* io;     // the owner's source, which it may rebind between files

  // False when the buffer cannot be allocated; the caller reports it.
  bool allocate();
  void release();
  // Forgets what the buffer holds; the next read starts at its first bit.
  void rewind();
  // Appends to the buffer from io; false when the reader has run past the
  // data or the data cannot be read. A source at its end is no failure.
  bool refill();
  // The next whole byte; past the data, zeros, and the reader is left past
  // input_end so that the main loop's refill ends decoding.
  uint32_t next_byte();
};
