// The progress bar's position: the share of the bytes done in the total, in
// the unsigned 32-bit arithmetic the bar has always used.
#include "sfx/progress.h"

int progress_percent(uint32_t done, uint32_t total) {
  // Large counts are scaled down first so that done * 100 cannot overflow.
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return static_cast<int>(done * 100 / total);
}
