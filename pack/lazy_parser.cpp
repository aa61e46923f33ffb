// Greedy and lazy parsing: at each position the most profitable of the
// found matches and the cached distances, taken unless a position or two
// further on offers more.
#include "pack/lz_parser.h"

#include <algorithm>

// Searches the finder once per position and keeps the result in a slot picked by position & 3, so
// a position that choose examined as lookahead is not searched again when parse reaches it. A slot
// is overwritten by the position four further on.
const LazyParser::Lookahead& LazyParser::matches_at(uint32_t position) {
  Lookahead& slot = ring_[position & 3];
  // parse resets the slots to position 0, so a match on the number alone would take an unfilled
  // slot for a result at position 0; next_visit_ rules that out.
  if (slot.position == position && position < next_visit_) return slot;
  // Positions are visited in order; the caller never asks beyond the next one.
  uint32_t limit = std::min(ENCODER_MAX_MATCH, data_end_ - position);
  slot.count = finder_->find(position, limit, slot.matches);
  slot.position = position;
  next_visit_ = position + 1;
  return slot;
}

// Scores each candidate as its length times the average literal price, less its own price. The
// literal starts at gain 0, so a match must save something to replace it; equal gains go to the
// longer token.
LazyParser::Choice LazyParser::choose(uint32_t position, const LzState& state,
                                      const PriceModel& prices) {
  const Lookahead& found = matches_at(position);
  const uint8_t* data = finder_->data();
  const int32_t a = average_literal_;
  Choice best = {literal_token(data[position]), 0};
  auto consider = [&best](const LzToken& token, int32_t gain) {
    if (gain > best.gain || (gain == best.gain && gain > 0 && token.length > best.token.length))
      best = {token, gain};
  };
  uint32_t limit = std::min(ENCODER_MAX_MATCH, data_end_ - position);
  if (limit < 2) return best;
  uint32_t reach = position - finder_->oldest(position);
  for (uint32_t k = 0; k < 4; k++) {
    uint32_t distance = state.recent[k];
    if (distance == 0 || distance > reach) continue;
    bool seen = false;
    for (uint32_t j = 0; j < k; j++) seen |= state.recent[j] == distance;
    if (seen) continue;
    uint32_t length = finder_->match_length(position, distance, limit);
    if (length < 2) continue;
    consider({distance, uint16_t(length), TOKEN_CACHE, uint8_t(k)},
             int32_t(length) * a - int32_t(prices.cache_match(k, length)));
    // A repeat copies exactly last_length bytes, so a longer match at this distance qualifies too.
    if (k == 0 && state.last_length != 0 && length >= state.last_length)
      consider({distance, uint16_t(state.last_length), TOKEN_REPEAT, 0},
               int32_t(state.last_length) * a - int32_t(prices.repeat()));
  }
  for (uint32_t i = 0; i < found.count; i++) {
    const MatchCandidate& m = found.matches[i];
    if (m.length >= long_min_length(m.distance))
      consider({m.distance, uint16_t(m.length), TOKEN_LONG, 0},
               int32_t(m.length) * a - int32_t(prices.long_match(m.length, m.distance)));
  }
  if (found.count && found.matches[0].distance <= SHORT_MATCH_MAX_DISTANCE)
    consider({found.matches[0].distance, 2, TOKEN_SHORT, 0},
             2 * a - int32_t(prices.short_match(found.matches[0].distance)));
  return best;
}

uint32_t LazyParser::parse(const ParseInput& in, const PriceModel& prices, LzState* state,
                           std::vector<LzToken>* tokens) {
  finder_ = in.finder;
  data_end_ = in.data_end;
  nice_ = in.nice_length;
  next_visit_ = in.position;
  average_literal_ = int32_t(prices.average_literal);
  for (Lookahead& slot : ring_) slot.position = 0;
  const uint8_t* data = finder_->data();
  uint32_t p = in.position;
  // Positions already searched as lookahead are still consumed past the target, because the next
  // call starts its visits at the position returned here.
  while ((p < in.target || p < next_visit_) && p < data_end_) {
    Choice c = choose(p, *state, prices);
    bool take = c.gain > 0;
    if (take && c.token.length < nice_) {
      // A literal first pays when a later position offers more.
      int32_t literals = 0;
      for (uint32_t j = 1; j <= lazy_steps_ && p + j < data_end_; j++) {
        // With an average of 8, a skipped literal priced 6 adds 2: a later gain of 20 then beats a
        // present gain of 21.
        literals += average_literal_ - int32_t(prices.literal(data[p + j - 1]));
        Choice later = choose(p + j, *state, prices);
        if (later.gain + literals > c.gain) {
          take = false;
          break;
        }
      }
    }
    if (!take) {
      // Only one literal goes out, whichever step won; the next position is decided afresh with
      // the state unchanged.
      tokens->push_back(literal_token(data[p]));
      p++;
      continue;
    }
    tokens->push_back(c.token);
    apply_token(state, c.token);
    uint32_t next = p + c.token.length;
    // With p = 10, length 5 and one lookahead step, next_visit_ is 12, so only 12 to 14 are
    // skipped.
    if (next > next_visit_) {
      finder_->skip(next_visit_, next - next_visit_);
      next_visit_ = next;
    }
    p = next;
  }
  return p;
}
