// The PPM model of text blocks (PPMd variant H): contexts of up to 64
// preceding bytes with the frequencies of the bytes that followed them,
// binary contexts, secondary escape estimation, and the model update after
// each byte. The decoder and the encoder drive the same model through the
// steps below, which know nothing of the range coder: each side turns the
// counts they give into its own coding.
#pragma once
#include <stdint.h>

#include "unpack/ppm_allocator.h"

constexpr uint32_t PPM_MAX_ORDER = 64;
constexpr uint32_t PPM_MAX_FREQ = 124;  // a state above this rescales its context
constexpr uint32_t PPM_PERIOD_BITS = 7;
constexpr uint32_t PPM_INTERVAL = 1 << PPM_PERIOD_BITS;
constexpr uint32_t PPM_TOTAL_BITS = 14;  // binary contexts code with this many bits
constexpr uint32_t PPM_BIN_SCALE = 1 << PPM_TOTAL_BITS;

// Fields of the 12-byte context record and of the 6-byte state record.
constexpr uint32_t CONTEXT_STAT_COUNT = 0, CONTEXT_SUMM_FREQ = 2, CONTEXT_STATS = 4,
                   CONTEXT_SUFFIX = 8, CONTEXT_ONE_STATE = 2;
constexpr uint32_t STATE_SIZE = 6, STATE_SYMBOL = 0, STATE_FREQ = 1, STATE_SUCCESSOR = 2;

// Secondary escape estimation: an adaptive estimate of the escape frequency.
struct SeeContext {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
  uint32_t mean() {
    uint32_t r = uint32_t(summ >> shift);
    summ = uint16_t(summ - r);
    return r + (r == 0);
  }
  void update() {
    if (shift < PPM_PERIOD_BITS && --count == 0) {
      summ = uint16_t(summ + summ);
      count = uint8_t(3 << shift++);
    }
  }
};

class PpmModel {
public:
  // A fresh model of the given order (2..64) in the heap there is.
  void start_model(uint32_t order);

  // ---- the records in the heap --------------------------------------------
  uint32_t stat_count(uint32_t c) const { return heap.get16(c + CONTEXT_STAT_COUNT); }
  uint32_t summ_freq(uint32_t c) const { return heap.get16(c + CONTEXT_SUMM_FREQ); }
  void set_summ_freq(uint32_t c, uint32_t v) { heap.set16(c + CONTEXT_SUMM_FREQ, uint16_t(v)); }
  uint32_t stats(uint32_t c) const { return heap.get32(c + CONTEXT_STATS); }
  uint32_t suffix(uint32_t c) const { return heap.get32(c + CONTEXT_SUFFIX); }
  uint32_t symbol(uint32_t s) const { return heap.base[s + STATE_SYMBOL]; }
  uint32_t freq(uint32_t s) const { return heap.base[s + STATE_FREQ]; }
  void set_freq(uint32_t s, uint32_t v) { heap.base[s + STATE_FREQ] = uint8_t(v); }
  uint32_t successor(uint32_t s) const { return heap.get32(s + STATE_SUCCESSOR); }
  void set_successor(uint32_t s, uint32_t v) { heap.set32(s + STATE_SUCCESSOR, v); }
  // A reference to a context or a state array: above the text, inside the heap.
  bool valid(uint32_t ref) const { return ref > heap.text_ptr && ref <= heap.heap_end; }

  // ---- coding steps shared by the decoder and the encoder ----------------
  // Binary context (one state): the probability slot of its state, of
  // PPM_BIN_SCALE, that the next byte is that state's.
  uint16_t* binary_slot(uint32_t context);
  void binary_hit(uint32_t state, uint16_t* slot);
  void binary_escape(uint32_t state, uint16_t* slot);
  // Multi-symbol context at the first try: the byte is the first state's, a
  // later state's, or none (all states masked).
  void first_state_hit(uint32_t context, uint32_t scale);
  void later_state_hit(uint32_t context, uint32_t state);
  void mask_context(uint32_t context);
  // After an escape: the SEE context for the context's unmasked states and
  // its estimate of the escape frequency; then a found state, or an escape.
  SeeContext* see_context(uint32_t context, uint32_t unmasked, uint32_t* escape_freq);
  void masked_hit(uint32_t context, uint32_t state, SeeContext* see);
  void masked_escape(uint32_t context, SeeContext* see, uint32_t scale);
  bool masked(uint32_t state) const { return char_mask[symbol(state)] == escape_count; }
  // After a byte is coded: the next context, updating the model.
  void next_context();

  SubAllocator heap;
  uint32_t max_order = 0;
  uint32_t min_context = 0, max_context = 0;
  uint32_t found_state = 0;
  uint32_t order_fall = 0;
  int32_t run_length = 0, init_run_length = 0;
  uint32_t init_escape = 0;
  uint32_t prev_success = 0;
  uint32_t hi_bits_flag = 0;
  uint32_t masked_count = 0;
  uint8_t escape_count = 0;
  uint8_t char_mask[256] = {};
  uint16_t binary_probabilities[128][64] = {};
  SeeContext see_contexts[25][16] = {};
  SeeContext dummy_see = {};
  uint8_t stat_count_to_index[256] = {};
  uint8_t stat_count_to_binary_index[256] = {};
  uint8_t high_bit_flag[256] = {};
  uint32_t restart_count = 0;  // restarts for want of memory since the start

private:
  void restart_model();
  void update_model();
  uint32_t create_successors(bool skip, uint32_t p1);
  void rescale(uint32_t context);
  uint32_t find_state(uint32_t context, uint32_t symbol) const;
  void swap_states(uint32_t a, uint32_t b);
};
