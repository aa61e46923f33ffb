// The system's own small runtime: heap blocks, the growable array, byte-block
// and narrow-string operations, and the one formatting function. Most behave as
// their everyday counterparts; the comments say where they do not.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

// UTF-16 code unit of wide names, on every platform.
typedef char16_t WideChar;

// Paths, names and formatted messages hold at most this many characters, plus
// the terminator.
constexpr int MAX_PATH_CHARS = 1023;
constexpr int PATH_BUFFER = 1024;

// ---- code size --------------------------------------------------------------
// Marks a routine that the module's size build keeps out of line. There the
// compiler folds a routine with one caller into it, and in the module's large
// callers (the start dialog's procedure, the extraction of an entry, the LZ
// decoder's entry) that spills more than the call costs. Other builds inline
// as they see fit.
#ifdef TUV_SIZE_BUILD
#define KEEP_OUT_OF_LINE __attribute__((noinline))
#else
#define KEEP_OUT_OF_LINE
#endif

// ---- heap ----------------------------------------------------------------
// Returns nothing when memory is exhausted; callers report through memory_error.
void* heap_alloc(size_t bytes);
void heap_free(void* block);  // nothing to free is ignored
void* heap_realloc(void* block, size_t bytes);  // with no block: heap_alloc

// ---- byte blocks ----------------------------------------------------------
// Engine code copies, moves and fills blocks through these. memcpy stays only
// where a fixed few bytes (a word, a PPM state) are moved at any alignment,
// which the compiler turns into a move or two instead of a call.
void mem_fill(void* dest, int value, size_t count);
void mem_copy(void* dest, const void* src, size_t count);
// Overlapping blocks: copies backwards when the destination lies above the source.
void mem_move(void* dest, const void* src, size_t count);
bool mem_equal(const void* a, const void* b, size_t count);

// ---- narrow strings (byte-wise; the multi-byte aware walks are in charset.h)
size_t text_length(const char* s);
// Returns the position of the copied terminator in the destination.
char* text_copy(char* dest, const char* src);
// Copies until the terminator has been copied or n bytes; never pads and
// writes no terminator when n is reached first.
void text_copy_n(char* dest, const char* src, size_t n);
// Copies at most capacity - 1 bytes and always terminates (capacity > 0).
void text_copy_bounded(char* dest, const char* src, size_t capacity);
char* text_append(char* dest, const char* src);
// Appends as much as fits into a buffer of capacity bytes; always terminates.
void text_append_bounded(char* dest, const char* src, size_t capacity);
// Byte-for-byte equality.
bool text_equal(const char* a, const char* b);
char* text_find(const char* s, int byte);       // first byte, or nullptr
char* text_find_last(const char* s, int byte);  // last byte, or nullptr
char* text_find_any(const char* s, const char* set);  // first byte of the set, or nullptr
// Decimal digits from the start, stopping at the first other byte; no sign,
// no blanks; 0 when the text starts with a non-digit.
uint32_t text_to_number(const char* s);

// ---- formatting -----------------------------------------------------------
// Knows "%s", "%c", "%d", "%u", "%x", "%08x" and the like (flags '0' and '-',
// a width, 'l' ignored); no floating point. Writes at most 1024 bytes
// including the terminator into dest; returns the length of the result.
int format_text(char* dest, const char* format, ...);
int format_text_v(char* dest, const char* format, va_list args);

// ---- growable array --------------------------------------------------------
// Growth: add(n) raises count by n; when capacity falls short the new capacity
// is capacity + capacity / 4 + 32, or count if that is still smaller. Elements
// added by growing are not initialised. Allocation failure is the memory error.
// The memory error of the error module (error_state.cpp); does not return.
[[noreturn]] void grow_array_out_of_memory();
// The growth step shared by every element type, out of line so that each
// place that adds to an array costs a call: returns the block reallocated to
// the new capacity (stored through capacity) for at least count elements.
void* grow_array_block(void* data, size_t* capacity, size_t count, size_t element_size);

template <typename T>
class GrowArray {
public:
  GrowArray() = default;
  // A block of exactly n elements: count = capacity = n.
  explicit GrowArray(size_t n) {
    if (n == 0) return;
    if (n > SIZE_MAX / sizeof(T)) grow_array_out_of_memory();
    data_ = static_cast<T*>(heap_alloc(n * sizeof(T)));
    if (!data_) grow_array_out_of_memory();
    count_ = capacity_ = n;
  }
  GrowArray(const GrowArray& other) { *this = other; }
  ~GrowArray() { heap_free(data_); }

  GrowArray& operator=(const GrowArray& other) {
    if (this != &other) {
      reset();
      set_size(other.count_);
      if (other.count_) mem_copy(data_, other.data_, other.count_ * sizeof(T));
    }
    return *this;
  }

  void add(size_t n) {
    count_ += n;
    if (capacity_ < count_) data_ = static_cast<T*>(grow_array_block(data_, &capacity_, count_, sizeof(T)));
  }
  void set_size(size_t n) {
    if (capacity_ < n)
      add(n - count_);
    else
      count_ = n;
  }
  void push(const T& element) {
    add(1);
    data_[count_ - 1] = element;
  }
  void reset() {
    heap_free(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t count() const { return count_; }
  size_t capacity() const { return capacity_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

private:
  T* data_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};
