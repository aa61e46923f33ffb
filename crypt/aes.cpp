// AES-128 block cipher and CBC chaining. AES-NI where the CPU has it (several
// blocks in flight when decrypting), otherwise four 32-bit lookup tables per
// round, computed at run time from GF(2^8) arithmetic.
#include "crypt/aes.h"

#include <string.h>

#include "crypt/cpu_features.h"

#if (defined(__i386__) || defined(__x86_64__)) && !defined(TUV_PORTABLE_CRYPT)
#include <immintrin.h>
#define AES_HAVE_AESNI 1
#endif

namespace {

// A zero first entry means the tables are not built (the built S-box starts
// with 0x63).
uint8_t sbox[256];
uint8_t inv_sbox[256];
uint8_t round_constants[AES_ROUNDS];
// Inverse round: inv_table[0][x] is InvMixColumns of the column (InvSubBytes(x),
// 0, 0, 0) as a big-endian word; the others are its byte rotations for rows 1-3.
uint32_t inv_table[4][256];
// Forward round, built on first use by the encryptor only.
uint32_t fwd_table[4][256];

inline uint8_t xtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Product in GF(2^8) with the reduction polynomial 0x11B.
uint8_t gf_multiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  while (b) {
    if (b & 1) product ^= a;
    a = xtime(a);
    b >>= 1;
  }
  return product;
}

inline uint8_t rotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }
inline uint32_t rotr32(uint32_t x, int n) { return n ? (x >> n) | (x << (32 - n)) : x; }

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | b3;
}

void build_forward_tables() {
  for (int x = 0; x < 256; x++) {
    uint8_t s = sbox[x];
    uint32_t t = word(gf_multiply(s, 2), s, s, gf_multiply(s, 3));
    for (int r = 0; r < 4; r++) fwd_table[r][x] = rotr32(t, 8 * r);
  }
}

// FIPS-197 key expansion (Nk = 4) into 11 round keys.
void expand_key(const uint8_t key[16], uint8_t round_keys[AES_ROUNDS + 1][16]) {
  uint32_t w[4 * (AES_ROUNDS + 1)];
  for (int i = 0; i < 4; i++) w[i] = load_be32(key + 4 * i);
  for (int i = 4; i < 4 * (AES_ROUNDS + 1); i++) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      // RotWord, SubWord, round constant.
      t = word(sbox[(t >> 16) & 0xFF], sbox[(t >> 8) & 0xFF], sbox[t & 0xFF], sbox[t >> 24]) ^
          uint32_t(round_constants[i / 4 - 1]) << 24;
    }
    w[i] = w[i - 4] ^ t;
  }
  for (int i = 0; i < 4 * (AES_ROUNDS + 1); i++) store_be32(round_keys[i / 4] + 4 * (i % 4), w[i]);
}

// InvMixColumns of one key column: undo the S-box the inverse table applies.
inline uint32_t inv_mix_column(uint32_t k) {
  return inv_table[0][sbox[k >> 24]] ^ inv_table[1][sbox[(k >> 16) & 0xFF]] ^
         inv_table[2][sbox[(k >> 8) & 0xFF]] ^ inv_table[3][sbox[k & 0xFF]];
}

void load_round_keys(const uint8_t round_keys[AES_ROUNDS + 1][16], uint32_t rk[4 * (AES_ROUNDS + 1)]) {
  for (int i = 0; i < 4 * (AES_ROUNDS + 1); i++) rk[i] = load_be32(round_keys[i / 4] + 4 * (i % 4));
}

// One block through the inverse cipher: key 10, nine inverse rounds with keys
// 9 to 1 (already in inverse form), final round with key 0.
void decrypt_block_tables(const uint32_t rk[4 * (AES_ROUNDS + 1)], const uint8_t in[16], uint8_t out[16]) {
  const uint32_t* k = rk + 4 * AES_ROUNDS;
  uint32_t s0 = load_be32(in) ^ k[0], s1 = load_be32(in + 4) ^ k[1];
  uint32_t s2 = load_be32(in + 8) ^ k[2], s3 = load_be32(in + 12) ^ k[3];
  for (int round = AES_ROUNDS - 1; round >= 1; round--) {
    k = rk + 4 * round;
    // Row r of column c comes from column c - r (InvShiftRows).
    uint32_t t0 = inv_table[0][s0 >> 24] ^ inv_table[1][(s3 >> 16) & 0xFF] ^
                  inv_table[2][(s2 >> 8) & 0xFF] ^ inv_table[3][s1 & 0xFF] ^ k[0];
    uint32_t t1 = inv_table[0][s1 >> 24] ^ inv_table[1][(s0 >> 16) & 0xFF] ^
                  inv_table[2][(s3 >> 8) & 0xFF] ^ inv_table[3][s2 & 0xFF] ^ k[1];
    uint32_t t2 = inv_table[0][s2 >> 24] ^ inv_table[1][(s1 >> 16) & 0xFF] ^
                  inv_table[2][(s0 >> 8) & 0xFF] ^ inv_table[3][s3 & 0xFF] ^ k[2];
    uint32_t t3 = inv_table[0][s3 >> 24] ^ inv_table[1][(s2 >> 16) & 0xFF] ^
                  inv_table[2][(s1 >> 8) & 0xFF] ^ inv_table[3][s0 & 0xFF] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  k = rk;
  store_be32(out, word(inv_sbox[s0 >> 24], inv_sbox[(s3 >> 16) & 0xFF], inv_sbox[(s2 >> 8) & 0xFF],
                       inv_sbox[s1 & 0xFF]) ^ k[0]);
  store_be32(out + 4, word(inv_sbox[s1 >> 24], inv_sbox[(s0 >> 16) & 0xFF], inv_sbox[(s3 >> 8) & 0xFF],
                           inv_sbox[s2 & 0xFF]) ^ k[1]);
  store_be32(out + 8, word(inv_sbox[s2 >> 24], inv_sbox[(s1 >> 16) & 0xFF], inv_sbox[(s0 >> 8) & 0xFF],
                           inv_sbox[s3 & 0xFF]) ^ k[2]);
  store_be32(out + 12, word(inv_sbox[s3 >> 24], inv_sbox[(s2 >> 16) & 0xFF], inv_sbox[(s1 >> 8) & 0xFF],
                            inv_sbox[s0 & 0xFF]) ^ k[3]);
}

void encrypt_block_tables(const uint32_t rk[4 * (AES_ROUNDS + 1)], const uint8_t in[16], uint8_t out[16]) {
  const uint32_t* k = rk;
  uint32_t s0 = load_be32(in) ^ k[0], s1 = load_be32(in + 4) ^ k[1];
  uint32_t s2 = load_be32(in + 8) ^ k[2], s3 = load_be32(in + 12) ^ k[3];
  for (int round = 1; round < AES_ROUNDS; round++) {
    k = rk + 4 * round;
    // Row r of column c comes from column c + r (ShiftRows).
    uint32_t t0 = fwd_table[0][s0 >> 24] ^ fwd_table[1][(s1 >> 16) & 0xFF] ^
                  fwd_table[2][(s2 >> 8) & 0xFF] ^ fwd_table[3][s3 & 0xFF] ^ k[0];
    uint32_t t1 = fwd_table[0][s1 >> 24] ^ fwd_table[1][(s2 >> 16) & 0xFF] ^
                  fwd_table[2][(s3 >> 8) & 0xFF] ^ fwd_table[3][s0 & 0xFF] ^ k[1];
    uint32_t t2 = fwd_table[0][s2 >> 24] ^ fwd_table[1][(s3 >> 16) & 0xFF] ^
                  fwd_table[2][(s0 >> 8) & 0xFF] ^ fwd_table[3][s1 & 0xFF] ^ k[2];
    uint32_t t3 = fwd_table[0][s3 >> 24] ^ fwd_table[1][(s0 >> 16) & 0xFF] ^
                  fwd_table[2][(s1 >> 8) & 0xFF] ^ fwd_table[3][s2 & 0xFF] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  k = rk + 4 * AES_ROUNDS;
  store_be32(out, word(sbox[s0 >> 24], sbox[(s1 >> 16) & 0xFF], sbox[(s2 >> 8) & 0xFF], sbox[s3 & 0xFF]) ^ k[0]);
  store_be32(out + 4, word(sbox[s1 >> 24], sbox[(s2 >> 16) & 0xFF], sbox[(s3 >> 8) & 0xFF], sbox[s0 & 0xFF]) ^ k[1]);
  store_be32(out + 8, word(sbox[s2 >> 24], sbox[(s3 >> 16) & 0xFF], sbox[(s0 >> 8) & 0xFF], sbox[s1 & 0xFF]) ^ k[2]);
  store_be32(out + 12, word(sbox[s3 >> 24], sbox[(s0 >> 16) & 0xFF], sbox[(s1 >> 8) & 0xFF], sbox[s2 & 0xFF]) ^ k[3]);
}

void cbc_decrypt_tables(AesDecryptor& d, const uint8_t* in, uint8_t* out, size_t blocks) {
  uint32_t rk[4 * (AES_ROUNDS + 1)];
  load_round_keys(d.round_keys, rk);
  for (; blocks; blocks--, in += 16, out += 16) {
    uint8_t cipher[16], plain[16];
    memcpy(cipher, in, 16);  // saved first: output may be the input
    decrypt_block_tables(rk, cipher, plain);
    for (int i = 0; i < 16; i++) plain[i] ^= d.chaining_block[i];
    memcpy(d.chaining_block, cipher, 16);
    memcpy(out, plain, 16);
  }
}

void cbc_encrypt_tables(AesEncryptor& e, const uint8_t* in, uint8_t* out, size_t blocks) {
  uint32_t rk[4 * (AES_ROUNDS + 1)];
  load_round_keys(e.round_keys, rk);
  for (; blocks; blocks--, in += 16, out += 16) {
    uint8_t block[16];
    for (int i = 0; i < 16; i++) block[i] = in[i] ^ e.chaining_block[i];
    encrypt_block_tables(rk, block, e.chaining_block);
    memcpy(out, e.chaining_block, 16);
  }
}

#ifdef AES_HAVE_AESNI
#define AES_TARGET __attribute__((target("aes,sse2")))

// Blocks decrypted side by side: CBC decryption has no chain between blocks,
// so the latency of one block's rounds hides behind the others. 32-bit x86 has
// only eight vector registers, so it takes four at a time.
#if defined(__x86_64__)
#define AES_LANES 8
#define AES_EACH_LANE(S) S(0) S(1) S(2) S(3) S(4) S(5) S(6) S(7)
#else
#define AES_LANES 4
#define AES_EACH_LANE(S) S(0) S(1) S(2) S(3)
#endif

AES_TARGET CRYPT_REALIGN_STACK void cbc_decrypt_aesni(AesDecryptor& d, const uint8_t* in, uint8_t* out,
                                                      size_t blocks) {
  const __m128i* keys = reinterpret_cast<const __m128i*>(d.round_keys);
  const __m128i* src = reinterpret_cast<const __m128i*>(in);
  __m128i* dst = reinterpret_cast<__m128i*>(out);
  const __m128i key_first = _mm_loadu_si128(keys + AES_ROUNDS);
  const __m128i key_last = _mm_loadu_si128(keys);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d.chaining_block));

  for (; blocks >= AES_LANES; blocks -= AES_LANES, src += AES_LANES, dst += AES_LANES) {
#define AES_LOAD(n)                            \
  const __m128i c##n = _mm_loadu_si128(src + n); \
  __m128i x##n = _mm_xor_si128(c##n, key_first);
    AES_EACH_LANE(AES_LOAD)
#undef AES_LOAD
    // Rounds 9 to 1, written out so that all lanes stay in flight.
#define AES_ROUND(n) x##n = _mm_aesdec_si128(x##n, k);
#define AES_ALL_LANES(round)                          \
  {                                                   \
    const __m128i k = _mm_loadu_si128(keys + round); \
    AES_EACH_LANE(AES_ROUND)                          \
  }
    AES_ALL_LANES(9) AES_ALL_LANES(8) AES_ALL_LANES(7) AES_ALL_LANES(6) AES_ALL_LANES(5)
    AES_ALL_LANES(4) AES_ALL_LANES(3) AES_ALL_LANES(2) AES_ALL_LANES(1)
#undef AES_ALL_LANES
#undef AES_ROUND
#define AES_LAST(n) x##n = _mm_aesdeclast_si128(x##n, key_last);
    AES_EACH_LANE(AES_LAST)
#undef AES_LAST
    // Every input block is held in a register before the first store, so the
    // output may overwrite the input.
    x0 = _mm_xor_si128(x0, chain);
    x1 = _mm_xor_si128(x1, c0);
    x2 = _mm_xor_si128(x2, c1);
    x3 = _mm_xor_si128(x3, c2);
#if AES_LANES == 8
    x4 = _mm_xor_si128(x4, c3);
    x5 = _mm_xor_si128(x5, c4);
    x6 = _mm_xor_si128(x6, c5);
    x7 = _mm_xor_si128(x7, c6);
    chain = c7;
#else
    chain = c3;
#endif
#define AES_STORE(n) _mm_storeu_si128(dst + n, x##n);
    AES_EACH_LANE(AES_STORE)
#undef AES_STORE
  }

  for (; blocks; blocks--, src++, dst++) {
    const __m128i c = _mm_loadu_si128(src);
    __m128i x = _mm_xor_si128(c, key_first);
    for (int round = AES_ROUNDS - 1; round >= 1; round--) x = _mm_aesdec_si128(x, _mm_loadu_si128(keys + round));
    x = _mm_aesdeclast_si128(x, key_last);
    _mm_storeu_si128(dst, _mm_xor_si128(x, chain));
    chain = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d.chaining_block), chain);
}

AES_TARGET CRYPT_REALIGN_STACK void cbc_encrypt_aesni(AesEncryptor& e, const uint8_t* in, uint8_t* out,
                                                      size_t blocks) {
  const __m128i* keys = reinterpret_cast<const __m128i*>(e.round_keys);
  __m128i k[AES_ROUNDS + 1];
  for (int i = 0; i <= AES_ROUNDS; i++) k[i] = _mm_loadu_si128(keys + i);
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.chaining_block));
  for (; blocks; blocks--, in += 16, out += 16) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), chain);
    x = _mm_xor_si128(x, k[0]);
    for (int round = 1; round < AES_ROUNDS; round++) x = _mm_aesenc_si128(x, k[round]);
    chain = _mm_aesenclast_si128(x, k[AES_ROUNDS]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chain);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(e.chaining_block), chain);
}
#undef AES_TARGET
#endif

}  // namespace

void aes_build_tables() {
  if (sbox[0] != 0) return;
  // Powers of the generator 3 give every non-zero element; its inverse is the
  // power with the complementary exponent.
  uint8_t power[255];
  uint8_t log[256];
  uint8_t x = 1;
  for (int i = 0; i < 255; i++) {
    power[i] = x;
    log[x] = uint8_t(i);
    x ^= xtime(x);
  }
  uint8_t forward[256];
  for (int i = 0; i < 256; i++) {
    uint8_t inverse = i == 0 ? 0 : power[(255 - log[i]) % 255];
    // Affine transformation with the constant 0x63.
    forward[i] = uint8_t(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^ rotl8(inverse, 3) ^
                         rotl8(inverse, 4) ^ 0x63);
  }
  for (int i = 0; i < 256; i++) inv_sbox[forward[i]] = uint8_t(i);
  uint8_t rc = 1;
  for (int i = 0; i < AES_ROUNDS; i++, rc = xtime(rc)) round_constants[i] = rc;
  for (int i = 0; i < 256; i++) {
    uint8_t s = inv_sbox[i];
    uint32_t t = word(gf_multiply(s, 0x0E), gf_multiply(s, 0x09), gf_multiply(s, 0x0D), gf_multiply(s, 0x0B));
    for (int r = 0; r < 4; r++) inv_table[r][i] = rotr32(t, 8 * r);
  }
  // The S-box last: its first entry says that everything is ready.
  for (int i = 0; i < 256; i++) sbox[i] = forward[i];
}

void aes_init(AesDecryptor& decryptor, int32_t mode, const uint8_t key[16], const uint8_t iv[16]) {
  aes_build_tables();
  decryptor.mode = mode;
  memcpy(decryptor.chaining_block, iv, 16);
  expand_key(key, decryptor.round_keys);
  if (mode == AES_MODE_DECRYPT) {
    for (int r = 1; r < AES_ROUNDS; r++)
      for (int c = 0; c < 4; c++) {
        uint8_t* column = decryptor.round_keys[r] + 4 * c;
        store_be32(column, inv_mix_column(load_be32(column)));
      }
  }
}

int32_t aes_cbc_decrypt(AesDecryptor& decryptor, const uint8_t* input, int32_t length, uint8_t* output) {
  if (!input || !output || length <= 0) return 0;
  size_t blocks = size_t(length) / 16;
  if (blocks == 0) return 0;
#ifdef AES_HAVE_AESNI
  if (cpu_has_aes()) {
    cbc_decrypt_aesni(decryptor, input, output, blocks);
    return int32_t(blocks * 16);
  }
#endif
  cbc_decrypt_tables(decryptor, input, output, blocks);
  return int32_t(blocks * 16);
}

int32_t aes_decrypt_in_place(AesDecryptor& decryptor, uint8_t* buffer, int32_t length) {
  return aes_cbc_decrypt(decryptor, buffer, length, buffer);
}

void aes_encrypt_init(AesEncryptor& encryptor, const uint8_t key[16], const uint8_t iv[16]) {
  aes_build_tables();
  if (fwd_table[0][0] == 0) build_forward_tables();
  memcpy(encryptor.chaining_block, iv, 16);
  expand_key(key, encryptor.round_keys);
}

size_t aes_cbc_encrypt(AesEncryptor& encryptor, const uint8_t* input, size_t length, uint8_t* output) {
  if (!input || !output) return 0;
  size_t blocks = length / 16;
  if (blocks == 0) return 0;
#ifdef AES_HAVE_AESNI
  if (cpu_has_aes()) {
    cbc_encrypt_aesni(encryptor, input, output, blocks);
    return blocks * 16;
  }
#endif
  cbc_encrypt_tables(encryptor, input, output, blocks);
  return blocks * 16;
}
