// The progress bar's position from the bytes done and the total.
#include <gtest/gtest.h>

#include "sfx/progress.h"

namespace {

struct PercentCase {
  uint32_t done, total;
  int percent;
};

TEST(ProgressPercent, SharesClampsAndScalesLargeCounts) {
  const PercentCase cases[] = {
      {0, 0, 0},
      {5, 0, 0},
      {5, 10, 50},
      {1, 3, 33},         // rounded down
      {10, 10, 100},
      {11, 10, 100},      // more done than the total
      // The shift drops the low bits of both before the division:
      // 11718 * 100 / 23437 is 49, not the exact 50.
      {3000000, 6000000, 49},
      // Both are shifted right by 8 above 1,000,000 done, so that done * 100
      // stays within 32 bits: unshifted, 0x80000000 * 100 wraps to 0.
      {0x80000000u, 0xFFFFFFFFu, 50},
      {1000001, 2000000, 50},
      // A total below 256 vanishes in the shift: nothing to share.
      {2000000, 200, 0},
      // At exactly 1,000,000 there is no shift: 100,000,000 fits in 32 bits.
      {1000000, 4000000, 25},
  };
  for (const PercentCase& c : cases)
    EXPECT_EQ(progress_percent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

}  // namespace
