// The password key derivation written from its description with OpenSSL's
// SHA-1, for the reference test and the crypt benchmark: 262144 rounds of the
// password bytes (UTF-16LE, then the salt) and a 3-byte counter, one IV byte
// from a digest of a copy every 16384 rounds, and the key from the last digest
// as four little-endian words. This is the derivation with the input kept
// (the newer variant), where SHA-1 is plain SHA-1.
#pragma once
#include <openssl/sha.h>

#include <cstdint>
#include <vector>

inline void openssl_key_derivation(const std::vector<uint8_t>& raw, uint8_t key[16], uint8_t iv[16]) {
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  for (uint32_t i = 0; i < 0x40000; i++) {
    SHA1_Update(&ctx, raw.data(), raw.size());
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    SHA1_Update(&ctx, counter, 3);
    if (i % 0x4000 == 0) {
      SHA_CTX copy = ctx;
      uint8_t d[20];
      SHA1_Final(d, &copy);
      iv[i / 0x4000] = d[19];
    }
  }
  uint8_t d[20];
  SHA1_Final(d, &ctx);
  for (int w = 0; w < 4; w++)
    for (int b = 0; b < 4; b++) key[4 * w + b] = d[4 * w + 3 - b];
}
