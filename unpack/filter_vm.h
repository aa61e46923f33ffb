// The filter virtual machine: byte code that a stream attaches to ranges of
// its output, prepared once into commands whose operands point at their
// storage, and run over a block copied into the machine's private memory.
// Seven well-known programs are recognised by length and CRC-32 and run as
// native routines instead.
#pragma once
#include <stdint.h>

#include "platform/runtime.h"

// The address space; every address is taken modulo its size. The block to
// filter lies at 0, the global area at 0x3C000, the stack grows down from the
// top.
constexpr uint32_t VM_MEMORY_SIZE = 0x40000;
constexpr uint32_t VM_MEMORY_MASK = VM_MEMORY_SIZE - 1;
// Bytes behind the address space, so that a 32-bit access at its last
// addresses stays inside the allocation instead of wrapping.
constexpr uint32_t VM_MEMORY_SLACK = 4;
constexpr uint32_t VM_GLOBAL_ADDRESS = 0x3C000;
constexpr uint32_t VM_GLOBAL_SIZE = 0x2000;
// The fixed part of a filter's global data: R0..R6, then the words below.
constexpr uint32_t VM_FIXED_GLOBALS = 0x40;
constexpr uint32_t VM_GLOBAL_RESULT_SIZE = 0x1C;      // block length in, result size out
constexpr uint32_t VM_GLOBAL_RESULT_POSITION = 0x20;  // result position out
constexpr uint32_t VM_GLOBAL_WRITTEN_LOW = 0x24;      // bytes of the file already written
constexpr uint32_t VM_GLOBAL_WRITTEN_HIGH = 0x28;
constexpr uint32_t VM_GLOBAL_EXEC_COUNT = 0x2C;
// Largest program and record body a reader holds; parsing past it reads zeros.
constexpr uint32_t VM_CODE_LIMIT = 0x8000;
// Steps after which a program counts as runaway and is disabled.
constexpr int32_t VM_STEP_LIMIT = 25000000;
// The work of all programs together is bounded by the data they filter: a run
// may take this many steps per byte of its block, and steps beyond those come
// out of a floor of VM_FILE_STEP_FLOOR per file, itself drawn from
// VM_SHARED_STEP_FLOOR for all the files of an archive. When both are spent,
// a run on an empty block is not made and other runs stop at their own share;
// what they leave unfinished makes the file fail its CRC. The well-known
// filters take one step a run; a program of byte code a few steps per byte.
constexpr uint32_t VM_STEPS_PER_BYTE = 64;
constexpr int32_t VM_FILE_STEP_FLOOR = 1 << 20;
constexpr int32_t VM_SHARED_STEP_FLOOR = 4 << 20;
constexpr uint32_t VM_REGISTERS = 8;
constexpr uint32_t VM_FIXED_REGISTERS = 7;  // R0..R6 are given, R7 is the stack pointer

constexpr uint32_t VM_FLAG_CARRY = 1;
constexpr uint32_t VM_FLAG_ZERO = 2;
constexpr uint32_t VM_FLAG_SIGN = 0x80000000;

// Operations; 40 runs a native routine and never comes from byte code.
enum VmOpcode : uint8_t {
  VM_MOV, VM_CMP, VM_ADD, VM_SUB, VM_JZ, VM_JNZ, VM_INC, VM_DEC,
  VM_JMP, VM_XOR, VM_AND, VM_OR, VM_TEST, VM_JS, VM_JNS, VM_JB,
  VM_JBE, VM_JA, VM_JAE, VM_PUSH, VM_POP, VM_CALL, VM_RET, VM_NOT,
  VM_SHL, VM_SHR, VM_SAR, VM_NEG, VM_PUSHA, VM_POPA, VM_PUSHF, VM_POPF,
  VM_MOVZX, VM_MOVSX, VM_XCHG, VM_MUL, VM_DIV, VM_ADC, VM_SBB, VM_NOP,
  VM_STANDARD
};

// The native routines, numbered as the programs they replace.
enum StandardFilter : uint32_t {
  FILTER_NONE, FILTER_X86_CALL, FILTER_X86_CALL_JUMP, FILTER_IA64_BRANCH,
  FILTER_RGB_IMAGE, FILTER_AUDIO, FILTER_DELTA, FILTER_UPPER_CASE
};

// A well-known program: byte code of this length and CRC-32 (over all of it)
// stands for the routine. Searched in this order.
struct StandardProgram {
  uint32_t length;
  uint32_t crc;
  uint32_t filter;
};
inline constexpr StandardProgram STANDARD_PROGRAMS[] = {
    {53, 0xAD576887, FILTER_X86_CALL},     {57, 0x3CD7E57E, FILTER_X86_CALL_JUMP},
    {120, 0x3769893F, FILTER_IA64_BRANCH}, {29, 0x0E06077D, FILTER_DELTA},
    {149, 0x1C2C5DC8, FILTER_RGB_IMAGE},   {216, 0xBC85E701, FILTER_AUDIO},
    {40, 0x46B9C560, FILTER_UPPER_CASE},
};

// Blocks at or above these sizes are left as they are: the code filters
// (1 to 3) and the data filters (4 to 7).
constexpr int32_t CODE_FILTER_LIMIT = 0x3C000;
constexpr int32_t DATA_FILTER_LIMIT = 0x1E000;
// x86 call targets within 16 MB are stored relative to the file position.
constexpr int32_t X86_ADDRESS_RANGE = 0x1000000;

// Filter records: the flags byte, then a body of numbers and bytes.
constexpr uint32_t RECORD_NUMBER = 0x80;       // the body starts with a definition number
constexpr uint32_t RECORD_START_258 = 0x40;    // the block start is 258 more than coded
constexpr uint32_t RECORD_LENGTH = 0x20;       // the body gives the block length
constexpr uint32_t RECORD_REGISTERS = 0x10;    // the body gives initial registers
constexpr uint32_t RECORD_GLOBAL_DATA = 0x08;  // the body ends with global data
constexpr uint32_t RECORD_BODY_LENGTH = 0x07;  // length code of the body: 1..6 bytes, or 7, 8 below
constexpr uint32_t RECORD_BODY_BYTE = 6;       // code of a length of 7 + the next byte
constexpr uint32_t RECORD_BODY_WORD = 7;       // code of a length in the next 16 bits
constexpr uint32_t RECORD_DATA_LIMIT = 0x10000;  // code and global data sizes stay below

// The x86 routine on one 32-bit target at `position` (file offset of the
// byte after the opcode): absolute targets within 16 MB become relative.
inline uint32_t x86_restore_target(uint32_t value, uint32_t position) {
  if (int32_t(value) < 0) return int32_t(value + position) >= 0 ? value + X86_ADDRESS_RANGE : value;
  return int32_t(value) < X86_ADDRESS_RANGE ? value - position : value;
}

// The image routine's prediction of a byte from the previous value of its
// colour, the one above and the one above and before it: whichever is
// nearest to prev + above - above_left, prev first, then above.
inline int32_t rgb_prediction(int32_t prev, int32_t above, int32_t above_left) {
  int32_t guess = prev + above - above_left;
  int32_t pa = guess - prev, pb = guess - above, pc = guess - above_left;
  pa = pa < 0 ? -pa : pa;
  pb = pb < 0 ? -pb : pb;
  pc = pc < 0 ? -pc : pc;
  if (pa <= pb && pa <= pc) return prev;
  return pb <= pc ? above : above_left;
}

enum VmOperandKind : uint8_t { OPERAND_NONE, OPERAND_REGISTER, OPERAND_IMMEDIATE, OPERAND_MEMORY };

struct VmOperand {
  uint8_t kind;
  uint32_t value;  // register number, constant, or 0 for a memory operand without register
  uint32_t base;   // displacement of a memory operand
  // The storage the operand stands for: the register, or the operand's own
  // value. An instruction that writes to an immediate changes the constant
  // for every later run of that command.
  uint32_t* cell;
};

struct VmCommand {
  uint8_t opcode;
  bool byte_mode;
  VmOperand operand1;
  VmOperand operand2;
};

struct FilterProgram {
  GrowArray<VmCommand> commands;   // a definition's own prepared commands
  VmCommand* shared_commands;      // an instance's reference to its definition's commands
  uint32_t command_count;
  GrowArray<uint8_t> global_data;  // placed at 0x3C000 before a run
  GrowArray<uint8_t> static_data;  // placed right after the global data
  uint32_t init_registers[VM_FIXED_REGISTERS];
  uint8_t* filtered_data;  // result of the last run, inside the VM's memory
  uint32_t filtered_size;

  FilterProgram();
};

// Bits of a program or a record body, most significant first, never read past
// the bytes it was given: beyond them it reads zeros.
struct VmBits {
  const uint8_t* data;
  uint32_t size;
  uint32_t bit;  // bits consumed

  uint32_t peek16() const;
  void skip(uint32_t n) { bit += n; }
  // n = 0..16.
  uint32_t read(uint32_t n) {
    uint32_t value = peek16() >> (16 - n);
    bit += n;
    return value;
  }
  uint32_t byte_pos() const { return bit >> 3; }
};

// The variable-length numbers of programs and filter records: a 2-bit tag and
// 4, 8 (or a negative 8), 16 or 32 bits.
uint32_t read_vm_number(VmBits* bits);

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load_le64(const uint8_t* p) {
  return uint64_t(load_le32(p)) | uint64_t(load_le32(p + 4)) << 32;
}
inline void store_le32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

class FilterVm {
public:
  FilterVm();
  ~FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  // Allocates and zeroes the memory on first use; false when it cannot be
  // had (the owner reports it).
  bool allocate();
  bool allocated() const { return memory != nullptr; }

  // Parses length bytes of byte code into program (which must be empty). A
  // checksum that does not match makes a program that leaves its block as it is.
  void prepare_program(const uint8_t* code, uint32_t length, FilterProgram* program);
  // Runs the program for at most step_limit steps (at most VM_STEP_LIMIT);
  // filtered_data and filtered_size then describe its result. A limit of 0 or
  // less runs nothing and leaves the block as it is. Returns the steps taken.
  uint32_t execute_program(FilterProgram* program, int32_t step_limit = VM_STEP_LIMIT);
  // Copies up to the end of the address space to position, unless data is
  // already that address.
  void set_memory(uint32_t position, const uint8_t* data, uint32_t size);

  uint8_t* memory;  // VM_MEMORY_SIZE bytes plus the slack
  uint32_t registers[VM_REGISTERS];
  uint32_t flags;

private:
  // Returns false when the program used up its steps; steps_left counts down.
  bool run_commands(VmCommand* commands, uint32_t count, int32_t& steps_left);
  void decode_operand(VmBits* bits, bool byte_mode, VmOperand* operand);
};

// Runs one native routine on the VM's memory and registers; other numbers do
// nothing.
void run_standard_filter(FilterVm* vm, uint32_t filter);
// The routine a program of this byte code stands for, or FILTER_NONE.
uint32_t find_standard_filter(const uint8_t* code, uint32_t length);
