// The audio routine's predictor for one channel: a weighted sum of the last
// sample and its last differences, with the weights adapted every 32 samples
// towards the one whose change would have erred least. The routine and the
// writer's inverse of it run the same predictor.
#pragma once
#include <stdint.h>

struct AudioPredictor {
  // d[1..3]: the last delta and the two differences before it; k[0..2] their
  // weights. dif[0] measures the error of the prediction as it is,
  // dif[2j - 1] and dif[2j] that of weight j - 1 one lower or one higher.
  int32_t prev = 0, delta = 0, d[4] = {}, k[3] = {};
  uint32_t dif[7] = {};
  uint32_t step = 0;

  // The prediction of the next sample.
  int32_t predict() {
    d[3] = d[2];
    d[2] = delta - d[1];
    d[1] = delta;
    return int32_t(uint32_t(8 * prev + k[0] * d[1] + k[1] * d[2] + k[2] * d[3]) >> 3) & 0xFF;
  }

  // Takes the sample and the source byte it was coded as.
  void update(int32_t sample, uint32_t source) {
    delta = int8_t(uint8_t(sample - prev));
    prev = sample;
    int32_t x = int32_t(int8_t(uint8_t(source))) * 8;
    dif[0] += magnitude(x);
    for (int j = 1; j < 4; j++) {
      dif[2 * j - 1] += magnitude(x - d[j]);
      dif[2 * j] += magnitude(x + d[j]);
    }
    if ((step++ & 0x1F) != 0) return;
    int best = 0;
    for (int j = 1; j < 7; j++)
      if (dif[j] < dif[best]) best = j;
    for (uint32_t& e : dif) e = 0;
    if (best == 0) return;
    int32_t& weight = k[(best - 1) / 2];
    if (best & 1) {
      if (weight >= -16) weight--;
    } else if (weight < 16) {
      weight++;
    }
  }

  static uint32_t magnitude(int32_t v) { return uint32_t(v < 0 ? -v : v); }
};
