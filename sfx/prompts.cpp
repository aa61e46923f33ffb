// The prompt dialogs through which the engine asks the user while it extracts:
// the password, the next volume with its file picker, the overwrite question
// with sizes and dates of both files, and the rename dialog.
#include "sfx/prompts.h"

#include <cderr.h>
#include <commdlg.h>
#include <shellapi.h>

#include "platform/error_state.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/messages.h"
#include "platform/path.h"
#include "platform/runtime.h"
#include "sfx/message_table.h"
#include "sfx/resource_ids.h"
#include "sfx/sfx_settings.h"

namespace {

// Results of the overwrite dialog.
enum ReplaceResult : INT_PTR {
  // The values start at 1 because DialogBoxParamA returns 0 or -1 when it cannot run the dialog;
  // ask_overwrite sends those to its default case.
  REPLACE_YES = 1,
  REPLACE_NO = 2,
  REPLACE_YES_ALL = 3,
  REPLACE_RENAME = 4,
  REPLACE_CANCEL = 5,
  REPLACE_NO_ALL = 6,
};

// The caller's 128-byte buffer, which OK in the password dialog fills.
char* g_password_answer;

// The archive file's size and DOS time, read by the overwrite dialog while it
// initialises.
uint32_t g_replace_size;
// A dialog takes one parameter, which carries the file name, so ask_overwrite passes size and time
// through these two variables. The time has the DOS date in its high word and the time of day in
// its low word.
uint32_t g_replace_dos_time;

// Runs the dialog modally and returns the value given to EndDialog. Because a failure can return
// -1, the callers that report success compare with 1 instead of testing for nonzero.
INT_PTR run_dialog(const char* template_name, DLGPROC procedure, void* parameter) {
  return DialogBoxParamA(g_sfx.instance, template_name, g_sfx.main_window, procedure,
                         reinterpret_cast<LPARAM>(parameter));
}

// The buffer a dialog was started with, kept in the dialog's user slot.
char* dialog_buffer(HWND dialog) {
  // Valid only once WM_INITDIALOG has stored the pointer.
  return reinterpret_cast<char*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// The buffer still belongs to the caller. It outlives the dialog because run_dialog does not
// return before the dialog has ended.
void keep_dialog_buffer(HWND dialog, LPARAM buffer) { SetWindowLongPtrA(dialog, DWLP_USER, buffer); }

// "modified on <date> <time>" for a calendar time.
void show_time(HWND dialog, int control, const FILETIME* time) {
  SYSTEMTIME calendar;
  // The time must already be local, as no zone is applied here. A time that cannot be converted
  // leaves the control as it was.
  if (!FileTimeToSystemTime(time, &calendar)) return;
  char date[50] = "", clock[50] = "";
  GetDateFormatA(LOCALE_USER_DEFAULT, 0, &calendar, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &calendar, nullptr, clock, sizeof clock);
  char text[1024];
  format_text(text, "%s %s %s", load_message(MSG_MODIFIED_ON), date, clock);
  SetDlgItemTextA(dialog, control, text);
}

// "<number> bytes"; sizes are shown from their low 32 bits.
void show_size(HWND dialog, int control, uint32_t size) {
  char number[20];
  format_number(static_cast<int32_t>(size), number);
  char text[1024];
  format_text(text, "%s %s", number, load_message(MSG_BYTES));
  SetDlgItemTextA(dialog, control, text);
}

INT_PTR CALLBACK password_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "GETPASSWORD1");
  if (message == WM_INITDIALOG) {
    SetDlgItemTextA(dialog, IDC_PASSWORD_NAME, reinterpret_cast<const char*>(lparam));
    SendDlgItemMessageA(dialog, IDC_PASSWORD_EDIT, EM_LIMITTEXT, 127, 0);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wparam)) {
    case IDOK:
      GetDlgItemTextA(dialog, IDC_PASSWORD_EDIT, g_password_answer, 128);
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
  }
  return FALSE;
}

INT_PTR CALLBACK next_volume_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "ASKNEXTVOL");
  if (message == WM_INITDIALOG) {
    keep_dialog_buffer(dialog, lparam);
    // 1,023 characters and the terminator fill the caller's 1,024 bytes.
    SendDlgItemMessageA(dialog, IDC_VOLUME_NAME, EM_LIMITTEXT, 1023, 0);
    SetDlgItemTextA(dialog, IDC_VOLUME_NAME, reinterpret_cast<const char*>(lparam));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  char* volume = dialog_buffer(dialog);
  switch (LOWORD(wparam)) {
    case IDOK:
      GetDlgItemTextA(dialog, IDC_VOLUME_NAME, volume, 1024);
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    case IDC_VOLUME_BROWSE: {
      // The picker works on a copy: the caller's buffer changes only on OK.
      char chosen[1024];
      text_copy_bounded(chosen, volume, sizeof chosen);
      // Until OK, volume still holds the name the dialog was started with, so each use of the
      // button starts from that name and not from what was typed. Its last part becomes the
      // filter: "C:\data\set.r01" offers "set.r01".
      if (browse_for_volume(dialog, load_message(MSG_NEXT_VOLUME), chosen, name_part(volume)))
        SetDlgItemTextA(dialog, IDC_VOLUME_NAME, chosen);
      return TRUE;
    }
  }
  return FALSE;
}

INT_PTR CALLBACK replace_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "REPLACEFILEDLG");
  if (message == WM_INITDIALOG) {
    char name[1024];
    // The separators are changed in a local copy, so the caller's name keeps its form.
    text_copy_bounded(name, reinterpret_cast<const char*>(lparam), sizeof name);
    forward_to_backslashes(name, nullptr, 0);
    SetDlgItemTextA(dialog, IDC_REPLACE_NAME, name);

    SHFILEINFOA info;
    // If the icon query fails, the handle stays null and nothing is destroyed later.
    mem_fill(&info, 0, sizeof info);
    // SHGFI_ICON hands over an icon that this dialog has to destroy when it closes.
    SHGetFileInfoA(name, 0, &info, sizeof info, SHGFI_ICON);
    SendDlgItemMessageA(dialog, IDC_REPLACE_ICON_OLD, STM_SETICON,
                        reinterpret_cast<WPARAM>(info.hIcon), 0);

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(name, &found);
    // Without a file to describe, the dialog still opens, but dates, sizes and the second icon
    // stay unset.
    if (search == INVALID_HANDLE_VALUE) return TRUE;
    FindClose(search);

    FILETIME local;
    // The file system gives UTC, while show_time expects local time.
    if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local))
      show_time(dialog, IDC_REPLACE_DATE_OLD, &local);
    bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!is_folder) show_size(dialog, IDC_REPLACE_SIZE_OLD, found.nFileSizeLow);
    SendDlgItemMessageA(dialog, IDC_REPLACE_ICON_NEW, STM_SETICON,
                        reinterpret_cast<WPARAM>(info.hIcon), 0);

    // DOS times are local already.
    FILETIME archived;
    // For example, 0x58216000 splits into date 0x5821 and time 0x6000, which is 1 January 2024,
    // 12:00. An invalid date leaves the control alone.
    if (DosDateTimeToFileTime(HIWORD(g_replace_dos_time), LOWORD(g_replace_dos_time), &archived))
      show_time(dialog, IDC_REPLACE_DATE_NEW, &archived);
    // An archived size of 0 is left out only when the existing item is a folder; for a file it is
    // shown as 0.
    if (!is_folder || g_replace_size != 0) show_size(dialog, IDC_REPLACE_SIZE_NEW, g_replace_size);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  INT_PTR result;
  switch (LOWORD(wparam)) {
    case IDC_REPLACE_YES: result = REPLACE_YES; break;
    case IDC_REPLACE_NO: result = REPLACE_NO; break;
    case IDC_REPLACE_YES_ALL: result = REPLACE_YES_ALL; break;
    case IDC_REPLACE_RENAME: result = REPLACE_RENAME; break;
    case IDC_REPLACE_CANCEL:
    case IDCANCEL: result = REPLACE_CANCEL; break;
    case IDC_REPLACE_NO_ALL: result = REPLACE_NO_ALL; break;
    default: return FALSE;
  }
  // Both icon controls show the same icon: it is destroyed once.
  HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageA(dialog, IDC_REPLACE_ICON_OLD, STM_GETICON, 0, 0));
  // The handle is fetched from the control, so this has to happen while the dialog's window still
  // exists.
  if (icon) DestroyIcon(icon);
  EndDialog(dialog, result);
  return TRUE;
}

INT_PTR CALLBACK rename_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  dialog_hook(dialog, message, "RENAMEDLG");
  if (message == WM_INITDIALOG) {
    keep_dialog_buffer(dialog, lparam);
    const char* name = reinterpret_cast<const char*>(lparam);
    SetDlgItemTextA(dialog, IDC_RENAME_OLD, name);
    SetDlgItemTextA(dialog, IDC_RENAME_NEW, name);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  switch (LOWORD(wparam)) {
    case IDOK:
      // A new name keeps at most 79 characters.
      SendDlgItemMessageA(dialog, IDC_RENAME_NEW, WM_GETTEXT, 80,
                          reinterpret_cast<LPARAM>(dialog_buffer(dialog)));
      // On Cancel the buffer keeps the old name, and ask_overwrite can put its question again with
      // it.
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

bool ask_password(const char* name, char* password_128) {
  g_password_answer = password_128;
  password_128[0] = 0;
  if (run_dialog("GETPASSWORD1", password_proc, const_cast<char*>(name)) == 0) {
    password_128[0] = 0;
    g_sfx.state = STATE_CANCELLED;
    // The user broke the run off: no later warning stands for that.
    set_exit_code(EXIT_USER_BREAK);
    return false;
  }
  return password_128[0] != 0;
}

int ask_next_volume(char* volume_name_1024) {
  return run_dialog("ASKNEXTVOL", next_volume_proc, volume_name_1024) == 1 ? 1 : 0;
}

void ask_overwrite(char* answer, char* name_1024, uint32_t size, uint32_t dos_time) {
  for (;;) {
    g_replace_size = size;
    g_replace_dos_time = dos_time;
    INT_PTR result = run_dialog("REPLACEFILEDLG", replace_proc, name_1024);
    switch (result) {
      case REPLACE_YES_ALL:
      case REPLACE_YES:
        clear_attributes(name_1024, nullptr);
        *answer = result == REPLACE_YES ? ANSWER_REPLACE : ANSWER_REPLACE_ALL;
        return;
      case REPLACE_NO_ALL:
      case REPLACE_NO:
        *answer = result == REPLACE_NO ? ANSWER_KEEP : ANSWER_KEEP_ALL;
        return;
      case REPLACE_RENAME:
        if (ask_new_name(name_1024)) {
          *answer = ANSWER_RENAME;
          return;
        }
        continue;  // cancelled: ask again
      case REPLACE_CANCEL:
        g_sfx.state = STATE_CANCELLED;
        *answer = ANSWER_CANCEL;
        return;
      default:
        return;  // no dialog: the caller's answer stands
    }
  }
}

int ask_new_name(char* name_1024) {
  return run_dialog("RENAMEDLG", rename_proc, name_1024) == 1 ? 1 : 0;
}

bool browse_for_volume(HWND owner, const char* title, char* name_1024, const char* pattern) {
  // Filter list: the pattern as description and filter, then all files. A
  // pattern too long for the list is left out rather than cut.
  char filter[512];
  const char* all_files = load_message(MSG_ALL_FILES);
  size_t all_length = text_length(all_files);
  size_t pattern_length = pattern ? text_length(pattern) : 0;
  char* end = filter;
  // Two copies of the pattern with terminators, the description with its own, and three closing
  // bytes must fit. A pattern of 7 characters and a description of 9 need 2 * 8 + 9 + 4 = 29
  // bytes.
  if (pattern_length > 0 && 2 * (pattern_length + 1) + all_length + 4 <= sizeof filter) {
    for (int copy = 0; copy < 2; copy++) {
      mem_copy(end, pattern, pattern_length + 1);
      end += pattern_length + 1;
    }
  }
  mem_copy(end, all_files, all_length + 1);
  end += all_length + 1;
  // The three bytes are '*', its terminator and the extra NUL that ends the whole list.
  mem_copy(end, "*\0", 3);

  // A bare name is looked for in the current folder.
  char folder[1024];
  bool bare_name = name_part(name_1024) == name_1024;
  DWORD folder_length = bare_name ? GetCurrentDirectoryA(sizeof folder, folder) : 0;
  // A result of 0 is a failure and one of the buffer's size or more means the path did not fit;
  // either way the system picks the starting folder.
  if (folder_length == 0 || folder_length >= sizeof folder) folder[0] = 0;

  OPENFILENAMEA request;
  mem_fill(&request, 0, sizeof request);
  request.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
  request.hwndOwner = owner;
  request.hInstance = g_sfx.instance;
  request.lpstrFilter = filter;
  // Serves as both the suggested name and the result.
  request.lpstrFile = name_1024;
  request.nMaxFile = 1024;
  request.lpstrTitle = title;
  request.lpstrInitialDir = folder[0] ? folder : nullptr;
  // OFN_NOCHANGEDIR keeps browsing from moving the current folder, on which relative names depend.
  request.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
  if (GetOpenFileNameA(&request)) return true;
  // Cancel also returns zero, but with no extended error. A suggested name the picker rejects
  // keeps it from opening, so it is tried once more with an empty name.
  if (CommDlgExtendedError() != FNERR_INVALIDFILENAME) return false;
  name_1024[0] = 0;
  return GetOpenFileNameA(&request) != 0;
}

void format_number(int32_t number, char* dest_20) {
  static char thousands_separator[2];
  static bool separator_read;
  // The separator is read on the first call and kept, so a later change of the locale settings has
  // no effect.
  if (!separator_read) {
    char separator[8] = "";
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator);
    thousands_separator[0] = separator[0];
    separator_read = true;
  }
  char digits[16];
  format_text(digits, "%d", number);
  NUMBERFMTA layout;
  // With groups of three and no decimals, 1234567 becomes 1,234,567 where the separator is a
  // comma. The decimal separator has to be supplied although it is never printed.
  layout.NumDigits = 0;
  layout.LeadingZero = 0;
  layout.Grouping = 3;
  layout.lpDecimalSep = const_cast<char*>(".");
  layout.lpThousandSep = thousands_separator;
  layout.NegativeOrder = 0;
  // Without leading zeros some systems turn 0 into nothing at all.
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &layout, dest_20, 20) <= 1)
    text_copy(dest_20, digits);
}
