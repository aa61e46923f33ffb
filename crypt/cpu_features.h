// Which x86 instruction-set extensions the checksum and cipher code may use.
// Detected once with CPUID; the portable code paths serve every other CPU, and
// tests can force them to check both paths on one machine. A build with
// TUV_PORTABLE_CRYPT defined (the installer module, where every kilobyte
// counts and the portable paths keep pace with decompression) has only the
// portable paths.
#pragma once

bool cpu_has_clmul();  // PCLMULQDQ with SSE4.1: CRC-32 folding
bool cpu_has_sha();    // SHA extensions with SSSE3 and SSE4.1: SHA-1 rounds
bool cpu_has_aes();    // AES-NI with SSE2: AES rounds

// With true, all three report false until called again with false.
void crypt_force_portable(bool portable);

// Functions with vector code are entered from code that may run on a 4-byte
// aligned 32-bit stack (window procedures); they realign it themselves.
#if defined(__i386__)
#define CRYPT_REALIGN_STACK __attribute__((force_align_arg_pointer))
#else
#define CRYPT_REALIGN_STACK
#endif
