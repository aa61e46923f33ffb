// The archive writer's life: its options checked, the salts and keys drawn,
// the first volume begun and the last one finished, and the failure that
// ends the archive kept. Entries are planned in entry_plan.cpp, encoded in
// encode_pass.cpp and written into the volumes in block_output.cpp.
#include "pack/archive_writer.h"

#include <string.h>

#include "crypt/key_derivation.h"
#include "pack/entry_write.h"
#include "pack/lz_encoder.h"

namespace pack {

// Holds one archive's state from options to end block. create() and create_in_memory() differ only
// in the output they hand to start(), which draws the salts, derives the header key and opens the
// first volume with callbacks for its head and end blocks. Calls that write first ask usable(), so
// nothing is written before start() or after finish(). Results of volume operations pass through
// broken_by(), which remembers a failure so that later calls return it instead of writing on.
ArchiveWriter::ArchiveWriter(ArchiveOptions options) : options_(std::move(options)) {}

ArchiveWriter::~ArchiveWriter() = default;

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

// The kept failure is tested first: finish() sets finished_ before the volumes are closed, so
// after a failed close later calls still get the real cause, not "the archive is finished".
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

// The cache id is two flag bytes followed by the salt, if any; no salt with preserve_input false
// gives {0, 0}. The password is not part of it, since one writer holds a single password. Entries
// sharing a salt thus derive their key once.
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

WriteStatus ArchiveWriter::check_options() {
  const ArchiveOptions& o = options_;
  if (o.level < 0 || o.level > LZ_LEVEL_BEST) return refuse("compression level must be 0 to 5");
  if (o.encryption_version != PLAIN_UNPACK_VERSION && o.encryption_version != NEWER_KEY_VERSION)
    return refuse("encryption version must be 29 or 36");
  if (o.password.size() > MAX_PASSWORD_BYTES)
    return refuse("passwords are at most " + std::to_string(MAX_PASSWORD_BYTES) + " bytes");
  // key_for() passes the password on as a C string, so a zero byte would cut it short there.
  if (o.password.find('\0') != std::string::npos) return refuse("a password cannot hold a zero byte");
  if (o.encrypt_headers && o.password.empty()) return refuse("header encryption needs a password");
  if (o.volume_digits < 1 || o.volume_digits > 9) return refuse("volume number digits must be 1 to 9");
  // MAIN_HEADER_SIZE comes off twice because the comment sits in a block of its own within the
  // main header.
  if (o.old_comment && o.old_comment->size() > MAX_HEAD_SIZE - MAIN_HEADER_SIZE - MAIN_HEADER_SIZE)
    return refuse("the old-form comment is too long");
  return WriteStatus();
}

// An old-form comment wins even over Choice::ON. start() and volume_head() both ask here, so the
// key variant of the headers and the byte that announces it cannot disagree.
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
  // The data salt is drawn before the header salt, one generator step per byte. Changing this
  // order would change the archives that a given seed produces.
  for (uint8_t& b : data_salt_) b = uint8_t(random_());
  for (uint8_t& b : header_salt_) b = uint8_t(random_());
  // The reader derives header keys with the variant only when the main
  // header carries a version of 36 or more.
  header_variant_ = version_byte() && options_.encryption_version >= NEWER_KEY_VERSION;
  // Needs the header salt and variant set above, and must come before any header is encrypted:
  // seal_and_encrypt() uses this one key and IV for all of them.
  if (options_.encrypt_headers) key_for(header_salt_, header_variant_, header_key_, header_iv_);

  output_ = std::move(output);
  std::string name =
      options_.volume_size ? first_volume_name(first_name, options_.naming, options_.volume_digits) : first_name;
  volumes_ = std::make_unique<VolumeWriter>(output_.get(), name, options_.volume_size, options_.naming);
  // Set before the volumes start, so a start that fails halfway cannot be tried again on the same
  // writer.
  created_ = true;
  FORWARD_IF_ERROR(broken_by(volumes_->start(
      options_.prefix, [this](uint32_t index) { return volume_head(index); },
      [this](uint32_t index, bool more) { return end_block(index, more); })));
  return WriteStatus();
}

WriteStatus ArchiveWriter::finish() {
  FORWARD_IF_ERROR(usable());
  FORWARD_IF_ERROR(complete_deferred());
  // Deferred entries must be out before the end block. The flag is set before the volumes finish,
  // so a second finish() cannot write another end block.
  finished_ = true;
  FORWARD_IF_ERROR(broken_by(volumes_->finish()));
  return WriteStatus();
}

}  // namespace pack
