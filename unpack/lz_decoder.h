// The LZ decoder of method-29/36 streams: Huffman-coded literals and matches
// over a 4 MB circular window, read from the packed data of one file at a time
// and written out in large pieces. Files of a solid stream continue the window,
// the tables and the match history of the file before.
#pragma once
#include <stdint.h>

#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"
#include "unpack/huffman.h"
#include "unpack/lz_tables.h"
#include "unpack/ppm_decoder.h"
#include "unpack/unpack_io.h"

// The decoding tables of a table set and of its pre-table. Root bits trade
// the time to build a table (every table set builds all five) against how
// often a code needs the second lookup.
typedef HuffmanTable<MAIN_SYMBOLS, 11> MainTable;
typedef HuffmanTable<DISTANCE_SYMBOLS, 10> DistanceTable;
typedef HuffmanTable<LOW_OFFSET_SYMBOLS, 9> LowOffsetTable;
typedef HuffmanTable<LENGTH_SYMBOLS, 9> LengthTable;
typedef HuffmanTable<PRETABLE_SYMBOLS, 10> PreTable;

enum BlockKind : uint8_t { BLOCK_LZ, BLOCK_PPM };

// A program sent once and reusable by number.
struct FilterDefinition {
  FilterProgram program;
  uint32_t exec_count;   // how many later records reused it
  uint32_t last_length;  // block length of its last use
};

// One use of a definition on one window range, waiting until the range is
// decoded.
struct PendingFilter {
  uint32_t block_start;
  uint32_t block_length;
  uint32_t exec_count;
  // The range starts where unflushed data lies only after the window turns:
  // the next flush leaves this filter alone once.
  bool next_window;
  FilterProgram program;  // runs the definition's commands with its own data
};

// Filter programs and the output ranges waiting for them. Entries of pending
// are in record order; an empty entry is null.
struct FilterState {
  FilterVm vm;
  GrowArray<FilterDefinition*> definitions;
  GrowArray<PendingFilter*> pending;
  uint32_t last_filter;
  uint32_t pending_count;  // non-empty entries of pending
  // What the definitions and pending filters hold, counted the same on every
  // platform; a record that would take it past the budget is refused.
  uint32_t held_bytes;
};

class LzDecoder {
public:
  // Allocates the window and the input buffer (a failure is the memory error)
  // and starts from a clean, non-solid state.
  LzDecoder();
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Decodes the current file. Methods 29 and 36 are decoded alike; any other
  // returns at once. solid: the file continues the previous file's stream.
  // Set io and unpacked_limit first. There is no result: damaged data ends the
  // output early or makes it wrong, which the caller's CRC check shows.
  void decode_file(int method, bool solid);

  // Where packed bytes come from and unpacked bytes go; set by the owner.
  UnpackIo io;
  // Expected unpacked size of the current file: output through write_output
  // stops there, and decoding stops at the next flush past it.
  int64_t unpacked_limit;
  // Bytes passed on as output for the current file.
  int64_t written_count;
  // Over the decoder's life, for technical listings: PPM blocks begun and
  // filters run.
  uint32_t ppm_block_count;
  uint32_t filter_run_count;
  // The filter machine's work (bounded as filter_vm.h says): what is left of
  // the current file's floor and of the floor shared by the files since the
  // owner last set it (for each archive; VM_SHARED_STEP_FLOOR at first), and
  // over the decoder's life the steps taken and the runs not made.
  int32_t file_steps_left;
  int32_t shared_steps_left;
  uint64_t filter_step_count;
  uint32_t filter_skip_count;

  // ---- shared with the PPM blocks and the filters -----------------------
  // Appends to the input buffer from io; false when the reader has run past
  // the data or the data cannot be read. A source at its end is no failure.
  bool refill_input();
  // Passes output on, cut at unpacked_limit; written_count counts it in full.
  void write_output(const uint8_t* data, uint32_t size);
  // write_output of window[start .. end), wrapping at the window end.
  void write_range(uint32_t start, uint32_t end);
  // Outputs the window from flushed_pos up to write_pos.
  void flush_window();
  // Reads a table set (or switches to a PPM block); false on damaged data.
  bool read_tables();
  // Drops every definition and pending filter.
  void discard_filters();
  // A filter record after main symbol 257; false ends the file's data.
  bool read_filter_record_lz();
  // A filter record after the escape byte and code 3 of a PPM block.
  bool read_filter_record_ppm();
  // The next input byte for PPM blocks; past the data, zeros, and the reader
  // is left past input_end so that the main loop's refill ends decoding.
  uint32_t next_input_byte();
  // Takes one record's flags and body (the body is read as at most the first
  // VM_CODE_LIMIT bytes); false on an invalid record.
  bool add_filter(uint32_t flags, const uint8_t* body, uint32_t body_length);

  BitReader reader;
  int32_t input_end;      // valid bytes at the start of reader.buffer
  int32_t refill_border;  // input_end - 30: the main loop refills beyond it

  uint8_t* window;       // WINDOW_SIZE bytes of history and pending output
  uint32_t write_pos;    // next window position written
  uint32_t flushed_pos;  // first window position not yet output

  uint32_t recent_distances[4];  // most recent first
  uint32_t last_distance;        // the last match, repeated by symbol 258
  uint32_t last_length;
  uint32_t last_low_offset;     // the low four distance bits of the last coded low part
  uint32_t low_offset_repeats;  // long matches still to reuse last_low_offset

  MainTable main_table;
  DistanceTable distance_table;
  LowOffsetTable low_offset_table;
  LengthTable length_table;
  PreTable pretable;
  uint8_t previous_lengths[TABLE_SET_LENGTHS];  // of the last table set read
  bool tables_ready;  // the next file of a solid stream can reuse the tables

  BlockKind block_kind;
  uint32_t escape_char;  // escape byte of PPM blocks
  PpmDecoder ppm;        // the model survives LZ blocks and solid files
  FilterState filters;

private:
  void init_state(bool solid);
  bool read_end_of_block();
  void decode_loop();
  uint32_t decode_lz_steps();
  bool decode_ppm_step();
  void run_filter(PendingFilter* filter);
  void remove_pending(size_t index);
};
