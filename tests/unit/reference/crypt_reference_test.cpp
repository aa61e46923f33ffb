// The checksum and cipher code against the implementations on the machine:
// zlib's crc32 and OpenSSL's SHA-1 and AES-128-CBC, on random data split at
// random points, on the hardware and the portable paths. The key derivation is
// recomputed from its description on top of OpenSSL's SHA-1.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA1_Transform drives the model below
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/aes.h"
#include "crypt/cpu_features.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "crypt/sha1.h"
#include "support/reference_key.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The generator is taken by reference, so successive calls continue one seeded sequence and a
// failing trial comes back the same on the next run.
Bytes random_bytes(std::mt19937& rng, size_t size) {
  Bytes bytes(size);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

// Random piece sizes that add up to total, mixing tiny and large pieces.
std::vector<size_t> random_split(std::mt19937& rng, size_t total, size_t unit = 1) {
  std::vector<size_t> pieces;
  // Sizes are counted in units and scaled back when stored, so pieces end on unit boundaries. The
  // total has to be a multiple of unit, as the division drops a remainder: 80 with unit 16 gives 5
  // units.
  size_t left = total / unit;
  while (left) {
    // About one draw in three gives 0 to 3 units, the others 0 up to all that is left. Zero is
    // kept on purpose in the result, so the update calls also meet empty pieces.
    size_t piece = (rng() % 3 == 0) ? rng() % 4 : rng() % (left + 1);
    // A tiny draw can exceed what remains, such as 3 with 1 unit left; without the cap the
    // unsigned subtraction below would wrap around.
    piece = std::min(piece, left);
    pieces.push_back(piece * unit);
    left -= piece;
  }
  return pieces;
}

// The parameter goes straight to crypt_force_portable, so a suite built on this fixture runs its
// tests once per path. The switch is global to the process, so TearDown turns it off again, also
// after a failed assertion, and later tests start from the default.
class ReferenceTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override { crypt_force_portable(GetParam()); }
  void TearDown() override { crypt_force_portable(false); }
};

// The returned word becomes the last part of the test name, as in
// Paths/Crc32ReferenceTest.MatchesZlibOnRandomDataAndSplits/Portable.
std::string path_name(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Portable" : "Hardware"; }

// ---- CRC-32 ----------------------------------------------------------------

class Crc32ReferenceTest : public ReferenceTest {};
INSTANTIATE_TEST_SUITE_P(Paths, Crc32ReferenceTest, ::testing::Values(false, true), path_name);

TEST_P(Crc32ReferenceTest, MatchesZlibOnRandomDataAndSplits) {
  std::mt19937 rng(100);
  for (int trial = 0; trial < 300; trial++) {
    size_t size = trial < 200 ? rng() % 3000 : rng() % 300000;
    // Starting 0 to 15 bytes into the vector varies the alignment of the data within a 16-byte
    // unit.
    size_t offset = rng() % 16;
    Bytes data = random_bytes(rng, size + offset);
    const uint8_t* p = data.data() + offset;
    uLong expected = crc32(0, p, uInt(size));
    // The running value is kept without the final inversion, so it can pass from piece to piece;
    // it starts at all ones and is inverted just for the comparison. zlib's crc32 does both steps
    // itself and starts at 0. For size 0 no piece is fed, and ~0xFFFFFFFF gives 0, as zlib does.
    uint32_t crc = 0xFFFFFFFF;
    size_t pos = 0;
    for (size_t piece : random_split(rng, size)) {
      crc = crc32_update(crc, p + pos, piece);
      pos += piece;
    }
    ASSERT_EQ(~crc, expected) << "size " << size << " offset " << offset;
    ASSERT_EQ(~crc32_update(0xFFFFFFFF, p, size), expected);
  }
}

// ---- SHA-1 -------------------------------------------------------------------

// The update rules with the flag off, modelled on OpenSSL's compression function
// and a schedule computed here: blocks after the first one of an update are
// compressed where they lie and then overwritten with W[64] to W[79].
struct ModelSha1 {
  SHA_CTX ctx;
  // Bytes waiting for a full block. Between calls the first length % 64 of them are valid, so no
  // separate fill count is stored.
  uint8_t buffer[64];
  uint64_t length = 0;

  ModelSha1() { SHA1_Init(&ctx); }

  static void compress(SHA_CTX* ctx, uint8_t* block, bool write_back) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
      w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
             block[4 * i + 3];
    for (int i = 16; i < 80; i++) {
      uint32_t x = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
      w[i] = (x << 1) | (x >> 31);
    }
    // The transform reads the block itself, so it must run before the write-back. That stores the
    // words low byte first, although the message words were read high byte first: 0x11223344 lands
    // as 44 33 22 11.
    SHA1_Transform(ctx, block);
    if (write_back)
      for (int j = 0; j < 16; j++)
        for (int b = 0; b < 4; b++) block[4 * j + b] = uint8_t(w[64 + j] >> (8 * b));
  }

  void update(uint8_t* data, size_t size, bool preserve) {
    size_t used = length % 64;
    length += size;
    size_t done = 0;
    if (used + size >= 64) {
      // The first block is completed in the private buffer, even when nothing was pending, which
      // is why the caller's bytes in it stay as they were. With 10 bytes pending and 200 new ones,
      // 54 go here, two blocks at offsets 54 and 118 are compressed in place and possibly
      // rewritten, and the last 18 are kept for the next call.
      std::memcpy(buffer + used, data, 64 - used);
      compress(&ctx, buffer, false);
      for (done = 64 - used; done + 64 <= size; done += 64) compress(&ctx, data + done, !preserve);
      used = 0;
    }
    std::memcpy(buffer + used, data + done, size - done);
  }

  // Padding overwrites the buffer and changes ctx, so the model can't be updated afterwards; a
  // caller wanting a digest midway has to finish a copy.
  void final(uint32_t digest[5]) {
    uint64_t bits = length * 8;
    size_t used = length % 64;
    buffer[used++] = 0x80;
    // The 8-byte bit count needs offsets 56 to 63. A pending length of 55 becomes 56 with the
    // marker byte and still fits; 56 becomes 57 and needs an extra block.
    if (used > 56) {
      std::memset(buffer + used, 0, 64 - used);
      compress(&ctx, buffer, false);
      used = 0;
    }
    std::memset(buffer + used, 0, 56 - used);
    for (int i = 0; i < 8; i++) buffer[56 + i] = uint8_t(bits >> (56 - 8 * i));
    compress(&ctx, buffer, false);
    digest[0] = ctx.h0, digest[1] = ctx.h1, digest[2] = ctx.h2, digest[3] = ctx.h3, digest[4] = ctx.h4;
  }
};

// Writes the words high byte first, the order in which OpenSSL's SHA1 gives its 20 bytes, so the
// two can be compared directly.
Bytes digest_bytes(const uint32_t digest[5]) {
  Bytes out;
  for (int i = 0; i < 5; i++)
    for (int b = 3; b >= 0; b--) out.push_back(uint8_t(digest[i] >> (8 * b)));
  return out;
}

class Sha1ReferenceTest : public ReferenceTest {};
INSTANTIATE_TEST_SUITE_P(Paths, Sha1ReferenceTest, ::testing::Values(false, true), path_name);

TEST_P(Sha1ReferenceTest, MatchesOpenSslOnRandomDataAndSplits) {
  std::mt19937 rng(200);
  for (int trial = 0; trial < 300; trial++) {
    size_t size = trial < 200 ? rng() % 1000 : rng() % 200000;
    const Bytes original = random_bytes(rng, size);
    // sha1_update gets a writable pointer, so it works on a copy; comparing that copy with the
    // original at the end shows that the flag kept the input intact.
    Bytes data = original;
    Bytes expected(20);
    SHA1(original.data(), size, expected.data());

    Sha1 context;
    sha1_init(context);
    size_t pos = 0;
    for (size_t piece : random_split(rng, size)) {
      sha1_update(context, data.data() + pos, piece, true);
      pos += piece;
    }
    uint32_t digest[5];
    sha1_final(context, digest, true);
    ASSERT_EQ(digest_bytes(digest), expected) << "size " << size;
    ASSERT_EQ(data, original);
  }
}

TEST_P(Sha1ReferenceTest, FlagOffMatchesTheModelAndRewritesTheSameBytes) {
  // The same buffer fed repeatedly in random pieces: every rewrite carries into
  // later passes, so digests and buffer contents must agree at every step.
  std::mt19937 rng(300);
  for (int trial = 0; trial < 100; trial++) {
    // Sizes are mostly no multiple of 64, so blocks fall at other offsets in the next pass: after
    // 100 bytes, the second pass begins with 36 pending.
    size_t size = rng() % 700;
    const Bytes original = random_bytes(rng, size);
    Bytes ours = original, model_data = original;
    Sha1 context;
    sha1_init(context);
    ModelSha1 model;
    for (int pass = 0; pass < 3; pass++) {
      size_t pos = 0;
      for (size_t piece : random_split(rng, size)) {
        sha1_update(context, ours.data() + pos, piece, false);
        model.update(model_data.data() + pos, piece, false);
        pos += piece;
        ASSERT_EQ(ours, model_data) << "trial " << trial << " pass " << pass;
      }
    }
    uint32_t digest[5], expected[5];
    sha1_final(context, digest, false);
    model.final(expected);
    ASSERT_EQ(digest_bytes(digest), digest_bytes(expected)) << "trial " << trial;
  }
}

// ---- AES-128-CBC -----------------------------------------------------------------

Bytes openssl_cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
  // Without this, encryption would append a padding block and decryption would try to strip one.
  // With padding off the input has to be a multiple of 16 bytes, and the output has the same
  // length.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(in.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n + tail));
  return out;
}

class AesReferenceTest : public ReferenceTest {};
INSTANTIATE_TEST_SUITE_P(Paths, AesReferenceTest, ::testing::Values(false, true), path_name);

TEST_P(AesReferenceTest, BothDirectionsMatchOpenSslInRandomPieces) {
  std::mt19937 rng(400);
  aes_build_tables();
  for (int trial = 0; trial < 300; trial++) {
    const Bytes key = random_bytes(rng, 16), iv = random_bytes(rng, 16);
    const size_t size = 16 * (trial < 200 ? rng() % 40 : rng() % 5000);
    const Bytes plain = random_bytes(rng, size);
    const Bytes cipher = openssl_cbc(true, key, iv, plain);
    // Checks the helper against itself first, so that a later mismatch points at the code under
    // test.
    ASSERT_EQ(openssl_cbc(false, key, iv, cipher), plain);

    AesDecryptor d;
    aes_init(d, AES_MODE_DECRYPT, key.data(), iv.data());
    Bytes decrypted = cipher;  // alternately in place and into another buffer
    Bytes separate(size);
    size_t pos = 0;
    // Unit 16 keeps the pieces on AES block boundaries. The chaining value has to carry over in d
    // from one call to the next, or the first block of a later piece would come out wrong.
    for (size_t piece : random_split(rng, size, 16)) {
      if (trial % 2)
        ASSERT_EQ(aes_decrypt_in_place(d, decrypted.data() + pos, int32_t(piece)), int32_t(piece));
      else
        ASSERT_EQ(aes_cbc_decrypt(d, cipher.data() + pos, int32_t(piece), separate.data() + pos), int32_t(piece));
      pos += piece;
    }
    ASSERT_EQ(trial % 2 ? decrypted : separate, plain) << "trial " << trial;

    AesEncryptor e;
    aes_encrypt_init(e, key.data(), iv.data());
    Bytes encrypted(size);
    pos = 0;
    for (size_t piece : random_split(rng, size, 16)) {
      ASSERT_EQ(aes_cbc_encrypt(e, plain.data() + pos, piece, encrypted.data() + pos), piece);
      pos += piece;
    }
    ASSERT_EQ(encrypted, cipher) << "trial " << trial;
  }
}

// ---- key derivation -------------------------------------------------------

// The derivation from its description: the password as UTF-16LE (units taken
// from a UTF-8 password here, as the native narrow form is UTF-8), the salt, and
// 262144 rounds of the buffer and a 3-byte counter, with the IV bytes taken from
// digests of copies. preserve on: plain OpenSSL SHA-1; off: the model above.
void reference_derivation(const Bytes& utf16, const uint8_t* salt, bool preserve, Bytes& key, Bytes& iv) {
  Bytes raw = utf16;
  if (salt) raw.insert(raw.end(), salt, salt + 8);
  key.assign(16, 0);
  iv.assign(16, 0);
  if (preserve) {
    openssl_key_derivation(raw, key.data(), iv.data());
  } else {
    ModelSha1 model;
    for (uint32_t i = 0; i < 0x40000; i++) {
      model.update(raw.data(), raw.size(), false);
      uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
      model.update(counter, 3, false);
      if (i % 0x4000 == 0) {
        ModelSha1 copy = model;
        uint32_t d[5];
        copy.final(d);
        iv[i / 0x4000] = uint8_t(d[4]);
      }
    }
    uint32_t d[5];
    model.final(d);
    for (int w = 0; w < 4; w++)
      for (int b = 0; b < 4; b++) key[4 * w + b] = uint8_t(d[w] >> (8 * b));
  }
}

Bytes utf16le(const std::u16string& text) {
  // Characters outside the basic plane arrive as two units: U+1F511 is D83D DD11 and gives 3D D8
  // 11 DD.
  Bytes out;
  for (char16_t unit : text) {
    out.push_back(uint8_t(unit));
    out.push_back(uint8_t(unit >> 8));
  }
  return out;
}

TEST(KeyDerivationReferenceTest, KeyAndIvMatchTheDescription) {
  const uint8_t salt[8] = {0x9A, 0x00, 0x17, 0xFE, 0x42, 0x42, 0x01, 0x80};
  struct Case {
    const char* password;  // UTF-8
    std::u16string units;
    bool with_salt;
    bool preserve;
  };
  // A rewrite needs a whole block after the buffered one. The 33 units make 66 bytes, so it
  // happens just when 62 or 63 bytes are pending; as a round adds 69 bytes, both fill levels come
  // up. The 12 bytes of the short password never reach it, so there the flag changes nothing.
  const Case cases[] = {
      {"secret", u"secret", true, true},
      {"secret", u"secret", false, false},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x94\x91", u"Gr\u00FC\u00DFe \u20AC \U0001F511", true, true},
      // Long enough for the flag to matter: the buffer is rewritten while hashing.
      {"a much longer passphrase, well past one SHA-1 block", u"a much longer passphrase, well past one SHA-1 block",
       true, false},
      {"exactly thirty-three units long!!", u"exactly thirty-three units long!!", false, false},
  };
  for (const Case& c : cases) {
    const uint8_t* s = c.with_salt ? salt : nullptr;
    Bytes key(16), iv(16), expected_key, expected_iv;
    derive_key_and_iv(c.password, s, c.preserve, key.data(), iv.data());
    reference_derivation(utf16le(c.units), s, c.preserve, expected_key, expected_iv);
    EXPECT_EQ(key, expected_key) << c.password << " preserve " << c.preserve;
    EXPECT_EQ(iv, expected_iv) << c.password << " preserve " << c.preserve;
  }
}

TEST(KeyDerivationReferenceTest, PortablePathGivesTheSameKeys) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // 42 units and the salt make 92 bytes, enough for a rewrite whenever at least 36 bytes are
  // pending.
  const char* password = "the portable rounds rewrite the buffer too";
  for (bool preserve : {true, false}) {
    Bytes fast_key(16), fast_iv(16), slow_key(16), slow_iv(16);
    derive_key_and_iv(password, salt, preserve, fast_key.data(), fast_iv.data());
    crypt_force_portable(true);
    derive_key_and_iv(password, salt, preserve, slow_key.data(), slow_iv.data());
    // Switched back before the comparisons, so the next turn's first derivation runs on the
    // default path again.
    crypt_force_portable(false);
    EXPECT_EQ(fast_key, slow_key);
    EXPECT_EQ(fast_iv, slow_iv);
  }
}

}  // namespace
