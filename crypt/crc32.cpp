// CRC-32 update: a carry-less multiplication folding loop where the CPU has
// PCLMULQDQ, otherwise eight table lookups per 8 bytes, chosen once through a
// function pointer. Both give exactly the byte-by-byte table result for any
// length, alignment and split.
#include "crypt/crc32.h"

#include "crypt/cpu_features.h"

#if (defined(__i386__) || defined(__x86_64__)) && !defined(TUV_PORTABLE_CRYPT)
#include <immintrin.h>
#define CRC_HAVE_FOLDING 1
#endif

namespace {

uint32_t crc_table[256];

// slice_table[k - 1][i]: the register after byte i followed by k zero bytes
// (k = 1 to 7), so that eight bytes can be looked up independently and combined.
uint32_t slice_table[7][256];

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320;

inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t update_bytes(uint32_t crc, const uint8_t* p, size_t size) {
  while (size--) crc = crc_table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t update_sliced(uint32_t crc, const uint8_t* p, size_t size) {
  // Single bytes up to an 8-byte boundary, so the word loads below are aligned.
  while (size && (reinterpret_cast<uintptr_t>(p) & 7)) {
    crc = crc_table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    size--;
  }
  while (size >= 8) {
    uint32_t low = load_le32(p) ^ crc;
    uint32_t high = load_le32(p + 4);
    crc = slice_table[6][low & 0xFF] ^ slice_table[5][(low >> 8) & 0xFF] ^
          slice_table[4][(low >> 16) & 0xFF] ^ slice_table[3][low >> 24] ^
          slice_table[2][high & 0xFF] ^ slice_table[1][(high >> 8) & 0xFF] ^
          slice_table[0][(high >> 16) & 0xFF] ^ crc_table[high >> 24];
    p += 8;
    size -= 8;
  }
  return update_bytes(crc, p, size);
}

#ifdef CRC_HAVE_FOLDING
// Folding constants: x^n mod P for the polynomial P with its x^32 term, written
// bit-reflected over 32 bits and shifted left by one, which lines the carry-less
// products up with the reflected register. Fold by 512 bits: n = 512 + 32 and
// 512 - 32; by 128 bits: n = 128 + 32 and 128 - 32; 64 bits down to 32: n = 64.
// The Barrett step uses P itself (reflected, 33 bits) and floor(x^64 / P)
// (reflected, 33 bits).
alignas(16) const uint64_t FOLD_512[2] = {0x154442BD4, 0x1C6E41596};
alignas(16) const uint64_t FOLD_128[2] = {0x1751997D0, 0x0CCAA009E};
alignas(16) const uint64_t FOLD_64[2] = {0x163CD6124, 0};
alignas(16) const uint64_t BARRETT[2] = {0x1DB710641, 0x1F7011641};

// Folds one 128-bit lane forward over 'distance' and adds the next data.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i fold(__m128i lane, __m128i constants,
                                                                          __m128i data) {
  __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), data);
}

// size is a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) CRYPT_REALIGN_STACK uint32_t update_folded(uint32_t crc,
                                                                                    const uint8_t* p,
                                                                                    size_t size) {
  const __m128i* in = reinterpret_cast<const __m128i*>(p);
  __m128i x0 = _mm_xor_si128(_mm_loadu_si128(in + 0), _mm_cvtsi32_si128(int(crc)));
  __m128i x1 = _mm_loadu_si128(in + 1);
  __m128i x2 = _mm_loadu_si128(in + 2);
  __m128i x3 = _mm_loadu_si128(in + 3);
  in += 4;
  size -= 64;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(FOLD_512));
  while (size >= 64) {
    x0 = fold(x0, k, _mm_loadu_si128(in + 0));
    x1 = fold(x1, k, _mm_loadu_si128(in + 1));
    x2 = fold(x2, k, _mm_loadu_si128(in + 2));
    x3 = fold(x3, k, _mm_loadu_si128(in + 3));
    in += 4;
    size -= 64;
  }

  // Four lanes into one, then the remaining 16-byte blocks.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(FOLD_128));
  x0 = fold(x0, k, x1);
  x0 = fold(x0, k, x2);
  x0 = fold(x0, k, x3);
  while (size >= 16) {
    x0 = fold(x0, k, _mm_loadu_si128(in));
    in++;
    size -= 16;
  }

  // 128 bits to 64: the low half times x^96 onto the high half.
  const __m128i low32_mask = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i t = _mm_clmulepi64_si128(x0, k, 0x10);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
  // 64 bits to 32 plus the register: the low word times x^64.
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(FOLD_64));
  t = _mm_srli_si128(x0, 4);
  x0 = _mm_clmulepi64_si128(_mm_and_si128(x0, low32_mask), k, 0x00);
  x0 = _mm_xor_si128(x0, t);

  // Barrett reduction to the 32-bit register.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(BARRETT));
  t = _mm_clmulepi64_si128(_mm_and_si128(x0, low32_mask), k, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32_mask), k, 0x00);
  x0 = _mm_xor_si128(x0, t);
  return uint32_t(_mm_extract_epi32(x0, 1));
}
#endif

#ifdef CRC_HAVE_FOLDING
uint32_t update_any_size(uint32_t crc, const uint8_t* p, size_t size) {
  if (size < 64) return update_sliced(crc, p, size);
  size_t folded = size & ~size_t(15);
  crc = update_folded(crc, p, folded);
  return update_bytes(crc, p + folded, size - folded);
}
#endif

// Chosen once, by crc32_init: the CPU does not change while the process runs.
// Until then (null, so that the module carries no initialised data) the first
// call builds the tables and chooses.
uint32_t (*update_function)(uint32_t, const uint8_t*, size_t);

}  // namespace

void crc32_init() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) c = (c & 1) ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
    crc_table[i] = c;
  }
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = crc_table[i];
    for (int k = 0; k < 7; k++) {
      c = crc_table[c & 0xFF] ^ (c >> 8);
      slice_table[k][i] = c;
    }
  }
  update_function = update_sliced;
#ifdef CRC_HAVE_FOLDING
  if (cpu_has_clmul()) update_function = update_any_size;
#endif
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t size) {
  if (!update_function) crc32_init();
  return update_function(crc, static_cast<const uint8_t*>(data), size);
}

const uint32_t* crc32_table() {
  if (!update_function) crc32_init();
  return crc_table;
}
