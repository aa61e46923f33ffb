// A small window for testing the window driver on: an edit field, a button
// that asks a question in a message box, a disabled button and a label that
// shows the answer. "--exit N" ends at once with exit code N.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Asks about the edit field's text when Go is pressed, puts the answer and that text into the
// label, and tells the other endings apart by exit code. WinMain registers and creates the window,
// WM_CREATE adds the controls, and WM_COMMAND leads to ask(). Cancel and the disabled button each
// set g_exit_code before DestroyWindow, because WM_DESTROY posts the value at once and the message
// loop's end returns it.
constexpr int ID_EDIT = 101;
constexpr int ID_LABEL = 102;
// Equal to IDOK, the id IsDialogMessageA reports for Enter, so the key reaches ask() like a click.
constexpr int ID_GO = 1;
constexpr int ID_NEVER = 2;
constexpr int ID_CHECK = 103;

// Stays 0 when the window is closed in the ordinary way; 3 means Cancel and 99 a press of the
// disabled button.
int g_exit_code = 0;

HWND add_child(HWND parent, const char* class_name, const char* text, DWORD style, int id, int x,
               int y, int width) {
  // For a child window the menu argument carries the control id.
  return CreateWindowExA(0, class_name, text, WS_CHILD | WS_VISIBLE | style, x, y, width, 24,
                         parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                         nullptr);
}

void ask(HWND window) {
  char text[256] = "";
  GetDlgItemTextA(window, ID_EDIT, text, sizeof(text));
  std::string question = std::string("Take \"") + text + "\"?";
  int answer = MessageBoxA(window, question.c_str(), "Driver question",
                           MB_YESNOCANCEL | MB_ICONQUESTION);
  if (answer == IDCANCEL) {
    g_exit_code = 3;
    DestroyWindow(window);
    return;
  }
  // With "initial" in the field, Yes gives "yes:initial" and No gives "no:initial".
  std::string label = std::string(answer == IDYES ? "yes:" : "no:") + text;
  SetDlgItemTextA(window, ID_LABEL, label.c_str());
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      add_child(window, "EDIT", "initial", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, ID_EDIT, 10, 10,
                200);
      add_child(window, "BUTTON", "&Go", BS_DEFPUSHBUTTON | WS_TABSTOP, ID_GO, 220, 10, 80);
      EnableWindow(add_child(window, "BUTTON", "Never", BS_PUSHBUTTON, ID_NEVER, 310, 10, 80),
                   FALSE);
      add_child(window, "BUTTON", "Option", BS_AUTOCHECKBOX, ID_CHECK, 10, 80, 100);
      add_child(window, "STATIC", "ready", 0, ID_LABEL, 10, 45, 300);
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) != BN_CLICKED) break;
      if (LOWORD(wparam) == ID_GO) ask(window);
      if (LOWORD(wparam) == ID_NEVER) {
        // A disabled button must never be pressed.
        g_exit_code = 99;
        DestroyWindow(window);
      }
      return 0;
    case WM_DESTROY:
      PostQuitMessage(g_exit_code);
      return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int) {
  // Looked for anywhere in the command line, before a window exists; the offset 7 skips "--exit "
  // itself, so "--exit 5" returns 5.
  if (const char* exit_option = std::strstr(command_line, "--exit "))
    return std::atoi(exit_option + 7);

  WNDCLASSA window_class;
  std::memset(&window_class, 0, sizeof(window_class));
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = "DriverTargetWindow";
  window_class.hCursor = LoadCursor(nullptr, IDC_ARROW);
  if (!RegisterClassA(&window_class)) return 10;
  HWND window = CreateWindowExA(0, "DriverTargetWindow", "Driver target",
                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 420, 160, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return 11;

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    // Keyboard navigation is handled here first; a message it has taken must not be dispatched
    // again.
    if (IsDialogMessageA(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
