// The filter VM: preparation of byte code into commands, the interpreter, and
// the memory the programs run in.
#include "unpack/filter_vm.h"


namespace {

// Per operation: the number of operands, whether it has a byte-mode bit, and
// whether its operand is a jump target.
constexpr uint8_t OPERANDS_MASK = 3;
constexpr uint8_t HAS_BYTE_MODE = 4;
constexpr uint8_t IS_JUMP = 8;
constexpr uint8_t B2 = 2 | HAS_BYTE_MODE, B1 = 1 | HAS_BYTE_MODE, J = 1 | IS_JUMP;
constexpr uint8_t COMMAND_FORMS[VM_NOP + 1] = {
    B2, B2, B2, B2, J, J, B1, B1,  // mov cmp add sub jz jnz inc dec
    J, B2, B2, B2, B2, J, J, J,    // jmp xor and or test js jns jb
    J, J, J, 1, 1, J, 0, B1,       // jbe ja jae push pop call ret not
    B2, B2, B2, B1, 0, 0, 0, 0,    // shl shr sar neg pusha popa pushf popf
    2, 2, B2, B2, B2, B2, B2, 0,   // movzx movsx xchg mul div adc sbb nop
};

// Where an operand's value lives during one step: a byte of VM memory, or a
// register or constant.
struct Place {
  uint8_t* memory;  // set for memory operands
  uint32_t* cell;
};

inline uint32_t get(const Place& p, bool byte_mode) {
  if (p.memory) return byte_mode ? *p.memory : load_le32(p.memory);
  return byte_mode ? (*p.cell & 0xFF) : *p.cell;
}

inline void set(const Place& p, bool byte_mode, uint32_t value) {
  if (p.memory) {
    if (byte_mode)
      *p.memory = uint8_t(value);
    else
      store_le32(p.memory, value);
  } else {
    *p.cell = byte_mode ? (*p.cell & ~0xFFu) | (value & 0xFF) : value;
  }
}

// Conditional jumps from jz: the flags tested (C = 1, Z = 2, S = 4) and 8
// when the jump is taken if none of them is set.
constexpr uint8_t JUMP_CONDITIONS[VM_JAE - VM_JZ + 1] = {
    2, 2 | 8,              // jz jnz
    0, 0, 0, 0, 0, 0, 0,   // inc dec jmp xor and or test: not conditional jumps
    4, 4 | 8,              // js jns
    1, 1 | 2, 1 | 2 | 8, 1 | 8,  // jb jbe ja jae
};

// Z alone for a zero result, otherwise the sign bit and the given carry.
inline uint32_t result_flags(uint32_t result, uint32_t carry) {
  return result == 0 ? VM_FLAG_ZERO : (result & VM_FLAG_SIGN) | carry;
}

// A jump's immediate as an absolute command index: 256 and up count from the
// first command, smaller values are offsets from the jump's own index in a
// packed form.
uint32_t jump_target(uint32_t coded, size_t index) {
  int32_t n = int32_t(coded);
  if (n >= 256) return uint32_t(n - 256);
  if (n >= 136)
    n -= 264;
  else if (n >= 16)
    n -= 8;
  else if (n >= 8)
    n -= 16;
  return uint32_t(n + int32_t(index));
}

}  // namespace

FilterProgram::FilterProgram()
    : shared_commands(nullptr), command_count(0), init_registers(), filtered_data(nullptr),
      filtered_size(0) {}

uint32_t VmBits::peek16() const {
  uint32_t at = bit >> 3;
  uint32_t window = 0;
  for (uint32_t i = 0; i < 3; i++) window = window << 8 | (at + i < size ? data[at + i] : 0);
  return (window >> (8 - (bit & 7))) & 0xFFFF;
}

uint32_t read_vm_number(VmBits* bits) {
  uint32_t h = bits->peek16();
  switch (h & 0xC000) {
    case 0:
      bits->skip(6);
      return (h >> 10) & 0x0F;
    case 0x4000:
      if ((h & 0x3C00) == 0) {
        bits->skip(14);
        return 0xFFFFFF00 | ((h >> 2) & 0xFF);
      }
      bits->skip(10);
      return (h >> 6) & 0xFF;
    case 0x8000:
      bits->skip(2);
      return bits->read(16);
    default: {
      bits->skip(2);
      uint32_t high = bits->read(16);
      return high << 16 | bits->read(16);
    }
  }
}

FilterVm::FilterVm() : memory(nullptr), registers(), flags(0) {}

FilterVm::~FilterVm() { heap_free(memory); }

bool FilterVm::allocate() {
  if (memory) return true;
  memory = static_cast<uint8_t*>(heap_alloc(VM_MEMORY_SIZE + VM_MEMORY_SLACK));
  if (!memory) return false;
  // Programs may read memory they never wrote; it reads the same on every run.
  mem_fill(memory, 0, VM_MEMORY_SIZE + VM_MEMORY_SLACK);
  return true;
}

void FilterVm::decode_operand(VmBits* bits, bool byte_mode, VmOperand* op) {
  uint32_t h = bits->peek16();
  if (h & 0x8000) {  // 1rrr: a register
    op->kind = OPERAND_REGISTER;
    op->value = (h >> 12) & 7;
    op->cell = &registers[op->value];
    bits->skip(4);
  } else if ((h & 0x4000) == 0) {  // 00: an immediate
    op->kind = OPERAND_IMMEDIATE;
    if (byte_mode) {
      op->value = (h >> 6) & 0xFF;
      bits->skip(10);
    } else {
      bits->skip(2);
      op->value = read_vm_number(bits);
    }
  } else {
    op->kind = OPERAND_MEMORY;
    if ((h & 0x2000) == 0) {  // 010rrr: at a register
      op->value = (h >> 10) & 7;
      op->cell = &registers[op->value];
      bits->skip(6);
    } else if ((h & 0x1000) == 0) {  // 0110rrr: at a register plus a base
      op->value = (h >> 9) & 7;
      op->cell = &registers[op->value];
      bits->skip(7);
      op->base = read_vm_number(bits);
    } else {  // 0111: at a base
      bits->skip(4);
      op->base = read_vm_number(bits);
    }
  }
}

void FilterVm::prepare_program(const uint8_t* code, uint32_t length, FilterProgram* program) {
  VmBits bits{code, length < VM_CODE_LIMIT ? length : VM_CODE_LIMIT, 8};
  uint8_t check = 0;
  for (uint32_t i = 1; i < length; i++) check ^= code[i];
  GrowArray<VmCommand>& commands = program->commands;
  if (length > 0 && check == code[0]) {
    uint32_t filter = find_standard_filter(code, length);
    if (filter != FILTER_NONE) {
      commands.add(1);
      mem_fill(&commands[0], 0, sizeof(VmCommand));
      commands[0].opcode = VM_STANDARD;
      commands[0].operand1.value = filter;
    } else {
      if (bits.read(1)) {
        uint32_t wanted = read_vm_number(&bits) + 1;
        for (uint32_t taken = 0; taken < wanted && bits.byte_pos() < length; taken++)
          program->static_data.push(uint8_t(bits.read(8)));
      }
      while (bits.byte_pos() < length) {
        size_t index = commands.count();
        commands.add(1);
        VmCommand* c = &commands[index];
        mem_fill(c, 0, sizeof *c);
        // The first bit of the opcode field chooses its width: 0 starts a
        // 4-bit field (0..7), 1 a 6-bit field that codes 32..63 for 8..39.
        c->opcode = uint8_t(bits.peek16() & 0x8000 ? bits.read(6) - 24 : bits.read(4));
        uint8_t form = COMMAND_FORMS[c->opcode];
        if (form & HAS_BYTE_MODE) c->byte_mode = bits.read(1) != 0;
        if ((form & OPERANDS_MASK) >= 1) decode_operand(&bits, c->byte_mode, &c->operand1);
        if ((form & OPERANDS_MASK) == 2) decode_operand(&bits, c->byte_mode, &c->operand2);
        if ((form & IS_JUMP) && c->operand1.kind == OPERAND_IMMEDIATE)
          c->operand1.value = jump_target(c->operand1.value, index);
      }
    }
  }
  // Every program ends with a return, which ends the run.
  size_t index = commands.count();
  commands.add(1);
  mem_fill(&commands[index], 0, sizeof(VmCommand));
  commands[index].opcode = VM_RET;
  program->command_count = uint32_t(commands.count());
  // Only now, with the array at its final place, can operands point at their
  // own values.
  for (size_t i = 0; i < commands.count(); i++) {
    if (!commands[i].operand1.cell) commands[i].operand1.cell = &commands[i].operand1.value;
    if (!commands[i].operand2.cell) commands[i].operand2.cell = &commands[i].operand2.value;
  }
}

void FilterVm::set_memory(uint32_t position, const uint8_t* data, uint32_t size) {
  if (position >= VM_MEMORY_SIZE || data == memory + position) return;
  uint32_t room = VM_MEMORY_SIZE - position;
  mem_move(memory + position, data, size < room ? size : room);
}

uint32_t FilterVm::execute_program(FilterProgram* program, int32_t step_limit) {
  mem_copy(registers, program->init_registers, sizeof program->init_registers);
  uint32_t global_size = uint32_t(program->global_data.count());
  if (global_size > VM_GLOBAL_SIZE) global_size = VM_GLOBAL_SIZE;
  if (global_size) mem_copy(memory + VM_GLOBAL_ADDRESS, program->global_data.data(), global_size);
  uint32_t static_size = uint32_t(program->static_data.count());
  if (static_size > VM_GLOBAL_SIZE - global_size) static_size = VM_GLOBAL_SIZE - global_size;
  if (static_size)
    mem_copy(memory + VM_GLOBAL_ADDRESS + global_size, program->static_data.data(), static_size);
  registers[7] = VM_MEMORY_SIZE;
  flags = 0;

  VmCommand* commands = program->shared_commands ? program->shared_commands
                                                 : program->commands.data();
  // A runaway program does nothing in every later run: its first command
  // becomes a return. Its result is still what it left in memory.
  int32_t steps_left = step_limit < VM_STEP_LIMIT ? step_limit : VM_STEP_LIMIT;
  const int32_t allowed = steps_left;
  if (allowed > 0 && program->command_count > 0 && !run_commands(commands, program->command_count, steps_left))
    commands[0].opcode = VM_RET;

  uint32_t position = load_le32(memory + VM_GLOBAL_ADDRESS + VM_GLOBAL_RESULT_POSITION) & VM_MEMORY_MASK;
  uint32_t size = load_le32(memory + VM_GLOBAL_ADDRESS + VM_GLOBAL_RESULT_SIZE) & VM_MEMORY_MASK;
  if (position + size >= VM_MEMORY_SIZE) position = size = 0;
  program->filtered_data = memory + position;
  program->filtered_size = size;
  // Straight-line steps are counted without a check: the count may run a
  // program's length past the limit.
  return allowed > 0 ? uint32_t(allowed - steps_left) : 0;
}

bool FilterVm::run_commands(VmCommand* commands, uint32_t count, int32_t& steps) {
  uint8_t* const mem = memory;
  uint32_t* const r = registers;
  int32_t steps_left = steps;
  uint32_t ip = 0;
  auto stack = [mem](uint32_t address) { return mem + (address & VM_MEMORY_MASK); };
  while (ip < count) {
    VmCommand& c = commands[ip];
    Place a{nullptr, c.operand1.cell}, b{nullptr, c.operand2.cell};
    if (c.operand1.kind == OPERAND_MEMORY) a.memory = mem + ((*a.cell + c.operand1.base) & VM_MEMORY_MASK);
    if (c.operand2.kind == OPERAND_MEMORY) b.memory = mem + ((*b.cell + c.operand2.base) & VM_MEMORY_MASK);
    bool bm = c.byte_mode;
    uint32_t target;
    switch (c.opcode) {
      case VM_MOV:
        set(a, bm, get(b, bm));
        break;
      case VM_CMP:
      case VM_ADD:
      case VM_SUB:
      case VM_ADC:
      case VM_SBB: {
        // One path for the five: subtraction-like ones borrow, the others
        // carry; only adc and sbb take the carry in.
        uint32_t carry_in = (c.opcode == VM_ADC || c.opcode == VM_SBB) ? flags & VM_FLAG_CARRY : 0;
        uint32_t x = get(a, bm), y = get(b, bm), res;
        bool carry;
        if (c.opcode == VM_ADD || c.opcode == VM_ADC) {
          res = x + y + carry_in;
          carry = res < x;
        } else {
          res = x - y - carry_in;
          carry = res > x;
        }
        flags = result_flags(res, carry || (res == x && carry_in));
        if (c.opcode != VM_CMP) set(a, bm, res);
        break;
      }
      case VM_INC:
      case VM_DEC:
      case VM_NEG: {
        uint32_t x = get(a, bm);
        uint32_t res = c.opcode == VM_INC ? x + 1 : c.opcode == VM_DEC ? x - 1 : 0 - x;
        flags = result_flags(res, c.opcode == VM_NEG ? VM_FLAG_CARRY : 0);
        set(a, bm, res);
        break;
      }
      case VM_XOR:
      case VM_AND:
      case VM_OR:
      case VM_TEST: {
        uint32_t x = get(a, bm), y = get(b, bm);
        uint32_t res = c.opcode == VM_XOR ? x ^ y : c.opcode == VM_OR ? x | y : x & y;
        flags = result_flags(res, 0);
        if (c.opcode != VM_TEST) set(a, bm, res);
        break;
      }
      case VM_JMP:
        target = get(a, false);
        goto jump;
      case VM_JZ:
      case VM_JNZ:
      case VM_JS:
      case VM_JNS:
      case VM_JB:
      case VM_JBE:
      case VM_JA:
      case VM_JAE: {
        // The flags a condition tests, as C = 1, Z = 2, S = 4; it holds when
        // any of them is set, or with the negating bit 8 when none is.
        uint32_t test = JUMP_CONDITIONS[c.opcode - VM_JZ];
        uint32_t present = (flags & (VM_FLAG_CARRY | VM_FLAG_ZERO)) | (flags >> 29 & 4);
        if (((present & test) != 0) == ((test & 8) != 0)) break;
        target = get(a, false);
        goto jump;
      }
      case VM_PUSH:
        r[7] -= 4;
        store_le32(stack(r[7]), get(a, false));
        break;
      case VM_POP:
        set(a, false, load_le32(stack(r[7])));
        r[7] += 4;
        break;
      case VM_CALL:
        r[7] -= 4;
        store_le32(stack(r[7]), ip + 1);
        target = get(a, false);
        goto jump;
      case VM_RET:
        if (r[7] >= VM_MEMORY_SIZE) {
          steps = steps_left;
          return true;
        }
        target = load_le32(stack(r[7]));
        r[7] += 4;
        goto jump;
      case VM_NOT:
        set(a, bm, ~get(a, bm));
        break;
      case VM_SHL:
      case VM_SHR:
      case VM_SAR: {
        uint32_t x = get(a, bm), y = get(b, bm), res, carry;
        if (c.opcode == VM_SHL) {
          res = x << (y & 31);
          carry = (x << ((y - 1) & 31)) >> 31;
        } else {
          res = c.opcode == VM_SHR ? x >> (y & 31) : uint32_t(int32_t(x) >> (y & 31));
          carry = (x >> ((y - 1) & 31)) & 1;
        }
        flags = result_flags(res, carry);
        set(a, bm, res);
        break;
      }
      case VM_PUSHA:
        for (uint32_t i = 0; i < VM_REGISTERS; i++) store_le32(stack(r[7] - 4 - 4 * i), r[i]);
        r[7] -= 4 * VM_REGISTERS;
        break;
      case VM_POPA: {
        uint32_t top = r[7];
        for (uint32_t i = 0; i < VM_REGISTERS; i++) r[7 - i] = load_le32(stack(top + 4 * i));
        break;
      }
      case VM_PUSHF:
        r[7] -= 4;
        store_le32(stack(r[7]), flags);
        break;
      case VM_POPF:
        flags = load_le32(stack(r[7]));
        r[7] += 4;
        break;
      case VM_MOVZX:
        set(a, false, get(b, true));
        break;
      case VM_MOVSX:
        set(a, false, uint32_t(int32_t(int8_t(get(b, true)))));
        break;
      case VM_XCHG: {
        uint32_t x = get(a, bm);
        set(a, bm, get(b, bm));
        set(b, bm, x);
        break;
      }
      case VM_MUL:
        set(a, bm, get(a, bm) * get(b, bm));
        break;
      case VM_DIV: {
        uint32_t divisor = get(b, bm);
        if (divisor) set(a, bm, get(a, bm) / divisor);
        break;
      }
      case VM_STANDARD:
        run_standard_filter(this, c.operand1.value);
        break;
      default:  // no operation
        break;
    }
    ip++;
    steps_left--;
    continue;
  jump:
    if (target >= count) break;
    if (--steps_left <= 0) {
      steps = steps_left;
      return false;
    }
    ip = target;
  }
  steps = steps_left;
  return true;
}
