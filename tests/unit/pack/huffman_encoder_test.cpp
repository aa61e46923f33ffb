// Length-limited code lengths: within the limit, complete (Kraft sum 1), and of
// least total size, against a plain Huffman construction where the limit does
// not bite and against exhaustive search on small alphabets where it does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "pack/huffman_encoder.h"

namespace {

using Freqs = std::vector<uint32_t>;

std::vector<uint8_t> lengths_for(const Freqs& f, uint32_t max_length) {
  std::vector<uint8_t> lengths(f.size(), 0xEE);
  build_code_lengths(f.data(), uint32_t(f.size()), max_length, lengths.data());
  return lengths;
}

// Kraft sum scaled by 2^max_length.
uint64_t kraft(const std::vector<uint8_t>& lengths, uint32_t max_length) {
  uint64_t sum = 0;
  for (uint8_t l : lengths)
    if (l) sum += uint64_t(1) << (max_length - l);
  return sum;
}

uint64_t cost(const Freqs& f, const std::vector<uint8_t>& lengths) {
  uint64_t c = 0;
  for (size_t i = 0; i < f.size(); i++) c += uint64_t(f[i]) * lengths[i];
  return c;
}

// Total size of an unlimited Huffman code (sum of all merged weights), and
// its longest code.
uint64_t huffman_cost(const Freqs& f, uint32_t* longest) {
  using Item = std::pair<uint64_t, uint32_t>;  // weight, depth of the deepest leaf
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
  for (uint32_t x : f)
    if (x) q.push({x, 0});
  uint64_t total = 0;
  *longest = q.size() == 1 ? 1 : 0;
  while (q.size() > 1) {
    Item a = q.top();
    q.pop();
    Item b = q.top();
    q.pop();
    total += a.first + b.first;
    q.push({a.first + b.first, std::max(a.second, b.second) + 1});
  }
  if (!q.empty() && *longest == 0) *longest = q.top().second;
  if (f.size() && std::count_if(f.begin(), f.end(), [](uint32_t x) { return x; }) == 1)
    total = *std::max_element(f.begin(), f.end());
  return total;
}

// Least size over all complete length sets within the limit (small alphabets).
uint64_t exhaustive_cost(const Freqs& f, uint32_t max_length) {
  std::vector<uint32_t> used;
  for (uint32_t x : f)
    if (x) used.push_back(x);
  uint64_t best = UINT64_MAX;
  std::vector<uint32_t> l(used.size(), 1);
  std::function<void(size_t, uint64_t, uint64_t)> go = [&](size_t i, uint64_t space, uint64_t c) {
    if (i == used.size()) {
      if (space == 0) best = std::min(best, c);
      return;
    }
    for (uint32_t len = 1; len <= max_length; len++) {
      uint64_t need = uint64_t(1) << (max_length - len);
      if (need <= space) go(i + 1, space - need, c + uint64_t(used[i]) * len);
    }
  };
  go(0, uint64_t(1) << max_length, 0);
  return best;
}

TEST(HuffmanEncoder, EmptyAndSingleSymbol) {
  EXPECT_EQ(lengths_for(Freqs(20, 0), 15), std::vector<uint8_t>(20, 0));
  Freqs one(299, 0);
  one[137] = 5;
  std::vector<uint8_t> expected(299, 0);
  expected[137] = 1;
  EXPECT_EQ(lengths_for(one, 15), expected);
}

TEST(HuffmanEncoder, LimitedAndCompleteOnSkewedCounts) {
  // Fibonacci counts make an unlimited code as deep as the alphabet is long.
  Freqs fib(40);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); i++) fib[i] = fib[i - 1] + fib[i - 2];
  uint32_t longest;
  huffman_cost(fib, &longest);
  ASSERT_GT(longest, 15u);
  std::mt19937 rng(5);
  std::vector<Freqs> cases = {fib};
  for (int t = 0; t < 50; t++) {
    Freqs f(299);
    for (auto& x : f) x = rng() % 4 == 0 ? 0 : (1u << (rng() % 24)) >> (rng() % 24);
    cases.push_back(f);
  }
  for (const Freqs& f : cases) {
    std::vector<uint8_t> l = lengths_for(f, 15);
    size_t used = 0;
    for (size_t i = 0; i < f.size(); i++) {
      ASSERT_LE(l[i], 15);
      ASSERT_EQ(l[i] == 0, f[i] == 0);
      used += f[i] != 0;
    }
    if (used >= 2) EXPECT_EQ(kraft(l, 15), 1u << 15);
  }
}

TEST(HuffmanEncoder, OptimalWhereTheLimitDoesNotBite) {
  std::mt19937 rng(7);
  for (int t = 0; t < 200; t++) {
    Freqs f(2 + rng() % 298);
    for (auto& x : f) x = rng() % 3 == 0 ? 0 : 1 + rng() % 1000;
    uint32_t longest;
    uint64_t reference = huffman_cost(f, &longest);
    if (longest > 15 || reference == 0) continue;
    EXPECT_EQ(cost(f, lengths_for(f, 15)), reference);
  }
}

TEST(HuffmanEncoder, OptimalUnderATightLimit) {
  std::mt19937 rng(11);
  for (int t = 0; t < 300; t++) {
    Freqs f(2 + rng() % 7);
    for (auto& x : f) x = 1 + (rng() % 2 ? rng() % 5 : rng() % 5000);
    uint32_t limit = 3 + rng() % 2;
    if ((1u << limit) < f.size()) continue;
    std::vector<uint8_t> l = lengths_for(f, limit);
    EXPECT_EQ(cost(f, l), exhaustive_cost(f, limit)) << "case " << t;
    EXPECT_EQ(kraft(l, limit), 1u << limit);
  }
}

TEST(HuffmanEncoder, DeterministicForEqualCounts) {
  Freqs f(299, 3);
  EXPECT_EQ(lengths_for(f, 15), lengths_for(f, 15));
  // Equal counts get lengths that differ by at most one.
  std::vector<uint8_t> l = lengths_for(f, 15);
  auto [lo, hi] = std::minmax_element(l.begin(), l.end());
  EXPECT_LE(*hi - *lo, 1);
}

}  // namespace
