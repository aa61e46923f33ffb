// The parsers that turn input into tokens: a greedy/lazy one over the best
// match at each position, and a near-optimal one that finds the cheapest token
// path through a stretch of input under the current price model.
#pragma once
#include <stdint.h>

#include <vector>

#include "pack/code_tables.h"
#include "pack/lz_tokens.h"
#include "pack/match_finder.h"
#include "pack/price_model.h"

// What a parser works on: the finder (whose buffer holds the data), the
// decoder state the tokens start from, and the prices to decide by.
struct ParseInput {
  MatchFinder* finder;
  uint32_t position;   // first position to parse
  uint32_t target;     // parse at least up to here
  uint32_t data_end;   // no match reaches past this
  uint32_t nice_length;
};

// Looks `lazy_steps` positions ahead (0: greedy) before taking a match.
// Returns the position where parsing stopped (>= target).
class LazyParser {
public:
  explicit LazyParser(uint32_t lazy_steps) : lazy_steps_(lazy_steps) {}
  uint32_t parse(const ParseInput& in, const PriceModel& prices, LzState* state,
                 std::vector<LzToken>* tokens);

private:
  struct Choice {
    LzToken token;
    int32_t gain;  // price saved against coding the bytes as average literals
  };
  struct Lookahead {
    uint32_t position;
    uint32_t count;
    MatchCandidate matches[MAX_CANDIDATES];
  };
  const Lookahead& matches_at(uint32_t position);
  Choice choose(uint32_t position, const LzState& state, const PriceModel& prices);

  uint32_t lazy_steps_;
  MatchFinder* finder_ = nullptr;
  uint32_t data_end_ = 0;
  uint32_t nice_ = 0;
  uint32_t next_visit_ = 0;  // first position the finder has not visited
  int32_t average_literal_ = 0;
  Lookahead ring_[4];
};

// Collects the matches of a stretch first, then runs `passes` parses over it,
// each pass with prices from the token counts of the one before (mixed with
// `history`). Given tables to keep, one more parse prices by them alone, for
// a choice between keeping the tables and new ones.
class OptimalParser {
public:
  explicit OptimalParser(uint32_t passes);
  struct KeptParse {
    const TableSet* tables;
    std::vector<LzToken> tokens;
    LzState state;
  };
  uint32_t parse(const ParseInput& in, PriceModel* prices, const SymbolCounts& history,
                 LzState* state, std::vector<LzToken>* tokens, KeptParse* kept = nullptr);

private:
  struct Node {
    uint32_t cost;
    uint32_t previous;  // index of the node this one is reached from
    LzToken token;      // the step from there
    LzState state;
  };
  uint32_t collect(const ParseInput& in);
  uint32_t parse_window(uint32_t start, uint32_t end, const PriceModel& prices, LzState* state,
                        std::vector<LzToken>* tokens);

  uint32_t passes_;
  MatchFinder* finder_ = nullptr;
  uint32_t base_ = 0;  // position of the first collected entry
  uint32_t nice_ = 0;
  std::vector<uint32_t> first_match_;  // per position: index into matches_
  std::vector<MatchCandidate> matches_;
  std::vector<Node> nodes_;
  std::vector<LzToken> path_;
};
