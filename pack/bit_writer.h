// Bit output of the compressed streams: bits go into each byte most significant
// first, bytes in increasing order, exactly as the decoder's bit reader takes
// them. Appends to a byte vector owned by the caller.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

class BitWriter {
public:
  explicit BitWriter(std::vector<uint8_t>* out = nullptr) : out_(out) {}

  void set_output(std::vector<uint8_t>* out) { out_ = out; }

  // Writes the low `count` bits of value (count = 0..32), highest first.
  void put(uint32_t value, uint32_t count) {
    if (count == 0) return;
    if (count > 24) {
      put(value >> 16, count - 16);
      put(value & 0xFFFF, 16);
      return;
    }
    acc_ = (acc_ << count) | (value & ((1u << count) - 1));
    held_ += count;
    while (held_ >= 8) {
      held_ -= 8;
      out_->push_back(uint8_t(acc_ >> held_));
    }
    written_ += count;
  }

  // Pads with zero bits up to the next byte boundary.
  void align() { put(0, (8 - held_) & 7); }

  // Bits written since the writer was created.
  uint64_t bit_count() const { return written_; }

private:
  std::vector<uint8_t>* out_;
  uint64_t acc_ = 0;
  uint32_t held_ = 0;  // bits in acc_ not yet stored (0..7 between calls)
  uint64_t written_ = 0;
};
