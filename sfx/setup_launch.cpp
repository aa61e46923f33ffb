// Starting the Setup and Presetup programs through the shell, waiting for them
// when the run needs their result, and removing the TempMode folder at the end.
#include "sfx/setup_launch.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/path.h"
#include "platform/runtime.h"
#include "sfx/script.h"
#include "sfx/script_parser.h"
#include "sfx/sfx_settings.h"

namespace {

constexpr size_t COMMAND_BUFFER = SCRIPT_LINE_BUFFER;

bool is_exe_name(const char* name) {
  const char* dot = find_extension(name);
  return dot && compare_no_case(dot, ".exe") == 0;
}

// Copies the first length bytes of name into a 1024-byte buffer; false when
// they do not fit, so that a cut-off name never starts something else.
bool copy_name(char* dest, const char* name, size_t length) {
  if (length >= static_cast<size_t>(PATH_BUFFER)) return false;
  mem_copy(dest, name, length);
  dest[length] = 0;
  return true;
}

// True when the first length bytes of command name a file (not a folder),
// directly or with ".exe" appended.
bool names_existing_file(const char* command, size_t length) {
  char name[PATH_BUFFER + 4];
  if (!copy_name(name, command, length)) return false;
  uint32_t attributes = get_attributes(name, nullptr);
  if (attributes != INVALID_ATTRIBUTES) return !is_directory_attribute(attributes);
  text_append(name, ".exe");
  attributes = get_attributes(name, nullptr);
  return attributes != INVALID_ATTRIBUTES && !is_directory_attribute(attributes);
}

// Hides the start dialog and waits until the program has ended. Messages that
// arrive meanwhile are taken off the queue undispatched, so the module's
// windows neither repaint nor react during the wait.
void wait_for_program(HANDLE process) {
  HWND window = g_sfx.main_window;
  bool hidden = false;
  if (window && IsWindowVisible(window)) {
    ShowWindow(window, SW_HIDE);
    hidden = true;
  }
  WaitForInputIdle(process, 2000);
  // A process without a handle makes the wait fail, which ends the loop.
  while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  }
  if (hidden) ShowWindow(window, SW_SHOWNORMAL);
}

// The module's own arguments go on to the program. A tail that would not fit
// the buffer is left off whole rather than cut somewhere in its middle.
void append_module_arguments(char* command) {
  if (!g_sfx.switches[0]) return;
  size_t needed = text_length(command) + text_length(g_sfx.switches) + 1;
  if (needed < COMMAND_BUFFER) {
    if (g_sfx.switches[0] != ' ') text_append(command, " ");
    text_append(command, g_sfx.switches);
  }
}

// Splits a command line in place into the program's name, which it returns
// with its length, and its parameters (null when it has none).
const char* split_command(char* command, size_t* file_length, const char** parameters) {
  const char* file_start = command[0] == '"' ? command + 1 : command;
  *parameters = nullptr;
  *file_length = text_length(file_start);
  for (char* p = command; *p; p = step_char(p)) {
    if (*p == '"') {
      // A quoted name runs to the next quote, which becomes the blank that
      // separates it from its parameters. Without one there are none.
      char* closing = find_char_mb(p + 1, '"');
      if (!closing) break;
      *closing = ' ';
      p = closing;
    }
    if (*p == ' ') {
      *p = 0;
      *parameters = p + 1;
      *file_length = static_cast<size_t>(p - file_start);
      break;
    }
    // "setup.exe/s": a switch written straight after the name. The '/' starts
    // the parameters only when the text before it names a file here, so that
    // "bin/setup.exe" and "C:/x/setup.exe" stay paths.
    char* next = step_char(p);
    if (*next == '/' && next > file_start &&
        names_existing_file(file_start, static_cast<size_t>(next - file_start))) {
      *parameters = next;
      *file_length = static_cast<size_t>(next - file_start);
      break;
    }
  }
  if (*parameters && !**parameters) *parameters = nullptr;
  return file_start;
}

// Starts the program by its resolved name, then by the command as written.
// False when neither starts; a Setup program that does not run is reported.
bool start_program(SHELLEXECUTEINFOA& info, char* command, const char* file, bool is_presetup) {
  if (ShellExecuteExA(&info)) return true;
  info.lpFile = command;
  if (ShellExecuteExA(&info)) return true;
  // An install whose Setup program does not run is not complete: the user is
  // told which one, even in silent mode, and the exit code says so. The
  // shell's own box would not name it.
  if (is_presetup) return false;
  char text[PATH_BUFFER + 64];
  format_text(text, load_message(MSG_CANNOT_OPEN), file);
  MessageBoxA(nullptr, text, load_message(MSG_ERROR), MB_ICONEXCLAMATION);
  set_exit_code(EXIT_FATAL);
  return false;
}

}  // namespace

void launch_program(char* command, bool is_presetup) {
  append_module_arguments(command);
  size_t file_length;
  const char* parameters;
  const char* file_start = split_command(command, &file_length, &parameters);

  char file[PATH_BUFFER + 4];
  if (!copy_name(file, file_start, file_length)) return;

  const char* dot = find_extension(file);
  bool is_inf = dot && compare_no_case(dot, ".inf") == 0;

  bool exists = file_exists(file, nullptr);
  if (exists) full_path(file, file);
  if (is_presetup && !exists) {
    // "tool" may stand for tool.exe; the name passed on stays as written.
    char with_exe[PATH_BUFFER + 4];
    text_copy(with_exe, file);
    text_append(with_exe, ".exe");
    if (!file_exists(with_exe, nullptr)) return;
  }

  SHELLEXECUTEINFOA info;
  mem_fill(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT |
               SEE_MASK_FLAG_NO_UI;
  info.lpVerb = is_inf ? "Install" : nullptr;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.nShow = SW_SHOWNORMAL;
  if (!start_program(info, command, file, is_presetup)) return;

  if (g_sfx.temp_mode || is_presetup) {
    wait_for_program(info.hProcess);
    // What a Setup program waited for reports is the installer's result
    // when the installer has none of its own.
    DWORD code;
    if (!is_presetup && g_error_state.exit_code == 0 && GetExitCodeProcess(info.hProcess, &code) &&
        code != STILL_ACTIVE)
      set_exit_code(static_cast<int>(code));
  }
  if (info.hProcess) CloseHandle(info.hProcess);

  // A document opened by another program may still be loading when the
  // process that was started has ended: give it time before files go.
  if (is_exe_name(file)) return;
  if (is_presetup)
    Sleep(200);
  else
    Sleep(g_sfx.temp_mode ? 7000 : 1000);
}

void remove_temp_folder() {
  char folder[PATH_BUFFER];
  DWORD length = GetCurrentDirectoryA(PATH_BUFFER, folder);
  if (length == 0 || length >= static_cast<DWORD>(PATH_BUFFER)) return;
  if (g_sfx.temp_declined) return;
  // Only a folder that TempMode made is ever deleted.
  if (compare_no_case_n(name_part(folder), TEMP_PREFIX, TEMP_PREFIX_LENGTH) != 0) return;
  SetCurrentDirectoryA("..");
  delete_folder_tree(folder);
}
