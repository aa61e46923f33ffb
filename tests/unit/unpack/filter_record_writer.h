// Filter records written into hand-built LZ streams, field by field as the
// stream carries them after main symbol 257: a program's number, the block's
// start and length, registers, byte code and global data.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "stream_builder.h"
#include "vm_assembler.h"

namespace filter_record_writer {

using stream_builder::BitWriter;
using vm_assembler::Bytes;
using stream_builder::StreamWriter;
using vm_assembler::put_number;

// One filter record as the stream carries it after main symbol 257.
struct Record {
  std::optional<uint32_t> number;  // none: the last filter
  uint32_t start = 0;
  bool start_258 = false;
  std::optional<uint32_t> length;  // none: inherited
  std::vector<std::pair<int, uint32_t>> registers;
  Bytes code;  // for a new definition
  std::optional<uint32_t> global_size;
  Bytes global;
};

inline void write_record(StreamWriter& s, const Record& r) {
  BitWriter body;
  uint32_t flags = 0;
  if (r.number) {
    flags |= 0x80;
    put_number(body, *r.number);
  }
  if (r.start_258) flags |= 0x40;
  put_number(body, r.start);
  if (r.length) {
    flags |= 0x20;
    put_number(body, *r.length);
  }
  if (!r.registers.empty()) {
    flags |= 0x10;
    uint32_t mask = 0;
    for (auto& [i, v] : r.registers) mask |= 1u << i;
    body.put(mask, 7);
    for (int i = 0; i < 7; i++)
      for (auto& [j, v] : r.registers)
        if (j == i) put_number(body, v);
  }
  if (!r.code.empty()) {
    put_number(body, uint32_t(r.code.size()));
    for (uint8_t b : r.code) body.put(b, 8);
  }
  if (r.global_size) {
    flags |= 0x08;
    put_number(body, *r.global_size);
    for (uint8_t b : r.global) body.put(b, 8);
  }
  body.align();
  size_t n = body.bytes.size();
  s.main(257);
  if (n <= 6) {
    s.bits(flags | uint32_t(n - 1), 8);
  } else if (n < 7 + 256) {
    s.bits(flags | 6, 8);
    s.bits(uint32_t(n - 7), 8);
  } else {
    s.bits(flags | 7, 8);
    s.bits(uint32_t(n), 16);
  }
  for (uint8_t b : body.bytes) s.bits(b, 8);
}

// A program that loops for ever, made different from every other by the
// constant it first loads, so that each record brings a definition of its own.
inline Bytes looping_program(uint32_t constant) {
  using namespace vm_assembler;
  Program p;
  p.cmd(MOV, R(0), I(constant))  // 0
      .cmd(INC, R(1))            // 1
      .cmd(JMP, I(256 + 1));     // 2
  return p.bytes();
}

}  // namespace filter_record_writer
