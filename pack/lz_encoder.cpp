// LZ encoder driver: feeds input through the match finder and the level's
// parser in stretches and hands the tokens to the block writer.
#include "pack/lz_encoder.h"

#include <string.h>

namespace {

// Input parsed per stretch.
constexpr uint32_t STRETCH = 1 << 15;
// Input per segment: the block writer decides on new tables per segment.
constexpr uint32_t SEGMENT = 1 << 13;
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
};

const LevelSettings LEVELS[5] = {
    {FINDER_HASH_CHAIN, 4, 32, 20, false, 0, 0},
    {FINDER_HASH_CHAIN, 16, 48, 20, false, 1, 0},
    {FINDER_BINARY_TREE, 12, 32, 20, true, 0, 1},
    {FINDER_BINARY_TREE, 32, 64, 20, true, 0, 2},
    {FINDER_BINARY_TREE, 128, 192, 20, true, 0, 2},
};

}  // namespace

LzEncoder::LzEncoder(int level) {
  if (level < LZ_LEVEL_FASTEST) level = LZ_LEVEL_FASTEST;
  if (level > LZ_LEVEL_BEST) level = LZ_LEVEL_BEST;
  level_ = level;
  const LevelSettings& s = LEVELS[level - 1];
  optimal_ = s.optimal;
  nice_length_ = s.nice_length;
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
  bits_.set_output(sink);
  blocks_.set_output(&bits_);
  if (!solid || !stream_started_) {
    finder_->forget_history(cursor_);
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
    size_t taken = finder_->append(data, size);
    data += taken;
    size -= taken;
    parse_available(false);
    if (taken == 0 && finder_->can_slide(cursor_)) {
      finder_->slide();
      cursor_ -= WINDOW_SIZE;
    }
  }
}

void LzEncoder::end_file() {
  parse_available(true);
  blocks_.end_file();
}

void LzEncoder::parse_available(bool file_end) {
  for (;;) {
    uint32_t end = finder_->end();
    uint32_t remaining = end - cursor_;
    if (remaining == 0) break;
    if (!file_end && remaining < STRETCH + HOLD_BACK) break;
    uint32_t target = remaining < STRETCH ? end : cursor_ + STRETCH;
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
    bool kept = keep && blocks_.add_segment_or_keep(tokens_.data(), tokens_.size(),
                                                    kept_.tokens.data(), kept_.tokens.size());
    if (kept) {
      tokens_.swap(kept_.tokens);
      state_ = kept_.state;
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
      covered += tokens_[i].kind == TOKEN_LITERAL ? 1 : tokens_[i].length;
      if (covered >= SEGMENT || i + 1 == tokens_.size()) {
        blocks_.add_segment(tokens_.data() + first, i + 1 - first);
        first = i + 1;
        covered = 0;
      }
    }
  }
}

std::vector<uint8_t> lz_compress(const uint8_t* data, size_t size, int level) {
  std::vector<uint8_t> out;
  LzEncoder encoder(level);
  encoder.begin_file(&out, false);
  encoder.encode(data, size);
  encoder.end_file();
  return out;
}
