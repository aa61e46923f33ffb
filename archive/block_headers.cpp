// Reading block headers: the header reader (plain or decrypting, with reads
// and field access bounded by the bytes that really arrived), read_header with
// its checks and messages, the file-name decoding and fix-ups, and the
// extended times.
#include "archive/block_headers.h"

#include "archive/archive_reader.h"
#include "archive/unicode_names.h"
#include "crypt/aes.h"
#include "crypt/crc32.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/messages.h"

const uint8_t ARCHIVE_MARKER_TAIL[MARKER_SIZE - 2] = {0x76, 0x21, 0x1A, 0x07, 0x00};

FileEntry::FileEntry() { clear(); }

void FileEntry::clear() {
  static_cast<BlockHeader&>(*this) = BlockHeader{};
  pack_size = unp_size = 0;
  host_os = 0;
  file_crc = dos_time = 0;
  unp_ver = method = 0;
  name_size = 0;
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

// The bytes of one header as they arrive. Field access never goes beyond the
// bytes that arrived (data_size): what lies beyond reads as zero, so a header
// that claims more than the file holds cannot take bytes from anywhere else.
class HeaderReader {
public:
  HeaderReader(FileHandle& file, GrowArray<uint8_t>& buffer) : file_(file), buffer_(buffer) {
    buffer_.set_size(0);
  }

  void set_decryptor(AesDecryptor* decryptor) { decryptor_ = decryptor; }

  // Plain: reads n bytes behind the valid ones. Decrypting: reads the whole
  // AES blocks still missing for n more bytes and decrypts them; n bytes count
  // as valid when the file delivered anything.
  void read(size_t n) {
    if (!decryptor_) {
      buffer_.set_size(data_size_ + n);
      int32_t got = file_.read(buffer_.data() + data_size_, int32_t(n));
      if (got > 0) data_size_ += size_t(got);
      return;
    }
    size_t buffered = buffer_.count() - data_size_;
    if (n > buffered) {
      size_t missing = (n - buffered + AES_BLOCK_SIZE - 1) & ~size_t(AES_BLOCK_SIZE - 1);
      size_t at = buffer_.count();
      buffer_.add(missing);
      mem_fill(buffer_.data() + at, 0, missing);
      int32_t got = file_.read(buffer_.data() + at, int32_t(missing));
      aes_decrypt_in_place(*decryptor_, buffer_.data() + at, int32_t(missing));
      if (got > 0) data_size_ += n;
    } else {
      data_size_ += n;
    }
  }

  uint8_t get8() {
    uint8_t value = cursor_ < data_size_ ? buffer_[cursor_] : 0;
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
  size_t unread() const { return cursor_ < data_size_ ? data_size_ - cursor_ : 0; }
  size_t data_size() const { return data_size_; }
  size_t buffered() const { return buffer_.count(); }

  // Checksum over the bytes from offset 2 to the end, or to the cursor.
  uint16_t checksum(bool up_to_cursor) const {
    size_t end = data_size_;
    if (up_to_cursor && cursor_ < end) end = cursor_;
    return header_checksum(buffer_.data(), end);
  }

private:
  FileHandle& file_;
  GrowArray<uint8_t>& buffer_;
  AesDecryptor* decryptor_ = nullptr;
  size_t data_size_ = 0;
  size_t cursor_ = 0;
};

void log_corrupt_header(const char* name) {
  log_message(load_message(MSG_FILE_HEADER_CORRUPT), name);
}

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
void read_extended_times(HeaderReader& in, FileEntry& entry) {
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
void decode_unicode_name(FileEntry& entry, const uint8_t* field, size_t field_got) {
  size_t narrow_length = text_length(reinterpret_cast<const char*>(field));
  if (narrow_length == entry.name_size) {
    decode_utf8_name(reinterpret_cast<const char*>(field), entry.name_w, MAX_PATH_CHARS);
    if (!wide_to_ansi(entry.name_w, entry.name, PATH_BUFFER)) entry.name[0] = 0;
    ansi_to_oem(entry.name, entry.name, PATH_BUFFER);
  } else {
    size_t packed_at = narrow_length + 1;
    size_t packed_size = field_got > packed_at ? field_got - packed_at : 0;
    decode_packed_name(field, field_got, field + packed_at, packed_size, entry.name_w, PATH_BUFFER);
  }
}

void apply_file_fixups(FileEntry& entry) {
  if (entry.unp_ver < 20 && (entry.attr & 0x10)) entry.flags |= FILE_DIRECTORY;
  if (entry.host_os >= 6) entry.attr = entry.is_directory() ? 0x10 : 0x20;
  unify_separators(entry.name);
  unify_separators_w(entry.name_w);
}

}  // namespace

int32_t ArchiveReader::read_header() {
  // A reader closed after a wrong password (or a failed volume reopen) has
  // nothing more to give.
  if (!is_open()) return 0;
  cur_block_pos = position();
  HeaderReader in(*this, header_buffer);

  const bool decrypting = encrypted_headers && cur_block_pos >= int64_t(sfx_size) + 20;
  if (decrypting) {
    if (read(header_salt, 8) != 8) return 0;
    if (options.password[0] == 0) {
      if (!ask_password(name, options.password) || options.password[0] == 0) {
        close();
        fatal_exit(EXIT_USER_BREAK);
      }
    }
    derive_key(header_decryptor, options.password, header_salt,
               main_header.encrypt_version >= 36, false);
    in.set_decryptor(&header_decryptor.decryptor);
  }

  in.read(BLOCK_PREFIX_SIZE);
  if (in.data_size() < size_t(BLOCK_PREFIX_SIZE)) {
    // Nothing more, or a prefix cut short: the end of the archive. Only a
    // position beyond the file, or a header begun but cut off, is reported.
    int64_t file_length = length();
    if (in.data_size() > 0 || cur_block_pos > file_length || next_block_pos > file_length) {
      log_message(load_message(MSG_UNEXPECTED_END));
      set_exit_code(EXIT_WARNING);
    }
    return 0;
  }

  block.crc = in.get16();
  block.type = in.get8();
  block.flags = in.get16();
  block.head_size = in.get16();
  if (block.head_size < BLOCK_PREFIX_SIZE) {
    log_corrupt_header("???");
    broken_header = true;
    set_exit_code(EXIT_CRC);
    return 0;
  }

  if (block.type == BLOCK_OLD_COMMENT ||
      (block.type == BLOCK_MAIN && (block.flags & MAIN_OLD_COMMENT)))
    in.read(MAIN_HEADER_SIZE - BLOCK_PREFIX_SIZE);
  else
    in.read(block.head_size - BLOCK_PREFIX_SIZE);
  uint64_t next = uint64_t(cur_block_pos) + block.head_size;

  switch (block.type) {
    case BLOCK_MAIN:
      static_cast<BlockHeader&>(main_header) = block;
      main_header.reserved1 = in.get16();
      main_header.reserved2 = in.get32();
      main_header.encrypt_version = (block.flags & MAIN_ENCRYPT_VERSION) ? in.get8() : 0;
      break;

    case BLOCK_FILE:
    case BLOCK_SUBDATA: {
      const bool is_file = block.type == BLOCK_FILE;
      FileEntry& entry = is_file ? file_entry : subdata_entry;
      entry.clear();
      static_cast<BlockHeader&>(entry) = block;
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

      // The name field: at most 4095 bytes of it are kept; the rest of an
      // over-long field is stepped over so the fields behind it stay in place.
      uint8_t field[MAX_NAME_FIELD + 1];
      size_t field_got = entry.name_size < MAX_NAME_FIELD ? entry.name_size : MAX_NAME_FIELD;
      in.get_bytes(field, field_got);
      field[field_got] = 0;
      in.skip(entry.name_size - field_got);
      text_copy_bounded(entry.name, reinterpret_cast<const char*>(field), PATH_BUFFER);

      if (!is_file) {
        int32_t area = int32_t(block.head_size) - int32_t(entry.name_size) - FILE_HEADER_FIXED;
        if (entry.flags & FILE_SALT) area -= 8;
        size_t size = area > 0 ? size_t(area) : 0;
        if (size > in.unread()) size = in.unread();
        entry.subdata.set_size(size);
        in.get_bytes(entry.subdata.data(), size);
      } else {
        if (entry.flags & FILE_UNICODE) {
          decode_unicode_name(entry, field, field_got);
          if (entry.name_w[0] == 0) entry.flags &= uint16_t(~FILE_UNICODE);
        }
        apply_file_fixups(entry);
      }

      if (entry.flags & FILE_SALT) in.get_bytes(entry.salt, sizeof entry.salt);
      time_from_dos(entry.mtime, entry.dos_time);
      if (entry.flags & FILE_EXT_TIME) read_extended_times(in, entry);
      next += entry.full_pack_size;

      if (entry.crc != in.checksum((entry.flags & FILE_COMMENT) != 0)) {
        if (!is_file) text_append_bounded(entry.name, "- ???", PATH_BUFFER);
        broken_header = true;
        set_exit_code(EXIT_WARNING);
        log_corrupt_header(oem_to_ansi_shared(entry.name));
      }
      break;
    }

    case BLOCK_END:
      static_cast<BlockHeader&>(end_header) = block;
      end_header.data_crc = (block.flags & END_DATA_CRC) ? in.get32() : 0;
      end_header.volume_number = (block.flags & END_VOLUME_NUMBER) ? in.get16() : 0;
      break;

    default:
      if (block.flags & BLOCK_LONG) next += in.get32();
      break;
  }

  last_header_crc = in.checksum(false);
  current_block_type = block.type;

  // An encrypted header fills whole AES blocks behind its salt.
  if (decrypting) next += (in.buffered() - in.data_size()) + 8;
  next_block_pos = int64_t(next);

  if (decrypting) {
    if (block.crc != last_header_crc && !(block.type == BLOCK_END &&
                                          (block.flags & END_RESERVED_SPACE) &&
                                          zeros_in_front(BLOCK_PREFIX_SIZE))) {
      log_message(load_message(MSG_ENCRYPTED_CRC_FAILED), name);
      close();
      broken_header = true;
      set_exit_code(EXIT_CRC);
      return 0;
    }
  }

  if (next_block_pos <= cur_block_pos) {
    log_corrupt_header("???");
    broken_header = true;
    set_exit_code(EXIT_CRC);
    return 0;
  }
  return int32_t(in.data_size());
}

bool ArchiveReader::zeros_in_front(int count) {
  SavedPosition saved(*this);
  bool zeros = saved.position >= count && seek(saved.position - count, SEEK_FROM_START);
  for (int i = 0; zeros && i < count; i++)
    if (read_byte() != 0) zeros = false;
  saved.restore();
  return zeros;
}
