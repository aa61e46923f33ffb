// The PPM block decoder: block header, range decoder, and the three ways a
// context decodes a byte (one state, several states, after an escape).
#include "unpack/ppm_decoder.h"

// Turns the packed bytes of a PPM block into one decoded byte per decode_char call. init_block
// must succeed first, since it loads the range coder and sets up or keeps the model. Each of the
// three context decoders scales the range, leaves its choice as low_count and high_count and tells
// the model; decode_char then narrows the interval, and after an escape goes on in a shorter
// context.
uint32_t PpmDecoder::next_byte() { return input->next_byte(); }

bool PpmDecoder::init_block(uint32_t* escape_char) {
  uint32_t flags = next_byte();
  uint32_t memory = 0;
  if (flags & PPM_HEADER_NEW_MODEL)
    memory = next_byte();
  else if (!model.heap.base)
    return false;
  if (flags & PPM_HEADER_ESCAPE) *escape_char = next_byte();
  coder.low = coder.code = 0;
  coder.range = 0xFFFFFFFF;
  for (int i = 0; i < 4; i++) coder.code = (coder.code << 8) | next_byte();
  if (flags & PPM_HEADER_NEW_MODEL) {
    uint32_t order = ppm_header_order(flags);
    // Order 1 drops the heap, so a later block without PPM_HEADER_NEW_MODEL is refused above until
    // another block brings a model.
    if (order == 1) {
      model.heap.stop_heap();
      model.min_context = 0;
      return false;
    }
    if (!model.heap.start_heap(memory)) {
      out_of_memory = true;
      return false;
    }
    model.start_model(order);
  }
  return model.min_context != 0;
}

// Shifts in bytes while low and low + range agree from RANGE_TOP up. If they differ but the range
// is below RANGE_BOT, it is first cut to end at the next multiple of RANGE_BOT, which forces
// agreement.
void PpmDecoder::normalise() {
  for (;;) {
    if ((coder.low ^ (coder.low + coder.range)) >= RANGE_TOP) {
      if (coder.range >= RANGE_BOT) return;
      coder.range = (0 - coder.low) & (RANGE_BOT - 1);
    }
    coder.code = (coder.code << 8) | next_byte();
    coder.range <<= 8;
    coder.low <<= 8;
  }
}

bool PpmDecoder::decode_binary(uint32_t context) {
  PpmModel& m = model;
  if (!m.valid(m.suffix(context))) return false;
  uint32_t state = context + CONTEXT_ONE_STATE;
  uint16_t* slot = m.binary_slot(context);
  uint32_t b = *slot;
  coder.range >>= PPM_TOTAL_BITS;
  if ((coder.code - coder.low) / coder.range < b) {
    coder.low_count = 0;
    coder.high_count = b;
    m.binary_hit(state, slot);
  } else {
    coder.low_count = b;
    coder.high_count = PPM_BIN_SCALE;
    m.binary_escape(state, slot);
  }
  return true;
}

bool PpmDecoder::decode_first(uint32_t context) {
  PpmModel& m = model;
  uint32_t n = m.stat_count(context);
  if (n > 256 || !m.valid(m.stats(context))) return false;
  coder.scale = m.summ_freq(context);
  // The range becomes the size of one count. With frequencies 5, 3, 2 and scale 12, count 6 picks
  // the second state as 5 to 8, and count 10 is an escape as 10 to 12.
  if (coder.scale == 0 || (coder.range /= coder.scale) == 0) return false;
  uint32_t count = (coder.code - coder.low) / coder.range;
  if (count >= coder.scale) return false;
  uint32_t p = m.stats(context);
  uint32_t high = m.freq(p);
  if (count < high) {
    coder.low_count = 0;
    coder.high_count = high;
    m.first_state_hit(context, coder.scale);
    return true;
  }
  if (!m.found_state) return false;
  for (uint32_t i = 1; i < n; i++) {
    p += STATE_SIZE;
    high += m.freq(p);
    if (high > count) {
      coder.low_count = high - m.freq(p);
      coder.high_count = high;
      m.later_state_hit(context, p);
      return true;
    }
  }
  coder.low_count = high;
  coder.high_count = coder.scale;
  m.mask_context(context);
  return true;
}

bool PpmDecoder::decode_masked(uint32_t context) {
  PpmModel& m = model;
  uint32_t n = m.stat_count(context);
  // These bounds keep states[] within its 256 entries and unmasked above zero.
  if (n > 256 || n <= m.masked_count || !m.valid(m.stats(context))) return false;
  if (n != 256 && !m.valid(m.suffix(context))) return false;
  uint32_t unmasked = n - m.masked_count;
  uint32_t escape_freq;
  SeeContext* see = m.see_context(context, unmasked, &escape_freq);
  uint32_t states[256], collected = 0, total = 0;
  for (uint32_t i = 0, s = m.stats(context); i < n && collected < unmasked; i++, s += STATE_SIZE) {
    if (m.masked(s)) continue;
    states[collected++] = s;
    total += m.freq(s);
  }
  if (collected < unmasked) return false;
  coder.scale = escape_freq + total;
  if ((coder.range /= coder.scale) == 0) return false;
  uint32_t count = (coder.code - coder.low) / coder.range;
  if (count >= coder.scale) return false;
  if (count < total) {
    uint32_t high = 0, i = 0;
    while ((high += m.freq(states[i])) <= count) i++;
    coder.low_count = high - m.freq(states[i]);
    coder.high_count = high;
    m.masked_hit(context, states[i], see);
  } else {
    coder.low_count = total;
    coder.high_count = coder.scale;
    m.masked_escape(context, see, coder.scale);
  }
  return true;
}

int PpmDecoder::decode_char() {
  PpmModel& m = model;
  uint32_t context = m.min_context;
  if (!m.valid(context)) return -1;
  bool decoded = m.stat_count(context) != 1 ? decode_first(context) : decode_binary(context);
  if (!decoded) return -1;
  for (;;) {
    // low must move before range is multiplied, as both steps need the size of one count.
    coder.low += coder.range * coder.low_count;
    coder.range *= coder.high_count - coder.low_count;
    // An empty interval only comes from damaged data; it would never normalise.
    if (coder.range == 0) return -1;
    if (m.found_state) break;
    normalise();
    do {
      m.order_fall++;
      context = m.min_context = m.suffix(context);
      if (!m.valid(context)) return -1;
    } while (m.stat_count(context) == m.masked_count);
    if (!decode_masked(context)) return -1;
  }
  int byte = int(m.symbol(m.found_state));
  m.next_context();
  normalise();
  return byte;
}
