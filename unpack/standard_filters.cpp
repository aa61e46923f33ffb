// The seven well-known filter programs as native routines: recognised by the
// length and CRC-32 of their byte code, run as plain loops over VM memory.
#include "crypt/crc32.h"
#include "unpack/audio_predictor.h"
#include "unpack/filter_vm.h"

namespace {

// Code holds a call or jump opcode in only a few bytes of a hundred, so the
// scan looks at a machine word of bytes at a time: the mask has the high bit
// of every byte that equals E8 (or E9 as well, with the low bit ignored),
// found without a branch per byte, and only those bytes are visited.
using ScanWord = size_t;
constexpr ScanWord EVERY_BYTE = ~ScanWord(0) / 0xFF;  // 0x01 in every byte
constexpr int32_t SCAN_BYTES = int32_t(sizeof(ScanWord));

ScanWord load_scan_word(const uint8_t* p) {
  if (SCAN_BYTES == 8) return ScanWord(load_le64(p));
  return ScanWord(load_le32(p));
}

int32_t lowest_byte(ScanWord mask) {
  if (SCAN_BYTES == 8) return __builtin_ctzll(uint64_t(mask)) >> 3;
  return __builtin_ctz(uint32_t(mask)) >> 3;
}

ScanWord opcode_mask(ScanWord bytes, ScanWord ignored_bits) {
  constexpr ScanWord LOW7 = EVERY_BYTE * 0x7F;
  ScanWord x = (bytes ^ EVERY_BYTE * 0xE8) & ~ignored_bits;
  return ~(((x & LOW7) + LOW7) | x) & ~LOW7;
}

void x86_filter(uint8_t* mem, int32_t n, uint32_t offset, bool jumps_too) {
  if (n >= CODE_FILTER_LIMIT || n < 5) return;
  ScanWord ignored_bits = jumps_too ? EVERY_BYTE : 0;
  // An opcode is looked for at positions up to n - 5, its operand behind it.
  int32_t last = n - 5, i = 0;
  while (i <= last) {
    if (i + SCAN_BYTES - 1 > last) {
      uint8_t opcode = mem[i];
      if (opcode != 0xE8 && !(jumps_too && opcode == 0xE9)) {
        i++;
        continue;
      }
    } else {
      ScanWord found = opcode_mask(load_scan_word(mem + i), ignored_bits);
      if (!found) {
        i += SCAN_BYTES;
        continue;
      }
      i += lowest_byte(found);
    }
    uint32_t value = load_le32(mem + i + 1);
    uint32_t restored = x86_restore_target(value, uint32_t(i + 1) + offset);
    if (restored != value) store_le32(mem + i + 1, restored);
    i += 5;
  }
}

// Which of a bundle's three instruction slots can hold a branch, by template.
constexpr uint8_t IA64_BRANCH_SLOTS[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

void ia64_filter(uint8_t* mem, int32_t n, uint32_t position) {
  if (n >= CODE_FILTER_LIMIT || n < 22) return;
  uint32_t bundle = position >> 4;
  for (int32_t pos = 0; pos < n - 21; pos += 16, bundle++) {
    uint8_t* b = mem + pos;
    int32_t kind = int32_t(b[0] & 0x1F) - 16;
    uint32_t slots = kind >= 0 ? IA64_BRANCH_SLOTS[kind] : 0;
    for (uint32_t slot = 0; slot < 3; slot++) {
      if (!(slots >> slot & 1)) continue;
      uint32_t start = 41 * slot + 5;
      // The 4-bit opcode of the slot, then its 20-bit target: each read as the
      // little-endian word at the field's byte, shifted into place.
      uint32_t op_bit = start + 37, target_bit = start + 13;
      if (((load_le32(b + op_bit / 8) >> (op_bit % 8)) & 0xF) != 5) continue;
      uint8_t* p = b + target_bit / 8;
      uint32_t shift = target_bit % 8, word = load_le32(p);
      uint32_t target = ((word >> shift) - bundle) & 0xFFFFF;
      store_le32(p, (word & ~(0xFFFFFu << shift)) | target << shift);
    }
  }
}

// Positions in the output area, kept inside the address space whatever the
// record's registers say.
inline uint8_t& out_at(uint8_t* mem, int32_t n, int32_t i) {
  return mem[uint32_t(n + i) & VM_MEMORY_MASK];
}

void rgb_filter(uint8_t* mem, int32_t n, uint32_t width_register, uint32_t first_register) {
  const uint8_t* src = mem;
  int32_t width = int32_t(width_register - 3);
  for (int32_t channel = 0; channel < 3; channel++) {
    uint32_t prev = 0;
    for (int32_t i = channel; i < n; i += 3) {
      uint32_t prediction = prev;
      int32_t upper = int32_t(uint32_t(i) - uint32_t(width));
      if (upper >= 3)
        prediction = uint32_t(rgb_prediction(int32_t(prev), out_at(mem, n, upper), out_at(mem, n, upper - 3)));
      prev = (prediction - *src++) & 0xFF;
      mem[n + i] = uint8_t(prev);
    }
  }
  // Red and blue were coded as differences from green. A negative first
  // position starts at the first pixel inside the output instead of before it.
  int32_t i = int32_t(first_register);
  if (i < 0) i = (i % 3 + 3) % 3;
  for (; i < n - 2; i += 3) {
    uint8_t green = mem[n + i + 1];
    mem[n + i] = uint8_t(mem[n + i] + green);
    mem[n + i + 2] = uint8_t(mem[n + i + 2] + green);
  }
}

void audio_filter(uint8_t* mem, int32_t n, uint32_t channels_register) {
  const uint8_t* src = mem;
  // A channel beyond the block has no samples; this also bounds the loop.
  int32_t channels = int32_t(channels_register);
  if (channels > n) channels = n;
  for (int32_t channel = 0; channel < channels; channel++) {
    AudioPredictor predictor;
    for (int64_t i = channel; i < n; i += channels) {
      int32_t prediction = predictor.predict();
      uint32_t s = *src++;
      int32_t sample = (prediction - int32_t(s)) & 0xFF;
      mem[n + i] = uint8_t(sample);
      predictor.update(sample, s);
    }
  }
}

void delta_filter(uint8_t* mem, int32_t n, uint32_t channels_register) {
  const uint8_t* src = mem;
  uint32_t channels = channels_register;
  if (channels > uint32_t(n)) channels = uint32_t(n);
  for (uint32_t channel = 0; channel < channels; channel++) {
    uint8_t prev = 0;
    for (uint32_t at = uint32_t(n) + channel; at < 2 * uint32_t(n); at += channels) {
      prev = uint8_t(prev - *src++);
      mem[at] = prev;
    }
  }
}

void upper_case_filter(uint8_t* mem, int32_t n) {
  int32_t src = 0, dst = n;
  while (src < n) {
    uint8_t b = mem[src++];
    if (b == 2) {
      // Reads one byte past the block when its last byte is 2: the first
      // output position, which is still inside the memory.
      b = mem[src++];
      if (b != 2) b = uint8_t(b - 32);
    }
    mem[dst++] = b;
  }
  store_le32(mem + VM_GLOBAL_ADDRESS + VM_GLOBAL_RESULT_SIZE, uint32_t(dst - n));
}

}  // namespace

uint32_t find_standard_filter(const uint8_t* code, uint32_t length) {
  uint32_t crc = ~crc32_update(0xFFFFFFFF, code, length);
  for (const StandardProgram& p : STANDARD_PROGRAMS)
    if (p.length == length && p.crc == crc) return p.filter;
  return FILTER_NONE;
}

void run_standard_filter(FilterVm* vm, uint32_t filter) {
  uint8_t* mem = vm->memory;
  const uint32_t* r = vm->registers;
  int32_t n = int32_t(r[4]);
  switch (filter) {
    case FILTER_X86_CALL:
    case FILTER_X86_CALL_JUMP:
      x86_filter(mem, n, r[6], filter == FILTER_X86_CALL_JUMP);
      return;
    case FILTER_IA64_BRANCH:
      ia64_filter(mem, n, r[6]);
      return;
    case FILTER_RGB_IMAGE:
    case FILTER_AUDIO:
    case FILTER_DELTA:
      // These write their result behind the block and say so even when the
      // block is too large to be processed.
      store_le32(mem + VM_GLOBAL_ADDRESS + VM_GLOBAL_RESULT_POSITION, uint32_t(n));
      if (n >= DATA_FILTER_LIMIT || n <= 0) return;
      if (filter == FILTER_RGB_IMAGE)
        rgb_filter(mem, n, r[0], r[1]);
      else if (filter == FILTER_AUDIO)
        audio_filter(mem, n, r[0]);
      else
        delta_filter(mem, n, r[0]);
      return;
    case FILTER_UPPER_CASE:
      if (n >= DATA_FILTER_LIMIT) return;
      if (n < 0) n = 0;
      upper_case_filter(mem, n);
      store_le32(mem + VM_GLOBAL_ADDRESS + VM_GLOBAL_RESULT_POSITION, uint32_t(n));
      return;
    default:
      return;
  }
}
