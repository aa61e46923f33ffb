// The filter scheduler on its own, driven as the window's flush drives it: a
// range goes out once it is decoded completely, waits while it is not, is not
// found outside the part being flushed, and a range that lies where the
// unflushed data continues only after the window turns is passed over once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unpack/filter_scheduler.h"
#include "unpack/lz_tables.h"
#include "vm_assembler.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A record body that brings a new definition for a block at start (from the
// window's write position) of the given length. Its byte code is the checksum
// byte alone: a program that returns at once and leaves its block as it is.
Bytes new_definition_body(uint32_t start, uint32_t length) {
  stream_builder::BitWriter w;
  vm_assembler::put_number(w, start);
  vm_assembler::put_number(w, length);
  vm_assembler::put_number(w, 1);  // code length
  w.put(0, 8);                     // the checksum of no further bytes
  w.align();
  return w.bytes;
}

struct Fixture {
  FilterScheduler scheduler;
  FilterWork work = {0, VM_FILE_STEP_FLOOR, VM_SHARED_STEP_FLOOR, 0, 0};
  Bytes window = Bytes(WINDOW_SIZE);

  Fixture() {
    for (size_t i = 0; i < window.size(); i++) window[i] = uint8_t(i * 13 + (i >> 9));
  }
  bool add(uint32_t start, uint32_t length, uint32_t write_pos, uint32_t flushed_pos) {
    Bytes body = new_definition_body(start, length);
    return scheduler.add(RECORD_LENGTH, body.data(), uint32_t(body.size()), write_pos, flushed_pos);
  }
};

}  // namespace

TEST(FilterScheduler, ARangeGoesOutOnlyWhenDecodedAndInsideTheFlushedPart) {
  struct Case {
    const char* what;
    uint32_t border, size;  // the part the flush covers: size bytes decoded from border
    bool found, ready;
  } cases[] = {
      {"decoded completely", 100, 50, true, true},
      {"decoded to within 5 bytes of its end", 100, 25, true, false},
      {"starting after the decoded part", 100, 10, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // Written up to 100 and all of it output: the block lies at 110..130.
    ASSERT_TRUE(f.add(10, 20, 100, 100));
    size_t index = 0;
    uint32_t start = 0;
    ASSERT_EQ(f.scheduler.next_in_range(&index, c.border, c.size, &start), c.found);
    if (!c.found) continue;
    EXPECT_EQ(start, 110u);
    FilteredRange result = {};
    uint32_t from_start = c.size - (start - c.border);
    ASSERT_EQ(f.scheduler.run_ready(&index, f.window.data(), from_start, 5000, &f.work, &result), c.ready);
    if (!c.ready) {
      EXPECT_EQ(f.scheduler.pending_count, 1u);  // still waiting for the rest
      EXPECT_EQ(f.work.filter_run_count, 0u);
      continue;
    }
    EXPECT_EQ(f.scheduler.pending_count, 0u);
    EXPECT_EQ(f.work.filter_run_count, 1u);
    EXPECT_EQ(result.end, 130u);
    ASSERT_EQ(result.size, 20u);
    EXPECT_EQ(0, memcmp(result.data, f.window.data() + 110, 20));
    EXPECT_EQ(index, 1u);
    EXPECT_FALSE(f.scheduler.next_in_range(&index, result.end, c.size - 30, &start));
  }
}

TEST(FilterScheduler, ARangeInTheWindowsNextTurnIsPassedOverOnce) {
  Fixture f;
  // Written up to 100, output up to 50: a start 40 bytes short of a whole
  // window lands at 60, inside data that is unflushed now but belongs to
  // the window's next turn.
  ASSERT_TRUE(f.add(WINDOW_SIZE - 40, 20, 100, 50));
  size_t index = 0;
  uint32_t start = 0;
  EXPECT_FALSE(f.scheduler.next_in_range(&index, 50, 50, &start));
  index = 0;
  ASSERT_TRUE(f.scheduler.next_in_range(&index, 50, 50, &start));
  EXPECT_EQ(start, 60u);
  FilteredRange result = {};
  ASSERT_TRUE(f.scheduler.run_ready(&index, f.window.data(), 40, 0, &f.work, &result));
  EXPECT_EQ(result.end, 80u);
  EXPECT_EQ(0, memcmp(result.data, f.window.data() + 60, 20));
}
