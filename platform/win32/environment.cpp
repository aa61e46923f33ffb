// Environment expansion through the system: ExpandEnvironmentStringsA, with
// results longer than the caller's buffer cut cleanly.
#include <windows.h>

#include "platform/environment.h"
#include "platform/runtime.h"

int expand_environment(const char* source, char* dest, int capacity) {
  if (capacity <= 0) return 0;
  DWORD needed = ExpandEnvironmentStringsA(source, dest, static_cast<DWORD>(capacity));
  if (needed != 0 && needed <= static_cast<DWORD>(capacity)) {
    dest[capacity - 1] = 0;
    return static_cast<int>(text_length(dest));
  }
  // Too long for the buffer (or failed): expand into a block of the size the
  // system asked for and keep what fits. Without a result the text stays as
  // it was written.
  const char* result = source;
  char* block = nullptr;
  if (needed != 0) {
    DWORD size = needed + 2;
    block = static_cast<char*>(heap_alloc(size));
    if (block) {
      DWORD again = ExpandEnvironmentStringsA(source, block, size);
      if (again != 0 && again <= size) {
        block[size - 1] = 0;
        result = block;
      }
    }
  }
  text_copy_bounded(dest, result, static_cast<size_t>(capacity));
  heap_free(block);
  return static_cast<int>(text_length(dest));
}
