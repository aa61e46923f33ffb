// The archive writer: builds archives block by block (marker, main header,
// files and folders, comments, security data and streams, end blocks) with
// stored or LZ-compressed data, solid streams, AES encryption of data and
// headers, and volumes of a given size. Entries come from files on disk or
// from memory; a few hooks let tests write deliberately damaged structures.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pack/header_builder.h"
#include "pack/name_encoder.h"
#include "pack/volume_writer.h"
#include "platform/timestamp.h"

class LzEncoder;

namespace pack {

class EntrySource;

enum class Choice { AUTO, ON, OFF };

// Unpacked sizes from here on get the 64-bit size fields: the packed size of
// such an entry may pass 4 GB once encryption padding or an unlucky
// compression is added.
constexpr uint64_t LARGE_SIZE_THRESHOLD = 0xF0000000u;
// Passwords longer than this many bytes cannot be given back at extraction.
constexpr size_t MAX_PASSWORD_BYTES = 127;

// Entries outside a solid stream whose packed data would not be smaller than
// their data are stored instead (beyond the first 16 MB of input the packed
// bytes so far decide, and the entry is read again from the start).
struct ArchiveOptions {
  int level = 3;  // 0 stores, 1 (fastest) to 5 (best) compress
  bool solid = false;
  std::string password;  // ANSI code page bytes; empty: no encryption
  bool encrypt_headers = false;
  // 29 or 36: the key derivation variant, and the unpack version written
  // for encrypted entries.
  int encryption_version = PLAIN_UNPACK_VERSION;
  // Encryption version byte in the main header: AUTO writes it with
  // encrypted headers.
  Choice encryption_version_byte = Choice::AUTO;
  uint64_t volume_size = 0;  // 0: one file; else at most this many bytes per volume
  bool replace_existing = true;  // false: a volume name that exists stops the archive
  VolumeNaming naming = VolumeNaming::NEW;
  int volume_digits = 1;  // of the first ".partN" number
  std::vector<uint8_t> prefix;  // bytes in front of the marker (a self-extractor module)
  std::optional<uint64_t> seed;  // salts from this seed instead of the system's randomness
  NameForm name_form = NameForm::AUTO;
  bool end_block = true;       // end the last volume with an end block
  bool volume_numbers = true;  // end blocks of volumes carry the volume number
  // An old-form comment kept inside the main header.
  std::optional<std::vector<uint8_t>> old_comment;
  HeaderHooks main_hooks;
  HeaderHooks end_hooks;
  // Called after each piece of input with the unpacked bytes taken so far
  // (it steps back when an entry is read a second time to be stored).
  std::function<void(uint64_t done)> progress;
  // Whether blocks() records every block written; a writer of a tree of
  // many files that never asks spares their memory.
  bool record_blocks = true;
};

// What the header says about a file or folder besides its name and data.
struct EntryInfo {
  uint32_t attr = 0x20;  // Windows attribute bits
  // Local times; year 0: absent. An absent modification time is stored as
  // the first moment of 1980.
  TimeStamp mtime = {};
  TimeStamp ctime = {};
  TimeStamp atime = {};
  TimeStamp arctime = {};
  uint8_t host_os = HOST_WINDOWS;
};

enum class SaltMode { ARCHIVE, NONE, GIVEN };

// Per-entry choices; the defaults follow the archive's options.
struct EntryOptions {
  int level = -1;  // -1: the archive's; in a solid stream only 0 (store) differs
  Choice encrypt = Choice::AUTO;  // AUTO: encrypted when there is a password
  std::optional<NameForm> name_form;
  SaltMode salt_mode = SaltMode::ARCHIVE;
  uint8_t salt[SALT_SIZE] = {};  // with SaltMode::GIVEN
  bool large_sizes = false;       // the 64-bit size fields even for small sizes
  bool version_suffix = false;    // the name carries a version suffix
  Choice extended_times = Choice::AUTO;  // AUTO: when a time needs more than DOS precision
  uint8_t unp_ver = 0;                   // 0: the writer's choice
  // The name field exactly as given (no conversion), with or without the
  // Unicode-name flag.
  std::optional<std::vector<uint8_t>> raw_name;
  bool raw_name_unicode = false;
  HeaderHooks hooks;
};

// A sub-data block: an archive comment ("CMT") in front of the first file,
// or data of the file or folder just before it ("ACL", "STM").
struct SubBlock {
  std::string name;
  std::vector<uint8_t> area;  // the header's data area
  std::vector<uint8_t> data;
  uint32_t attr = 0;
  int level = -1;  // -1: the archive's (stored when that does not make it smaller)
  Choice encrypt = Choice::AUTO;  // AUTO: with the password, except comments
  SaltMode salt_mode = SaltMode::ARCHIVE;
  uint8_t salt[SALT_SIZE] = {};
  HeaderHooks hooks;
};

// Where a block ended up: one record per header written (each part of a
// split entry has its own).
struct BlockRecord {
  uint8_t type = 0;
  std::string name;
  uint32_t volume = 0;
  uint64_t header_offset = 0;  // in its volume
  uint32_t header_size = 0;    // as stored (salt and padding included)
  uint64_t data_size = 0;      // packed bytes behind the header in this volume
  uint16_t flags = 0;
  uint8_t method = 0;
  uint32_t file_crc = 0;
};

class ArchiveWriter {
public:
  explicit ArchiveWriter(ArchiveOptions options = ArchiveOptions());
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Starts the archive in files (path in UTF-8; with volumes this is the
  // name the first volume's name is made from) or in memory. Writes the
  // prefix, the marker and the main header.
  WriteStatus create(const std::string& path);
  WriteStatus create_in_memory(const std::string& name = "archive.tuv");

  // A file from disk under a stored name ('/' is stored as '\'). Without an
  // info its attributes and modification time come from the file system.
  WriteStatus add_file(const std::string& path, const std::string& stored_name, const EntryInfo& info,
                const EntryOptions& options = EntryOptions());
  WriteStatus add_file(const std::string& path, const std::string& stored_name);
  // A file whose data is in memory.
  WriteStatus add_data(const std::string& stored_name, const void* data, size_t size,
                const EntryInfo& info = EntryInfo(), const EntryOptions& options = EntryOptions());
  // A folder; the folder attribute is added for the Windows host systems.
  WriteStatus add_directory(const std::string& stored_name, const EntryInfo& info = EntryInfo(),
                     const EntryOptions& options = EntryOptions());

  // The archive comment ("CMT"): the text's bytes as they are, or, with
  // utf16, the UTF-8 text stored as UTF-16LE (attribute bit 0x0001).
  WriteStatus add_comment(const std::string& text, bool utf16 = false);
  // Security descriptor ("ACL") of the entry written last.
  WriteStatus add_security(const std::vector<uint8_t>& descriptor);
  // Alternate data stream ("STM") of the entry written last; the stream name
  // is stored in UTF-16 with a leading ':' (added when missing).
  WriteStatus add_stream(const std::string& stream_name, const std::vector<uint8_t>& data);
  WriteStatus add_sub_block(const SubBlock& block);
  // A block of another type; data (if any) follows the header and its size
  // sits behind the common prefix.
  WriteStatus add_other_block(uint8_t type, uint16_t flags, const std::vector<uint8_t>& data,
                       const std::vector<uint8_t>& header_extra = {});
  // Bytes as they are, at the current position (never encrypted or split).
  WriteStatus write_raw(const std::vector<uint8_t>& bytes);

  // Writes the end block and closes the last volume.
  WriteStatus finish();

  // Every call returns its status: a refused entry (a name that is too long)
  // or one whose source cannot be read leaves the writer able to go on; a
  // failure that ends_archive() makes every later call return it again.
  // What went wrong without stopping the archive since the last call: a file
  // that could not be read to its end is stored with zeros in place of the
  // missing bytes, since the entry's header may be written already.
  std::vector<std::string> take_warnings() {
    std::vector<std::string> taken;
    taken.swap(warnings_);
    return taken;
  }

  const std::vector<std::string>& volume_names() const;
  // The volumes of create_in_memory.
  const std::vector<MemoryVolume>& memory_volumes() const;
  // Every block written, unless the options ask for no records.
  const std::vector<BlockRecord>& blocks() const { return blocks_; }
  // The salts drawn for this archive: data of encrypted entries and headers.
  const uint8_t* data_salt() const { return data_salt_; }
  const uint8_t* header_salt() const { return header_salt_; }

private:
  struct EntryPlan;
  struct EntryWrite;
  struct DeferredEntry;

  WriteStatus start(std::unique_ptr<VolumeOutput> output, const std::string& first_name);
  WriteStatus check_options();
  bool version_byte() const;
  WriteStatus usable();
  WriteStatus refuse(const std::string& why);
  WriteStatus source_failed(const std::string& why);
  WriteStatus break_archive(const std::string& why);
  // Keeps a failure of the volumes as the one that ended the archive.
  WriteStatus broken_by(WriteStatus status);

  std::vector<uint8_t> volume_head(uint32_t index);
  std::vector<uint8_t> end_block(uint32_t index, bool more);
  WriteStatus seal_and_encrypt(HeaderImage* header, const HeaderHooks* hooks, std::vector<uint8_t>* stored);

  WriteStatus plan_entry(const std::string& stored_name, const EntryInfo& info, const EntryOptions& options,
                  bool directory, EntryPlan* plan);
  WriteStatus plan_encryption(Choice encrypt, bool default_on, SaltMode salt_mode, const uint8_t* salt,
                       EntryPlan* plan);
  WriteStatus write_entry(EntryPlan& plan, EntrySource* source, int level, bool solid_stream);
  WriteStatus encode_pass(EntryPlan& plan, EntrySource* source, int level, bool solid_stream, bool allow_fallback,
                   bool* restart);
  // The end of an entry whose packed data is all there: its header, the
  // data held back and in sink, and the header's final form.
  WriteStatus finish_write(EntryWrite& w, std::vector<uint8_t>& sink);
  // Writes the deferred entries, whose data the solid encoder has completed.
  WriteStatus write_deferred();
  // Completes the data of the solid stream's open files and writes every
  // deferred entry: anything else written must come after them.
  WriteStatus complete_deferred();
  WriteStatus commit(EntryWrite& w);
  WriteStatus emit(EntryWrite& w, const uint8_t* data, size_t size);
  WriteStatus write_packed(EntryWrite& w, const uint8_t* data, size_t size);
  WriteStatus begin_part(EntryWrite& w);
  WriteStatus end_part(EntryWrite& w, bool to_next);
  WriteStatus part_header(EntryWrite& w, bool to_next, std::vector<uint8_t>* stored);

  LzEncoder* encoder_for(int level);
  void key_for(const uint8_t* salt, bool preserve_input, uint8_t key[16], uint8_t iv[16]);
  void report_progress(uint64_t bytes);

  ArchiveOptions options_;
  std::unique_ptr<VolumeOutput> output_;
  MemoryVolumeOutput* memory_ = nullptr;
  std::unique_ptr<VolumeWriter> volumes_;
  std::map<int, std::unique_ptr<LzEncoder>> encoders_;
  std::unique_ptr<LzEncoder> solid_encoder_;
  bool solid_started_ = false;
  // Small files of the solid stream whose last block the encoder keeps open
  // for the files after them, and the entries behind them, in archive order.
  std::vector<std::unique_ptr<DeferredEntry>> deferred_;
  uint64_t deferred_unpacked_ = 0;  // their sizes
  std::mt19937_64 random_;
  uint8_t data_salt_[SALT_SIZE] = {};
  uint8_t header_salt_[SALT_SIZE] = {};
  uint8_t header_key_[16] = {};
  uint8_t header_iv_[16] = {};
  bool header_variant_ = false;  // key derivation variant of the headers
  struct CachedKey {
    uint8_t key[16];
    uint8_t iv[16];
  };
  std::map<std::vector<uint8_t>, CachedKey> key_cache_;
  std::vector<BlockRecord> blocks_;
  uint64_t unpacked_total_ = 0;
  bool created_ = false;
  bool finished_ = false;
  WriteStatus failure_;  // the failure that made the archive unusable, if any
  std::vector<std::string> warnings_;
};

// Attributes, size and modification time (and, with all_times, creation and
// access time) of a file or folder on disk, through the platform layer.
bool entry_info_from_disk(const std::string& path, EntryInfo* info, uint64_t* size, bool* directory,
                          bool all_times = false);

}  // namespace pack
