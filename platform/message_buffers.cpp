// The rotating buffers that every host's load_message hands texts out in.
#include "platform/messages.h"

namespace {
constexpr int MESSAGE_BUFFERS = 8;
char message_buffers[MESSAGE_BUFFERS][MESSAGE_BUFFER_SIZE];
int next_index;
}  // namespace

char* next_message_buffer() {
  char* buffer = message_buffers[next_index];
  next_index = (next_index + 1) % MESSAGE_BUFFERS;
  return buffer;
}
