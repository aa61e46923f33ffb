// Volume names under the two naming schemes and the switch to the next volume.
#include "archive/volumes.h"

#include "archive/archive_reader.h"
#include "crypt/crc32.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/path.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Replaces the text from position at to the end of name by the replacement,
// when the result fits the name buffer.
bool replace_tail(char* name, size_t at, const char* replacement) {
  if (at + text_length(replacement) > size_t(MAX_PATH_CHARS)) return false;
  text_copy(name + at, replacement);
  return true;
}

}  // namespace

size_t volume_number_position(const char* name) {
  size_t length = text_length(name);
  if (length == 0) return 0;
  size_t n = length - 1;
  while (n > 0 && !is_digit(name[n])) n--;
  size_t p = n;
  while (p > 0 && is_digit(name[p])) p--;

  // An earlier number behind the first dot of the final component, with no
  // dot in between, is the volume number: "name.part3of5.tuv".
  const char* final_component = name_part(name);
  const char* first_dot = text_find(final_component, '.');
  for (; p > 0; p--) {
    if (name[p] == '.') break;
    if (is_digit(name[p])) {
      if (first_dot && name + p > first_dot) n = p;
      break;
    }
  }
  return n;
}

bool next_volume_name(char* name, bool old_scheme) {
  char* dot = find_extension(name);
  if (!dot) {
    size_t length = text_length(name);
    if (!replace_tail(name, length, ".tuv")) {
      name[0] = 0;
      return false;
    }
    dot = name + length;
  } else if (dot[1] == 0 || compare_no_case(dot + 1, "exe") == 0 ||
             compare_no_case(dot + 1, "sfx") == 0) {
    if (!replace_tail(name, size_t(dot + 1 - name), "tuv")) {
      name[0] = 0;
      return false;
    }
  }

  if (!old_scheme) {
    size_t p = volume_number_position(name);
    for (;;) {
      if (++name[p] != '9' + 1) return true;
      name[p] = '0';
      if (p == 0 || !is_digit(name[p - 1])) {
        // One more digit in front of the number.
        size_t length = text_length(name);
        if (length + 1 > size_t(MAX_PATH_CHARS)) {
          name[0] = 0;
          return false;
        }
        mem_move(name + p + 1, name + p, length - p + 1);
        name[p] = '1';
        return true;
      }
      p--;
    }
  }

  // Old scheme: ".tuv" -> ".t00", then the last two characters count up,
  // carrying into the first: ".t99" -> ".u00", ".999" -> ".A00".
  // (The extension step left at least one character behind the dot.)
  if (!is_digit(dot[2]) || !is_digit(dot[3])) {
    if (replace_tail(name, size_t(dot + 2 - name), "00")) return true;
    name[0] = 0;
    return false;
  }
  char* p = dot + 3;
  for (;;) {
    if (++*p != '9' + 1) return true;
    if (p - 1 == dot) {
      *p = 'A';
      return true;
    }
    *p = '0';
    p--;
  }
}

namespace {

// Opens the volume after old_name into reader, under the archive's naming
// scheme, then under the old one, then under names the user gives; next
// receives the name opened. False when the user gives up.
bool open_next_volume(ArchiveReader& reader, const char* old_name, char* next) {
  text_copy_bounded(next, old_name, PATH_BUFFER);
  next_volume_name(next, (reader.main_header.flags & MAIN_NEW_NAMING) == 0);

  bool opened = reader.open(next, nullptr);
  for (bool first = true; !opened; first = false) {
    if (first) {
      char alternative[PATH_BUFFER];
      text_copy_bounded(alternative, old_name, PATH_BUFFER);
      next_volume_name(alternative, true);
      if (reader.open(alternative, nullptr)) {
        text_copy(next, alternative);
        return true;
      }
    }
    if (!ask_next_volume(next)) return false;
    opened = reader.open(next, nullptr);
  }
  return true;
}

// Points the pipeline at the entry's continuation in the new volume.
void continue_pipeline(DataPipeline* pipeline, ArchiveReader& reader, uint32_t type,
                       const FileEntry* split_entry, bool continuation_found) {
  if (type == BLOCK_END || !split_entry || !continuation_found) {
    // Nothing of the entry to read here: without its continuation the rest
    // of this volume is not the entry's data.
    pipeline->continues_next = false;
    if (type != BLOCK_END) pipeline->packed_left = 0;
  } else {
    pipeline->continues_next = split_entry->split_after();
    pipeline->packed_left = int64_t(split_entry->full_pack_size);
  }
  pipeline->archive_size = reader.is_open() ? reader.length() : 0;
  pipeline->packed_read = 0;
  pipeline->packed_crc = 0xFFFFFFFF;
}

}  // namespace

bool switch_volume(ArchiveReader& reader, DataPipeline* pipeline) {
  const uint32_t type = reader.current_block_type;
  FileEntry* split_entry = nullptr;
  if (type == BLOCK_FILE && reader.file_entry.split_after()) split_entry = &reader.file_entry;
  if (type == BLOCK_SUBDATA && reader.subdata_entry.split_after()) split_entry = &reader.subdata_entry;

  if (pipeline && split_entry && split_entry->unp_ver >= 20 && split_entry->file_crc != 0xFFFFFFFF &&
      ~pipeline->packed_crc != split_entry->file_crc)
    log_message(load_message(MSG_PACKED_CRC_FAILED), split_entry->name);

  const int64_t old_position = reader.is_open() ? reader.position() : 0;
  char old_name[PATH_BUFFER];
  WideChar old_wide[PATH_BUFFER];
  text_copy_bounded(old_name, reader.name, PATH_BUFFER);
  wide_copy(old_wide, reader.wide_name);
  reader.close();
  if (status_is_error(reader.failure)) return false;

  char next[PATH_BUFFER];
  if (!open_next_volume(reader, old_name, next)) {
    log_message(load_message(MSG_VOLUME_ABSENT));
    if (reader.open(old_name, old_wide[0] ? old_wide : nullptr))
      reader.seek(old_position, SEEK_FROM_START);
    return false;
  }

  if (!reader.require_archive(true)) return false;

  char line[PATH_BUFFER];
  format_text(line, load_message(MSG_EXTRACTING_FROM), name_part(reader.name));
  log_text(line);

  bool continuation_found;
  if (split_entry)
    continuation_found = reader.search_block(type) != 0;
  else
    continuation_found = reader.read_header() != 0;

  if (continuation_found && reader.current_block_type == BLOCK_FILE) {
    FileEntry& entry = reader.file_entry;
    if (entry.host_os >= 3) entry.attr = entry.is_directory() ? 0x10 : 0x20;
    reader.seek(reader.next_block_pos - int64_t(entry.full_pack_size), SEEK_FROM_START);
  }

  if (pipeline) continue_pipeline(pipeline, reader, type, split_entry, continuation_found);
  return true;
}
