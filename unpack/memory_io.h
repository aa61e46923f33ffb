// A decoder io over memory: packed bytes come from one buffer, unpacked bytes
// are collected in a growing array (or only counted and checksummed). Serves
// the tests, the encoder's checks and the benchmarks.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/runtime.h"
#include "unpack/unpack_io.h"

struct MemoryIo {
  // Source: input[input_pos .. input_size) is still to be read.
  const uint8_t* input = nullptr;
  size_t input_size = 0;
  size_t input_pos = 0;
  // Most bytes one read hands out (0: as many as asked). Pieces of at least 32
  // bytes keep the decoder's look-ahead inside the data; smaller ones imitate
  // a source that ends early.
  uint32_t max_read = 0;
  // Once the input is exhausted, reads return -1 instead of 0.
  bool fail_at_end = false;

  // Sink: with keep_output the bytes are appended to `output`; in every case
  // they are counted and fed into output_crc (CRC-32, not complemented).
  bool keep_output = true;
  GrowArray<uint8_t> output;
  uint64_t output_size = 0;
  uint32_t output_crc = 0xFFFFFFFF;

  uint32_t read_calls = 0;
  uint32_t write_calls = 0;

  // Sets the next input (the caller keeps the bytes alive) and rewinds it;
  // output and counters stay.
  void set_input(const void* data, size_t size);
  // Forgets the output collected so far and restarts its count and CRC.
  void clear_output();
  // The io to hand to a decoder; it refers to this object.
  UnpackIo bind();
};
