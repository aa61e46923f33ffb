// The message block: a module's file (the input) searched for the block,
// which is then unescaped, and every text of the module looked up in it into
// buffers of several sizes, none of which may be written past its end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_host.h"
#include "platform/messages.h"
#include "platform/runtime.h"
#include "sfx/dialog_texts.h"
#include "sfx/message_block.h"

namespace {

const char* const CONTEXTS[] = {
#define TUV_DIALOG_ENTRY(dialog) dialog,
    TUV_DIALOG_LIST(TUV_DIALOG_ENTRY)
#undef TUV_DIALOG_ENTRY
};
struct DialogText {
  const char* dialog;
  const char* text;
};
const DialogText DIALOG_TEXTS[] = {
#define TUV_DIALOG_TEXT_ENTRY(dialog, text, where) {dialog, text},
    TUV_DIALOG_TEXT_LIST(TUV_DIALOG_TEXT_ENTRY)
#undef TUV_DIALOG_TEXT_ENTRY
};
const int SIZES[] = {1, 2, 11, MESSAGE_BUFFER_SIZE, DIALOG_TEXT_SIZE};

// The input is written to one file per process.
const std::string& input_file() {
  static const std::string name = [] {
    char pattern[] = "/tmp/fuzz_messages_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    return std::string(pattern);
  }();
  return name;
}

void look_up(const MessageTable& table, const char* text, const char* context, char prefix) {
  for (int size : SIZES) {
    // A canary behind the promised room.
    char* output = static_cast<char*>(std::malloc(size_t(size) + 8));
    std::memset(output, 0x5A, size_t(size) + 8);
    translate_with(table, text, output, size, context, prefix);
    FUZZ_CHECK(std::memchr(output, 0, size_t(size)) != nullptr);
    for (int i = size; i < size + 8; i++) FUZZ_CHECK(output[i] == 0x5A);
    if (!table.block) FUZZ_CHECK(std::strncmp(output, text, size_t(size) - 1) == 0);
    // In place, as the module translates its messages.
    if (size >= int(std::strlen(text)) + 1) {
      std::memcpy(output, text, std::strlen(text) + 1);
      translate_with(table, output, output, size, context, prefix);
      FUZZ_CHECK(std::memchr(output, 0, size_t(size)) != nullptr);
    }
    std::free(output);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(input_file().c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  MessageTable table = {};
  run_guarded([&] { load_message_block_from(input_file().c_str(), &table); });
  if (table.block) {
    FUZZ_CHECK(table.block_size <= MESSAGE_BLOCK_MAX_SIZE);
    FUZZ_CHECK(int(std::strlen(table.block)) == table.block_size);
    FUZZ_CHECK(is_message_marker(table.block));
  }
  look_up(table, "LTR", "LTR", '$');
  for (int id = 100; id <= 155; id++) look_up(table, english_message(id), nullptr, 's');
  for (const DialogText& text : DIALOG_TEXTS) look_up(table, text.text, text.dialog, '$');
  for (const char* context : CONTEXTS) {
    char scale[DIALOG_SCALE_TEXT_SIZE];
    translate_with(table, "", scale, sizeof scale, context, '$');
    int horizontal, vertical;
    parse_dialog_scale(scale, &horizontal, &vertical);
    FUZZ_CHECK(horizontal >= 0 && horizontal < 100000 && vertical >= 0 && vertical < 100000);
  }
  free_message_block(&table);
  return 0;
}
