// Helpers of the encoder tests: decoding packed files with the decoder, and
// the sample inputs (text, source code, binaries found on the machine, random
// and repetitive data) the round trips run on.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <stdio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#endif

#include "unpack/lz_decoder.h"
#include "unpack/memory_io.h"

namespace pack_test {

using Bytes = std::vector<uint8_t>;

// Sanitizer and emulator builds run the same tests on smaller inputs.
#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
constexpr size_t SIZE_SCALE = 4;
#else
// Tests divide their input sizes by this, so 200000 bytes of text become 50000 where the scale is
// 4.
constexpr size_t SIZE_SCALE = 1;
#endif

// Decodes the files of one stream in order with one decoder; `solid` tells
// for each file whether it continues the previous one.
class StreamDecoder {
public:
  // The decoder and its I/O object live on between calls, which is what lets a solid file build on
  // the one before; only the output is cleared. A status other than STATUS_OK is recorded as a
  // test failure, yet the output produced so far is still returned.
  Bytes decode(const Bytes& packed, bool solid, int64_t expected_size) {
    io_.set_input(packed.data(), packed.size());
    io_.clear_output();
    decoder_.io = io_.bind();
    decoder_.unpacked_limit = expected_size;
    EXPECT_EQ(decoder_.decode_file(29, solid), STATUS_OK);
    // A copy, so the result stays valid when the next call clears the output.
    return Bytes(io_.output.data(), io_.output.data() + io_.output.count());
  }
  LzDecoder& decoder() { return decoder_; }

private:
  LzDecoder decoder_;
  MemoryIo io_;
};

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every platform.
inline Bytes random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

inline Bytes text_sample(size_t size, uint32_t seed) {
  static const char* const words[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with",
      "be", "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which",
      "but", "have", "an", "had", "they", "you", "were", "their", "one", "all", "we",
      "can", "her", "has", "there", "been", "if", "more", "when", "will", "would", "who",
      "so", "no", "archive", "window", "decoder", "license", "software", "distribution",
      "copyright", "permission", "conditions", "warranty", "merchantability"};
  std::mt19937 rng(seed);
  std::string s;
  size_t line = 0;
  while (s.size() < size) {
    std::string w = words[rng() % (sizeof words / sizeof *words)];
    // Turns the first letter into a capital ('t' is 116, 'T' is 84). This relies on every word in
    // the list starting with a lowercase ASCII letter.
    if (rng() % 11 == 0) w[0] = char(w[0] - 32);
    s += w;
    line += w.size() + 1;
    uint32_t r = rng() % 20;
    s += r == 0 ? ", " : r == 1 ? ". " : " ";
    if (line > 70) {
      s += "\n";
      line = 0;
    }
  }
  // The loop stops at or past the wanted size, so the text is cut to length, possibly inside a
  // word.
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

inline Bytes source_sample(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* const types[] = {"int", "uint32_t", "size_t", "const char*", "bool"};
  static const char* const names[] = {"count", "index", "length", "buffer", "offset",
                                      "value", "result", "state", "table", "limit"};
  std::string s;
  int function = 0;
  while (s.size() < size) {
    char line[256];
    // The running number keeps each function name distinct, while types and names repeat often.
    snprintf(line, sizeof line, "static %s %s_%d(%s %s, %s %s) {\n", types[rng() % 5],
             names[rng() % 10], function++, types[rng() % 5], names[rng() % 10],
             types[rng() % 5], names[rng() % 10]);
    s += line;
    int statements = 2 + rng() % 8;
    for (int i = 0; i < statements; i++) {
      snprintf(line, sizeof line, "  if (%s > %u) %s += %s[%u];\n", names[rng() % 10],
               unsigned(rng() % 100), names[rng() % 10], names[rng() % 10],
               unsigned(rng() % 16));
      s += line;
    }
    s += "  return 0;\n}\n\n";
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

// Each turn appends one of four kinds of chunk. A turn may add nothing, and the loop then simply
// draws again.
inline Bytes binary_sample(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0: {  // a table of 16-byte records
        uint32_t n = 16 + rng() % 64;
        uint32_t base = rng();
        for (uint32_t i = 0; i < n; i++) {
          // Written low byte first: with base 0x1000, record 2 starts 20 10 00 00 02 00 00 00.
          // Neighbouring records differ in few bytes, at a fixed stride of 16.
          uint32_t fields[4] = {base + i * 16, uint32_t(i), uint32_t(rng() % 4), 0};
          for (uint32_t f : fields)
            for (int k = 0; k < 4; k++) out.push_back(uint8_t(f >> (8 * k)));
        }
        break;
      }
      case 1: {  // code-like bytes with recurring opcodes
        uint32_t n = 32 + rng() % 200;
        for (uint32_t i = 0; i < n; i++) {
          static const uint8_t ops[] = {0x48, 0x89, 0x8B, 0xE8, 0xC3, 0x55, 0x5D, 0x0F, 0x85};
          // About two bytes in three come from the list, the rest are random.
          out.push_back(rng() % 3 ? ops[rng() % 9] : uint8_t(rng()));
        }
        break;
      }
      case 2: {  // a copy of something seen earlier, slightly changed
        // Leaves the switch, not the loop. It also keeps the modulus below from reaching zero or
        // wrapping around.
        if (out.size() < 64) break;
        size_t from = rng() % (out.size() - 32);
        // The length is limited to the bytes present before copying starts, so the source never
        // runs into its own copy.
        size_t n = std::min<size_t>(8 + rng() % 300, out.size() - from);
        // The comparison yields 0 or 1, so about one byte in 50 has its lowest bit flipped.
        for (size_t i = 0; i < n; i++) out.push_back(out[from + i] ^ (rng() % 50 == 0));
        break;
      }
      default: {  // zero padding
        uint32_t n = rng() % 40;
        out.insert(out.end(), n, 0);
        break;
      }
    }
  }
  out.resize(size);
  return out;
}

// Returns at most the first max_size bytes, and an empty result if the file cannot be opened.
inline Bytes read_file(const std::string& path, size_t max_size) {
  Bytes out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  out.resize(max_size);
  size_t n = fread(out.data(), 1, max_size, f);
  fclose(f);
  out.resize(n);
  return out;
}

// May return fewer than count files, or none, depending on the machine, so callers must cope with
// an empty list.
inline std::vector<Bytes> machine_binaries(size_t count, size_t max_size) {
  std::vector<Bytes> found;
#ifndef _WIN32
  std::vector<std::string> names;
  for (const char* dir : {"/usr/bin", "/bin", "/usr/lib/x86_64-linux-gnu"}) {
    DIR* d = opendir(dir);
    if (!d) continue;
    while (dirent* e = readdir(d)) names.push_back(std::string(dir) + "/" + e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());  // the same choice on every run
  for (const std::string& name : names) {
    if (found.size() >= count) break;
    // Entries that are unreadable or not regular files, such as "." and "..", come back empty and
    // fail the size test, which runs before any byte is indexed.
    Bytes b = read_file(name, max_size);
    // ELF executables of some size only.
    if (b.size() < 64 * 1024 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F')
      continue;
    found.push_back(std::move(b));
  }
#else
  const char* candidates[] = {"C:\\windows\\system32\\kernel32.dll",
                              "C:\\windows\\system32\\user32.dll",
                              "C:\\windows\\system32\\ntdll.dll"};
  for (const char* name : candidates) {
    if (found.size() >= count) break;
    Bytes b = read_file(name, max_size);
    // The size test comes first because a missing file gives an empty vector.
    if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') found.push_back(std::move(b));
  }
#endif
  return found;
}

}  // namespace pack_test
