// Filter records of the LZ stream and the flush that applies them: a record
// brings a program or reuses one by number and names a window range; the
// range is filtered when the window is flushed after it has been decoded, and
// the filter's result replaces it in the output.
#include "unpack/filter_scheduler.h"

#include <new>

#include "unpack/lz_tables.h"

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

// Null when the memory cannot be had.
template <typename T>
T* new_zeroed() {
  void* memory = heap_alloc(sizeof(T));
  return memory ? new (memory) T() : nullptr;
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

// The fixed globals: R0..R6, the block length, then zeros but for the reuse
// count; the record's own global_size bytes follow.
void fill_globals(GrowArray<uint8_t>& global, const uint32_t* registers, uint32_t length, uint32_t exec_count,
                  VmBits* bits, uint32_t global_size) {
  global.set_size(VM_FIXED_GLOBALS + global_size);
  mem_fill(global.data(), 0, VM_FIXED_GLOBALS);
  for (uint32_t i = 0; i < VM_FIXED_REGISTERS; i++) store_le32(&global[4 * i], registers[i]);
  store_le32(&global[VM_GLOBAL_RESULT_SIZE], length);
  store_le32(&global[VM_GLOBAL_EXEC_COUNT], exec_count);
  for (uint32_t i = 0; i < global_size; i++) global[VM_FIXED_GLOBALS + i] = uint8_t(bits->read(8));
}

}  // namespace

FilterScheduler::FilterScheduler() : last_filter(0), pending_count(0), held_bytes(0), out_of_memory(false) {}

FilterScheduler::~FilterScheduler() { discard(); }

void FilterScheduler::discard() {
  for (size_t i = 0; i < pending.count(); i++)
    if (pending[i]) delete_object(pending[i]);
  for (size_t i = 0; i < definitions.count(); i++) delete_object(definitions[i]);
  pending.reset();
  definitions.reset();
  last_filter = 0;
  pending_count = 0;
  held_bytes = 0;
}

void FilterScheduler::remove_pending(size_t index) {
  PendingFilter* f = pending[index];
  held_bytes -= pending_cost(f);
  pending_count--;
  delete_object(f);
  pending[index] = nullptr;
}

// The definition a record is for: the last one used, or one by number (0
// drops them all and starts anew); the number after the last makes a new one.
// Null on an invalid number or when too many filters wait.
FilterDefinition* FilterScheduler::choose_definition(uint32_t flags, VmBits* bits, bool* is_new) {
  uint32_t k = last_filter;
  if (flags & RECORD_NUMBER) {
    k = read_vm_number(bits);
    if (k == 0) discard();
    else k--;
  }
  if (k > definitions.count() || pending_count >= MAX_PENDING_FILTERS) return nullptr;
  last_filter = k;
  *is_new = k == definitions.count();
  if (!*is_new) {
    definitions[k]->exec_count++;
    return definitions[k];
  }
  // A new definition's record without a length takes 0.
  FilterDefinition* definition = new_zeroed<FilterDefinition>();
  if (!definition) {
    out_of_memory = true;
    return nullptr;
  }
  definitions.push(definition);
  return definition;
}

// A new definition's byte code, prepared once; false on an invalid length.
bool FilterScheduler::read_program(VmBits* bits, FilterProgram* program) {
  uint32_t code_length = read_vm_number(bits);
  if (code_length == 0 || code_length >= RECORD_DATA_LIMIT) return false;
  GrowArray<uint8_t> code(code_length);
  for (uint32_t i = 0; i < code_length; i++) code[i] = uint8_t(bits->read(8));
  vm.prepare_program(code.data(), code_length, program);
  held_bytes += program->command_count * COMMAND_COST + uint32_t(program->static_data.count());
  return true;
}

bool FilterScheduler::add(uint32_t flags, const uint8_t* body, uint32_t body_length, uint32_t write_pos,
                          uint32_t flushed_pos) {
  VmBits bits{body, body_length < VM_CODE_LIMIT ? body_length : VM_CODE_LIMIT, 0};
  if (!vm.allocate()) {
    out_of_memory = true;
    return false;
  }
  bool is_new = false;
  FilterDefinition* definition = choose_definition(flags, &bits, &is_new);
  if (!definition) return false;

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
  if (is_new && !read_program(&bits, &program)) return false;
  uint32_t global_size = 0;
  if (flags & RECORD_GLOBAL_DATA) {
    global_size = read_vm_number(&bits);
    if (global_size >= RECORD_DATA_LIMIT) return false;
  }
  uint32_t static_size = uint32_t(program.static_data.count());
  if (static_size >= STATIC_COPY_LIMIT) static_size = 0;
  uint32_t cost = uint32_t(sizeof(PendingFilter)) + VM_FIXED_GLOBALS + global_size + static_size;
  if (held_bytes > FILTER_MEMORY_BUDGET - cost) return false;

  PendingFilter* f = new_zeroed<PendingFilter>();
  if (!f) {
    out_of_memory = true;
    return false;
  }
  f->block_start = (start + write_pos) & WINDOW_MASK;
  f->block_length = length;
  f->exec_count = definition->exec_count;
  f->next_window = flushed_pos != write_pos && start >= ((flushed_pos - write_pos) & WINDOW_MASK);
  f->program.shared_commands = program.commands.data();
  f->program.command_count = program.command_count;
  mem_copy(f->program.init_registers, registers, sizeof registers);
  if (static_size) f->program.static_data = program.static_data;
  fill_globals(f->program.global_data, registers, length, f->exec_count, &bits, global_size);
  held_bytes += cost;
  insert_pending(f);
  return true;
}

// Entries stay in record order: the waiting ones move to the front and the
// new one takes the first free entry.
void FilterScheduler::insert_pending(PendingFilter* f) {
  size_t used = 0;
  for (size_t i = 0; i < pending.count(); i++)
    if (pending[i]) pending[used++] = pending[i];
  if (used == pending.count()) pending.add(1);
  pending[used] = f;
  while (++used < pending.count()) pending[used] = nullptr;
  pending_count++;
}

void FilterScheduler::run(PendingFilter* f, uint64_t written, FilterWork* work) {
  work->filter_run_count++;
  f->program.init_registers[6] = uint32_t(written);
  store_le32(&f->program.global_data[VM_GLOBAL_WRITTEN_LOW], uint32_t(written));
  store_le32(&f->program.global_data[VM_GLOBAL_WRITTEN_HIGH], uint32_t(written >> 32));
  // A run may take its block's share and what is left of both floors; what
  // it takes beyond its share comes out of them.
  const uint32_t share = f->block_length * VM_STEPS_PER_BYTE;  // a block lies in the window
  const int32_t floor = work->file_steps_left < work->shared_steps_left ? work->file_steps_left : work->shared_steps_left;
  uint32_t allowed = share + uint32_t(floor);
  if (allowed > uint32_t(VM_STEP_LIMIT)) allowed = VM_STEP_LIMIT;
  if (allowed == 0) work->filter_skip_count++;
  const uint32_t spent = vm.execute_program(&f->program, int32_t(allowed));
  if (spent > share) {
    const int32_t beyond = int32_t(spent - share);
    work->file_steps_left = work->file_steps_left > beyond ? work->file_steps_left - beyond : 0;
    work->shared_steps_left = work->shared_steps_left > beyond ? work->shared_steps_left - beyond : 0;
  }
  work->filter_step_count += spent;
}

bool FilterScheduler::next_in_range(size_t* index, uint32_t border, uint32_t size, uint32_t* start) {
  for (size_t i = *index; i < pending.count(); i++) {
    PendingFilter* f = pending[i];
    if (!f) continue;
    if (f->next_window) {
      f->next_window = false;
      continue;
    }
    if (((f->block_start - border) & WINDOW_MASK) >= size) continue;
    *index = i;
    *start = f->block_start;
    return true;
  }
  return false;
}

bool FilterScheduler::run_ready(size_t* index, const uint8_t* window, uint32_t size, uint64_t written,
                                FilterWork* work, FilteredRange* result) {
  size_t i = *index;
  PendingFilter* f = pending[i];
  if (f->block_length > size) {
    for (size_t j = i; j < pending.count(); j++)
      if (pending[j]) pending[j]->next_window = false;
    return false;
  }
  uint32_t start = f->block_start;
  uint32_t end = (start + f->block_length) & WINDOW_MASK;
  if (start < end || end == 0) {
    vm.set_memory(0, window + start, f->block_length);
  } else {
    vm.set_memory(0, window + start, WINDOW_SIZE - start);
    vm.set_memory(WINDOW_SIZE - start, window, end);
  }
  run(f, written, work);
  const uint8_t* data = f->program.filtered_data;
  uint32_t data_size = f->program.filtered_size;
  remove_pending(i);
  while (i + 1 < pending.count()) {
    PendingFilter* next = pending[i + 1];
    if (!next || next->block_start != start || next->block_length != data_size || next->next_window) break;
    vm.set_memory(0, data, data_size);
    run(next, written, work);
    data = next->program.filtered_data;
    data_size = next->program.filtered_size;
    remove_pending(++i);
  }
  result->data = data;
  result->size = data_size;
  result->end = end;
  *index = i + 1;
  return true;
}
