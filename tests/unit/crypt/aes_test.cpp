// AES-128: the FIPS-197 and SP 800-38A vectors in both directions, and the CBC
// rules for lengths, pieces and in-place decryption.
#include "crypt/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "unit/crypt/code_paths.h"

namespace {

// Runs the AES decryptor and encryptor against published vectors and against each other, and
// checks what is left in the decryptor's chaining block after a call. Tests based on AesTest are
// repeated for the code paths that CodePathTest supplies, and its SetUp builds the tables before
// any key is set up. An encryptor or decryptor carries the chain from one call to the next, so a
// test that starts a message over needs a fresh one. The last test stands outside the fixture and
// switches the paths itself through crypt_force_portable, a setting that outlives the objects.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  // std::mt19937 gives the same sequence for a seed on every platform, so a failure can be
  // repeated; different seeds keep key, IV and data apart.
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = uint8_t(rng());
  return bytes;
}

// XOR with zeros changes nothing, so the first CBC block equals the bare block cipher and a
// single-block vector can go through the CBC functions.
const std::vector<uint8_t> ZERO_IV(16, 0);

class AesTest : public CodePathTest {
protected:
  void SetUp() override {
    CodePathTest::SetUp();
    aes_build_tables();
  }
  // Each call returns a decryptor at the start of a chain, with the IV as its chaining block.
  AesDecryptor decryptor_for(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv) {
    AesDecryptor d;
    aes_init(d, AES_MODE_DECRYPT, key.data(), iv.data());
    return d;
  }
  std::vector<uint8_t> encrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                               std::vector<uint8_t> data) {
    AesEncryptor e;
    aes_encrypt_init(e, key.data(), iv.data());
    // `data` is the function's own copy, so encrypting it in place leaves the caller's plain text
    // intact. The count must equal the full size, so callers pass whole blocks.
    EXPECT_EQ(aes_cbc_encrypt(e, data.data(), data.size(), data.data()), data.size());
    return data;
  }
};
INSTANTIATE_CODE_PATHS(AesTest);

TEST_P(AesTest, Fips197ExampleBothDirections) {
  const auto key = hex("000102030405060708090a0b0c0d0e0f");
  const auto plain = hex("00112233445566778899aabbccddeeff");
  const auto cipher = hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  AesDecryptor d = decryptor_for(key, ZERO_IV);
  std::vector<uint8_t> out(16);
  EXPECT_EQ(aes_cbc_decrypt(d, cipher.data(), 16, out.data()), 16);
  EXPECT_EQ(out, plain);
  EXPECT_EQ(encrypt(key, ZERO_IV, plain), cipher);
}

TEST_P(AesTest, KeyExpansionLastRoundKey) {
  // FIPS-197 appendix A.1: the last round key is not converted for decryption.
  AesDecryptor d = decryptor_for(hex("2b7e151628aed2a6abf7158809cf4f3c"), ZERO_IV);
  EXPECT_EQ(d.mode, AES_MODE_DECRYPT);
  // AES-128 has ten rounds after the initial key addition, so the round keys run from index 0 to
  // 10.
  EXPECT_EQ(std::vector<uint8_t>(d.round_keys[10], d.round_keys[10] + 16), hex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
  // The first round key is the cipher key itself, also in decryption mode.
  EXPECT_EQ(std::vector<uint8_t>(d.round_keys[0], d.round_keys[0] + 16), hex("2b7e151628aed2a6abf7158809cf4f3c"));
}

TEST_P(AesTest, Sp800CbcVectorInPiecesBothDirections) {
  const auto key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = hex("000102030405060708090a0b0c0d0e0f");
  const auto plain = hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const auto cipher = hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  EXPECT_EQ(encrypt(key, iv, plain), cipher);
  // One call, and pieces of 16 + 48 and 32 + 16 + 16: the chaining carries over.
  for (const std::vector<int>& pieces : {std::vector<int>{64}, {16, 48}, {32, 16, 16}}) {
    AesDecryptor d = decryptor_for(key, iv);
    std::vector<uint8_t> out(64);
    int pos = 0;
    for (int piece : pieces) {
      EXPECT_EQ(aes_cbc_decrypt(d, cipher.data() + pos, piece, out.data() + pos), piece);
      pos += piece;
    }
    EXPECT_EQ(out, plain);
    // After any split the chaining block must be the last cipher block, bytes 48 to 63, ready for
    // a block that might follow.
    EXPECT_EQ(0, std::memcmp(d.chaining_block, cipher.data() + 48, 16));
  }
  // Encryption in pieces chains the same way.
  AesEncryptor e;
  aes_encrypt_init(e, key.data(), iv.data());
  std::vector<uint8_t> out(64);
  EXPECT_EQ(aes_cbc_encrypt(e, plain.data(), 16, out.data()), 16u);
  EXPECT_EQ(aes_cbc_encrypt(e, plain.data() + 16, 48, out.data() + 16), 48u);
  EXPECT_EQ(out, cipher);
}

TEST_P(AesTest, ManyBlocksSplitAnywhereMatchOneCall) {
  // Long enough for the multi-block loop and its remainder; splits at every
  // block count up to 20 cross the lane groups at each offset.
  const auto key = random_bytes(16, 10);
  const auto iv = random_bytes(16, 11);
  // 37 blocks are 592 bytes; with first = 5 the calls take 80 and 512 bytes.
  const auto plain = random_bytes(16 * 37, 12);
  const auto cipher = encrypt(key, iv, plain);
  // Starting at 0 adds an empty first call, which must leave the IV in place for the second one.
  for (int first = 0; first <= 20; first++) {
    AesDecryptor d = decryptor_for(key, iv);
    std::vector<uint8_t> out(plain.size());
    int first_bytes = 16 * first;
    aes_cbc_decrypt(d, cipher.data(), first_bytes, out.data());
    aes_cbc_decrypt(d, cipher.data() + first_bytes, int(cipher.size()) - first_bytes, out.data() + first_bytes);
    ASSERT_EQ(out, plain) << "first piece " << first << " blocks";
  }
}

TEST_P(AesTest, InPlaceEqualsSeparateOutput) {
  const auto key = random_bytes(16, 13);
  const auto iv = random_bytes(16, 14);
  const auto plain = random_bytes(16 * 19, 15);
  std::vector<uint8_t> buffer = encrypt(key, iv, plain);
  AesDecryptor d = decryptor_for(key, iv);
  // Writing a plain block destroys the cipher block that the next one is chained with, so the
  // decryptor has to keep it first. 19 blocks also take this through the multi-block loop.
  EXPECT_EQ(aes_decrypt_in_place(d, buffer.data(), int32_t(buffer.size())), int32_t(buffer.size()));
  EXPECT_EQ(buffer, plain);
  // And the encryptor in place.
  std::vector<uint8_t> again = plain;
  AesEncryptor e;
  aes_encrypt_init(e, key.data(), iv.data());
  aes_cbc_encrypt(e, again.data(), again.size(), again.data());
  EXPECT_EQ(again, encrypt(key, iv, plain));
}

TEST_P(AesTest, PartialZeroAndNegativeLengths) {
  const auto key = random_bytes(16, 16);
  const auto iv = random_bytes(16, 17);
  // Any bytes will do as cipher text, since only counts, untouched output and the chain are
  // checked.
  const auto cipher = random_bytes(48, 18);

  struct Case {
    int32_t length;
    int32_t processed;
  };
  // Lengths are rounded down to whole blocks: 47 gives 32 and drops 15 bytes, 15 gives nothing,
  // and negative lengths count as 0.
  const Case cases[] = {{20, 16}, {15, 0}, {1, 0}, {0, 0}, {-16, 0}, {-1, 0}, {47, 32}};
  for (const Case& c : cases) {
    AesDecryptor d = decryptor_for(key, iv);
    // A filler value that shows every byte the call writes beyond its processed blocks.
    std::vector<uint8_t> out(48, 0xEE);
    EXPECT_EQ(aes_cbc_decrypt(d, cipher.data(), c.length, out.data()), c.processed) << c.length;
    // Bytes past the processed blocks stay untouched.
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + c.processed, out.end()), std::vector<uint8_t>(48 - c.processed, 0xEE))
        << c.length;
    // The chain moves on only with whole blocks: after length 20 it is the first cipher block, and
    // when nothing was processed it is still the IV.
    const uint8_t* expected_chain = c.processed ? cipher.data() + c.processed - 16 : iv.data();
    EXPECT_EQ(0, std::memcmp(d.chaining_block, expected_chain, 16)) << c.length;
  }

  AesDecryptor d = decryptor_for(key, iv);
  std::vector<uint8_t> out(16, 0xEE);
  // A null input is refused with 0, and neither the output nor the chain changes.
  EXPECT_EQ(aes_cbc_decrypt(d, nullptr, 16, out.data()), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xEE));
  EXPECT_EQ(0, std::memcmp(d.chaining_block, iv.data(), 16));
}

TEST(AesPathsTest, HardwareAndPortablePathsInterwork) {
  // Encrypt on one path and decrypt on the other, switching mid-stream.
  const auto key = random_bytes(16, 19);
  const auto iv = random_bytes(16, 20);
  const auto plain = random_bytes(16 * 25, 21);
  for (bool encrypt_portable : {false, true}) {
    crypt_force_portable(encrypt_portable);
    AesEncryptor e;
    aes_encrypt_init(e, key.data(), iv.data());
    std::vector<uint8_t> cipher(plain.size());
    aes_cbc_encrypt(e, plain.data(), plain.size(), cipher.data());

    // The key is expanded for decryption on the path that did not encrypt.
    crypt_force_portable(!encrypt_portable);
    AesDecryptor d;
    aes_init(d, AES_MODE_DECRYPT, key.data(), iv.data());
    std::vector<uint8_t> out(plain.size());
    aes_cbc_decrypt(d, cipher.data(), 16 * 10, out.data());
    // The same decryptor goes on after 10 of 25 blocks, so its round keys and chaining block must
    // have one layout that both paths understand.
    crypt_force_portable(encrypt_portable);
    aes_cbc_decrypt(d, cipher.data() + 160, int32_t(cipher.size()) - 160, out.data() + 160);
    EXPECT_EQ(out, plain);
  }
  // The setting would otherwise carry over into tests that run later in this process.
  crypt_force_portable(false);
}

}  // namespace
