// The match finders against brute force: every reported match real and exact,
// lengths and distances rising together, nothing before the stream's start,
// the longest match found when searching deeply, and the window kept over slides.
#include <gtest/gtest.h>

#include <random>

#include "pack/match_finder.h"
#include "pack_test_support.h"

using namespace pack_test;

namespace {

// Few distinct bytes and copied stretches: matches of every length abound.
Bytes matchy_data(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) {
    if (b.size() > 100 && rng() % 3 == 0) {
      size_t from = rng() % (b.size() - 50);
      size_t n = 3 + rng() % 300;
      for (size_t i = 0; i < n && from + i < b.size(); i++) b.push_back(b[from + i]);
    } else {
      b.push_back(uint8_t('a' + rng() % 3));
    }
  }
  b.resize(size);
  return b;
}

struct Checker {
  const MatchFinder& f;
  uint32_t history_begin;

  // Every candidate real, exact and ordered; returns the longest length.
  uint32_t check(uint32_t pos, uint32_t limit, const MatchCandidate* c, uint32_t n) {
    const uint8_t* d = f.data();
    uint32_t longest = 0;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t len = c[i].length, dist = c[i].distance;
      EXPECT_GE(dist, 1u);
      EXPECT_LE(dist, ENCODER_MAX_DISTANCE);
      EXPECT_GE(pos - dist, history_begin) << "before the stream's start";
      EXPECT_LE(len, limit);
      EXPECT_EQ(memcmp(d + pos, d + pos - dist, len), 0) << "not a match at " << pos;
      if (len < limit) EXPECT_NE(d[pos + len], d[pos - dist + len]) << "longer than stated";
      if (len == 2) EXPECT_LE(dist, SHORT_MATCH_MAX_DISTANCE);
      else EXPECT_GE(len, long_min_length(dist));
      if (i > 0) {
        EXPECT_GT(len, c[i - 1].length);
        EXPECT_GT(dist, c[i - 1].distance);
      }
      longest = len;
    }
    return longest;
  }
};

uint32_t brute_longest(const uint8_t* d, uint32_t pos, uint32_t begin, uint32_t limit) {
  uint32_t best = 0;
  for (uint32_t q = begin; q < pos; q++) {
    uint32_t n = 0;
    while (n < limit && d[q + n] == d[pos + n]) n++;
    best = std::max(best, n);
  }
  return best;
}

TEST(MatchFinder, ExactMatchesAndLongestFound) {
  const Bytes data = matchy_data(6000, 1);
  for (MatchFinderKind kind : {FINDER_HASH_CHAIN, FINDER_BINARY_TREE}) {
    MatchFinder f({kind, 100000, 40, 16});
    ASSERT_EQ(f.append(data.data(), data.size()), data.size());
    Checker check{f, 1};
    MatchCandidate c[MAX_CANDIDATES];
    int longest_checked = 0;
    for (uint32_t pos = 1; pos < f.end(); pos++) {
      uint32_t limit = std::min<uint32_t>(ENCODER_MAX_MATCH, f.end() - pos);
      uint32_t n = f.find(pos, limit, c);
      uint32_t longest = check.check(pos, limit, c, n);
      // Every earlier position is in the structures while 40 bytes lie ahead.
      if (pos + 40 < f.end()) {
        uint32_t brute = brute_longest(f.data(), pos, 1, limit);
        if (brute >= 4) {
          // A match of the nice length ends the search early.
          if (brute < 40)
            EXPECT_EQ(longest, brute) << "kind " << kind << " pos " << pos;
          else
            EXPECT_GE(longest, 40u) << "kind " << kind << " pos " << pos;
          longest_checked++;
        }
      }
    }
    EXPECT_GT(longest_checked, 3000);
  }
}

TEST(MatchFinder, NoMatchBeforeAForgottenHistory) {
  const Bytes data = matchy_data(20000, 2);
  for (MatchFinderKind kind : {FINDER_HASH_CHAIN, FINDER_BINARY_TREE}) {
    MatchFinder f({kind, 64, 32, 16});
    f.append(data.data(), 10000);
    f.skip(1, 10000 - 40);  // the last 40 positions stay pending for the tree
    f.forget_history(10000);
    f.append(data.data(), 10000);  // the same bytes again
    Checker check{f, 10000};
    MatchCandidate c[MAX_CANDIDATES];
    uint32_t found = 0;
    for (uint32_t pos = 10000; pos < f.end(); pos++) {
      uint32_t limit = std::min<uint32_t>(ENCODER_MAX_MATCH, f.end() - pos);
      uint32_t n = f.find(pos, limit, c);
      check.check(pos, limit, c, n);
      found += n;
    }
    EXPECT_GT(found, 1000u);  // matches within the new stream are still found
  }
}

TEST(MatchFinder, SlidingKeepsTheWindow) {
  // A random block repeated at a distance just below the window, so that
  // its copy lies on the far side of the buffer's slides.
  const uint32_t block = 1 << 16;
  const uint32_t distance = ENCODER_MAX_DISTANCE - 1000;
  Bytes pattern = random_bytes(block, 3);
  Bytes filler = matchy_data(1 << 20, 4);
  // The stream: filler, with the pattern at 2 MB and again `distance` later.
  const uint64_t total = 3 * uint64_t(WINDOW_SIZE) + 3 * block;
  Bytes stream(total);
  for (uint64_t i = 0; i < total; i++)
    stream[i] = filler[i % filler.size()] ^ uint8_t(i >> 20);
  const uint64_t first = 2 << 20;
  std::copy(pattern.begin(), pattern.end(), stream.begin() + first);
  std::copy(pattern.begin(), pattern.end(), stream.begin() + first + distance);

  MatchFinder f({FINDER_HASH_CHAIN, 8, 64, 18});
  uint64_t appended = 0;
  uint32_t pos = 1;  // next position to visit
  uint32_t slides = 0, far_matches = 0;
  MatchCandidate c[MAX_CANDIDATES];
  Checker check{f, 1};
  uint64_t base = 0;  // stream offset of position 1 after the slides so far
  // Matches are checked at every position of the second copy and at every
  // 64th elsewhere; the other positions are only entered.
  auto visit = [&](uint32_t p) {
    uint64_t at = base + p - 1;
    if (at % 64 != 0 && (at < first + distance || at >= first + distance + block)) {
      f.skip(p, 1);
      return;
    }
    uint32_t limit = std::min<uint32_t>(ENCODER_MAX_MATCH, f.end() - p);
    uint32_t count = f.find(p, limit, c);
    check.check(p, limit, c, count);
    for (uint32_t i = 0; i < count; i++) far_matches += c[i].distance == distance;
  };
  while (appended < total) {
    size_t n = f.append(stream.data() + appended, std::min<uint64_t>(total - appended, 100000));
    appended += n;
    if (n > 0) continue;
    // Full: visit all but a little, then slide.
    while (pos + 300 < f.end()) visit(pos++);
    ASSERT_TRUE(f.can_slide(pos));
    f.slide();
    pos -= WINDOW_SIZE;
    base += WINDOW_SIZE;
    slides++;
  }
  EXPECT_GE(slides, 1u);
  while (pos < f.end()) visit(pos++);
  EXPECT_GT(far_matches, block / 2);
}

}  // namespace
