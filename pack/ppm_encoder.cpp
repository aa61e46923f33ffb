// The PPM encoder: each byte coded in the context where the decoder will look
// for it, with the escapes that lead the decoder there.
#include "pack/ppm_encoder.h"

// Codes bytes as intervals of a context model's frequencies, pushing the leading bytes of low as
// they settle. A byte is tried first in min_context; each miss codes an escape and moves to a
// suffix context, until a state is found and next_context readies the model for the next byte. The
// model must be started, and the coder's out set, before the first byte.
void RangeEncoder::normalise() {
  for (;;) {
    if ((low ^ (low + range)) >= RANGE_TOP) {
      if (range >= RANGE_BOT) return;
      // The interval is small but straddles a leading-byte boundary, so it is cut at the next
      // multiple of RANGE_BOT; no carry can then reach bytes already pushed.
      range = (0 - low) & (RANGE_BOT - 1);
    }
    out->push(uint8_t(low >> 24));
    range <<= 8;
    low <<= 8;
  }
}

bool PpmEncoder::start(uint32_t order, uint32_t memory_mb) {
  if (!model.heap.start_heap(memory_mb - 1)) return false;
  model.start_model(order);
  return true;
}

bool PpmEncoder::encode_char(uint32_t byte) {
  PpmModel& m = model;
  uint32_t context = m.min_context;
  uint32_t n = m.stat_count(context);
  if (n != 1) {
    // What summ_freq holds beyond the states' sum is the escape's share: with frequencies 6 and 4
    // and a sum of 13, the escape is 10..13.
    uint32_t scale = m.summ_freq(context), p = m.stats(context), below = 0, i = 0;
    for (; i < n && m.symbol(p) != byte; i++, p += STATE_SIZE) below += m.freq(p);
    if (i == 0) {
      coder.encode(0, m.freq(p), scale);
      m.first_state_hit(context, scale);
    } else if (i < n) {
      coder.encode(below, below + m.freq(p), scale);
      m.later_state_hit(context, p);
    } else {
      // Not among the states: an escape, and all of them are masked.
      coder.encode(below, scale, scale);
      m.mask_context(context);
    }
  } else {
    uint32_t state = context + CONTEXT_ONE_STATE;
    uint16_t* slot = m.binary_slot(context);
    uint32_t b = *slot;
    if (m.symbol(state) == byte) {
      coder.encode_shift(0, b, PPM_TOTAL_BITS);
      m.binary_hit(state, slot);
    } else {
      coder.encode_shift(b, PPM_BIN_SCALE, PPM_TOTAL_BITS);
      m.binary_escape(state, slot);
    }
  }
  while (!m.found_state) {
    do {
      m.order_fall++;
      context = m.min_context = m.suffix(context);
      // No context is left to code the byte in; the escapes up to here are already in the output.
      if (!context) return false;
    } while (m.stat_count(context) == m.masked_count);
    n = m.stat_count(context);
    uint32_t escape_freq;
    SeeContext* see = m.see_context(context, n - m.masked_count, &escape_freq);
    uint32_t total = 0, below = 0, found = 0;
    for (uint32_t i = 0, s = m.stats(context); i < n; i++, s += STATE_SIZE) {
      if (m.masked(s)) continue;
      if (m.symbol(s) == byte) {
        found = s;
        below = total;
      }
      // Summing goes on past the found state, since the scale needs every unmasked frequency.
      total += m.freq(s);
    }
    uint32_t scale = escape_freq + total;
    if (found) {
      coder.encode(below, below + m.freq(found), scale);
      m.masked_hit(context, found, see);
    } else {
      coder.encode(total, scale, scale);
      m.masked_escape(context, see, scale);
    }
  }
  m.next_context();
  return true;
}
