// Test-side writer of LZ streams, composed bit by bit from the stream format:
// a bit writer, canonical codes computed from code lengths, table headers with
// their pre-table, and a random stream generator that keeps a plain byte model
// of what each stream must decode to.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace stream_builder {

// Bits are written most significant first, bytes in increasing order.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t bit_count = 0;

  void put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; i--) {
      if (bit_count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (bit_count % 8));
      bit_count++;
    }
  }
  void align() {
    while (bit_count % 8) put(0, 1);
  }
};

// Canonical codes: shorter codes first, within one length by increasing symbol.
inline std::vector<uint32_t> canonical_codes(const uint8_t* lengths, int count) {
  std::vector<uint32_t> codes(count, 0);
  uint32_t code = 0;
  for (int length = 1; length <= 15; length++) {
    for (int s = 0; s < count; s++)
      if (lengths[s] == length) codes[s] = code++;
    code <<= 1;
  }
  return codes;
}

// The four alphabets of a table set, as 404 code lengths.
constexpr int MAIN = 299, DISTANCE = 60, LOW = 17, LENGTH = 28, ALL = 404;
constexpr int DISTANCE_AT = 299, LOW_AT = 359, LENGTH_AT = 376;
using Lengths = std::array<uint8_t, ALL>;

// Every symbol coded with the fewest bits that give all of them a code: main
// symbol s is the 9-bit number s, distance slot d the 6-bit number d, and so on.
inline Lengths flat_lengths() {
  Lengths l{};
  for (int i = 0; i < ALL; i++)
    l[i] = i < DISTANCE_AT ? 9 : i < LOW_AT ? 6 : i < LENGTH_AT ? 5 : 5;
  return l;
}

// Distance slots derived here from the slot counts per number of extra bits
// (4, 2 x 15, 14, 0, 12 for 0..18 bits).
struct DistanceSlots {
  uint32_t base[60];
  uint32_t bits[60];
  DistanceSlots() {
    const int per_bits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    int slot = 0;
    uint32_t next = 0;
    for (int b = 0; b < 19; b++)
      for (int k = 0; k < per_bits[b]; k++) {
        base[slot] = next;
        bits[slot] = b;
        next += 1u << b;
        slot++;
      }
  }
  // The slot whose range holds distance (1..0x400000).
  int slot_of(uint32_t distance) const {
    int slot = 59;
    while (base[slot] + 1 > distance) slot--;
    return slot;
  }
};
inline const DistanceSlots& distance_slots() {
  static const DistanceSlots slots;
  return slots;
}

constexpr uint32_t LENGTH_BASE_T[28] = {0,  1,  2,  3,  4,  5,  6,  7,   8,   10,  12,  14,  16,  20,
                                        24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint32_t LENGTH_BITS_T[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                        2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint32_t SHORT_BASE_T[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint32_t SHORT_BITS_T[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Writes symbols of the current table set and table headers.
struct StreamWriter {
  BitWriter w;
  Lengths lengths{};   // the current table set
  Lengths previous{};  // what a delta header is relative to
  std::vector<uint32_t> main_codes, distance_codes, low_codes, length_codes;

  void bits(uint32_t value, int count) { w.put(value, count); }
  void main(uint32_t s) { w.put(main_codes.at(s), lengths.at(s)); }
  void distance_slot(uint32_t d) { w.put(distance_codes.at(d), lengths.at(DISTANCE_AT + d)); }
  void low_offset(uint32_t l) { w.put(low_codes.at(l), lengths.at(LOW_AT + l)); }
  void length_slot(uint32_t n) { w.put(length_codes.at(n), lengths.at(LENGTH_AT + n)); }

  void literal(uint8_t c) { main(c); }
  void literals(const char* text) {
    while (*text) literal(uint8_t(*text++));
  }
  // Symbol 256, then 0 and x: the file's data ends; x = 1 announces that the
  // next file of a solid stream starts with a table set.
  void end_file(bool next_has_tables = false) {
    main(256);
    w.put(0, 1);
    w.put(next_has_tables ? 1 : 0, 1);
  }
  // Symbol 256, then 1 and a table set.
  void new_tables(const Lengths& l, bool delta = false, bool runs = true) {
    main(256);
    w.put(1, 1);
    header(l, delta, runs);
  }

  // A table header at the next byte boundary: bit 15 = 0 (LZ), bit 14 = delta,
  // the pre-table's 20 lengths, then the 404 lengths through the pre-table.
  // pre: the pre-table lengths (defaults to 5 bits for all 20 codes); runs:
  // use codes 16-19 where they fit.
  void header(const Lengths& l, bool delta = false, bool runs = true,
              std::array<uint8_t, 20> pre = filled_pre(5)) {
    w.align();
    w.put(0, 1);
    w.put(delta ? 1 : 0, 1);
    for (uint8_t p : pre) {
      if (p == 15) {
        w.put(15, 4);
        w.put(0, 4);
      } else {
        w.put(p, 4);
      }
    }
    std::vector<uint32_t> pre_codes = canonical_codes(pre.data(), 20);
    auto code = [&](uint32_t p) { w.put(pre_codes.at(p), pre.at(p)); };
    if (!delta) previous.fill(0);
    for (int i = 0; i < ALL;) {
      int same = 1;
      while (i + same < ALL && l[i + same] == l[i]) same++;
      if (runs && l[i] == 0 && same >= 3) {
        int n = std::min(same, 138);
        if (n >= 11) {
          code(19);
          w.put(n - 11, 7);
        } else {
          code(18);
          w.put(n - 3, 3);
        }
        i += n;
      } else if (runs && i > 0 && l[i] == l[i - 1] && same >= 3) {
        int n = std::min(same, 138);
        if (n >= 11) {
          code(17);
          w.put(n - 11, 7);
        } else {
          code(16);
          w.put(n - 3, 3);
        }
        i += n;
      } else {
        code((l[i] - previous[i]) & 15);
        i++;
      }
    }
    set_tables(l);
  }
  static std::array<uint8_t, 20> filled_pre(uint8_t length) {
    std::array<uint8_t, 20> a;
    a.fill(length);
    return a;
  }
  // Takes a table set as current without writing it.
  void set_tables(const Lengths& l) {
    lengths = l;
    previous = l;
    main_codes = canonical_codes(l.data(), MAIN);
    distance_codes = canonical_codes(l.data() + DISTANCE_AT, DISTANCE);
    low_codes = canonical_codes(l.data() + LOW_AT, LOW);
    length_codes = canonical_codes(l.data() + LENGTH_AT, LENGTH);
  }

  // A short match (length 2) with the given short slot and extra bits.
  void short_match(uint32_t slot, uint32_t extra) {
    main(263 + slot);
    w.put(extra, SHORT_BITS_T[slot]);
  }
  // A distance-cache match with cache entry k and the given length slot and bits.
  void cache_match(uint32_t k, uint32_t length_slot_, uint32_t extra = 0) {
    main(259 + k);
    length_slot(length_slot_);
    w.put(extra, LENGTH_BITS_T[length_slot_]);
  }
  // A long match: length slot and its bits, then distance slot and its bits.
  // low: the low-offset symbol to code for slots 10 and up (-1: none, because
  // repeats are running).
  void long_match_raw(uint32_t length_slot_, uint32_t length_extra, uint32_t slot, uint32_t high,
                      int low) {
    main(271 + length_slot_);
    w.put(length_extra, LENGTH_BITS_T[length_slot_]);
    distance_slot(slot);
    uint32_t b = distance_slots().bits[slot];
    if (slot < 10) {
      w.put(high, b);
    } else {
      if (b > 4) w.put(high, b - 4);
      if (low >= 0) low_offset(low);
    }
  }
  // A long match of the given coded length (3..258, before the additions for
  // far distances) and distance, coding the low part explicitly.
  void long_match(uint32_t coded_length, uint32_t distance) {
    uint32_t n = coded_length - 3;
    int ls = 27;
    while (LENGTH_BASE_T[ls] > n) ls--;
    int slot = distance_slots().slot_of(distance);
    uint32_t extra = distance - 1 - distance_slots().base[slot];
    if (slot < 10)
      long_match_raw(ls, n - LENGTH_BASE_T[ls], slot, extra, -1);
    else
      long_match_raw(ls, n - LENGTH_BASE_T[ls], slot, extra >> 4, int(extra & 15));
  }

  std::vector<uint8_t> finish() {
    w.align();
    return w.bytes;
  }
};

// The byte model: what the decoder must produce, computed from the format's
// rules with a plain growing output and a forward byte copy.
struct Model {
  std::vector<uint8_t> out;
  uint32_t recent[4] = {0, 0, 0, 0};
  uint32_t last_distance = 0, last_length = 0;
  uint32_t last_low = 0, low_repeats = 0;

  void copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; i++) out.push_back(out[out.size() - distance]);
  }
  void push(uint32_t distance) {
    recent[3] = recent[2];
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = distance;
  }
};

// Random table sets: every symbol gets a length from the fewest bits that
// can code the whole alphabet up to 15 (so the code is never over-full), some
// literals get none.
inline Lengths random_lengths(std::mt19937& rng, bool flat_chance = true) {
  if (flat_chance && rng() % 4 == 0) return flat_lengths();
  Lengths l{};
  auto fill = [&](int at, int count, int minimum) {
    for (int i = 0; i < count; i++) l[at + i] = uint8_t(minimum + rng() % (16 - minimum));
  };
  fill(0, MAIN, 9);
  fill(DISTANCE_AT, DISTANCE, 6);
  fill(LOW_AT, LOW, 5);
  fill(LENGTH_AT, LENGTH, 5);
  // A run of uncoded literals somewhere, but never all of them.
  int start = rng() % 200, count = rng() % 50;
  for (int i = start; i < start + count; i++) l[i] = 0;
  return l;
}

struct GeneratorProfile {
  int literal_weight = 50;
  int long_weight = 20;
  int short_weight = 10;
  int cache_weight = 10;
  int repeat_weight = 3;
  int new_tables_per_mille = 2;
  bool long_lengths = false;  // favour the longest length slots
};

// Appends random steps until the model has produced at least `bytes` more bytes.
inline void generate_steps(StreamWriter& s, Model& m, std::mt19937& rng, size_t bytes,
                           const GeneratorProfile& p) {
  const DistanceSlots& slots = distance_slots();
  size_t target = m.out.size() + bytes;
  int total = p.literal_weight + p.long_weight + p.short_weight + p.cache_weight + p.repeat_weight;
  while (m.out.size() < target) {
    if (int(rng() % 1000) < p.new_tables_per_mille) {
      Lengths l = random_lengths(rng);
      s.new_tables(l, rng() % 2 == 0, rng() % 4 != 0);
      m.last_low = 0;
      m.low_repeats = 0;
      continue;
    }
    int pick = int(rng() % total);
    uint32_t produced = uint32_t(std::min<size_t>(m.out.size(), 0x400000));
    if ((pick -= p.literal_weight) < 0 || produced == 0) {
      uint32_t c;
      do c = rng() % 256; while (s.lengths[c] == 0);
      s.literal(uint8_t(c));
      m.out.push_back(uint8_t(c));
    } else if ((pick -= p.long_weight) < 0) {
      uint32_t ls = p.long_lengths ? 20 + rng() % 8 : rng() % 28;
      uint32_t lx = rng() % (1u << LENGTH_BITS_T[ls]);
      uint32_t length = LENGTH_BASE_T[ls] + 3 + lx;
      // A slot whose smallest distance (with any low part) is within reach.
      uint32_t slot;
      do slot = rng() % 60; while (slots.base[slot] + 1 + (slot >= 10 ? 15 : 0) > produced);
      uint32_t b = slots.bits[slot];
      uint32_t distance = slots.base[slot] + 1;
      uint32_t high = 0;
      int low = -1;
      if (slot < 10) {
        uint32_t room = produced - distance;
        high = b ? rng() % std::min<uint32_t>(1u << b, room + 1) : 0;
        distance += high;
      } else {
        uint32_t low_value;
        if (m.low_repeats > 0) {
          m.low_repeats--;
          low_value = m.last_low;
        } else if (rng() % 4 == 0) {
          low = 16;
          m.low_repeats = 15;
          low_value = m.last_low;
        } else {
          low = int(rng() % 16);
          low_value = uint32_t(low);
          m.last_low = low_value;
        }
        uint32_t room = (produced - distance - low_value) / 16;
        uint32_t high_count = b > 4 ? 1u << (b - 4) : 1;
        high = rng() % std::min<uint32_t>(high_count, room + 1);
        distance += high * 16 + low_value;
      }
      s.long_match_raw(ls, lx, slot, high, low);
      if (distance >= 0x2000) length++;
      if (distance >= 0x40000) length++;
      m.push(distance);
      m.last_distance = distance;
      m.last_length = length;
      m.copy(length, distance);
    } else if ((pick -= p.short_weight) < 0) {
      uint32_t slot = rng() % 8;
      uint32_t extra = rng() % (1u << SHORT_BITS_T[slot]);
      uint32_t distance = SHORT_BASE_T[slot] + 1 + extra;
      if (distance > produced) continue;
      s.short_match(slot, extra);
      m.push(distance);
      m.last_distance = distance;
      m.last_length = 2;
      m.copy(2, distance);
    } else if ((pick -= p.cache_weight) < 0) {
      uint32_t k = rng() % 4;
      uint32_t distance = m.recent[k];
      if (distance == 0) continue;  // not set yet: it would copy the window onto itself
      uint32_t ls = rng() % 28;
      uint32_t lx = rng() % (1u << LENGTH_BITS_T[ls]);
      s.cache_match(k, ls, lx);
      for (uint32_t i = k; i > 0; i--) m.recent[i] = m.recent[i - 1];
      m.recent[0] = distance;
      uint32_t length = LENGTH_BASE_T[ls] + 2 + lx;
      m.last_distance = distance;
      m.last_length = length;
      m.copy(length, distance);
    } else {
      s.main(258);
      if (m.last_length != 0) m.copy(m.last_length, m.last_distance);
    }
  }
}

// Random steps, then the file's end: 256, 0, x (x chosen at random and
// returned through next_has_tables).
inline void generate_file(StreamWriter& s, Model& m, std::mt19937& rng, size_t bytes,
                          const GeneratorProfile& p, bool* next_has_tables) {
  generate_steps(s, m, rng, bytes, p);
  bool x = rng() % 2 == 1;
  s.end_file(x);
  *next_has_tables = x;
}

// One whole file of a non-solid stream: a table header, random steps, the end.
struct GeneratedFile {
  std::vector<uint8_t> packed;
  std::vector<uint8_t> expected;
};

// A solid run of files: each file's packed bytes and the output expected from
// it. The first file starts with a table set; later ones when the file before
// ended with x = 1.
inline std::vector<GeneratedFile> generate_solid_run(std::mt19937& rng, int files, size_t bytes_each,
                                                     const GeneratorProfile& p) {
  std::vector<GeneratedFile> run;
  Model m;
  bool needs_tables = true;
  StreamWriter carried;  // keeps the current tables from file to file
  for (int f = 0; f < files; f++) {
    StreamWriter s;
    if (needs_tables) {
      s.header(random_lengths(rng), false, rng() % 4 != 0);
      m.last_low = 0;  // a table set restarts the low-offset state
      m.low_repeats = 0;
    } else {
      s.set_tables(carried.lengths);
    }
    size_t before = m.out.size();
    size_t size = bytes_each ? rng() % (bytes_each + 1) : 0;
    generate_file(s, m, rng, size, p, &needs_tables);
    carried.set_tables(s.lengths);
    run.push_back({s.finish(), std::vector<uint8_t>(m.out.begin() + before, m.out.end())});
  }
  return run;
}

}  // namespace stream_builder
