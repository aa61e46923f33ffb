// Cutting the script (the archive comment) into lines, names, values and
// comma-separated parameters, collecting multi-line text blocks, and the
// command table. Nothing here interprets a command.
#pragma once

constexpr int SCRIPT_LINE_BUFFER = 4096;
constexpr int SCRIPT_BLOCK_BUFFER = 65536;
constexpr int SCRIPT_PARAMS = 6;

struct ScriptCommand {
  char name[SCRIPT_LINE_BUFFER];
  bool has_value;
  char value[SCRIPT_LINE_BUFFER];  // environment variables expanded
  char params[SCRIPT_PARAMS][SCRIPT_LINE_BUFFER];
  const char* next;  // start of the line after this one
};

// Reads the line at pos into name (and, when value is given, splits it at the
// first '=' and expands the value). Returns the start of the next line, or
// nullptr when the text is exhausted.
const char* read_script_line(const char* pos, char* name, char* value, bool* has_value);
// Cuts the next comma-separated field into field; nullptr when there is none.
const char* next_parameter(const char* pos, char* field);
// The text block that starts at pos, as a heap text the caller frees.
char* read_text_block(const char* pos);
// Backslash backslash gives a backslash, backslash n a line feed.
void unescape_question(char* text);
// Reads the line at pos into command with its value split into params.
// Returns false when the text is exhausted.
bool read_script_command(const char* pos, ScriptCommand* command);

enum ScriptCommandIndex : int {
  COMMAND_NONE = -1,
  COMMAND_DELETE = 0,
  COMMAND_TEXT,
  COMMAND_TITLE,
  COMMAND_PATH,
  COMMAND_SILENT,
  COMMAND_OVERWRITE,
  COMMAND_SETUP,
  COMMAND_TEMPMODE,
  COMMAND_LICENSE,
  COMMAND_PRESETUP,
  COMMAND_EXTSIGN,
  COMMAND_SHORTCUT,
  COMMAND_SAVEPATH,
  COMMAND_COUNT
};
// The command a line's name stands for (case-insensitive, the whole name).
ScriptCommandIndex find_script_command(const char* name);
const char* script_command_name(ScriptCommandIndex index);

// Whether a Delete mask names something below the destination: not empty, no
// drive, root, share or stream (no ':' anywhere, no leading separator), and no
// component of dots (".." and the like, blanks after them ignored as Windows
// ignores them) that climbs above the start. '\' and '/' both separate.
bool delete_mask_stays_inside(const char* mask);
