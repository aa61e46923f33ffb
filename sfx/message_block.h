// The message block: translations of the module's texts, stored in the
// module's file between its image and the archive. Finding and unescaping the
// block, the keys that name the texts and the lookup make no window calls, so
// that tuv checks translation files with the same code the module reads them.
#pragma once
#include <stdint.h>

// The block starts with this marker line. Its first two characters are kept
// apart from the rest (message_block.cpp), so that the module's image never
// holds a complete copy for the search to find.
constexpr int MESSAGE_MARKER_SIZE = 13;
// The marker must start at most this far into the file: the search reads at
// most 64 chunks of 8,192 bytes that overlap by 16.
constexpr int64_t MESSAGE_BLOCK_MAX_OFFSET = 523264;
// Bytes read from the marker on; the block ends there or at its first NUL.
constexpr int MESSAGE_BLOCK_MAX_SIZE = 65536;
// Room the dialog code gives each text it translates.
constexpr int DIALOG_TEXT_SIZE = 1024;
constexpr int DIALOG_SCALE_TEXT_SIZE = 512;

struct MessageTable {
  char* block;     // unescaped, NUL-terminated, entries separated by form feeds; or none
  int block_size;  // its length
  bool rtl;        // dialogs are laid out right to left
};

// True when bytes (at least MESSAGE_MARKER_SIZE of them) start with the marker.
bool is_message_marker(const char* bytes);
// Writes the marker into out (MESSAGE_MARKER_SIZE bytes, no terminator).
void copy_message_marker(char* out);

// Finds the block in the named file, in front of its archive, and loads it
// into table; a file without one, or one that cannot be read, leaves no block.
void load_message_block_from(const char* file_name, MessageTable* table);
void free_message_block(MessageTable* table);

// Unescapes size bytes in place up to the first NUL: \n \r \t \" \\ become
// their characters, line ends become form feeds. Terminates the result and
// returns its length.
int unescape_message_block(char* text, int size);

// The key of a text: the CRC-32 of prefix, context (none for messages) and
// text. prefix is 's' for a string-table message, '$' for dialog texts.
uint32_t message_key(char prefix, const char* context, const char* text);

// Copies the translation of key_text, or key_text itself, into output, which
// may be the same buffer; a translation too long for output_size is cut.
void translate_with(const MessageTable& table, const char* key_text, char* output, int output_size,
                    const char* context, char prefix);

// The percentages of a scale entry ("150*120"): the digits at its start and
// after its '*'; both 100 for a text without '*'.
void parse_dialog_scale(const char* text, int* horizontal, int* vertical);
