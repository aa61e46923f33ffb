// Match finding over the 4 MB window: the buffer that holds the window and the
// input still to be parsed, hash chains (fast levels) or binary trees (thorough
// ones) over it, and small direct tables for matches of two and three bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "pack/lz_tokens.h"

struct MatchCandidate {
  uint32_t length;
  uint32_t distance;
};

enum MatchFinderKind { FINDER_HASH_CHAIN, FINDER_BINARY_TREE };

struct MatchFinderParams {
  MatchFinderKind kind;
  uint32_t depth;        // candidates visited per position
  uint32_t nice_length;  // a match this long ends the search
  uint32_t hash_bits;    // size of the four-byte hash table
};

// Most candidates one find() reports.
constexpr uint32_t MAX_CANDIDATES = 64;

class MatchFinder {
public:
  explicit MatchFinder(const MatchFinderParams& params);

  // Positions are indexes into data(); 0 is never a position. The stream's
  // bytes so far lie in [1, end()); the parser works from some position on.
  const uint8_t* data() const { return buffer_.get(); }
  uint32_t end() const { return end_; }

  // Takes up to size bytes at end(); returns how many fit. When none fit, the
  // caller parses up to near end() and calls slide().
  size_t append(const uint8_t* bytes, size_t size);
  // Whether slide() may run with the parser at position `parsed`.
  bool can_slide(uint32_t parsed) const { return parsed >= SLIDE_AT; }
  // Drops the oldest WINDOW_SIZE bytes: every position falls by WINDOW_SIZE.
  void slide();
  static constexpr uint32_t SLIDE_AT = 2 * WINDOW_SIZE;
  // Bytes of the buffer beyond SLIDE_AT: what the parser may leave unparsed
  // when the buffer is full must stay below this.
  static constexpr uint32_t INPUT_ROOM = 1 << 20;

  // Matches before `position` are no longer reachable (a new stream starts).
  void forget_history(uint32_t position);

  // Matches at `position` (each position is visited once, in increasing
  // order, by find() or skip()), at most `limit` bytes long: lengths strictly
  // increase and distances too. A two-byte match is reported only within
  // SHORT_MATCH_MAX_DISTANCE. Returns the count.
  uint32_t find(uint32_t position, uint32_t limit, MatchCandidate* out);
  // Visits positions without reporting matches.
  void skip(uint32_t position, uint32_t count);

  // Length of the common run of position and position - distance, up to limit.
  uint32_t match_length(uint32_t position, uint32_t distance, uint32_t limit) const;
  // Oldest position a match at `position` may reach back to.
  uint32_t oldest(uint32_t position) const;

private:
  void insert_pending(uint32_t up_to);
  uint32_t search(uint32_t position, uint32_t limit, bool insert, MatchCandidate* out);
  uint32_t tree_search(uint32_t position, uint32_t limit, bool insert, uint32_t best,
                       uint32_t count, MatchCandidate* out);
  uint32_t chain_search(uint32_t position, uint32_t limit, bool insert, uint32_t best,
                        uint32_t count, MatchCandidate* out);
  uint32_t hash4(uint32_t position) const;

  MatchFinderParams params_;
  uint32_t capacity_;  // bytes of data the buffer holds
  struct Release {
    void operator()(void* block) const;
  };
  template <typename T>
  using Block = std::unique_ptr<T[], Release>;
  // Zeroed memory (which the system hands out lazily for large blocks).
  template <typename T>
  static Block<T> allocate(size_t count);

  Block<uint8_t> buffer_;
  uint32_t end_ = 1;
  uint32_t history_begin_ = 1;
  uint32_t next_insert_ = 1;  // first position not yet in the search structures
  uint32_t bytes_needed_;     // bytes a position needs ahead of it to be inserted

  Block<uint32_t> head4_;
  Block<uint32_t> head3_;
  Block<uint32_t> head2_;
  // Hash chains: previous position with the same hash. Binary trees: two
  // children (smaller, larger) per position. Both indexed by position modulo
  // the window.
  Block<uint32_t> links_;
};
