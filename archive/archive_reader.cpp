// The archive reader object: opening, the marker search within its window,
// the main-header check and archive flags, the scan for a comment in front of
// the first file, reading block headers (plain or decrypting, with their
// checks and messages; the bytes are decoded by block_headers.cpp), block
// navigation and saved positions.
#include "archive/archive_reader.h"

#include "crypt/aes.h"
#include "crypt/key_derivation.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/messages.h"

ArchiveReader::ArchiveReader(ReaderOptions* given_options)
    : options(given_options ? *given_options : own_options),
      current_block_type(0),
      cur_block_pos(0),
      next_block_pos(0),
      sfx_size(0),
      solid(false),
      has_comment(false),
      encrypted_headers(false),
      broken_header(false),
      last_header_crc(0),
      damage_reported_at(-1) {
  aes_build_tables();
  mem_fill(&header_decryptor, 0, sizeof header_decryptor);
  mem_fill(header_salt, 0, sizeof header_salt);
  mem_fill(marker, 0, sizeof marker);
  block = BlockHeader{};
  mem_fill(&main_header, 0, sizeof main_header);
  main_header.type = BLOCK_MAIN;
  main_header.head_size = MAIN_HEADER_SIZE;
  mem_fill(&end_header, 0, sizeof end_header);
  // Headers and small files are many small reads; without the memory they
  // are made one by one.
  use_read_buffer(ARCHIVE_READ_BUFFER);
}

// The file itself is closed by the file object's destructor.
ArchiveReader::~ArchiveReader() { mem_fill(&header_decryptor, 0, sizeof header_decryptor); }

bool ArchiveReader::open_archive(const char* archive_name, const WideChar* wide) {
  if (!open_or_report(archive_name, wide)) return false;
  if (is_archive(false)) return true;
  // A failure of the file has said what went wrong.
  if (!status_is_error(failure)) log_message(load_message(MSG_UNKNOWN_FORMAT));
  close();
  return false;
}

bool ArchiveReader::require_archive(bool tolerate_damaged_main) {
  if (is_archive(tolerate_damaged_main)) return true;
  if (!status_is_error(failure)) {
    log_message(load_message(MSG_UNKNOWN_FORMAT));
    failure = STATUS_FATAL;
  }
  return false;
}

// Searches start offsets P .. P + MARKER_SEARCH_READ - 7 (P the position after
// the first 7 bytes); the whole marker must lie within the bytes read. The
// first match wins.
KEEP_OUT_OF_LINE bool ArchiveReader::find_marker() {
  uint8_t* buffer = static_cast<uint8_t*>(heap_alloc(MARKER_SEARCH_BUFFER));
  if (!buffer) {
    failure = out_of_memory();
    return false;
  }
  int64_t start = position();
  int32_t got = read(buffer, MARKER_SEARCH_READ);
  bool found = false;
  for (int32_t i = 0; i + MARKER_SIZE <= got; i++) {
    if (!is_archive_marker(buffer + i)) continue;
    sfx_size = uint32_t(start + i);
    seek(sfx_size, SEEK_FROM_START);
    read(marker, MARKER_SIZE);
    found = true;
    break;
  }
  heap_free(buffer);
  return found;
}

bool ArchiveReader::is_archive(bool tolerate_damaged_main) {
  if (!is_open()) return false;
  damage_reported_at = -1;  // offsets start anew in each volume
  if (read(marker, MARKER_SIZE) != MARKER_SIZE) return false;
  sfx_size = 0;
  if (!is_archive_marker(marker) && !find_marker()) return false;

  // The main header. When none can be read, nothing behind it can be found
  // either: the walk is put at the end of the file.
  if (read_header() == 0 && is_open()) {
    if (status_is_error(failure)) return false;
    next_block_pos = length();
  }
  seek_to_next();

  if (last_header_crc != main_header.crc) {
    log_message(load_message(MSG_ARCHIVE_HEADER_CORRUPT));
    if (!tolerate_damaged_main) return false;
  }
  has_comment = (main_header.flags & MAIN_OLD_COMMENT) != 0;
  solid = (main_header.flags & MAIN_SOLID) != 0;
  encrypted_headers = (main_header.flags & MAIN_ENCRYPTED_HEADERS) != 0;
  if (main_header.encrypt_version > MAX_ENCRYPT_VERSION) {
    set_exit_code(EXIT_WARNING);
    return false;
  }

  // A "CMT" block among the blocks in front of the first file header marks a
  // comment too. The caller finds the reader as it was after the main header.
  SavedPosition saved(*this);
  int64_t saved_cur = cur_block_pos, saved_next = next_block_pos;
  while (read_header() != 0) {
    if (current_block_type != BLOCK_SUBDATA) break;
    if (text_equal(subdata_entry.name, "CMT")) has_comment = true;
    seek_to_next();
  }
  cur_block_pos = saved_cur;
  next_block_pos = saved_next;
  saved.restore();
  // A failure met on the way (a read, or a refused password) stops the run.
  return !status_is_error(failure);
}

void ArchiveReader::seek_to_next() {
  if (!is_open()) return;
  // Sizes in a damaged header can point beyond what the system can seek to.
  // Such a position lies beyond the end of the file in any case: the walk goes
  // to the end, where the next read_header reports the archive as cut short.
  if (!seek_raw(next_block_pos, SEEK_FROM_START)) seek(0, SEEK_FROM_END);
}

int32_t ArchiveReader::search_block(uint32_t type) {
  for (uint32_t count = 0;;) {
    int32_t size = read_header();
    if (size == 0) return 0;
    if (type != BLOCK_END && current_block_type == BLOCK_END) return 0;
    if (++count % 128 == 0) pump_if_due();
    if (current_block_type == type) return size;
    seek_to_next();
  }
}

int32_t ArchiveReader::search_sub_block(const char* sub_name) {
  for (;;) {
    int32_t size = read_header();
    if (size == 0 || current_block_type == BLOCK_END) return 0;
    if (current_block_type == BLOCK_SUBDATA && text_equal(subdata_entry.name, sub_name))
      return size;
    seek_to_next();
  }
}

namespace {

// The bytes of one header as they arrive from the file, plain or decrypted.
// size() counts the bytes that arrived; the decoder reads nothing beyond them.
class HeaderInput {
public:
  HeaderInput(FileHandle& file, GrowArray<uint8_t>& buffer) : file_(file), buffer_(buffer) {
    buffer_.set_size(0);
  }

  void set_decryptor(AesDecryptor* decryptor) { decryptor_ = decryptor; }

  // Plain: reads n bytes behind the valid ones. Decrypting: reads the whole
  // AES blocks still missing for n more bytes and decrypts them; n bytes count
  // as valid when the file delivered anything.
  void read(size_t n) {
    if (!decryptor_) {
      buffer_.set_size(size_ + n);
      int32_t got = file_.read(buffer_.data() + size_, int32_t(n));
      if (got > 0) size_ += size_t(got);
      return;
    }
    size_t buffered = buffer_.count() - size_;
    if (n > buffered) {
      size_t missing = (n - buffered + AES_BLOCK_SIZE - 1) & ~size_t(AES_BLOCK_SIZE - 1);
      size_t at = buffer_.count();
      buffer_.add(missing);
      mem_fill(buffer_.data() + at, 0, missing);
      int32_t got = file_.read(buffer_.data() + at, int32_t(missing));
      aes_decrypt_in_place(*decryptor_, buffer_.data() + at, int32_t(missing));
      if (got > 0) size_ += n;
    } else {
      size_ += n;
    }
  }

  const uint8_t* bytes() const { return buffer_.data(); }
  size_t size() const { return size_; }
  // Decrypted bytes held beyond the valid ones (the rest of the last AES block).
  size_t padding() const { return buffer_.count() - size_; }

private:
  FileHandle& file_;
  GrowArray<uint8_t>& buffer_;
  AesDecryptor* decryptor_ = nullptr;
  size_t size_ = 0;
};

void log_corrupt_header(const char* name) { log_message(load_message(MSG_FILE_HEADER_CORRUPT), name); }

// The salt in front of an encrypted header and the key made from it and the
// password, which is asked for when the run has none. False when the salt is
// cut short, or when the question was cancelled: that stops the run as a
// user break.
bool start_encrypted_header(ArchiveReader& reader) {
  if (reader.read(reader.header_salt, 8) != 8) return false;
  char* password = reader.options.password;
  if (password[0] == 0 && (!ask_password(reader.name, password) || password[0] == 0)) {
    reader.close();
    reader.failure = STATUS_USER_BREAK;
    return false;
  }
  derive_key(reader.header_decryptor, password, reader.header_salt,
             reader.main_header.encrypt_version >= NEWER_KEY_VERSION, false);
  return true;
}

// Nothing more, or a prefix cut short (got bytes of it): the end of the
// archive. Only a position beyond the file, or a header begun but cut off,
// is reported.
void note_archive_end(ArchiveReader& reader, size_t got) {
  int64_t file_length = reader.length();
  if (got > 0 || reader.cur_block_pos > file_length || reader.next_block_pos > file_length) {
    log_message(load_message(MSG_UNEXPECTED_END));
    set_exit_code(EXIT_WARNING);
    reader.options.ended_early = true;
  }
}

}  // namespace

int32_t ArchiveReader::read_header() {
  // A reader closed after a wrong password (or a failed volume reopen) has
  // nothing more to give.
  if (!is_open()) return 0;
  cur_block_pos = position();
  HeaderInput in(*this, header_buffer);

  const bool decrypting = encrypted_headers && cur_block_pos >= int64_t(sfx_size) + 20;
  if (decrypting) {
    if (!start_encrypted_header(*this)) return 0;
    in.set_decryptor(&header_decryptor.decryptor);
  }

  in.read(BLOCK_PREFIX_SIZE);
  if (status_is_error(failure)) return 0;
  if (in.size() < size_t(BLOCK_PREFIX_SIZE)) {
    note_archive_end(*this, in.size());
    return 0;
  }
  BlockHeader prefix;
  decode_block_prefix(in.bytes(), &prefix);
  if (prefix.head_size >= BLOCK_PREFIX_SIZE) in.read(header_bytes_after_prefix(prefix));
  if (status_is_error(failure)) return 0;

  const HeaderRecords records = {&block, &main_header, &file_entry, &subdata_entry, &end_header};
  DecodedHeader decoded;
  HeaderStatus status = decode_block_header(in.bytes(), in.size(), records, &decoded);
  if (status == HEADER_BAD_SIZE) {
    log_corrupt_header("???");
    broken_header = true;
    set_exit_code(EXIT_CRC);
    return 0;
  }
  // Under encryption a checksum that fails is first of all a wrong password,
  // which the check below reports.
  if (!decrypting && (status == HEADER_CRC_BAD || status == HEADER_TYPE_REPAIRED)) report_damaged_header();

  last_header_crc = decoded.header_crc;
  current_block_type = block.type;
  uint64_t next = uint64_t(cur_block_pos) + block.head_size + decoded.data_size;
  // An encrypted header fills whole AES blocks behind its salt.
  if (decrypting) next += in.padding() + 8;
  next_block_pos = int64_t(next);

  if (decrypting) {
    if (block.crc != last_header_crc &&
        !(block.type == BLOCK_END && (block.flags & END_RESERVED_SPACE) && zeros_in_front(BLOCK_PREFIX_SIZE))) {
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
  return int32_t(in.size());
}

KEEP_OUT_OF_LINE void ArchiveReader::report_damaged_header() {
  broken_header = true;
  set_exit_code(EXIT_CRC);
  const bool file = block.type == BLOCK_FILE;
  const bool named = file || block.type == BLOCK_SUBDATA;
  FileEntry& entry = file ? file_entry : subdata_entry;
  // A damaged sub-data block must not pass for the one its name asks for.
  if (named && !file) text_append_bounded(entry.name, "- ???", PATH_BUFFER);
  // The comment scan and the walk behind it read the first blocks twice; a
  // damaged header is reported once.
  if (cur_block_pos <= damage_reported_at) return;
  damage_reported_at = cur_block_pos;
  // The offset in decimal, by long division of its four 16-bit parts: the
  // module links no 64-bit division.
  char offset[24];
  char* digits = offset + sizeof offset - 1;
  *digits = 0;
  uint32_t parts[4];
  for (int i = 0; i < 4; i++) parts[i] = uint32_t(uint64_t(cur_block_pos) >> (16 * i)) & 0xFFFF;
  uint32_t left;
  do {
    uint32_t rest = 0;
    left = 0;
    for (int i = 3; i >= 0; i--) {
      uint32_t current = (rest << 16) | parts[i];
      parts[i] = current / 10;
      rest = current % 10;
      left |= parts[i];
    }
    *--digits = char('0' + rest);
  } while (left);
  if (named) log_corrupt_header(oem_to_ansi_shared(entry.name));
  log_message(load_message(MSG_BLOCK_HEADER_CORRUPT), digits);
}

bool ArchiveReader::zeros_in_front(int count) {
  SavedPosition saved(*this);
  bool zeros = saved.position >= count && seek(saved.position - count, SEEK_FROM_START);
  for (int i = 0; zeros && i < count; i++)
    if (read_byte() != 0) zeros = false;
  saved.restore();
  return zeros;
}

SavedPosition::SavedPosition(FileHandle& saved_file)
    : file(saved_file),
      position(saved_file.handle != INVALID_FILE_HANDLE ? saved_file.position() : -1),
      close_count(saved_file.close_count) {}

void SavedPosition::restore() {
  if (position >= 0 && file.close_count == close_count) file.seek(position, SEEK_FROM_START);
}
