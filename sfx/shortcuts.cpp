// The Shortcut command: reads its six parameters, places the link file in the
// desktop, Start menu, Programs or Startup folder and writes it through the
// shell's link object.
#include "sfx/shortcuts.h"

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>

#include "platform/charset.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/runtime.h"
#include "sfx/script.h"

namespace {


int folder_kind_csidl(const char* kind) {
  switch (upper_char_ansi(static_cast<unsigned char>(kind[0]))) {
    case 'P': return CSIDL_PROGRAMS;
    case 'S': return CSIDL_STARTMENU;
    case 'T': return CSIDL_STARTUP;
    default: return CSIDL_DESKTOPDIRECTORY;
  }
}

// Cuts the target where the text before a blank or '/' still names something
// that exists; the rest becomes the arguments. The last such place wins, so
// "my tool.exe -x" finds "my tool.exe" even though "my" alone may exist too.
void split_by_existing_prefix(char* target, char* arguments) {
  char* cut = nullptr;
  for (char* p = target; *p; p = step_char(p)) {
    if (*p != ' ' && *p != '/') continue;
    char separator = *p;
    *p = 0;
    bool exists = file_exists(target, nullptr);
    *p = separator;
    if (!exists) continue;
    cut = p;
    const char* rest = p;
    if (separator == ' ')
      while (*rest == ' ') rest++;
    text_copy(arguments, rest);
  }
  if (cut) *cut = 0;
}

}  // namespace

void special_folder_path(int csidl, char* path_1024) {
  path_1024[0] = 0;
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &list)) || !list) return;
  // The call writes at most MAX_PATH characters, well inside the buffer.
  if (!SHGetPathFromIDListA(list, path_1024)) path_1024[0] = 0;
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) {
    allocator->Free(list);
    allocator->Release();
  }
}

bool create_shortcut(const char* target, const char* link_path, const char* description,
                     const char* arguments, const char* icon) {
  HRESULT initialised = OleInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IShellLinkA),
                              reinterpret_cast<void**>(&link))) ||
      !link) {
    if (SUCCEEDED(initialised)) OleUninitialize();
    return false;
  }
  link->SetPath(target);
  link->SetDescription(description);
  if (icon) link->SetIconLocation(icon, 0);
  if (arguments) link->SetArguments(arguments);

  // The program starts in its own folder; a root keeps its backslash.
  char folder[PATH_BUFFER];
  text_copy_bounded(folder, target, sizeof(folder));
  cut_to_folder(folder);
  if (folder[0]) link->SetWorkingDirectory(folder);

  bool saved = false;
  IPersistFile* file = nullptr;
  if (SUCCEEDED(link->QueryInterface(__uuidof(IPersistFile), reinterpret_cast<void**>(&file))) &&
      file) {
    WCHAR wide_path[MAX_PATH];
    // A link path that does not fit is not saved at all rather than cut short.
    if (MultiByteToWideChar(CP_ACP, 0, link_path, -1, wide_path, MAX_PATH) > 0)
      saved = SUCCEEDED(file->Save(wide_path, TRUE));
    file->Release();
  }
  link->Release();
  if (SUCCEEDED(initialised)) OleUninitialize();
  return saved;
}

void run_shortcut_command(const ScriptCommand& command) {
  int csidl = folder_kind_csidl(command.params[0]);

  static char target[SCRIPT_LINE_BUFFER];
  static char arguments[SCRIPT_LINE_BUFFER];
  arguments[0] = 0;
  const char* written = command.params[1];
  if (written[0] == '"') {
    // A doubled quote in the script: the quoted part is the target, and
    // everything after the closing quote, blank included, the arguments.
    text_copy(target, written + 1);
    if (target[0]) {
      char* closing = find_char_mb(step_char(target), '"');
      if (closing) {
        text_copy(arguments, closing + 1);
        *closing = 0;
      }
    }
  } else {
    text_copy(target, written);
    if (!file_exists(target, nullptr)) split_by_existing_prefix(target, arguments);
  }

  if (text_length(target) >= static_cast<size_t>(PATH_BUFFER)) return;  // could name nothing
  char target_path[PATH_BUFFER];
  full_path(target, target_path);

  char link_path[PATH_BUFFER];
  char folder[PATH_BUFFER];
  special_folder_path(csidl, link_path);
  add_path_separator(link_path);
  if (command.params[2][0]) {
    if (!append_path(link_path, command.params[2])) return;
    add_path_separator(link_path);
  }
  text_copy(folder, link_path);

  const char* name = name_part(command.params[4][0] ? command.params[4] : written);
  if (!append_path(link_path, name)) return;
  const char* dot = find_extension(link_path);
  if (!dot || compare_no_case(dot, ".lnk") != 0) {
    if (!append_path(link_path, ".lnk")) return;
  }

  create_all_folders(link_path, nullptr, true);
  create_shortcut(target_path, link_path, command.params[3][0] ? command.params[3] : nullptr,
                  arguments[0] ? arguments : nullptr,
                  command.params[5][0] ? command.params[5] : nullptr);
  if (folder[0]) SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr);
}
