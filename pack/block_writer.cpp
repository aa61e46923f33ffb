// Block splitting, table switching and token output of the LZ encoder: the
// decisions on tables are made by comparing the bits each choice costs.
#include "pack/block_writer.h"

#include <string.h>

namespace {

// Flags of long tokens (in LzToken::aux): the low part is coded by symbol 16,
// or not coded at all because an earlier 16 covers it.
constexpr uint8_t LOW_BY_REPEAT = 1;
constexpr uint8_t LOW_IMPLIED = 2;

// A block never holds more tokens than this before its tables are fixed.
constexpr size_t MAX_PENDING_TOKENS = 1 << 20;
// Rough bits of switching tables inside a file: symbol 256, one bit, and the
// alignment before the header.
constexpr uint64_t SWITCH_BITS = 16;
// The two bits after symbol 256 that end a file, and the byte boundary.
constexpr uint64_t FILE_END_BITS = 2 + 4;

// The test is on the distance minus one, the value that is coded. From FIRST_LOW_OFFSET_SLOT on,
// its low four bits get a symbol of their own table; below that slot they go out as plain extra
// bits.
bool uses_low_offset(const LzToken& t) {
  return t.kind == TOKEN_LONG && distance_slot(t.distance - 1) >= FIRST_LOW_OFFSET_SLOT;
}

// Bits of the counted symbols under their own optimal tables, without header.
uint64_t own_bits(const SymbolCounts& counts, TableSet* set) {
  // The set is a second result: add_segment needs its lengths afterwards to price the table
  // header.
  build_table_set(counts, set);
  return coded_bits(counts, set->lengths);
}

}  // namespace

// Adds to the counts without clearing them. The cases must match write_tokens symbol for symbol,
// because a symbol written but not counted could end up without a code. Long tokens with aux 0
// count every low part explicitly; after mark_low_repeats the counts follow the marks.
void count_tokens(const LzToken* tokens, size_t count, SymbolCounts* counts) {
  uint32_t* main = counts->main();
  for (size_t i = 0; i < count; i++) {
    const LzToken& t = tokens[i];
    switch (t.kind) {
      case TOKEN_LITERAL:
        // A literal keeps its byte value in the distance field.
        main[t.distance]++;
        break;
      case TOKEN_REPEAT:
        main[SYMBOL_REPEAT_MATCH]++;
        break;
      case TOKEN_CACHE:
        main[SYMBOL_DISTANCE_CACHE + t.aux]++;
        counts->length()[length_slot(t.length - 2)]++;
        break;
      case TOKEN_SHORT:
        main[SYMBOL_SHORT_MATCH + short_slot(t.distance - 1)]++;
        break;
      case TOKEN_FILTER:
        main[SYMBOL_FILTER]++;
        break;
      case TOKEN_FILE_END:
        main[SYMBOL_END_OF_BLOCK]++;
        break;
      default: {
        // The shortest long match depends on the distance, so the same length can fall into
        // different slots at different distances.
        main[SYMBOL_LONG_MATCH + length_slot(t.length - long_min_length(t.distance))]++;
        uint32_t value = t.distance - 1;
        uint32_t slot = distance_slot(value);
        counts->distance()[slot]++;
        if (slot >= FIRST_LOW_OFFSET_SLOT) {
          if (t.aux & LOW_BY_REPEAT)
            counts->low_offset()[LOW_OFFSET_REPEAT]++;
          else if (!(t.aux & LOW_IMPLIED))
            counts->low_offset()[value & 15]++;
        }
        break;
      }
    }
  }
}

// Sums the bits that go out beside the coded symbols. They are the same under any tables, so they
// matter only when two different token sequences are compared.
uint64_t token_extra_bits(const LzToken* tokens, size_t count) {
  uint64_t bits = 0;
  for (size_t i = 0; i < count; i++) {
    const LzToken& t = tokens[i];
    switch (t.kind) {
      case TOKEN_CACHE:
        bits += LENGTH_BITS[length_slot(t.length - 2)];
        break;
      case TOKEN_SHORT:
        bits += SHORT_DISTANCE_BITS[short_slot(t.distance - 1)];
        break;
      case TOKEN_LONG: {
        bits += LENGTH_BITS[length_slot(t.length - long_min_length(t.distance))];
        uint32_t slot = distance_slot(t.distance - 1);
        // The lowest four bits are taken off here because the low-offset symbols already account
        // for them.
        bits += DISTANCE_BITS[slot] - (slot >= FIRST_LOW_OFFSET_SLOT ? 4 : 0);
        break;
      }
      case TOKEN_FILTER:
        // For a filter token the length is the size of its record in bytes.
        bits += 8 * uint64_t(t.length);
        break;
      case TOKEN_FILE_END:
        bits += FILE_END_BITS;
        break;
      default:
        break;
    }
  }
  return bits;
}

BlockWriter::BlockWriter() {
  pending_counts_.clear();
  start_stream();
}

void BlockWriter::start_stream() {
  // A new stream never leaves files of the last one unfinished.
  close_files();
  tables_active_ = false;
  // The first table set of a stream is planned against lengths of zero.
  memset(previous_lengths_, 0, sizeof previous_lengths_);
  last_low_offset_ = 0;
  pending_.clear();
  pending_counts_.clear();
  file_started_ = false;
}

// Tables, previous lengths and the last low part all stay, so the first segment of the new file
// can be written with the tables of the file before it.
void BlockWriter::continue_stream() { file_started_ = true; }

// Marks runs of equal low parts and returns the last low part after these tokens. If last_low is 5
// and the next `run` users all have 5, the first gets LOW_BY_REPEAT and the rest LOW_IMPLIED, so
// one symbol stands for all. If last_low is 0, the first 5 is coded explicitly and a run can start
// only behind it. Without fixed tables each complete run is taken; with them the symbol must have
// a code and be cheaper.
uint32_t BlockWriter::mark_low_repeats(LzToken* tokens, size_t count, uint32_t last_low,
                                       const TableSet* fixed) {
  std::vector<uint32_t> users;
  for (size_t i = 0; i < count; i++) {
    // Only long tokens are reset: in a cache token aux is the cache index.
    if (tokens[i].kind == TOKEN_LONG) tokens[i].aux = 0;
    if (uses_low_offset(tokens[i])) users.push_back(uint32_t(i));
  }
  uint32_t repeat_cost = 0;
  bool repeat_allowed = true;
  if (fixed) {
    repeat_cost = fixed->lengths[LOW_OFFSET_TABLE_START + LOW_OFFSET_REPEAT];
    repeat_allowed = repeat_cost != 0;
  }
  const size_t run = LOW_OFFSET_REPEAT_COUNT + 1;  // the match with 16 and those it covers
  for (size_t j = 0; j < users.size();) {
    uint32_t low = (tokens[users[j]].distance - 1) & 15;
    // An incomplete run at the end is coded explicitly, since the symbol would also cover matches
    // that come later.
    bool repeat = repeat_allowed && low == last_low && j + run <= users.size();
    for (size_t k = 1; repeat && k < run; k++)
      repeat = ((tokens[users[j + k]].distance - 1) & 15) == last_low;
    if (repeat && fixed) repeat = repeat_cost < run * fixed->lengths[LOW_OFFSET_TABLE_START + low];
    if (repeat) {
      tokens[users[j]].aux = LOW_BY_REPEAT;
      for (size_t k = 1; k < run; k++) tokens[users[j + k]].aux = LOW_IMPLIED;
      j += run;
    } else {
      last_low = low;
      j++;
    }
  }
  return last_low;
}

// Joins the segment to the pending block, writes it at once with the active tables, or makes it
// the new pending block. Pending tokens have no tables yet and nothing of them is in the output.
// An empty segment returns before file_started_ is used up, so the flag waits for the first real
// one.
void BlockWriter::add_segment(LzToken* tokens, size_t count) {
  if (count == 0) return;
  bool first_of_file = file_started_;
  file_started_ = false;
  for (size_t i = 0; i < count; i++)
    if (tokens[i].kind == TOKEN_LONG) tokens[i].aux = 0;
  SymbolCounts segment;
  segment.clear();
  count_tokens(tokens, count, &segment);
  TableSet scratch;

  if (!pending_.empty()) {
    // Past the limit the block is split without comparing costs: 1,000,000 pending tokens and
    // 60,000 new ones exceed 1,048,576.
    bool split = pending_.size() + count > MAX_PENDING_TOKENS;
    if (!split) {
      SymbolCounts merged = pending_counts_;
      merged.add(segment);
      TableSet pending_set;
      uint64_t apart = own_bits(pending_counts_, &pending_set) + own_bits(segment, &scratch);
      TableHeaderPlan plan;
      // Only the second header is priced, since both choices need the first. With 9000 and 3000
      // bits apart, a header of 400 and 16 for the switch, the sum is 12416: merged at 12500 the
      // blocks are split, at 12416 they are joined. This must run before the next line, which
      // overwrites the segment's lengths in scratch.
      apart += plan_table_header(scratch.lengths, pending_set.lengths, &plan) + SWITCH_BITS;
      split = apart < own_bits(merged, &scratch);
      if (!split) {
        pending_.insert(pending_.end(), tokens, tokens + count);
        pending_counts_ = merged;
        return;
      }
    }
    emit_pending();
  }

  if (tables_active_) {
    // UINT64_MAX means that the active tables have no code for some symbol of the segment, so they
    // cannot be kept at any price.
    uint64_t kept = coded_bits(segment, active_.lengths);
    if (kept != UINT64_MAX && kept <= fresh_bits(segment)) {
      if (first_of_file) stats_.tables_kept_for_file++;
      write_with_active_tables(tokens, count);
      return;
    }
  }
  pending_.assign(tokens, tokens + count);
  pending_counts_ = segment;
}

// Null while tokens are pending, because writing those will replace the active tables. The pointer
// refers to active_ itself, so its contents change with the next table set.
const TableSet* BlockWriter::tables_to_keep() const {
  return tables_active_ && pending_.empty() ? &active_ : nullptr;
}

// Chooses between two parses of the same data: kept, meant for the active tables, and free, which
// may get new ones. Call it only while tables_to_keep() is not null: the kept parse is written
// immediately and would otherwise overtake pending tokens. Returns true if kept was written;
// otherwise free went through add_segment.
bool BlockWriter::add_segment_or_keep(LzToken* free, size_t free_count, LzToken* kept,
                                      size_t kept_count) {
  bool first_of_file = file_started_;
  for (size_t i = 0; i < kept_count; i++)
    if (kept[i].kind == TOKEN_LONG) kept[i].aux = 0;
  for (size_t i = 0; i < free_count; i++)
    if (free[i].kind == TOKEN_LONG) free[i].aux = 0;
  SymbolCounts counts;
  counts.clear();
  count_tokens(kept, kept_count, &counts);
  uint64_t keep_bits = coded_bits(counts, active_.lengths);
  if (keep_bits != UINT64_MAX) {
    // The two parses differ in their extra bits too.
    keep_bits += token_extra_bits(kept, kept_count);
    counts.clear();
    count_tokens(free, free_count, &counts);
    if (keep_bits <= fresh_bits(counts) + token_extra_bits(free, free_count)) {
      file_started_ = false;
      if (first_of_file) stats_.tables_kept_for_file++;
      write_with_active_tables(kept, kept_count);
      return true;
    }
  }
  add_segment(free, free_count);
  return false;
}

uint64_t BlockWriter::fresh_bits(const SymbolCounts& counts) const {
  TableSet set;
  TableHeaderPlan plan;
  // Leaving the active tables costs their end-of-block code, one bit announcing new tables and
  // about four bits of alignment: with a 9-bit code, 14 bits on top of symbols and header.
  return own_bits(counts, &set) + plan_table_header(set.lengths, previous_lengths_, &plan) +
         active_.lengths[SYMBOL_END_OF_BLOCK] + 1 + 4;
}

void BlockWriter::write_with_active_tables(LzToken* tokens, size_t count) {
  last_low_offset_ = mark_low_repeats(tokens, count, last_low_offset_, &active_);
  write_tokens(tokens, count);
}

// Writes the symbol alone; the caller must add what follows. One bit 1 announces new tables within
// the file, the bits 00 end the file and keep the tables, and 01 end it with a block header to
// come.
void BlockWriter::put_end_of_block() {
  out_->put(active_.codes[SYMBOL_END_OF_BLOCK], active_.lengths[SYMBOL_END_OF_BLOCK]);
  stats_.main_symbols[SYMBOL_END_OF_BLOCK]++;
}

void BlockWriter::write_table_set(const TableSet& set) {
  TableHeaderPlan plan;
  plan_table_header(set.lengths, previous_lengths_, &plan);
  write_table_header(plan, out_);
  stats_.table_sets++;
  if (plan.delta) stats_.relative_table_sets++;
  active_ = set;
  // Must follow the planning above, which needs the old lengths. They outlive tables_active_, so a
  // later set can still be coded relative to them.
  memcpy(previous_lengths_, set.lengths, TABLE_SET_LENGTHS);
  // Reading a table set resets the decoder's last low part.
  last_low_offset_ = 0;
}

void BlockWriter::emit_pending() {
  // Reading a table set resets the decoder's last low part to 0.
  mark_low_repeats(pending_.data(), pending_.size(), 0, nullptr);
  // Counted afresh because pending_counts_ still has every low part as explicit, while the marks
  // have just replaced some by the repeat symbol.
  SymbolCounts counts;
  counts.clear();
  count_tokens(pending_.data(), pending_.size(), &counts);
  counts.main()[SYMBOL_END_OF_BLOCK]++;  // every block ends with one
  TableSet set;
  build_table_set(counts, &set);
  if (tables_active_) {
    // The old block has to be closed with its own codes, before write_table_set replaces active_.
    put_end_of_block();
    out_->put(1, 1);  // new tables follow
  }
  write_table_set(set);
  tables_active_ = true;
  write_tokens(pending_.data(), pending_.size());
  pending_.clear();
  pending_counts_.clear();
}

void BlockWriter::write_tokens(const LzToken* tokens, size_t count) {
  const uint8_t* lengths = active_.lengths;
  const uint16_t* codes = active_.codes;
  BitWriter* out = out_;
  uint64_t* used = stats_.main_symbols;
  auto put_symbol = [&](uint32_t symbol) {
    out->put(codes[symbol], lengths[symbol]);
    if (symbol < MAIN_SYMBOLS) used[symbol]++;
  };
  for (size_t i = 0; i < count; i++) {
    const LzToken& t = tokens[i];
    switch (t.kind) {
      case TOKEN_LITERAL:
        put_symbol(t.distance);
        break;
      case TOKEN_REPEAT:
        put_symbol(SYMBOL_REPEAT_MATCH);
        break;
      case TOKEN_CACHE: {
        put_symbol(SYMBOL_DISTANCE_CACHE + t.aux);
        uint32_t value = t.length - 2;
        uint32_t slot = length_slot(value);
        put_symbol(LENGTH_TABLE_START + slot);
        out->put(value - LENGTH_BASE[slot], LENGTH_BITS[slot]);
        break;
      }
      case TOKEN_SHORT: {
        uint32_t value = t.distance - 1;
        uint32_t slot = short_slot(value);
        put_symbol(SYMBOL_SHORT_MATCH + slot);
        out->put(value - SHORT_DISTANCE_BASE[slot], SHORT_DISTANCE_BITS[slot]);
        break;
      }
      case TOKEN_FILTER:
        put_symbol(SYMBOL_FILTER);
        for (uint8_t b : (*records_)[t.distance]) out->put(b, 8);
        break;
      case TOKEN_FILE_END:
        // The file's data ends with the tables kept for the next one, whose
        // bits go to its own output from the byte boundary on.
        put_symbol(SYMBOL_END_OF_BLOCK);
        out->put(0, 2);
        out->align();
        // No file may have begun yet: the next one to begin sets the output.
        out->set_output(waiting_outputs_.empty() ? nullptr : waiting_outputs_.front());
        if (!waiting_outputs_.empty()) waiting_outputs_.pop_front();
        // Balances the increment in end_file_open, where this token was queued.
        open_files_--;
        break;
      default: {
        uint32_t value = t.length - long_min_length(t.distance);
        uint32_t slot = length_slot(value);
        put_symbol(SYMBOL_LONG_MATCH + slot);
        out->put(value - LENGTH_BASE[slot], LENGTH_BITS[slot]);
        uint32_t distance = t.distance - 1;
        uint32_t dslot = distance_slot(distance);
        put_symbol(DISTANCE_TABLE_START + dslot);
        stats_.distance_slots[dslot]++;
        uint32_t extra = distance - DISTANCE_BASE[dslot];
        uint32_t bits = DISTANCE_BITS[dslot];
        if (dslot < FIRST_LOW_OFFSET_SLOT) {
          out->put(extra, bits);
          break;
        }
        // The upper bits go out plain and the low four through their table: an extra of 0x5A3
        // gives 0x5A in bits - 4 bits, then symbol 3. The marks were made from distance - 1, so
        // the bases of these slots must be multiples of 16 for both to see the same low part.
        out->put(extra >> 4, bits - 4);
        if (t.aux & LOW_BY_REPEAT) {
          put_symbol(LOW_OFFSET_TABLE_START + LOW_OFFSET_REPEAT);
          stats_.low_offset_repeats++;
        } else if (!(t.aux & LOW_IMPLIED)) {
          put_symbol(LOW_OFFSET_TABLE_START + (extra & 15));
          // Repeated and implied parts equal the last one, so only an explicit part changes it.
          last_low_offset_ = extra & 15;
        }
        break;
      }
    }
  }
}

void BlockWriter::end_block_for_ppm() {
  if (!pending_.empty()) emit_pending();
  if (tables_active_) {
    put_end_of_block();
    out_->put(1, 1);
  }
  out_->align();
  // The next LZ segment therefore becomes pending and brings its own tables, with no end-of-block
  // symbol in front of them.
  tables_active_ = false;
}

// Writes a minimal table set, just literal 0 and the end of block, to have a code that can end the
// file. No block is closed first, so tables_active_ must already be false on entry.
void BlockWriter::end_file_without_tables() {
  pending_.clear();
  SymbolCounts counts;
  counts.clear();
  counts.main()[0] = 1;
  counts.main()[SYMBOL_END_OF_BLOCK] = 1;
  TableSet set;
  build_table_set(counts, &set);
  write_table_set(set);
  put_end_of_block();
  out_->put(1, 2);  // end of the file's data; the next file starts with a block header
  out_->align();
  tables_active_ = false;
  file_started_ = false;
}

// Ends a file whose last tokens are still pending, so that its block can be shared with later
// files. True means the end is only queued and the file's data is complete once write_tokens
// reaches the token; false means it was ended at once.
bool BlockWriter::end_file_open() {
  if (pending_.empty()) {
    end_file();
    return false;
  }
  pending_.push_back({0, 0, TOKEN_FILE_END, 0});
  pending_counts_.main()[SYMBOL_END_OF_BLOCK]++;
  open_files_++;
  file_started_ = false;
  return true;
}

void BlockWriter::end_file() {
  // A file without any tokens and without active tables still gets a table set here, holding only
  // the end of block, since the symbol below needs a code.
  if (!pending_.empty() || !tables_active_) emit_pending();
  put_end_of_block();
  out_->put(0, 2);  // end of the file's data; the tables stay for a solid successor
  out_->align();
  file_started_ = false;
}
