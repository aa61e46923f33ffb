// Filters on the writing side: forged byte code of the well-known programs,
// the x86 forward transform, its content test, and filter records.
#include "pack/filter_encoder.h"

#include <string.h>

#include <unordered_set>
#include <utility>

#include "crypt/crc32.h"
#include "pack/bit_writer.h"
#include "unpack/audio_predictor.h"

namespace {

uint32_t crc_of(const std::vector<uint8_t>& code) {
  return ~crc32_update(0xFFFFFFFF, code.data(), code.size());
}

// Code of `length` bytes whose bytes 1..4 are `free` and byte 0 the checksum
// of the rest; the others hold a fixed filler.
std::vector<uint8_t> code_with(uint32_t length, uint32_t free) {
  std::vector<uint8_t> code(length, 0);
  for (uint32_t i = 0; i < 4; i++) code[1 + i] = uint8_t(free >> (8 * i));
  uint8_t check = 0;
  for (uint32_t i = 1; i < length; i++) check ^= code[i];
  code[0] = check;
  return code;
}

// Solves for the four free bytes. The CRC of a string of fixed length is
// affine in its bits and the checksum byte is linear in the free ones, so the
// CRC is affine in the 32 free bits: Gauss-Jordan elimination over GF(2) on
// the columns, each the CRC change one free bit makes.
std::vector<uint8_t> forge(uint32_t length, uint32_t crc) {
  uint32_t base = crc_of(code_with(length, 0));
  uint32_t column[32], combination[32];
  int pivot_bit[32];
  for (int j = 0; j < 32; j++) {
    column[j] = crc_of(code_with(length, 1u << j)) ^ base;
    combination[j] = 1u << j;
  }
  int rank = 0;
  for (int bit = 0; bit < 32 && rank < 32; bit++) {
    int pivot = -1;
    for (int j = rank; j < 32 && pivot < 0; j++)
      if (column[j] >> bit & 1) pivot = j;
    if (pivot < 0) continue;
    std::swap(column[rank], column[pivot]);
    std::swap(combination[rank], combination[pivot]);
    for (int j = 0; j < 32; j++) {
      if (j == rank || !(column[j] >> bit & 1)) continue;
      column[j] ^= column[rank];
      combination[j] ^= combination[rank];
    }
    pivot_bit[rank++] = bit;
  }
  uint32_t wanted = crc ^ base, free = 0;
  for (int r = 0; r < rank; r++)
    if (wanted >> pivot_bit[r] & 1) free ^= combination[r];
  return code_with(length, free);
}

// The variable-length numbers of records: the shortest form that holds v.
void put_number(BitWriter* out, uint32_t v) {
  if (v < 16) {
    out->put(0, 2);
    out->put(v, 4);
  } else if (v < 256) {
    out->put(1, 2);
    out->put(v, 8);
  } else if (v >= 0xFFFFFF00) {
    out->put(1, 2);
    out->put(0, 4);
    out->put(v & 0xFF, 8);
  } else if (v < 0x10000) {
    out->put(2, 2);
    out->put(v, 16);
  } else {
    out->put(3, 2);
    out->put(v, 32);
  }
}

}  // namespace

const std::vector<uint8_t>& standard_filter_code(uint32_t filter) {
  static std::vector<uint8_t> codes[FILTER_UPPER_CASE + 1];
  std::vector<uint8_t>& code = codes[filter <= FILTER_UPPER_CASE ? filter : 0];
  if (code.empty())
    for (const StandardProgram& p : STANDARD_PROGRAMS)
      if (p.filter == filter) code = forge(p.length, p.crc);
  return code;
}

bool x86_encode(uint8_t* data, uint32_t size, uint32_t file_offset, bool jumps) {
  // The decoder's routine is a permutation of the 32-bit values for each
  // position; its inverse, checked value by value, before anything changes.
  std::vector<std::pair<uint32_t, uint32_t>> changes;
  for (uint32_t i = 0; i + 4 < size;) {
    uint8_t opcode = data[i++];
    if (opcode != 0xE8 && !(jumps && opcode == 0xE9)) continue;
    uint32_t value = load_le32(data + i), position = i + file_offset;
    uint32_t candidates[3] = {value + position, value - X86_ADDRESS_RANGE, value};
    bool found = false;
    for (uint32_t c : candidates) {
      if (x86_restore_target(c, position) != value) continue;
      if (c != value) changes.push_back({i, c});
      found = true;
      break;
    }
    if (!found) return false;
    i += 4;
  }
  for (const auto& [at, value] : changes) store_le32(data + at, value);
  return true;
}

bool x86_filter_pays(const uint8_t* data, uint32_t size) {
  // A call into the same program has a target within 16 MB, so its top byte
  // is 00 or FF: x86 code has one every few dozen bytes, other data about one
  // in 32 KB. The filter pays where calls to the same function, each with its
  // own relative target, get one absolute target: it must make more targets
  // repeat than there were repeats before.
  uint32_t calls = 0, relative_repeats = 0, absolute_repeats = 0;
  std::unordered_set<uint32_t> relative, absolute;
  for (uint32_t i = 0; i + 5 <= size; i++) {
    if (data[i] != 0xE8 && data[i] != 0xE9) continue;
    uint8_t top = data[i + 4];
    if (top != 0x00 && top != 0xFF) continue;
    uint32_t value = load_le32(data + i + 1);
    calls++;
    relative_repeats += !relative.insert(value).second;
    absolute_repeats += !absolute.insert(value + i).second;
    i += 4;
  }
  return calls >= size / 256 && calls >= 16 && absolute_repeats > relative_repeats + calls / 16;
}

std::vector<uint8_t> audio_encode(const uint8_t* data, uint32_t size, uint32_t channels) {
  // The routine's own predictor, run on the samples we have: each source
  // byte is what makes the routine's prediction come out as the sample.
  std::vector<uint8_t> source;
  source.reserve(size);
  for (uint32_t channel = 0; channel < channels && channel < size; channel++) {
    AudioPredictor predictor;
    for (uint32_t i = channel; i < size; i += channels) {
      int32_t prediction = predictor.predict();
      uint32_t s = uint32_t(prediction - data[i]) & 0xFF;
      source.push_back(uint8_t(s));
      predictor.update(data[i], s);
    }
  }
  return source;
}

std::vector<uint8_t> rgb_encode(const uint8_t* data, uint32_t size, uint32_t stride) {
  // Red and blue as differences from green, then each channel as the
  // difference from its prediction (the previous value, the one above or the
  // one above and before it, whichever the routine picks).
  std::vector<uint8_t> d(data, data + size);
  for (uint32_t i = 0; i + 2 < size; i += 3) {
    d[i] = uint8_t(d[i] - d[i + 1]);
    d[i + 2] = uint8_t(d[i + 2] - d[i + 1]);
  }
  std::vector<uint8_t> source;
  source.reserve(size);
  for (uint32_t channel = 0; channel < 3; channel++) {
    int32_t prev = 0;
    for (uint32_t i = channel; i < size; i += 3) {
      int32_t prediction = prev;
      int64_t upper = int64_t(i) - int64_t(stride);
      if (upper >= 3) prediction = rgb_prediction(prev, d[upper], d[upper - 3]);
      source.push_back(uint8_t(prediction - d[i]));
      prev = d[i];
    }
  }
  return source;
}

std::vector<uint8_t> delta_encode(const uint8_t* data, uint32_t size, uint32_t channels) {
  std::vector<uint8_t> source;
  source.reserve(size);
  for (uint32_t channel = 0; channel < channels && channel < size; channel++) {
    uint8_t prev = 0;
    for (uint32_t i = channel; i < size; i += channels) {
      source.push_back(uint8_t(prev - data[i]));
      prev = data[i];
    }
  }
  return source;
}

uint32_t delta_width_guess(const uint8_t* data, uint32_t size) {
  // Counts, over the block's first 16 KB, the bytes within 2 of the byte one
  // record before: columns of slowly changing numbers make most of them so.
  static const uint32_t WIDTHS[] = {2, 3, 4, 6, 8, 12, 16, 20, 24, 32};
  uint32_t sample = size < 0x4000 ? size : 0x4000;
  uint32_t best_width = 0, best = 0;
  for (uint32_t w : WIDTHS) {
    uint32_t close = 0;
    for (uint32_t i = w; i < sample; i++) close += uint8_t(data[i] - data[i - w] + 2) <= 4;
    if (close > best) {
      best = close;
      best_width = w;
    }
  }
  // Plain runs are close at every width and need no filter.
  uint32_t runs = 0;
  for (uint32_t i = 1; i < sample; i++) runs += data[i] == data[i - 1];
  return best > sample / 2 && runs < sample / 2 ? best_width : 0;
}

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Whole units (frames or rows) per block, below the data filters' limit.
uint32_t block_of(uint32_t unit) {
  constexpr uint32_t LIMIT = DATA_FILTER_LIMIT - 0x1000;
  return unit > 0 && unit <= LIMIT ? LIMIT / unit * unit : 0;
}

}  // namespace

MediaLayout find_media_layout(const uint8_t* head, size_t size) {
  MediaLayout layout;
  if (size >= 12 && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0) {
    uint32_t frame = 0;
    for (uint64_t at = 12; at + 8 <= size;) {
      uint32_t chunk = load_le32(head + at + 4);
      const uint8_t* body = head + at + 8;
      if (memcmp(head + at, "fmt ", 4) == 0 && at + 8 + 16 <= size) {
        uint32_t format = le16(body), channels = le16(body + 2), bits = le16(body + 14);
        if (format == 1 && (bits == 8 || bits == 16) && channels >= 1 && channels <= 8)
          frame = channels * (bits / 8);
      } else if (memcmp(head + at, "data", 4) == 0) {
        if (frame == 0) break;
        layout.filter = FILTER_AUDIO;
        layout.start = at + 8;
        layout.end = layout.start + chunk;
        layout.register0 = frame;
        layout.block = block_of(frame);
        break;
      }
      at += 8 + uint64_t(chunk) + (chunk & 1);
    }
  } else if (size >= 54 && head[0] == 'B' && head[1] == 'M') {
    uint32_t offset = load_le32(head + 10), info = load_le32(head + 14);
    int32_t width = int32_t(load_le32(head + 18)), height = int32_t(load_le32(head + 22));
    uint32_t bits = le16(head + 28), compression = load_le32(head + 30);
    if (info >= 40 && bits == 24 && compression == 0 && width > 0 && width < 0x10000 && height != 0) {
      uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
      uint64_t rows = uint64_t(height < 0 ? -int64_t(height) : height);
      layout.filter = FILTER_RGB_IMAGE;
      layout.start = offset;
      layout.end = offset + rows * stride;
      layout.register0 = stride + 3;
      layout.block = block_of(stride);
    }
  }
  if (layout.block == 0 || layout.end <= layout.start) layout.filter = FILTER_NONE;
  return layout;
}

void FilterRecordWriter::reset() {
  definitions_.clear();
  last_ = 0;
}

std::vector<uint8_t> FilterRecordWriter::record(const PlannedFilter& filter, uint32_t start) {
  uint32_t k = 0;
  while (k < definitions_.size() && definitions_[k].filter != filter.filter) k++;
  bool is_new = k == definitions_.size();
  if (is_new) definitions_.push_back({filter.filter, 0});

  std::vector<uint8_t> body;
  BitWriter bits(&body);
  uint32_t flags = 0;
  if (is_new || k != last_) {
    flags |= RECORD_NUMBER;
    put_number(&bits, k + 1);
  }
  put_number(&bits, start);
  if (is_new || definitions_[k].last_length != filter.length) {
    flags |= RECORD_LENGTH;
    put_number(&bits, filter.length);
  }
  if (filter.register0) {
    flags |= RECORD_REGISTERS;
    bits.put(1, 7);  // R0 only
    put_number(&bits, filter.register0);
  }
  if (is_new) {
    const std::vector<uint8_t>& code = standard_filter_code(filter.filter);
    put_number(&bits, uint32_t(code.size()));
    for (uint8_t b : code) bits.put(b, 8);
  }
  bits.align();
  last_ = k;
  definitions_[k].last_length = filter.length;

  std::vector<uint8_t> out;
  size_t n = body.size();
  if (n <= RECORD_BODY_BYTE) {
    out.push_back(uint8_t(flags | (n - 1)));
  } else if (n < 7 + 256) {
    out.push_back(uint8_t(flags | RECORD_BODY_BYTE));
    out.push_back(uint8_t(n - 7));
  } else {
    out.push_back(uint8_t(flags | RECORD_BODY_WORD));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
