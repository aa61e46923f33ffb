// The archive writer: builds archives block by block (marker, main header,
// files and folders, comments, security data and streams, end blocks) with
// stored or LZ-compressed data, solid streams, AES encryption of data and
// headers, and volumes of a given size. Entries come from files on disk or
// from memory; a few hooks let tests write deliberately damaged structures.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pack/archive_options.h"

class LzEncoder;

namespace pack {

class EntrySource;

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
  struct EncodePass;

  // The archive (archive_writer.cpp).
  WriteStatus start(std::unique_ptr<VolumeOutput> output, const std::string& first_name);
  WriteStatus check_options();
  bool version_byte() const;
  WriteStatus usable();
  WriteStatus refuse(const std::string& why);
  WriteStatus source_failed(const std::string& why);
  WriteStatus break_archive(const std::string& why);
  // Keeps a failure of the volumes as the one that ended the archive.
  WriteStatus broken_by(WriteStatus status);
  void key_for(const uint8_t* salt, bool preserve_input, uint8_t key[16], uint8_t iv[16]);
  void report_progress(uint64_t bytes);

  // What an entry's headers say, and how it is encrypted (entry_plan.cpp).
  WriteStatus plan_entry(const std::string& stored_name, const EntryInfo& info, const EntryOptions& options,
                  bool directory, EntryPlan* plan);
  WriteStatus plan_encryption(Choice encrypt, bool default_on, SaltMode salt_mode, const uint8_t* salt,
                       EntryPlan* plan);

  // Taking an entry's input through the encoder (encode_pass.cpp).
  WriteStatus write_entry(EntryPlan& plan, EntrySource* source, int level, bool solid_stream);
  WriteStatus encode_pass(EntryPlan& plan, EntrySource* source, int level, bool solid_stream, bool allow_fallback,
                   bool* restart);
  void begin_pass(EncodePass& pass, int level);
  WriteStatus read_piece(EncodePass& pass, size_t want, size_t* got);
  WriteStatus take_piece(EncodePass& pass, bool* restart);
  WriteStatus end_pass(EncodePass& pass, bool* restart);
  WriteStatus defer(EncodePass& pass);
  // Writes the deferred entries, whose data the solid encoder has completed.
  WriteStatus write_deferred();
  // Completes the data of the solid stream's open files and writes every
  // deferred entry: anything else written must come after them.
  WriteStatus complete_deferred();
  LzEncoder* encoder_for(int level);

  // Blocks in the volumes (block_output.cpp).
  std::vector<uint8_t> volume_head(uint32_t index);
  std::vector<uint8_t> end_block(uint32_t index, bool more);
  WriteStatus seal_and_encrypt(HeaderImage* header, const HeaderHooks* hooks, std::vector<uint8_t>* stored);
  // The end of an entry whose packed data is all there: its header, the
  // data held back and in sink, and the header's final form.
  WriteStatus finish_write(EntryWrite& w, std::vector<uint8_t>& sink);
  WriteStatus commit(EntryWrite& w);
  WriteStatus emit(EntryWrite& w, const uint8_t* data, size_t size);
  WriteStatus write_packed(EntryWrite& w, const uint8_t* data, size_t size);
  WriteStatus begin_part(EntryWrite& w);
  WriteStatus end_part(EntryWrite& w, bool to_next);
  WriteStatus part_header(EntryWrite& w, bool to_next, std::vector<uint8_t>* stored);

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
