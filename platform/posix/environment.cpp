// Environment expansion on POSIX: %NAME% references are looked up with getenv;
// an unknown name, an empty one and an unterminated reference stay as written.
#include <stdlib.h>

#include "platform/environment.h"
#include "platform/runtime.h"

namespace {

// Appends count bytes to dest while they fit below capacity.
void put(char* dest, int capacity, int* length, const char* text, size_t count) {
  size_t room = static_cast<size_t>(capacity - 1 - *length);
  if (count > room) count = room;
  mem_copy(dest + *length, text, count);
  *length += static_cast<int>(count);
}

// The value of the variable named by count bytes at name, or nullptr.
const char* lookup(const char* name, size_t count) {
  char buffer[1024];
  if (count == 0 || count >= sizeof(buffer)) return nullptr;
  mem_copy(buffer, name, count);
  buffer[count] = 0;
  // A name never holds '=': that is where the environment splits name and value.
  if (text_find(buffer, '=')) return nullptr;
  return getenv(buffer);
}

}  // namespace

int expand_environment(const char* source, char* dest, int capacity) {
  if (capacity <= 0) return 0;
  int length = 0;
  const char* pos = source;
  while (*pos && length < capacity - 1) {
    if (*pos != '%') {
      const char* stop = text_find(pos, '%');
      size_t count = stop ? static_cast<size_t>(stop - pos) : text_length(pos);
      put(dest, capacity, &length, pos, count);
      pos += count;
      continue;
    }
    const char* close = text_find(pos + 1, '%');
    if (!close) {  // unterminated: the rest as it stands
      put(dest, capacity, &length, pos, text_length(pos));
      break;
    }
    size_t name_count = static_cast<size_t>(close - pos - 1);
    const char* value = lookup(pos + 1, name_count);
    if (value)
      put(dest, capacity, &length, value, text_length(value));
    else
      put(dest, capacity, &length, pos, name_count + 2);
    pos = close + 1;
  }
  dest[length] = 0;
  return length;
}
