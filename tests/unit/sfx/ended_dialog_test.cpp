// A modal dialog whose template asks to be visible and that is ended while it
// initialises must never be shown, and one ended later must not come back
// when something shows it.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "sfx/sfx_settings.h"

namespace {

struct Seen {
  bool end_at_init = false;
  bool ended = false;
  bool shown_after_end = false;  // a show reached the window, or it became visible
};

Seen* g_seen;

INT_PTR CALLBACK probe_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (keep_ended_dialog_hidden(dialog, message, lparam)) return FALSE;
  switch (message) {
    case WM_INITDIALOG:
      if (g_seen->end_at_init) {
        g_seen->ended = true;
        end_dialog(dialog, 7);
      } else {
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
      }
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK && !g_seen->ended) {
        g_seen->ended = true;
        end_dialog(dialog, 8);
        // Someone showing it after the end, as a fatal stop may.
        ShowWindow(dialog, SW_SHOWNORMAL);
      }
      return TRUE;
    case WM_WINDOWPOSCHANGED:
      if (g_seen->ended && ((reinterpret_cast<WINDOWPOS*>(lparam)->flags & SWP_SHOWWINDOW) ||
                            (GetWindowLongA(dialog, GWL_STYLE) & WS_VISIBLE)))
        g_seen->shown_after_end = true;
      return FALSE;
  }
  return FALSE;
}

// An in-memory template: a visible popup with a caption and no controls.
std::vector<uint32_t> visible_template() {
  std::vector<uint32_t> words(16, 0);
  DLGTEMPLATE* dialog = reinterpret_cast<DLGTEMPLATE*>(words.data());
  dialog->style = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME;
  dialog->cx = 100;
  dialog->cy = 50;
  // Menu, class and title: three empty words after the fixed part.
  return words;
}

}  // namespace

TEST(EndedDialog, IsNeverShown) {
  for (bool at_init : {true, false}) {
    SCOPED_TRACE(at_init ? "ended while it initialises" : "ended, then shown by somebody");
    Seen seen;
    seen.end_at_init = at_init;
    g_seen = &seen;
    std::vector<uint32_t> words = visible_template();
    INT_PTR result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<DLGTEMPLATE*>(words.data()),
                                             nullptr, probe_proc, 0);
    EXPECT_EQ(result, at_init ? 7 : 8);
    EXPECT_TRUE(seen.ended);
    EXPECT_FALSE(seen.shown_after_end);
  }
  g_seen = nullptr;
}
#endif
