// The encoder's view of the LZ stream: tokens (one decoding step each), the
// decoder state they change (distance cache, last match), and the slot numbers
// of lengths and distances.
#pragma once
#include <stdint.h>

#include "unpack/lz_tables.h"

// The longest match the encoder produces; every token kind can carry it.
constexpr uint32_t ENCODER_MAX_MATCH = 257;
// Short matches reach this far back.
constexpr uint32_t SHORT_MATCH_MAX_DISTANCE = 256;
// Farthest distance the encoder uses: the whole window but one byte.
constexpr uint32_t ENCODER_MAX_DISTANCE = WINDOW_SIZE - 1;

enum TokenKind : uint8_t {
  TOKEN_LITERAL,  // distance holds the byte
  TOKEN_REPEAT,   // symbol 258: the last match again
  TOKEN_CACHE,    // symbols 259-262: cache_index selects the distance
  TOKEN_SHORT,    // symbols 263-270: length 2, distance 1..256
  TOKEN_LONG,     // symbols 271-298
  TOKEN_FILTER,   // symbol 257 and a filter record: distance indexes the record, length is its size
  TOKEN_FILE_END, // symbol 256, 0, 0 and the byte boundary that end a file of a solid stream
};

// Flag of a long token whose low distance bits are coded by the repeat symbol.
constexpr uint8_t TOKEN_LOW_REPEAT = 1;

struct LzToken {
  uint32_t distance;
  uint16_t length;
  uint8_t kind;
  uint8_t aux;  // TOKEN_CACHE: cache index; TOKEN_LONG: flags
};

inline LzToken literal_token(uint8_t byte) { return {byte, 1, TOKEN_LITERAL, 0}; }

// Input bytes a token stands for.
inline uint32_t token_input(const LzToken& token) {
  return token.kind == TOKEN_LITERAL ? 1 : token.kind == TOKEN_FILTER || token.kind == TOKEN_FILE_END ? 0 : token.length;
}

// What the decoder remembers between steps that matters to the encoder.
struct LzState {
  uint32_t recent[4];    // distance cache, most recent first
  uint32_t last_length;  // of the last match; 0 before any
};

inline void insert_distance(LzState* state, uint32_t distance) {
  state->recent[3] = state->recent[2];
  state->recent[2] = state->recent[1];
  state->recent[1] = state->recent[0];
  state->recent[0] = distance;
}

// The state after the decoder has executed the token.
inline void apply_token(LzState* state, const LzToken& token) {
  switch (token.kind) {
    case TOKEN_LITERAL:
    case TOKEN_REPEAT:
    case TOKEN_FILTER:
    case TOKEN_FILE_END:
      break;
    case TOKEN_CACHE: {
      uint32_t k = token.aux;
      uint32_t distance = state->recent[k];
      for (; k > 0; k--) state->recent[k] = state->recent[k - 1];
      state->recent[0] = distance;
      state->last_length = token.length;
      break;
    }
    default:
      insert_distance(state, token.distance);
      state->last_length = token.length;
      break;
  }
}

// Long matches at far distances carry lengths one or two above their code.
inline uint32_t long_length_bonus(uint32_t distance) {
  return (distance >= LONG_DISTANCE_1) + (distance >= LONG_DISTANCE_2);
}
// Shortest long match the distance allows.
inline uint32_t long_min_length(uint32_t distance) { return 3 + long_length_bonus(distance); }

// Slot of a length value (length - 2 for cache matches, length - 3 - bonus for
// long matches), 0..255.
inline uint32_t length_slot(uint32_t value) {
  if (value < 8) return value;
  uint32_t top = 31 - __builtin_clz(value);  // 3..7
  return 4 * top - 4 + ((value >> (top - 2)) & 3);
}

// Slot of a distance value (distance - 1), 0..0x3FFFFF.
inline uint32_t distance_slot(uint32_t value) {
  if (value < 4) return value;
  if (value < 0x20000) {
    uint32_t top = 31 - __builtin_clz(value);
    return 2 * top + ((value >> (top - 1)) & 1);
  }
  if (value < 0x100000) return 32 + (value >> 16);
  return 44 + (value >> 18);
}

// Slot of a short-match distance value (distance - 1), 0..255.
inline uint32_t short_slot(uint32_t value) {
  if (value < 8) return value >> 2;
  if (value < 128) return 31 - __builtin_clz(value) - 1;  // 8..15 -> 2, ..., 64..127 -> 5
  return value < 192 ? 6 : 7;
}
