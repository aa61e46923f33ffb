// How the decoder reaches its data: the owner binds a source of packed bytes
// and a sink of unpacked bytes as two plain functions with a context pointer,
// so the archive's data pipeline, an in-memory buffer or a test script can
// serve without virtual calls.
#pragma once
#include <stdint.h>

struct UnpackIo {
  void* context;  // passed back to both functions as it is

  // Stores up to max_count packed (already decrypted) bytes at destination and
  // returns how many: 0 when the current file's packed data is exhausted, -1
  // when it cannot be read. max_count is always a multiple of 16. The decoder
  // expects full reads until the data ends; a read error stops it.
  int32_t (*read_packed)(void* context, uint8_t* destination, uint32_t max_count);

  // Takes size unpacked bytes (size > 0), in output order.
  void (*write_unpacked)(void* context, const uint8_t* data, uint32_t size);
};

// An io with nothing to read (every read fails) that drops all output: what a
// decoder holds until its owner binds a real one.
UnpackIo unbound_unpack_io();
