// The LZ decoder of method-29/36 streams: Huffman-coded literals and matches
// over a 4 MB circular window, read from the packed data of one file at a time
// and written out in large pieces. Files of a solid stream continue the window,
// the tables and the match history of the file before.
#pragma once
#include <stdint.h>

#include "platform/status.h"
#include "unpack/filter_scheduler.h"
#include "unpack/huffman.h"
#include "unpack/lz_tables.h"
#include "unpack/packed_input.h"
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

// The filter counts and step floors (FilterWork) are the decoder's own
// fields, which its owner reads and sets by name.
class LzDecoder : public FilterWork {
public:
  // Starts from a clean, non-solid state; the window and the input buffer
  // come with allocate.
  LzDecoder();
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window and the input buffer, unless that is done; when the
  // memory cannot be had, logs it and returns STATUS_MEMORY. decode_file calls
  // it first.
  Status allocate();
  // Decodes the current file. The unpack versions of methods.h are decoded
  // alike; any other returns at once. solid: the file continues the previous
  // file's stream. Set io and unpacked_limit first. Damaged data is no
  // failure: it ends the output early or makes it wrong, which the caller's
  // CRC check shows. STATUS_MEMORY (logged) when the window, a PPM model or a
  // filter could not get its memory; decoding stops there.
  Status decode_file(int method, bool solid);

  // Where packed bytes come from and unpacked bytes go; set by the owner.
  UnpackIo io;
  // Expected unpacked size of the current file: output through write_output
  // stops there, and decoding stops at the next flush past it.
  int64_t unpacked_limit;
  // Bytes passed on as output for the current file.
  int64_t written_count;
  // Over the decoder's life, for technical listings: PPM blocks begun.
  uint32_t ppm_block_count;

  // ---- the parts of a stream ----------------------------------------------
  // Passes output on, cut at unpacked_limit; written_count counts it in full.
  void write_output(const uint8_t* data, uint32_t size);
  // write_output of window[start .. end), wrapping at the window end.
  void write_range(uint32_t start, uint32_t end);
  // Outputs the window from flushed_pos up to write_pos.
  void flush_window();
  // Reads a table set (or switches to a PPM block); false on damaged data.
  bool read_tables();
  // A filter record after main symbol 257; false ends the file's data.
  bool read_filter_record_lz();
  // A filter record after the escape byte and code 3 of a PPM block.
  bool read_filter_record_ppm();

  PackedInput input;  // read as bits here and as bytes by the PPM blocks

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
  FilterScheduler filters;

private:
  void init_state(bool solid);
  bool read_end_of_block();
  bool start_ppm_block();
  void read_pretable();
  bool read_code_lengths(uint8_t* lengths);
  void decode_loop();
  uint32_t decode_lz_steps();
  bool decode_ppm_step();
  bool copy_ppm_match();
};
