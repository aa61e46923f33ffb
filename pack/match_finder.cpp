// Hash-chain and binary-tree match finders over a buffer of twice the window
// plus fresh input, slid by one window at a time.
#include "pack/match_finder.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/error_state.h"

namespace {

constexpr uint32_t BUFFER_SLACK = 32;      // comparisons and hashes read a little ahead
constexpr uint32_t HASH3_BITS = 16;
// Maps a position to its slot in links_ by its low bits; the mask works only while WINDOW_SIZE is
// a power of two.
constexpr uint32_t WINDOW_SLOT_MASK = WINDOW_SIZE - 1;

// Copying with memcpy allows p to be unaligned, which a cast pointer would not.
inline uint32_t read32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint64_t read64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Common prefix of a and b from `start` up to `limit` bytes.
inline uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t start,
                              uint32_t limit) {
  // The caller vouches that the bytes before start are equal; they are not compared again.
  uint32_t n = start;
  while (n + 8 <= limit) {
    uint64_t x = read64(a + n) ^ read64(b + n);
    // On a little-endian machine the lowest set bit lies in the first differing byte: with bit 19
    // lowest, 19 >> 3 = 2 more bytes match.
    if (x) return n + (__builtin_ctzll(x) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) n++;
  return n;
}

// Adds a match, dropping earlier ones it beats by being both longer and nearer.
inline uint32_t push_candidate(MatchCandidate* out, uint32_t count, uint32_t length,
                               uint32_t distance) {
  while (count > 0 && out[count - 1].distance >= distance) count--;
  // Callers push only lengths above the best so far, so comparing distances is enough: after {3,
  // 200}, pushing {5, 100} removes the first. Lengths and distances therefore both rise through
  // the list. A full list drops the new match.
  if (count < MAX_CANDIDATES) out[count++] = {length, distance};
  return count;
}

// Rebases stored positions after a slide. Position 0 means "none", so an entry at or below
// WINDOW_SIZE becomes empty, while WINDOW_SIZE + 5 becomes 5.
inline void slide_table(uint32_t* table, size_t size) {
  for (size_t i = 0; i < size; i++) table[i] = table[i] > WINDOW_SIZE ? table[i] - WINDOW_SIZE : 0;
}

}  // namespace

void MatchFinder::Release::operator()(void* block) const { free(block); }

template <typename T>
MatchFinder::Block<T> MatchFinder::allocate(size_t count) {
  // The zeroed memory matters: a zero entry in a head or link table is an empty one.
  void* block = calloc(count, sizeof(T));
  if (!block) memory_error();  // "Not enough memory", exit code 8
  return Block<T>(static_cast<T*>(block));
}

MatchFinder::MatchFinder(const MatchFinderParams& params) : params_(params) {
  // Clamps nice_length to 8..ENCODER_MAX_MATCH, so bytes_needed_ is at least 4 for either finder,
  // enough for hash4.
  if (params_.nice_length > ENCODER_MAX_MATCH) params_.nice_length = ENCODER_MAX_MATCH;
  if (params_.nice_length < 8) params_.nice_length = 8;
  if (params_.depth < 1) params_.depth = 1;
  capacity_ = SLIDE_AT + INPUT_ROOM;
  buffer_ = allocate<uint8_t>(capacity_ + BUFFER_SLACK);
  head4_ = allocate<uint32_t>(size_t(1) << params_.hash_bits);
  head3_ = allocate<uint32_t>(size_t(1) << HASH3_BITS);
  head2_ = allocate<uint32_t>(size_t(1) << 16);
  bool tree = params_.kind == FINDER_BINARY_TREE;
  // A tree node has two links, to its smaller and its larger child; a chain entry has one, to the
  // previous position with the same hash.
  links_ = allocate<uint32_t>(tree ? 2 * size_t(WINDOW_SIZE) : WINDOW_SIZE);
  bytes_needed_ = tree ? params_.nice_length : 4;
}

// Takes only what fits and returns that count; the caller has to slide and offer the rest again.
size_t MatchFinder::append(const uint8_t* bytes, size_t size) {
  size_t room = capacity_ - end_;
  size_t n = size < room ? size : room;
  if (n) memcpy(buffer_.get() + end_, bytes, n);
  end_ += uint32_t(n);
  return n;
}

// Needs at least WINDOW_SIZE bytes in the buffer, or the size passed to memmove wraps. Positions
// the caller holds must fall by WINDOW_SIZE as well. Entries of links_ keep their slots, because
// subtracting a whole window leaves the masked index unchanged; only their values are rebased.
void MatchFinder::slide() {
  memmove(buffer_.get(), buffer_.get() + WINDOW_SIZE, end_ - WINDOW_SIZE);
  end_ -= WINDOW_SIZE;
  history_begin_ = history_begin_ > WINDOW_SIZE ? history_begin_ - WINDOW_SIZE : 1;
  next_insert_ = next_insert_ > WINDOW_SIZE ? next_insert_ - WINDOW_SIZE : 1;
  slide_table(head4_.get(), size_t(1) << params_.hash_bits);
  slide_table(head3_.get(), size_t(1) << HASH3_BITS);
  slide_table(head2_.get(), size_t(1) << 16);
  bool tree = params_.kind == FINDER_BINARY_TREE;
  slide_table(links_.get(), tree ? 2 * size_t(WINDOW_SIZE) : WINDOW_SIZE);
}

// Leaves the tables as they are: oldest() rejects what lies before position. Positions not yet
// inserted before it are passed over for good.
void MatchFinder::forget_history(uint32_t position) {
  history_begin_ = position;
  if (next_insert_ < position) next_insert_ = position;
}

uint32_t MatchFinder::hash4(uint32_t position) const {
  return (read32(buffer_.get() + position) * 0x9E3779B1u) >> (32 - params_.hash_bits);
}

// The result is at least 1 as long as history_begin_ is, so the test candidate >= oldest also ends
// a walk at the empty entry 0.
uint32_t MatchFinder::oldest(uint32_t position) const {
  uint32_t window_start = position > ENCODER_MAX_DISTANCE ? position - ENCODER_MAX_DISTANCE : 1;
  return std::max(window_start, history_begin_);
}

uint32_t MatchFinder::match_length(uint32_t position, uint32_t distance, uint32_t limit) const {
  const uint8_t* p = buffer_.get() + position;
  return common_length(p, p - distance, 0, limit);
}

// Catches up on positions that had too few bytes after them when they were visited. With 64 bytes
// needed and end_ at 1000, position 936 goes in and 937 waits for more input. Insertion runs in
// rising order, so links lead to older positions.
void MatchFinder::insert_pending(uint32_t up_to) {
  while (next_insert_ < up_to && next_insert_ + bytes_needed_ <= end_) {
    search(next_insert_, bytes_needed_, true, nullptr);
    next_insert_++;
  }
}

uint32_t MatchFinder::find(uint32_t position, uint32_t limit, MatchCandidate* out) {
  insert_pending(position);
  // A position is inserted just once, and only in turn; otherwise the search leaves the tables
  // untouched.
  bool insert = next_insert_ == position && position + bytes_needed_ <= end_;
  uint32_t count = search(position, limit, insert, out);
  if (insert) next_insert_ = position + 1;
  return count;
}

// Enters the positions covered by a chosen match into the tables without collecting matches, so
// that later searches can find them.
void MatchFinder::skip(uint32_t position, uint32_t count) {
  for (uint32_t p = position; p < position + count; p++) {
    insert_pending(p);
    if (next_insert_ == p && p + bytes_needed_ <= end_) {
      search(p, bytes_needed_, true, nullptr);
      next_insert_ = p + 1;
    }
  }
}

uint32_t MatchFinder::search(uint32_t position, uint32_t limit, bool insert,
                             MatchCandidate* out) {
  const uint8_t* cur = buffer_.get() + position;
  if (limit > end_ - position) limit = end_ - position;
  if (limit > ENCODER_MAX_MATCH) limit = ENCODER_MAX_MATCH;
  // From here at least two bytes are available, as the two-byte index needs.
  if (limit < 2) return 0;
  uint32_t oldest_pos = oldest(position);
  // Starting best at 1 makes a two-byte match the first improvement.
  uint32_t count = 0, best = 1;

  uint32_t h2 = cur[0] | uint32_t(cur[1]) << 8;
  uint32_t candidate = head2_[h2];
  if (insert) head2_[h2] = position;
  if (out && candidate >= oldest_pos && position - candidate <= SHORT_MATCH_MAX_DISTANCE) {
    uint32_t length = common_length(cur, buffer_.get() + candidate, 0, limit);
    if (length >= 2) {
      count = push_candidate(out, count, length, position - candidate);
      best = length;
    }
  }
  if (limit < 3) return count;
  // The mask keeps the first three bytes on a little-endian machine. Different strings can share a
  // hash, so the candidate is still compared byte by byte.
  uint32_t h3 = ((read32(cur) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - HASH3_BITS);
  candidate = head3_[h3];
  if (insert) head3_[h3] = position;
  if (out && candidate >= oldest_pos && best < limit) {
    uint32_t distance = position - candidate;
    uint32_t length = common_length(cur, buffer_.get() + candidate, 0, limit);
    // Far distances need longer matches to be codable: 3 bytes normally, 4 or 5 past the distance
    // thresholds.
    if (length > best && length >= long_min_length(distance)) {
      count = push_candidate(out, count, length, distance);
      best = length;
    }
  }
  if (limit < 4) return count;
  if (params_.kind == FINDER_BINARY_TREE)
    count = tree_search(position, limit, insert, best, count, out);
  else
    count = chain_search(position, limit, insert, best, count, out);
  return count;
}

uint32_t MatchFinder::chain_search(uint32_t position, uint32_t limit, bool insert,
                                   uint32_t best, uint32_t count, MatchCandidate* out) {
  const uint8_t* data = buffer_.get();
  const uint8_t* cur = data + position;
  if (position + 6 <= end_) {  // as in tree_search
    __builtin_prefetch(&head4_[hash4(position + 2)]);
    uint32_t next = head4_[hash4(position + 1)];
    __builtin_prefetch(&links_[next & WINDOW_SLOT_MASK]);
    __builtin_prefetch(data + next);
  }
  uint32_t h = hash4(position);
  uint32_t candidate = head4_[h];
  if (insert) {
    // The old head becomes this position's link before the position replaces it, which puts it at
    // the front of the chain.
    links_[position & WINDOW_SLOT_MASK] = candidate;
    head4_[h] = position;
  }
  if (!out) return count;
  uint32_t oldest_pos = oldest(position);
  uint32_t nice = std::min(params_.nice_length, limit);
  uint32_t first4 = read32(cur);
  // Candidates stay less than a window away, so their link slots have not yet been reused by newer
  // positions.
  for (uint32_t depth = params_.depth; depth > 0 && candidate >= oldest_pos; depth--) {
    const uint8_t* m = data + candidate;
    // Nothing longer is possible, and the next test would look at a byte beyond limit.
    if (best >= limit) break;
    // A candidate that differs at index best cannot be longer than best, so one byte rejects most
    // of the work. Equal first words then let the comparison start at 4.
    if (m[best] == cur[best] && read32(m) == first4) {
      uint32_t length = common_length(cur, m, 4, limit);
      uint32_t distance = position - candidate;
      if (length > best && length >= long_min_length(distance)) {
        count = push_candidate(out, count, length, distance);
        best = length;
        if (length >= nice) break;
      }
    }
    candidate = links_[candidate & WINDOW_SLOT_MASK];
  }
  return count;
}

uint32_t MatchFinder::tree_search(uint32_t position, uint32_t limit, bool insert,
                                  uint32_t best, uint32_t count, MatchCandidate* out) {
  const uint8_t* data = buffer_.get();
  const uint8_t* cur = data + position;
  uint32_t* links = links_.get();
  // What the next positions will want first is fetched now: the hash head two
  // positions on, and the first tree node of the next position (whose head
  // was fetched one position ago).
  if (position + 6 <= end_) {
    __builtin_prefetch(&head4_[hash4(position + 2)]);
    uint32_t next = head4_[hash4(position + 1)];
    __builtin_prefetch(&links[2 * (next & WINDOW_SLOT_MASK)]);
    __builtin_prefetch(data + next);
  }
  uint32_t h = hash4(position);
  uint32_t candidate = head4_[h];
  if (insert) head4_[h] = position;
  uint32_t oldest_pos = oldest(position);
  // Every string in the tree is compared up to `bound` bytes; only a
  // position with nice_length bytes ahead is inserted, so that the tree's
  // order is always the order of the first nice_length bytes.
  uint32_t bound = insert ? params_.nice_length : std::min(params_.nice_length, limit);
  // These point to where the next subtree of smaller and of larger strings is to be hung. The new
  // position becomes the root, and the walk splits the old tree between its two sides.
  uint32_t* smaller_slot = &links[2 * (position & WINDOW_SLOT_MASK)];
  uint32_t* larger_slot = smaller_slot + 1;
  uint32_t smaller_length = 0, larger_length = 0;
  uint32_t depth = params_.depth;
  uint32_t dummy;
  // A search without insertion sends its link writes to dummy and leaves the tree unchanged.
  if (!insert) smaller_slot = larger_slot = &dummy;
  for (;;) {
    // At the window's edge or the depth limit both open ends are closed with 0, which cuts off
    // whatever lies below.
    if (candidate < oldest_pos || depth-- == 0) {
      *smaller_slot = *larger_slot = 0;
      break;
    }
    const uint8_t* m = data + candidate;
    uint32_t* node = &links[2 * (candidate & WINDOW_SLOT_MASK)];
    // The walk goes on to one of the two children: fetch both while comparing.
    __builtin_prefetch(&links[2 * (node[0] & WINDOW_SLOT_MASK)]);
    __builtin_prefetch(&links[2 * (node[1] & WINDOW_SLOT_MASK)]);
    __builtin_prefetch(data + node[0]);
    __builtin_prefetch(data + node[1]);
    // What remains lies in order between the nearest smaller and larger strings met, so it shares
    // at least the shorter of their prefixes with cur. With lengths 5 and 9, comparison starts at
    // 5.
    uint32_t length = common_length(cur, m, std::min(smaller_length, larger_length), bound);
    if (out && length > best) {
      uint32_t distance = position - candidate;
      uint32_t reported = std::min(length, limit);
      if (reported > best && reported >= long_min_length(distance)) {
        count = push_candidate(out, count, reported, distance);
        best = reported;
      }
    }
    if (length >= bound) {
      // Same first `bound` bytes: the new position takes this node's place.
      *smaller_slot = node[0];
      *larger_slot = node[1];
      // The old node drops out of the tree, but the new one has the same compared bytes and is
      // nearer to later positions.
      break;
    }
    if (m[length] < cur[length]) {
      *smaller_slot = candidate;
      // The candidate and its smaller child belong on the smaller side; only its larger child can
      // still hold strings on both sides of cur, so the walk continues there. The other branch
      // mirrors this.
      smaller_slot = insert ? &node[1] : &dummy;
      smaller_length = length;
      candidate = node[1];
    } else {
      *larger_slot = candidate;
      larger_slot = insert ? &node[0] : &dummy;
      larger_length = length;
      candidate = node[0];
    }
  }
  // The longest match may run on past the tree's comparison bound.
  if (out && count > 0 && best >= bound && best < limit) {
    // With a bound of 64 and a real match of 200, the tree reports 64 and this extends it to 200,
    // up to limit.
    MatchCandidate& last = out[count - 1];
    last.length = common_length(cur, cur - last.distance, last.length, limit);
  }
  return count;
}
