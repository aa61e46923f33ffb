// The encoding pass: an entry's input taken in pieces through its encoder
// (or stored), its CRC and progress kept, the fall back to storing when
// packing does not pay, and the small files of a solid stream that wait for
// the files after them, whose last block they share.
#include <algorithm>

#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/entry_write.h"
#include "pack/lz_encoder.h"

namespace pack {

namespace {

// Input is taken in pieces of this size.
constexpr size_t CHUNK = 1 << 20;
// An entry that may still fall back to storing is held back in memory up to
// this much input; then its packed bytes so far decide. The encoder's output
// lags its input by up to about one block, so the test allows an eighth.
constexpr uint64_t DECIDE_AFTER = 16 << 20;
// Files of a solid stream up to this size may wait for the files after them,
// whose block they share; they are held in memory until then.
constexpr uint64_t OPEN_END_SIZE_LIMIT = CHUNK;
// At most this many entries wait; then the solid stream's block is written.
constexpr size_t DEFERRED_ENTRY_LIMIT = 4096;

}  // namespace

LzEncoder* ArchiveWriter::encoder_for(int level) {
  std::unique_ptr<LzEncoder>& encoder = encoders_[level];
  if (!encoder) encoder = std::make_unique<LzEncoder>(level);
  return encoder.get();
}

WriteStatus ArchiveWriter::write_entry(EntryPlan& plan, EntrySource* source, int level, bool solid_stream) {
  uint64_t size = source ? source->size() : 0;
  EntryHeaderFields& f = plan.fields;
  f.unp_size = size;
  if (size >= LARGE_SIZE_THRESHOLD) {
    // The reader takes only the low 32 bits of a sub-data block's sizes.
    if (plan.subdata) return refuse("sub-data of 4 GB or more cannot be stored");
    f.flags |= FILE_LARGE;
  }
  if (level < 0 || level > LZ_LEVEL_BEST) return refuse("compression level must be 0 to 5");
  // A header that cannot be laid out is refused before any data is taken.
  HeaderImage trial;
  std::string why;
  if (!build_entry_header(f, &trial, &why)) return refuse(why + ": " + plan.record_name);
  if (!seal_header(&trial, plan.hooks, &why)) return refuse(why + ": " + plan.record_name);

  // A solid stream cannot take back what its encoder has seen, so only
  // entries outside it fall back to storing.
  bool allow_fallback = !solid_stream;
  bool restart = false;
  FORWARD_IF_ERROR(encode_pass(plan, source, level, solid_stream, allow_fallback, &restart));
  if (!restart) return WriteStatus();
  if (!source->rewind()) return source_failed("cannot read " + plan.record_name + " again");
  return encode_pass(plan, source, 0, solid_stream, false, &restart);
}

WriteStatus ArchiveWriter::encode_pass(EntryPlan& plan, EntrySource* source, int level, bool solid_stream,
                                bool allow_fallback, bool* restart) {
  *restart = false;
  EncodePass pass;
  pass.source = source;
  pass.solid_stream = solid_stream;
  pass.allow_fallback = allow_fallback;
  pass.size = plan.fields.unp_size;
  bool compress = level > 0 && pass.size > 0;
  // Anything that neither waits nor joins the waiting entries is written
  // after them.
  pass.may_wait = solid_stream && compress && pass.size <= OPEN_END_SIZE_LIMIT;
  pass.joins_waiting = pass.size == 0 && !plan.subdata && !deferred_.empty();
  if (!pass.may_wait && !pass.joins_waiting) FORWARD_IF_ERROR(complete_deferred());
  pass.entry = std::make_unique<DeferredEntry>();
  pass.entry->w.plan = &plan;
  begin_pass(pass, compress ? level : 0);
  while (pass.taken < pass.size) {
    FORWARD_IF_ERROR(take_piece(pass, restart));
    if (*restart) return WriteStatus();
  }
  return end_pass(pass, restart);
}

// Chooses the entry's encoder (none when it is stored, level 0) and its
// method; an entry of the solid stream after its first continues the stream.
void ArchiveWriter::begin_pass(EncodePass& pass, int level) {
  EntryPlan& plan = *pass.entry->w.plan;
  EntryHeaderFields& f = plan.fields;
  const bool compress = level > 0;
  f.flags &= uint16_t(~FILE_SOLID);
  if (compress) {
    if (pass.solid_stream) {
      if (!solid_encoder_) {
        solid_encoder_ = std::make_unique<LzEncoder>(options_.level);
        solid_encoder_->set_open_file_ends(true);
      }
      pass.encoder = solid_encoder_.get();
      level = options_.level;
      if (solid_started_) f.flags |= FILE_SOLID;
      solid_started_ = true;
    } else {
      pass.encoder = encoder_for(level);
    }
    pass.encoder->begin_file(&pass.entry->sink, (f.flags & FILE_SOLID) != 0);
  }
  f.method = uint8_t(compress ? METHOD_STORED + level : METHOD_STORED);
  if (plan.encrypted) pass.entry->w.cipher.start(plan.key, plan.iv);
  pass.buffer.resize(pass.size > 0 ? std::min<uint64_t>(pass.size, CHUNK) : 0);
  // Entries that wait have been taken already.
  pass.progress_base = unpacked_total_ + deferred_unpacked_;
}

// Reads up to want bytes of input into the buffer. An entry with nothing in
// the output yet is left out when its source fails; one whose header is
// written, or whose bytes a solid stream has seen, is completed with zeros
// (its CRC is of what is stored), as tar does.
WriteStatus ArchiveWriter::read_piece(EncodePass& pass, size_t want, size_t* got) {
  *got = pass.short_read ? 0 : pass.source->read(pass.buffer.data(), want);
  if (*got > 0) return WriteStatus();
  EntryWrite& w = pass.entry->w;
  std::string why = pass.source->error.empty() ? "cannot read " + w.plan->record_name : pass.source->error;
  if (!w.committed && !pass.solid_stream) {
    if (pass.encoder) pass.encoder->end_file();
    return source_failed(why);
  }
  if (!pass.short_read)
    warnings_.push_back(why + "; stored with zeros after its first " + std::to_string(pass.taken) + " of " +
                        std::to_string(pass.size) + " bytes");
  pass.short_read = true;
  *got = want;
  std::fill(pass.buffer.begin(), pass.buffer.begin() + long(want), 0);
  return WriteStatus();
}

// Takes the next piece of input through the encoder and writes what is
// ready; sets *restart when the entry is to be stored instead.
WriteStatus ArchiveWriter::take_piece(EncodePass& pass, bool* restart) {
  EntryWrite& w = pass.entry->w;
  std::vector<uint8_t>& sink = pass.entry->sink;
  LzEncoder* encoder = pass.encoder;
  size_t want = size_t(std::min<uint64_t>(pass.buffer.size(), pass.size - pass.taken));
  size_t got = 0;
  FORWARD_IF_ERROR(read_piece(pass, want, &got));
  pass.taken += got;
  w.unpacked_crc = crc32_update(w.unpacked_crc, pass.buffer.data(), got);
  report_progress(pass.progress_base + pass.taken);
  if (encoder) {
    encoder->encode(pass.buffer.data(), got);
    w.held.insert(w.held.end(), sink.begin(), sink.end());
    sink.clear();
    // Files that waited are complete once the encoder has written their block.
    if (pass.solid_stream && !deferred_.empty() && encoder->open_files() == 0) FORWARD_IF_ERROR(write_deferred());
  } else {
    w.held.insert(w.held.end(), pass.buffer.data(), pass.buffer.data() + got);
  }
  bool may_fall_back = encoder && pass.allow_fallback;
  if (!w.committed && !pass.may_wait && (!may_fall_back || pass.taken >= DECIDE_AFTER)) {
    if (may_fall_back && w.held.size() >= pass.taken - pass.taken / 8) {
      encoder->end_file();
      *restart = true;
      return WriteStatus();
    }
    FORWARD_IF_ERROR(commit(w));
  }
  if (w.committed && !w.held.empty()) {
    FORWARD_IF_ERROR(emit(w, w.held.data(), w.held.size()));
    w.held.clear();
  }
  return WriteStatus();
}

// The end of the input: the encoder's last bytes, the fall back to storing,
// and the entry written or left waiting for the files after it.
WriteStatus ArchiveWriter::end_pass(EncodePass& pass, bool* restart) {
  EntryWrite& w = pass.entry->w;
  std::vector<uint8_t>& sink = pass.entry->sink;
  if (pass.encoder) {
    pass.encoder->end_file();
    // Only a file that may wait keeps its last block open.
    if (!pass.may_wait) pass.encoder->close_files();
    w.held.insert(w.held.end(), sink.begin(), sink.end());
    sink.clear();
  }
  if (!w.committed && pass.encoder && pass.allow_fallback && w.held.size() >= pass.size) {
    *restart = true;
    return WriteStatus();
  }
  bool waits = pass.joins_waiting || (pass.may_wait && pass.encoder->open_files() > 0);
  if (waits) return defer(pass);
  // Every file that waited is complete now, and written first.
  FORWARD_IF_ERROR(write_deferred());
  return finish_write(w, sink);
}

// Leaves the entry waiting. It outlives this call, so it takes its own copy
// of its plan and hooks along.
WriteStatus ArchiveWriter::defer(EncodePass& pass) {
  DeferredEntry& entry = *pass.entry;
  const EntryPlan& plan = *entry.w.plan;
  entry.plan = plan;
  if (plan.hooks) {
    entry.hooks = *plan.hooks;
    entry.plan.hooks = &entry.hooks;
  }
  entry.w.plan = &entry.plan;
  deferred_.push_back(std::move(pass.entry));
  deferred_unpacked_ += pass.size;
  if (deferred_.size() >= DEFERRED_ENTRY_LIMIT) return complete_deferred();
  return WriteStatus();
}

WriteStatus ArchiveWriter::write_deferred() {
  std::vector<std::unique_ptr<DeferredEntry>> entries;
  entries.swap(deferred_);
  deferred_unpacked_ = 0;
  for (std::unique_ptr<DeferredEntry>& entry : entries)
    FORWARD_IF_ERROR(finish_write(entry->w, entry->sink));
  return WriteStatus();
}

WriteStatus ArchiveWriter::complete_deferred() {
  if (deferred_.empty()) return WriteStatus();
  if (solid_encoder_) solid_encoder_->close_files();
  return write_deferred();
}

}  // namespace pack
