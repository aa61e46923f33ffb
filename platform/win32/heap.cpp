// Heap blocks on Win32: the process heap.
#include <windows.h>
#include "platform/runtime.h"

// Blocks come from the process heap, so they must be resized and freed through these same
// functions.
void* heap_alloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void heap_free(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

// If resizing fails the result is null and the old block stays valid, so keep the old pointer
// until the result is checked.
void* heap_realloc(void* block, size_t bytes) {
  if (!block) return heap_alloc(bytes);
  return HeapReAlloc(GetProcessHeap(), 0, block, bytes);
}
