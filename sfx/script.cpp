// The script interpreter: every call scans the whole script and carries out
// the commands that belong to the phase of the run it was called for, writing
// their results into g_sfx and into the controls of the dialog it was given.
#include "sfx/script.h"

#include <shellapi.h>

#include "extract/options.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/find.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/path.h"
#include "platform/runtime.h"
#include "sfx/resource_ids.h"
#include "sfx/script_parser.h"
#include "sfx/setup_launch.h"
#include "sfx/sfx_settings.h"
#include "sfx/shortcuts.h"

namespace {

const char SAVED_DESTINATIONS_KEY[] = "Software\\Tuv SFX";
const char WINDOWS_VERSION_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion";

bool ends_with_backslash(const char* path) {
  return path[0] && *last_character(path) == '\\';
}

// ---- Text -------------------------------------------------------------------

// Several Text commands build one text, joined by "<br>".
void append_start_text(const char* added) {
  size_t old_length = g_sfx.start_text ? text_length(g_sfx.start_text) : 0;
  char* grown = static_cast<char*>(heap_realloc(g_sfx.start_text, old_length + text_length(added) + 5));
  if (!grown) memory_error();
  if (old_length == 0)
    grown[0] = 0;
  else
    text_append(grown, "<br>");
  text_append(grown, added);
  g_sfx.start_text = grown;
}

void run_text(const ScriptCommand& command) {
  if (command.has_value) {
    append_start_text(command.value);
    return;
  }
  char* block = read_text_block(command.next);
  append_start_text(block);
  heap_free(block);
}

// ---- Path -------------------------------------------------------------------

// The "ProgramFilesDir" value, empty when the key or the value is missing.
void program_files_folder(char* folder_1024) {
  folder_1024[0] = 0;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, WINDOWS_VERSION_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return;
  DWORD size = PATH_BUFFER - 1;  // room for a terminator the data may lack
  if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(folder_1024),
                       &size) == ERROR_SUCCESS)
    folder_1024[size] = 0;
  else
    folder_1024[0] = 0;
  RegCloseKey(key);
}

void run_path(HWND dialog, const char* value) {
  const char* v = value;
  if (*v == '"') ++v;
  char destination[PATH_BUFFER];
  destination[0] = 0;
  if (v[0] == '.' && v[1] == '\\') {
    append_path(destination, v + 2);  // relative to the current folder
  } else if (v[0] == '\\' || (v[0] && v[1] == ':')) {
    append_path(destination, v);
  } else {
    program_files_folder(destination);
    if (destination[0] && !ends_with_backslash(destination)) append_path(destination, "\\");
    append_path(destination, v);
  }
  size_t length = text_length(destination);
  if (length && destination[length - 1] == '"') destination[length - 1] = 0;

  text_copy(g_sfx.script_destination, destination);
  load_saved_destination(destination);
  SetDlgItemTextA(dialog, IDC_START_DESTINATION, destination);
  SendDlgItemMessageA(dialog, IDC_START_DESTINATION, CB_ADDSTRING, 0,
                      reinterpret_cast<LPARAM>(g_sfx.script_destination));
  if (!text_equal(destination, g_sfx.script_destination))
    SendDlgItemMessageA(dialog, IDC_START_DESTINATION, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(destination));
}

// ---- Silent and Overwrite -----------------------------------------------------

void run_silent(const char* value) {
  if (g_sfx.silent_mode == 1) return;  // the switch or an earlier Silent=1 stays
  g_sfx.silent_mode = value[0] >= '0' && value[0] <= '9' ? value[0] - '0' : 2;
}

void run_overwrite(const char* value) {
  OverwritePolicy& policy = g_sfx.run->overwrite;
  switch (value[0]) {
    case 0:
    case '1':
      policy = OVERWRITE_ALL;
      break;
    case '0':
      policy = OVERWRITE_ASK;
      break;
    case '2':
      policy = OVERWRITE_NONE;
      break;
    default:
      break;
  }
}

// ---- TempMode ---------------------------------------------------------------

void run_temp_mode(HWND dialog, const ScriptCommand& command) {
  char folder[PATH_BUFFER];
  choose_temp_folder(folder);
  SetDlgItemTextA(dialog, IDC_START_DESTINATION, folder);

  const char* value = command.value;
  if (!value[0] || g_sfx.silent_switch) return;
  // "question@caption" when there is no comma and something follows the '@';
  // else the first two fields.
  char question[SCRIPT_LINE_BUFFER];
  const char* caption;
  const char* at = find_char_mb(value, '@');
  if (!text_find(value, ',') && at && at[1]) {
    size_t count = static_cast<size_t>(at - value);
    mem_copy(question, value, count);
    question[count] = 0;
    caption = at + 1;
  } else {
    text_copy(question, command.params[0]);
    caption = command.params[1];
  }
  unescape_question(question);
  if (MessageBoxA(dialog, question, caption, MB_YESNO | MB_ICONQUESTION) != IDYES) {
    g_sfx.temp_declined = true;
    g_sfx.state = STATE_CANCELLED;
    end_dialog(dialog, 1);
  }
}

// ---- License ------------------------------------------------------------------

void run_license(HWND dialog, const ScriptCommand& command) {
  if (command.value[0]) SetWindowTextA(dialog, command.value);
  heap_free(g_sfx.license_text);
  g_sfx.license_text = read_text_block(command.next);
}

// ---- Delete -------------------------------------------------------------------

// A file that cannot be deleted (in use) is moved out of the way to the first
// free "name.N.tmp" and, where the system can, deleted at the next restart.
void move_aside(const char* path) {
  char moved[PATH_BUFFER];
  for (int n = 0; n < 0x7FFFFFFF; ++n) {
    // A name that would not fit is cut by the formatting: it would name some
    // other file, so the match stays where it is.
    if (format_text(moved, "%s.%d.tmp", path, n) >= MAX_PATH_CHARS) return;
    if (GetFileAttributesA(moved) == INVALID_FILE_ATTRIBUTES) break;
  }
  if (MoveFileA(path, moved) && nt_major_version() != 0)
    MoveFileExA(moved, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// The script comes with the archive: it deletes in the destination and
// nowhere else. A folder on the mask's way that is a link or junction would
// lead the search elsewhere, so it refuses the mask as well.
bool delete_mask_allowed(char* mask, size_t start) {
  if (!delete_mask_stays_inside(mask + start)) return false;
  for (char* p = mask + start; *p; p = step_char(p)) {
    if (*p != '\\' && *p != '/') continue;
    char separator = *p;
    *p = 0;
    DWORD attributes = GetFileAttributesA(mask);
    *p = separator;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  }
  return true;
}

void run_delete(const char* value) {
  if (!value[0]) return;
  char current[PATH_BUFFER];
  DWORD length = GetCurrentDirectoryA(PATH_BUFFER, current);
  if (length == 0 || length >= PATH_BUFFER) return;
  // The mask must lie inside the current folder: if the separator or the
  // whole value does not fit, nothing is searched rather than a cut mask.
  char mask[PATH_BUFFER];
  text_copy(mask, current);
  add_path_separator(mask);
  if (!ends_with_backslash(mask) || text_length(mask) + text_length(value) > MAX_PATH_CHARS) return;
  size_t start = text_length(mask);
  text_append(mask, value);
  if (!delete_mask_allowed(mask, start)) {
    log_message(load_message(MSG_SKIPPING), value);
    set_exit_code(EXIT_WARNING);
    return;
  }

  bool in_root = is_root_folder(current);
  bool wildcards = contains_wildcards(value, nullptr);
  DirectorySearch search;
  search.set_mask(mask);
  FindData found;
  while (search.next(&found)) {
    // A link goes as a link: its target's attributes are not touched, and a
    // link that stays is not moved aside, which Wine does to its target.
    bool link = (found.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!link) SetFileAttributesA(found.name, 0);
    if (found.is_directory && nt_major_version() != 4) {
      // Never sweep folders out of a root by wildcard.
      if (in_root && wildcards) break;
      delete_folder_tree(found.name, found.wide_name);
      if (link) continue;
    }
    if (GetFileAttributesA(found.name) == INVALID_FILE_ATTRIBUTES) continue;
    if (DeleteFileA(found.name) || link) continue;
    move_aside(found.name);
  }
}

// ---- one command ----------------------------------------------------------------

void launch(const ScriptCommand& command, bool is_presetup) {
  char program[SCRIPT_LINE_BUFFER];  // launch_program changes it in place
  text_copy(program, command.value);
  launch_program(program, is_presetup);
}

void run_command(HWND dialog, ScriptPhase phase, ScriptCommandIndex index,
                 const ScriptCommand& command) {
  switch (index) {
    case COMMAND_DELETE:
      if (phase == PHASE_DELETE) run_delete(command.value);
      break;
    case COMMAND_TEXT:
      if (phase == PHASE_INIT) run_text(command);
      break;
    case COMMAND_TITLE:
      if (phase == PHASE_INIT) SetWindowTextA(dialog, command.value);
      break;
    case COMMAND_PATH:
      if (phase == PHASE_INIT) run_path(dialog, command.value);
      break;
    case COMMAND_SILENT:
      run_silent(command.value);
      break;
    case COMMAND_OVERWRITE:
      run_overwrite(command.value);
      break;
    case COMMAND_SETUP:
      if (phase == PHASE_SETUP) launch(command, false);
      break;
    case COMMAND_TEMPMODE:
      if (phase == PHASE_PRESCAN) {
        g_sfx.temp_mode = true;
        if (g_sfx.silent_mode == 0) g_sfx.silent_mode = 2;  // extraction starts by itself
      } else if (phase == PHASE_TEMP) {
        run_temp_mode(dialog, command);
      }
      break;
    case COMMAND_LICENSE:
      if (phase == PHASE_LICENSE) run_license(dialog, command);
      break;
    case COMMAND_PRESETUP:
      if (phase == PHASE_PRESETUP) launch(command, true);
      break;
    case COMMAND_SHORTCUT:
      if (phase == PHASE_SHORTCUTS) run_shortcut_command(command);
      break;
    case COMMAND_SAVEPATH:
      if (phase == PHASE_PRESCAN) g_sfx.save_path = true;
      break;
    case COMMAND_EXTSIGN:  // recognised, never acts
    default:
      break;
  }
}

}  // namespace

bool append_path(char* path_1024, const char* text) {
  size_t length = text_length(path_1024);
  size_t count = narrow_fit_length(text, MAX_PATH_CHARS - length);
  mem_copy(path_1024 + length, text, count);
  path_1024[length + count] = 0;
  return text[count] == 0;
}

namespace {

// The folder tree being deleted, one path grown and cut back as the walk goes
// down and up: a deep tree costs one find record per level, not one path.
WideChar tree_path[PATH_BUFFER];
const WideChar ALL_ENTRIES[] = u"\\*";

LPCWSTR system_name(const WideChar* name) { return reinterpret_cast<LPCWSTR>(name); }

// Deletes the entry named by tree_path (length units) and, for a folder,
// everything in it first. A link or junction (a reparse point) is removed
// itself and never entered or changed, so that nothing it leads to is touched;
// where the system cannot remove a link so (Wine), it stays.
void delete_entry(size_t length, DWORD attributes) {
  bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetFileAttributesW(system_name(tree_path), FILE_ATTRIBUTE_NORMAL);
    if (folder && length + 2 < size_t(PATH_BUFFER)) {
      wide_copy(tree_path + length, ALL_ENTRIES);
      WIN32_FIND_DATAW found;
      HANDLE search = FindFirstFileW(system_name(tree_path), &found);
      if (search != INVALID_HANDLE_VALUE) {
        do {
          const WideChar* name = reinterpret_cast<const WideChar*>(found.cFileName);
          if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
          size_t name_length = wide_length(name);
          if (length + 1 + name_length >= size_t(PATH_BUFFER)) continue;
          wide_copy(tree_path + length + 1, name);
          delete_entry(length + 1 + name_length, found.dwFileAttributes);
        } while (FindNextFileW(search, &found));
        FindClose(search);
      }
      tree_path[length] = 0;
    }
  }
  if (folder)
    RemoveDirectoryW(system_name(tree_path));
  else
    DeleteFileW(system_name(tree_path));
}

}  // namespace

void delete_folder_tree(const char* path, const WideChar* wide) {
  if (wide && wide[0])
    wide_copy(tree_path, wide);
  else if (!ansi_to_wide(path, tree_path, PATH_BUFFER))
    return;
  DWORD attributes = GetFileAttributesW(system_name(tree_path));
  if (attributes != INVALID_FILE_ATTRIBUTES) delete_entry(wide_length(tree_path), attributes);
}

void run_script(HWND dialog, const char* script, ScriptPhase phase) {
  if (!script) return;
  // On the stack: a command may give the message loop a turn (a question, a
  // program being waited for), and the dialog may call in again meanwhile.
  ScriptCommand command;
  const char* pos = script;
  while (read_script_command(pos, &command)) {
    ScriptCommandIndex index = find_script_command(command.name);
    if (index != COMMAND_NONE) run_command(dialog, phase, index, command);
    pos = command.next;
  }
}

void add_path_separator(char* path_1024) {
  if (!path_1024[0]) {
    text_copy(path_1024, "\\");
    return;
  }
  if (ends_with_backslash(path_1024)) return;
  size_t length = text_length(path_1024);
  if (length < MAX_PATH_CHARS) text_copy(path_1024 + length, "\\");  // a full path stays as it is
}

void destination_value_name(const char* destination, char* name_1024) {
  text_copy_bounded(name_1024, destination, PATH_BUFFER);
  for (char* p = name_1024; *p; ++p)
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
}

void save_destination(const char* destination) {
  if (!g_sfx.save_path || !g_sfx.script_destination[0]) return;
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, SAVED_DESTINATIONS_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  char name[PATH_BUFFER];
  destination_value_name(g_sfx.script_destination, name);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(destination),
                 static_cast<DWORD>(text_length(destination) + 1));
  RegCloseKey(key);
}

void load_saved_destination(char* destination_1024) {
  if (!g_sfx.save_path) return;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, SAVED_DESTINATIONS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return;
  char name[PATH_BUFFER];
  destination_value_name(destination_1024, name);
  char saved[PATH_BUFFER];
  DWORD size = PATH_BUFFER - 1;  // room for a terminator the data may lack
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(saved), &size) ==
      ERROR_SUCCESS) {
    saved[size] = 0;
    text_copy(destination_1024, saved);
  }
  RegCloseKey(key);
}

bool is_root_folder(const char* folder) {
  size_t length = text_length(folder);
  if (length < 4) return true;
  char root[PATH_BUFFER];
  path_root(folder, root);
  if (root[0] == '\\') add_path_separator(root);  // \\server\share gets its backslash
  return text_length(root) >= length;
}

void choose_temp_folder(char* folder_1024) {
  char temp[PATH_BUFFER];
  DWORD length = GetTempPathA(PATH_BUFFER, temp);
  if (length == 0 || length >= PATH_BUFFER) temp[0] = 0;
  add_path_separator(temp);
  for (int n = 0; n < 0x7FFFFFFF; ++n) {
    // A cut name would come out the same for every n: take it as it is.
    if (format_text(folder_1024, "%s%s%d", temp, TEMP_PREFIX, n) >= MAX_PATH_CHARS) return;
    if (GetFileAttributesA(folder_1024) == INVALID_FILE_ATTRIBUTES) return;
  }
}
