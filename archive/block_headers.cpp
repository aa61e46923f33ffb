// Decoding block headers from their bytes: the records of every block type,
// the file-name decoding and fix-ups, and the extended times. Nothing here
// reads a file, asks or reports: that is the reader's (archive_reader.cpp).
#include "archive/block_headers.h"

#include "archive/unicode_names.h"
#include "crypt/crc32.h"
#include "platform/charset.h"

const uint8_t ARCHIVE_MARKER_TAIL[MARKER_SIZE - 2] = {0x76, 0x21, 0x1A, 0x07, 0x00};

FileEntry::FileEntry() { clear(); }

void FileEntry::clear() {
  static_cast<BlockHeader&>(*this) = BlockHeader{};
  pack_size = unp_size = 0;
  host_os = 0;
  file_crc = dos_time = 0;
  unp_ver = method = 0;
  name_size = 0;
  name_too_long = false;
  attr = high_pack_size = high_unp_size = 0;
  name[0] = 0;
  name_w[0] = 0;
  subdata.set_size(0);
  mem_fill(salt, 0, sizeof salt);
  mem_fill(&mtime, 0, sizeof mtime);
  mem_fill(&ctime, 0, sizeof ctime);
  mem_fill(&atime, 0, sizeof atime);
  mem_fill(&arctime, 0, sizeof arctime);
  full_pack_size = full_unp_size = 0;
}

uint16_t header_checksum(const uint8_t* header, size_t header_size) {
  if (header_size <= 2) return 0;
  return uint16_t(~crc32_update(0xFFFFFFFF, header + 2, header_size - 2));
}

namespace {

// Field access to the bytes of one header. Nothing beyond the bytes that
// arrived (size) is read: what lies beyond reads as zero, so a header that
// claims more than the file holds cannot take bytes from anywhere else.
class HeaderCursor {
public:
  HeaderCursor(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  uint8_t get8() {
    uint8_t value = cursor_ < size_ ? bytes_[cursor_] : 0;
    cursor_++;
    return value;
  }
  uint16_t get16() {
    uint16_t low = get8();
    return uint16_t(low | (get8() << 8));
  }
  uint32_t get32() {
    uint32_t low = get16();
    return low | (uint32_t(get16()) << 16);
  }
  void get_bytes(void* destination, size_t n) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < n; i++) out[i] = get8();
  }
  void skip(size_t n) { cursor_ += n; }

  // Header bytes not yet taken.
  size_t unread() const { return cursor_ < size_ ? size_ - cursor_ : 0; }

  // Checksum over the bytes from offset 2 to the end, or to the cursor.
  uint16_t checksum(bool up_to_cursor) const {
    size_t end = size_;
    if (up_to_cursor && cursor_ < end) end = cursor_;
    return header_checksum(bytes_, end);
  }

private:
  const uint8_t* bytes_;
  size_t size_;
  size_t cursor_ = 0;
};

// '/' and '\' both become '\'. Trail bytes of double-byte characters are
// stepped over so that they are never changed.
void unify_separators(char* name) {
  for (char* p = name; *p;) {
    if (*p == '/') *p = '\\';
    p = multi_byte_code_page ? next_char(p) : p + 1;
  }
}

void unify_separators_w(WideChar* name) {
  for (WideChar* p = name; *p; p++)
    if (*p == u'/') *p = u'\\';
}

// Sets a time from a DOS date and time, whole seconds.
void time_from_dos(TimeStamp& time, uint32_t dos) {
  mem_fill(&time, 0, sizeof time);
  timestamp_from_dos(&time, dos);
  time.fraction = 0;
}

// Four groups of four mode bits, mtime first: 0x8 the time is present, 0x4 one
// second more, 0x3 the number of sub-second bytes (from the top of 24 bits).
void read_extended_times(HeaderCursor& in, FileEntry& entry) {
  uint32_t mode = in.get16();
  TimeStamp* times[4] = {&entry.mtime, &entry.ctime, &entry.atime, &entry.arctime};
  for (int i = 0; i < 4; i++) {
    uint32_t group = (mode >> ((3 - i) * 4)) & 0xF;
    if (!(group & 0x8)) continue;
    TimeStamp& time = *times[i];
    if (i != 0) time_from_dos(time, in.get32());
    if (group & 0x4) time.second++;
    uint32_t count = group & 3;
    uint32_t fraction = 0;
    for (uint32_t j = 0; j < count; j++) fraction |= uint32_t(in.get8()) << (8 * (j + 3 - count));
    time.fraction = int32_t(fraction);
  }
}

// The name field of a Unicode file header: all UTF-8 when it holds no zero
// byte, else the narrow name, a zero and the packed form.
// False when the name does not fit.
bool decode_unicode_name(FileEntry& entry, const uint8_t* field, size_t field_got) {
  size_t narrow_length = text_length(reinterpret_cast<const char*>(field));
  if (narrow_length == entry.name_size) {
    bool whole = decode_utf8_name(reinterpret_cast<const char*>(field), entry.name_w, PATH_BUFFER);
    if (!wide_to_ansi(entry.name_w, entry.name, PATH_BUFFER)) {
      entry.name[0] = 0;
      whole = false;
    }
    ansi_to_oem(entry.name, entry.name, PATH_BUFFER);
    return whole;
  }
  size_t packed_at = narrow_length + 1;
  size_t packed_size = field_got > packed_at ? field_got - packed_at : 0;
  return decode_packed_name(field, field_got, field + packed_at, packed_size, entry.name_w, PATH_BUFFER) &&
         narrow_length <= size_t(MAX_PATH_CHARS);
}

void apply_file_fixups(FileEntry& entry) {
  if (entry.unp_ver < 20 && (entry.attr & 0x10)) entry.flags |= FILE_DIRECTORY;
  if (entry.host_os >= 6) entry.attr = entry.is_directory() ? 0x10 : 0x20;
  unify_separators(entry.name);
  unify_separators_w(entry.name_w);
}

}  // namespace

void decode_block_prefix(const uint8_t* bytes, BlockHeader* block) {
  HeaderCursor in(bytes, BLOCK_PREFIX_SIZE);
  block->crc = in.get16();
  block->type = in.get8();
  block->flags = in.get16();
  block->head_size = in.get16();
}

size_t header_bytes_after_prefix(const BlockHeader& block) {
  // A main header with an old-form comment is read as far as a main header
  // goes; the comment behind it is not part of it. Every other block is read
  // whole, so that its checksum can be checked.
  if (block.type == BLOCK_MAIN && (block.flags & MAIN_OLD_COMMENT))
    return MAIN_HEADER_SIZE - BLOCK_PREFIX_SIZE;
  return block.head_size > BLOCK_PREFIX_SIZE ? block.head_size - BLOCK_PREFIX_SIZE : 0;
}

namespace {

// The checksum the header would have with another type byte.
uint16_t checksum_as_type(const uint8_t* bytes, size_t size, uint8_t type) {
  uint32_t crc = crc32_update(0xFFFFFFFF, &type, 1);
  return uint16_t(~crc32_update(crc, bytes + 3, size - 3));
}

// The fixed fields of a file or sub-data header, with the sizes completed.
void read_entry_fields(HeaderCursor& in, FileEntry& entry) {
  entry.pack_size = in.get32();
  entry.unp_size = in.get32();
  entry.host_os = in.get8();
  entry.file_crc = in.get32();
  entry.dos_time = in.get32();
  entry.unp_ver = in.get8();
  entry.method = in.get8();
  entry.name_size = in.get16();
  entry.attr = in.get32();
  if (entry.flags & FILE_LARGE) {
    entry.high_pack_size = in.get32();
    entry.high_unp_size = in.get32();
  } else if (entry.unp_size == 0xFFFFFFFF) {
    entry.unp_size = 0;
    entry.high_unp_size = 0x7FFFFFFF;
  }
  entry.full_pack_size = (uint64_t(entry.high_pack_size) << 32) | entry.pack_size;
  entry.full_unp_size = (uint64_t(entry.high_unp_size) << 32) | entry.unp_size;
}

// The name field into field (MAX_NAME_FIELD + 1 bytes): at most 4095 bytes of
// it are kept; the rest of an over-long field is stepped over so the fields
// behind it stay in place. Returns the bytes kept.
size_t read_name_field(HeaderCursor& in, FileEntry& entry, uint8_t* field) {
  size_t field_got = entry.name_size < MAX_NAME_FIELD ? entry.name_size : MAX_NAME_FIELD;
  in.get_bytes(field, field_got);
  field[field_got] = 0;
  in.skip(entry.name_size - field_got);
  text_copy_bounded(entry.name, reinterpret_cast<const char*>(field), PATH_BUFFER);
  entry.name_too_long = entry.name_size > MAX_NAME_FIELD ||
                        text_length(reinterpret_cast<const char*>(field)) > size_t(MAX_PATH_CHARS);
  return field_got;
}

// A file or sub-data header behind its prefix; false when its checksum is
// wrong.
bool decode_entry(HeaderCursor& in, const BlockHeader& block, FileEntry& entry) {
  const bool is_file = block.type == BLOCK_FILE;
  entry.clear();
  static_cast<BlockHeader&>(entry) = block;
  read_entry_fields(in, entry);
  uint8_t field[MAX_NAME_FIELD + 1];
  const size_t field_got = read_name_field(in, entry, field);

  if (!is_file) {
    int32_t area = int32_t(block.head_size) - int32_t(entry.name_size) - FILE_HEADER_FIXED;
    if (entry.flags & FILE_SALT) area -= 8;
    size_t area_size = area > 0 ? size_t(area) : 0;
    if (area_size > in.unread()) area_size = in.unread();
    entry.subdata.set_size(area_size);
    in.get_bytes(entry.subdata.data(), area_size);
  } else {
    if (entry.flags & FILE_UNICODE) {
      // A UTF-8 field longer than 1023 bytes may still hold a name that fits.
      entry.name_too_long = !decode_unicode_name(entry, field, field_got) ||
                            entry.name_size > MAX_NAME_FIELD;
      if (entry.name_w[0] == 0) entry.flags &= uint16_t(~FILE_UNICODE);
    }
    apply_file_fixups(entry);
  }

  if (entry.flags & FILE_SALT) in.get_bytes(entry.salt, sizeof entry.salt);
  time_from_dos(entry.mtime, entry.dos_time);
  if (entry.flags & FILE_EXT_TIME) read_extended_times(in, entry);
  return entry.crc == in.checksum((entry.flags & FILE_COMMENT) != 0);
}

HeaderStatus decode_as(const uint8_t* bytes, size_t size, const HeaderRecords& records,
                       DecodedHeader* decoded, uint32_t type) {
  HeaderCursor in(bytes, size);
  BlockHeader block;
  decode_block_prefix(bytes, &block);
  block.type = type;
  in.skip(BLOCK_PREFIX_SIZE);
  *records.block = block;
  HeaderStatus status = HEADER_OK;

  switch (block.type) {
    case BLOCK_MAIN: {
      MainHeader& main_header = *records.main;
      static_cast<BlockHeader&>(main_header) = block;
      main_header.reserved1 = in.get16();
      main_header.reserved2 = in.get32();
      main_header.encrypt_version = (block.flags & MAIN_ENCRYPT_VERSION) ? in.get8() : 0;
      break;
    }

    case BLOCK_FILE:
    case BLOCK_SUBDATA: {
      const bool is_file = block.type == BLOCK_FILE;
      FileEntry& entry = is_file ? *records.file : *records.subdata;
      if (!decode_entry(in, block, entry)) status = HEADER_CRC_BAD;
      decoded->data_size = entry.full_pack_size;
      break;
    }

    case BLOCK_END: {
      EndHeader& end_header = *records.end;
      static_cast<BlockHeader&>(end_header) = block;
      end_header.data_crc = (block.flags & END_DATA_CRC) ? in.get32() : 0;
      end_header.volume_number = (block.flags & END_VOLUME_NUMBER) ? in.get16() : 0;
      break;
    }

    default:
      if (block.flags & BLOCK_LONG) decoded->data_size = in.get32();
      break;
  }

  decoded->type = block.type;
  decoded->header_crc = in.checksum(false);
  // The main header's checksum is judged by the archive check, which tells a
  // damaged archive from a damaged block.
  if (block.type != BLOCK_MAIN && block.type != BLOCK_FILE && block.type != BLOCK_SUBDATA &&
      block.crc != decoded->header_crc)
    status = HEADER_CRC_BAD;
  return status;
}

}  // namespace

HeaderStatus decode_block_header(const uint8_t* bytes, size_t size, const HeaderRecords& records,
                                 DecodedHeader* decoded) {
  decoded->type = 0;
  decoded->data_size = 0;
  decoded->header_crc = 0;
  if (size < size_t(BLOCK_PREFIX_SIZE)) return HEADER_CUT_SHORT;
  decode_block_prefix(bytes, records.block);
  if (records.block->head_size < BLOCK_PREFIX_SIZE) return HEADER_BAD_SIZE;
  const uint32_t type = records.block->type;
  HeaderStatus status = decode_as(bytes, size, records, decoded, type);
  if (status != HEADER_CRC_BAD || type == BLOCK_FILE || type == BLOCK_SUBDATA) return status;
  // A damaged type byte would hide a file or sub-data block among blocks that
  // are stepped over, or make it end the walk: where the checksum holds for
  // one of those types, that is what the block is. It stays a damaged header,
  // but its entry is named and its data stepped over as its sizes say.
  for (uint32_t candidate = BLOCK_FILE; candidate <= BLOCK_SUBDATA; candidate += BLOCK_SUBDATA - BLOCK_FILE)
    if (checksum_as_type(bytes, size, uint8_t(candidate)) == records.block->crc) {
      decode_as(bytes, size, records, decoded, candidate);
      return HEADER_TYPE_REPAIRED;
    }
  return status;
}
