// The LZ decoder: stream state, table sets, the main decoding loop, match
// copies within the circular window, filter records, and the output of
// decoded data with the filters' results in it.
#include "unpack/lz_decoder.h"

#include <string.h>

#include "platform/runtime.h"
#include "unpack/methods.h"

namespace {

int32_t unbound_read_packed(void*, uint8_t*, uint32_t) { return -1; }
void unbound_write_unpacked(void*, const uint8_t*, uint32_t) {}

// Room before a table set: the pre-table needs at most 20 bytes.
constexpr int32_t TABLE_HEADER_MARGIN = 25;
// Room before each code of a table set: one pre-table code and its run bits.
constexpr int32_t TABLE_CODE_MARGIN = 5;

// Pre-table codes beyond the literal lengths 0..15.
constexpr uint32_t PRE_REPEAT_SHORT = 16;  // previous length, 3 + 3 bits times
constexpr uint32_t PRE_REPEAT_LONG = 17;   // previous length, 11 + 7 bits times
constexpr uint32_t PRE_ZEROS_SHORT = 18;   // 3 + 3 bits zero lengths
// 19: 11 + 7 bits zero lengths

// Bits of the table header's first 16 bits.
constexpr uint32_t HEADER_PPM_BLOCK = 0x8000;
constexpr uint32_t HEADER_DELTA_LENGTHS = 0x4000;

// The most one pass of decode_lz_steps writes: a literal, then the longest match.
constexpr uint32_t MAX_PASS_OUTPUT = MAX_MATCH_LENGTH + 1;

// The most one PPM step writes: the longest match, 255 + 32 bytes. More than
// an LZ pass: the flush must come earlier while a PPM block is decoded, or a
// match could overwrite window bytes not yet output.
constexpr uint32_t MAX_PPM_STEP_OUTPUT = PPM_MATCH_MAX_LENGTH;

// What decode_lz_steps returns when it stops only because the main loop's
// refill or flush checks are due.
constexpr uint32_t CHECKS_DUE = MAIN_SYMBOLS;

inline void push_distance(uint32_t* recent, uint32_t distance) {
  recent[3] = recent[2];
  recent[2] = recent[1];
  recent[1] = recent[0];
  recent[0] = distance;
}

inline void copy8(uint8_t* to, const uint8_t* from) {
  uint64_t piece;
  memcpy(&piece, from, 8);
  memcpy(to, &piece, 8);
}

inline void copy4(uint8_t* to, const uint8_t* from) {
  uint32_t piece;
  memcpy(&piece, from, 4);
  memcpy(to, &piece, 4);
}

// Copies length bytes to window position pos from distance back, as a forward
// copy byte by byte would; returns the position after them. Nothing past the
// copy is written: the bytes ahead of pos are the oldest history, which a
// match of nearly the window's size still reads.
inline uint32_t copy_in_window(uint8_t* window, uint32_t pos, uint32_t length, uint32_t distance) {
  uint32_t source = (pos - distance) & WINDOW_MASK;
  if (pos + length <= WINDOW_SIZE && source + length <= WINDOW_SIZE) {
    // Neither range wraps, so plain pointers serve.
    uint8_t* out = window + pos;
    const uint8_t* in = window + source;
    if (source + 8 <= pos || source >= pos + length) {
      // Every piece reads only bytes that are final by then: the source is at
      // least 8 bytes behind, or ahead of the whole copy. The last piece may
      // overlap the one before; it writes the same bytes again.
      if (length >= 8) {
        uint32_t done = 0;
        for (; done + 8 <= length; done += 8) copy8(out + done, in + done);
        if (done < length) copy8(out + length - 8, in + length - 8);
      } else if (length >= 4) {
        copy4(out, in);
        copy4(out + length - 4, in + length - 4);
      } else if (length > 0) {
        out[0] = in[0];
        out[length >> 1] = in[length >> 1];
        out[length - 1] = in[length - 1];
      }
      return (pos + length) & WINDOW_MASK;
    }
    if (source < pos) {
      // A distance below 8 repeats a pattern of that period: once its first
      // `period` bytes (a multiple of the distance, at least 8) are written
      // one by one, the rest copies in pieces from period bytes back.
      uint32_t period = distance * ((8 + distance - 1) / distance);
      uint32_t done = 0;
      if (length >= period + 8) {
        for (; done < period; done++) out[done] = in[done];
        for (; done + 8 <= length; done += 8) copy8(out + done, out + done - period);
        copy8(out + length - 8, out + length - 8 - period);
        return (pos + length) & WINDOW_MASK;
      }
      for (; done < length; done++) out[done] = in[done];
      return (pos + length) & WINDOW_MASK;
    }
  }
  for (; length > 0; length--) {
    window[pos] = window[(pos - distance) & WINDOW_MASK];
    pos = (pos + 1) & WINDOW_MASK;
  }
  return pos;
}

}  // namespace

UnpackIo unbound_unpack_io() {
  return UnpackIo{nullptr, unbound_read_packed, unbound_write_unpacked};
}

KEEP_OUT_OF_LINE LzDecoder::LzDecoder()
    : io(unbound_unpack_io()),
      unpacked_limit(0),
      written_count(0),
      ppm_block_count(0),
      input(),
      window(nullptr),
      ppm(&input) {
  filter_run_count = 0;
  file_steps_left = VM_FILE_STEP_FLOOR;
  shared_steps_left = VM_SHARED_STEP_FLOOR;
  filter_step_count = 0;
  filter_skip_count = 0;
  input.io = &io;
  uint8_t no_lengths[MAX_HUFFMAN_SYMBOLS] = {};
  build_huffman_table(no_lengths, MAIN_SYMBOLS, &main_table);
  build_huffman_table(no_lengths, DISTANCE_SYMBOLS, &distance_table);
  build_huffman_table(no_lengths, LOW_OFFSET_SYMBOLS, &low_offset_table);
  build_huffman_table(no_lengths, LENGTH_SYMBOLS, &length_table);
  build_huffman_table(no_lengths, PRETABLE_SYMBOLS, &pretable);
  last_low_offset = 0;
  low_offset_repeats = 0;
  block_kind = BLOCK_LZ;
  init_state(false);
}

LzDecoder::~LzDecoder() {
  filters.discard();
  heap_free(window);
  input.release();
}

Status LzDecoder::allocate() {
  if (!input.allocate()) return out_of_memory();
  if (window) return STATUS_OK;
  window = static_cast<uint8_t*>(heap_alloc(WINDOW_SIZE));
  if (!window) return out_of_memory();
  // Matches that reach back before the start of the data read zeros from a
  // fresh decoder; later files leave their data behind.
  mem_fill(window, 0, WINDOW_SIZE);
  return STATUS_OK;
}

void LzDecoder::init_state(bool solid) {
  if (!solid) {
    tables_ready = false;
    for (uint32_t& distance : recent_distances) distance = 0;
    last_distance = 0;
    last_length = 0;
    mem_fill(previous_lengths, 0, sizeof previous_lengths);
    write_pos = 0;
    flushed_pos = 0;
    escape_char = PPM_DEFAULT_ESCAPE;
    filters.discard();
  }
  input.rewind();
  written_count = 0;
}

Status LzDecoder::decode_file(int method, bool solid) {
  if (!decoder_knows_version(method)) return STATUS_OK;
  FORWARD_IF_ERROR(allocate());
  init_state(solid);
  file_steps_left = VM_FILE_STEP_FLOOR;
  if (input.refill() && ((solid && tables_ready) || read_tables())) decode_loop();
  if (!ppm.out_of_memory && !filters.out_of_memory) return STATUS_OK;
  ppm.out_of_memory = false;
  filters.out_of_memory = false;
  return out_of_memory();
}

// The main loop. Each pass refills the input when it runs low, outputs the
// window before a match could overwrite what has not been output yet, and
// decodes. The flush comes while the gap to the unflushed data is at most
// what one pass writes, not only below it: a pass of exactly the gap's length
// would close it completely and make the whole window look flushed.
KEEP_OUT_OF_LINE void LzDecoder::decode_loop() {
  for (;;) {
    if (input.reader.byte_pos > input.refill_border && !input.refill()) break;
    uint32_t pass_output = block_kind == BLOCK_PPM ? MAX_PPM_STEP_OUTPUT : MAX_PASS_OUTPUT;
    if (flushed_pos != write_pos && ((flushed_pos - write_pos) & WINDOW_MASK) <= pass_output) {
      flush_window();
      if (written_count > unpacked_limit) return;
    }
    if (block_kind == BLOCK_PPM) {
      if (!decode_ppm_step()) break;
      continue;
    }
    uint32_t symbol = decode_lz_steps();
    if (symbol == SYMBOL_FILTER && !read_filter_record_lz()) break;
    if (symbol == SYMBOL_END_OF_BLOCK && !read_end_of_block()) break;
  }
  // Out of memory, the run ends: what is decoded is not output.
  if (ppm.out_of_memory || filters.out_of_memory) return;
  flush_window();
}

// One byte of a PPM block, or the escape byte and what its code asks for.
// False ends the file's data.
KEEP_OUT_OF_LINE bool LzDecoder::decode_ppm_step() {
  int c = ppm.decode_char();
  if (c < 0) return false;
  if (uint32_t(c) != escape_char) {
    window[write_pos] = uint8_t(c);
    write_pos = (write_pos + 1) & WINDOW_MASK;
    return true;
  }
  int code = ppm.decode_char();
  switch (code) {
    case -1:
    case PPM_ESCAPE_END_OF_FILE:
      return false;
    case PPM_ESCAPE_NEW_BLOCK:
      return read_tables();
    case PPM_ESCAPE_FILTER:
      return read_filter_record_ppm();
    case PPM_ESCAPE_MATCH:
      return copy_ppm_match();
    case PPM_ESCAPE_RUN: {
      int length = ppm.decode_char();
      if (length < 0) return false;
      write_pos = copy_in_window(window, write_pos, uint32_t(length) + PPM_RUN_LENGTH_BASE, 1);
      return true;
    }
    default:  // 1, and any other code: the escape byte as a literal
      window[write_pos] = uint8_t(escape_char);
      write_pos = (write_pos + 1) & WINDOW_MASK;
      return true;
  }
}

// Escape code 4: three distance bytes, most significant first, and a length.
bool LzDecoder::copy_ppm_match() {
  uint32_t distance = 0;
  for (int i = 0; i < 3; i++) {
    int b = ppm.decode_char();
    if (b < 0) return false;
    distance = (distance << 8) | uint32_t(b);
  }
  int length = ppm.decode_char();
  if (length < 0) return false;
  write_pos = copy_in_window(window, write_pos, uint32_t(length) + PPM_MATCH_LENGTH_BASE,
                             distance + PPM_MATCH_DISTANCE_BASE);
  return true;
}

// Decodes LZ steps for as long as the main loop would neither refill nor flush
// before them, with the input bits in a machine word and the window position
// in locals. Returns the symbol 256 or 257 that it leaves to the main loop, or
// CHECKS_DUE. It always decodes at least one step: the main loop calls it
// only with the input position at most at input_end, and one step reads at
// most 3 words past it, well inside the buffer's slack.
//
// Bit budget: a refill leaves at least REFILL_BITS (56 or 24) bits. A main
// code takes at most 15 and the length bits 5; a distance code 15, its high
// bits 14 and the low-offset code 15; a distance-cache length code 15 and its
// bits 5. A 32-bit word needs a refill between each of these.
KEEP_OUT_OF_LINE uint32_t LzDecoder::decode_lz_steps() {
  constexpr bool NARROW = WORD_BITS < 64;
  BitReader& reader = input.reader;
  WordBits in(reader);
  uint8_t* const out = window;
  uint32_t pos = write_pos;
  // Bytes that can be written before reaching data not yet output; kept above
  // what one pass writes, so that no pass closes the gap. Signed: a flush held
  // back by a filter range that cannot complete (damaged data) leaves less
  // than one pass, and the one pass made then must not wrap it.
  int32_t room = flushed_pos == pos ? int32_t(WINDOW_SIZE) : int32_t((flushed_pos - pos) & WINDOW_MASK);
  uint32_t stop = CHECKS_DUE;
  do {
    in.refill();
    uint32_t entry = lookup_code(main_table, in.bits);
    in.consume(entry & ENTRY_LENGTH_MASK);
    uint32_t symbol = entry >> 16;
    if (symbol < 256) {
      out[pos] = uint8_t(symbol);
      pos = (pos + 1) & WINDOW_MASK;
      room--;
      if (NARROW) continue;
      // A 64-bit word still holds a whole step after one literal.
      entry = lookup_code(main_table, in.bits);
      in.consume(entry & ENTRY_LENGTH_MASK);
      symbol = entry >> 16;
      if (symbol < 256) {
        out[pos] = uint8_t(symbol);
        pos = (pos + 1) & WINDOW_MASK;
        room--;
        continue;
      }
    }

    uint32_t length, distance;
    if (symbol >= SYMBOL_LONG_MATCH) {
      uint32_t slot = symbol - SYMBOL_LONG_MATCH;
      length = LENGTH_BASE[slot] + 3 + in.take(LENGTH_BITS[slot]);
      in.refill();
      entry = lookup_code(distance_table, in.bits);
      in.consume(entry & ENTRY_LENGTH_MASK);
      uint32_t distance_slot = entry >> 16;
      distance = DISTANCE_BASE[distance_slot] + 1;
      uint32_t extra_bits = DISTANCE_BITS[distance_slot];
      if (NARROW) in.refill();
      if (distance_slot < FIRST_LOW_OFFSET_SLOT) {
        distance += in.take(extra_bits);
      } else {
        if (extra_bits > 4) distance += in.take(extra_bits - 4) << 4;
        if (low_offset_repeats > 0) {
          low_offset_repeats--;
          distance += last_low_offset;
        } else {
          if (NARROW) in.refill();
          entry = lookup_code(low_offset_table, in.bits);
          in.consume(entry & ENTRY_LENGTH_MASK);
          uint32_t low_offset = entry >> 16;
          if (low_offset == LOW_OFFSET_REPEAT) {
            low_offset_repeats = LOW_OFFSET_REPEAT_COUNT;
            distance += last_low_offset;
          } else {
            distance += low_offset;
            last_low_offset = low_offset;
          }
        }
      }
      if (distance >= LONG_DISTANCE_1) {
        length++;
        if (distance >= LONG_DISTANCE_2) length++;
      }
      push_distance(recent_distances, distance);
      last_distance = distance;
      last_length = length;
    } else if (symbol >= SYMBOL_SHORT_MATCH) {
      uint32_t slot = symbol - SYMBOL_SHORT_MATCH;
      distance = SHORT_DISTANCE_BASE[slot] + 1 + in.take(SHORT_DISTANCE_BITS[slot]);
      length = 2;
      push_distance(recent_distances, distance);
      last_distance = distance;
      last_length = length;
    } else if (symbol >= SYMBOL_DISTANCE_CACHE) {
      uint32_t cache_entry = symbol - SYMBOL_DISTANCE_CACHE;
      distance = recent_distances[cache_entry];
      for (; cache_entry > 0; cache_entry--)
        recent_distances[cache_entry] = recent_distances[cache_entry - 1];
      recent_distances[0] = distance;
      in.refill();
      entry = lookup_code(length_table, in.bits);
      in.consume(entry & ENTRY_LENGTH_MASK);
      uint32_t slot = entry >> 16;
      length = LENGTH_BASE[slot] + 2 + in.take(LENGTH_BITS[slot]);
      last_distance = distance;
      last_length = length;
    } else if (symbol == SYMBOL_REPEAT_MATCH) {
      length = last_length;  // 0 before any match: nothing to copy
      distance = last_distance;
    } else {
      stop = symbol;
      break;
    }
    pos = copy_in_window(out, pos, length, distance);
    room -= int32_t(length);
  } while (in.loaded_to(reader) <= input.refill_border && room > int32_t(MAX_PASS_OUTPUT));
  in.store(&reader);
  write_pos = pos;
  return stop;
}

// After symbol 256: a 1 bit brings a new table set; 0 and a bit x end the
// file's data, x = 1 telling that the next file starts with a table set.
bool LzDecoder::read_end_of_block() {
  BitReader& reader = input.reader;
  if (reader.peek16() & 0x8000) {
    reader.skip_bits(1);
    tables_ready = false;
    return read_tables();
  }
  uint32_t bits = reader.read_bits(2);
  tables_ready = (bits & 1) == 0;
  return false;
}

bool LzDecoder::read_tables() {
  BitReader& reader = input.reader;
  if (reader.byte_pos > input.input_end - TABLE_HEADER_MARGIN && !input.refill()) return false;
  reader.align_to_byte();
  uint32_t header = reader.peek16();
  // The top bit is the first bit of the PPM block's header byte.
  if (header & HEADER_PPM_BLOCK) return start_ppm_block();
  block_kind = BLOCK_LZ;
  last_low_offset = 0;
  low_offset_repeats = 0;
  // Without the delta bit the new lengths are absolute; with it they are
  // added to the previous ones modulo 16.
  if (!(header & HEADER_DELTA_LENGTHS)) mem_fill(previous_lengths, 0, sizeof previous_lengths);
  reader.skip_bits(2);

  read_pretable();
  uint8_t lengths[TABLE_SET_LENGTHS];
  if (!read_code_lengths(lengths)) return false;
  tables_ready = true;
  if (reader.byte_pos > input.input_end) return false;

  build_huffman_table(lengths, MAIN_SYMBOLS, &main_table);
  build_huffman_table(lengths + DISTANCE_TABLE_START, DISTANCE_SYMBOLS, &distance_table);
  build_huffman_table(lengths + LOW_OFFSET_TABLE_START, LOW_OFFSET_SYMBOLS, &low_offset_table);
  build_huffman_table(lengths + LENGTH_TABLE_START, LENGTH_SYMBOLS, &length_table);
  mem_copy(previous_lengths, lengths, sizeof previous_lengths);
  return true;
}

KEEP_OUT_OF_LINE bool LzDecoder::start_ppm_block() {
  block_kind = BLOCK_PPM;
  ppm_block_count++;
  return ppm.init_block(&escape_char);
}

// The pre-table's 20 lengths, 4 bits each; 15 is followed by 4 bits z: z = 0
// means length 15, otherwise z + 2 zero lengths (not beyond the last). The
// table header's margin covers all of them.
void LzDecoder::read_pretable() {
  BitReader& reader = input.reader;
  uint8_t pre_lengths[PRETABLE_SYMBOLS];
  for (uint32_t i = 0; i < PRETABLE_SYMBOLS;) {
    uint32_t length = reader.read_bits(4);
    if (length == 15) {
      uint32_t zeros = reader.read_bits(4);
      if (zeros != 0) {
        for (zeros += 2; zeros > 0 && i < PRETABLE_SYMBOLS; zeros--) pre_lengths[i++] = 0;
        continue;
      }
    }
    pre_lengths[i++] = uint8_t(length);
  }
  build_huffman_table(pre_lengths, PRETABLE_SYMBOLS, &pretable);
}

// The table set's code lengths through the pre-table: deltas to the previous
// set's lengths, runs of the length before, and runs of zeros. False when the
// input cannot be refilled.
bool LzDecoder::read_code_lengths(uint8_t* lengths) {
  BitReader& reader = input.reader;
  for (uint32_t i = 0; i < TABLE_SET_LENGTHS;) {
    if (reader.byte_pos > input.input_end - TABLE_CODE_MARGIN && !input.refill()) return false;
    uint32_t code = decode_symbol(&reader, pretable);
    if (code < 16) {
      lengths[i] = uint8_t((code + previous_lengths[i]) & 15);
      i++;
      continue;
    }
    uint32_t run;
    if (code == PRE_REPEAT_SHORT || code == PRE_ZEROS_SHORT)
      run = 3 + reader.read_bits(3);
    else
      run = 11 + reader.read_bits(7);
    // A repeat at the very first length has nothing to repeat: it repeats 0.
    uint8_t value = 0;
    if ((code == PRE_REPEAT_SHORT || code == PRE_REPEAT_LONG) && i > 0) value = lengths[i - 1];
    for (; run > 0 && i < TABLE_SET_LENGTHS; run--) lengths[i++] = value;
  }
  return true;
}

void LzDecoder::write_output(const uint8_t* data, uint32_t size) {
  if (written_count >= unpacked_limit) return;
  int64_t room = unpacked_limit - written_count;
  uint32_t passed = int64_t(size) < room ? size : uint32_t(room);
  if (passed > 0) io.write_unpacked(io.context, data, passed);
  written_count += size;
}

void LzDecoder::write_range(uint32_t start, uint32_t end) {
  if (start <= end) {
    write_output(window + start, end - start);
  } else {
    write_output(window + start, WINDOW_SIZE - start);
    write_output(window, end);
  }
}

KEEP_OUT_OF_LINE bool LzDecoder::read_filter_record_lz() {
  BitReader& reader = input.reader;
  uint32_t flags = reader.read_bits(8);
  uint32_t length = flags & RECORD_BODY_LENGTH;
  if (length == RECORD_BODY_BYTE)
    length = reader.read_bits(8) + 7;
  else if (length == RECORD_BODY_WORD)
    length = reader.read_bits(16);
  else
    length++;
  GrowArray<uint8_t> body(length < VM_CODE_LIMIT ? length : VM_CODE_LIMIT);
  for (uint32_t i = 0; i < length; i++) {
    if (reader.byte_pos >= input.input_end - 1 && !input.refill() && i + 1 < length) return false;
    uint8_t byte = uint8_t(reader.read_bits(8));
    if (i < body.count()) body[i] = byte;
  }
  return filters.add(flags, body.data(), length, write_pos, flushed_pos);
}

bool LzDecoder::read_filter_record_ppm() {
  int flags = ppm.decode_char();
  if (flags < 0) return false;
  uint32_t length = uint32_t(flags) & RECORD_BODY_LENGTH;
  if (length == RECORD_BODY_BYTE) {
    int b = ppm.decode_char();
    if (b < 0) return false;
    length = uint32_t(b) + 7;
  } else if (length == RECORD_BODY_WORD) {
    int high = ppm.decode_char(), low = ppm.decode_char();
    if (high < 0 || low < 0) return false;
    length = uint32_t(high) << 8 | uint32_t(low);
  } else {
    length++;
  }
  GrowArray<uint8_t> body(length < VM_CODE_LIMIT ? length : VM_CODE_LIMIT);
  for (uint32_t i = 0; i < length; i++) {
    int byte = ppm.decode_char();
    if (byte < 0) return false;
    if (i < body.count()) body[i] = uint8_t(byte);
  }
  return filters.add(uint32_t(flags), body.data(), length, write_pos, flushed_pos);
}

// Writes the window from flushed_pos up to write_pos. Every pending range that
// starts in that part and is decoded completely goes out as its filters'
// result. A range not complete yet stops the flush at its start, to resume
// there later.
void LzDecoder::flush_window() {
  uint32_t border = flushed_pos;
  size_t index = 0;
  uint32_t start;
  while (filters.next_in_range(&index, border, (write_pos - border) & WINDOW_MASK, &start)) {
    if (border != start) {
      write_range(border, start);
      border = start;
    }
    FilteredRange result;
    if (!filters.run_ready(&index, window, (write_pos - border) & WINDOW_MASK, uint64_t(written_count), this,
                           &result)) {
      flushed_pos = border;
      return;
    }
    // Filtered output is passed on whole, not cut at the expected size.
    if (result.size > 0) io.write_unpacked(io.context, result.data, result.size);
    written_count += result.size;
    border = result.end;
  }
  write_range(border, write_pos);
  flushed_pos = write_pos;
}
