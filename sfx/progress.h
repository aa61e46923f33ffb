// The progress bar's position from the bytes done and the total.
#pragma once
#include <stdint.h>

// 0 to 100 from the low 32 bits of both, in unsigned 32-bit arithmetic.
int progress_percent(uint32_t done, uint32_t total);
