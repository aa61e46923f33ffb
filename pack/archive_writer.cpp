// The archive writer: entries and sub-data blocks from planning their headers
// through compression and encryption to parts split across volumes.
#include "pack/archive_writer.h"

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "crypt/key_derivation.h"
#include "pack/lz_encoder.h"
#include "platform/charset.h"
#include "platform/find.h"
#include "platform/fs.h"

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

// AES-CBC over a stream handed in pieces of any size: whole blocks go out at
// once, the rest waits for more, and the end is padded with zero bytes.
class DataCipher {
public:
  void start(const uint8_t key[16], const uint8_t iv[16]) {
    aes_encrypt_init(aes_, key, iv);
    pending_size_ = 0;
  }
  void push(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    out->clear();
    if (pending_size_ > 0) {
      size_t take = std::min(size, BLOCK - pending_size_);
      memcpy(pending_ + pending_size_, data, take);
      pending_size_ += take;
      data += take;
      size -= take;
      if (pending_size_ < BLOCK) return;
      out->insert(out->end(), pending_, pending_ + BLOCK);
      pending_size_ = 0;
    }
    size_t whole = size / BLOCK * BLOCK;
    out->insert(out->end(), data, data + whole);
    memcpy(pending_, data + whole, size - whole);
    pending_size_ = size - whole;
    aes_cbc_encrypt(aes_, out->data(), out->size(), out->data());
  }
  void finish(std::vector<uint8_t>* out) {
    out->clear();
    if (pending_size_ == 0) return;
    memset(pending_ + pending_size_, 0, BLOCK - pending_size_);
    out->assign(pending_, pending_ + BLOCK);
    pending_size_ = 0;
    aes_cbc_encrypt(aes_, out->data(), out->size(), out->data());
  }

private:
  static constexpr size_t BLOCK = 16;
  AesEncryptor aes_;
  uint8_t pending_[BLOCK];
  size_t pending_size_ = 0;
};

}  // namespace

// Where an entry's unpacked bytes come from.
class EntrySource {
public:
  virtual ~EntrySource() = default;
  virtual uint64_t size() const = 0;
  // Up to capacity bytes; 0 at the end or on a failure (with error set).
  virtual size_t read(uint8_t* buffer, size_t capacity) = 0;
  virtual bool rewind() = 0;
  std::string error;
};

namespace {

class MemorySource : public EntrySource {
public:
  MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  uint64_t size() const override { return size_; }
  size_t read(uint8_t* buffer, size_t capacity) override {
    size_t n = std::min(capacity, size_ - pos_);
    memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  bool rewind() override {
    pos_ = 0;
    return true;
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class FileSource : public EntrySource {
public:
  bool open(const std::string& path) {
    path_ = path;
    file_.open(std::filesystem::u8path(path), std::ios::in | std::ios::binary);
    if (!file_.is_open()) return false;
    file_.seekg(0, std::ios::end);
    std::streamoff end = file_.tellg();
    file_.seekg(0, std::ios::beg);
    if (end < 0 || !file_) return false;
    size_ = uint64_t(end);
    return true;
  }
  uint64_t size() const override { return size_; }
  size_t read(uint8_t* buffer, size_t capacity) override {
    file_.read(reinterpret_cast<char*>(buffer), std::streamsize(capacity));
    size_t n = size_t(file_.gcount());
    if (n == 0) error = "cannot read all of " + path_ + " (it shrank or became unreadable while being read)";
    return n;
  }
  bool rewind() override {
    file_.clear();
    file_.seekg(0, std::ios::beg);
    return bool(file_);
  }

private:
  std::ifstream file_;
  std::string path_;
  uint64_t size_ = 0;
};

}  // namespace

struct ArchiveWriter::EntryPlan {
  EntryHeaderFields fields;
  const HeaderHooks* hooks = nullptr;
  bool encrypted = false;
  uint8_t key[16] = {};
  uint8_t iv[16] = {};
  std::string record_name;
  bool subdata = false;
};

// One entry on its way out: the part being written and what is held back.
struct ArchiveWriter::EntryWrite {
  EntryPlan* plan = nullptr;
  bool committed = false;  // its first header is in the output
  bool continued = false;  // the current part continues one in the previous volume
  uint32_t header_volume = 0;
  uint64_t header_offset = 0;
  size_t header_size = 0;
  uint64_t part_bytes = 0;
  uint32_t part_crc = 0xFFFFFFFF;
  uint32_t unpacked_crc = 0xFFFFFFFF;
  std::vector<uint8_t> held;
  std::vector<uint8_t> encrypted;
  DataCipher cipher;
};

// An entry written out later, with everything its writing refers to.
struct ArchiveWriter::DeferredEntry {
  EntryPlan plan;
  HeaderHooks hooks;
  EntryWrite w;
  std::vector<uint8_t> sink;  // the encoder's output for the entry
};

ArchiveWriter::ArchiveWriter(ArchiveOptions options) : options_(std::move(options)) {}

ArchiveWriter::~ArchiveWriter() = default;

// ---- state ----------------------------------------------------------------------

WriteStatus ArchiveWriter::refuse(const std::string& why) {
  return WriteStatus(WriteCode::REFUSED, why);
}

WriteStatus ArchiveWriter::source_failed(const std::string& why) {
  return WriteStatus(WriteCode::SOURCE_FAILED, why);
}

WriteStatus ArchiveWriter::break_archive(const std::string& why) {
  return broken_by(WriteStatus(WriteCode::WRITE_FAILED, why));
}

WriteStatus ArchiveWriter::broken_by(WriteStatus status) {
  if (!status) failure_ = status;
  return status;
}

WriteStatus ArchiveWriter::usable() {
  if (failure_.ends_archive()) return failure_;
  if (!created_) return refuse("the archive has not been created");
  if (finished_) return refuse("the archive is finished");
  return WriteStatus();
}

const std::vector<std::string>& ArchiveWriter::volume_names() const {
  static const std::vector<std::string> none;
  return volumes_ ? volumes_->names() : none;
}

const std::vector<MemoryVolume>& ArchiveWriter::memory_volumes() const {
  static const std::vector<MemoryVolume> none;
  return memory_ ? memory_->volumes : none;
}

void ArchiveWriter::report_progress(uint64_t done) {
  if (options_.progress) options_.progress(done);
}

// ---- keys -------------------------------------------------------------------------

void ArchiveWriter::key_for(const uint8_t* salt, bool preserve_input, uint8_t key[16], uint8_t iv[16]) {
  std::vector<uint8_t> id = {uint8_t(salt != nullptr), uint8_t(preserve_input)};
  if (salt) id.insert(id.end(), salt, salt + SALT_SIZE);
  auto found = key_cache_.find(id);
  if (found == key_cache_.end()) {
    CachedKey k;
    derive_key_and_iv(options_.password.c_str(), salt, preserve_input, k.key, k.iv);
    found = key_cache_.emplace(id, k).first;
  }
  memcpy(key, found->second.key, 16);
  memcpy(iv, found->second.iv, 16);
}

// ---- creation ---------------------------------------------------------------------

WriteStatus ArchiveWriter::check_options() {
  const ArchiveOptions& o = options_;
  if (o.level < 0 || o.level > LZ_LEVEL_BEST) return refuse("compression level must be 0 to 5");
  if (o.encryption_version != PLAIN_UNPACK_VERSION && o.encryption_version != NEWER_KEY_VERSION)
    return refuse("encryption version must be 29 or 36");
  if (o.password.size() > MAX_PASSWORD_BYTES)
    return refuse("passwords are at most " + std::to_string(MAX_PASSWORD_BYTES) + " bytes");
  if (o.password.find('\0') != std::string::npos) return refuse("a password cannot hold a zero byte");
  if (o.encrypt_headers && o.password.empty()) return refuse("header encryption needs a password");
  if (o.volume_digits < 1 || o.volume_digits > 9) return refuse("volume number digits must be 1 to 9");
  if (o.old_comment && o.old_comment->size() > MAX_HEAD_SIZE - MAIN_HEADER_SIZE - MAIN_HEADER_SIZE)
    return refuse("the old-form comment is too long");
  return WriteStatus();
}

bool ArchiveWriter::version_byte() const {
  if (options_.old_comment) return false;  // the comment block takes its place
  if (options_.encryption_version_byte == Choice::AUTO) return options_.encrypt_headers;
  return options_.encryption_version_byte == Choice::ON;
}

WriteStatus ArchiveWriter::create(const std::string& path) {
  return start(std::make_unique<FileVolumeOutput>(options_.replace_existing), path);
}

WriteStatus ArchiveWriter::create_in_memory(const std::string& name) {
  auto output = std::make_unique<MemoryVolumeOutput>();
  memory_ = output.get();
  return start(std::move(output), name);
}

WriteStatus ArchiveWriter::start(std::unique_ptr<VolumeOutput> output, const std::string& first_name) {
  if (created_) return refuse("the archive has already been created");
  FORWARD_IF_ERROR(check_options());
  if (options_.seed) {
    random_.seed(*options_.seed);
  } else {
    std::random_device device;
    random_.seed((uint64_t(device()) << 32) ^ device());
  }
  for (uint8_t& b : data_salt_) b = uint8_t(random_());
  for (uint8_t& b : header_salt_) b = uint8_t(random_());
  // The reader derives header keys with the variant only when the main
  // header carries a version of 36 or more.
  header_variant_ = version_byte() && options_.encryption_version >= NEWER_KEY_VERSION;
  if (options_.encrypt_headers) key_for(header_salt_, header_variant_, header_key_, header_iv_);

  output_ = std::move(output);
  std::string name =
      options_.volume_size ? first_volume_name(first_name, options_.naming, options_.volume_digits) : first_name;
  volumes_ = std::make_unique<VolumeWriter>(output_.get(), name, options_.volume_size, options_.naming);
  created_ = true;
  FORWARD_IF_ERROR(broken_by(volumes_->start(
      options_.prefix, [this](uint32_t index) { return volume_head(index); },
      [this](uint32_t index, bool more) { return end_block(index, more); })));
  return WriteStatus();
}

std::vector<uint8_t> ArchiveWriter::volume_head(uint32_t index) {
  std::vector<uint8_t> out(ARCHIVE_MARKER, ARCHIVE_MARKER + MARKER_SIZE);
  MainHeaderFields m;
  if (options_.volume_size) {
    m.flags |= MAIN_VOLUME;
    if (options_.naming == VolumeNaming::NEW) m.flags |= MAIN_NEW_NAMING;
  }
  if (options_.solid) m.flags |= MAIN_SOLID;
  if (options_.encrypt_headers) m.flags |= MAIN_ENCRYPTED_HEADERS;
  if (version_byte()) {
    m.flags |= MAIN_ENCRYPT_VERSION;
    m.encryption_version = uint8_t(options_.encryption_version);
  }
  if (options_.old_comment && index == 0) {
    m.flags |= MAIN_OLD_COMMENT;
    m.embedded_comment = build_old_comment_block(*options_.old_comment);
  }
  HeaderImage h;
  build_main_header(m, &h, nullptr);
  seal_header(&h, &options_.main_hooks, nullptr);
  out.insert(out.end(), h.bytes.begin(), h.bytes.end());
  return out;
}

std::vector<uint8_t> ArchiveWriter::end_block(uint32_t index, bool more) {
  if (!more && !options_.end_block) return {};
  uint16_t flags = more ? END_NEXT_VOLUME : 0;
  if (options_.volume_size && options_.volume_numbers) flags |= END_VOLUME_NUMBER;
  HeaderImage h = build_end_header(flags, 0, uint16_t(index));
  std::vector<uint8_t> stored;
  // An end header is a few fixed bytes: sealing it cannot run out of room.
  static_cast<void>(seal_and_encrypt(&h, &options_.end_hooks, &stored));
  return stored;
}

WriteStatus ArchiveWriter::seal_and_encrypt(HeaderImage* header, const HeaderHooks* hooks,
                                     std::vector<uint8_t>* stored) {
  std::string why;
  if (!seal_header(header, hooks, &why)) return refuse(why);
  if (options_.encrypt_headers)
    *stored = encrypt_header(header->bytes, header_salt_, header_key_, header_iv_);
  else
    *stored = header->bytes;
  return WriteStatus();
}

WriteStatus ArchiveWriter::finish() {
  FORWARD_IF_ERROR(usable());
  FORWARD_IF_ERROR(complete_deferred());
  finished_ = true;
  FORWARD_IF_ERROR(broken_by(volumes_->finish()));
  return WriteStatus();
}

// ---- planning -------------------------------------------------------------------

WriteStatus ArchiveWriter::plan_encryption(Choice encrypt, bool default_on, SaltMode salt_mode,
                                    const uint8_t* salt, EntryPlan* plan) {
  bool on = encrypt == Choice::ON || (encrypt == Choice::AUTO && default_on && !options_.password.empty());
  if (!on) return WriteStatus();
  if (options_.password.empty()) return refuse("encryption needs a password");
  EntryHeaderFields& f = plan->fields;
  f.flags |= FILE_ENCRYPTED;
  const uint8_t* s = salt_mode == SaltMode::ARCHIVE ? data_salt_ : salt_mode == SaltMode::GIVEN ? salt : nullptr;
  if (s) {
    f.flags |= FILE_SALT;
    f.salt_present = true;
    memcpy(f.salt, s, SALT_SIZE);
  }
  plan->encrypted = true;
  return WriteStatus();
}

// The unpack version: as chosen, else the encryption version for encrypted
// entries (the reader derives their key with the variant from 36 on).
static void settle_version(EntryHeaderFields& f, uint8_t chosen, int encryption_version) {
  f.unp_ver = chosen ? chosen : (f.flags & FILE_ENCRYPTED) ? uint8_t(encryption_version) : PLAIN_UNPACK_VERSION;
}

WriteStatus ArchiveWriter::plan_entry(const std::string& stored_name, const EntryInfo& info,
                               const EntryOptions& options, bool directory, EntryPlan* plan) {
  EntryHeaderFields& f = plan->fields;
  f.type = BLOCK_FILE;
  NameField field;
  if (options.raw_name) {
    field.bytes = *options.raw_name;
    field.unicode = options.raw_name_unicode;
    plan->record_name.assign(field.bytes.begin(), field.bytes.end());
  } else {
    std::u16string name = utf8_to_utf16(stored_name);
    if (name.empty()) return refuse("an entry needs a name");
    for (char16_t& u : name)
      if (u == '/') u = '\\';
    field = make_name_field(name, options.name_form.value_or(options_.name_form));
    plan->record_name = stored_name;
  }
  if (field.bytes.size() > MAX_HEAD_SIZE - FILE_HEADER_FIXED - 64)
    return refuse("name too long for a header: " + plan->record_name.substr(0, 64) + "...");
  f.name = std::move(field.bytes);
  if (field.unicode) f.flags |= FILE_UNICODE;
  f.flags |= directory ? FILE_DIRECTORY : FILE_DICTIONARY_4MB;
  if (options.version_suffix) f.flags |= FILE_VERSION;
  if (options.large_sizes) f.flags |= FILE_LARGE;
  f.host_os = info.host_os;
  f.attr = info.attr;
  if (directory && info.host_os <= HOST_WINDOWS) f.attr |= ATTR_DIRECTORY;
  f.dos_time = dos_time_of(info.mtime);
  bool extended = options.extended_times == Choice::ON ||
                  (options.extended_times == Choice::AUTO &&
                   (needs_extended_mtime(info.mtime) || info.ctime.year != 0 || info.atime.year != 0 ||
                    info.arctime.year != 0));
  if (extended) {
    f.flags |= FILE_EXT_TIME;
    f.extended_times = encode_extended_times(info.mtime, info.ctime, info.atime, info.arctime);
  }
  plan->hooks = &options.hooks;
  FORWARD_IF_ERROR(plan_encryption(options.encrypt, !directory, options.salt_mode, options.salt, plan));
  settle_version(f, options.unp_ver, options_.encryption_version);
  if (plan->encrypted)
    key_for(f.salt_present ? f.salt : nullptr, f.unp_ver >= NEWER_KEY_VERSION, plan->key, plan->iv);
  return WriteStatus();
}

// ---- entries ----------------------------------------------------------------------

WriteStatus ArchiveWriter::add_file(const std::string& path, const std::string& stored_name, const EntryInfo& info,
                             const EntryOptions& options) {
  FORWARD_IF_ERROR(usable());
  FileSource source;
  if (!source.open(path)) return source_failed("cannot open " + path);
  EntryPlan plan;
  FORWARD_IF_ERROR(plan_entry(stored_name, info, options, false, &plan));
  int level = options.level < 0 ? options_.level : options.level;
  return write_entry(plan, &source, level, options_.solid);
}

WriteStatus ArchiveWriter::add_file(const std::string& path, const std::string& stored_name) {
  FORWARD_IF_ERROR(usable());
  EntryInfo info;
  uint64_t size = 0;
  bool directory = false;
  if (!entry_info_from_disk(path, &info, &size, &directory)) return source_failed("cannot find " + path);
  if (directory) return add_directory(stored_name, info);
  return add_file(path, stored_name, info);
}

WriteStatus ArchiveWriter::add_data(const std::string& stored_name, const void* data, size_t size,
                             const EntryInfo& info, const EntryOptions& options) {
  FORWARD_IF_ERROR(usable());
  MemorySource source(data, size);
  EntryPlan plan;
  FORWARD_IF_ERROR(plan_entry(stored_name, info, options, false, &plan));
  int level = options.level < 0 ? options_.level : options.level;
  return write_entry(plan, &source, level, options_.solid);
}

WriteStatus ArchiveWriter::add_directory(const std::string& stored_name, const EntryInfo& info,
                                  const EntryOptions& options) {
  FORWARD_IF_ERROR(usable());
  EntryPlan plan;
  FORWARD_IF_ERROR(plan_entry(stored_name, info, options, true, &plan));
  return write_entry(plan, nullptr, 0, false);
}

WriteStatus ArchiveWriter::add_sub_block(const SubBlock& block) {
  FORWARD_IF_ERROR(usable());
  EntryPlan plan;
  EntryHeaderFields& f = plan.fields;
  f.type = BLOCK_SUBDATA;
  f.name.assign(block.name.begin(), block.name.end());
  f.area = block.area;
  f.attr = block.attr;
  f.dos_time = dos_time_of(TimeStamp{});
  if (f.name.size() + f.area.size() > MAX_HEAD_SIZE - FILE_HEADER_FIXED - 64)
    return refuse("sub-data header too long: " + block.name);
  plan.hooks = &block.hooks;
  plan.subdata = true;
  plan.record_name = block.name;
  FORWARD_IF_ERROR(plan_encryption(block.encrypt, block.name != "CMT", block.salt_mode, block.salt, &plan));
  settle_version(f, 0, options_.encryption_version);
  if (plan.encrypted) key_for(f.salt_present ? f.salt : nullptr, f.unp_ver >= NEWER_KEY_VERSION, plan.key, plan.iv);
  MemorySource source(block.data.data(), block.data.size());
  int level = block.level < 0 ? options_.level : block.level;
  return write_entry(plan, &source, level, false);
}

WriteStatus ArchiveWriter::add_comment(const std::string& text, bool utf16) {
  SubBlock block;
  block.name = "CMT";
  if (utf16) {
    std::u16string units = utf8_to_utf16(text);
    for (char16_t u : units) put16(block.data, u);
    block.attr = 0x0001;
  } else {
    block.data.assign(text.begin(), text.end());
  }
  return add_sub_block(block);
}

WriteStatus ArchiveWriter::add_security(const std::vector<uint8_t>& descriptor) {
  SubBlock block;
  block.name = "ACL";
  block.data = descriptor;
  return add_sub_block(block);
}

WriteStatus ArchiveWriter::add_stream(const std::string& stream_name, const std::vector<uint8_t>& data) {
  SubBlock block;
  block.name = "STM";
  std::u16string name = utf8_to_utf16(stream_name);
  if (name.empty() || name[0] != ':') name.insert(name.begin(), u':');
  for (char16_t u : name) put16(block.area, u);
  block.data = data;
  return add_sub_block(block);
}

WriteStatus ArchiveWriter::add_other_block(uint8_t type, uint16_t flags, const std::vector<uint8_t>& data,
                                    const std::vector<uint8_t>& header_extra) {
  FORWARD_IF_ERROR(usable());
  FORWARD_IF_ERROR(complete_deferred());
  if (data.size() > 0xFFFFFFFFu) return refuse("block data too large");
  HeaderImage h = build_other_header(type, flags, uint32_t(data.size()), header_extra);
  if (h.bytes.size() > MAX_HEAD_SIZE) return refuse("block header too long");
  std::vector<uint8_t> stored;
  FORWARD_IF_ERROR(seal_and_encrypt(&h, nullptr, &stored));
  uint64_t need = stored.size() + data.size();
  if (volumes_->room() < need) {
    if (!volumes_->fits_empty_volume(need)) return refuse("block larger than a volume");
    FORWARD_IF_ERROR(broken_by(volumes_->next_volume()));
  }
  BlockRecord record;
  record.type = type;
  record.volume = volumes_->index();
  record.header_offset = volumes_->position();
  record.header_size = uint32_t(stored.size());
  record.data_size = data.size();
  record.flags = uint16_t(h.bytes[3] | h.bytes[4] << 8);
  FORWARD_IF_ERROR(broken_by(volumes_->write(stored.data(), stored.size())));
  FORWARD_IF_ERROR(broken_by(volumes_->write(data.data(), data.size())));
  if (options_.record_blocks) blocks_.push_back(record);
  return WriteStatus();
}

WriteStatus ArchiveWriter::write_raw(const std::vector<uint8_t>& bytes) {
  FORWARD_IF_ERROR(usable());
  FORWARD_IF_ERROR(complete_deferred());
  FORWARD_IF_ERROR(broken_by(volumes_->write(bytes.data(), bytes.size())));
  return WriteStatus();
}

// ---- data -------------------------------------------------------------------------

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
  EntryHeaderFields& f = plan.fields;
  const uint64_t size = f.unp_size;
  bool compress = level > 0 && size > 0;
  // A small file of the solid stream may wait for the files after it; an
  // entry without data waits behind waiting ones; anything else is written
  // after them.
  bool may_wait = solid_stream && compress && size <= OPEN_END_SIZE_LIMIT;
  bool joins_waiting = size == 0 && !plan.subdata && !deferred_.empty();
  if (!may_wait && !joins_waiting) FORWARD_IF_ERROR(complete_deferred());
  auto entry = std::make_unique<DeferredEntry>();
  std::vector<uint8_t>& sink = entry->sink;
  f.flags &= uint16_t(~FILE_SOLID);
  LzEncoder* encoder = nullptr;
  if (compress) {
    if (solid_stream) {
      if (!solid_encoder_) {
        solid_encoder_ = std::make_unique<LzEncoder>(options_.level);
        solid_encoder_->set_open_file_ends(true);
      }
      encoder = solid_encoder_.get();
      level = options_.level;
      if (solid_started_) f.flags |= FILE_SOLID;
      solid_started_ = true;
    } else {
      encoder = encoder_for(level);
    }
    encoder->begin_file(&sink, (f.flags & FILE_SOLID) != 0);
  }
  f.method = uint8_t(compress ? METHOD_STORED + level : METHOD_STORED);

  EntryWrite& w = entry->w;
  w.plan = &plan;
  if (plan.encrypted) w.cipher.start(plan.key, plan.iv);
  std::vector<uint8_t> buffer(size > 0 ? std::min<uint64_t>(size, CHUNK) : 0);
  uint64_t taken = 0;
  bool short_read = false;
  // Entries that wait have been taken already.
  const uint64_t progress_base = unpacked_total_ + deferred_unpacked_;
  while (taken < size) {
    size_t want = size_t(std::min<uint64_t>(buffer.size(), size - taken));
    size_t got = short_read ? 0 : source->read(buffer.data(), want);
    if (got == 0) {
      // An entry with nothing in the output yet is left out; one whose header
      // is written, or whose bytes a solid stream has seen, is completed with
      // zeros (its CRC is of what is stored), as tar does.
      std::string why = source->error.empty() ? "cannot read " + plan.record_name : source->error;
      if (!w.committed && !solid_stream) {
        if (encoder) encoder->end_file();
        return source_failed(why);
      }
      if (!short_read)
        warnings_.push_back(why + "; stored with zeros after its first " + std::to_string(taken) + " of " +
                            std::to_string(size) + " bytes");
      short_read = true;
      got = want;
      std::fill(buffer.begin(), buffer.begin() + long(got), 0);
    }
    taken += got;
    w.unpacked_crc = crc32_update(w.unpacked_crc, buffer.data(), got);
    report_progress(progress_base + taken);
    if (encoder) {
      encoder->encode(buffer.data(), got);
      w.held.insert(w.held.end(), sink.begin(), sink.end());
      sink.clear();
      // Files that waited are complete once the encoder has written their block.
      if (solid_stream && !deferred_.empty() && encoder->open_files() == 0)
        FORWARD_IF_ERROR(write_deferred());
    } else {
      w.held.insert(w.held.end(), buffer.data(), buffer.data() + got);
    }
    bool may_fall_back = encoder && allow_fallback;
    if (!w.committed && !may_wait && (!may_fall_back || taken >= DECIDE_AFTER)) {
      if (may_fall_back && w.held.size() >= taken - taken / 8) {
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
  }
  if (encoder) {
    encoder->end_file();
    // Only a file that may wait keeps its last block open.
    if (!may_wait) encoder->close_files();
    w.held.insert(w.held.end(), sink.begin(), sink.end());
    sink.clear();
  }
  if (!w.committed && encoder && allow_fallback && w.held.size() >= size) {
    *restart = true;
    return WriteStatus();
  }
  bool waits = joins_waiting || (may_wait && encoder->open_files() > 0);
  if (waits) {
    // The entry outlives this call: it takes its own plan along.
    entry->plan = plan;
    if (plan.hooks) {
      entry->hooks = *plan.hooks;
      entry->plan.hooks = &entry->hooks;
    }
    w.plan = &entry->plan;
    deferred_.push_back(std::move(entry));
    deferred_unpacked_ += size;
    if (deferred_.size() >= DEFERRED_ENTRY_LIMIT) return complete_deferred();
    return WriteStatus();
  }
  // Every file that waited is complete now, and written first.
  FORWARD_IF_ERROR(write_deferred());
  return finish_write(w, sink);
}

WriteStatus ArchiveWriter::finish_write(EntryWrite& w, std::vector<uint8_t>& sink) {
  w.held.insert(w.held.end(), sink.begin(), sink.end());
  sink.clear();
  if (!w.committed) FORWARD_IF_ERROR(commit(w));
  if (!w.held.empty()) FORWARD_IF_ERROR(emit(w, w.held.data(), w.held.size()));
  if (w.plan->encrypted) {
    w.cipher.finish(&w.encrypted);
    FORWARD_IF_ERROR(write_packed(w, w.encrypted.data(), w.encrypted.size()));
  }
  FORWARD_IF_ERROR(end_part(w, false));
  unpacked_total_ += w.plan->fields.unp_size;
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

WriteStatus ArchiveWriter::commit(EntryWrite& w) {
  w.committed = true;
  return begin_part(w);
}

WriteStatus ArchiveWriter::emit(EntryWrite& w, const uint8_t* data, size_t size) {
  if (!w.plan->encrypted) return write_packed(w, data, size);
  w.cipher.push(data, size, &w.encrypted);
  return write_packed(w, w.encrypted.data(), w.encrypted.size());
}

WriteStatus ArchiveWriter::write_packed(EntryWrite& w, const uint8_t* data, size_t size) {
  while (size > 0) {
    uint64_t room = volumes_->room();
    if (room == 0) {
      FORWARD_IF_ERROR(end_part(w, true));
      FORWARD_IF_ERROR(broken_by(volumes_->next_volume()));
      w.continued = true;
      FORWARD_IF_ERROR(begin_part(w));
      continue;
    }
    size_t n = size_t(std::min<uint64_t>(room, size));
    FORWARD_IF_ERROR(broken_by(volumes_->write(data, n)));
    w.part_crc = crc32_update(w.part_crc, data, n);
    w.part_bytes += n;
    data += n;
    size -= n;
  }
  return WriteStatus();
}

WriteStatus ArchiveWriter::part_header(EntryWrite& w, bool to_next, std::vector<uint8_t>* stored) {
  EntryHeaderFields f = w.plan->fields;
  if (w.continued) f.flags |= FILE_SPLIT_BEFORE;
  if (to_next) f.flags |= FILE_SPLIT_AFTER;
  f.pack_size = w.part_bytes;
  // A part that goes on in the next volume carries the CRC of its own packed
  // bytes; the last part the CRC of the whole unpacked data.
  f.file_crc = to_next ? ~w.part_crc : ~w.unpacked_crc;
  HeaderImage h;
  std::string why;
  if (!build_entry_header(f, &h, &why)) return break_archive(why + ": " + w.plan->record_name);
  WriteStatus sealed = seal_and_encrypt(&h, w.plan->hooks, stored);
  if (!sealed) return break_archive(sealed.message());
  return WriteStatus();
}

WriteStatus ArchiveWriter::begin_part(EntryWrite& w) {
  std::vector<uint8_t> stored;
  FORWARD_IF_ERROR(part_header(w, false, &stored));
  // Room for the header and, when there is data, at least one byte of it.
  uint64_t need = stored.size() + (w.plan->fields.unp_size > 0 ? 1 : 0);
  if (volumes_->room() < need) {
    if (!volumes_->fits_empty_volume(need))
      return break_archive("the volume size is too small for the header of " + w.plan->record_name);
    FORWARD_IF_ERROR(broken_by(volumes_->next_volume()));
  }
  w.header_volume = volumes_->index();
  w.header_offset = volumes_->position();
  w.header_size = stored.size();
  w.part_bytes = 0;
  w.part_crc = 0xFFFFFFFF;
  std::vector<uint8_t> placeholder(stored.size(), 0);
  FORWARD_IF_ERROR(broken_by(volumes_->write(placeholder.data(), placeholder.size())));
  return WriteStatus();
}

WriteStatus ArchiveWriter::end_part(EntryWrite& w, bool to_next) {
  std::vector<uint8_t> stored;
  FORWARD_IF_ERROR(part_header(w, to_next, &stored));
  if (stored.size() != w.header_size)
    return break_archive("the header of " + w.plan->record_name + " changed its length");
  FORWARD_IF_ERROR(broken_by(volumes_->patch(w.header_offset, stored.data(), stored.size())));
  BlockRecord record;
  record.type = w.plan->fields.type;
  record.name = w.plan->record_name;
  record.volume = w.header_volume;
  record.header_offset = w.header_offset;
  record.header_size = uint32_t(stored.size());
  record.data_size = w.part_bytes;
  record.flags = uint16_t(w.plan->fields.flags | BLOCK_LONG | (w.continued ? FILE_SPLIT_BEFORE : 0) |
                          (to_next ? FILE_SPLIT_AFTER : 0));
  record.method = w.plan->fields.method;
  record.file_crc = to_next ? ~w.part_crc : ~w.unpacked_crc;
  if (options_.record_blocks) blocks_.push_back(record);
  return WriteStatus();
}

// ---- files on disk ------------------------------------------------------------

bool entry_info_from_disk(const std::string& path, EntryInfo* info, uint64_t* size, bool* directory,
                          bool all_times) {
  std::u16string wide_name = utf8_to_utf16(path);
  if (wide_name.size() > size_t(MAX_PATH_CHARS)) return false;
  WideChar wide[PATH_BUFFER];
  std::copy(wide_name.begin(), wide_name.end(), wide);
  wide[wide_name.size()] = 0;
  char narrow[PATH_BUFFER];
  if (!wide_to_ansi(wide, narrow, PATH_BUFFER)) narrow[0] = 0;
  FindData found;
  if (!find_one(narrow, wide, &found)) return false;
  *info = EntryInfo();
  info->attr = found.attributes;
  info->mtime = found.modification_time;
  if (all_times) {
    info->ctime = found.creation_time;
    info->atime = found.access_time;
  }
  *size = found.size;
  *directory = found.is_directory;
  return true;
}

}  // namespace pack
