// The memory of the PPM model: one heap of 1 to 256 MB handed out in 12-byte
// units from 38 size classes, with the text history growing up from the
// bottom. The encoder runs the same allocator, and the model restarts when it
// runs out, so every decision here decides where both sides restart: they
// must be made exactly alike. References are 32-bit byte offsets into the
// heap (0 is none), the same on every platform.
#pragma once
#include <stdint.h>
#include <string.h>

constexpr uint32_t PPM_UNIT_SIZE = 12;
constexpr uint32_t PPM_SIZE_CLASSES = 38;
constexpr uint32_t PPM_MAX_UNITS = 128;  // the largest class
constexpr uint32_t PPM_MB = 0x100000;
// A stamp no block in use can show: a context starts with its symbol count
// (at most 256), a state array with a symbol and a frequency below 255.
constexpr uint16_t PPM_FREE_STAMP = 0xFFFF;

// Units of each size class.
inline constexpr uint8_t PPM_CLASS_UNITS[PPM_SIZE_CLASSES] = {
    1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,  32,  36,  40,  44,  48,  52,
    56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};

// The smallest size class that holds n units, at entry n - 1.
struct PpmUnitsClass {
  uint8_t of[PPM_MAX_UNITS];
  constexpr PpmUnitsClass() : of() {
    for (uint32_t n = 1, c = 0; n <= PPM_MAX_UNITS; n++) {
      if (PPM_CLASS_UNITS[c] < n) c++;
      of[n - 1] = uint8_t(c);
    }
  }
};
inline constexpr PpmUnitsClass PPM_UNITS_CLASS;

class SubAllocator {
public:
  SubAllocator() = default;
  ~SubAllocator() { stop_heap(); }
  SubAllocator(const SubAllocator&) = delete;
  SubAllocator& operator=(const SubAllocator&) = delete;

  // A heap of (m + 1) MB; the one there is kept when it has that size. False
  // when it cannot be allocated (the caller reports the memory error).
  bool start_heap(uint32_t m);
  void stop_heap();
  // Empties the heap for a model (re)start.
  void init_heap();

  uint32_t alloc_context();
  uint32_t alloc_units(uint32_t n);
  uint32_t expand_units(uint32_t block, uint32_t old_n);
  uint32_t shrink_units(uint32_t block, uint32_t old_n, uint32_t new_n);
  void free_units(uint32_t block, uint32_t n) { insert(block, PPM_UNITS_CLASS.of[n - 1]); }

  // The heap's bytes, 8-, 16- and 32-bit little-endian fields at a reference.
  uint8_t* at(uint32_t ref) const { return base + ref; }
  uint16_t get16(uint32_t ref) const {
    uint16_t v;
    memcpy(&v, base + ref, 2);
    return v;
  }
  void set16(uint32_t ref, uint16_t v) { memcpy(base + ref, &v, 2); }
  uint32_t get32(uint32_t ref) const {
    uint32_t v;
    memcpy(&v, base + ref, 4);
    return v;
  }
  void set32(uint32_t ref, uint32_t v) { memcpy(base + ref, &v, 4); }

  uint8_t* base = nullptr;
  uint32_t heap_size = 0;   // bytes asked for; 0 without a heap
  uint32_t heap_end = 0;    // the upper limit of valid references
  uint32_t text_ptr = 0;    // end of the text area
  uint32_t units_start = 0; // the text area stays below it
  uint32_t lo_unit = 0, hi_unit = 0;  // the never-used stretch of the units area
  uint32_t free_lists[PPM_SIZE_CLASSES] = {};
  uint8_t glue_count = 0;

private:
  void insert(uint32_t block, uint32_t size_class) {
    set32(block, free_lists[size_class]);
    free_lists[size_class] = block;
  }
  uint32_t remove(uint32_t size_class) {
    uint32_t block = free_lists[size_class];
    free_lists[size_class] = get32(block);
    return block;
  }
  uint32_t alloc_units_rare(uint32_t size_class);
  void split_block(uint32_t block, uint32_t old_class, uint32_t new_class);
  void glue_free_blocks();
};
