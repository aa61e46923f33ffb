// The shell's one record of state. A global, so it is zero before the entry
// point runs: every text empty, every flag false, state STATE_RUNNING.
#include "sfx/sfx_settings.h"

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
