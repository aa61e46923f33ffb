// The message block: its search in front of the archive, its unescaping, the
// keys of the texts and the lookup of a translation.
#include "sfx/message_block.h"

#include "archive/block_headers.h"
#include "crypt/crc32.h"
#include "platform/file.h"
#include "platform/runtime.h"

namespace {

// The marker is "***messages**"; its first two characters are compared apart
// from this tail.
const char MESSAGE_MARKER_TAIL[] = "*messages**";
constexpr int CHUNK_SIZE = 8192;
constexpr int CHUNK_OVERLAP = 16;
constexpr int MAX_CHUNKS = 64;
// The allocation leaves room behind the bytes read.
constexpr int BLOCK_ALLOCATION = MESSAGE_BLOCK_MAX_SIZE + 1024;
constexpr char FORM_FEED = 0x0C;

// The archive's own marker, of which the first six bytes end the search: the
// block always lies in front of the archive.
bool is_archive_start(const char* bytes) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes);
  return b[0] == 0x54 && b[1] == 0x75 && mem_equal(b + 2, ARCHIVE_MARKER_TAIL, 4);
}

// Finds the marker's file offset, or -1.
int64_t find_message_marker(FileHandle* file, char* chunk) {
  int64_t position = 0;
  for (int n = 0; n < MAX_CHUNKS; n++) {
    if (!file->seek(position, SEEK_FROM_START)) return -1;
    int32_t got = file->read(chunk, CHUNK_SIZE);
    if (got < CHUNK_OVERLAP) return -1;
    for (int i = 0; i <= got - CHUNK_OVERLAP; i++) {
      if (is_message_marker(chunk + i)) return position + i;
      if (is_archive_start(chunk + i)) return -1;
    }
    position += got - CHUNK_OVERLAP;
  }
  return -1;
}

void format_key(uint32_t key, char* out) {
  static const char DIGITS[] = "0123456789abcdef";
  for (int i = 7; i >= 0; i--, key >>= 4) out[i] = DIGITS[key & 15];
}

// The translation of an entry that starts at text: the rest of its line up to
// the line's last quote character (the line's own end when it has none).
const char* find_translation(const MessageTable& table, const char* key, int* length) {
  const char* end = table.block + table.block_size;
  const char* entry = table.block;
  while (entry < end) {
    const char* line_end = entry;
    while (line_end < end && *line_end != FORM_FEED) line_end++;
    if (line_end - entry >= 10 && mem_equal(entry, key, 8) && entry[8] == '=' && entry[9] == '"') {
      const char* text = entry + 10;
      const char* cut = line_end;
      for (const char* p = line_end; p > text; p--)
        if (p[-1] == '"') {
          cut = p - 1;
          break;
        }
      *length = static_cast<int>(cut - text);
      return text;
    }
    entry = line_end;
    while (entry < end && *entry == FORM_FEED) entry++;
  }
  return nullptr;
}

}  // namespace

bool is_message_marker(const char* bytes) {
  return bytes[0] == '*' && bytes[1] == '*' && mem_equal(bytes + 2, MESSAGE_MARKER_TAIL, 11);
}

void copy_message_marker(char* out) {
  out[0] = out[1] = '*';
  mem_copy(out + 2, MESSAGE_MARKER_TAIL, 11);
}

void load_message_block_from(const char* file_name, MessageTable* table) {
  table->block = nullptr;
  table->block_size = 0;
  FileHandle file;
  file.report_errors = false;
  if (!file.open(file_name, nullptr, true)) return;
  char* block = static_cast<char*>(heap_alloc(BLOCK_ALLOCATION));
  if (!block) return;
  int64_t marker = find_message_marker(&file, block);
  int32_t got = 0;
  if (marker >= 0 && file.seek(marker, SEEK_FROM_START)) got = file.read(block, MESSAGE_BLOCK_MAX_SIZE);
  if (got <= 0) {
    heap_free(block);
    return;
  }
  table->block = block;
  table->block_size = unescape_message_block(block, got);
}

void free_message_block(MessageTable* table) {
  heap_free(table->block);
  table->block = nullptr;
  table->block_size = 0;
}

int unescape_message_block(char* text, int size) {
  int out = 0;
  for (int in = 0; in < size && text[in]; in++) {
    char c = text[in];
    if (c == '\\' && in + 1 < size) {
      char next = text[in + 1];
      char meant = next == 'n'    ? '\n'
                   : next == 'r'  ? '\r'
                   : next == 't'  ? '\t'
                   : next == '"'  ? '"'
                   : next == '\\' ? '\\'
                                  : 0;
      if (meant) {
        text[out++] = meant;
        in++;
        continue;
      }
    }
    text[out++] = c == '\r' || c == '\n' ? FORM_FEED : c;
  }
  text[out] = 0;
  return out;
}

uint32_t message_key(char prefix, const char* context, const char* text) {
  uint32_t crc = crc32_update(0xFFFFFFFFu, &prefix, 1);
  if (context) crc = crc32_update(crc, context, text_length(context));
  return ~crc32_update(crc, text, text_length(text));
}

void translate_with(const MessageTable& table, const char* key_text, char* output, int output_size,
                    const char* context, char prefix) {
  if (output_size <= 0) return;
  const char* text = key_text;
  int length = -1;
  if (table.block) {
    char key[8];
    format_key(message_key(prefix, context, key_text), key);
    const char* found = find_translation(table, key, &length);
    if (found) text = found;
  }
  if (length < 0) length = static_cast<int>(text_length(text));
  if (length > output_size - 1) length = output_size - 1;
  if (text != output) mem_move(output, text, static_cast<size_t>(length));
  output[length] = 0;
}

void parse_dialog_scale(const char* text, int* horizontal, int* vertical) {
  *horizontal = *vertical = 100;
  const char* star = text;
  while (*star && *star != '*') star++;
  if (!*star) return;
  auto digits = [](const char* p) {
    int value = 0;
    while (*p >= '0' && *p <= '9' && value < 10000) value = value * 10 + (*p++ - '0');
    return value;
  };
  *horizontal = digits(text);
  *vertical = digits(star + 1);
}
