// The PPM model: start and restart, the coding steps' updates, rescaling,
// and the growth of the context tree after each byte.
#include "unpack/ppm_model.h"

namespace {

// Indexed by the top four bits of a 14-bit probability, so the likelier the single state was, the
// smaller the escape count.
constexpr uint8_t ESCAPE_ESTIMATES[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t BINARY_ESCAPE_SEEDS[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                             0x64A1, 0x5ABC, 0x6632, 0x6051};

// The most states create_successors collects: one per order, and the found one.
constexpr uint32_t SUCCESSOR_CHAIN = PPM_MAX_ORDER + 2;

}  // namespace

// max_order must be set before restart_model, which reads it. escape_count starts at 1 because the
// restart zeroes char_mask, and a mask equal to escape_count means masked.
void PpmModel::start_model(uint32_t order) {
  escape_count = 1;
  max_order = order;
  restart_count = 0;
  restart_model();
  // Indexed by the number of states less one: 1 state gives 0, 2 give 2, 3 to 11 give 4, more give
  // 6. The values are even, which leaves bit 0 of the column to prev_success.
  stat_count_to_binary_index[0] = 0;
  stat_count_to_binary_index[1] = 2;
  for (uint32_t i = 2; i < 11; i++) stat_count_to_binary_index[i] = 4;
  for (uint32_t i = 11; i < 256; i++) stat_count_to_binary_index[i] = 6;
  // 0, 1, 2, then each value v from 3 on v - 2 times.
  for (uint32_t i = 0; i < 3; i++) stat_count_to_index[i] = uint8_t(i);
  // The runs fill the table exactly: 253 entries remain, and 1 + 2 + ... + 22 = 253, so the last
  // value is 24, the last row of see_contexts.
  for (uint32_t i = 3, value = 3, left = 1; i < 256; i++) {
    stat_count_to_index[i] = uint8_t(value);
    if (--left == 0) left = ++value - 2;
  }
  for (uint32_t i = 0; i < 256; i++) high_bit_flag[i] = i < 0x40 ? 0 : 8;
  dummy_see.shift = PPM_PERIOD_BITS;  // never adapts
}

// Drops the whole tree and leaves a single order-0 context. Every reference into the heap held
// before this call is void afterwards.
void PpmModel::restart_model() {
  for (uint8_t& mask : char_mask) mask = 0;
  heap.init_heap();
  // Order 6 gives -7, and orders from 12 up give -13. The negative sign itself matters:
  // binary_slot picks its column by it.
  init_run_length = -int32_t(max_order < 12 ? max_order : 12) - 1;
  // The order-0 context: every byte once.
  min_context = max_context = heap.alloc_context();
  heap.set32(min_context + CONTEXT_SUFFIX, 0);
  order_fall = max_order;
  heap.set16(min_context + CONTEXT_STAT_COUNT, 256);
  // 256 frequencies of 1, plus 1 for the escape.
  set_summ_freq(min_context, 257);
  uint32_t states = heap.alloc_units(256 / 2);
  heap.set32(min_context + CONTEXT_STATS, states);
  found_state = states;
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t s = states + i * STATE_SIZE;
    heap.base[s + STATE_SYMBOL] = uint8_t(i);
    set_freq(s, 1);
    set_successor(s, 0);
  }
  run_length = init_run_length;
  prev_success = 0;
  // Rows stand for frequency less one. The eight seeds repeat across the columns, so at first only
  // the low three column bits matter. Row 0, column 0 starts at 16384 - 15581 / 2 = 8594.
  for (uint32_t i = 0; i < 128; i++)
    for (uint32_t k = 0; k < 8; k++)
      for (uint32_t m = 0; m < 64; m += 8)
        binary_probabilities[i][k + m] = uint16_t(PPM_BIN_SCALE - BINARY_ESCAPE_SEEDS[k] / (i + 2));
  // Shifted by 3, row i starts with a mean of 5 * i + 10: row 0 holds 80 and first estimates 10.
  for (uint32_t i = 0; i < 25; i++) {
    for (SeeContext& see : see_contexts[i]) {
      see.summ = uint16_t((5 * i + 10) << 3);
      see.shift = 3;
      see.count = 4;
    }
  }
}

void PpmModel::swap_states(uint32_t a, uint32_t b) {
  uint8_t t[STATE_SIZE];
  memcpy(t, heap.at(a), STATE_SIZE);
  memcpy(heap.at(a), heap.at(b), STATE_SIZE);
  memcpy(heap.at(b), t, STATE_SIZE);
}

// The state for a byte in a context of several states; 0 when the context
// lacks it, which only a damaged model can show.
uint32_t PpmModel::find_state(uint32_t context, uint32_t byte) const {
  uint32_t s = stats(context), count = stat_count(context);
  for (uint32_t i = 0; i < count; i++, s += STATE_SIZE)
    if (symbol(s) == byte) return s;
  return 0;
}

// ---- binary contexts ------------------------------------------------------

uint16_t* PpmModel::binary_slot(uint32_t context) {
  uint32_t state = context + CONTEXT_ONE_STATE;
  // found_state must still be the state of the previous byte here, so the slot has to be fetched
  // before binary_hit or binary_escape changes it.
  hi_bits_flag = high_bit_flag[symbol(found_state)];
  // Each term has its own bits: prev_success bit 0, the suffix's state count bits 1 and 2, the two
  // symbol flags bits 3 and 4, and the sign of run_length bit 5. The column thus stays within
  // 0..63.
  uint32_t column = prev_success + stat_count_to_binary_index[stat_count(suffix(context)) - 1] +
                    hi_bits_flag + 2 * high_bit_flag[symbol(state)] +
                    ((run_length >> 26) & 0x20);
  return &binary_probabilities[freq(state) - 1][column];
}

// The frequency stops at 128, the last row of binary_probabilities. The slot moves 1/128 of the
// way up, 8192 to 8256, and stalls at 16352, so an escape always keeps some probability.
void PpmModel::binary_hit(uint32_t state, uint16_t* slot) {
  found_state = state;
  if (freq(state) < 128) set_freq(state, freq(state) + 1);
  uint32_t b = *slot;
  *slot = uint16_t(b + PPM_INTERVAL - ((b + 32) >> 7));
  prev_success = 1;
  run_length++;
}

void PpmModel::binary_escape(uint32_t state, uint16_t* slot) {
  uint32_t b = *slot;
  // Moves 8192 down to 8128, whose top bits, 7, select an escape estimate of 4. Below 96 nothing
  // more is subtracted, so the slot never reaches 0.
  b = uint16_t(b - ((b + 32) >> 7));
  *slot = uint16_t(b);
  // Kept for update_model, which adds it to the frequency sum if this context gains a second
  // state.
  init_escape = ESCAPE_ESTIMATES[b >> 10];
  masked_count = 1;
  char_mask[symbol(state)] = escape_count;
  prev_success = 0;
  found_state = 0;
}

// ---- contexts of several states -------------------------------------------

void PpmModel::first_state_hit(uint32_t context, uint32_t scale) {
  uint32_t p = stats(context);
  uint32_t high = freq(p);
  // More than half of the scale counts as a success: 60 of 100 sets the flag and lengthens the
  // run.
  prev_success = 2 * high > scale;
  run_length += int32_t(prev_success);
  found_state = p;
  set_freq(p, high + 4);
  set_summ_freq(context, summ_freq(context) + 4);
  if (high + 4 > PPM_MAX_FREQ) rescale(context);
}

// The state must not be the first, since the one before it is read. Frequencies are at most 124 on
// entry, so a state that passes 124 has also passed its neighbour; testing for a rescale inside
// the swap is enough.
void PpmModel::later_state_hit(uint32_t context, uint32_t state) {
  prev_success = 0;
  found_state = state;
  set_freq(state, freq(state) + 4);
  set_summ_freq(context, summ_freq(context) + 4);
  // A state that overtakes the one before it swaps places with it.
  uint32_t before = state - STATE_SIZE;
  if (freq(state) > freq(before)) {
    swap_states(state, before);
    found_state = before;
    if (freq(before) > PPM_MAX_FREQ) rescale(context);
  }
}

void PpmModel::mask_context(uint32_t context) {
  // Taken from the previous byte's state, so it must come before found_state is cleared.
  hi_bits_flag = high_bit_flag[symbol(found_state)];
  uint32_t count = stat_count(context), s = stats(context);
  for (uint32_t i = 0; i < count; i++, s += STATE_SIZE) char_mask[symbol(s)] = escape_count;
  masked_count = count;
  prev_success = 0;
  found_state = 0;
}

// ---- after an escape --------------------------------------------------------

SeeContext* PpmModel::see_context(uint32_t context, uint32_t unmasked, uint32_t* escape_freq) {
  uint32_t count = stat_count(context);
  // Returns before the suffix is looked at: the order-0 context that restart_model builds has 256
  // states and no suffix.
  if (count == 256) {
    *escape_freq = 1;
    return &dummy_see;
  }
  int32_t suffix_count = int32_t(stat_count(suffix(context)));
  // Needs at least one unmasked state. Seven unmasked states select row 5; the four terms of the
  // column add 1, 2, 4 and 8. mean() also takes its result out of summ, which masked_escape later
  // makes up for.
  SeeContext* see = &see_contexts[stat_count_to_index[unmasked - 1]]
                                 [(int32_t(unmasked) < suffix_count - int32_t(count)) +
                                  2 * (summ_freq(context) < 11 * count) +
                                  4 * (masked_count > unmasked) + hi_bits_flag];
  *escape_freq = see->mean();
  return see;
}

void PpmModel::masked_hit(uint32_t context, uint32_t state, SeeContext* see) {
  see->update();
  found_state = state;
  set_freq(state, freq(state) + 4);
  set_summ_freq(context, summ_freq(context) + 4);
  if (freq(state) > PPM_MAX_FREQ) rescale(context);
  // One increment unmasks every byte at once, with no need to clear the table. When the 8-bit
  // count wraps to 0, next_context clears the masks.
  escape_count++;
  run_length = init_run_length;
}

void PpmModel::masked_escape(uint32_t context, SeeContext* see, uint32_t scale) {
  uint32_t count = stat_count(context), s = stats(context);
  for (uint32_t i = 0; i < count; i++, s += STATE_SIZE) char_mask[symbol(s)] = escape_count;
  // Only an escape pays back into the estimate. With summ 80 and shift 3, mean() returns 10 and
  // leaves 70; an escape at scale 30 makes it 100, so the next estimate is 12, while a hit would
  // leave 8.
  see->summ = uint16_t(see->summ + scale);
  masked_count = count;
}

// ---- model growth -----------------------------------------------------------

void PpmModel::next_context() {
  uint32_t next = successor(found_state);
  // Successors up to text_ptr are positions in the text, those above it are contexts. At full
  // order an existing context can be entered without touching the model.
  if (order_fall == 0 && next > heap.text_ptr) {
    min_context = max_context = next;
    return;
  }
  update_model();
  // Zero comes from a wrap in masked_hit or from a restart in update_model. Old masks could match
  // a reused count, so all are cleared.
  if (escape_count == 0) {
    escape_count = 1;
    for (uint8_t& mask : char_mask) mask = 0;
  }
}

// Halves the frequencies and restores their descending order, then drops states that fell to 0.
// The found state, above every other when this is called, ends up first.
void PpmModel::rescale(uint32_t context) {
  uint32_t old_count = stat_count(context);
  uint32_t first = stats(context);
  // The found state moves to the front.
  for (uint32_t s = found_state; s != first; s -= STATE_SIZE) swap_states(s, s - STATE_SIZE);
  set_freq(first, freq(first) + 4);
  uint32_t summ = uint16_t(summ_freq(context) + 4);
  // After the loop has subtracted the other frequencies too, this is the part of the sum that
  // belongs to the escape.
  int32_t escape = int32_t(summ) - int32_t(freq(first));
  // Below full order the halving rounds up, so a frequency of 1 survives; at full order it becomes
  // 0 and the state is removed.
  uint32_t adder = order_fall != 0;
  set_freq(first, (freq(first) + adder) >> 1);
  summ = freq(first);
  uint32_t s = first;
  for (uint32_t i = 1; i < old_count; i++) {
    s += STATE_SIZE;
    escape -= int32_t(freq(s));
    set_freq(s, (freq(s) + adder) >> 1);
    summ += freq(s);
    if (freq(s) > freq(s - STATE_SIZE)) {
      // Keep the array ordered: move it up past every smaller state.
      uint8_t moving[STATE_SIZE];
      memcpy(moving, heap.at(s), STATE_SIZE);
      uint32_t p = s;
      do {
        memcpy(heap.at(p), heap.at(p - STATE_SIZE), STATE_SIZE);
        p -= STATE_SIZE;
      } while (p != first && moving[STATE_FREQ] > freq(p - STATE_SIZE));
      memcpy(heap.at(p), moving, STATE_SIZE);
    }
  }
  uint32_t count = old_count;
  // The order puts zeros at the end, and the first state is never 0, which ends the backward scan.
  if (freq(s) == 0) {
    uint32_t zeros = 0;
    do {
      zeros++;
      s -= STATE_SIZE;
    } while (freq(s) == 0);
    escape += int32_t(zeros);
    count -= zeros;
    heap.set16(context + CONTEXT_STAT_COUNT, uint16_t(count));
    // A lone state moves into the context record, over the sum and the array reference, so it is
    // saved before its array is freed. Its frequency halves along with the escape: 64 with escape
    // 6 becomes 32 with 3, then 16 with 1.
    if (count == 1) {
      uint8_t only[STATE_SIZE];
      memcpy(only, heap.at(first), STATE_SIZE);
      do {
        only[STATE_FREQ] = uint8_t(only[STATE_FREQ] - (only[STATE_FREQ] >> 1));
        escape >>= 1;
      } while (escape > 1);
      heap.free_units(first, (old_count + 1) >> 1);
      found_state = context + CONTEXT_ONE_STATE;
      memcpy(heap.at(found_state), only, STATE_SIZE);
      return;
    }
  }
  summ += uint32_t(escape - (escape >> 1));
  set_summ_freq(context, summ);
  uint32_t old_units = (old_count + 1) >> 1, new_units = (count + 1) >> 1;
  if (old_units != new_units)
    heap.set32(context + CONTEXT_STATS, heap.shrink_units(first, old_units, new_units));
  // Read again because shrinking may have moved the array.
  found_state = stats(context);
}

// Creates the contexts that the found state leads to but that do not exist
// yet, one per order from where the text was last seen; returns the deepest,
// or 0 when memory runs out (or the model is damaged).
uint32_t PpmModel::create_successors(bool skip, uint32_t p1) {
  uint32_t k = min_context;
  uint32_t up_branch = successor(found_state);
  uint32_t byte = symbol(found_state);
  uint32_t chain[SUCCESSOR_CHAIN];
  uint32_t listed = 0;
  // With skip, update_model sets the found state's successor itself.
  if (!skip) chain[listed++] = found_state;
  if (skip || suffix(k)) {
    // p1 is the state update_model already found in the suffix context, or 0 if it did not look;
    // it saves one search.
    uint32_t p = p1;
    if (p) k = suffix(k);
    for (;;) {
      if (!p) {
        k = suffix(k);
        if (!valid(k)) return 0;
        p = stat_count(k) != 1 ? find_state(k, byte) : k + CONTEXT_ONE_STATE;
        if (!p) return 0;
      }
      // This shorter context already leads to a real context, which becomes the suffix of the
      // first new one.
      if (successor(p) != up_branch) {
        k = successor(p);
        break;
      }
      if (listed == SUCCESSOR_CHAIN) return 0;
      chain[listed++] = p;
      p = 0;
      if (!suffix(k)) break;
    }
  }
  if (listed == 0) return k;

  // The new states: the byte that followed in the text, with a frequency
  // inherited from the context they extend.
  uint8_t up_symbol = heap.base[up_branch];
  uint32_t up_successor = up_branch + 1, up_freq;
  if (stat_count(k) != 1) {
    if (k <= heap.text_ptr) return 0;
    uint32_t p = find_state(k, up_symbol);
    if (!p) return 0;
    // Scales the frequency by its share of the context. Sum 30, 4 states and frequency 7 give c =
    // 6 and s0 = 20; 2 * 6 <= 20 and 5 * 6 > 20, so the new frequency is 2.
    uint32_t c = freq(p) - 1;
    uint32_t s0 = summ_freq(k) - stat_count(k) - c;
    if (s0 == 0) return 0;  // only a damaged model: no inherited frequency
    up_freq = 1 + (2 * c <= s0 ? uint32_t(5 * c > s0) : (2 * c + 3 * s0 - 1) / (2 * s0));
  } else {
    up_freq = freq(k + CONTEXT_ONE_STATE);
  }
  // Runs from the shortest order to the longest, since each new context is the suffix of the next.
  // A failure midway leaves the chain half linked, which is acceptable because the callers then
  // restart the model.
  while (listed > 0) {
    uint32_t child = heap.alloc_context();
    if (!child) return 0;
    heap.set16(child + CONTEXT_STAT_COUNT, 1);
    uint32_t state = child + CONTEXT_ONE_STATE;
    heap.base[state + STATE_SYMBOL] = up_symbol;
    set_freq(state, up_freq);
    set_successor(state, up_successor);
    heap.set32(child + CONTEXT_SUFFIX, k);
    set_successor(chain[--listed], child);
    k = child;
  }
  return k;
}

void PpmModel::update_model() {
  uint32_t fs = found_state;
  // Copied now, because swaps and new successors below may change the records.
  uint32_t fs_symbol = symbol(fs), fs_freq = freq(fs), fs_successor = successor(fs);
  uint32_t p = 0;
  uint32_t c = suffix(min_context);
  if (fs_freq < PPM_MAX_FREQ / 4 && c) {
    // The byte gains in the next shorter context too.
    if (stat_count(c) != 1) {
      p = stats(c);
      if (symbol(p) != fs_symbol) {
        p = find_state(c, fs_symbol);
        if (!p) goto restart;
        // The first state was ruled out above, so there is a state before this one.
        if (freq(p) >= freq(p - STATE_SIZE)) {
          swap_states(p, p - STATE_SIZE);
          p -= STATE_SIZE;
        }
      }
      if (freq(p) < PPM_MAX_FREQ - 9) {
        set_freq(p, freq(p) + 2);
        set_summ_freq(c, summ_freq(c) + 2);
      }
    } else {
      p = c + CONTEXT_ONE_STATE;
      if (freq(p) < 32) set_freq(p, freq(p) + 1);
    }
  }

  if (order_fall == 0) {
    min_context = max_context = create_successors(true, p);
    set_successor(found_state, min_context);
    if (!min_context) goto restart;
    return;
  }

  {
    heap.base[heap.text_ptr++] = uint8_t(fs_symbol);
    uint32_t new_successor = heap.text_ptr;
    // The text grows up towards the units; when they meet, memory is used up.
    if (heap.text_ptr >= heap.units_start) goto restart;

    if (fs_successor) {
      if (fs_successor <= heap.text_ptr) {
        fs_successor = create_successors(false, p);
        if (!fs_successor) goto restart;
      }
      // Back at full order, the new states can point straight at the context. The text byte just
      // stored is then not needed if shorter contexts were used.
      if (--order_fall == 0) {
        new_successor = fs_successor;
        if (max_context != min_context) heap.text_ptr--;
      }
    } else {
      // First sight of this byte here: only its place in the text is noted, and a context is made
      // when the byte recurs. The order does not rise.
      set_successor(found_state, new_successor);
      fs_successor = min_context;
    }

    uint32_t n = stat_count(min_context);
    uint32_t s0 = summ_freq(min_context) - n - (fs_freq - 1);
    // Walks the contexts that escaped on this byte, longest first, and appends the byte to each as
    // a new state.
    for (uint32_t k = max_context; k != min_context; k = suffix(k)) {
      if (!valid(k)) goto restart;
      uint32_t m = stat_count(k);
      if (m != 1) {
        // A unit holds two states, so an even count means the array is full.
        if ((m & 1) == 0) {
          uint32_t moved = heap.expand_units(stats(k), m >> 1);
          if (!moved) goto restart;
          heap.set32(k + CONTEXT_STATS, moved);
        }
        uint32_t summ = summ_freq(k);
        summ += (2 * m < n) + 2 * ((4 * m <= n) & (summ <= 8 * m));
        set_summ_freq(k, summ);
      } else {
        uint32_t q = heap.alloc_units(1);
        if (!q) goto restart;
        // Must precede the write of the array reference, which overlies the state's successor.
        memcpy(heap.at(q), heap.at(k + CONTEXT_ONE_STATE), STATE_SIZE);
        heap.set32(k + CONTEXT_STATS, q);
        set_freq(q, freq(q) < PPM_MAX_FREQ / 4 - 1 ? freq(q) * 2 : PPM_MAX_FREQ - 4);
        set_summ_freq(k, freq(q) + init_escape + (n > 3));
      }
      uint32_t cf = 2 * fs_freq * (summ_freq(k) + 6);
      uint32_t sf = s0 + summ_freq(k);
      // Weighs the byte's frequency in the coding context against this one. With frequency 2, sum
      // 14 and s0 20, cf is 80 and sf 34: below 6 * 34, above 34, under 4 * 34, so the new state
      // starts at 2. This branch gives 1 to 3, the other 4 to 7.
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        set_summ_freq(k, summ_freq(k) + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        set_summ_freq(k, summ_freq(k) + cf);
      }
      uint32_t added = stats(k) + m * STATE_SIZE;
      heap.base[added + STATE_SYMBOL] = uint8_t(fs_symbol);
      set_freq(added, cf);
      set_successor(added, new_successor);
      heap.set16(k + CONTEXT_STAT_COUNT, uint16_t(m + 1));
    }
    max_context = min_context = fs_successor;
    return;
  }

// Reached when memory runs out or a reference proves bad. Half-made changes do not matter, as the
// tree is rebuilt; escape_count = 0 tells next_context to reset the masks.
restart:
  restart_model();
  restart_count++;
  escape_count = 0;
}
