// The shell's one record of state. A global, so it is zero before the entry
// point runs: every text empty, every flag false, state STATE_RUNNING.
#include "sfx/sfx_settings.h"

#include "platform/error_state.h"
#include "platform/host.h"
#include "platform/messages.h"

SfxSettings g_sfx;

void end_dialog(HWND dialog, INT_PTR result) {
  SetWindowLongPtrA(dialog, DWLP_USER, 1);
  EndDialog(dialog, result);
}

bool dialog_ended(HWND dialog) { return GetWindowLongPtrA(dialog, DWLP_USER) != 0; }

bool keep_ended_dialog_hidden(HWND dialog, UINT message, LPARAM lparam) {
  if (message != WM_WINDOWPOSCHANGING || !dialog_ended(dialog)) return false;
  reinterpret_cast<WINDOWPOS*>(lparam)->flags &= ~SWP_SHOWWINDOW;
  return true;
}

bool setup_may_run(INT_PTR result) {
  if (g_sfx.state != STATE_RUNNING || g_sfx.error_count > 0) return false;
  if (g_sfx.extracted) return true;
  if (result == -1) log_message(load_message(MSG_NO_WINDOW));
  fatal_exit(EXIT_FATAL);
}
