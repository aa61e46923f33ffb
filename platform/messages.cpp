// The English message table and the rotating buffers that hand texts out.
#include "platform/messages.h"
#include "platform/runtime.h"

namespace {

struct MessageEntry {
  int id;
  const char* text;
};

const MessageEntry english_texts[] = {
#define TUV_MESSAGE_ENTRY(id, name, text) {id, text},
    TUV_MESSAGE_LIST(TUV_MESSAGE_ENTRY)
#undef TUV_MESSAGE_ENTRY
};

constexpr int ROTATING_BUFFERS = 8;
constexpr int MESSAGE_BUFFER = 256;
char rotating[ROTATING_BUFFERS][MESSAGE_BUFFER];
int next_buffer;

}  // namespace

const char* english_message(int id) {
  for (const MessageEntry& entry : english_texts)
    if (entry.id == id) return entry.text;
  return "";
}

const char* english_message_rotating(int id) {
  char* buffer = rotating[next_buffer];
  next_buffer = (next_buffer + 1) % ROTATING_BUFFERS;
  text_copy_bounded(buffer, english_message(id), MESSAGE_BUFFER);
  return buffer;
}
