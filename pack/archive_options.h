// The choices an archive is written with, and those of each entry and
// sub-data block; and the record of where each block ended up. The archive
// writer takes them; the tool and the tests fill them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/header_builder.h"
#include "pack/name_encoder.h"
#include "pack/volume_writer.h"
#include "platform/timestamp.h"

namespace pack {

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

}  // namespace pack
