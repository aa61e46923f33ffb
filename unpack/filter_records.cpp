// Filter records of the LZ stream and the flush that applies them: a record
// brings a program or reuses one by number and names a window range; the
// range is filtered when the window is flushed after it has been decoded, and
// the filter's result replaces it in the output.
#include <new>

#include "platform/error_state.h"
#include "unpack/lz_decoder.h"

namespace {

// Static data an instance copies stays below this size.
constexpr uint32_t STATIC_COPY_LIMIT = VM_GLOBAL_SIZE;

// Damaged or hostile streams can send records without end. A real stream
// keeps only the filters of one window's worth of output waiting; these caps
// lie far above that and keep what the records hold within reach of a
// 32-bit process.
constexpr uint32_t MAX_PENDING_FILTERS = 8192;
constexpr uint32_t FILTER_MEMORY_BUDGET = 64u << 20;
// What one prepared command counts against the budget, on every platform.
constexpr uint32_t COMMAND_COST = 64;
static_assert(sizeof(VmCommand) <= COMMAND_COST, "a command costs what it holds");

template <typename T>
T* new_zeroed() {
  void* memory = heap_alloc(sizeof(T));
  if (!memory) memory_error();
  return new (memory) T();
}

template <typename T>
void delete_object(T* object) {
  object->~T();
  heap_free(object);
}

// What a pending filter counts against the budget.
uint32_t pending_cost(const PendingFilter* f) {
  return uint32_t(sizeof(PendingFilter) + f->program.global_data.count() + f->program.static_data.count());
}

}  // namespace

void LzDecoder::discard_filters() {
  for (size_t i = 0; i < filters.pending.count(); i++)
    if (filters.pending[i]) delete_object(filters.pending[i]);
  for (size_t i = 0; i < filters.definitions.count(); i++) delete_object(filters.definitions[i]);
  filters.pending.reset();
  filters.definitions.reset();
  filters.last_filter = 0;
  filters.pending_count = 0;
  filters.held_bytes = 0;
}

void LzDecoder::remove_pending(size_t index) {
  PendingFilter* f = filters.pending[index];
  filters.held_bytes -= pending_cost(f);
  filters.pending_count--;
  delete_object(f);
  filters.pending[index] = nullptr;
}

bool LzDecoder::read_filter_record_lz() {
  uint32_t flags = reader.read_bits(8);
  uint32_t length = flags & RECORD_BODY_LENGTH;
  if (length == RECORD_BODY_BYTE)
    length = reader.read_bits(8) + 7;
  else if (length == RECORD_BODY_WORD)
    length = reader.read_bits(16);
  else
    length++;
  GrowArray<uint8_t> body(length < VM_CODE_LIMIT ? length : VM_CODE_LIMIT);
  for (uint32_t i = 0; i < length; i++) {
    if (reader.byte_pos >= input_end - 1 && !refill_input() && i + 1 < length) return false;
    uint8_t byte = uint8_t(reader.read_bits(8));
    if (i < body.count()) body[i] = byte;
  }
  return add_filter(flags, body.data(), length);
}

bool LzDecoder::read_filter_record_ppm() {
  int flags = ppm.decode_char();
  if (flags < 0) return false;
  uint32_t length = uint32_t(flags) & RECORD_BODY_LENGTH;
  if (length == RECORD_BODY_BYTE) {
    int b = ppm.decode_char();
    if (b < 0) return false;
    length = uint32_t(b) + 7;
  } else if (length == RECORD_BODY_WORD) {
    int high = ppm.decode_char(), low = ppm.decode_char();
    if (high < 0 || low < 0) return false;
    length = uint32_t(high) << 8 | uint32_t(low);
  } else {
    length++;
  }
  GrowArray<uint8_t> body(length < VM_CODE_LIMIT ? length : VM_CODE_LIMIT);
  for (uint32_t i = 0; i < length; i++) {
    int byte = ppm.decode_char();
    if (byte < 0) return false;
    if (i < body.count()) body[i] = uint8_t(byte);
  }
  return add_filter(uint32_t(flags), body.data(), length);
}

bool LzDecoder::add_filter(uint32_t flags, const uint8_t* body, uint32_t body_length) {
  VmBits bits{body, body_length < VM_CODE_LIMIT ? body_length : VM_CODE_LIMIT, 0};
  filters.vm.allocate();
  GrowArray<FilterDefinition*>& definitions = filters.definitions;

  uint32_t k = filters.last_filter;
  if (flags & RECORD_NUMBER) {
    k = read_vm_number(&bits);
    if (k == 0) discard_filters();
    else k--;
  }
  if (k > definitions.count() || filters.pending_count >= MAX_PENDING_FILTERS) return false;
  filters.last_filter = k;
  bool is_new = k == definitions.count();
  // A new definition's record without a length takes 0.
  if (is_new) definitions.push(new_zeroed<FilterDefinition>());
  FilterDefinition* definition = definitions[k];
  if (!is_new) definition->exec_count++;

  uint32_t start = read_vm_number(&bits);
  if (flags & RECORD_START_258) start += 258;
  uint32_t length = flags & RECORD_LENGTH ? read_vm_number(&bits) : definition->last_length;
  definition->last_length = length;
  // R3 points at the global data, R4 is the block length, R5 the reuse count;
  // the record may give any of R0..R6.
  uint32_t registers[VM_FIXED_REGISTERS] = {0, 0, 0, VM_GLOBAL_ADDRESS, length, definition->exec_count};
  if (flags & RECORD_REGISTERS) {
    uint32_t given = bits.read(7);
    for (uint32_t i = 0; i < VM_FIXED_REGISTERS; i++)
      if (given & (1u << i)) registers[i] = read_vm_number(&bits);
  }
  FilterProgram& program = definition->program;
  if (is_new) {
    uint32_t code_length = read_vm_number(&bits);
    if (code_length == 0 || code_length >= RECORD_DATA_LIMIT) return false;
    GrowArray<uint8_t> code(code_length);
    for (uint32_t i = 0; i < code_length; i++) code[i] = uint8_t(bits.read(8));
    filters.vm.prepare_program(code.data(), code_length, &program);
    filters.held_bytes += program.command_count * COMMAND_COST + uint32_t(program.static_data.count());
  }
  uint32_t global_size = 0;
  if (flags & RECORD_GLOBAL_DATA) {
    global_size = read_vm_number(&bits);
    if (global_size >= RECORD_DATA_LIMIT) return false;
  }
  uint32_t static_size = uint32_t(program.static_data.count());
  if (static_size >= STATIC_COPY_LIMIT) static_size = 0;
  uint32_t cost = uint32_t(sizeof(PendingFilter)) + VM_FIXED_GLOBALS + global_size + static_size;
  if (filters.held_bytes > FILTER_MEMORY_BUDGET - cost) return false;

  PendingFilter* f = new_zeroed<PendingFilter>();
  f->block_start = (start + write_pos) & WINDOW_MASK;
  f->block_length = length;
  f->exec_count = definition->exec_count;
  f->next_window = flushed_pos != write_pos && start >= ((flushed_pos - write_pos) & WINDOW_MASK);
  f->program.shared_commands = program.commands.data();
  f->program.command_count = program.command_count;
  mem_copy(f->program.init_registers, registers, sizeof registers);
  if (static_size) f->program.static_data = program.static_data;
  // The fixed globals: R0..R6, the block length, then zeros but for the reuse
  // count; the record's own bytes follow.
  GrowArray<uint8_t>& global = f->program.global_data;
  global.set_size(VM_FIXED_GLOBALS + global_size);
  mem_fill(global.data(), 0, VM_FIXED_GLOBALS);
  for (uint32_t i = 0; i < VM_FIXED_REGISTERS; i++) store_le32(&global[4 * i], registers[i]);
  store_le32(&global[VM_GLOBAL_RESULT_SIZE], length);
  store_le32(&global[VM_GLOBAL_EXEC_COUNT], f->exec_count);
  for (uint32_t i = 0; i < global_size; i++) global[VM_FIXED_GLOBALS + i] = uint8_t(bits.read(8));
  filters.held_bytes += cost;

  // Entries stay in record order: the waiting ones move to the front and the
  // new one takes the first free entry.
  GrowArray<PendingFilter*>& pending = filters.pending;
  size_t used = 0;
  for (size_t i = 0; i < pending.count(); i++)
    if (pending[i]) pending[used++] = pending[i];
  if (used == pending.count()) pending.add(1);
  pending[used] = f;
  while (++used < pending.count()) pending[used] = nullptr;
  filters.pending_count++;
  return true;
}

void LzDecoder::run_filter(PendingFilter* f) {
  filter_run_count++;
  uint64_t written = uint64_t(written_count);
  f->program.init_registers[6] = uint32_t(written);
  store_le32(&f->program.global_data[VM_GLOBAL_WRITTEN_LOW], uint32_t(written));
  store_le32(&f->program.global_data[VM_GLOBAL_WRITTEN_HIGH], uint32_t(written >> 32));
  // A run may take its block's share and what is left of both floors; what
  // it takes beyond its share comes out of them.
  const uint32_t share = f->block_length * VM_STEPS_PER_BYTE;  // a block lies in the window
  const int32_t floor = file_steps_left < shared_steps_left ? file_steps_left : shared_steps_left;
  uint32_t allowed = share + uint32_t(floor);
  if (allowed > uint32_t(VM_STEP_LIMIT)) allowed = VM_STEP_LIMIT;
  if (allowed == 0) filter_skip_count++;
  const uint32_t spent = filters.vm.execute_program(&f->program, int32_t(allowed));
  if (spent > share) {
    const int32_t beyond = int32_t(spent - share);
    file_steps_left = file_steps_left > beyond ? file_steps_left - beyond : 0;
    shared_steps_left = shared_steps_left > beyond ? shared_steps_left - beyond : 0;
  }
  filter_step_count += spent;
}

// Writes the window from flushed_pos up to write_pos. Every pending range that
// starts in that part and is decoded completely goes out as its filter's
// result; filters on the same range whose length is the previous result's
// size run on that result in turn. A range not complete yet stops the flush
// at its start, to resume there later.
void LzDecoder::flush_window() {
  GrowArray<PendingFilter*>& pending = filters.pending;
  uint32_t border = flushed_pos;
  uint32_t size = (write_pos - border) & WINDOW_MASK;
  for (size_t i = 0; i < pending.count(); i++) {
    PendingFilter* f = pending[i];
    if (!f) continue;
    if (f->next_window) {
      f->next_window = false;
      continue;
    }
    uint32_t start = f->block_start;
    if (((start - border) & WINDOW_MASK) >= size) continue;
    if (border != start) {
      write_range(border, start);
      border = start;
      size = (write_pos - border) & WINDOW_MASK;
    }
    if (f->block_length > size) {
      for (size_t j = i; j < pending.count(); j++)
        if (pending[j]) pending[j]->next_window = false;
      flushed_pos = border;
      return;
    }
    uint32_t end = (start + f->block_length) & WINDOW_MASK;
    FilterVm& vm = filters.vm;
    if (start < end || end == 0) {
      vm.set_memory(0, window + start, f->block_length);
    } else {
      vm.set_memory(0, window + start, WINDOW_SIZE - start);
      vm.set_memory(WINDOW_SIZE - start, window, end);
    }
    run_filter(f);
    const uint8_t* data = f->program.filtered_data;
    uint32_t data_size = f->program.filtered_size;
    remove_pending(i);
    while (i + 1 < pending.count()) {
      PendingFilter* next = pending[i + 1];
      if (!next || next->block_start != start || next->block_length != data_size ||
          next->next_window)
        break;
      vm.set_memory(0, data, data_size);
      run_filter(next);
      data = next->program.filtered_data;
      data_size = next->program.filtered_size;
      remove_pending(++i);
    }
    // Filtered output is passed on whole, not cut at the expected size.
    if (data_size > 0) io.write_unpacked(io.context, data, data_size);
    written_count += data_size;
    border = end;
    size = (write_pos - border) & WINDOW_MASK;
  }
  write_range(border, write_pos);
  flushed_pos = write_pos;
}
