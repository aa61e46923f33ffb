// The filter VM on programs assembled by hand from the command table, with the
// expected registers, flags and memory worked out here; and the seven native
// routines on small blocks whose results are worked out from their
// descriptions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "unpack/filter_vm.h"
#include "vm_assembler.h"

using namespace vm_assembler;

namespace {

using Regs = std::array<uint32_t, 7>;

struct Vm {
  FilterVm vm;
  FilterProgram program;

  explicit Vm(const Bytes& code) {
    EXPECT_TRUE(vm.allocate());
    vm.prepare_program(code.data(), uint32_t(code.size()), &program);
  }
  explicit Vm(const Program& p) : Vm(p.bytes()) {}
  // Runs with R0..R6 and the fixed globals (block length n at 0x1C, result
  // position 0 at 0x20).
  void run(const Regs& regs = {}, uint32_t n = 0) {
    std::memcpy(program.init_registers, regs.data(), sizeof program.init_registers);
    program.global_data.set_size(VM_FIXED_GLOBALS);
    std::memset(program.global_data.data(), 0, VM_FIXED_GLOBALS);
    store_le32(&program.global_data[VM_GLOBAL_RESULT_SIZE], n);
    vm.execute_program(&program);
  }
  uint32_t word(uint32_t address) const { return load_le32(vm.memory + address); }
};

}  // namespace

TEST(FilterVmNumbers, EveryForm) {
  struct Case {
    Bytes bits;
    uint32_t value;
    uint32_t consumed;
  } cases[] = {
      {{0x14, 0x00}, 5, 6},                           // 00 0101
      {{0x43, 0xFC}, 0xFFFFFFFF, 14},                 // 01 0000 11111111
      {{0x44, 0x00}, 16, 10},                         // 01 00010000
      {{0x40, 0x14}, 0xFFFFFF05, 14},                 // 01 0000 00000101
      {{0x7F, 0xC0}, 0xFF, 10},                       // 01 11111111
      {{0x80, 0x04, 0x80}, 0x0012, 18},               // 10 + 16 bits
      {{0xC4, 0x8D, 0x15, 0x9E, 0x00}, 0x12345678, 34}, // 11 + 32 bits
  };
  for (const Case& c : cases) {
    VmBits bits{c.bits.data(), uint32_t(c.bits.size()), 0};
    EXPECT_EQ(read_vm_number(&bits), c.value);
    EXPECT_EQ(bits.bit, c.consumed);
  }
  // Reading past the bytes given reads zeros.
  Bytes one = {0xFF};
  VmBits bits{one.data(), 1, 4};
  EXPECT_EQ(bits.read(16), 0xF000u);
}

// One operation on R0 and R1 after the flags were set by pushf/popf of a
// constant: the result, both operands afterwards and the flags.
TEST(FilterVmCommands, ArithmeticAndFlagRules) {
  constexpr uint32_t C = VM_FLAG_CARRY, Z = VM_FLAG_ZERO, S = VM_FLAG_SIGN;
  struct Case {
    const char* name;
    int op;
    bool byte_mode;
    uint32_t a, b, flags_in;
    uint32_t a_out, b_out, flags_out;
  } cases[] = {
      {"mov", MOV, false, 5, 7, 0, 7, 7, 0},
      {"mov byte", MOV, true, 0x12345678, 0x1AB, C, 0x123456AB, 0x1AB, C},
      {"cmp below", CMP, false, 5, 7, 0, 5, 7, S | C},
      {"cmp equal", CMP, false, 7, 7, C, 7, 7, Z},
      {"add carry", ADD, false, 0xFFFFFFFF, 2, 0, 1, 2, C},
      {"add sign", ADD, false, 0x7FFFFFFF, 1, 0, 0x80000000, 1, S},
      {"add zero clears carry", ADD, false, 0xFFFFFFFF, 1, 0, 0, 1, Z},
      {"add byte 0xFF + 1", ADD, true, 0xFF, 1, 0, 0, 1, 0},
      {"sub borrow", SUB, false, 3, 5, 0, 0xFFFFFFFE, 5, S | C},
      {"sub byte", SUB, true, 0x10, 0x20, 0, 0xF0, 0x20, S | C},
      {"inc to zero", INC, false, 0xFFFFFFFF, 0, C, 0, 0, Z},
      {"dec to -1", DEC, false, 0, 0, C, 0xFFFFFFFF, 0, S},
      {"xor", XOR, false, 0xF0F0, 0xFF00, C, 0x0FF0, 0xFF00, 0},
      {"and sign", AND, false, 0x80000001, 0x80000000, 0, 0x80000000, 0x80000000, S},
      {"or zero", OR, false, 0, 0, 0, 0, 0, Z},
      {"test keeps a", TEST, false, 0x0F, 0xF0, 0, 0x0F, 0xF0, Z},
      {"not keeps flags", NOT, false, 0x0F0F0F0F, 0, C, 0xF0F0F0F0, 0, C},
      {"not byte", NOT, true, 0x12345678, 0, 0, 0x12345687, 0, 0},
      {"shl carry", SHL, false, 0x80000001, 1, 0, 2, 1, C},
      {"shl by 0", SHL, false, 1, 0, 0, 1, 0, C},
      {"shl by 33", SHL, false, 1, 33, 0, 2, 33, 0},
      {"shr carry", SHR, false, 3, 1, 0, 1, 1, C},
      {"sar sign", SAR, false, 0x80000000, 4, 0, 0xF8000000, 4, S},
      {"neg", NEG, false, 1, 0, 0, 0xFFFFFFFF, 0, S | C},
      {"neg zero", NEG, false, 0, 0, 0, 0, 0, Z},
      {"movzx", MOVZX, false, 0xFFFFFFFF, 0x1F0, 0, 0xF0, 0x1F0, 0},
      {"movsx", MOVSX, false, 0, 0x80, 0, 0xFFFFFF80, 0x80, 0},
      {"xchg", XCHG, false, 1, 2, 0, 2, 1, 0},
      {"xchg byte", XCHG, true, 0x1122, 0x3344, 0, 0x1144, 0x3322, 0},
      {"mul low half, flags kept", MUL, false, 0x10000, 0x10001, C, 0x10000, 0x10001, C},
      {"div", DIV, false, 7, 2, 0, 3, 2, 0},
      {"div by zero", DIV, false, 7, 0, 0, 7, 0, 0},
      {"adc", ADC, false, 1, 1, C, 3, 1, 0},
      {"adc wraps to zero", ADC, false, 0xFFFFFFFF, 0, C, 0, 0, Z},
      {"adc full circle", ADC, false, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
      {"sbb", SBB, false, 5, 3, C, 1, 3, 0},
      {"sbb full circle", SBB, false, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
  };
  for (const Case& c : cases) {
    Program p;
    p.cmd(PUSH, I(c.flags_in)).cmd(POPF).cmd(c.op, R(0), R(1), c.byte_mode);
    Vm vm(p);
    vm.run({c.a, c.b});
    EXPECT_EQ(vm.vm.registers[0], c.a_out) << c.name;
    EXPECT_EQ(vm.vm.registers[1], c.b_out) << c.name;
    EXPECT_EQ(vm.vm.flags, c.flags_out) << c.name;
  }
}

TEST(FilterVmCommands, OperandForms) {
  Program p;
  p.cmd(MOV, M(2), I(0x11223344))           // [R2]
      .cmd(MOV, M(2, 8), R(0))              // [R2 + base]
      .cmd(MOV, A(0x20), I(0xAABBCCDD))     // [base]
      .byte_cmd(MOV, A(0x30), I(0x7F))      // byte immediate
      .byte_cmd(MOV, M(3), R(1))            // one byte of R1 into memory
      .cmd(MOV, M(4, 0x10), I(0x55667788))  // address wraps at the top
      .cmd(MOV, A(0x3FFFE), I(0x99AABBCC))  // the last addresses reach the slack
      .cmd(MOVZX, R(5), A(0x21));           // a memory byte, zero-extended
  Vm vm(p);
  vm.run({0x01020304, 0xEEFF, 0x100, 0x200, 0x3FFF8});
  uint8_t* m = vm.vm.memory;
  EXPECT_EQ(vm.word(0x100), 0x11223344u);
  EXPECT_EQ(vm.word(0x108), 0x01020304u);
  EXPECT_EQ(vm.word(0x20), 0xAABBCCDDu);
  EXPECT_EQ(m[0x30], 0x7F);
  EXPECT_EQ(m[0x31], 0);
  EXPECT_EQ(m[0x200], 0xFF);
  EXPECT_EQ(m[0x201], 0);
  EXPECT_EQ(vm.word(0x8), 0x55667788u);  // (0x3FFF8 + 0x10) & 0x3FFFF
  EXPECT_EQ(m[0x3FFFE], 0xCC);
  EXPECT_EQ(m[0x3FFFF], 0xBB);
  EXPECT_EQ(m[0x40000], 0xAA);  // slack, not address 0
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(vm.vm.registers[5], 0xCCu);
}

TEST(FilterVmCommands, WritingToAnImmediateChangesItForLaterRuns) {
  Program p;
  p.cmd(XCHG, R(0), I(5));
  Vm vm(p);
  vm.run({9});
  EXPECT_EQ(vm.vm.registers[0], 5u);
  vm.run({9});
  EXPECT_EQ(vm.vm.registers[0], 9u);  // the constant now holds the 9 of the first run
}

// Commands 0 and 1 add 1 to R0, command 2 jumps with the given immediate,
// commands 3..29 add 1 each: R0 counts the adds that ran.
TEST(FilterVmCommands, JumpTargetsAndTheStepLimit) {
  struct Case {
    uint32_t immediate;
    uint32_t r0;
  } cases[] = {
      {256 + 10, 2 + 20},  // absolute index 10
      {5, 2 + 23},         // below 8: the offset itself, to 7
      {20, 2 + 16},        // 16..135: offset n - 8, to 14
      {140, 2},            // 136..255: offset n - 264, before the start: the program ends
      {9, 2},              // 8..15: offset n - 16, before the start
      {256 + 40, 2},       // past the last command: the program ends
  };
  for (const Case& c : cases) {
    Program p;
    p.cmd(ADD, R(0), I(1)).cmd(ADD, R(0), I(1)).cmd(JMP, I(c.immediate));
    for (int i = 3; i < 30; i++) p.cmd(ADD, R(0), I(1));
    Vm vm(p);
    vm.run();
    EXPECT_EQ(vm.vm.registers[0], c.r0) << c.immediate;
  }

  // Backwards: command 0 jumps to 20, which jumps back by the immediate's
  // offset; the adds from there up to 18 run, then 19 ends the program.
  for (const Case& c : {Case{255, 19 - 11}, Case{250, 19 - 6}, Case{9, 19 - 13}}) {
    Program p;
    p.cmd(JMP, I(256 + 20));
    for (int i = 1; i < 19; i++) p.cmd(ADD, R(0), I(1));
    p.cmd(JMP, I(256 + 100)).cmd(JMP, I(c.immediate));
    Vm vm(p);
    vm.run();
    EXPECT_EQ(vm.vm.registers[0], c.r0) << c.immediate;
  }

  // A jump to itself runs until the step limit; the program is then disabled
  // (its first command became a return) and does nothing in later runs.
  Program p;
  p.cmd(ADD, R(0), I(1)).cmd(JMP, I(0));
  Vm vm(p);
  vm.run({0});
  EXPECT_EQ(vm.vm.registers[0], 1u);
  EXPECT_EQ(vm.program.commands[0].opcode, VM_RET);
  vm.run({0});
  EXPECT_EQ(vm.vm.registers[0], 0u);
}

TEST(FilterVmCommands, CountedLoopWithConditionalJumps) {
  // R0 = 0; do { R1 += R0; R0++ } while (R0 != 10); then ja/jb checks.
  Program p;
  p.cmd(ADD, R(1), R(0))           // 0
      .cmd(INC, R(0))              // 1
      .cmd(CMP, R(0), I(10))       // 2
      .cmd(JNZ, I(256 + 0))        // 3
      .cmd(CMP, R(0), I(11))       // 4: 10 < 11 sets carry
      .cmd(JB, I(256 + 7))         // 5
      .cmd(MOV, R(2), I(1))        // 6: skipped
      .cmd(CMP, R(0), I(3))        // 7: 10 > 3
      .cmd(JA, I(256 + 10))        // 8
      .cmd(MOV, R(3), I(1))        // 9: skipped
      .cmd(JS, I(256 + 12))        // 10: no sign
      .cmd(MOV, R(4), I(1));       // 11: runs
  Vm vm(p);
  vm.run();
  EXPECT_EQ(vm.vm.registers[0], 10u);
  EXPECT_EQ(vm.vm.registers[1], 45u);
  EXPECT_EQ(vm.vm.registers[2], 0u);
  EXPECT_EQ(vm.vm.registers[3], 0u);
  EXPECT_EQ(vm.vm.registers[4], 1u);
}

TEST(FilterVmCommands, StackCallAndReturn) {
  Program p;
  p.cmd(CALL, I(256 + 4))        // 0: pushes 1
      .cmd(MOV, R(1), I(11))     // 1
      .cmd(PUSHA)                // 2
      .cmd(JMP, I(256 + 100))    // 3: ends the program
      .cmd(MOV, R(0), I(7))      // 4
      .cmd(PUSH, I(0x55))        // 5
      .cmd(PUSHF)                // 6
      .cmd(POP, R(2))            // 7: the flags (0)
      .cmd(POP, R(3))            // 8: 0x55
      .cmd(RET);                 // 9: back to 1
  Vm vm(p);
  vm.run({0, 0, 9, 9, 0x44, 0x45, 0x46});
  const uint32_t* r = vm.vm.registers;
  EXPECT_EQ(r[0], 7u);
  EXPECT_EQ(r[1], 11u);
  EXPECT_EQ(r[2], 0u);
  EXPECT_EQ(r[3], 0x55u);
  // pusha stored R0..R7 (R7 as it was) downwards from the top.
  EXPECT_EQ(r[7], 0x40000u - 32);
  EXPECT_EQ(vm.word(0x3FFFC), 7u);
  EXPECT_EQ(vm.word(0x3FFF8), 11u);
  EXPECT_EQ(vm.word(0x3FFEC), 0x44u);
  EXPECT_EQ(vm.word(0x3FFE0), 0x40000u);

  // popa takes them back, R7 included; popf sets the flags.
  Program q;
  q.cmd(PUSHA).cmd(MOV, R(0), I(0)).cmd(MOV, R(6), I(0)).cmd(POPA).cmd(PUSH, I(0x80000003)).cmd(POPF);
  Vm w(q);
  w.run({1, 2, 3, 4, 5, 6, 7});
  for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(w.vm.registers[i], i + 1);
  EXPECT_EQ(w.vm.registers[7], 0x40000u);
  EXPECT_EQ(w.vm.flags, 0x80000003u);
}

TEST(FilterVmPrograms, ChecksumStaticDataAndResult) {
  // A wrong checksum makes a program of the final return only.
  Program p;
  p.cmd(MOV, R(0), I(1));
  Bytes code = p.bytes();
  code[0] ^= 1;
  Vm bad(code);
  EXPECT_EQ(bad.program.command_count, 1u);
  bad.run();
  EXPECT_EQ(bad.vm.registers[0], 0u);

  // One checksum byte of 0 is a valid program that does nothing.
  Vm empty(Bytes{0});
  EXPECT_EQ(empty.program.command_count, 1u);

  // Static data lies right behind the global data; the result is read from
  // the two words the program leaves at 0x3C020 and 0x3C01C.
  Program s(Bytes{'A', 'B', 'C'});
  s.cmd(MOVZX, R(0), A(VM_GLOBAL_ADDRESS + VM_FIXED_GLOBALS + 1))
      .cmd(MOV, A(VM_GLOBAL_ADDRESS + VM_GLOBAL_RESULT_POSITION), R(1))
      .cmd(MOV, A(VM_GLOBAL_ADDRESS + VM_GLOBAL_RESULT_SIZE), R(2));
  Vm vm(s);
  EXPECT_EQ(vm.program.static_data.count(), 3u);
  vm.run({0, 0x100, 0x20});
  EXPECT_EQ(vm.vm.registers[0], uint32_t('B'));
  EXPECT_EQ(vm.program.filtered_data, vm.vm.memory + 0x100);
  EXPECT_EQ(vm.program.filtered_size, 0x20u);
  // Position and size are taken modulo the memory; together they must stay
  // below its end.
  vm.run({0, 0x40000 + 0x10, 0x20});
  EXPECT_EQ(vm.program.filtered_data, vm.vm.memory + 0x10);
  vm.run({0, 0x3FFF0, 0x10});
  EXPECT_EQ(vm.program.filtered_size, 0u);
  EXPECT_EQ(vm.program.filtered_data, vm.vm.memory);
}

namespace {

// A prepared command as the byte code describes it.
struct Operand {
  uint8_t kind;
  uint32_t value, base;
  bool in_register;  // stands for a register rather than its own value
};
constexpr Operand NO_OPERAND{OPERAND_NONE, 0, 0, false};
constexpr Operand reg(uint32_t r) { return {OPERAND_REGISTER, r, 0, true}; }
constexpr Operand imm(uint32_t v) { return {OPERAND_IMMEDIATE, v, 0, false}; }
constexpr Operand mem(uint32_t r, uint32_t base = 0) { return {OPERAND_MEMORY, r, base, true}; }
constexpr Operand at(uint32_t base) { return {OPERAND_MEMORY, 0, base, false}; }

struct Command {
  uint8_t opcode;
  bool byte_mode;
  Operand a = NO_OPERAND, b = NO_OPERAND;
};

// Programs written out bit by bit, each byte with its bits and the fields
// they hold ("..." continues a field from the byte before). After the
// checksum byte come the static-data flag and the commands. An opcode field
// whose first bit is 0 is 4 bits wide (0..7); one whose first bit is 1 is 6
// bits wide and codes 32..63 for 8..39. Operations with a byte-mode bit have
// it next. Operands: 1rrr a register; 00 an immediate, 8 bits in byte mode
// and a number otherwise; 010rrr memory at a register; 0110rrr and a number,
// at a register plus a base; 0111 and a number, at a base. Numbers: 00 and 4
// bits, 01 and 8 bits, 10 and 16 bits, 11 and 32 bits. Trailing bits are
// padded with nops (six 1 bits) so that no command reaches past the end.
struct HandWritten {
  const char* name;
  Bytes code;
  Bytes static_data;
  std::vector<Command> commands;  // the final return included
};

const HandWritten HAND_WRITTEN[] = {
    {"xor.b [R0], 0x5A; ret",
     {0xE2,  // the checksum: the XOR of the bytes after it
      0x43,  // 0 | 100001 | 1     no static data; xor (33 - 24 = 9); byte mode
      0x40,  // 010000 | 00        [R0]; an immediate ...
      0x5A,  // 01011010           ... of 8 bits in byte mode: 0x5A
      0xBB,  // 101110 | 11        ret (46 - 24 = 22); nop (63 - 24 = 39) ...
      0xFF,  // 1111 | 1111        ... nop; nop ...
      0xFF}, // 11 | 111111        ... nop; nop
     {},
     {{VM_XOR, true, mem(0), imm(0x5A)}, {VM_RET, false}, {VM_NOP, false}, {VM_NOP, false},
      {VM_NOP, false}, {VM_RET, false}}},
    {"the short form, 32-bit operands of every kind",
     {0x65,  // the checksum
      0x02,  // 0 | 0000 | 0 | 10  no static data; mov; not byte mode; R1 ...
      0x48,  // 01 | 00 | 10 | 00  ... R1; an immediate; a 16-bit number: 0x1234 ...
      0x48,  // 01001000           ... 0x1234 ...
      0xD0,  // 110100 | 00        ... 0x1234; add ...
      0x92,  // 10 | 0 | 1001 | 0  ... add; not byte mode; R1; [R2] ...
      0x91,  // 10010 | 001        ... [R2]; sub ...
      0x99,  // 1 | 0 | 011001     ... sub; not byte mode; [R3 + base] ...
      0xA4,  // 1 | 01 | 00100     ... [R3 + base], an 8-bit number: 0x20 ...
      0x12,  // 000 | 1001 | 0     ... 0x20; R1; dec ...
      0xE6,  // 111 | 0 | 0110     ... dec; not byte mode; [R6 + base] ...
      0xC9,  // 110 | 01 | 001     ... [R6 + base], an 8-bit number: 0x30 ...
      0x82,  // 10000 | 010        ... 0x30; jnz (no byte-mode bit) ...
      0x82,  // 1 | 00 | 00 | 010  ... jnz; an immediate; a 4-bit number: 5 ...
      0x8B,  // 1 | 0001 | 0 | 11  ... 5; cmp; not byte mode; R7 ...
      0xC0,  // 11 | 00 | 00 | 00  ... R7; an immediate; a 4-bit number: 3 ...
      0xFF}, // 11 | 111111        ... 3; nop
     {},
     {{VM_MOV, false, reg(1), imm(0x1234)},
      {VM_ADD, false, reg(1), mem(2)},
      {VM_SUB, false, mem(3, 0x20), reg(1)},
      {VM_DEC, false, mem(6, 0x30)},
      {VM_JNZ, false, imm(4 + 5)},  // a small immediate is an offset from the jump
      {VM_CMP, false, reg(7), imm(3)},
      {VM_NOP, false},
      {VM_RET, false}}},
    {"the long form, byte mode and its absence",
     {0xCA,  // the checksum
      0x43,  // 0 | 100001 | 1     no static data; xor (33 - 24 = 9); byte mode
      0xA3,  // 1010 | 00 | 11     R2; an immediate of 8 bits: 0xC3 ...
      0x0F,  // 000011 | 11        ... 0xC3; movzx (56 - 24 = 32, no byte-mode bit) ...
      0x8D,  // 1000 | 1101        ... movzx; R5
      0x66,  // 0110011 | 0        [R3 + base], an 8-bit number ...
      0x88,  // 1 | 0001000        ... 8-bit number: 0x10 ...
      0x61,  // 0 | 110000 | 1     ... 0x10; shl (48 - 24 = 24); byte mode
      0x52,  // 010100 | 10        [R4]; R1 ...
      0x6B,  // 01 | 101011        ... R1; push (43 - 24 = 19, no byte-mode bit)
      0x31,  // 00 | 11 | 0001     an immediate; a 32-bit number: 0x1234 ...
      0x23,  // 00100011           ... 0x1234 ...
      0x45,  // 0100 | 0101        ... 0x1234; 0x5678 ...
      0x67,  // 01100111           ... 0x5678 ...
      0x88,  // 1000 | 1000        ... 0x5678; jmp (32 - 24 = 8) ...
      0x08,  // 00 | 00 | 10 | 00  ... jmp; an immediate; a 16-bit number: 0x105 ...
      0x04,  // 00000100           ... 0x105 ...
      0x17,  // 000101 | 11        ... 0x105; sbb (62 - 24 = 38) ...
      0xEB,  // 1110 | 1 | 011     ... sbb; byte mode; [base] ...
      0x8E,  // 1 | 00 0111 | 0    ... [base], a 4-bit number: 7; an immediate ...
      0x7F,  // 0 | 1111111        ... immediate of 8 bits: 0xFF ...
      0xE7,  // 1 | 110011 | 1     ... 0xFF; neg (51 - 24 = 27); byte mode
      0xBF,  // 1011 | 1111        R3; nop ...
      0xFF}, // 11 | 111111        ... nop; nop
     {},
     {{VM_XOR, true, reg(2), imm(0xC3)},
      {VM_MOVZX, false, reg(5), mem(3, 0x10)},
      {VM_SHL, true, mem(4), reg(1)},
      {VM_PUSH, false, imm(0x12345678)},
      {VM_JMP, false, imm(5)},  // 256 and up count from the first command
      {VM_SBB, true, at(7), imm(0xFF)},
      {VM_NEG, true, reg(3)},
      {VM_NOP, false},
      {VM_NOP, false},
      {VM_RET, false}}},
    {"static data",
     {0xCC,  // the checksum
      0x84,  // 1 | 00 0010 | 0    static data; a 4-bit number: 2, so three bytes; 'A' ...
      0x82,  // 1000001 | 0        ... 'A'; 'B' ...
      0x84,  // 1000010 | 0        ... 'B'; 'C' ...
      0x87,  // 1000011 | 1        ... 'C'; movzx (56 - 24 = 32) ...
      0xC4,  // 11000 | 100        ... movzx; R0 ...
      0x33,  // 0 | 0110011        ... R0; [R3 + base] ...
      0x50,  // 01 | 010000        ... an 8-bit number: 0x41 ...
      0x6E}, // 01 | 101110        ... 0x41; ret (46 - 24 = 22)
     {'A', 'B', 'C'},
     {{VM_MOVZX, false, reg(0), mem(3, 0x41)}, {VM_RET, false}, {VM_RET, false}}},
};

void expect_operand(const FilterVm& vm, const VmOperand& got, const Operand& want, const char* what) {
  EXPECT_EQ(got.kind, want.kind) << what;
  EXPECT_EQ(got.value, want.value) << what;
  EXPECT_EQ(got.base, want.base) << what;
  if (want.in_register)
    EXPECT_EQ(got.cell, &vm.registers[want.value]) << what;
  else
    EXPECT_EQ(got.cell, &got.value) << what;
}

}  // namespace

TEST(FilterVmByteCode, HandWrittenProgramsPrepareAsWritten) {
  for (const HandWritten& h : HAND_WRITTEN) {
    SCOPED_TRACE(h.name);
    Vm vm(h.code);
    EXPECT_EQ(Bytes(vm.program.static_data.data(), vm.program.static_data.data() + vm.program.static_data.count()),
              h.static_data);
    ASSERT_EQ(vm.program.command_count, h.commands.size());
    for (size_t i = 0; i < h.commands.size(); i++) {
      SCOPED_TRACE(i);
      const VmCommand& got = vm.program.commands[i];
      const Command& want = h.commands[i];
      EXPECT_EQ(got.opcode, want.opcode);
      EXPECT_EQ(got.byte_mode, want.byte_mode);
      expect_operand(vm.vm, got.operand1, want.a, "first operand");
      expect_operand(vm.vm, got.operand2, want.b, "second operand");
    }
  }
}

// The same programs run: what each command does shows that it was read as
// written.
TEST(FilterVmByteCode, HandWrittenProgramsRun) {
  {
    Vm vm(HAND_WRITTEN[0].code);
    vm.vm.memory[0] = 0x1B;
    vm.run({}, 1);
    EXPECT_EQ(vm.vm.memory[0], 0x41);  // 0x1B XOR 0x5A
    EXPECT_EQ(vm.program.filtered_data, vm.vm.memory);
    EXPECT_EQ(vm.program.filtered_size, 1u);
  }
  {
    Vm vm(HAND_WRITTEN[1].code);
    store_le32(vm.vm.memory + 0x100, 5);
    store_le32(vm.vm.memory + 0x220, 0x10000);
    store_le32(vm.vm.memory + 0x330, 1);
    vm.run({0, 0, 0x100, 0x200, 0, 0, 0x300});
    EXPECT_EQ(vm.vm.registers[1], 0x1239u);   // 0x1234 + 5
    EXPECT_EQ(vm.word(0x220), 0xEDC7u);       // 0x10000 - 0x1239
    EXPECT_EQ(vm.word(0x330), 0u);            // dec to zero, so jnz falls through
    EXPECT_EQ(vm.vm.flags, 0u);               // to cmp 0x40000, 3
  }
  {
    Vm vm(HAND_WRITTEN[2].code);
    vm.vm.memory[0x215] = 0x9A;
    vm.vm.memory[0x300] = 0x11;
    vm.vm.memory[7] = 0;
    vm.run({0, 3, 0x12345600, 0x205, 0x300});
    const uint32_t* r = vm.vm.registers;
    EXPECT_EQ(r[2], 0x123456C3u);              // only the low byte changed
    EXPECT_EQ(r[5], 0x9Au);                    // movzx from 0x205 + 0x10
    EXPECT_EQ(vm.vm.memory[0x300], 0x88);      // 0x11 << 3, one byte
    EXPECT_EQ(vm.vm.memory[0x301], 0);
    EXPECT_EQ(vm.word(0x3FFFC), 0x12345678u);  // pushed, popped by the final return
    EXPECT_EQ(vm.vm.memory[7], 0x01);          // 0 - 0xFF, one byte
    EXPECT_EQ(r[3], 0x2FBu);                   // -5 in the low byte
    EXPECT_EQ(vm.vm.flags, VM_FLAG_SIGN | VM_FLAG_CARRY);
  }
  {
    Vm vm(HAND_WRITTEN[3].code);
    vm.run({0, 0, 0, VM_GLOBAL_ADDRESS});
    EXPECT_EQ(vm.vm.registers[0], uint32_t('B'));  // static data follows the 0x40 fixed bytes
  }
}

// The test assembler writes the format as the hand-written programs do, so
// that the tests built with it speak of the same byte code.
TEST(FilterVmByteCode, AssemblerWritesTheHandWrittenBytes) {
  Program example;
  example.byte_cmd(XOR, M(0), I(0x5A)).cmd(RET).cmd(NOP).cmd(NOP).cmd(NOP);
  EXPECT_EQ(example.bytes(), HAND_WRITTEN[0].code);

  Program short_form;
  short_form.cmd(MOV, R(1), I(0x1234))
      .cmd(ADD, R(1), M(2))
      .cmd(SUB, M(3, 0x20), R(1))
      .cmd(DEC, M(6, 0x30))
      .cmd(JNZ, I(5))
      .cmd(CMP, R(7), I(3))
      .cmd(NOP);
  EXPECT_EQ(short_form.bytes(), HAND_WRITTEN[1].code);

  Program long_form;
  long_form.byte_cmd(XOR, R(2), I(0xC3))
      .cmd(MOVZX, R(5), M(3, 0x10))
      .byte_cmd(SHL, M(4), R(1))
      .cmd(PUSH, I(0x12345678))
      .cmd(JMP, I(256 + 5))
      .byte_cmd(SBB, A(7), I(0xFF))
      .byte_cmd(NEG, R(3))
      .cmd(NOP)
      .cmd(NOP);
  EXPECT_EQ(long_form.bytes(), HAND_WRITTEN[2].code);

  Program with_static(Bytes{'A', 'B', 'C'});
  with_static.cmd(MOVZX, R(0), M(3, 0x41)).cmd(RET);
  EXPECT_EQ(with_static.bytes(), HAND_WRITTEN[3].code);
}

TEST(FilterVmPrograms, SetMemoryStaysInside) {
  FilterVm vm;
  ASSERT_TRUE(vm.allocate());
  Bytes data(64, 0xAB);
  vm.set_memory(VM_MEMORY_SIZE - 16, data.data(), 64);
  EXPECT_EQ(vm.memory[VM_MEMORY_SIZE - 1], 0xAB);
  EXPECT_EQ(vm.memory[VM_MEMORY_SIZE], 0);  // slack untouched
  vm.set_memory(VM_MEMORY_SIZE, data.data(), 64);  // outside: ignored
  EXPECT_EQ(vm.memory[0], 0);
  // Overlapping moves inside the memory keep the data.
  for (int i = 0; i < 8; i++) vm.memory[i] = uint8_t(i);
  vm.set_memory(2, vm.memory, 8);
  EXPECT_EQ(vm.memory[2], 0);
  EXPECT_EQ(vm.memory[9], 7);
}

TEST(StandardFilters, RecognisedByLengthAndCrc) {
  struct Known {
    uint32_t length, crc, filter;
  } known[] = {
      {53, 0xAD576887, FILTER_X86_CALL},   {57, 0x3CD7E57E, FILTER_X86_CALL_JUMP},
      {120, 0x3769893F, FILTER_IA64_BRANCH}, {29, 0x0E06077D, FILTER_DELTA},
      {149, 0x1C2C5DC8, FILTER_RGB_IMAGE}, {216, 0xBC85E701, FILTER_AUDIO},
      {40, 0x46B9C560, FILTER_UPPER_CASE},
  };
  for (const Known& k : known) {
    Bytes code = forge_code(k.length, k.crc);
    Vm vm(code);
    ASSERT_EQ(vm.program.command_count, 2u) << k.filter;
    EXPECT_EQ(vm.program.commands[0].opcode, VM_STANDARD);
    EXPECT_EQ(vm.program.commands[0].operand1.value, k.filter);
    // The same CRC at another length, or a failed checksum, is byte code.
    Bytes longer = forge_code(k.length + 1, k.crc);
    EXPECT_EQ(find_standard_filter(longer.data(), uint32_t(longer.size())), uint32_t(FILTER_NONE));
    code[0] ^= 0xFF;
    Vm unchecked(code);
    EXPECT_EQ(unchecked.program.command_count, 1u);
  }
}

namespace {

// A VM with a block at address 0 and R4 = n, R6 = bytes already written.
struct Block {
  FilterVm vm;
  explicit Block(const Bytes& data, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t r6 = 0,
                 uint32_t n = UINT32_MAX) {
    EXPECT_TRUE(vm.allocate());
    std::memcpy(vm.memory, data.data(), data.size());
    vm.registers[0] = r0;
    vm.registers[1] = r1;
    vm.registers[4] = n == UINT32_MAX ? uint32_t(data.size()) : n;
    vm.registers[6] = r6;
  }
  Bytes at(uint32_t position, size_t size) const {
    return Bytes(vm.memory + position, vm.memory + position + size);
  }
  uint32_t word(uint32_t address) const { return load_le32(vm.memory + address); }
};

constexpr uint32_t RESULT_POSITION = VM_GLOBAL_ADDRESS + VM_GLOBAL_RESULT_POSITION;
constexpr uint32_t RESULT_SIZE = VM_GLOBAL_ADDRESS + VM_GLOBAL_RESULT_SIZE;

}  // namespace

TEST(StandardFilters, X86Calls) {
  Bytes in = {0xE8, 0xFF, 0xFF, 0xFF, 0xFF,   // 0: -1 at position 1: 0x00FFFFFF
              0xE8, 0x00, 0x01, 0x00, 0x00,   // 5: 0x100 at position 6 + R6
              0xE9, 0x00, 0x02, 0x00, 0x00,   // 10: a jump, for filter 2 only
              0xE8, 0x00, 0x00, 0x00, 0x01,   // 15: 0x01000000 and more stay
              0xE8, 0xE8, 0x10, 0x00, 0x00,   // 20: the second E8 is address
              0x90, 0xE8, 0x01, 0x02, 0x03};  // 25: E8 among the last four bytes
  Block calls(in, 0, 0, 0x1000);
  run_standard_filter(&calls.vm, FILTER_X86_CALL);
  Bytes want = in;
  // -1 + (1 + 0x1000) >= 0: becomes -1 + 0x1000000.
  want[1] = 0xFF, want[2] = 0xFF, want[3] = 0xFF, want[4] = 0x00;
  uint32_t v = 0x100 - (6 + 0x1000);
  for (int i = 0; i < 4; i++) want[6 + i] = uint8_t(v >> (8 * i));
  v = 0x10E8 - (21 + 0x1000);
  for (int i = 0; i < 4; i++) want[21 + i] = uint8_t(v >> (8 * i));
  EXPECT_EQ(calls.at(0, in.size()), want);

  Block jumps(in, 0, 0, 0x1000);
  run_standard_filter(&jumps.vm, FILTER_X86_CALL_JUMP);
  v = 0x200 - (11 + 0x1000);
  for (int i = 0; i < 4; i++) want[11 + i] = uint8_t(v >> (8 * i));
  EXPECT_EQ(jumps.at(0, in.size()), want);

  // Without R6: -1 + 1 = 0 still converts; -2 + 1 < 0 does not.
  Block start({0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0});
  run_standard_filter(&start.vm, FILTER_X86_CALL);
  EXPECT_EQ(start.at(0, 6), Bytes({0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0}));

  // At the size limit nothing changes.
  Block big(in, 0, 0, 0, 0x3C000);
  run_standard_filter(&big.vm, FILTER_X86_CALL);
  EXPECT_EQ(big.at(0, in.size()), in);
}

// The routine skips runs without an opcode several bytes at a time; on code
// dense with E8 and E9 bytes, at every length and alignment, it must give what
// the plain byte-by-byte scan of the description gives.
TEST(StandardFilters, X86ScanMatchesByteByByte) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245 + 12345, seed >> 16; };
  for (uint32_t n = 5; n < 90; n++) {
    for (bool jumps : {false, true}) {
      Bytes in(n);
      for (uint8_t& b : in) {
        uint32_t r = next() % 8;
        b = r < 3 ? uint8_t(0xE8 + r % 2) : r < 5 ? uint8_t(next() % 3 ? 0 : 0xFF) : uint8_t(next());
      }
      uint32_t r6 = next() % 3 == 0 ? 0 : next() * 7919u;
      Bytes want = in;
      for (uint32_t i = 0; i + 4 < n;) {
        uint8_t opcode = want[i++];
        if (opcode != 0xE8 && !(jumps && opcode == 0xE9)) continue;
        uint32_t value = load_le32(&want[i]), position = i + r6;
        if (int32_t(value) < 0) {
          if (int32_t(value + position) >= 0) value += 0x1000000;
        } else if (value < 0x1000000) {
          value -= position;
        }
        store_le32(&want[i], value);
        i += 4;
      }
      Block block(in, 0, 0, r6);
      run_standard_filter(&block.vm, jumps ? FILTER_X86_CALL_JUMP : FILTER_X86_CALL);
      ASSERT_EQ(block.at(0, n), want) << "length " << n << (jumps ? " with jumps" : "");
    }
  }
}

TEST(StandardFilters, Ia64Branches) {
  // Bundles of 16 bytes; bit p of a bundle is bit p % 8 of its byte p / 8.
  auto put_field = [](Bytes& b, size_t bundle, uint32_t bit, uint32_t count, uint32_t value) {
    for (uint32_t i = 0; i < count; i++) {
      uint32_t p = bit + i;
      uint8_t& byte = b[bundle * 16 + p / 8];
      byte = uint8_t((byte & ~(1 << (p % 8))) | ((value >> i & 1) << (p % 8)));
    }
  };
  auto slot_branch = [&](Bytes& b, size_t bundle, uint32_t slot, uint32_t target) {
    uint32_t start = 41 * slot + 5;
    put_field(b, bundle, start + 37, 4, 5);
    put_field(b, bundle, start + 13, 20, target);
  };
  Bytes in(64, 0);
  in[0] = 0x10;  // template 16: slot 2 only
  slot_branch(in, 0, 0, 0x11111);
  slot_branch(in, 0, 2, 0x12345);
  in[16] = 0x16;  // template 22: all three slots
  for (uint32_t s = 0; s < 3; s++) slot_branch(in, 1, s, 0x00001 + s);
  in[32] = 0x0F;  // template 15: none
  slot_branch(in, 2, 2, 0x22222);

  Block block(in, 0, 0, 0x20);  // bundle number 2 at the start
  run_standard_filter(&block.vm, FILTER_IA64_BRANCH);
  Bytes want = in;
  slot_branch(want, 0, 2, 0x12345 - 2);
  for (uint32_t s = 0; s < 3; s++) slot_branch(want, 1, s, (0x00001 + s - 3) & 0xFFFFF);
  EXPECT_EQ(block.at(0, 64), want);
}

TEST(StandardFilters, RgbImage) {
  // Four pixels in rows of two (R0 = 6 + 3). Channel 0 is predicted from the
  // pixel above at the fourth pixel (pb is smallest: the upper value),
  // channel 1 from the upper left (pc is smallest), channel 2 is all zero;
  // then the green channel is added to red and blue from R1 = 0.
  Bytes in(12, 0);
  in[0] = 156, in[1] = 90, in[2] = 216, in[3] = 3;   // D0=100 D3=10 D6=50 D9=10-3
  in[4] = 206, in[5] = 246, in[6] = 20, in[7] = 0;   // D1=50 D4=60 D7=40 D10=50
  Block block(in, 9, 0);
  run_standard_filter(&block.vm, FILTER_RGB_IMAGE);
  EXPECT_EQ(block.word(RESULT_POSITION), 12u);
  EXPECT_EQ(block.at(12, 12), Bytes({150, 50, 50, 70, 60, 60, 90, 40, 40, 57, 50, 50}));

  // Rows wider than the block: every prediction is the previous value.
  Bytes flat = {0xFF, 0xFF, 0xFE, 0x01, 0x00, 0x02};
  Block wide(flat, 1003, 0);
  run_standard_filter(&wide.vm, FILTER_RGB_IMAGE);
  EXPECT_EQ(wide.at(6, 6), Bytes({3, 2, 2, 3, 1, 0xFF}));

  // A first position before the block starts at its first pixel instead.
  Block early(flat, 1003, uint32_t(-3));
  run_standard_filter(&early.vm, FILTER_RGB_IMAGE);
  EXPECT_EQ(early.at(6, 6), Bytes({3, 2, 2, 3, 1, 0xFF}));
}

TEST(StandardFilters, AudioAdaptsItsWeights) {
  // One channel of bytes -8: while the weights are 0 each output is the
  // previous plus 8. After the 33rd step the weight of the last delta has
  // grown by one (that predictor erred least), so the 34th step predicts 9
  // from a previous 8 and gives 9 + 8.
  Bytes in(34, 0xF8);
  Block block(in, 1);
  run_standard_filter(&block.vm, FILTER_AUDIO);
  Bytes want;
  for (int i = 0; i < 33; i++) want.push_back(uint8_t(8 * (i + 1)));
  want.push_back(17);
  EXPECT_EQ(block.word(RESULT_POSITION), 34u);
  EXPECT_EQ(block.at(34, 34), want);

  // Two channels take the source bytes in turn: channel 0 first.
  Block two({0xFF, 0xFF, 0x01, 0x01}, 2);
  run_standard_filter(&two.vm, FILTER_AUDIO);
  EXPECT_EQ(two.at(4, 4), Bytes({1, 0xFF, 2, 0xFE}));
}

TEST(StandardFilters, DeltaAndUpperCase) {
  Block one({1, 1, 1}, 1);
  run_standard_filter(&one.vm, FILTER_DELTA);
  EXPECT_EQ(one.at(3, 3), Bytes({255, 254, 253}));
  EXPECT_EQ(one.word(RESULT_POSITION), 3u);

  Block two({1, 2, 3, 4}, 2);
  run_standard_filter(&two.vm, FILTER_DELTA);
  EXPECT_EQ(two.at(4, 4), Bytes({255, 253, 253, 249}));

  Block upper({2, 97, 98, 2, 2, 99});
  run_standard_filter(&upper.vm, FILTER_UPPER_CASE);
  EXPECT_EQ(upper.at(6, 4), Bytes({65, 98, 2, 99}));
  EXPECT_EQ(upper.word(RESULT_SIZE), 4u);
  EXPECT_EQ(upper.word(RESULT_POSITION), 6u);
}

TEST(StandardFilters, SizeLimits) {
  Bytes in = {1, 2, 3, 4};
  // The data filters name their output place even when they skip the block.
  for (uint32_t filter : {FILTER_DELTA, FILTER_RGB_IMAGE, FILTER_AUDIO}) {
    Block block(in, 1, 0, 0, 0x1E000);
    run_standard_filter(&block.vm, filter);
    EXPECT_EQ(block.word(RESULT_POSITION), 0x1E000u) << filter;
    EXPECT_EQ(block.at(0x1E000, 4), Bytes(4, 0)) << filter;
  }
  Block upper(in, 0, 0, 0, 0x1E000);
  run_standard_filter(&upper.vm, FILTER_UPPER_CASE);
  EXPECT_EQ(upper.word(RESULT_POSITION), 0u);
  EXPECT_EQ(upper.word(RESULT_SIZE), 0u);

  // Just below the limit the block is processed.
  Block below(in, 1, 0, 0, 0x1DFFF);
  run_standard_filter(&below.vm, FILTER_DELTA);
  EXPECT_EQ(below.at(0x1DFFF, 4), Bytes({255, 253, 250, 246}));

  // A huge channel count ends at one sample per channel, promptly.
  Block many(in, 0xFFFFFFFF);
  run_standard_filter(&many.vm, FILTER_DELTA);
  EXPECT_EQ(many.at(4, 4), Bytes({255, 254, 253, 252}));
  Block many_audio(in, 0x7FFFFFFF);
  run_standard_filter(&many_audio.vm, FILTER_AUDIO);
  EXPECT_EQ(many_audio.at(4, 4), Bytes({255, 254, 253, 252}));
}
