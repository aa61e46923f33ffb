// The packed input buffer: its refill, which moves the unread bytes to the
// front only now and then, and the byte reads of PPM blocks.
#include "unpack/packed_input.h"

#include "platform/runtime.h"

namespace {
// A refill moves the unread input to the front only past this position, so
// most refills just append.
constexpr int32_t INPUT_MOVE_THRESHOLD = 0x4000;
}  // namespace

bool PackedInput::allocate() {
  if (reader.buffer) return true;
  if (!create_bit_reader(&reader)) return false;
  rewind();
  return true;
}

void PackedInput::release() { free_bit_reader(&reader); }

void PackedInput::rewind() {
  reader.byte_pos = 0;
  reader.bit_pos = 0;
  input_end = 0;
  refill_border = 0;
}

bool PackedInput::refill() {
  int32_t remaining = input_end - reader.byte_pos;
  if (remaining < 0) return false;  // the reader has run past the data
  if (reader.byte_pos > INPUT_MOVE_THRESHOLD) {
    if (remaining > 0) mem_move(reader.buffer, reader.buffer + reader.byte_pos, size_t(remaining));
    reader.byte_pos = 0;
    input_end = remaining;
  }
  uint32_t room = uint32_t(INPUT_BUFFER_SIZE - input_end) & ~15u;
  int32_t count = io->read_packed(io->context, reader.buffer + input_end, room);
  if (count > 0) input_end += count;
  refill_border = input_end - MAIN_LOOP_MARGIN;
  return count >= 0;
}

uint32_t PackedInput::next_byte() {
  if (reader.byte_pos > INPUT_BUFFER_SIZE - MAIN_LOOP_MARGIN || reader.byte_pos >= input_end) refill();
  if (reader.byte_pos < input_end) return reader.buffer[reader.byte_pos++];
  reader.byte_pos = input_end + 1;
  return 0;
}
