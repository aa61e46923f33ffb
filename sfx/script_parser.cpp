// Cutting the script into lines, names, values and comma-separated fields,
// collecting the multi-line text blocks of Text and License, unescaping the
// TempMode question, and the table of command names.
#include "sfx/script_parser.h"

#include "platform/charset.h"
#include "platform/environment.h"
#include "platform/error_state.h"
#include "platform/runtime.h"

namespace {

// The most a line, a value or a field holds, without its terminator.
constexpr size_t LINE_LIMIT = SCRIPT_LINE_BUFFER - 1;
// The most a text block holds, CR LF pairs included, without its terminator.
constexpr size_t BLOCK_LIMIT = SCRIPT_BLOCK_BUFFER - 1;

// In the order of the command indexes; the first match wins.
const char* const COMMAND_NAMES[COMMAND_COUNT] = {
    "Delete", "Text",     "Title",   "Path",     "Silent",   "Overwrite", "Setup",
    "TempMode", "License", "Presetup", "ExtSign", "Shortcut", "SavePath",
};

}  // namespace

const char* read_script_line(const char* pos, char* name, char* value, bool* has_value) {
  if (has_value) *has_value = false;
  if (!pos || !*pos) return nullptr;

  // A line ends at LF, or at CR, which takes the character after it along
  // (the LF of a CR LF pair) unless the text ends there.
  const char* end = pos;
  while (*end && *end != '\n' && *end != '\r') ++end;
  const char* next = end;
  if (*next == '\n') {
    ++next;
  } else if (*next == '\r') {
    ++next;
    if (*next) ++next;
  }

  // An over-long line keeps its first LINE_LIMIT bytes, cut between characters.
  size_t length = static_cast<size_t>(end - pos);
  if (length > LINE_LIMIT) length = narrow_fit_length(pos, LINE_LIMIT);
  mem_copy(name, pos, length);
  name[length] = 0;

  if (value) {
    value[0] = 0;
    // The first '=' splits the line; later ones belong to the value. No lead
    // or trail byte of a double-byte character is ever '='.
    char* equals = text_find(name, '=');
    if (equals) {
      *equals = 0;
      if (has_value) *has_value = true;
      expand_environment(equals + 1, value, SCRIPT_LINE_BUFFER);
    }
  }
  return next;
}

const char* next_parameter(const char* pos, char* field) {
  field[0] = 0;
  if (!pos || !*pos) return nullptr;
  const char* start = pos;
  const char* p = pos;
  size_t length = 0;
  bool in_quotes = false;
  auto put = [&](char c) {
    if (length < LINE_LIMIT) field[length++] = c;
  };
  while (*p) {
    if (p[0] == '"' && p[1] == '"' && (in_quotes || p != start || (p[2] != ',' && p[2] != 0))) {
      // A doubled quote is one literal quote, except for a field that is
      // exactly an empty pair of quotes.
      put('"');
      p += 2;
      continue;
    }
    if (*p == '"') {
      if (in_quotes) {
        in_quotes = false;
      } else if (text_find(p + 1, '"')) {
        in_quotes = true;
      } else {
        put('"');  // a lone quote without a partner is ordinary text
      }
      ++p;
      continue;
    }
    if (*p == ',' && !in_quotes) {
      field[length] = 0;
      ++p;
      while (*p == ' ' || *p == '\t') ++p;
      return p;
    }
    put(*p);
    ++p;
  }
  field[length] = 0;
  return p;
}

char* read_text_block(const char* pos) {
  char* block = static_cast<char*>(heap_alloc(SCRIPT_BLOCK_BUFFER));
  if (!block) memory_error();
  block[0] = 0;
  size_t length = 0;
  char line[SCRIPT_LINE_BUFFER];
  const char* current = pos;
  for (;;) {
    const char* next = read_script_line(current, line, nullptr, nullptr);
    if (!next) break;
    current = next;
    if (length == 0 && line[0] == '{') continue;  // the opening brace line
    if (line[0] == '}') break;
    size_t room = BLOCK_LIMIT - length;
    if (room < 2) break;  // not even the line end fits any more
    size_t line_length = text_length(line);
    bool full = false;
    if (line_length > room - 2) {
      line_length = narrow_fit_length(line, room - 2);
      full = true;
    }
    mem_copy(block + length, line, line_length);
    length += line_length;
    while (length > 0 && block[length - 1] == ' ') --length;
    block[length++] = '\r';
    block[length++] = '\n';
    block[length] = 0;
    if (full) break;
  }
  return block;
}

void unescape_question(char* text) {
  const char* in = text;
  char* out = text;
  while (*in) {
    if (in[0] == '\\' && (in[1] == '\\' || in[1] == 'n')) {
      *out++ = in[1] == 'n' ? '\n' : '\\';
      in += 2;
      continue;
    }
    // Whole characters, so that a trail byte equal to '\' escapes nothing.
    const char* after = step_char(in);
    while (in < after) *out++ = *in++;
  }
  *out = 0;
}

bool read_script_command(const char* pos, ScriptCommand* command) {
  command->next = read_script_line(pos, command->name, command->value, &command->has_value);
  if (!command->next) return false;
  const char* field = command->value;
  for (int i = 0; i < SCRIPT_PARAMS; ++i) field = next_parameter(field, command->params[i]);
  return true;
}

ScriptCommandIndex find_script_command(const char* name) {
  for (int i = 0; i < COMMAND_COUNT; ++i)
    if (compare_no_case(name, COMMAND_NAMES[i]) == 0) return static_cast<ScriptCommandIndex>(i);
  return COMMAND_NONE;
}

const char* script_command_name(ScriptCommandIndex index) {
  if (index < 0 || index >= COMMAND_COUNT) return "";
  return COMMAND_NAMES[index];
}

bool delete_mask_stays_inside(const char* mask) {
  if (*mask == '\\' || *mask == '/') return false;
  int depth = 0;
  const char* p = mask;
  for (;;) {
    int dots = 0;
    bool named = false;
    for (; *p && *p != '\\' && *p != '/'; p = step_char(p)) {
      if (*p == ':') return false;
      if (*p == '.')
        dots++;
      else if (*p != ' ')
        named = true;
    }
    // "." and empty components stay where they are; two dots or more, as
    // Windows may read "..." or ".. " too, go up.
    if (named)
      depth++;
    else if (dots > 1 && --depth < 0)
      return false;
    if (!*p) return depth > 0;
    p++;
  }
}
