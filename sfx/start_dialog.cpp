// The start dialog, the module's main window: its initialisation reads the
// script and shows the texts and the license, Install extracts. Also the
// license dialog, the message pumps the engine calls while it works, and what
// happens to the window when a fatal error ends the run.
#include "sfx/start_dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include "archive/archive_reader.h"
#include "archive/block_headers.h"
#include "archive/sub_data.h"
#include "crypt/crc32.h"
#include "extract/extractor.h"
#include "extract/options.h"
#include "platform/error_state.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/runtime.h"
#include "sfx/log_window.h"
#include "sfx/message_table.h"
#include "sfx/resource_ids.h"
#include "sfx/script.h"
#include "sfx/setup_launch.h"
#include "sfx/sfx_settings.h"
#include "sfx/text_view.h"

namespace {

// The rich edit control takes this many characters of log.
constexpr LPARAM PANEL_TEXT_LIMIT = 4194304;
constexpr LPARAM LICENSE_TEXT_LIMIT = 0x10000;
constexpr DWORD PUMP_DELAY_MS = 100;
constexpr DWORD TURN_INTERVAL_MS = 10;
constexpr DWORD RICH_EDIT_STYLE = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP |
                                  ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE;

// Messages 150 to 155, each after a blank: at most 6 * 256 bytes.
char default_text[2048];

// pump_if_due's clock: the tick of its first call, never renewed.
DWORD first_tick;
bool started;

void press_install(HWND dialog) { SendMessageA(dialog, WM_COMMAND, IDOK, 0); }

// The artwork is drawn for the usual dialog font, where the picture's 186
// dialog units are 302 pixels. A font with smaller units would let it run over
// the line above the buttons: the picture is then made smaller to the height
// of its place (keeping its proportions) and the copy takes its handle.
KEEP_OUT_OF_LINE void fit_side_bitmap(HWND dialog) {
  BITMAP picture;
  if (!GetObjectA(g_sfx.side_bitmap, sizeof picture, &picture) || picture.bmHeight <= 0) return;
  RECT place = {0, 0, 61, 186};
  MapDialogRect(dialog, &place);
  int height = place.bottom;
  if (height <= 0 || picture.bmHeight <= height) return;
  int width = MulDiv(picture.bmWidth, height, picture.bmHeight);
  HDC screen = GetDC(nullptr);
  HDC from = CreateCompatibleDC(screen);
  HDC to = CreateCompatibleDC(screen);
  HBITMAP smaller = CreateCompatibleBitmap(screen, width, height);
  if (from && to && smaller) {
    HGDIOBJ old_from = SelectObject(from, g_sfx.side_bitmap);
    HGDIOBJ old_to = SelectObject(to, smaller);
    SetStretchBltMode(to, HALFTONE);
    SetBrushOrgEx(to, 0, 0, nullptr);
    BOOL drawn = StretchBlt(to, 0, 0, width, height, from, 0, 0, picture.bmWidth, picture.bmHeight, SRCCOPY);
    SelectObject(from, old_from);
    SelectObject(to, old_to);
    if (drawn) {
      DeleteObject(g_sfx.side_bitmap);
      g_sfx.side_bitmap = smaller;
      smaller = nullptr;
    }
  }
  if (smaller) DeleteObject(smaller);
  if (to) DeleteDC(to);
  if (from) DeleteDC(from);
  ReleaseDC(nullptr, screen);
}

void show_side_bitmap(HWND dialog, int control) {
  if (!g_sfx.side_bitmap) return;
  fit_side_bitmap(dialog);
  SendDlgItemMessageA(dialog, control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(g_sfx.side_bitmap));
}

// Puts a rich edit control in place of the template's plain edit control 103,
// one pixel larger each way; without rich edit the plain control stays.
KEEP_OUT_OF_LINE void replace_text_panel(HWND dialog) {
  HWND plain = GetDlgItem(dialog, IDC_START_TEXT);
  RECT rect;
  GetWindowRect(plain, &rect);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
  // The identifier passes to the new control; the plain one gives it up first.
  SetWindowLongPtrA(plain, GWLP_ID, 0);
  HWND rich = CreateWindowExA(0, "RichEdit", "", RICH_EDIT_STYLE, rect.left, rect.top,
                              rect.right - rect.left + 1, rect.bottom - rect.top + 1, dialog,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_START_TEXT)),
                              g_sfx.instance, nullptr);
  if (!rich) {
    SetWindowLongPtrA(plain, GWLP_ID, IDC_START_TEXT);
    return;
  }
  SetWindowPos(rich, plain, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER);
  DestroyWindow(plain);
  SendMessageA(rich, WM_SETFONT, SendMessageA(dialog, WM_GETFONT, 0, 0), 0);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, PANEL_TEXT_LIMIT);
}

void show_panel_text(HWND dialog, const char* text) {
  show_text(&g_sfx.text_view, g_sfx.instance, GetDlgItem(dialog, IDC_START_TEXT), text);
}

void enable_control(HWND dialog, int control, bool enable) {
  EnableWindow(GetDlgItem(dialog, control), enable);
}

KEEP_OUT_OF_LINE void init_start_dialog(HWND dialog) {
  g_sfx.main_window = dialog;
  g_sfx.message_owner = dialog;
  if (g_sfx.app_icon)
    SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(g_sfx.app_icon));
  show_side_bitmap(dialog, IDC_START_BITMAP);
  replace_text_panel(dialog);

  char folder[PATH_BUFFER];
  folder[0] = 0;
  GetCurrentDirectoryA(sizeof folder, folder);
  HWND destination = GetDlgItem(dialog, IDC_START_DESTINATION);
  SetWindowTextA(destination, folder);
  enable_autocomplete(destination);

  g_sfx.log_started = false;
  read_script(g_sfx.module_path);
  bool has_script = g_sfx.script_length > 0;
  if (has_script) run_script(dialog, g_sfx.script, PHASE_PRESCAN);

  if (!g_sfx.log_started) {
    default_text[0] = 0;
    for (int id = MSG_DEFAULT_TEXT_1; id <= MSG_DEFAULT_TEXT_6; id++) {
      text_append(default_text, " ");
      text_append(default_text, load_message(id));
    }
    if (g_sfx.silent_mode == 0) show_panel_text(dialog, default_text);
  }

  if (has_script) {
    run_script(dialog, g_sfx.script, PHASE_INIT);
    if (g_sfx.start_text && g_sfx.silent_mode == 0) {
      show_panel_text(dialog, g_sfx.start_text);
      heap_free(g_sfx.start_text);
      g_sfx.start_text = nullptr;
    }
    if (g_sfx.silent_mode != 1 &&
        DialogBoxParamA(g_sfx.instance, "LICENSEDLG", dialog, license_dialog_proc, 0) == 0) {
      g_sfx.state = STATE_CANCELLED;
      end_dialog(dialog, 1);
      return;
    }
    run_script(dialog, g_sfx.script, PHASE_TEMP);
  }

  if (g_sfx.silent_mode == 2) enable_control(dialog, IDC_START_DESTINATION, false);
  if (g_sfx.temp_mode) {
    enable_control(dialog, IDC_START_BROWSE, false);
    enable_control(dialog, IDC_START_DESTINATION, false);
  }
  if (g_sfx.silent_mode != 0 && g_sfx.state == STATE_RUNNING) {
    // Silent mode 1 extracts before the dialog is ever shown; any other
    // value shows it and starts at once.
    if (g_sfx.silent_mode == 1)
      press_install(dialog);
    else
      PostMessageA(dialog, WM_COMMAND, IDOK, 0);
  }
}

KEEP_OUT_OF_LINE void install(HWND dialog) {
  // The button is disabled while extracting; a command from elsewhere must not
  // start a second run inside the first.
  if (g_sfx.extracting) return;
  char destination[PATH_BUFFER];
  destination[0] = 0;
  GetDlgItemTextA(dialog, IDC_START_DESTINATION, destination, sizeof destination);
  if (g_sfx.operation_ended) {
    // The button reads Close by now.
    if (g_sfx.fatal_stop) g_sfx.state = STATE_CLOSED;
    end_dialog(dialog, 1);
    return;
  }

  HWND panel = GetDlgItem(dialog, IDC_START_TEXT);
  if (g_sfx.error_count == 0) {
    SendMessageA(panel, EM_SETSEL, 0, -1);
    SendMessageA(panel, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(""));
  }
  SetFocus(panel);

  create_all_folders(destination, nullptr, false);
  if (!SetCurrentDirectoryA(destination)) {
    set_exit_code(EXIT_WARNING);
    char text[PATH_BUFFER];
    format_text(text, "\"%s\"\n%s", destination, load_message(MSG_FOLDER_NOT_ACCESSIBLE));
    MessageBoxA(dialog, text, load_message(MSG_ERROR), MB_ICONEXCLAMATION);
    g_sfx.error_count++;
    end_dialog(dialog, 0);
    return;
  }
  save_destination(destination);

  g_sfx.extracting = true;
  enable_control(dialog, IDC_START_BROWSE, false);
  enable_control(dialog, IDC_START_DESTINATION, false);
  enable_control(dialog, IDOK, false);
  // What Presetup and Delete report is counted with the extraction's results.
  reset_error_state();
  run_script(dialog, g_sfx.script, PHASE_PRESETUP);
  run_script(dialog, g_sfx.script, PHASE_DELETE);
  run_extraction(g_sfx.module_path);
  g_sfx.extracted = true;
  run_script(dialog, g_sfx.script, PHASE_SHORTCUTS);
  enable_control(dialog, IDOK, true);
  g_sfx.extracting = false;

  if (g_sfx.error_count == 0) {
    end_dialog(dialog, 1);
    return;
  }
  // The dialog stays open with the log; Install becomes Close.
  g_sfx.operation_ended = true;
  SetDlgItemTextA(dialog, IDOK, load_message(MSG_CLOSE));
  int summary = g_error_state.exit_code == EXIT_CREATE ? MSG_FILES_NOT_CREATED
                : g_error_state.exit_code == EXIT_CRC  ? MSG_FILES_CORRUPT
                                                       : MSG_ERRORS_ENCOUNTERED;
  MessageBoxA(dialog, load_message(summary), load_message(MSG_ERROR), MB_ICONEXCLAMATION);
}

void cancel(HWND dialog) {
  if (g_sfx.extracting) g_sfx.state = STATE_CANCELLED;
  if (!g_sfx.extracting || g_sfx.error_count == 0) {
    g_sfx.state = STATE_CLOSED;
    end_dialog(dialog, 0);
  }
  // Otherwise the log of errors stays on screen: the engine notices the cancel
  // at its next pump_if_due and the fatal exit waits for the dialog to close.
}

KEEP_OUT_OF_LINE void browse(HWND dialog) {
  char folder[PATH_BUFFER];
  if (browse_for_folder(dialog, load_message(MSG_SELECT_FOLDER), folder))
    SetDlgItemTextA(dialog, IDC_START_DESTINATION, folder);
}

void init_license_dialog(HWND dialog) {
  show_side_bitmap(dialog, IDC_LICENSE_BITMAP);
  // These take effect when the control is a rich edit one.
  SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_EXLIMITTEXT, 0, LICENSE_TEXT_LIMIT);
  SendDlgItemMessageA(dialog, IDC_LICENSE_TEXT, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
  run_script(dialog, g_sfx.script, PHASE_LICENSE);
  if (!g_sfx.license_text) {
    // Nothing to accept.
    end_dialog(dialog, 1);
    return;
  }
  show_text(&g_sfx.license_view, g_sfx.instance, GetDlgItem(dialog, IDC_LICENSE_TEXT),
            g_sfx.license_text);
  heap_free(g_sfx.license_text);
  g_sfx.license_text = nullptr;
  // The focus on Accept rather than on the text, which would show it selected.
  SetFocus(GetDlgItem(dialog, IDOK));
}

}  // namespace

INT_PTR CALLBACK start_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "STARTDLG");
  if (keep_ended_dialog_hidden(dialog, message, lparam)) return FALSE;
  // The log written while the dialog was hidden appears with it (an ended
  // dialog is not shown after all).
  if (message == WM_SHOWWINDOW && wparam && !dialog_ended(dialog)) show_pending_log();
  if (message == WM_INITDIALOG) {
    init_start_dialog(dialog);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    switch (LOWORD(wparam)) {
      case IDOK:
        install(dialog);
        return TRUE;
      case IDCANCEL:
        cancel(dialog);
        return TRUE;
      case IDC_START_BROWSE:
        browse(dialog);
        return TRUE;
    }
  }
  return FALSE;
}

INT_PTR CALLBACK license_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "LICENSEDLG");
  if (keep_ended_dialog_hidden(dialog, message, lparam)) return FALSE;
  if (message == WM_INITDIALOG) {
    init_license_dialog(dialog);
    return FALSE;  // the focus is set
  }
  if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
    end_dialog(dialog, LOWORD(wparam) == IDOK ? 1 : 0);
    return TRUE;
  }
  return FALSE;
}

void read_script(const char* module_path) {
  reset_error_state();
  crc32_init();
  // Encrypted headers ask for the password here already; the extraction
  // finds it in the run's record.
  ArchiveReader reader(g_sfx.run);
  // A module that cannot read itself, or has no archive behind it, has
  // nothing to install: the message is in the log and the run ends there. A
  // damaged main header is left to the extraction, which reads on behind it.
  if (!reader.open_or_report(module_path, nullptr)) fatal_exit(EXIT_OPEN);
  if (!reader.is_archive(false)) {
    if (status_is_error(reader.failure)) fatal_exit(reader.failure);
    log_message(load_message(MSG_UNKNOWN_FORMAT));
    if (!is_archive_marker(reader.marker)) fatal_exit(EXIT_FATAL);
    return;
  }
  GrowArray<uint8_t> comment;
  bool has_script = get_comment(reader, comment);
  if (status_is_error(reader.failure)) fatal_exit(reader.failure);
  if (has_script) {
    size_t length = comment.count();
    char* script = static_cast<char*>(heap_alloc(length + 1));
    if (!script) memory_error();
    mem_copy(script, comment.data(), length);
    script[length] = 0;
    g_sfx.script = script;
    g_sfx.script_length = static_cast<int>(length);
  }
  reader.close();
}

void run_extraction(const char* module_path) {
  crc32_init();
  // The script has set the overwrite policy already. (An archive that the
  // script's read found cut short is cut short for the extraction too.)
  ExtractOptions& options = *g_sfx.run;
  options.file_masks.add("*");
  options.archive_names.add(module_path);
  options.restore_security = true;
  // The record's destination stays empty, which is the current folder: the
  // dialog has made the chosen folder current, and the Delete and Setup
  // commands and the programs they start rely on that.
  Extractor extractor;
  // A stopped run ends here, the window kept up until the user closes it.
  Status status = extractor.extract_all(options);
  if (status_is_error(status)) fatal_exit(status);
  // An installer cut short has lost files: it is not installed.
  if (options.ended_early) set_exit_code(EXIT_FATAL);
}

void pump_one_message() {
  // The engine asks for a turn per file and per block of data. Under Wine a
  // turn costs about half a millisecond, which made extracting many small
  // files take twice as long; a turn every 10 ms keeps the dialog as
  // responsive. (GetTickCount may step by about 16 ms: a turn per step then.)
  static DWORD last_turn;
  DWORD now = GetTickCount();
  if (now - last_turn < TURN_INTERVAL_MS) return;
  last_turn = now;
  MSG message;
  if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE) &&
      GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void pump_if_due() {
  if (!started) {
    first_tick = GetTickCount();
    started = true;
    return;
  }
  if (GetTickCount() - first_tick <= PUMP_DELAY_MS) return;
  if (g_sfx.state != STATE_RUNNING) user_break();
  pump_one_message();
}

void fatal_stop_handling() {
  HWND dialog = g_sfx.main_window;
  g_sfx.operation_ended = true;
  if (dialog) {
    SetDlgItemTextA(dialog, IDOK, load_message(MSG_CLOSE));
    // Extraction had disabled the button; Close must be pressable.
    enable_control(dialog, IDOK, true);
  }
  g_sfx.extracting = false;
  g_sfx.fatal_stop = true;
  if (dialog) {
    // Shown even in silent mode, so that the user sees why the run ended.
    ShowWindow(dialog, SW_SHOWNORMAL);
    if (g_sfx.script_length == 0 && !g_sfx.log_started) press_install(dialog);
    // Close or Cancel sets STATE_CLOSED. Each turn waits for its message, so
    // the loop does not spin while the user reads the log.
    MSG message;
    while (g_sfx.state != STATE_CLOSED && GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  if (g_sfx.temp_mode) remove_temp_folder();
}

void enable_autocomplete(HWND control) {
  typedef HRESULT(WINAPI * AutoCompleteFunction)(HWND, DWORD);
  static AutoCompleteFunction auto_complete;
  static bool looked_up;
  if (nt_major_version() < 5) return;
  if (!looked_up) {
    looked_up = true;
    HMODULE shlwapi = GetModuleHandleA("shlwapi.dll");
    if (shlwapi)
      auto_complete = reinterpret_cast<AutoCompleteFunction>(
          reinterpret_cast<void*>(GetProcAddress(shlwapi, "SHAutoComplete")));
  }
  if (!auto_complete) return;
  char class_name[80];
  class_name[0] = 0;
  GetClassNameA(control, class_name, sizeof class_name);
  // A combo box: its edit field is the child of class "EDIT".
  if (lstrcmpiA(class_name, "EDIT") != 0) control = FindWindowExA(control, nullptr, "EDIT", nullptr);
  auto_complete(control, 0x10);  // SHACF_FILESYS_DIRS
}

bool browse_for_folder(HWND owner, const char* title, char* result_1024) {
  IMalloc* allocator;
  if (FAILED(SHGetMalloc(&allocator))) return false;
  char display_name[MAX_PATH];
  BROWSEINFOA info;
  mem_fill(&info, 0, sizeof info);
  info.hwndOwner = owner;
  info.pszDisplayName = display_name;
  info.lpszTitle = title;
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST list = SHBrowseForFolderA(&info);
  if (!list) return false;
  bool found = SHGetPathFromIDListA(list, result_1024) != FALSE;
  allocator->Free(list);
  return found;
}
