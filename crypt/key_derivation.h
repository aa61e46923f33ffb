// Password key derivation: 262144 rounds of SHA-1 over the UTF-16 password and
// the salt give the AES-128 key and IV. One derivation hashes several megabytes,
// so the last four results are cached for the whole process.
#pragma once
#include <stdint.h>

#include "crypt/aes.h"

constexpr int SALT_SIZE = 8;
constexpr int KEY_CACHE_ENTRIES = 4;
// The password buffer of a cache entry; longer passwords bypass the cache.
constexpr int PASSWORD_BUFFER = 128;
// At most this many UTF-16 units of the password take part.
constexpr int PASSWORD_MAX_UNITS = 127;

// What a data pipeline or archive reader decrypts with: the decryptor and the
// key and IV it was last set up from.
struct CryptKey {
  AesDecryptor decryptor;
  uint8_t key[16];
  uint8_t iv[16];
};

struct KeyCacheEntry {
  uint8_t key[16];
  uint8_t iv[16];
  char password[PASSWORD_BUFFER];  // exactly as given, terminated
  bool salt_present;
  uint8_t salt[SALT_SIZE];
  bool preserve_input;
};

struct KeyCache {
  KeyCacheEntry entries[KEY_CACHE_ENTRIES];
  int next_slot;  // replaced next, round-robin; a hit does not move it
};

// Process-wide; an extraction run clears it at its end (key_cache_clear).
extern KeyCache key_cache;

// Sets the key, IV and decryptor of crypt from the password and the 8-byte salt
// (or none), through the cache. An empty password or the old method leaves crypt
// exactly as it was. preserve_input: encryption version 36 or later; old method:
// version below 29.
void derive_key(CryptKey& crypt, const char* password, const uint8_t* salt, bool preserve_input,
                bool old_method);

// The derivation itself, without cache or decryptor: what the archive writer
// encrypts with. password must be non-empty.
void derive_key_and_iv(const char* password, const uint8_t* salt, bool preserve_input, uint8_t key[16],
                       uint8_t iv[16]);

// Wipes every cached password, key and IV; the next slot is 0 again.
void key_cache_clear();

// For tests: derivations (SHA-1 runs) performed so far in the process.
uint32_t key_derivation_count();
