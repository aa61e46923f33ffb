// Heap blocks on POSIX: the C library's allocator.
#include <stdlib.h>
#include "platform/runtime.h"

void* heap_alloc(size_t bytes) { return malloc(bytes ? bytes : 1); }
void heap_free(void* block) { free(block); }
void* heap_realloc(void* block, size_t bytes) { return realloc(block, bytes ? bytes : 1); }
