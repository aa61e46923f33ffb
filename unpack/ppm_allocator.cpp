// The PPM model's heap: size classes, free lists, the text area, and the
// merging of free neighbours.
#include "unpack/ppm_allocator.h"

#include "platform/runtime.h"

namespace {

constexpr uint32_t bytes_of(uint32_t units) { return units * PPM_UNIT_SIZE; }

// Fields of a block while free blocks are merged: a stamp, its unit count and
// the next and previous blocks of the merge ring (0 is the ring's head).
constexpr uint32_t BLOCK_STAMP = 0, BLOCK_UNITS = 2, BLOCK_NEXT = 4, BLOCK_PREV = 8;

}  // namespace

bool SubAllocator::start_heap(uint32_t m) {
  uint32_t size = (m + 1) * PPM_MB;
  if (size == heap_size) return true;
  stop_heap();
  // One unit more than whole units: the merge looks at the stamp behind the
  // last block of the units area, in bytes that stay zero.
  uint32_t allocation = size / PPM_UNIT_SIZE * PPM_UNIT_SIZE + PPM_UNIT_SIZE;
  base = static_cast<uint8_t*>(heap_alloc(allocation));
  if (!base) return false;
  mem_fill(base + size, 0, allocation - size);
  heap_size = size;
  heap_end = size / PPM_UNIT_SIZE * PPM_UNIT_SIZE;
  return true;
}

void SubAllocator::stop_heap() {
  heap_free(base);
  base = nullptr;
  heap_size = 0;
}

void SubAllocator::init_heap() {
  for (uint32_t& list : free_lists) list = 0;
  text_ptr = 0;
  glue_count = 0;
  uint32_t size2 = PPM_UNIT_SIZE * (heap_size / 8 / PPM_UNIT_SIZE * 7);  // about 7/8
  units_start = lo_unit = heap_size - size2;
  hi_unit = heap_size;
}

uint32_t SubAllocator::alloc_context() {
  if (hi_unit != lo_unit) return hi_unit -= PPM_UNIT_SIZE;
  if (free_lists[0]) return remove(0);
  return alloc_units_rare(0);
}

uint32_t SubAllocator::alloc_units(uint32_t n) {
  uint32_t size_class = PPM_UNITS_CLASS.of[n - 1];
  if (free_lists[size_class]) return remove(size_class);
  uint32_t bytes = bytes_of(PPM_CLASS_UNITS[size_class]);
  if (lo_unit + bytes <= hi_unit) {
    uint32_t block = lo_unit;
    lo_unit += bytes;
    return block;
  }
  return alloc_units_rare(size_class);
}

uint32_t SubAllocator::alloc_units_rare(uint32_t size_class) {
  if (glue_count == 0) {
    glue_count = 255;
    glue_free_blocks();
    if (free_lists[size_class]) return remove(size_class);
  }
  for (uint32_t larger = size_class + 1; larger < PPM_SIZE_CLASSES; larger++) {
    if (free_lists[larger]) {
      uint32_t block = remove(larger);
      split_block(block, larger, size_class);
      return block;
    }
  }
  glue_count--;
  // Last resort: the top of the text area's free space.
  uint32_t bytes = bytes_of(PPM_CLASS_UNITS[size_class]);
  if (units_start - text_ptr > bytes) return units_start -= bytes;
  return 0;
}

uint32_t SubAllocator::expand_units(uint32_t block, uint32_t old_n) {
  uint32_t old_class = PPM_UNITS_CLASS.of[old_n - 1];
  if (old_class == PPM_UNITS_CLASS.of[old_n]) return block;
  uint32_t moved = alloc_units(old_n + 1);
  if (moved) {
    mem_copy(base + moved, base + block, bytes_of(old_n));
    insert(block, old_class);
  }
  return moved;
}

uint32_t SubAllocator::shrink_units(uint32_t block, uint32_t old_n, uint32_t new_n) {
  uint32_t old_class = PPM_UNITS_CLASS.of[old_n - 1];
  uint32_t new_class = PPM_UNITS_CLASS.of[new_n - 1];
  if (old_class == new_class) return block;
  if (free_lists[new_class]) {
    uint32_t moved = remove(new_class);
    mem_copy(base + moved, base + block, bytes_of(new_n));
    insert(block, old_class);
    return moved;
  }
  split_block(block, old_class, new_class);
  return block;
}

// Frees what lies behind the first units of the new class: a block of the
// class of the remaining units, or when no class fits them exactly, one of the
// next smaller class and the rest after it.
void SubAllocator::split_block(uint32_t block, uint32_t old_class, uint32_t new_class) {
  uint32_t rest = PPM_CLASS_UNITS[old_class] - PPM_CLASS_UNITS[new_class];
  uint32_t p = block + bytes_of(PPM_CLASS_UNITS[new_class]);
  uint32_t c = PPM_UNITS_CLASS.of[rest - 1];
  if (PPM_CLASS_UNITS[c] != rest) {
    insert(p, --c);
    p += bytes_of(PPM_CLASS_UNITS[c]);
    rest -= PPM_CLASS_UNITS[c];
  }
  insert(p, PPM_UNITS_CLASS.of[rest - 1]);
}

void SubAllocator::glue_free_blocks() {
  // The never-used stretch must not look like a free block to its neighbour.
  if (lo_unit != hi_unit) base[lo_unit] = 0;

  // Every free block goes to the head of one ring, stamped with its size.
  uint32_t head_next = 0, head_prev = 0;
  auto set_next = [&](uint32_t b, uint32_t v) { b ? set32(b + BLOCK_NEXT, v) : void(head_next = v); };
  auto set_prev = [&](uint32_t b, uint32_t v) { b ? set32(b + BLOCK_PREV, v) : void(head_prev = v); };
  auto next_of = [&](uint32_t b) { return b ? get32(b + BLOCK_NEXT) : head_next; };
  auto prev_of = [&](uint32_t b) { return b ? get32(b + BLOCK_PREV) : head_prev; };
  auto unlink = [&](uint32_t b) {
    uint32_t next = next_of(b), prev = prev_of(b);
    set_next(prev, next);
    set_prev(next, prev);
  };
  for (uint32_t c = 0; c < PPM_SIZE_CLASSES; c++) {
    while (free_lists[c]) {
      uint32_t b = remove(c);
      uint32_t first = head_next;
      set32(b + BLOCK_NEXT, first);
      set32(b + BLOCK_PREV, 0);
      set_prev(first, b);
      head_next = b;
      set16(b + BLOCK_STAMP, PPM_FREE_STAMP);
      set16(b + BLOCK_UNITS, PPM_CLASS_UNITS[c]);
    }
  }

  // Each block swallows the free blocks right behind it.
  for (uint32_t b = head_next; b != 0; b = next_of(b)) {
    for (;;) {
      uint32_t units = get16(b + BLOCK_UNITS);
      uint32_t behind = b + bytes_of(units);
      if (get16(behind + BLOCK_STAMP) != PPM_FREE_STAMP) break;
      uint32_t more = get16(behind + BLOCK_UNITS);
      if (units + more >= 0x10000) break;
      unlink(behind);
      set16(b + BLOCK_UNITS, uint16_t(units + more));
    }
  }

  // The merged blocks go back to the lists, cut into sizes of the classes.
  while (head_next != 0) {
    uint32_t b = head_next;
    unlink(b);
    uint32_t units = get16(b + BLOCK_UNITS);
    for (; units > PPM_MAX_UNITS; units -= PPM_MAX_UNITS, b += bytes_of(PPM_MAX_UNITS))
      insert(b, PPM_SIZE_CLASSES - 1);
    uint32_t c = PPM_UNITS_CLASS.of[units - 1];
    if (PPM_CLASS_UNITS[c] != units) {
      uint32_t rest = units - PPM_CLASS_UNITS[--c];
      insert(b + bytes_of(units - rest), rest - 1);
    }
    insert(b, c);
  }
}
