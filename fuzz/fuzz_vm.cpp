// The filter virtual machine on its own: a program (its checksum byte made
// right unless the first byte says otherwise) prepared and run twice on a
// block, as a filter record would run it, within the decoder's bound on a
// file's filter work; the result must lie inside the machine's memory.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_host.h"
#include "unpack/filter_vm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t choice = data[0];
  size_t code_length = size_t(data[1]) | size_t(data[2]) << 8;
  data += 3, size -= 3;
  if (code_length > size) code_length = size;
  if (code_length == 0) return 0;
  std::unique_ptr<uint8_t[]> code(new uint8_t[code_length]);
  std::memcpy(code.get(), data, code_length);
  if (!(choice & 1)) {
    uint8_t check = 0;
    for (size_t i = 1; i < code_length; i++) check ^= code[i];
    code[0] = check;
  }
  const uint8_t* block = data + code_length;
  uint32_t block_length = uint32_t(size - code_length);
  if (block_length > uint32_t(CODE_FILTER_LIMIT)) block_length = uint32_t(CODE_FILTER_LIMIT);

  run_guarded([&] {
    static FilterVm* vm = [] {
      FilterVm* made = new FilterVm();
      made->allocate();
      return made;
    }();
    FilterProgram program;
    vm->prepare_program(code.get(), uint32_t(code_length), &program);
    const uint32_t registers[VM_FIXED_REGISTERS] = {0, 0, 0, VM_GLOBAL_ADDRESS, block_length, 0, 0};
    std::memcpy(program.init_registers, registers, sizeof registers);
    program.global_data.set_size(VM_FIXED_GLOBALS);
    std::memset(program.global_data.data(), 0, VM_FIXED_GLOBALS);
    for (uint32_t i = 0; i < VM_FIXED_REGISTERS; i++) store_le32(&program.global_data[4 * i], registers[i]);
    store_le32(&program.global_data[VM_GLOBAL_RESULT_SIZE], block_length);
    // The decoder's bound on a file's filter work: each run takes at most
    // its block's share and what is left of the file's floor.
    int64_t floor_left = VM_FILE_STEP_FLOOR;
    for (int run = 0; run < 2; run++) {
      std::memset(vm->memory, 0, VM_MEMORY_SIZE);
      vm->set_memory(0, block, block_length);
      const int64_t share = int64_t(block_length) * VM_STEPS_PER_BYTE;
      int64_t allowed = share + floor_left;
      if (allowed > VM_STEP_LIMIT) allowed = VM_STEP_LIMIT;
      const int64_t spent = vm->execute_program(&program, int32_t(allowed));
      if (spent > share) floor_left = floor_left > spent - share ? floor_left - (spent - share) : 0;
      FUZZ_CHECK(program.filtered_data >= vm->memory);
      FUZZ_CHECK(program.filtered_data + program.filtered_size <= vm->memory + VM_MEMORY_SIZE);
    }
  });
  return 0;
}
