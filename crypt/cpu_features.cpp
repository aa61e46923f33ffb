// CPUID detection of the extensions the crypt code uses, cached for the process,
// and the switch that forces the portable paths.
#include "crypt/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define CRYPT_X86 1
#endif

namespace {

enum : unsigned {
  FEATURE_CLMUL = 1,
  FEATURE_SHA = 2,
  FEATURE_AES = 4,
  // Set in every detection result, so a CPU with none of the extensions caches 0x80 rather than 0
  // and has() does not run CPUID again.
  FEATURES_DETECTED = 0x80,
};

unsigned cpu_features = 0;
bool force_portable = false;

unsigned detect_features() {
  unsigned features = FEATURES_DETECTED;
#ifdef CRYPT_X86
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
  const bool sse2 = (edx >> 26) & 1;
  const bool ssse3 = (ecx >> 9) & 1;
  const bool sse41 = (ecx >> 19) & 1;
  const bool pclmul = (ecx >> 1) & 1;
  const bool aesni = (ecx >> 25) & 1;
  if (sse2 && sse41 && pclmul) features |= FEATURE_CLMUL;
  if (sse2 && aesni) features |= FEATURE_AES;
  unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf >= 7) {
    // Overwrites all four registers, so the leaf 1 bits must be extracted before this;
    // __cpuid_count does not check the leaf number itself, hence the max_leaf test.
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    const bool sha = (ebx >> 29) & 1;
    if (sse2 && ssse3 && sse41 && sha) features |= FEATURE_SHA;
  }
#endif
  return features;
}

bool has(unsigned feature) {
  // Tested ahead of the cache, which stays intact, so clearing the switch restores the detected
  // features.
  if (force_portable) return false;
  if (!cpu_features) cpu_features = detect_features();
  return (cpu_features & feature) != 0;
}

}  // namespace

bool cpu_has_clmul() { return has(FEATURE_CLMUL); }
bool cpu_has_sha() { return has(FEATURE_SHA); }
bool cpu_has_aes() { return has(FEATURE_AES); }

// Takes effect at the next query; the AES code asks once per CBC call, so a call already running
// keeps its path.
void crypt_force_portable(bool portable) { force_portable = portable; }
