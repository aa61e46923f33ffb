// LZ encoder driver: feeds input through the match finder and the level's
// parser in stretches and hands the tokens to the block writer.
#include "pack/lz_encoder.h"

#include <string.h>

#include <algorithm>

namespace {

// Input parsed per stretch.
constexpr uint32_t STRETCH = 1 << 15;
// Input per segment: the block writer decides on new tables per segment.
constexpr uint32_t SEGMENT = 1 << 13;
// Bytes a filter must save in a trial to be used: about what its record
// and the program's code cost.
constexpr size_t FILTER_RECORD_COST = 16;
// Input held back from parsing until more arrives, so that no match is cut
// short by the end of what has arrived so far.
constexpr uint32_t HOLD_BACK = 1024;
// A full buffer is always parsed far enough to slide.
static_assert(STRETCH + HOLD_BACK + ENCODER_MAX_MATCH < MatchFinder::INPUT_ROOM,
              "the parser must get past the slide point");

struct LevelSettings {
  MatchFinderKind finder;
  uint32_t depth;
  uint32_t nice_length;
  uint32_t hash_bits;
  bool optimal;
  uint32_t lazy_steps;  // lazy parser
  uint32_t passes;      // optimal parser
  uint32_t ppm_order;   // 0: no PPM blocks
  uint32_t ppm_memory_mb;
};

const LevelSettings LEVELS[5] = {
    {FINDER_HASH_CHAIN, 4, 32, 20, false, 0, 0, 0, 0},
    {FINDER_HASH_CHAIN, 16, 48, 20, false, 1, 0, 0, 0},
    {FINDER_BINARY_TREE, 12, 32, 20, true, 0, 1, 0, 0},
    {FINDER_BINARY_TREE, 32, 64, 20, true, 0, 2, 6, 32},
    {FINDER_BINARY_TREE, 128, 192, 20, true, 0, 2, 12, LZ_BEST_PPM_MEMORY_MB},
};

// Input looked at before a file's coding is chosen; a trial codes it both ways.
constexpr size_t CODING_SAMPLE = 1 << 17;

// Files smaller than this keep the coding of the file before them in a solid
// stream: a trial says little, and a switch costs more than it can save.
constexpr size_t CODING_SMALL_FILE = 2048;
// PPM is chosen when its trial is at most this share (in 1/64) of the fastest
// LZ level's, about what the thorough levels gain over the fastest. On the
// benchmark's text, prose and source files 52 left 3 to 6 % on the table
// and 60 gained nothing more.
constexpr size_t PPM_SHARE_OF_FAST_LZ = 56;
// The model of the trials: the level's order in a heap this large.
constexpr uint32_t PPM_TRIAL_MEMORY_MB = 16;

// Text: hardly any control characters besides tab, line and page breaks,
// carriage return and escape (bytes from 0x80 on are taken as text too).
bool reads_as_text(const uint8_t* data, size_t size) {
  size_t control = 0;
  for (size_t i = 0; i < size; i++) {
    uint8_t b = data[i];
    control += (b < 0x20 && !(b >= 9 && b <= 13) && b != 0x1B) || b == 0x7F;
  }
  return control * 64 <= size;
}

// Repeats of earlier input are found by fingerprints of 32-byte pieces: of the
// stream's input at every 32nd byte, looked up at every byte of a sample.
constexpr uint32_t REPEAT_PIECE = 32;
constexpr uint32_t FINGERPRINT_BITS = 20;
constexpr uint32_t FINGERPRINT_MULTIPLIER = 0x9E3779B1;
// A sample with this share (in 1/64) of its bytes in repeats goes to LZ,
// whose window reaches them; PPM would code them byte by byte.
constexpr size_t LZ_REPEAT_SHARE = 16;

uint32_t piece_hash(const uint8_t* p) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < REPEAT_PIECE; i++) h = h * FINGERPRINT_MULTIPLIER + p[i];
  return h;
}

// Matches inside PPM blocks: escape code 4 copies 32 to 287 bytes, code 5
// repeats the byte before 4 to 259 times. The codes and their numbers go
// through the model like text and disturb its statistics: on the benchmark's
// text, source and prose, matches from 128 bytes on pay, from 64 they cost.
constexpr uint32_t PPM_MIN_MATCH = 128;

// The low five bits of a PPM block header for an order.
uint32_t ppm_order_bits(uint32_t order) { return order <= 16 ? order - 1 : 15 + (order - 16) / 3; }

}  // namespace

LzEncoder::LzEncoder(int level) {
  if (level < LZ_LEVEL_FASTEST) level = LZ_LEVEL_FASTEST;
  if (level > LZ_LEVEL_BEST) level = LZ_LEVEL_BEST;
  level_ = level;
  const LevelSettings& s = LEVELS[level - 1];
  optimal_ = s.optimal;
  nice_length_ = s.nice_length;
  ppm_order_ = s.ppm_order;
  ppm_memory_mb_ = s.ppm_memory_mb;
  finder_ = std::make_unique<MatchFinder>(
      MatchFinderParams{s.finder, s.depth, s.nice_length, s.hash_bits});
  if (optimal_)
    optimal_parser_ = std::make_unique<OptimalParser>(s.passes);
  else
    lazy_ = std::make_unique<LazyParser>(s.lazy_steps);
  history_.clear();
  memset(&state_, 0, sizeof state_);
  prices_.set_initial();
}

LzEncoder::~LzEncoder() = default;

void LzEncoder::begin_file(std::vector<uint8_t>* sink, bool solid) {
  // A file that is not solid may be read on its own: the files left open
  // before it are completed first.
  if (!solid) close_files();
  if (blocks_.open_files() > 0)
    blocks_.queue_output(sink);
  else
    bits_.set_output(sink);
  blocks_.set_output(&bits_);
  blocks_.set_records(&records_);
  file_position_ = 0;
  filter_block_.clear();
  layout_known_ = false;
  media_ = MediaLayout();
  // Without PPM blocks there is nothing to choose: the input goes straight on.
  coding_ = ppm_order_ != 0 ? CODING_UNDECIDED : CODING_LZ;
  undecided_.clear();
  since_choice_ = 0;
  if (!solid || !stream_started_) {
    // A file that is not solid may be read on its own: it starts a model of
    // its own, and its decoder holds no tables to keep.
    ppm_model_known_ = false;
    tables_ready_ = false;
    last_coding_ = CODING_LZ;
    // The decoder drops its filter programs for a file that is not solid.
    record_writer_.reset();
    finder_->forget_history(cursor_);
    for (uint32_t i : fingerprints_set_) fingerprints_[i] = 0;
    fingerprints_set_.clear();
    memset(&state_, 0, sizeof state_);
    blocks_.start_stream();
    history_.clear();
    prices_.set_initial();
  } else {
    blocks_.continue_stream();
  }
  stream_started_ = true;
}

void LzEncoder::encode(const uint8_t* data, size_t size) {
  while (size > 0) {
    if (choosing()) {
      size_t take = std::min(size, CODING_SAMPLE - undecided_.size());
      undecided_.insert(undecided_.end(), data, data + take);
      data += take;
      size -= take;
      if (undecided_.size() == CODING_SAMPLE) decide_coding(false);
      continue;
    }
    // Levels with PPM blocks choose again after every CODING_STRETCH_BYTES of input.
    size_t take = ppm_order_ != 0 ? std::min(size, CODING_STRETCH_BYTES - since_choice_) : size;
    pass_on(data, take);
    data += take;
    size -= take;
  }
}

void LzEncoder::pass_on(const uint8_t* data, size_t size) {
  if (ppm_order_ != 0) note_history(data, size);
  since_choice_ += size;
  if (coding_ == CODING_PPM)
    encode_ppm(data, size);
  else
    encode_lz(data, size);
}

void LzEncoder::note_history(const uint8_t* data, size_t size) {
  if (fingerprints_.empty()) fingerprints_.assign(size_t(1) << FINGERPRINT_BITS, 0);
  for (size_t i = 0; i + REPEAT_PIECE <= size; i += REPEAT_PIECE) {
    uint32_t h = piece_hash(data + i);
    uint32_t& entry = fingerprints_[h >> (32 - FINGERPRINT_BITS)];
    if (entry == 0) fingerprints_set_.push_back(h >> (32 - FINGERPRINT_BITS));
    entry = h | 1;
  }
}

// Bytes of data that lie in pieces seen earlier in the stream.
size_t LzEncoder::repeated_bytes(const uint8_t* data, size_t size) const {
  if (fingerprints_.empty() || size < REPEAT_PIECE) return 0;
  // The hash of the piece at i rolls on: drop the byte that leaves it, times
  // the multiplier to the power of the piece's length - 1.
  uint32_t top = 1;
  for (uint32_t i = 1; i < REPEAT_PIECE; i++) top *= FINGERPRINT_MULTIPLIER;
  size_t covered = 0;
  uint32_t h = piece_hash(data);
  for (size_t i = 0;;) {
    if (fingerprints_[h >> (32 - FINGERPRINT_BITS)] == (h | 1)) {
      covered += REPEAT_PIECE;
      i += REPEAT_PIECE;
      if (i + REPEAT_PIECE > size) break;
      h = piece_hash(data + i);
      continue;
    }
    if (i + REPEAT_PIECE >= size) break;
    h = (h - data[i] * top) * FINGERPRINT_MULTIPLIER + data[i + REPEAT_PIECE];
    i++;
  }
  return covered;
}

void LzEncoder::encode_lz(const uint8_t* data, size_t size) {
  if (!filters_enabled_) {
    append_input(data, size);
    return;
  }
  // In pieces, so that little more than a block is ever held.
  while (size > 0) {
    size_t piece = size < X86_FILTER_BLOCK ? size : X86_FILTER_BLOCK;
    filter_block_.insert(filter_block_.end(), data, data + piece);
    data += piece;
    size -= piece;
    cut_filter_blocks(false);
  }
}

void LzEncoder::end_file() {
  if (coding_ == CODING_UNDECIDED || !undecided_.empty()) decide_coding(true);
  if (coding_ == CODING_PPM) {
    end_ppm_file();
  } else {
    if (filters_enabled_) cut_filter_blocks(true);
    parse_available(true);
    // Filter records are kept only until the file's tokens are written.
    if (open_file_ends_ && records_.empty())
      blocks_.end_file_open();
    else
      blocks_.end_file();
    tables_ready_ = true;
  }
  last_coding_ = coding_;
  // Every record has been written with the file's last tokens.
  records_.clear();
}

// ---- PPM blocks -------------------------------------------------------------

void LzEncoder::decide_coding(bool file_end) {
  const uint8_t* data = undecided_.data();
  size_t sample = undecided_.size();
  FileCoding chosen = CODING_LZ;
  if (sample > 0 && reads_as_text(data, sample) &&
      repeated_bytes(data, sample) * 64 < sample * LZ_REPEAT_SHARE) {
    if (file_end && sample < CODING_SMALL_FILE)
      chosen = coding_ == CODING_UNDECIDED ? last_coding_ : coding_;
    else if (ppm_trial_size(data, sample) * 64 <= trial_size(data, sample) * PPM_SHARE_OF_FAST_LZ)
      chosen = CODING_PPM;
  }
  switch_coding(chosen);
  since_choice_ = 0;
  std::vector<uint8_t> held;
  held.swap(undecided_);
  pass_on(held.data(), held.size());
}

void LzEncoder::switch_coding(FileCoding chosen) {
  bool mid_file = coding_ != CODING_UNDECIDED;
  if (chosen == coding_) return;
  if (chosen == CODING_PPM) {
    if (coding_ == CODING_LZ) {
      // What came in so far goes out in LZ blocks first.
      if (filters_enabled_) cut_filter_blocks(true);
      parse_available(true);
    }
    if (!begin_ppm()) chosen = CODING_LZ;
  } else if (coding_ == CODING_PPM) {
    // Escape code 0: the decoder reads a table set next.
    end_ppm_block(PPM_ESCAPE_NEW_BLOCK);
    blocks_.after_ppm_block();
  }
  // A file with an LZ part leaves its decoder with tables to keep.
  if (mid_file) tables_ready_ = true;
  coding_ = chosen;
}

size_t LzEncoder::ppm_trial_size(const uint8_t* data, size_t size) {
  if (!ppm_trial_) {
    ppm_trial_ = std::make_unique<PpmEncoder>();
    if (!ppm_trial_->start(ppm_order_, PPM_TRIAL_MEMORY_MB)) return SIZE_MAX / 64;
  } else {
    ppm_trial_->model.start_model(ppm_order_);
  }
  ppm_output_.set_size(0);
  ppm_trial_->coder.out = &ppm_output_;
  ppm_trial_->coder.start();
  for (size_t i = 0; i < size; i++) ppm_trial_->encode_char(data[i]);
  ppm_trial_->coder.flush();
  size_t result = ppm_output_.count();
  ppm_output_.set_size(0);
  return result;
}

bool LzEncoder::begin_ppm() {
  bool new_model = !ppm_model_known_;
  if (new_model) {
    if (!ppm_) ppm_ = std::make_unique<PpmEncoder>();
    if (!ppm_->start(ppm_order_, ppm_memory_mb_)) return false;
  }
  // The decoder reads a block header here: at the start of a file whose
  // decoder holds no tables to keep, or after the LZ block in force ends.
  blocks_.end_block_for_ppm();
  uint32_t flags = PPM_BLOCK_HEADER_TOP | (new_model ? PPM_HEADER_NEW_MODEL | ppm_order_bits(ppm_order_) : 0);
  bits_.put(flags, 8);
  if (new_model) bits_.put(ppm_memory_mb_ - 1, 8);
  ppm_model_known_ = true;
  ppm_output_.set_size(0);
  ppm_->coder.out = &ppm_output_;
  ppm_->coder.start();
  ppm_blocks_++;
  return true;
}

void LzEncoder::encode_ppm(const uint8_t* data, size_t size) {
  // The bytes go into the window as well: later LZ blocks copy from them, and
  // long repeats inside the PPM block are coded as matches from it.
  while (size > 0) {
    size_t taken = finder_->append(data, size);
    data += taken;
    size -= taken;
    if (taken > 0) {
      code_ppm_stretch(finder_->end());
    } else if (finder_->can_slide(cursor_)) {
      slide_window();
    }
  }
  move_ppm_output();
}

// Codes the window's bytes from cursor_ up to end in the PPM block: each
// byte through the model, except where a long stretch repeats earlier bytes
// (a piece of it has been seen before): such a stretch is a match, escape
// code 4 (or 5 for a run of one byte), which the model does not see.
void LzEncoder::code_ppm_stretch(uint32_t end) {
  const uint8_t* window = finder_->data();
  MatchCandidate found[MAX_CANDIDATES];
  while (cursor_ < end) {
    uint32_t p = cursor_;
    if (end - p >= PPM_MIN_MATCH && seen_before(window + p)) {
      uint32_t limit = std::min<uint32_t>(end - p, PPM_MATCH_MAX_LENGTH);
      uint32_t count = finder_->find(p, limit, found);
      if (count > 0 && found[count - 1].length >= PPM_MIN_MATCH) {
        uint32_t length = found[count - 1].length, distance = found[count - 1].distance;
        if (distance == 1) {
          length = std::min(length, PPM_RUN_MAX_LENGTH);
          ppm_->encode_char(PPM_DEFAULT_ESCAPE);
          ppm_->encode_char(PPM_ESCAPE_RUN);
          ppm_->encode_char(length - PPM_RUN_LENGTH_BASE);
        } else {
          ppm_->encode_char(PPM_DEFAULT_ESCAPE);
          ppm_->encode_char(PPM_ESCAPE_MATCH);
          uint32_t coded = distance - PPM_MATCH_DISTANCE_BASE;
          ppm_->encode_char(coded >> 16 & 0xFF);
          ppm_->encode_char(coded >> 8 & 0xFF);
          ppm_->encode_char(coded & 0xFF);
          ppm_->encode_char(length - PPM_MATCH_LENGTH_BASE);
        }
        if (length > 1) finder_->skip(p + 1, length - 1);
        cursor_ += length;
        ppm_matches_++;
        continue;
      }
    } else {
      finder_->skip(p, 1);
    }
    uint8_t byte = window[p];
    ppm_->encode_char(byte);
    if (byte == PPM_DEFAULT_ESCAPE) ppm_->encode_char(PPM_ESCAPE_LITERAL);
    cursor_++;
  }
}

bool LzEncoder::seen_before(const uint8_t* piece) const {
  if (fingerprints_.empty()) return false;
  uint32_t h = piece_hash(piece);
  return fingerprints_[h >> (32 - FINGERPRINT_BITS)] == (h | 1);
}

void LzEncoder::end_ppm_file() {
  if (!tables_ready_) {
    end_ppm_block(PPM_ESCAPE_END_OF_FILE);
    blocks_.after_ppm_block();
    return;
  }
  // Ended by escape code 2 here, the next file of the stream would go on with
  // this block's range coder: its decoder keeps LZ tables and reads no header.
  end_ppm_block(PPM_ESCAPE_NEW_BLOCK);
  blocks_.end_file_without_tables();
  tables_ready_ = false;
}

// The escape byte and code that end the block, and the range coder's last bytes.
void LzEncoder::end_ppm_block(uint32_t code) {
  ppm_->encode_char(PPM_DEFAULT_ESCAPE);
  ppm_->encode_char(code);
  ppm_->coder.flush();
  move_ppm_output();
}

void LzEncoder::move_ppm_output() {
  for (size_t i = 0; i < ppm_output_.count(); i++) bits_.put(ppm_output_[i], 8);
  ppm_output_.set_size(0);
}

void LzEncoder::cut_filter_blocks(bool file_end) {
  if (!layout_known_) {
    // The file's head tells where samples or pixels lie.
    if (!file_end && filter_block_.size() < X86_FILTER_BLOCK) return;
    media_ = find_media_layout(filter_block_.data(), filter_block_.size());
    layout_known_ = true;
  }
  size_t at = 0;
  for (;;) {
    size_t held = filter_block_.size() - at;
    uint64_t want = X86_FILTER_BLOCK;
    if (media_.filter != FILTER_NONE && file_position_ < media_.end) {
      if (file_position_ < media_.start)
        want = std::min<uint64_t>(want, media_.start - file_position_);
      else
        want = std::min<uint64_t>(media_.block, media_.end - file_position_);
    }
    if (held == 0 || (held < want && !file_end)) break;
    uint32_t size = uint32_t(std::min<uint64_t>(want, held));
    take_filter_block(filter_block_.data() + at, size);
    at += size;
  }
  filter_block_.erase(filter_block_.begin(), filter_block_.begin() + ptrdiff_t(at));
}

void LzEncoder::take_filter_block(const uint8_t* block, uint32_t size) {
  // A block is filtered where a trial at the fastest level, each way on its
  // own, shows the filter saving more than its record costs. The x86
  // routine takes the block's position in the file modulo 2^32.
  std::vector<uint8_t> filtered;
  PlannedFilter plan = {finder_->end(), FILTER_NONE, size, 0};
  bool media = media_.filter != FILTER_NONE && file_position_ >= media_.start && file_position_ < media_.end;
  if (media) {
    plan.filter = media_.filter;
    plan.register0 = media_.register0;
    filtered = media_.filter == FILTER_AUDIO ? audio_encode(block, size, media_.register0)
                                             : rgb_encode(block, size, media_.register0 - 3);
  } else if (x86_filter_pays(block, size)) {
    filtered.assign(block, block + size);
    plan.filter = FILTER_X86_CALL_JUMP;
    if (!x86_encode(filtered.data(), size, uint32_t(file_position_), true)) plan.filter = FILTER_NONE;
  } else if (uint32_t width = delta_width_guess(block, size)) {
    plan.filter = FILTER_DELTA;
    plan.register0 = width;
    filtered = delta_encode(block, size, width);
  }
  file_position_ += size;
  if (plan.filter != FILTER_NONE &&
      trial_size(filtered.data(), size) + FILTER_RECORD_COST < trial_size(block, size)) {
    planned_.push_back(plan);
    append_input(filtered.data(), size);
    return;
  }
  append_input(block, size);
}

size_t LzEncoder::trial_size(const uint8_t* data, size_t size) {
  if (!trial_) {
    trial_ = std::make_unique<LzEncoder>(LZ_LEVEL_FASTEST);
    trial_->set_filters(false);
  }
  trial_output_.clear();
  trial_->begin_file(&trial_output_, false);
  trial_->encode(data, size);
  trial_->end_file();
  return trial_output_.size();
}

void LzEncoder::append_input(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t taken = finder_->append(data, size);
    data += taken;
    size -= taken;
    parse_available(false);
    if (taken == 0 && finder_->can_slide(cursor_)) slide_window();
  }
}

void LzEncoder::slide_window() {
  finder_->slide();
  cursor_ -= WINDOW_SIZE;
  for (PlannedFilter& f : planned_) f.position -= WINDOW_SIZE;
}

void LzEncoder::insert_records(std::vector<LzToken>* tokens, uint32_t from, FilterRecordWriter* writer) {
  if (planned_.empty() || planned_.front().position >= cursor_) return;
  std::vector<LzToken> merged;
  merged.reserve(tokens->size() + 4);
  uint32_t position = from;
  size_t next = 0;
  for (const LzToken& t : *tokens) {
    uint32_t end = position + token_input(t);
    // A block that starts inside this token (or at its start) is announced
    // before it, with the distance to its start.
    for (; next < planned_.size() && planned_[next].position < end; next++) {
      const PlannedFilter& f = planned_[next];
      records_.push_back(writer->record(f, uint32_t(f.position - position)));
      const std::vector<uint8_t>& bytes = records_.back();
      merged.push_back({uint32_t(records_.size() - 1), uint16_t(bytes.size()), TOKEN_FILTER, 0});
    }
    merged.push_back(t);
    position = end;
  }
  tokens->swap(merged);
}

void LzEncoder::parse_available(bool file_end) {
  for (;;) {
    uint32_t end = finder_->end();
    uint32_t remaining = end - cursor_;
    if (remaining == 0) break;
    if (!file_end && remaining < STRETCH + HOLD_BACK) break;
    uint32_t target = remaining < STRETCH ? end : cursor_ + STRETCH;
    uint32_t from = cursor_;
    ParseInput in = {finder_.get(), cursor_, target, end, nice_length_};
    tokens_.clear();
    // The optimal parser can parse for the tables in force as well, and the
    // block writer then takes whichever costs less.
    const TableSet* keep = optimal_ ? blocks_.tables_to_keep() : nullptr;
    kept_.tables = keep;
    if (optimal_)
      cursor_ = optimal_parser_->parse(in, &prices_, history_, &state_, &tokens_,
                                       keep ? &kept_ : nullptr);
    else
      cursor_ = lazy_->parse(in, prices_, &state_, &tokens_);
    // Filter records go in after parsing, both parses with the same record
    // state; the state of the parse the block writer takes goes on.
    FilterRecordWriter kept_writer = record_writer_;
    insert_records(&tokens_, from, &record_writer_);
    if (keep) insert_records(&kept_.tokens, from, &kept_writer);
    while (!planned_.empty() && planned_.front().position < cursor_) planned_.pop_front();
    bool kept = keep && blocks_.add_segment_or_keep(tokens_.data(), tokens_.size(),
                                                    kept_.tokens.data(), kept_.tokens.size());
    if (kept) {
      tokens_.swap(kept_.tokens);
      state_ = kept_.state;
      record_writer_ = kept_writer;
    }
    // Prices for the next stretch: recent counts, older ones fading.
    SymbolCounts counts;
    counts.clear();
    count_tokens(tokens_.data(), tokens_.size(), &counts);
    for (uint32_t i = 0; i < TABLE_SET_LENGTHS; i++)
      history_.count[i] = history_.count[i] / 2 + counts.count[i];
    prices_.set(history_);
    if (keep) continue;  // the block writer has the stretch already
    size_t first = 0, covered = 0;
    for (size_t i = 0; i < tokens_.size(); i++) {
      covered += token_input(tokens_[i]);
      if (covered >= SEGMENT || i + 1 == tokens_.size()) {
        blocks_.add_segment(tokens_.data() + first, i + 1 - first);
        first = i + 1;
        covered = 0;
      }
    }
  }
}

std::vector<uint8_t> lz_compress(const uint8_t* data, size_t size, int level, bool ppm_blocks) {
  std::vector<uint8_t> out;
  LzEncoder encoder(level);
  encoder.set_ppm(ppm_blocks);
  encoder.begin_file(&out, false);
  encoder.encode(data, size);
  encoder.end_file();
  return out;
}
