// The English message table.
#include "platform/messages.h"
#include "platform/runtime.h"

namespace {

struct MessageEntry {
  int id;
  const char* text;
};

// Each list row becomes {id, text}; ids declared only in the enum, such as 835, get no row.
const MessageEntry english_texts[] = {
#define TUV_MESSAGE_ENTRY(id, name, text) {id, text},
    TUV_MESSAGE_LIST(TUV_MESSAGE_ENTRY)
#undef TUV_MESSAGE_ENTRY
};

}  // namespace

const char* english_message(int id) {
  // Ids have gaps, such as 133 to 150, so they cannot index the table directly.
  for (const MessageEntry& entry : english_texts)
    if (entry.id == id) return entry.text;
  return "";
}

const char* english_message_rotating(int id) {
  // This advances the rotation even when the id has no text.
  char* buffer = next_message_buffer();
  text_copy_bounded(buffer, english_message(id), MESSAGE_BUFFER_SIZE);
  return buffer;
}
