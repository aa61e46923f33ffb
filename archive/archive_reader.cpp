// The archive reader object: opening, the marker search within its window,
// the main-header check and archive flags, the scan for a comment in front of
// the first file, block navigation and saved positions.
#include "archive/archive_reader.h"

#include "crypt/aes.h"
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
      last_header_crc(0) {
  aes_build_tables();
  mem_fill(&header_decryptor, 0, sizeof header_decryptor);
  mem_fill(header_salt, 0, sizeof header_salt);
  mem_fill(marker, 0, sizeof marker);
  block = BlockHeader{};
  mem_fill(&main_header, 0, sizeof main_header);
  main_header.type = BLOCK_MAIN;
  main_header.head_size = MAIN_HEADER_SIZE;
  mem_fill(&end_header, 0, sizeof end_header);
}

// The file itself is closed by the file object's destructor.
ArchiveReader::~ArchiveReader() { mem_fill(&header_decryptor, 0, sizeof header_decryptor); }

bool ArchiveReader::open_archive(const char* archive_name, const WideChar* wide) {
  if (!open_or_report(archive_name, wide)) return false;
  if (is_archive(false)) return true;
  log_message(load_message(MSG_UNKNOWN_FORMAT));
  close();
  return false;
}

bool ArchiveReader::require_archive(bool tolerate_damaged_main) {
  if (is_archive(tolerate_damaged_main)) return true;
  log_message(load_message(MSG_UNKNOWN_FORMAT));
  fatal_exit(EXIT_FATAL);
}

// Searches start offsets P .. P + MARKER_SEARCH_READ - 7 (P the position after
// the first 7 bytes); the whole marker must lie within the bytes read. The
// first match wins.
bool ArchiveReader::find_marker() {
  uint8_t* buffer = static_cast<uint8_t*>(heap_alloc(MARKER_SEARCH_BUFFER));
  if (!buffer) memory_error();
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
  if (read(marker, MARKER_SIZE) != MARKER_SIZE) return false;
  sfx_size = 0;
  if (!is_archive_marker(marker) && !find_marker()) return false;

  // The main header. When none can be read, nothing behind it can be found
  // either: the walk is put at the end of the file.
  if (read_header() == 0 && is_open()) next_block_pos = length();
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
    if (text_same(subdata_entry.name, "CMT") == 0) has_comment = true;
    seek_to_next();
  }
  cur_block_pos = saved_cur;
  next_block_pos = saved_next;
  saved.restore();
  return true;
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
    if (current_block_type == BLOCK_SUBDATA && text_same(subdata_entry.name, sub_name) == 0)
      return size;
    seek_to_next();
  }
}

SavedPosition::SavedPosition(FileHandle& saved_file)
    : file(saved_file),
      position(saved_file.handle != INVALID_FILE_HANDLE ? saved_file.position() : -1),
      close_count(saved_file.close_count) {}

void SavedPosition::restore() {
  if (position >= 0 && file.close_count == close_count) file.seek(position, SEEK_FROM_START);
}
