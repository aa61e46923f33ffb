// Turns the parser's tokens into the bit stream: blocks with a new table set
// wherever that pays, else the tables in force; low distance bits coded with
// the repeat symbol where runs allow; the end of each file's data.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/code_tables.h"
#include "pack/lz_tokens.h"

// Counters of what was written, for tests and tuning.
struct BlockStats {
  uint64_t main_symbols[MAIN_SYMBOLS] = {};
  uint64_t distance_slots[DISTANCE_SYMBOLS] = {};
  uint64_t low_offset_repeats = 0;   // low-offset symbols 16 written
  uint32_t table_sets = 0;           // table headers written
  uint32_t relative_table_sets = 0;  // of them, relative to the previous set
  uint32_t tables_kept_for_file = 0; // solid files that began with the tables in force
};

// Adds the symbols the tokens use (low-offset symbols as marked) to counts.
void count_tokens(const LzToken* tokens, size_t count, SymbolCounts* counts);
// The extra bits the tokens carry besides their symbols (low parts excluded).
uint64_t token_extra_bits(const LzToken* tokens, size_t count);

class BlockWriter {
public:
  BlockWriter();

  void set_output(BitWriter* out) { out_ = out; }
  // Where the bytes of filter records are: the index a filter token holds.
  void set_records(const std::vector<std::vector<uint8_t>>* records) { records_ = records; }
  // A stream starts: the decoder begins with a table set and no history.
  void start_stream();
  // Takes the tokens of one stretch of input; settled blocks are written.
  // The tokens' flags are used as scratch.
  void add_segment(LzToken* tokens, size_t count);
  // The tables the next segment could be coded with unchanged, or nothing
  // when a new table set follows anyway.
  const TableSet* tables_to_keep() const;
  // Takes either `kept` (a parse made for the tables to keep) coded with
  // those tables, or `free` like add_segment, whichever is smaller. Returns
  // whether `kept` was taken.
  bool add_segment_or_keep(LzToken* free, size_t free_count, LzToken* kept, size_t kept_count);
  // Writes what is pending and the end of the file's data: symbol 256, then
  // 0 and a 0 that lets the next file of a solid stream keep these tables
  // (it can still switch with a 256 of its own when new ones pay).
  void end_file();
  // Called when a solid file begins.
  void continue_stream();

  // ---- files whose last block stays open ---------------------------------
  // Ends the file's data like end_file, but where tokens are pending they
  // stay so, and the file's end (symbol 256, 0, 0) is written with them: the
  // files that follow share their block and its tables. Returns whether the
  // file was left open; if not, its data has been ended as by end_file.
  bool end_file_open();
  // Where the bits of the file begun after those left open go, once they are
  // written.
  void queue_output(std::vector<uint8_t>* sink) { waiting_outputs_.push_back(sink); }
  // Files left open whose data is not complete yet.
  size_t open_files() const { return open_files_; }
  // Writes what is pending, which completes every file left open.
  void close_files() {
    if (!pending_.empty()) emit_pending();
  }

  // ---- switches to and from PPM blocks ------------------------------------
  // Writes what is pending; where the decoder is inside an LZ block, the
  // block ends with symbol 256 and a 1, so that it reads a block header next.
  // Leaves the output at a byte boundary.
  void end_block_for_ppm();
  // A PPM block has ended (escape code 0, or 2 at a file's end): the decoder
  // reads a table set before the next LZ symbol.
  void after_ppm_block() { tables_active_ = false; }
  // Where a file's data ends in a PPM block but the decoder would keep LZ
  // tables for a solid successor, the block ends with escape code 0 and
  // this: the smallest table set (symbols 0 and 256), then 256, 0 and a 1,
  // which makes the next file start with a block header of its own.
  void end_file_without_tables();

  const BlockStats& stats() const { return stats_; }

private:
  void emit_pending();
  // Symbol 256 with the tables in force.
  void put_end_of_block();
  // A table header for set (relative to the previous lengths where that is
  // shorter); the set becomes the one in force.
  void write_table_set(const TableSet& set);
  // Bits of coding the counted symbols with a new table set of their own,
  // switched to from the tables in force.
  uint64_t fresh_bits(const SymbolCounts& counts) const;
  void write_with_active_tables(LzToken* tokens, size_t count);
  void write_tokens(const LzToken* tokens, size_t count);
  // Marks the long matches whose low bits the repeat symbol codes; with
  // `fixed`, only where that is cheaper under those tables. Returns the
  // last low part as the decoder will hold it.
  uint32_t mark_low_repeats(LzToken* tokens, size_t count, uint32_t last_low,
                            const TableSet* fixed);

  BitWriter* out_ = nullptr;
  const std::vector<std::vector<uint8_t>>* records_ = nullptr;
  bool tables_active_ = false;  // the decoder holds tables it would use now
  TableSet active_;
  uint8_t previous_lengths_[TABLE_SET_LENGTHS];  // the decoder's previous lengths
  uint32_t last_low_offset_ = 0;
  std::vector<LzToken> pending_;  // tokens of the block whose tables are not yet fixed
  SymbolCounts pending_counts_;
  bool file_started_ = false;  // a solid file has begun and not yet written anything
  size_t open_files_ = 0;
  std::deque<std::vector<uint8_t>*> waiting_outputs_;  // of the files begun after those left open
  BlockStats stats_;
};
