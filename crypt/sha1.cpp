// SHA-1 compression with the SHA extensions where the CPU has them, otherwise
// portable rounds; both write the message schedule back into the block when
// asked. The update and padding logic around them.
#include "crypt/sha1.h"

#include <string.h>

#include "crypt/cpu_features.h"

#if (defined(__i386__) || defined(__x86_64__)) && !defined(TUV_PORTABLE_CRYPT)
#include <immintrin.h>
#define SHA1_HAVE_SHANI 1
#endif

namespace {

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The 80 rounds over a 16-word circular schedule; at the end position j holds
// W[64 + j]. One loop rather than unrolled rounds: SHA-1 only derives keys,
// once per password, and the module is built for size.
void compress_portable(uint32_t state[5], const uint8_t* block, uint32_t w[16]) {
  for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; i++) {
    uint32_t wi = w[i & 15];
    if (i >= 16)
      wi = w[i & 15] = rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ wi, 1);
    uint32_t f, k;
    if (i < 20) {
      f = ((c ^ d) & b) ^ d;  // choose
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;  // parity
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = ((b | c) & d) | (b & c);  // majority
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rotl(a, 5) + f + e + k + wi;
    e = d;
    d = c;
    c = rotl(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void blocks_portable(uint32_t state[5], uint8_t* data, size_t blocks, bool write_back) {
  uint32_t w[16];
  for (; blocks; blocks--, data += 64) {
    compress_portable(state, data, w);
    if (write_back)
      for (int j = 0; j < 16; j++) store_le32(data + 4 * j, w[j]);
  }
}

#ifdef SHA1_HAVE_SHANI
// Four rounds per instruction. The message registers m0 to m3 hold four schedule
// words each, first word in the top lane; sha1msg1, xor and sha1msg2 compute the
// next four words three steps ahead of their use, so after round 79 m0 to m3
// hold W[64] to W[79].
#define SHA1_TARGET __attribute__((target("sha,ssse3,sse4.1")))

SHA1_TARGET CRYPT_REALIGN_STACK void blocks_shani(uint32_t state[5], uint8_t* data, size_t blocks,
                                                  bool write_back) {
  const __m128i byte_reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  __m128i e1;

  for (; blocks; blocks--, data += 64) {
    const __m128i abcd_start = abcd;
    const __m128i e_start = e0;
    __m128i* in = reinterpret_cast<__m128i*>(data);
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), byte_reverse);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byte_reverse);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byte_reverse);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byte_reverse);

    // Rounds 0-3.
    e0 = _mm_add_epi32(e0, m0);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    // Rounds 4-7.
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    // Rounds 8-11.
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);

    // Rounds 12 to 67 in the steady pattern: step g consumes 'cur', finishes
    // 'next' (sha1msg2), starts 'after3' (sha1msg1) and adds 'cur' into 'after2'.
#define SHA1_STEP(e_in, e_out, cur, next, after2, after3, f) \
  e_in = _mm_sha1nexte_epu32(e_in, cur);                    \
  e_out = abcd;                                             \
  next = _mm_sha1msg2_epu32(next, cur);                     \
  abcd = _mm_sha1rnds4_epu32(abcd, e_in, f);                \
  after3 = _mm_sha1msg1_epu32(after3, cur);                 \
  after2 = _mm_xor_si128(after2, cur);

    SHA1_STEP(e1, e0, m3, m0, m1, m2, 0)  // 12-15
    SHA1_STEP(e0, e1, m0, m1, m2, m3, 0)  // 16-19
    SHA1_STEP(e1, e0, m1, m2, m3, m0, 1)  // 20-23
    SHA1_STEP(e0, e1, m2, m3, m0, m1, 1)  // 24-27
    SHA1_STEP(e1, e0, m3, m0, m1, m2, 1)  // 28-31
    SHA1_STEP(e0, e1, m0, m1, m2, m3, 1)  // 32-35
    SHA1_STEP(e1, e0, m1, m2, m3, m0, 1)  // 36-39
    SHA1_STEP(e0, e1, m2, m3, m0, m1, 2)  // 40-43
    SHA1_STEP(e1, e0, m3, m0, m1, m2, 2)  // 44-47
    SHA1_STEP(e0, e1, m0, m1, m2, m3, 2)  // 48-51
    SHA1_STEP(e1, e0, m1, m2, m3, m0, 2)  // 52-55
    SHA1_STEP(e0, e1, m2, m3, m0, m1, 2)  // 56-59
    SHA1_STEP(e1, e0, m3, m0, m1, m2, 3)  // 60-63: m0 = W[64..67]
    SHA1_STEP(e0, e1, m0, m1, m2, m3, 3)  // 64-67: m1 = W[68..71]
#undef SHA1_STEP
    // Rounds 68-71: the last words to finish, nothing more to start.
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    m2 = _mm_sha1msg2_epu32(m2, m1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    m3 = _mm_xor_si128(m3, m1);
    // Rounds 72-75.
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    m3 = _mm_sha1msg2_epu32(m3, m2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
    // Rounds 76-79.
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);

    e0 = _mm_sha1nexte_epu32(e0, e_start);
    abcd = _mm_add_epi32(abcd, abcd_start);

    if (write_back) {
      // Reverse the lane order: W[64 + 4k] to the lowest lane, stored little-endian.
      _mm_storeu_si128(in + 0, _mm_shuffle_epi32(m0, 0x1B));
      _mm_storeu_si128(in + 1, _mm_shuffle_epi32(m1, 0x1B));
      _mm_storeu_si128(in + 2, _mm_shuffle_epi32(m2, 0x1B));
      _mm_storeu_si128(in + 3, _mm_shuffle_epi32(m3, 0x1B));
    }
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
}
#undef SHA1_TARGET
#endif

// All complete blocks at data; write_back is !preserve_input.
inline void process_blocks(uint32_t state[5], uint8_t* data, size_t blocks, bool write_back) {
#ifdef SHA1_HAVE_SHANI
  if (cpu_has_sha()) {
    blocks_shani(state, data, blocks, write_back);
    return;
  }
#endif
  blocks_portable(state, data, blocks, write_back);
}

}  // namespace

void sha1_init(Sha1& context) {
  context.state[0] = 0x67452301;
  context.state[1] = 0xEFCDAB89;
  context.state[2] = 0x98BADCFE;
  context.state[3] = 0x10325476;
  context.state[4] = 0xC3D2E1F0;
  context.count_low = 0;
  context.count_high = 0;
}

void sha1_transform(Sha1& context, uint8_t* block, bool preserve_input) {
  // With preserve_input on, the schedule would go to a private copy of the
  // block, which nobody reads: the block is simply left alone.
  process_blocks(context.state, block, 1, !preserve_input);
}

void sha1_update(Sha1& context, void* data, size_t size, bool preserve_input) {
  uint8_t* bytes = static_cast<uint8_t*>(data);
  size_t used = (context.count_low >> 3) & 63;
  uint32_t low = context.count_low + uint32_t(size << 3);
  if (low < context.count_low) context.count_high++;
  context.count_high += uint32_t(size >> 29);
  context.count_low = low;

  size_t done = 0;
  if (used + size >= 64) {
    // The first block is always assembled in the context's buffer, even when
    // nothing was buffered; only later blocks are transformed in place.
    memcpy(context.buffer + used, bytes, 64 - used);
    sha1_transform(context, context.buffer, preserve_input);
    done = 64 - used;
    size_t blocks = (size - done) / 64;
    if (blocks) {
      process_blocks(context.state, bytes + done, blocks, !preserve_input);
      done += blocks * 64;
    }
    used = 0;
  }
  if (size > done) memcpy(context.buffer + used, bytes + done, size - done);
}

void sha1_final(Sha1& context, uint32_t digest[5], bool preserve_input) {
  uint8_t length[8];
  for (int i = 0; i < 4; i++) {
    length[i] = uint8_t(context.count_high >> (24 - 8 * i));
    length[4 + i] = uint8_t(context.count_low >> (24 - 8 * i));
  }
  // 0x80, zeros up to 56 bytes into a block, then the length: the same bytes
  // and transforms as feeding them one update at a time. Only the context's
  // own buffer is ever transformed here, so the flag changes nothing visible.
  size_t used = (context.count_low >> 3) & 63;
  context.buffer[used++] = 0x80;
  if (used > 56) {
    memset(context.buffer + used, 0, 64 - used);
    sha1_transform(context, context.buffer, preserve_input);
    used = 0;
  }
  memset(context.buffer + used, 0, 56 - used);
  memcpy(context.buffer + 56, length, 8);
  sha1_transform(context, context.buffer, preserve_input);

  for (int i = 0; i < 5; i++) digest[i] = context.state[i];
  // volatile stores so the wipe of a context about to die is not optimised away.
  volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(&context);
  for (size_t i = 0; i < sizeof(context); i++) wipe[i] = 0;
  volatile uint8_t* wipe_length = length;
  for (int i = 0; i < 8; i++) wipe_length[i] = 0;
}
