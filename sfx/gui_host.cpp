// The engine's host operations carried out by the module's windows: error and
// information lines in the log, file lines and progress with a turn of the
// message loop, and the write-error question as a message box.
#include <windows.h>
#include <commctrl.h>
#include <stdarg.h>

#include "platform/host.h"
#include "platform/messages.h"
#include "platform/runtime.h"
#include "sfx/log_window.h"
#include "sfx/progress.h"
#include "sfx/resource_ids.h"
#include "sfx/sfx_settings.h"
#include "sfx/start_dialog.h"

void log_message(const char* format, ...) {
  // After a cancel no further errors are shown or counted.
  if (g_sfx.state != STATE_RUNNING) return;
  if (!format || !*format) return;
  DWORD last_error = GetLastError();
  char text[PATH_BUFFER];
  va_list args;
  va_start(args, format);
  format_text_v(text, format, args);
  va_end(args);
  log_error("%s", text);
  if (last_error) SetLastError(last_error);
}

void log_error(const char* format, ...) {
  if (format) {
    if (!*format) return;
    char text[PATH_BUFFER];
    va_list args;
    va_start(args, format);
    format_text_v(text, format, args);
    va_end(args);
    log_line(text, true);
  }
  g_sfx.error_count++;
}

void log_text(const char* text) { log_line(text, false); }

bool report_file(const char* name, bool skipping) {
  log_info(load_message(skipping ? MSG_SKIPPING : MSG_EXTRACTING), name);
  pump_one_message();
  return g_sfx.state == STATE_RUNNING;
}

void update_progress(uint64_t total, uint64_t done) {
  // The bar is told only of a new position: most blocks leave it where it is.
  static HWND bar_window;
  static int bar_position;
  int position = progress_percent(static_cast<uint32_t>(done), static_cast<uint32_t>(total));
  if (g_sfx.main_window && (bar_window != g_sfx.main_window || bar_position != position)) {
    SendDlgItemMessageA(g_sfx.main_window, IDC_START_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    bar_window = g_sfx.main_window;
    bar_position = position;
  }
  pump_one_message();
}

bool ask_retry_write(const char* text) {
  DWORD last_error = GetLastError();
  int answer = MessageBoxA(g_sfx.message_owner, text, load_message(MSG_ERROR),
                           MB_RETRYCANCEL | MB_ICONEXCLAMATION);
  SetLastError(last_error);
  return answer == IDRETRY;
}
