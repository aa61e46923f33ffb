// Password key derivation and the process-wide cache of the last four results.
#include "crypt/key_derivation.h"

#include <string.h>

#include "crypt/sha1.h"
#include "platform/charset.h"
#include "platform/runtime.h"

KeyCache key_cache;

namespace {

constexpr uint32_t DERIVATION_ROUNDS = 0x40000;
constexpr uint32_t IV_ROUND_STEP = DERIVATION_ROUNDS / 16;

uint32_t derivations_performed = 0;

void wipe(void* block, size_t size) {
  volatile uint8_t* bytes = static_cast<volatile uint8_t*>(block);
  while (size--) *bytes++ = 0;
}

bool entry_matches(const KeyCacheEntry& entry, const char* password, const uint8_t* salt, bool preserve_input) {
  if (strcmp(entry.password, password) != 0) return false;
  if (entry.salt_present != (salt != nullptr)) return false;
  if (salt && memcmp(entry.salt, salt, SALT_SIZE) != 0) return false;
  return entry.preserve_input == preserve_input;
}

#ifdef TUV_UTF8_PASSWORDS
// UTF-8 to UTF-16 for the password alone; false on a malformed sequence.
bool password_to_wide(const char* password, WideChar* wide, int capacity) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(password);
  int units = 0;
  while (*s) {
    uint32_t code = *s++;
    int more = code < 0x80 ? 0 : code >= 0xF0 && code < 0xF5 ? 3 : code >= 0xE0 ? 2 : code >= 0xC2 ? 1 : -1;
    if (more < 0) return false;
    if (more) code &= 0x3Fu >> more;
    for (int i = 0; i < more; i++, s++) {
      if ((*s & 0xC0) != 0x80) return false;
      code = (code << 6) | (*s & 0x3F);
    }
    if ((more == 2 && code < 0x800) || (more == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    if (units + (code >= 0x10000 ? 2 : 1) >= capacity) return false;
    if (code >= 0x10000) {
      code -= 0x10000;
      wide[units++] = WideChar(0xD800 + (code >> 10));
      wide[units++] = WideChar(0xDC00 + (code & 0x3FF));
    } else {
      wide[units++] = WideChar(code);
    }
  }
  wide[units] = 0;
  return true;
}
#else
// The narrow password is in the code page names are in.
bool password_to_wide(const char* password, WideChar* wide, int capacity) {
  return ansi_to_wide(password, wide, capacity);
}
#endif

// The password as UTF-16LE bytes, at most PASSWORD_MAX_UNITS units; returns the
// byte count. A password the conversion refuses contributes nothing.
size_t password_utf16le(const char* password, uint8_t out[2 * PASSWORD_MAX_UNITS]) {
  // A narrow character never becomes more UTF-16 units than it has bytes, so
  // length + 1 units always hold the whole conversion.
  size_t length = strlen(password);
  WideChar small[PASSWORD_MAX_UNITS + 1];
  GrowArray<WideChar> large;
  WideChar* wide = small;
  int capacity = PASSWORD_MAX_UNITS + 1;
  if (length + 1 > size_t(capacity)) {
    large.set_size(length + 1);
    wide = large.data();
    capacity = int(length + 1);
  }
  if (!password_to_wide(password, wide, capacity)) wide[0] = 0;
  size_t units = 0;
  while (units < size_t(PASSWORD_MAX_UNITS) && wide[units] != 0) units++;
  for (size_t i = 0; i < units; i++) {
    out[2 * i] = uint8_t(wide[i]);
    out[2 * i + 1] = uint8_t(wide[i] >> 8);
  }
  wipe(wide, size_t(capacity) * sizeof(WideChar));
  return 2 * units;
}

}  // namespace

void derive_key_and_iv(const char* password, const uint8_t* salt, bool preserve_input, uint8_t key[16],
                       uint8_t iv[16]) {
  derivations_performed++;
  // Password units and salt. With preserve_input off, SHA-1 rewrites parts of
  // this buffer during some updates, and every later round hashes the changed
  // bytes: it must be a private copy that lives through all rounds.
  uint8_t raw[2 * PASSWORD_MAX_UNITS + SALT_SIZE];
  size_t raw_length = password_utf16le(password, raw);
  if (salt) {
    memcpy(raw + raw_length, salt, SALT_SIZE);
    raw_length += SALT_SIZE;
  }

  Sha1 context;
  sha1_init(context);
  uint32_t digest[5];
  // Takes the IV byte of a round from a digest of a copy; the context goes on.
  auto take_iv_byte = [&](uint32_t round) {
    Sha1 snapshot = context;
    sha1_final(snapshot, digest, preserve_input);
    iv[round / IV_ROUND_STEP] = uint8_t(digest[4]);
  };

  if (preserve_input || raw_length <= 64) {
    // SHA-1 never rewrites the buffer here: with the flag on it leaves all data
    // alone, and an update of at most 64 bytes cannot reach a second block to
    // transform in place. The rounds are then plain SHA-1 over the repeated
    // bytes, which is fed in large pieces to save two calls per round.
    uint8_t stage[4096];
    size_t staged = 0;
    for (uint32_t round = 0; round < DERIVATION_ROUNDS; round++) {
      memcpy(stage + staged, raw, raw_length);
      staged += raw_length;
      stage[staged++] = uint8_t(round);
      stage[staged++] = uint8_t(round >> 8);
      stage[staged++] = uint8_t(round >> 16);
      const bool iv_round = round % IV_ROUND_STEP == 0;
      if (iv_round || staged + raw_length + 3 > sizeof(stage)) {
        sha1_update(context, stage, staged, preserve_input);
        staged = 0;
      }
      if (iv_round) take_iv_byte(round);
    }
    sha1_update(context, stage, staged, preserve_input);
    wipe(stage, sizeof(stage));
  } else {
    for (uint32_t round = 0; round < DERIVATION_ROUNDS; round++) {
      sha1_update(context, raw, raw_length, preserve_input);
      uint8_t counter[3] = {uint8_t(round), uint8_t(round >> 8), uint8_t(round >> 16)};
      sha1_update(context, counter, 3, preserve_input);
      if (round % IV_ROUND_STEP == 0) take_iv_byte(round);
    }
  }
  sha1_final(context, digest, preserve_input);
  for (int w = 0; w < 4; w++)
    for (int b = 0; b < 4; b++) key[4 * w + b] = uint8_t(digest[w] >> (8 * b));

  wipe(raw, sizeof(raw));
  wipe(digest, sizeof(digest));
}

void derive_key(CryptKey& crypt, const char* password, const uint8_t* salt, bool preserve_input,
                bool old_method) {
  if (!password || !*password || old_method) return;

  // Passwords are at most 127 bytes where they are typed in; a longer one still
  // gets its key, but cannot be stored in an entry and is not cached.
  const bool cacheable = strlen(password) < size_t(PASSWORD_BUFFER);
  const KeyCacheEntry* hit = nullptr;
  if (cacheable) {
    for (int i = 0; i < KEY_CACHE_ENTRIES && !hit; i++)
      if (entry_matches(key_cache.entries[i], password, salt, preserve_input)) hit = &key_cache.entries[i];
  }

  if (hit) {
    memcpy(crypt.key, hit->key, 16);
    memcpy(crypt.iv, hit->iv, 16);
  } else {
    derive_key_and_iv(password, salt, preserve_input, crypt.key, crypt.iv);
    if (cacheable) {
      KeyCacheEntry& entry = key_cache.entries[key_cache.next_slot];
      memcpy(entry.key, crypt.key, 16);
      memcpy(entry.iv, crypt.iv, 16);
      memset(entry.password, 0, sizeof(entry.password));
      strcpy(entry.password, password);
      entry.salt_present = salt != nullptr;
      if (salt)
        memcpy(entry.salt, salt, SALT_SIZE);
      else
        memset(entry.salt, 0, SALT_SIZE);
      entry.preserve_input = preserve_input;
      key_cache.next_slot = (key_cache.next_slot + 1) % KEY_CACHE_ENTRIES;
    }
  }
  aes_init(crypt.decryptor, AES_MODE_DECRYPT, crypt.key, crypt.iv);
}

uint32_t key_derivation_count() { return derivations_performed; }

void key_cache_clear() {
  wipe(&key_cache, sizeof(key_cache));
  key_cache.next_slot = 0;
}
