// The path of one entry's data between the archive and its output: packed bytes
// are read from the archive (crossing into the next volume when the entry is
// split), counted, CRC-checked per part and decrypted; unpacked bytes are
// checksummed and written to a file, a memory block, or nowhere in test mode.
#pragma once
#include <stdint.h>

#include "crypt/key_derivation.h"
#include "platform/file.h"
#include "platform/status.h"
#include "unpack/unpack_io.h"

class ArchiveReader;
struct FileEntry;

class DataPipeline {
public:
  // Prepares the decryptor's tables and resets every field.
  DataPipeline();
  // Wipes the key material.
  ~DataPipeline();
  DataPipeline(const DataPipeline&) = delete;
  DataPipeline& operator=(const DataPipeline&) = delete;

  // Every field but archive_size and the decryptor's key back to its initial
  // value; source, target and subdata_header become none.
  void reset();
  // Replaces the source and the target, each only when one is given.
  void set_files(ArchiveReader* new_source, FileHandle* new_target);
  // Unpacked data goes to size bytes at address instead of the target; a write
  // larger than the room left is dropped whole (the CRC still covers it).
  void set_unpack_to_memory(uint8_t* address, uint32_t size);
  // decryption = version when the password is non-empty, else 0. From version
  // 29 on the key is derived from the password and the 8-byte salt (or none);
  // preserve_input is the key-derivation variant (callers pass version >= 36).
  // Lower versions and an empty password keep the key the decryptor had.
  void set_decryption(uint32_t version, const char* password, const uint8_t* salt,
                      bool preserve_input);

  // Stores up to count packed bytes of the current entry at buffer, crossing
  // into the next volume when the part is exhausted and the entry continues.
  // Returns the bytes stored, 0 when the entry's data is exhausted, -1 when the
  // archive is closed or a needed volume is missing (next_volume_missing set).
  // With decryption on, count must be a multiple of 16 (the decoder's requests
  // always are); whole AES blocks are decrypted in place.
  int32_t read_packed(uint8_t* buffer, uint32_t count);
  // Checksums size unpacked bytes and writes them to the memory block or the
  // target (nothing in test mode).
  void write_unpacked(const uint8_t* data, uint32_t size);
  // The whole extraction of a stored entry: copies packed data until it is
  // exhausted, writing at most size bytes (a negative size is unlimited).
  // Fails only when its buffer cannot be had (logged, STATUS_MEMORY).
  Status copy_stored(int64_t size);

  // The decoder's binding: two static thunks with this pipeline as context.
  UnpackIo io();

  // ---- set by the callers before an entry, read back after it -------------
  ArchiveReader* source;     // where packed data comes from, or none
  FileHandle* target;        // where unpacked data goes, or none
  FileEntry* subdata_header; // header whose flags govern the packed CRC; none: source->file_entry
  int64_t packed_left;       // packed bytes of the current part not yet read
  bool continues_next;       // the current entry continues in the next volume
  bool next_volume_missing;  // a needed next volume was not available
  bool show_progress;        // report progress after each packed read
  bool test_mode;            // check unpacked data, write nothing
  bool skip_unpacked_crc;    // solid-skipped entries: no unpacked CRC
  bool to_memory;
  uint8_t* memory_target;
  uint32_t memory_room;
  CryptKey crypt;            // decrypts packed data
  uint32_t decryption;       // the entry's unpack version when decrypting, else 0
  int64_t archive_size;      // length of the current volume: the progress total
  int64_t packed_read;       // packed bytes of the entry read in the current volume
  uint64_t unpacked_written; // unpacked bytes passed to write_unpacked
  uint32_t unpacked_crc;     // running CRC-32, not complemented
  uint32_t packed_crc;       // running CRC-32 of the packed bytes of a split part

private:
  static int32_t read_thunk(void* context, uint8_t* destination, uint32_t max_count);
  static void write_thunk(void* context, const uint8_t* data, uint32_t size);
};
