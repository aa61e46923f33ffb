// Decoding sub-data blocks into memory or a file through the reader's own
// pipeline and decoder, and finding the archive comment.
#include "archive/sub_data.h"

#include "archive/archive_reader.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/messages.h"

namespace {

// No coding of this format makes one packed byte into more than this many
// bytes (a long match costs at least a bit, a PPM symbol a hundredth of one),
// so a sub-data block that states more than this times its packed size
// describes data no archive can hold: its header is damaged.
constexpr uint64_t MAX_EXPANSION = 1 << 16;

// A damaged header or a method this decoder does not have: said, and the
// block is not read.
bool sub_data_is_readable(ArchiveReader& reader) {
  const FileEntry& entry = reader.subdata_entry;
  if (reader.last_header_crc != entry.crc) {
    set_exit_code(EXIT_CRC);
    return false;
  }
  if (entry.method < METHOD_STORED || entry.method > METHOD_BEST ||
      entry.unp_ver > MAX_UNPACK_VERSION)
    return false;
  return true;
}

// The array is sized up front, so a stated size is checked against what the
// packed data can hold before it is trusted; a block continued in the next
// volume has more packed data than this one shows and is not judged by it.
bool stated_size_is_plausible(const FileEntry& entry) {
  if (entry.split_after()) return true;
  if (entry.unp_size <= uint64_t(entry.pack_size) * MAX_EXPANSION) return true;
  set_exit_code(EXIT_CRC);
  return false;
}

// Decodes the current sub-data block through the reader's own pipeline into
// room bytes of the array (sized to room), or with no array into the file,
// writing at most limit bytes. Sub-data never continues a stream: every
// block is decoded as one of its own, so that the file data of a solid
// archive, which has its own decoder, is not disturbed; nor does a PPM model
// stay behind beside that decoder's. The packed data lies right behind the
// header (and its padding).
void decode_sub_data(ArchiveReader& reader, GrowArray<uint8_t>* array, size_t room,
                     FileHandle* file, int64_t limit) {
  FileEntry& entry = reader.subdata_entry;
  DataPipeline& pipeline = reader.subdata_pipeline;
  pipeline.reset();
  if (array) {
    array->set_size(room);
    pipeline.set_unpack_to_memory(array->data(), uint32_t(room));
  }
  if (entry.encrypted()) {
    pipeline.set_decryption(entry.unp_ver, reader.options.password,
                            entry.has_salt() ? entry.salt : nullptr, entry.unp_ver >= NEWER_KEY_VERSION);
  }
  pipeline.packed_left = entry.pack_size;
  pipeline.show_progress = false;
  pipeline.set_files(&reader, array ? nullptr : file);
  pipeline.continues_next = entry.split_after();
  pipeline.subdata_header = &entry;
  if (reader.is_open())
    reader.seek(reader.next_block_pos - int64_t(entry.full_pack_size), SEEK_FROM_START);
  // A failure stops the reader, whose owner then stops the run.
  Status decoded = reader.subdata_decoder.decode(pipeline, entry, limit, false);
  if (status_is_error(decoded)) reader.failure = decoded;
  reader.subdata_decoder.drop_ppm_model();
}

}  // namespace

bool read_sub_data(ArchiveReader& reader, GrowArray<uint8_t>* array, FileHandle* file) {
  FileEntry& entry = reader.subdata_entry;
  if (!sub_data_is_readable(reader)) return false;
  if (entry.pack_size == 0 && !entry.split_after()) return true;
  if (array && !stated_size_is_plausible(entry)) return false;
  // Without a password an encrypted block is passed over silently.
  if (entry.encrypted() && reader.options.password[0] == 0) return false;

  decode_sub_data(reader, array, entry.unp_size, file, entry.unp_size);
  const DataPipeline& pipeline = reader.subdata_pipeline;
  if (~pipeline.unpacked_crc != entry.file_crc) {
    set_exit_code(EXIT_CRC);
    if (array) array->reset();
    return false;
  }
  // Data that ends before the stated size can still match its CRC: the array
  // holds only what was produced, never the unwritten rest.
  if (array) array->set_size(entry.unp_size - pipeline.memory_room);
  return true;
}

namespace {

// The comment's bytes as text: UTF-16 is converted to the ANSI code page.
size_t comment_text(GrowArray<uint8_t>& array, bool utf16) {
  if (!utf16) return array.count();

  size_t units = array.count() / 2;
  GrowArray<WideChar> wide(units + 1);
  utf16le_to_wide(array.data(), wide.data(), int(units));
  wide[units] = 0;
  array.set_size(4 * units + 1);
  if (!wide_to_ansi(wide.data(), reinterpret_cast<char*>(array.data()), int(4 * units + 1)))
    array[0] = 0;
  array[4 * units] = 0;
  array.set_size(text_length(reinterpret_cast<const char*>(array.data())));
  return array.count();
}

}  // namespace

KEEP_OUT_OF_LINE size_t read_comment_data(ArchiveReader& reader, GrowArray<uint8_t>& array) {
  const bool utf16 = (reader.subdata_entry.attr & 0x0001) != 0;
  if (!read_sub_data(reader, &array, nullptr)) return 0;
  return comment_text(array, utf16);
}

KEEP_OUT_OF_LINE bool get_comment(ArchiveReader& reader, GrowArray<uint8_t>& array) {
  if (!reader.has_comment) return false;
  SavedPosition saved(reader);
  bool found = false;
  if (reader.main_header.flags & MAIN_OLD_COMMENT) {
    // Old-form comments are not decoded; the header read may still report a
    // damaged block.
    reader.seek(int64_t(reader.sfx_size) + BLOCK_PREFIX_SIZE + MAIN_HEADER_SIZE, SEEK_FROM_START);
    reader.read_header();
  } else {
    reader.seek(int64_t(reader.sfx_size) + BLOCK_PREFIX_SIZE + reader.main_header.head_size,
                SEEK_FROM_START);
    if (reader.search_sub_block("CMT") != 0) found = read_comment_data(reader, array) != 0;
  }
  saved.restore();
  return found;
}

namespace {

// The first limit bytes of the current sub-data block, decoded no further
// than the decoder's next flush behind them and kept no further than limit.
bool read_sub_data_head(ArchiveReader& reader, GrowArray<uint8_t>& array, size_t limit) {
  FileEntry& entry = reader.subdata_entry;
  if (!sub_data_is_readable(reader)) return false;
  if (entry.encrypted() && reader.options.password[0] == 0) return false;
  decode_sub_data(reader, &array, limit, nullptr, int64_t(limit));
  array.set_size(limit - size_t(reader.subdata_pipeline.memory_room));
  return true;
}

}  // namespace

bool get_comment_head(ArchiveReader& reader, GrowArray<uint8_t>& array, size_t limit, uint64_t* stated) {
  *stated = 0;
  if (!reader.has_comment || (reader.main_header.flags & MAIN_OLD_COMMENT)) return false;
  SavedPosition saved(reader);
  bool found = false;
  reader.seek(int64_t(reader.sfx_size) + BLOCK_PREFIX_SIZE + reader.main_header.head_size, SEEK_FROM_START);
  if (reader.search_sub_block("CMT") != 0) {
    const FileEntry& entry = reader.subdata_entry;
    const bool utf16 = (entry.attr & 0x0001) != 0;
    *stated = entry.unp_size;
    if (entry.unp_size <= limit) found = read_comment_data(reader, array) != 0;
    else found = read_sub_data_head(reader, array, limit & ~size_t(utf16)) && comment_text(array, utf16) != 0;
  }
  saved.restore();
  return found;
}
