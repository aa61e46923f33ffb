// The in-memory decoder io: reads from a buffer, collects or checksums output.
#include "unpack/memory_io.h"

#include "crypt/crc32.h"

namespace {

// Puts a buffer behind both ends of a decoder: bind hands out the object's own address with the
// two callbacks, so the MemoryIo must stay in place while that io is used. Reads advance
// input_pos; writes append if asked, then count and checksum.
int32_t memory_read_packed(void* context, uint8_t* destination, uint32_t max_count) {
  MemoryIo* io = static_cast<MemoryIo*>(context);
  io->read_calls++;
  size_t left = io->input_size - io->input_pos;
  // A read that takes the last bytes still returns their count; the -1 comes with the next call.
  // PackedInput::refill turns it into false, but accepts 0 as a normal end.
  if (left == 0 && io->fail_at_end) return -1;
  size_t count = max_count;
  if (io->max_read != 0 && count > io->max_read) count = io->max_read;
  if (count > left) count = left;
  if (count) mem_copy(destination, io->input + io->input_pos, count);
  io->input_pos += count;
  return int32_t(count);
}

void memory_write_unpacked(void* context, const uint8_t* data, uint32_t size) {
  MemoryIo* io = static_cast<MemoryIo*>(context);
  io->write_calls++;
  if (io->keep_output) {
    size_t at = io->output.count();
    io->output.add(size);
    mem_copy(io->output.data() + at, data, size);
  }
  io->output_size += size;
  io->output_crc = crc32_update(io->output_crc, data, size);
}

}  // namespace

void MemoryIo::set_input(const void* data, size_t size) {
  input = static_cast<const uint8_t*>(data);
  input_size = size;
  input_pos = 0;
}

void MemoryIo::clear_output() {
  output.reset();
  output_size = 0;
  output_crc = 0xFFFFFFFF;
}

UnpackIo MemoryIo::bind() {
  return UnpackIo{this, memory_read_packed, memory_write_unpacked};
}
