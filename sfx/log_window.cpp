// The log in the start dialog's text panel: the first line replaces the
// script text, error lines are written bold in dark red, the others in the
// panel's default format.
#include "sfx/log_window.h"

#include <windows.h>
#include <richedit.h>
#include <stdarg.h>

#include "platform/runtime.h"
#include "sfx/resource_ids.h"
#include "sfx/sfx_settings.h"

namespace {

constexpr COLORREF ERROR_COLOUR = RGB(160, 0, 0);
// Beyond any text the panel can hold: puts the caret at the end.
constexpr WPARAM TEXT_END = 100000000;

void set_format(HWND panel, CHARFORMATA* format) {
  SendMessageA(panel, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(format));
}

void replace_selection(HWND panel, const char* text) {
  SendMessageA(panel, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
}

}  // namespace

void log_line(const char* text, bool error) {
  if (!g_sfx.main_window) return;
  HWND panel = GetDlgItem(g_sfx.main_window, IDC_START_TEXT);
  if (!panel) return;
  if (!g_sfx.log_started) {
    destroy_host(&g_sfx.text_view);
    ShowWindow(panel, SW_SHOW);
    SendMessageA(panel, EM_SETSEL, 0, -1);
    replace_selection(panel, "");
    g_sfx.log_started = true;
  }
  SendMessageA(panel, EM_SETSEL, TEXT_END, TEXT_END);

  CHARFORMATA format;
  mem_fill(&format, 0, sizeof format);
  format.cbSize = sizeof format;
  SendMessageA(panel, EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format));
  format.dwMask = CFM_BOLD;
  if (error) {
    format.dwEffects = (format.dwEffects & ~CFE_AUTOCOLOR) | CFE_BOLD;
    format.crTextColor = ERROR_COLOUR;
    format.dwMask |= CFM_COLOR;
  }
  set_format(panel, &format);
  replace_selection(panel, text);
  SendMessageA(panel, EM_SETSEL, TEXT_END, TEXT_END);
  if (error) {
    // Back to the default look for whatever follows.
    format.dwEffects = (format.dwEffects | CFE_AUTOCOLOR) & ~CFE_BOLD;
    set_format(panel, &format);
  }
  replace_selection(panel, "\r\n");
}

void log_info(const char* format, ...) {
  char text[PATH_BUFFER];
  va_list args;
  va_start(args, format);
  format_text_v(text, format, args);
  va_end(args);
  log_line(text, false);
}
