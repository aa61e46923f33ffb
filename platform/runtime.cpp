// The system's runtime: byte blocks, narrow strings and the growable array's
// failure path. Heap and formatting calls live in the platform backends.
#include "platform/runtime.h"

// The module is built for size and links no C runtime: there the block
// operations are plain byte loops. Elsewhere they are the compiler's own,
// which move a word or a vector at a time (the decoders move every filtered
// block and every output buffer through here).
#ifdef __OPTIMIZE_SIZE__
void mem_fill(void* dest, int value, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  for (size_t i = 0; i < count; i++) d[i] = static_cast<unsigned char>(value);
}

void mem_copy(void* dest, const void* src, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  for (size_t i = 0; i < count; i++) d[i] = s[i];
}

void mem_move(void* dest, const void* src, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  const unsigned char* s = static_cast<const unsigned char*>(src);
  // Going down from the end reads each source byte before it is overwritten. Moving 4 bytes up by
  // one writes d[3] first; going upwards, d[0] would destroy s[1] before it was read.
  if (d > s) {
    while (count--) d[count] = s[count];
  } else {
    for (size_t i = 0; i < count; i++) d[i] = s[i];
  }
}
#else
void mem_fill(void* dest, int value, size_t count) { __builtin_memset(dest, value, count); }

void mem_copy(void* dest, const void* src, size_t count) { __builtin_memcpy(dest, src, count); }

void mem_move(void* dest, const void* src, size_t count) { __builtin_memmove(dest, src, count); }
#endif

bool mem_equal(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; i++)
    if (x[i] != y[i]) return false;
  return true;
}

size_t text_length(const char* s) {
  size_t n = 0;
  while (s[n]) n++;
  return n;
}

char* text_copy(char* dest, const char* src) {
  while ((*dest = *src++) != 0) dest++;
  return dest;
}

void text_copy_n(char* dest, const char* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dest[i] = src[i];
    // Tested after the store, so a terminator found within n bytes is copied too.
    if (!src[i]) return;
  }
}

void text_copy_bounded(char* dest, const char* src, size_t capacity) {
  size_t i = 0;
  // The last byte is kept for the terminator: with capacity 4, "abcdef" becomes "abc".
  for (; i + 1 < capacity && src[i]; i++) dest[i] = src[i];
  dest[i] = 0;
}

char* text_append(char* dest, const char* src) {
  text_copy(dest + text_length(dest), src);
  return dest;
}

void text_append_bounded(char* dest, const char* src, size_t capacity) {
  size_t used = text_length(dest);
  // The remaining capacity includes the byte of the old terminator, which the copy overwrites:
  // "abc" in 8 bytes leaves 5, room for four more characters. With no room left, the text stays
  // unchanged.
  if (used + 1 < capacity) text_copy_bounded(dest + used, src, capacity - used);
}

bool text_equal(const char* a, const char* b) {
  while (*a && *a == *b) a++, b++;
  // The loop also stops at the end of a, so a mere prefix is unequal: "ab" against "abc" ends up
  // comparing 0 with 'c'.
  return *a == *b;
}

char* text_find(const char* s, int byte) {
  char c = static_cast<char>(byte);
  for (;; s++) {
    // Tested before the terminator check, so a search for byte 0 returns the end of the string.
    if (*s == c) return const_cast<char*>(s);
    if (!*s) return nullptr;
  }
}

char* text_find_last(const char* s, int byte) {
  char c = static_cast<char>(byte);
  const char* found = nullptr;
  for (;; s++) {
    if (*s == c) found = s;
    if (!*s) return const_cast<char*>(found);
  }
}

char* text_find_any(const char* s, const char* set) {
  for (; *s; s++)
    for (const char* t = set; *t; t++)
      if (*s == *t) return const_cast<char*>(s);
  return nullptr;
}

uint32_t text_to_number(const char* s) {
  uint32_t n = 0;
  // "12a" gives 1, then 12, and stops at the 'a'. Values beyond 32 bits wrap round.
  for (; *s >= '0' && *s <= '9'; s++) n = n * 10 + static_cast<uint32_t>(*s - '0');
  return n;
}

int format_text(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = format_text_v(dest, format, args);
  va_end(args);
  return n;
}


void* grow_array_block(void* data, size_t* capacity, size_t count, size_t element_size) {
  // Growing by a quarter plus 32 keeps repeated single adds from reallocating each time: capacity
  // runs 0, 32, 72, 122.
  size_t grown = *capacity + *capacity / 4 + 32;
  if (grown < count) grown = count;
  // Dividing avoids a product that wraps round and would allocate a block far too small.
  // element_size must not be 0.
  if (grown > SIZE_MAX / element_size) grow_array_out_of_memory();
  void* block = heap_realloc(data, grown * element_size);
  if (!block) grow_array_out_of_memory();
  *capacity = grown;
  return block;
}
