// AES-128 in CBC mode: decryption of archive data and encrypted headers, and the
// forward cipher the archive writer encrypts with. Whole 16-byte blocks only;
// the chaining block carries over between calls, so a stream may be handled in
// pieces of any multiple of 16 bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr int AES_BLOCK_SIZE = 16;
constexpr int AES_ROUNDS = 10;
// aes_init mode that converts the round keys for the inverse cipher.
constexpr int32_t AES_MODE_DECRYPT = 1;

struct AesDecryptor {
  int32_t mode;                 // AES_MODE_DECRYPT: round keys 1 to 9 in inverse form
  uint8_t chaining_block[16];   // the IV, then the last ciphertext block processed
  uint8_t round_keys[AES_ROUNDS + 1][16];  // FIPS-197 byte order
};

struct AesEncryptor {
  uint8_t chaining_block[16];   // the IV, then the last ciphertext block produced
  uint8_t round_keys[AES_ROUNDS + 1][16];
};

// Builds the process-wide S-boxes and round tables from GF(2^8) arithmetic if the
// first S-box entry is still zero.
void aes_build_tables();

// Stores the mode, copies the IV into the chaining block and expands the key; in
// AES_MODE_DECRYPT converts round keys 1 to 9 by InvMixColumns.
void aes_init(AesDecryptor& decryptor, int32_t mode, const uint8_t key[16], const uint8_t iv[16]);

// Decrypts floor(length / 16) blocks from input to output (which may be the same
// buffer) and returns their byte count. Trailing bytes are neither read nor
// written; a missing input or output, or a length of 0 or less, does nothing.
int32_t aes_cbc_decrypt(AesDecryptor& decryptor, const uint8_t* input, int32_t length, uint8_t* output);
int32_t aes_decrypt_in_place(AesDecryptor& decryptor, uint8_t* buffer, int32_t length);

// The forward cipher: key, IV and then whole blocks, input and output may be the
// same buffer. Returns the bytes processed (length rounded down to 16).
void aes_encrypt_init(AesEncryptor& encryptor, const uint8_t key[16], const uint8_t iv[16]);
size_t aes_cbc_encrypt(AesEncryptor& encryptor, const uint8_t* input, size_t length, uint8_t* output);
