// The bit reader's input buffer: allocated once with its slack, never cleared
// again, so bytes past the filled part read as whatever was there before.
#include "unpack/bit_reader.h"

#include "platform/runtime.h"

bool create_bit_reader(BitReader* reader) {
  reader->buffer = static_cast<uint8_t*>(heap_alloc(INPUT_BUFFER_SIZE + INPUT_BUFFER_SLACK));
  if (!reader->buffer) return false;
  mem_fill(reader->buffer, 0, INPUT_BUFFER_SIZE + INPUT_BUFFER_SLACK);
  reader->byte_pos = 0;
  reader->bit_pos = 0;
  return true;
}

void free_bit_reader(BitReader* reader) {
  heap_free(reader->buffer);
  reader->buffer = nullptr;
}
