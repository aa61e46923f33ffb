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

// Lines logged during extraction while the start dialog is hidden (a silent
// run) wait here as records of an error flag, the text and its terminator, and
// go into the panel when the dialog is about to be shown. A rich edit control
// costs as much per line hidden as shown, and a silent run of many files would
// spend most of its time on a log nobody sees unless something goes wrong.
struct PendingLog {
  char* records;
  size_t size;
  size_t capacity;
};
PendingLog pending;

// Like the panel itself, the waiting lines stop growing at its limit; error
// lines are kept beyond it.
constexpr size_t PENDING_LIMIT = 4194304;

void keep_pending(const char* text, bool error) {
  size_t length = text_length(text) + 2;
  if (!error && pending.size + length > PENDING_LIMIT) return;
  if (pending.size + length > pending.capacity) {
    size_t grown = pending.capacity + pending.capacity / 2 + 4096;
    if (grown < pending.size + length) grown = pending.size + length;
    char* block = static_cast<char*>(heap_realloc(pending.records, grown));
    if (!block) return;  // the line is lost, as without a dialog
    pending.records = block;
    pending.capacity = grown;
  }
  pending.records[pending.size] = error ? 1 : 0;
  mem_copy(pending.records + pending.size + 1, text, length - 1);
  pending.size += length;
}

void write_line(HWND panel, const char* text, bool error) {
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

}  // namespace

void log_line(const char* text, bool error) {
  if (!g_sfx.main_window) {
    // Without the start dialog (it could not be created, or has closed) an
    // error still reaches whoever gave the module an error stream: a console,
    // or the log of the tool that runs the installer.
    if (error) {
      HANDLE stream = GetStdHandle(STD_ERROR_HANDLE);
      DWORD written;
      WriteFile(stream, text, static_cast<DWORD>(text_length(text)), &written, nullptr);
      WriteFile(stream, "\r\n", 2, &written, nullptr);
    }
    return;
  }
  if (g_sfx.extracting && !IsWindowVisible(g_sfx.main_window)) {
    keep_pending(text, error);
    return;
  }
  HWND panel = GetDlgItem(g_sfx.main_window, IDC_START_TEXT);
  if (panel) write_line(panel, text, error);
}

void show_pending_log() {
  HWND panel = g_sfx.main_window ? GetDlgItem(g_sfx.main_window, IDC_START_TEXT) : nullptr;
  for (size_t at = 0; panel && at < pending.size;) {
    const char* text = pending.records + at + 1;
    write_line(panel, text, pending.records[at] != 0);
    at += text_length(text) + 2;
  }
  discard_pending_log();
}

void discard_pending_log() {
  heap_free(pending.records);
  pending.records = nullptr;
  pending.size = pending.capacity = 0;
}

void log_info(const char* format, ...) {
  char text[PATH_BUFFER];
  va_list args;
  va_start(args, format);
  format_text_v(text, format, args);
  va_end(args);
  log_line(text, false);
}
