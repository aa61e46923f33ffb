// The LZ encoder: writes the packed data of files as LZ streams the decoder
// reads, at a chosen level from fast to thorough. Files of a solid stream go
// through one encoder one after another and share its window and tables.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/block_writer.h"
#include "pack/code_tables.h"
#include "pack/filter_encoder.h"
#include "pack/lz_parser.h"
#include "pack/match_finder.h"
#include "pack/ppm_encoder.h"
#include "pack/price_model.h"

// Levels: 1 greedy and 2 lazy parsing over hash chains; 3 to 5 near-optimal
// parsing over binary trees, searching deeper and parsing twice from 4 on.
// Every level searches the whole window, and the same input at the same
// level always gives the same bytes.
constexpr int LZ_LEVEL_FASTEST = 1;
constexpr int LZ_LEVEL_DEFAULT = 3;
constexpr int LZ_LEVEL_BEST = 5;
// Input after which a level with PPM blocks chooses its coding again.
constexpr size_t CODING_STRETCH_BYTES = 1 << 20;
// The PPM model of the best level: what a decoder of its PPM blocks allocates.
constexpr uint32_t LZ_BEST_PPM_MEMORY_MB = 128;

// Holds about 30 MB (levels 1, 2) or 46 MB (3 to 5) for the window and the
// search structures, whatever the input size.
class LzEncoder {
public:
  // Levels outside LZ_LEVEL_FASTEST..LZ_LEVEL_BEST are clamped.
  explicit LzEncoder(int level = LZ_LEVEL_DEFAULT);
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Starts a file whose packed bytes are appended to *sink (which must live
  // until end_file). With solid, the file continues the stream of the
  // previous one, and the decoder must decode it as solid too; for the first
  // file of an encoder solid is ignored.
  void begin_file(std::vector<uint8_t>* sink, bool solid);
  // Adds the file's next bytes; packed bytes may reach the sink at once.
  void encode(const uint8_t* data, size_t size);
  // Writes the rest of the file's packed data, which ends on a byte boundary
  // where the decoder stops. With open file ends, the file's last block may
  // stay open instead (see set_open_file_ends).
  void end_file();

  // Whether a file of a solid stream may end with its last block still open,
  // so that the files after it share the block's tables (for many small
  // files they cost more than the files' data). The file's data is then
  // complete only once open_files() no longer counts it: when a later block
  // is written, or with close_files(). Off by default.
  void set_open_file_ends(bool enabled) { open_file_ends_ = enabled; }
  size_t open_files() const { return blocks_.open_files(); }
  void close_files() { blocks_.close_files(); }

  int level() const { return level_; }
  const BlockStats& stats() const { return blocks_.stats(); }

  // Whether blocks that look like x86 code go through the x86 filter (on by
  // default). Set before a stream starts.
  void set_filters(bool enabled) { filters_enabled_ = enabled; }
  // Whether files that read as text may be coded with PPM where a trial shows
  // that it pays (from level 3 on). Set before a stream starts.
  void set_ppm(bool enabled) {
    if (!enabled) ppm_order_ = 0;
  }
  // PPM blocks begun so far, and matches coded inside them.
  uint32_t ppm_blocks() const { return ppm_blocks_; }
  uint32_t ppm_matches() const { return ppm_matches_; }

private:
  enum FileCoding : uint8_t { CODING_UNDECIDED, CODING_LZ, CODING_PPM };
  // Whether input is held for the next choice of coding: at a file's start
  // and after every CODING_STRETCH_BYTES of input, where PPM blocks may be chosen.
  bool choosing() const {
    return coding_ == CODING_UNDECIDED || (ppm_order_ != 0 && since_choice_ >= CODING_STRETCH_BYTES);
  }
  // Chooses LZ or PPM for what follows from the sample held, switches the
  // block kind where it changes, and passes the sample on.
  void decide_coding(bool file_end);
  void switch_coding(FileCoding chosen);
  void pass_on(const uint8_t* data, size_t size);
  void encode_lz(const uint8_t* data, size_t size);
  void encode_ppm(const uint8_t* data, size_t size);
  // Starts a PPM block; false when the model's memory cannot be had.
  bool begin_ppm();
  void end_ppm_file();
  void end_ppm_block(uint32_t code);
  void move_ppm_output();
  void code_ppm_stretch(uint32_t end);
  // Whether the 32 bytes at piece match a fingerprint of the stream's input.
  bool seen_before(const uint8_t* piece) const;
  // Fingerprints of the stream's input, and how much of a sample repeats it.
  void note_history(const uint8_t* data, size_t size);
  size_t repeated_bytes(const uint8_t* data, size_t size) const;
  // Packed size of data with a fresh model of the level's order.
  size_t ppm_trial_size(const uint8_t* data, size_t size);

  void parse_available(bool file_end);
  // Drops the oldest window's worth of the finder's buffer; positions fall.
  void slide_window();
  // Feeds input to the match finder, parsing and sliding as it fills.
  void append_input(const uint8_t* data, size_t size);
  // Cuts the held input into blocks (whole frames or rows where the file
  // holds samples or pixels) and passes them on; at the file's end the rest.
  void cut_filter_blocks(bool file_end);
  // Filters a block where that pays and passes it on.
  void take_filter_block(const uint8_t* block, uint32_t size);
  // Packed size of data on its own at the fastest level.
  size_t trial_size(const uint8_t* data, size_t size);
  // Puts the records of the planned filters that start inside the tokens
  // (which begin at input position from) before the token they start in.
  void insert_records(std::vector<LzToken>* tokens, uint32_t from, FilterRecordWriter* writer);

  int level_;
  bool optimal_;
  uint32_t nice_length_;
  std::unique_ptr<MatchFinder> finder_;
  std::unique_ptr<LazyParser> lazy_;
  std::unique_ptr<OptimalParser> optimal_parser_;
  BitWriter bits_;
  BlockWriter blocks_;
  PriceModel prices_;
  SymbolCounts history_;  // decaying sum of recent token counts
  LzState state_;
  uint32_t cursor_ = 1;  // next position to parse
  bool stream_started_ = false;
  std::vector<LzToken> tokens_;
  OptimalParser::KeptParse kept_;

  bool filters_enabled_ = true;
  bool open_file_ends_ = false;
  std::vector<uint8_t> filter_block_;  // input held until a whole block can be tested
  bool layout_known_ = false;          // the file's head has been looked at
  MediaLayout media_;
  uint64_t file_position_ = 0;         // input of the current file passed on so far
  std::deque<PlannedFilter> planned_;  // filters whose records are not yet placed
  FilterRecordWriter record_writer_;
  std::vector<std::vector<uint8_t>> records_;  // bytes of the records that tokens name
  std::unique_ptr<LzEncoder> trial_;  // the fastest level, for trials of filters
  std::vector<uint8_t> trial_output_;

  uint32_t ppm_order_ = 0;  // 0: files are never coded with PPM
  uint32_t ppm_memory_mb_ = 0;
  FileCoding coding_ = CODING_UNDECIDED;
  FileCoding last_coding_ = CODING_LZ;
  std::vector<uint8_t> undecided_;  // input held until the coding is chosen
  size_t since_choice_ = 0;         // input passed on since the last choice
  std::unique_ptr<PpmEncoder> ppm_;
  std::unique_ptr<PpmEncoder> ppm_trial_;
  bool ppm_model_known_ = false;  // the decoder holds the stream's model
  bool tables_ready_ = false;     // the decoder keeps its LZ tables for a solid successor
  GrowArray<uint8_t> ppm_output_;
  uint32_t ppm_blocks_ = 0;
  uint32_t ppm_matches_ = 0;
  std::vector<uint32_t> fingerprints_;  // of 32-byte pieces of the stream's input
  std::vector<uint32_t> fingerprints_set_;  // entries to clear for a new stream
};

// One buffer as one non-solid file; with ppm_blocks false, LZ blocks only.
std::vector<uint8_t> lz_compress(const uint8_t* data, size_t size, int level = LZ_LEVEL_DEFAULT,
                                 bool ppm_blocks = true);
