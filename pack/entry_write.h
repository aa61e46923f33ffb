// What the archive writer keeps of one entry between its planning, the
// encoding pass and the writing of its parts: shared by the writer's files
// only, not by its users.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/data_cipher.h"
#include "pack/entry_source.h"

namespace pack {

// What the entry's headers say and the key its data is encrypted with.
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

// One pass over an entry's input: where it comes from, the encoder it goes
// through (none: stored) and how much of it has been taken.
struct ArchiveWriter::EncodePass {
  EntrySource* source = nullptr;
  LzEncoder* encoder = nullptr;
  bool solid_stream = false;
  bool allow_fallback = false;
  // A small file of the solid stream may wait for the files after it; an
  // entry without data waits behind waiting ones.
  bool may_wait = false;
  bool joins_waiting = false;
  uint64_t size = 0;
  uint64_t taken = 0;
  bool short_read = false;  // the source failed; the rest is zeros
  uint64_t progress_base = 0;
  std::unique_ptr<DeferredEntry> entry;
  std::vector<uint8_t> buffer;
};

}  // namespace pack
