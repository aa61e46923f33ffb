// SHA-1, the hash of the password key derivation. With preserve_input off the
// block transform leaves its expanded message schedule (W[64] to W[79], as
// little-endian words) in the 64 bytes it was handed, which may be the caller's
// data: derived keys depend on that, so it is kept exactly.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Plain data, 92 bytes; copying it byte for byte copies the hash state.
struct Sha1 {
  uint32_t state[5];   // chaining values H0 to H4
  uint32_t count_low;  // message length in bits, low half
  uint32_t count_high; // and high half
  uint8_t buffer[64];  // bytes of the current, incomplete block
};
static_assert(sizeof(Sha1) == 92, "Sha1 context is copied as 92 bytes");

void sha1_init(Sha1& context);

// Feeds size bytes. With preserve_input off, the second and later complete
// 64-byte blocks of this call are transformed where they lie in data, so data
// is rewritten whenever the buffered bytes plus size reach 128.
void sha1_update(Sha1& context, void* data, size_t size, bool preserve_input);

// Pads, delivers H0 to H4 as integers and wipes the context.
void sha1_final(Sha1& context, uint32_t digest[5], bool preserve_input);

// One compression step over the 64 bytes at block; with preserve_input off the
// block afterwards holds W[64 + j] at offset 4j, least significant byte first.
void sha1_transform(Sha1& context, uint8_t* block, bool preserve_input);
