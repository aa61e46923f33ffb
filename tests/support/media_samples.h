// Media files for the filter tests, built byte by byte from their formats: a
// WAV file of 16-bit stereo samples (two slow tones, optionally with noise)
// and a BMP file of 24-bit pixels in smooth gradients, rows padded to 4 bytes.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace media_samples {

inline void put_le(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) b.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> wav_file(uint32_t frames, uint32_t noise_seed = 0) {
  std::mt19937 rng(noise_seed);
  std::vector<uint8_t> f = {'R', 'I', 'F', 'F'};
  put_le(f, 36 + 4 * frames, 4);
  for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) f.push_back(uint8_t(c));
  put_le(f, 16, 4);         // size of the format
  put_le(f, 1, 2);          // PCM
  put_le(f, 2, 2);          // channels
  put_le(f, 44100, 4);      // frames per second
  put_le(f, 44100 * 4, 4);  // bytes per second
  put_le(f, 4, 2);          // bytes per frame
  put_le(f, 16, 2);         // bits per sample
  for (char c : {'d', 'a', 't', 'a'}) f.push_back(uint8_t(c));
  put_le(f, 4 * frames, 4);
  for (uint32_t i = 0; i < frames; i++) {
    int noise_left = noise_seed ? int(rng() % 64) : 0, noise_right = noise_seed ? int(rng() % 64) : 0;
    put_le(f, uint32_t(int(9000 * std::sin(i * 0.031)) + noise_left) & 0xFFFF, 2);
    put_le(f, uint32_t(int(7000 * std::sin(i * 0.017 + 1)) + noise_right) & 0xFFFF, 2);
  }
  return f;
}

inline std::vector<uint8_t> bmp_file(uint32_t width, uint32_t height) {
  uint32_t stride = (width * 3 + 3) & ~3u;
  std::vector<uint8_t> f = {'B', 'M'};
  put_le(f, 54 + stride * height, 4);
  put_le(f, 0, 4);
  put_le(f, 54, 4);  // offset of the pixels
  put_le(f, 40, 4);  // size of the information header
  put_le(f, width, 4);
  put_le(f, height, 4);
  put_le(f, 1, 2);   // planes
  put_le(f, 24, 2);  // bits per pixel
  put_le(f, 0, 4);   // no compression
  put_le(f, stride * height, 4);
  for (int i = 0; i < 4; i++) put_le(f, 0, 4);
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      f.push_back(uint8_t(x + y));
      f.push_back(uint8_t(2 * x + (x * y >> 6)));
      f.push_back(uint8_t(3 * y + (x >> 2)));
    }
    for (uint32_t p = width * 3; p < stride; p++) f.push_back(0);
  }
  return f;
}

}  // namespace media_samples
