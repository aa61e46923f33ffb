// The module's process from entry to exit: command line, own file name,
// libraries and resources, the start dialog (where the script is read and the
// archive extracted), the Setup programs, clean-up and the exit code.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include "extract/options.h"
#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/runtime.h"
#include "sfx/command_line.h"
#include "sfx/log_window.h"
#include "sfx/message_table.h"
#include "sfx/resource_ids.h"
#include "sfx/script.h"
#include "sfx/setup_launch.h"
#include "sfx/sfx_settings.h"
#include "sfx/start_dialog.h"
#include "sfx/text_view.h"

namespace {

typedef BOOL(WINAPI* InitControlsFunction)(const INITCOMMONCONTROLSEX*);
typedef BOOL(WINAPI* SetDefaultDirectoriesFunction)(DWORD);
typedef BOOL(WINAPI* SetDirectoryFunction)(const char*);

// An installer is mostly started from a downloads folder, where anybody may
// have left a DLL named like a system one. From here on libraries come from the
// system folder only: neither the module's folder nor the current one is
// searched. Both calls are looked up, as older systems lack them.
void restrict_library_search() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  if (!kernel) return;
  SetDefaultDirectoriesFunction set_default_directories = reinterpret_cast<SetDefaultDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (set_default_directories) set_default_directories(0x800);  // LOAD_LIBRARY_SEARCH_SYSTEM32
  SetDirectoryFunction set_directory =
      reinterpret_cast<SetDirectoryFunction>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
  if (set_directory) set_directory("");
}

// A library of the system folder, loaded by its full path.
HMODULE load_system_library(const char* name) {
  char path[MAX_PATH + 16];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  if (path[length - 1] != '\\') lstrcatA(path, "\\");
  lstrcatA(path, name);
  return LoadLibraryA(path);
}

// Version 4.70 of the common controls brought InitCommonControlsEx; older ones
// are served by InitCommonControls alone. The library is already loaded, as
// InitCommonControls is imported, and through the manifest it is version 6:
// its handle is taken rather than a file loaded by name.
void init_common_controls() {
  InitCommonControls();
  HMODULE comctl = GetModuleHandleA("COMCTL32.DLL");
  if (!comctl) return;
  InitControlsFunction init_ex = reinterpret_cast<InitControlsFunction>(
      reinterpret_cast<void*>(GetProcAddress(comctl, "InitCommonControlsEx")));
  if (init_ex) {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = 0x7FF;
    init_ex(&controls);
  }
}

[[noreturn]] void sfx_main() {
  restrict_library_search();
  init_lead_bytes();
  if (parse_command_line(GetCommandLineA(), g_sfx.switches)) {
    g_sfx.silent_mode = 1;
    g_sfx.silent_switch = true;
  }
  GetModuleFileNameA(nullptr, g_sfx.module_path, sizeof g_sfx.module_path);
  // Scripts and the programs that Setup starts find the module's file here.
  SetEnvironmentVariableA("sfxname", g_sfx.module_path);

  g_sfx.instance = GetModuleHandleA(nullptr);
  g_sfx.app_icon = LoadIconA(g_sfx.instance, MAKEINTRESOURCEA(IDI_APP));
  g_sfx.side_bitmap = LoadBitmapA(g_sfx.instance, MAKEINTRESOURCEA(IDB_SIDE));

  // The start dialog creates a "RichEdit" control; both stay loaded.
  HMODULE rich_edit_1 = load_system_library("riched32.dll");
  HMODULE rich_edit_2 = load_system_library("riched20.dll");
  init_common_controls();
  IMalloc* shell_allocator = nullptr;
  SHGetMalloc(&shell_allocator);

  load_message_block(g_sfx.module_path);
  detect_layout_direction();
  init_view(&g_sfx.text_view, g_sfx.instance);
  init_view(&g_sfx.license_view, g_sfx.instance);

  // Lives until the process ends, which runs no destructors.
  ExtractOptions run;
  g_sfx.run = &run;
  INT_PTR result = DialogBoxParamA(g_sfx.instance, "STARTDLG", nullptr, start_dialog_proc, 0);

  // The dialog and its children are gone.
  g_sfx.main_window = nullptr;
  g_sfx.text_view.host_window = nullptr;
  g_sfx.license_view.host_window = nullptr;
  if (setup_may_run(result)) run_script(nullptr, g_sfx.script, PHASE_SETUP);

  discard_pending_log();
  destroy_view(&g_sfx.license_view);
  destroy_view(&g_sfx.text_view);
  if (rich_edit_1) FreeLibrary(rich_edit_1);
  if (rich_edit_2) FreeLibrary(rich_edit_2);
  if (shell_allocator) shell_allocator->Release();
  if (g_sfx.temp_mode) remove_temp_folder();
  // A password asked for the script's headers stays when nothing was extracted.
  SecureZeroMemory(run.password, sizeof run.password);
  if (g_sfx.script_length > 0) heap_free(g_sfx.script);
  // The icon is a shared one from LoadIcon: the system releases it.
  if (g_sfx.side_bitmap) DeleteObject(g_sfx.side_bitmap);

  if (g_error_state.exit_code == 0 && g_sfx.state != STATE_RUNNING) set_exit_code(EXIT_USER_BREAK);
  g_sfx.state = STATE_CLOSED;
  ExitProcess(static_cast<UINT>(g_error_state.exit_code));
}

}  // namespace

// The virtual destructor of the file object refers to the deleting form of
// delete. Nothing in the module is made with new, so these never run; they
// keep the C++ runtime's allocator out of the module.
void operator delete(void* block) noexcept { heap_free(block); }
void operator delete(void* block, size_t) noexcept { heap_free(block); }

// The process entry point (the module is linked without the C runtime's
// start-up code).
extern "C" void sfx_entry() { sfx_main(); }
