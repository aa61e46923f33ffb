// The PPM model's heap on its own, worked out by hand from its rules (sizes,
// size classes, splitting, merging, exhaustion), and the PPM block decoder on
// hand-made streams: the header, the first byte out of the order-0 context,
// and the SEE estimate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unpack/lz_decoder.h"
#include "unpack/memory_io.h"
#include "unpack/ppm_allocator.h"
#include "unpack/ppm_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 1 MB heap: 1048576 bytes, of which 12 x floor(131072 / 12) x 7 = 917448
// are units and 131128 text.
struct Heap : ::testing::Test {
  SubAllocator a;
  void SetUp() override {
    ASSERT_TRUE(a.start_heap(0));
    a.init_heap();
  }
  // The never-used stretch is gone: allocations take the slow path.
  void use_up_stretch() { a.lo_unit = a.hi_unit; }
  uint32_t list_length(uint32_t c) const {
    uint32_t n = 0;
    for (uint32_t b = a.free_lists[c]; b; b = a.get32(b)) n++;
    return n;
  }
};

TEST_F(Heap, SizesOfTheSmallestHeap) {
  EXPECT_EQ(a.heap_size, 1048576u);
  EXPECT_EQ(a.heap_end, 1048572u);
  EXPECT_EQ(a.units_start, 131128u);
  EXPECT_EQ(a.lo_unit, 131128u);
  EXPECT_EQ(a.hi_unit, 1048576u);
  EXPECT_EQ(a.text_ptr, 0u);

  // The same size keeps the heap; another size makes a new one.
  uint8_t* base = a.base;
  ASSERT_TRUE(a.start_heap(0));
  EXPECT_EQ(a.base, base);
  ASSERT_TRUE(a.start_heap(2));
  EXPECT_EQ(a.heap_size, 3u * 1048576);
  EXPECT_EQ(a.heap_end, 3u * 1048576 / 12 * 12);
}

TEST_F(Heap, SizeClasses) {
  const uint32_t cases[][2] = {{1, 0}, {4, 3}, {5, 4}, {6, 4}, {9, 6}, {13, 8}, {25, 12},
                               {28, 12}, {29, 13}, {127, 37}, {128, 37}};
  for (auto& c : cases) EXPECT_EQ(PPM_UNITS_CLASS.of[c[0] - 1], c[1]) << c[0] << " units";
}

TEST_F(Heap, ContextsComeFromTheTopAndUnitsFromTheBottom) {
  EXPECT_EQ(a.alloc_context(), 1048576u - 12);
  EXPECT_EQ(a.alloc_context(), 1048576u - 24);
  EXPECT_EQ(a.alloc_units(5), 131128u);  // class of 6 units
  EXPECT_EQ(a.alloc_units(1), 131128u + 72);
  // A freed block is reused first, last in first out.
  a.free_units(131128, 6);
  EXPECT_EQ(a.alloc_units(6), 131128u);
}

TEST_F(Heap, SplittingAndShrinking) {
  // A 12-unit block split for a 3-unit request leaves 9 units: 8 in list 5
  // and 1 in list 0.
  uint32_t block = a.alloc_units(12);
  a.free_units(block, 12);
  use_up_stretch();
  a.glue_count = 1;  // no merge pass now
  EXPECT_EQ(a.alloc_units(3), block);
  EXPECT_EQ(a.free_lists[5], block + 36);
  EXPECT_EQ(a.free_lists[0], block + 36 + 96);
  EXPECT_EQ(a.free_lists[7], 0u);

  // Shrinking 8 units to 2: list 1 is empty, so the block is cut in place and
  // its last 6 units go to list 4.
  uint32_t eight = a.free_lists[5];
  a.alloc_units(8);
  a.at(eight)[0] = 0x5A;
  EXPECT_EQ(a.shrink_units(eight, 8, 2), eight);
  EXPECT_EQ(a.free_lists[4], eight + 24);
  // Into a free block of the new class when there is one: the contents move.
  uint32_t one = a.alloc_units(1);
  a.free_units(one, 1);
  uint32_t moved = a.shrink_units(eight, 2, 1);
  EXPECT_EQ(moved, one);
  EXPECT_EQ(a.at(moved)[0], 0x5A);
  EXPECT_EQ(a.free_lists[1], eight);
}

TEST_F(Heap, ExpandingMovesOnlyAcrossAClass) {
  uint32_t block = a.alloc_units(5);  // 6 units
  EXPECT_EQ(a.expand_units(block, 5), block);
  a.at(block)[59] = 0x77;
  uint32_t moved = a.expand_units(block, 6);  // 7 units need the 8-unit class
  EXPECT_EQ(moved, block + 72);
  EXPECT_EQ(a.at(moved)[59], 0x77);
  EXPECT_EQ(a.free_lists[4], block);
}

TEST_F(Heap, MergingJoinsNeighboursAndCutsLongRuns) {
  // Five neighbouring 32-unit blocks and a 3-unit block behind them, freed,
  // merge into 163 units up to the block in use after them: 128 go to list
  // 37, then 32 to list 13 and the last 3 to list 2. (Without the stop the
  // run would be 164 = 128 + 36, one class.)
  uint32_t first = a.alloc_units(32);
  for (int i = 1; i < 5; i++) a.alloc_units(32);
  for (int i = 0; i < 5; i++) a.free_units(first + i * 384, 32);
  uint32_t lone = a.alloc_units(3);
  uint32_t kept = a.alloc_units(1);
  a.set16(kept, 7);  // a context's symbol count
  a.free_units(lone, 3);
  use_up_stretch();
  a.glue_count = 0;
  EXPECT_EQ(a.alloc_units(128), first);
  EXPECT_EQ(a.free_lists[13], first + 128 * 12);
  EXPECT_EQ(list_length(13), 1u);
  EXPECT_EQ(a.free_lists[37], 0u);
  EXPECT_EQ(a.free_lists[2], lone);
  EXPECT_EQ(a.glue_count, 255);

  // A merged run whose size is no class: 10 + 1 units = 11, which is cut
  // into 10 and the last unit.
  SubAllocator b;
  ASSERT_TRUE(b.start_heap(0));
  b.init_heap();
  uint32_t ten = b.alloc_units(10);
  uint32_t one = b.alloc_units(1);
  b.free_units(ten, 10);
  b.free_units(one, 1);
  b.lo_unit = b.hi_unit;
  b.glue_count = 0;
  EXPECT_EQ(b.alloc_units(10), ten);
  EXPECT_EQ(b.free_lists[0], one);
}

TEST_F(Heap, ExhaustionTakesTheTopOfTheTextAreaThenFails) {
  use_up_stretch();
  a.glue_count = 5;
  a.text_ptr = a.units_start - 13;
  uint32_t start = a.units_start;
  EXPECT_EQ(a.alloc_units(1), start - 12);
  EXPECT_EQ(a.units_start, start - 12);
  EXPECT_EQ(a.alloc_units(1), 0u);  // 1 byte of room is not more than 12
  EXPECT_EQ(a.glue_count, 3);
}

TEST(PpmHeader, OrdersOfTheHeader) {
  const uint32_t cases[][2] = {{0x00, 1}, {0x01, 2}, {0x05, 6}, {0x0F, 16}, {0x10, 19},
                               {0x11, 22}, {0x1F, 64}};
  for (auto& c : cases) EXPECT_EQ(ppm_header_order(c[0]), c[1]) << c[0];
}

TEST(SeeContext, MeanAndAdaptation) {
  SeeContext see{80, 3, 4};  // as a restart leaves the first row
  EXPECT_EQ(see.mean(), 10u);
  EXPECT_EQ(see.summ, 70);
  for (int i = 0; i < 3; i++) see.update();
  EXPECT_EQ(see.summ, 70);
  see.update();  // the fourth: the period ends, the sum doubles
  EXPECT_EQ(see.summ, 140);
  EXPECT_EQ(see.shift, 4);
  EXPECT_EQ(see.count, 24);
  SeeContext small{3, 3, 4};
  EXPECT_EQ(small.mean(), 1u);  // never 0
  SeeContext fixed{100, 7, 1};
  fixed.update();
  EXPECT_EQ(fixed.count, 1);  // shift 7 does not adapt
}

class PpmBlockTest : public ::testing::Test {
protected:
  LzDecoder decoder;
  MemoryIo io;
  Bytes run(const Bytes& packed, int64_t limit, bool solid = false) {
    io.set_input(packed.data(), packed.size());
    io.clear_output();
    decoder.io = io.bind();
    decoder.unpacked_limit = limit;
    EXPECT_EQ(decoder.decode_file(29, solid), STATUS_OK);
    return Bytes(io.output.data(), io.output.data() + io.output.count());
  }
};

// The first byte after a start comes from the order-0 context, every byte
// with frequency 1 of 257: 'A' is [65, 66) of 257. The range is
// 0xFFFFFFFF / 257 = 0xFF00FF, so the code 65 x 0xFF00FF = 0x40BF40BF decodes
// to 'A'.
TEST_F(PpmBlockTest, FirstByteFromTheOrderZeroContext) {
  Bytes packed = {0x80 | 0x20 | 0x40 | 0x05, 0x18, 0x3F, 0x40, 0xBF, 0x40, 0xBF};
  io.set_input(packed.data(), packed.size());
  decoder.io = io.bind();
  ASSERT_EQ(decoder.allocate(), STATUS_OK);
  ASSERT_TRUE(decoder.input.refill());
  ASSERT_TRUE(decoder.read_tables());
  EXPECT_EQ(decoder.block_kind, BLOCK_PPM);
  EXPECT_EQ(decoder.escape_char, 0x3Fu);
  PpmModel& m = decoder.ppm.model;
  EXPECT_EQ(m.max_order, 6u);
  EXPECT_EQ(m.heap.heap_size, 25u * 1048576);
  EXPECT_EQ(decoder.ppm.decode_char(), 'A');
  EXPECT_EQ(decoder.input.reader.byte_pos, 7);  // the interval's top byte is not settled yet

  // 'A' gained 4 and swapped places with '@' before it; the context's sum
  // grew by 4. The byte went to the text, and its state leads there.
  uint32_t root = m.heap.heap_size - 12;  // the first context, from the top
  EXPECT_EQ(m.min_context, root);
  EXPECT_EQ(m.summ_freq(root), 261u);
  uint32_t a_state = m.stats(root) + 64 * STATE_SIZE;
  EXPECT_EQ(m.symbol(a_state), uint32_t('A'));
  EXPECT_EQ(m.freq(a_state), 5u);
  EXPECT_EQ(m.successor(a_state), 1u);
  EXPECT_EQ(m.symbol(a_state + STATE_SIZE), uint32_t('@'));
  EXPECT_EQ(m.heap.base[0], 'A');
  EXPECT_EQ(m.heap.text_ptr, 1u);
}

TEST_F(PpmBlockTest, HeadersThatEndTheData) {
  // Without the new-model flag on a decoder that never had a model.
  EXPECT_TRUE(run({0x80, 0x40, 0xBF, 0x40, 0xBF}, 10).empty());
  // Order 1 frees the model; a later header without the flag fails too.
  EXPECT_TRUE(run({0x80 | 0x20 | 0x05, 0x00, 0x40, 0xBF, 0x40, 0xBF}, 1).size() == 1);
  EXPECT_TRUE(run({0x80 | 0x20 | 0x00, 0x00, 0, 0, 0, 0}, 10).empty());
  EXPECT_EQ(decoder.ppm.model.heap.base, nullptr);
  EXPECT_TRUE(run({0x80, 0x40, 0xBF, 0x40, 0xBF}, 10).empty());
}

}  // namespace
