// Near-optimal parsing: the matches of a stretch are collected once, then the
// cheapest path of tokens through windows of a few thousand positions is found
// by dynamic programming, following the distance cache along each path.
#include "pack/lz_parser.h"

#include <algorithm>

#include "pack/block_writer.h"

namespace {

// Positions one dynamic-programming window may start paths from.
constexpr uint32_t WINDOW_POSITIONS = 4096;
// Cost of a node that no path has reached yet; the first real cost offered replaces it.
constexpr uint32_t NO_COST = UINT32_MAX;

}  // namespace

// At least one pass must run, since the tokens handed back are those of the last pass. The node
// array covers the longest match taken from the last position that may still extend the window.
OptimalParser::OptimalParser(uint32_t passes) : passes_(passes < 1 ? 1 : passes) {
  nodes_.resize(WINDOW_POSITIONS + ENCODER_MAX_MATCH + 2);
}

// Fills matches_ once for all passes, because the finder visits each position a single time. The
// matches of position p lie between first_match_[p - base_] and the entry after it. The returned
// end can pass in.target when a long match straddles it, but not in.data_end.
uint32_t OptimalParser::collect(const ParseInput& in) {
  first_match_.clear();
  matches_.clear();
  base_ = in.position;
  MatchCandidate found[MAX_CANDIDATES];
  uint32_t p = in.position;
  while (p < in.target && p < in.data_end) {
    first_match_.push_back(uint32_t(matches_.size()));
    uint32_t limit = std::min(ENCODER_MAX_MATCH, in.data_end - p);
    uint32_t n = finder_->find(p, limit, found);
    matches_.insert(matches_.end(), found, found + n);
    if (n && found[n - 1].length >= nice_) {
      // A match this long is taken as it is; the positions it covers need
      // no matches of their own.
      uint32_t length = found[n - 1].length;
      // Covered positions get empty ranges, which keeps first_match_ at one entry per position: a
      // match of 100 adds 99 of them.
      for (uint32_t k = 1; k < length; k++) first_match_.push_back(uint32_t(matches_.size()));
      finder_->skip(p + 1, length - 1);
      p += length;
    } else {
      p++;
    }
  }
  // A closing entry, so that the last position also has an upper bound to its range.
  first_match_.push_back(uint32_t(matches_.size()));
  return p;
}

uint32_t OptimalParser::parse(const ParseInput& in, PriceModel* prices,
                              const SymbolCounts& history, LzState* state,
                              std::vector<LzToken>* tokens, KeptParse* kept) {
  finder_ = in.finder;
  nice_ = in.nice_length;
  uint32_t end = collect(in);
  std::vector<LzToken> pass_tokens;
  LzState pass_state = *state;
  // Without statistics yet, the first parse rests on guesses: parse twice.
  uint32_t passes = passes_;
  bool no_history = true;
  // A single non-zero count is enough to count as history.
  for (uint32_t i = 0; i < TABLE_SET_LENGTHS && no_history; i++) no_history = history.count[i] == 0;
  if (no_history && passes < 2) passes = 2;
  for (uint32_t pass = 0; pass < passes; pass++) {
    if (pass > 0) {
      // Prices from what the previous pass chose, leaning on this stretch.
      SymbolCounts counts;
      counts.clear();
      count_tokens(pass_tokens.data(), pass_tokens.size(), &counts);
      // This stretch weighs four times as much as the history: 10 uses here and 40 before give 20
      // + 20 = 40.
      for (uint32_t i = 0; i < TABLE_SET_LENGTHS; i++)
        counts.count[i] = 2 * counts.count[i] + history.count[i] / 2;
      prices->set(counts);
    }
    pass_tokens.clear();
    // Each pass starts again from the caller's state, as it parses the same bytes anew.
    pass_state = *state;
    for (uint32_t p = in.position; p < end;)
      p = parse_window(p, end, *prices, &pass_state, &pass_tokens);
  }
  // One more parse of the same stretch, priced by the code lengths of existing tables. It has to
  // read *state before the result of the passes overwrites it.
  if (kept) {
    PriceModel fixed;
    fixed.set_from_lengths(kept->tables->lengths);
    kept->tokens.clear();
    kept->state = *state;
    for (uint32_t p = in.position; p < end;)
      p = parse_window(p, end, fixed, &kept->state, &kept->tokens);
  }
  *state = pass_state;
  tokens->insert(tokens->end(), pass_tokens.begin(), pass_tokens.end());
  return end;
}

// Parses from start and returns where the next window begins, at least one position further on.
// Node i holds the cheapest known way to reach start + i; state and tokens advance only once the
// path is settled.
uint32_t OptimalParser::parse_window(uint32_t start, uint32_t end, const PriceModel& prices,
                                     LzState* state, std::vector<LzToken>* tokens) {
  const uint8_t* data = finder_->data();
  const uint32_t available = end - start;
  Node* nodes = nodes_.data();
  nodes[0].cost = 0;
  nodes[0].state = *state;
  uint32_t last = 0;  // highest node index reached so far
  uint32_t i = 0;
  for (;;) {
    const uint32_t pos = start + i;
    Node& node = nodes[i];
    if (i > 0) {
      // Paths only run forward, so the node's cost and predecessor are final by now, and the
      // predecessor's state was computed when it was visited.
      node.state = nodes[node.previous].state;
      apply_token(&node.state, node.token);
    }
    const uint32_t index = pos - base_;
    const MatchCandidate* found = matches_.data() + first_match_[index];
    const uint32_t found_count = first_match_[index + 1] - first_match_[index];
    if (found_count && found[found_count - 1].length >= nice_) {
      if (i > 0) break;  // end the window here; the next one starts with this match
      const MatchCandidate& m = found[found_count - 1];
      LzToken token = {m.distance, uint16_t(m.length), TOKEN_LONG, 0};
      for (uint32_t k = 0; k < 4; k++) {
        // The lowest cache slot holding this distance wins. Only slot 0 together with an unchanged
        // length can become a repeat.
        if (state->recent[k] != m.distance) continue;
        token.kind = TOKEN_CACHE;
        token.aux = uint8_t(k);
        if (k == 0 && state->last_length == m.length) token = {m.distance, uint16_t(m.length), TOKEN_REPEAT, 0};
        break;
      }
      tokens->push_back(token);
      apply_token(state, token);
      return pos + m.length;
    }

    // Paths may grow the window only from its first WINDOW_POSITIONS nodes.
    const uint32_t reach_end = i < WINDOW_POSITIONS ? available : last;
    // Past the first WINDOW_POSITIONS nodes tokens may only land on nodes that exist already, so
    // last stops growing and the loop ends.
    const uint32_t max_length = reach_end - i;
    const uint32_t base_cost = node.cost;
    // Offers a token from node i as a way to reach i + length. New nodes up to the target are
    // opened as unreached first, and an equal cost leaves the earlier choice in place.
    auto relax = [&](uint32_t length, uint32_t cost, const LzToken& token) {
      uint32_t target = i + length;
      while (last < target) nodes[++last].cost = NO_COST;
      Node& t = nodes[target];
      if (cost < t.cost) {
        t.cost = cost;
        t.previous = i;
        t.token = token;
      }
    };
    // Always offered, so each node has a path from its left neighbour and base_cost is never
    // NO_COST.
    relax(1, base_cost + prices.literal(data[pos]), literal_token(data[pos]));

    if (max_length >= 2) {
      const LzState& s = node.state;
      const uint32_t limit = std::min(ENCODER_MAX_MATCH, max_length);
      const uint32_t reach = pos - finder_->oldest(pos);
      for (uint32_t k = 0; k < 4; k++) {
        uint32_t distance = s.recent[k];
        if (distance == 0 || distance > reach) continue;
        bool seen = false;
        // A distance held in two slots is tried only through the lower one.
        for (uint32_t j = 0; j < k; j++) seen |= s.recent[j] == distance;
        if (seen) continue;
        uint32_t length = finder_->match_length(pos, distance, limit);
        if (length < 2) continue;
        uint32_t cost = base_cost + prices.main[SYMBOL_DISTANCE_CACHE + k];
        // Shorter lengths are offered too, because stopping early may let a cheaper token follow.
        for (uint32_t l = 2; l <= length; l++)
          relax(l, cost + prices.cache_length[l - 2],
                {distance, uint16_t(l), TOKEN_CACHE, uint8_t(k)});
        // A last_length of zero means there is nothing to repeat. As length is capped by limit,
        // the repeat stays inside the window.
        if (k == 0 && s.last_length != 0 && length >= s.last_length)
          relax(s.last_length, base_cost + prices.repeat(),
                {distance, uint16_t(s.last_length), TOKEN_REPEAT, 0});
      }
      // Distances increase along the list, so found[0] is the nearest match and the only one
      // tested.
      if (found_count && found[0].distance <= SHORT_MATCH_MAX_DISTANCE)
        relax(2, base_cost + prices.short_match(found[0].distance),
              {found[0].distance, 2, TOKEN_SHORT, 0});
      uint32_t covered = 2;
      for (uint32_t m = 0; m < found_count; m++) {
        uint32_t distance = found[m].distance;
        uint32_t shortest = long_min_length(distance);
        // Lengths up to covered are left to nearer matches. After a match of 5, a farther one of 9
        // is tried for 6 to 9, if long_min_length allows 6.
        uint32_t from = std::max(shortest, covered + 1);
        uint32_t to = std::min(found[m].length, limit);
        uint32_t cost = base_cost + prices.distance_cost(distance);
        for (uint32_t l = from; l <= to; l++)
          relax(l, cost + prices.long_length[l - shortest], {distance, uint16_t(l), TOKEN_LONG, 0});
        covered = std::max(covered, found[m].length);
      }
    }
    i++;
    // No token reaches past node i, so all paths meet here and cutting loses nothing. Without
    // matches this happens after a single literal.
    if (i >= last) break;
  }

  // Walk back from node i and emit the path in order.
  path_.clear();
  for (uint32_t t = i; t > 0; t = nodes[t].previous) path_.push_back(nodes[t].token);
  for (size_t k = path_.size(); k-- > 0;) {
    tokens->push_back(path_[k]);
    apply_token(state, path_[k]);
  }
  return start + i;
}
