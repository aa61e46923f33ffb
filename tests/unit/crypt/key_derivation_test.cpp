// Password key derivation: what the cache matches on, its round-robin
// replacement, the password lengths at which the preserve_input flag starts to
// matter, and the decryptor that a derivation sets up.
#include "crypt/key_derivation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t SALT_A[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t SALT_B[8] = {1, 2, 3, 4, 5, 6, 7, 9};
const uint8_t ZERO_SALT[8] = {};

struct Derived {
  std::vector<uint8_t> key, iv;
  bool operator==(const Derived& o) const { return key == o.key && iv == o.iv; }
  bool operator!=(const Derived& o) const { return !(*this == o); }
};

Derived of(const CryptKey& crypt) {
  return {std::vector<uint8_t>(crypt.key, crypt.key + 16), std::vector<uint8_t>(crypt.iv, crypt.iv + 16)};
}

// The key and then the IV, in hexadecimal.
std::string hex(const Derived& d) {
  std::string out;
  char two[3];
  for (const auto* part : {&d.key, &d.iv})
    for (uint8_t b : *part) {
      std::snprintf(two, sizeof two, "%02x", b);
      out += two;
    }
  return out;
}

Derived uncached(const std::string& password, const uint8_t* salt, bool preserve) {
  Derived d{std::vector<uint8_t>(16), std::vector<uint8_t>(16)};
  derive_key_and_iv(password.c_str(), salt, preserve, d.key.data(), d.iv.data());
  return d;
}

class KeyDerivationTest : public ::testing::Test {
protected:
  void SetUp() override { key_cache_clear(); }

  // Derives through the cache and tells whether SHA-1 work was done.
  Derived derive(const std::string& password, const uint8_t* salt, bool preserve, bool* derived = nullptr) {
    uint32_t before = key_derivation_count();
    CryptKey crypt;
    std::memset(&crypt, 0xCC, sizeof(crypt));
    derive_key(crypt, password.c_str(), salt, preserve, false);
    if (derived) *derived = key_derivation_count() != before;
    check_decryptor(crypt);
    return of(crypt);
  }

  // The decryptor must be set up from the key and IV it reports, on a hit too.
  static void check_decryptor(CryptKey& crypt) {
    uint8_t plain[32], data[32];
    for (int i = 0; i < 32; i++) plain[i] = uint8_t(i * 7);
    AesEncryptor encryptor;
    aes_encrypt_init(encryptor, crypt.key, crypt.iv);
    aes_cbc_encrypt(encryptor, plain, 32, data);
    EXPECT_EQ(crypt.decryptor.mode, AES_MODE_DECRYPT);
    aes_decrypt_in_place(crypt.decryptor, data, 32);
    EXPECT_EQ(0, std::memcmp(data, plain, 32));
  }

  int derivations_for(const std::string& password, const uint8_t* salt, bool preserve) {
    bool derived = false;
    derive(password, salt, preserve, &derived);
    return derived ? 1 : 0;
  }
};

TEST_F(KeyDerivationTest, EmptyPasswordOrOldMethodLeaveTheCryptObjectAlone) {
  CryptKey crypt;
  std::memset(&crypt, 0xAB, sizeof(crypt));
  const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(&crypt), reinterpret_cast<uint8_t*>(&crypt + 1));
  uint32_t count = key_derivation_count();
  derive_key(crypt, "", SALT_A, true, false);
  derive_key(crypt, nullptr, SALT_A, true, false);
  derive_key(crypt, "secret", SALT_A, true, true);
  derive_key(crypt, "secret", nullptr, false, true);
  EXPECT_EQ(key_derivation_count(), count);
  EXPECT_EQ(0, std::memcmp(&crypt, before.data(), sizeof(crypt)));
}

TEST_F(KeyDerivationTest, RepeatedDerivationComesFromTheCache) {
  bool derived = false;
  Derived first = derive("secret", SALT_A, true, &derived);
  EXPECT_TRUE(derived);
  Derived second = derive("secret", SALT_A, true, &derived);
  EXPECT_FALSE(derived);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, uncached("secret", SALT_A, true));
}

TEST_F(KeyDerivationTest, EntriesAreKeyedOnPasswordSaltAndFlag) {
  EXPECT_EQ(derivations_for("secret", SALT_A, true), 1);
  EXPECT_EQ(derivations_for("secret", nullptr, true), 1);
  EXPECT_EQ(derivations_for("secret", SALT_B, true), 1);
  EXPECT_EQ(derivations_for("secret", SALT_A, false), 1);
  // All four are now cached, each under its own entry.
  EXPECT_EQ(derivations_for("secret", SALT_A, true), 0);
  EXPECT_EQ(derivations_for("secret", nullptr, true), 0);
  EXPECT_EQ(derivations_for("secret", SALT_B, true), 0);
  EXPECT_EQ(derivations_for("secret", SALT_A, false), 0);
  EXPECT_NE(derive("secret", SALT_A, true), derive("secret", SALT_B, true));
  EXPECT_NE(derive("secret", SALT_A, true), derive("secret", nullptr, true));
  // The password is compared byte for byte.
  EXPECT_EQ(derivations_for("Secret", SALT_A, true), 1);
  EXPECT_NE(derive("Secret", SALT_A, true), uncached("secret", SALT_A, true));
}

TEST_F(KeyDerivationTest, NoSaltNeverMatchesAnAllZeroSalt) {
  EXPECT_EQ(derivations_for("secret", nullptr, true), 1);
  EXPECT_EQ(derivations_for("secret", ZERO_SALT, true), 1);
  key_cache_clear();
  EXPECT_EQ(derivations_for("secret", ZERO_SALT, true), 1);
  EXPECT_EQ(derivations_for("secret", nullptr, true), 1);
}

TEST_F(KeyDerivationTest, ReplacementIsRoundRobinRegardlessOfHits) {
  for (const char* p : {"p1", "p2", "p3", "p4"}) EXPECT_EQ(derivations_for(p, SALT_A, true), 1);
  EXPECT_EQ(derivations_for("p1", SALT_A, true), 0);  // a hit does not protect entry 0
  EXPECT_EQ(derivations_for("p5", SALT_A, true), 1);
  EXPECT_STREQ(key_cache.entries[0].password, "p5");
  EXPECT_EQ(derivations_for("p1", SALT_A, true), 1);  // went with entry 0, now replaces entry 1
  EXPECT_STREQ(key_cache.entries[1].password, "p1");
  EXPECT_EQ(key_cache.next_slot, 2);
  EXPECT_EQ(derivations_for("p3", SALT_A, true), 0);
  EXPECT_EQ(derivations_for("p4", SALT_A, true), 0);
  EXPECT_EQ(derivations_for("p2", SALT_A, true), 1);
}

TEST_F(KeyDerivationTest, FlagMattersOnlyOnceThePasswordFillsABlock) {
  // The password units and salt are rewritten by SHA-1 only when one update can
  // reach the second block: more than 64 bytes of them.
  struct Case {
    int units;
    const uint8_t* salt;
    bool same;
  };
  const Case cases[] = {{28, SALT_A, true}, {29, SALT_A, false}, {32, nullptr, true}, {33, nullptr, false}};
  for (const Case& c : cases) {
    std::string password;
    for (int i = 0; i < c.units; i++) password += char('a' + i % 26);
    Derived on = uncached(password, c.salt, true);
    Derived off = uncached(password, c.salt, false);
    EXPECT_EQ(on == off, c.same) << c.units << " units, " << (c.salt ? "salt" : "no salt");
  }
}

TEST_F(KeyDerivationTest, AtMost127UnitsTakePart) {
  const std::string p126(126, 'x'), p127(127, 'x'), p130(130, 'x');
  EXPECT_EQ(uncached(p130, SALT_A, true), uncached(p127, SALT_A, true));
  EXPECT_NE(uncached(p126, SALT_A, true), uncached(p127, SALT_A, true));
  // 127 bytes fit an entry; a longer password is derived every time.
  EXPECT_EQ(derivations_for(p127, SALT_A, true), 1);
  EXPECT_EQ(derivations_for(p127, SALT_A, true), 0);
  EXPECT_EQ(derivations_for(p130, SALT_A, true), 1);
  EXPECT_EQ(derivations_for(p130, SALT_A, true), 1);
}

TEST_F(KeyDerivationTest, KnownAnswers) {
  // Computed independently (a separate SHA-1 written from FIPS 180-1, with the
  // schedule written back as the derivation describes). The same computation
  // runs against OpenSSL in the reference tests; here it pins every build.
  EXPECT_EQ(hex(uncached("secret", SALT_A, true)), "31c357b1376d80dffec31a99de7e2db37925b7543e78586a13b94c393a7a6c88");
  EXPECT_EQ(hex(uncached("a passphrase of forty characters, or so", nullptr, false)),
            "85f595d6a88bb3d301c80152479b63168d5bb2a17e39abb29d9a9691b006f0e3");
}

// The programs other than the module hand the engine passwords in UTF-8 on
// every system: a password outside any ANSI code page (Cyrillic and a
// character beyond the BMP, a surrogate pair) derives from its UTF-16 form.
// The answer comes from OpenSSL's SHA-1 over the UTF-16LE units and the salt.
TEST_F(KeyDerivationTest, Utf8PasswordsDeriveFromTheirUtf16Form) {
  const Derived d = uncached("\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C \xF0\x9F\x94\x91", SALT_A, true);
  EXPECT_EQ(hex(d), "e2e347e8f83ff5d88182341a2121355875988e7826ba71e036f6ee2ada29ae1f");
  // A malformed sequence is no password at all, not a part of one.
  EXPECT_NE(uncached("\xD0\xBF\xD0", SALT_A, true), uncached("\xD0\xBF", SALT_A, true));
}

}  // namespace
