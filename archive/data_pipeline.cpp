// The data pipeline: packed input with per-part CRC, decryption, progress and
// volume crossing; unpacked output with its CRC into a file or memory; the
// copy loop of stored entries; the decoder's binding.
#include "archive/data_pipeline.h"

#include "archive/archive_reader.h"
#include "archive/volumes.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "platform/error_state.h"
#include "platform/host.h"

namespace {
// A multiple of 16, as read_packed requires of count while decryption is on.
constexpr uint32_t STORED_COPY_BUFFER = 0x10000;
}

DataPipeline::DataPipeline() : archive_size(0) {
  aes_build_tables();
  mem_fill(&crypt, 0, sizeof crypt);
  reset();
}

DataPipeline::~DataPipeline() { mem_fill(&crypt, 0, sizeof crypt); }

void DataPipeline::reset() {
  source = nullptr;
  target = nullptr;
  subdata_header = nullptr;
  packed_left = 0;
  continues_next = false;
  next_volume_missing = false;
  show_progress = true;
  test_mode = false;
  skip_unpacked_crc = false;
  to_memory = false;
  memory_target = nullptr;
  memory_room = 0;
  decryption = 0;
  packed_read = 0;
  unpacked_written = 0;
  // Both running CRCs start at all ones and are complemented only for comparison, as read_sub_data
  // does with ~unpacked_crc; an entry without output compares as 0.
  unpacked_crc = 0xFFFFFFFF;
  packed_crc = 0xFFFFFFFF;
}

void DataPipeline::set_files(ArchiveReader* new_source, FileHandle* new_target) {
  if (new_source) source = new_source;
  if (new_target) target = new_target;
}

void DataPipeline::set_unpack_to_memory(uint8_t* address, uint32_t size) {
  to_memory = true;
  memory_target = address;
  memory_room = size;
}

void DataPipeline::set_decryption(uint32_t version, const char* password, const uint8_t* salt,
                                  bool preserve_input) {
  const bool have_password = password && password[0];
  decryption = have_password ? version : 0;
  // Without a password crypt keeps its old key, and decryption being 0 keeps read_packed from
  // using it.
  if (have_password) derive_key(crypt, password, salt, preserve_input, version < PLAIN_UNPACK_VERSION);
}

int32_t DataPipeline::read_packed(uint8_t* buffer, uint32_t count) {
  uint32_t total = 0;
  while (count > 0) {
    if (!source || !source->is_open()) return -1;
    uint32_t n = count;
    // The request is cut to the rest of this part: with 100 bytes left, a count of 65536 reads
    // 100.
    if (packed_left < int64_t(n)) n = packed_left > 0 ? uint32_t(packed_left) : 0;
    int32_t got = n ? source->read(buffer + total, int32_t(n)) : 0;
    // A failure of the archive stops the run; the reader's owner forwards it.
    if (status_is_error(source->failure)) return -1;
    if (got < 0) got = 0;
    // Chosen again on each pass, so that bytes read after a volume switch go by the header current
    // then.
    const FileEntry& governing = subdata_header ? *subdata_header : source->file_entry;
    if (governing.split_after()) packed_crc = crc32_update(packed_crc, buffer + total, uint32_t(got));
    packed_read += got;
    total += uint32_t(got);
    count -= uint32_t(got);
    packed_left -= got;
    // Another pass happens only across a volume boundary; a short read leaves packed_left above
    // zero and ends the loop. The switch comes as soon as the part is used up, even when count is
    // already met.
    if (packed_left != 0 || !continues_next) break;
    // This part is exhausted and the entry goes on in the next volume.
    if (!switch_volume(*source, this)) {
      next_volume_missing = true;
      return -1;
    }
  }

  if (show_progress && source)
    update_progress(uint64_t(archive_size), uint64_t(source->cur_block_pos + packed_read));
  // Decryption waits for the loop to finish because a 16-byte block may straddle two volumes and
  // has to be joined first.
  if (decryption != 0 && total > 0) {
    // Whole AES blocks of this request: the last one may be filled up by the
    // decoder's multiple-of-16 requests, never beyond what was asked for.
    uint32_t asked = total + count;
    uint32_t blocks = (total + AES_BLOCK_SIZE - 1) & ~uint32_t(AES_BLOCK_SIZE - 1);
    // With 20 bytes stored of 32 asked for, blocks is 32; with 20 of 24, rounding up would pass
    // the request, so only 16 are decrypted.
    if (blocks > asked) blocks = asked & ~uint32_t(AES_BLOCK_SIZE - 1);
    aes_decrypt_in_place(crypt.decryptor, buffer, int32_t(blocks));
  }
  pump_if_due();
  return int32_t(total);
}

void DataPipeline::write_unpacked(const uint8_t* data, uint32_t size) {
  if (to_memory) {
    // memory_room shrinks only by what was stored; read_sub_data subtracts it from the stated size
    // to learn how much the array holds.
    if (size <= memory_room) {
      mem_copy(memory_target, data, size);
      memory_target += size;
      memory_room -= size;
    }
  } else if (!test_mode && target) {
    target->write(data, size);
  }
  unpacked_written += size;
  if (!skip_unpacked_crc) unpacked_crc = crc32_update(unpacked_crc, data, size);
  pump_if_due();
}

Status DataPipeline::copy_stored(int64_t size) {
  uint8_t* buffer = static_cast<uint8_t*>(heap_alloc(STORED_COPY_BUFFER));
  RETURN_ERROR_IF(!buffer, out_of_memory());
  for (;;) {
    int32_t got = read_packed(buffer, STORED_COPY_BUFFER);
    if (got <= 0) break;
    uint32_t n = uint32_t(got);
    // Only the output is limited. With size 70000 the passes write 65536 and 4464 bytes; then n is
    // 0, yet reading goes on to the end of the packed data, so packed_crc covers it.
    if (size >= 0 && int64_t(n) > size) n = uint32_t(size);
    if (n > 0) write_unpacked(buffer, n);
    if (size >= 0) size -= n;
  }
  heap_free(buffer);
  return STATUS_OK;
}

// The binding holds a bare pointer to this pipeline, which must stay alive while a decoder uses
// it.
UnpackIo DataPipeline::io() { return UnpackIo{this, read_thunk, write_thunk}; }

int32_t DataPipeline::read_thunk(void* context, uint8_t* destination, uint32_t max_count) {
  return static_cast<DataPipeline*>(context)->read_packed(destination, max_count);
}

void DataPipeline::write_thunk(void* context, const uint8_t* data, uint32_t size) {
  static_cast<DataPipeline*>(context)->write_unpacked(data, size);
}
