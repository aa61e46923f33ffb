// Reading the module's command line: the tail after the program name, which
// Setup and Presetup programs receive, and the silent switch -s or /s in it.
#include "sfx/command_line.h"

#include "platform/charset.h"
#include "platform/runtime.h"

namespace {

// -s or /s outside quote characters, followed by a blank or the end. A '-'
// counts only at the start of the tail or after a blank; a '/' anywhere.
bool has_silent_switch(const char* tail) {
  int quotes = 0;
  for (const char* p = tail; *p; ++p) {
    if (*p == '"') ++quotes;
    if (quotes & 1) continue;  // inside quotes
    bool introducer = *p == '/' || (*p == '-' && (p == tail || p[-1] == ' '));
    if (introducer && (p[1] == 's' || p[1] == 'S') && (p[2] == ' ' || p[2] == 0)) return true;
  }
  return false;
}

bool only_blanks(const char* text) {
  for (; *text; ++text)
    if (*text != ' ') return false;
  return true;
}

}  // namespace

bool parse_command_line(const char* command_line, char* switches_1024) {
  switches_1024[0] = 0;
  if (!command_line) return false;
  // A quoted program name ends at its closing quote; an unquoted one at the
  // first blank or '/' of the line.
  const char* scan = command_line;
  if (*scan == '"') {
    scan = text_find(scan + 1, '"');
    if (!scan) return false;
  }
  const char* tail = text_find_any(scan, " /");
  if (!tail) return false;
  // The switch is looked for in the whole tail, even where a very long tail
  // has to be cut to fit the buffer.
  bool silent = has_silent_switch(tail);
  if (only_blanks(tail)) return silent;
  size_t length = narrow_fit_length(tail, MAX_PATH_CHARS);  // never inside a character
  mem_copy(switches_1024, tail, length);
  switches_1024[length] = 0;
  return silent;
}
