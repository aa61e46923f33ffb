// Test-side assembler of filter programs, written from the byte-code format:
// the checksum byte, the static-data flag, commands with their 4- or 6-bit
// opcode field, byte-mode bit and each operand form, and the variable-length
// numbers. It also forges byte code of a given length and CRC-32, as a writer
// must for the well-known programs. Independent of the decoder's code on
// purpose.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "stream_builder.h"

namespace vm_assembler {

using Bytes = std::vector<uint8_t>;

// The four number forms: 00 + 4 bits, 01 + 8 bits (not below 16), 01 0000 +
// 8 bits for 0xFFFFFF00..FF, 10 + 16 bits, 11 + 32 bits; the shortest that fits.
inline void put_number(stream_builder::BitWriter& w, uint32_t v) {
  if (v < 16) {
    w.put(0, 2);
    w.put(v, 4);
  } else if (v < 256) {
    w.put(1, 2);
    w.put(v, 8);
  } else if (v >= 0xFFFFFF00) {
    w.put(1, 2);
    w.put(0, 4);
    w.put(v & 0xFF, 8);
  } else if (v < 0x10000) {
    w.put(2, 2);
    w.put(v, 16);
  } else {
    w.put(3, 2);
    w.put(v >> 16, 16);
    w.put(v & 0xFFFF, 16);
  }
}

// An operand as the program text names it.
struct Op {
  enum Kind { NONE, REG, IMM, MEM_REG, MEM_REG_BASE, MEM_BASE } kind = NONE;
  uint32_t reg = 0;
  uint32_t value = 0;  // immediate or base
};
inline Op R(uint32_t r) { return {Op::REG, r, 0}; }
inline Op I(uint32_t v) { return {Op::IMM, 0, v}; }
inline Op M(uint32_t r) { return {Op::MEM_REG, r, 0}; }
inline Op M(uint32_t r, uint32_t base) { return {Op::MEM_REG_BASE, r, base}; }
inline Op A(uint32_t address) { return {Op::MEM_BASE, 0, address}; }

// Operand counts and byte-mode bits of opcodes 0..39, from the command table.
inline int operand_count(int op) {
  static const int counts[40] = {2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1,
                                 1, 1, 0, 1, 2, 2, 2, 1, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 0};
  return counts[op];
}
inline bool has_byte_mode(int op) {
  static const bool modes[40] = {1, 1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0};
  return modes[op];
}

struct Program {
  stream_builder::BitWriter w;
  int commands = 0;

  // Static data (or none) comes first, right after the checksum byte.
  explicit Program(const Bytes& static_data = {}) {
    w.put(0, 8);  // checksum, set by bytes()
    if (static_data.empty()) {
      w.put(0, 1);
    } else {
      w.put(1, 1);
      put_number(w, uint32_t(static_data.size() - 1));
      for (uint8_t b : static_data) w.put(b, 8);
    }
  }

  void operand(const Op& o, bool byte_mode) {
    switch (o.kind) {
      case Op::NONE: break;
      case Op::REG: w.put(8 | o.reg, 4); break;
      case Op::IMM:
        w.put(0, 2);
        if (byte_mode)
          w.put(o.value, 8);
        else
          put_number(w, o.value);
        break;
      case Op::MEM_REG: w.put(2, 3); w.put(o.reg, 3); break;
      case Op::MEM_REG_BASE: w.put(6, 4); w.put(o.reg, 3); put_number(w, o.value); break;
      case Op::MEM_BASE: w.put(7, 4); put_number(w, o.value); break;
    }
  }

  // One command; a jump's target is given as the raw immediate the stream
  // carries (256 + index for an absolute target). The opcode field's first
  // bit chooses its form: 0 and three more bits for 0..7, 1 and five more
  // for 8..39 (the six bits code op + 24).
  Program& cmd(int op, Op a = {}, Op b = {}, bool byte_mode = false) {
    if (op < 8)
      w.put(op, 4);
    else
      w.put(op + 24, 6);
    if (has_byte_mode(op)) w.put(byte_mode ? 1 : 0, 1);
    if (operand_count(op) >= 1) operand(a, byte_mode);
    if (operand_count(op) == 2) operand(b, byte_mode);
    commands++;
    return *this;
  }
  Program& byte_cmd(int op, Op a, Op b = {}) { return cmd(op, a, b, true); }

  // The byte code with its checksum: the XOR of every byte after the first.
  Bytes bytes() const {
    Bytes code = w.bytes;
    uint8_t x = 0;
    for (size_t i = 1; i < code.size(); i++) x ^= code[i];
    code[0] = x;
    return code;
  }
};

// Opcode numbers, from the command table.
enum {
  MOV, CMP, ADD, SUB, JZ, JNZ, INC, DEC, JMP, XOR, AND, OR, TEST, JS, JNS, JB, JBE, JA, JAE,
  PUSH, POP, CALL, RET, NOT, SHL, SHR, SAR, NEG, PUSHA, POPA, PUSHF, POPF, MOVZX, MOVSX, XCHG,
  MUL, DIV, ADC, SBB, NOP
};

// CRC-32 bit by bit from the reflected polynomial: slow, short and independent
// of the engine's implementations.
inline uint32_t crc_of(const Bytes& b) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : b) {
    crc ^= byte;
    for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// Byte code of the given length that passes the checksum and has the given
// CRC-32. Bytes 1..4 are solved for over GF(2): the CRC of a fixed-length
// string is affine in its bits, and byte 0 (the XOR of the rest) is linear in
// them, so 32 unknown bits meet 32 equations.
inline Bytes forge_code(uint32_t length, uint32_t crc, uint8_t fill = 0x5A) {
  if (length < 5) throw std::invalid_argument("the code needs four free bytes after the checksum");
  Bytes base(length, fill);
  auto with_bits = [&](uint32_t unknowns) {
    Bytes b = base;
    for (int i = 0; i < 4; i++) b[1 + i] = uint8_t(unknowns >> (8 * i));
    uint8_t x = 0;
    for (size_t i = 1; i < b.size(); i++) x ^= b[i];
    b[0] = x;
    return b;
  };
  uint32_t c0 = crc_of(with_bits(0));
  uint32_t column[32];
  for (int j = 0; j < 32; j++) column[j] = crc_of(with_bits(1u << j)) ^ c0;
  // Solve sum(x_j * column[j]) = crc ^ c0 by Gauss-Jordan elimination on the
  // columns, remembering which unknowns make up each column.
  uint32_t combo[32];
  int pivot_bit[32];
  for (int j = 0; j < 32; j++) combo[j] = 1u << j;
  int rank = 0;
  for (int bit = 0; bit < 32 && rank < 32; bit++) {
    int pivot = -1;
    for (int j = rank; j < 32; j++)
      if (column[j] >> bit & 1) pivot = j;
    if (pivot < 0) continue;
    std::swap(column[rank], column[pivot]);
    std::swap(combo[rank], combo[pivot]);
    for (int j = 0; j < 32; j++)
      if (j != rank && (column[j] >> bit & 1)) {
        column[j] ^= column[rank];
        combo[j] ^= combo[rank];
      }
    pivot_bit[rank++] = bit;
  }
  uint32_t target = crc ^ c0, solution = 0;
  for (int r = 0; r < rank; r++)
    if (target >> pivot_bit[r] & 1) solution ^= combo[r];
  if (crc_of(with_bits(solution)) != crc)
    throw std::runtime_error("no byte string of this length has that CRC here");
  return with_bits(solution);
}

}  // namespace vm_assembler
