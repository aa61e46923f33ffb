// The installer script's text handling: lines cut into names, values and
// parameters, text blocks collected, questions unescaped, and the texts of
// the text panels turned from plain text into HTML and from HTML into plain
// text, each in a buffer of exactly the size it is promised.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_host.h"
#include "platform/runtime.h"
#include "sfx/script_parser.h"
#include "sfx/text_convert.h"

namespace {

void convert_text(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(std::malloc(6 * length + 256));
  std::memcpy(copy, text, length + 1);
  if (!has_closing_tag(copy)) plain_to_html(copy);
  FUZZ_CHECK(std::strlen(copy) < 6 * length + 256);
  char* plain = html_to_plain(copy);
  FUZZ_CHECK(std::strlen(plain) <= std::strlen(copy));
  heap_free(plain);
  std::free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);  // cut at a zero byte, as a comment is
  static ScriptCommand* command = new ScriptCommand();
  static char* field = new char[SCRIPT_LINE_BUFFER];
  run_guarded([&] {
    const char* pos = script.c_str();
    while (read_script_command(pos, command)) {
      FUZZ_CHECK(command->next > pos);
      find_script_command(command->name);
      if (command->has_value) {
        convert_text(command->value);
        const char* parameter = command->value;
        while ((parameter = next_parameter(parameter, field)) != nullptr) FUZZ_CHECK(std::strlen(field) < SCRIPT_LINE_BUFFER);
        std::string question(command->value);
        unescape_question(&question[0]);
        FUZZ_CHECK(std::strlen(question.c_str()) <= std::strlen(command->value));
      } else {
        char* block = read_text_block(command->next);
        convert_text(block);
        heap_free(block);
      }
      pos = command->next;
    }
  });
  return 0;
}
