// The unpack versions of the compressed stream that this decoder reads. Both
// code the same stream; the later one marks entries whose key derivation
// keeps its input, so an entry needs it only when it is encrypted that way.
#pragma once
#include <stdint.h>

constexpr uint8_t UNPACK_VERSION_PLAIN = 29;
constexpr uint8_t UNPACK_VERSION_NEWER_KEY = 36;

inline bool decoder_knows_version(int version) {
  return version == UNPACK_VERSION_PLAIN || version == UNPACK_VERSION_NEWER_KEY;
}
