// Throughput of the checksum and cipher code against zlib and OpenSSL on the
// same buffers, best of several runs, with the goal for each and whether it is
// met. The portable paths (what a CPU without the extensions runs) are shown
// for information.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level SHA1_* calls: the fastest OpenSSL path
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "crypt/aes.h"
#include "crypt/cpu_features.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "crypt/sha1.h"
#include "tests/support/reference_key.h"

namespace {

// Must stay a multiple of the 4 MiB piece used by the AES functions: they pass a full piece on
// every step, so any other size would run past the end of the buffers. 64 MiB makes 16 pieces.
constexpr size_t BUFFER_SIZE = 64u << 20;
constexpr int REPEATS = 7;

// Each measured operation stores part of its result here. The volatile write counts as an effect,
// so the compiler cannot drop the work as unused.
volatile uint32_t sink;

double seconds_of(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

// Best time of each of two contenders, their runs taking turns so that a
// change in machine load meets both alike.
struct Pair {
  double ours, theirs;
};
Pair best_of_pair(const std::function<void()>& ours, const std::function<void()>& theirs) {
  // Starts above any real duration, so the first run replaces both values.
  Pair best{1e30, 1e30};
  for (int i = 0; i < REPEATS; i++) {
    // The minimum is kept rather than the mean, because interruptions can only make a run slower.
    best.ours = std::min(best.ours, seconds_of(ours));
    best.theirs = std::min(best.theirs, seconds_of(theirs));
  }
  return best;
}

// Bytes are divided by 1048576 first: 64 MiB in 0.02 s gives 3200.
double mib_per_second(size_t bytes, double seconds) { return double(bytes) / (1 << 20) / seconds; }

// Raised by both row functions and read at the end of main for the closing line and the exit code.
// Rows with goal 0 leave it alone.
int misses = 0;

// Throughput row: ratio = ours / theirs, goal = minimum ratio (0: none).
void throughput_row(const char* name, double ours_mib, double theirs_mib, double goal) {
  // Higher is better: 900 against 1000 MiB/s gives 0.90, a PASS for goal 0.8 and a MISS for goal
  // 1.0.
  double ratio = ours_mib / theirs_mib;
  const char* verdict = goal <= 0 ? "-" : ratio >= goal ? "PASS" : "MISS";
  if (goal > 0 && ratio < goal) misses++;
  char goal_text[32] = "-";
  if (goal > 0) std::snprintf(goal_text, sizeof goal_text, ">= %.2fx", goal);
  std::printf("%-34s %10.0f MiB/s %10.0f MiB/s %7.2fx  %-9s %s\n", name, ours_mib, theirs_mib, ratio, goal_text,
              verdict);
}

// Time row: ratio = ours / theirs, goal = maximum ratio.
void time_row(const char* name, double ours_s, double theirs_s, double goal) {
  // Lower is better, so the comparison is reversed: 120 ms against 100 ms gives 1.20, which passes
  // a goal of 1.5, while 160 ms misses it.
  double ratio = ours_s / theirs_s;
  const char* verdict = goal <= 0 ? "-" : ratio <= goal ? "PASS" : "MISS";
  if (goal > 0 && ratio > goal) misses++;
  char goal_text[32] = "-";
  if (goal > 0) std::snprintf(goal_text, sizeof goal_text, "<= %.2fx", goal);
  std::printf("%-34s %12.1f ms %12.1f ms %7.2fx  %-9s %s\n", name, ours_s * 1e3, theirs_s * 1e3, ratio, goal_text,
              verdict);
}

// ---- the measured operations ----------------------------------------------------

void ours_crc(const std::vector<uint8_t>& data) { sink = crc32_update(0xFFFFFFFF, data.data(), data.size()); }
// zlib inverts the value on entry and exit itself, hence the start value 0 where crc32_update is
// given 0xFFFFFFFF. The length parameter is a uInt, which the buffer size fits.
void zlib_crc(const std::vector<uint8_t>& data) { sink = uint32_t(crc32(0, data.data(), uInt(data.size()))); }

void ours_sha1(std::vector<uint8_t>& data) {
  Sha1 context;
  sha1_init(context);
  sha1_update(context, data.data(), data.size(), true);
  uint32_t digest[5];
  sha1_final(context, digest, true);
  sink = digest[0];
}
void openssl_sha1(const std::vector<uint8_t>& data) {
  uint8_t digest[20];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
  sink = digest[0];
}

const uint8_t KEY[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                         0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t IV[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Decrypts in 4 MiB pieces, as an extraction would in its read buffer.
void ours_aes_decrypt(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  AesDecryptor d;
  // Set up once, outside the loop: in CBC the first block of a piece needs the last ciphertext
  // block of the piece before, so starting again from IV would garble that block.
  aes_init(d, AES_MODE_DECRYPT, KEY, IV);
  const size_t piece = 4u << 20;
  for (size_t pos = 0; pos < in.size(); pos += piece)
    aes_cbc_decrypt(d, in.data() + pos, int32_t(piece), out.data() + pos);
  sink = out[0];
}
void openssl_aes(bool encrypt, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, KEY, IV, encrypt ? 1 : 0);
  // Without padding, whole blocks go in and the same number of bytes comes out. With it,
  // decryption would hold back the last block until a final call, which is not made here.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  const size_t piece = 4u << 20;
  int n = 0;
  // The output position advances by piece and not by n, which holds because the padding is off.
  for (size_t pos = 0; pos < in.size(); pos += piece)
    EVP_CipherUpdate(ctx, out.data() + pos, &n, in.data() + pos, int(piece));
  EVP_CIPHER_CTX_free(ctx);
  sink = out[0];
}
void ours_aes_encrypt(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  AesEncryptor e;
  aes_encrypt_init(e, KEY, IV);
  // The whole buffer goes through in one call, while the OpenSSL side still works in 4 MiB pieces.
  aes_cbc_encrypt(e, in.data(), in.size(), out.data());
  sink = out[0];
}

const char* const PASSWORD = "Passw0rd";  // 8 characters: 16 bytes of UTF-16
const uint8_t SALT[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

void ours_derivation(const char* password, bool preserve) {
  uint8_t key[16], iv[16];
  derive_key_and_iv(password, SALT, preserve, key, iv);
  sink = key[0];
}

// The same 262144 rounds of two updates and 16 intermediate digests, with
// OpenSSL's SHA-1 (what the derivation costs with the flag on).
void openssl_derivation(const char* password) {
  std::vector<uint8_t> raw;
  // Widens each character to two bytes, low byte first, which is right for ASCII passwords only:
  // 'P' becomes 50 00. With the salt, PASSWORD gives 16 + 8 = 24 bytes.
  for (const char* p = password; *p; p++) {
    raw.push_back(uint8_t(*p));
    raw.push_back(0);
  }
  raw.insert(raw.end(), SALT, SALT + 8);
  uint8_t key[16], iv[16];
  openssl_key_derivation(raw, key, iv);
  sink = key[0] ^ iv[0];
}

}  // namespace

// One row comparing throughput on the whole buffer.
void compare_throughput(const char* name, size_t bytes, const std::function<void()>& ours,
                        const std::function<void()>& theirs, double goal) {
  Pair best = best_of_pair(ours, theirs);
  throughput_row(name, mib_per_second(bytes, best.ours), mib_per_second(bytes, best.theirs), goal);
}

void compare_time(const char* name, const std::function<void()>& ours, const std::function<void()>& theirs,
                  double goal) {
  Pair best = best_of_pair(ours, theirs);
  time_row(name, best.ours, best.theirs, goal);
}

int main() {
  std::vector<uint8_t> data(BUFFER_SIZE), cipher(BUFFER_SIZE), out(BUFFER_SIZE), reference_out(BUFFER_SIZE);
  // The fixed seed gives the same data on every run, so results can be compared between runs.
  std::mt19937 rng(1);
  for (auto& b : data) b = uint8_t(rng());
  // OpenSSL makes the ciphertext, so decrypting it back to data also shows that both
  // implementations agree.
  openssl_aes(true, data, cipher);
  const size_t n = data.size();

  std::printf("Checksums and ciphers, %zu MiB buffer, best of %d runs each (taking turns)\n", n >> 20, REPEATS);
  std::printf("CPU extensions: PCLMULQDQ %s, SHA %s, AES-NI %s\n\n", cpu_has_clmul() ? "yes" : "no",
              cpu_has_sha() ? "yes" : "no", cpu_has_aes() ? "yes" : "no");
  std::printf("%-34s %16s %16s %8s  %-9s %s\n", "operation", "ours", "reference", "ratio", "goal", "result");

  // The normal paths come first and carry the goals; the portable pass sets every goal to 0 and
  // cannot cause a miss.
  for (bool portable : {false, true}) {
    crypt_force_portable(portable);
    if (portable) std::printf("-- portable paths (no CPU extensions), for information\n");
    compare_throughput(portable ? "CRC-32 (portable) vs zlib crc32" : "CRC-32 vs zlib crc32", n,
                       [&] { ours_crc(data); }, [&] { zlib_crc(data); }, portable ? 0 : 1.0);
    compare_throughput(portable ? "SHA-1 (portable) vs OpenSSL" : "SHA-1 vs OpenSSL", n, [&] { ours_sha1(data); },
                       [&] { openssl_sha1(data); }, portable ? 0 : 0.8);
    compare_throughput(portable ? "AES-128-CBC dec (portable) vs EVP" : "AES-128-CBC decrypt vs OpenSSL EVP", n,
                       [&] { ours_aes_decrypt(cipher, out); }, [&] { openssl_aes(false, cipher, reference_out); },
                       portable ? 0 : 0.5);
    ours_aes_decrypt(cipher, out);
    // Must come before the encryption row, which overwrites out. Exit code 2 keeps a wrong result
    // apart from a missed goal.
    if (std::memcmp(out.data(), data.data(), n) != 0) {
      std::printf("decryption result differs from the plaintext\n");
      return 2;
    }
    compare_throughput(portable ? "AES-128-CBC enc (portable) vs EVP" : "AES-128-CBC encrypt vs OpenSSL EVP", n,
                       [&] { ours_aes_encrypt(data, out); }, [&] { openssl_aes(true, data, reference_out); }, 0);
  }
  // The loop ends with the portable paths forced; without this reset the derivation goal would be
  // judged on them.
  crypt_force_portable(false);

  std::printf("\nKey derivation (262144 rounds, password \"%s\" with salt) vs the same SHA-1 work in OpenSSL\n",
              PASSWORD);
  // 39 characters make 78 bytes, 86 with the salt, so a single update is longer than SHA-1's
  // 64-byte block.
  const char* long_password = "a passphrase of forty characters, or so";
  compare_time("derivation, flag on", [&] { ours_derivation(PASSWORD, true); },
               [&] { openssl_derivation(PASSWORD); }, 1.5);
  // The reference does the work of the flag-on case here too, so the ratio is not like for like
  // and has no goal.
  compare_time("derivation, flag off", [&] { ours_derivation(PASSWORD, false); },
               [&] { openssl_derivation(PASSWORD); }, 0);
  compare_time("derivation, 39 chars, flag on", [&] { ours_derivation(long_password, true); },
               [&] { openssl_derivation(long_password); }, 0);
  compare_time("derivation, 39 chars, flag off", [&] { ours_derivation(long_password, false); },
               [&] { openssl_derivation(long_password); }, 0);
  crypt_force_portable(true);
  compare_time("derivation (portable), flag on", [&] { ours_derivation(PASSWORD, true); },
               [&] { openssl_derivation(PASSWORD); }, 0);
  crypt_force_portable(false);

  std::printf("\n%s\n", misses ? "Some goals MISSED" : "All goals met");
  return misses ? 1 : 0;
}
