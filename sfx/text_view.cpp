// The text panels of the start and license dialogs. A host window covers the
// dialog's text control and would carry a browser showing the text as HTML;
// while no browser can be had the text is converted to plain text and put into
// the dialog's own control.
#include "sfx/text_view.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include "platform/error_state.h"
#include "platform/runtime.h"
#include "sfx/text_convert.h"

namespace {

const char HOST_CLASS[] = "TuvHtmlClassName";

// No browser is hosted: loaded stays false and show_text falls back to the
// dialog's own control.
bool create_browser(HtmlView* /*view*/) { return false; }

void release_browser(HtmlView* view) {
  view->browser = nullptr;
  view->site = nullptr;
}

LRESULT CALLBACK host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrA(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams));
  } else {
    HtmlView* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (view && message == WM_CREATE) view->loaded = create_browser(view);
    if (view && message == WM_DESTROY) release_browser(view);
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void register_host_class(HINSTANCE instance) {
  // Registered on every call: a repeated registration fails without harm.
  WNDCLASSEXA window_class;
  mem_fill(&window_class, 0, sizeof window_class);
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  window_class.lpfnWndProc = host_window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = HOST_CLASS;
  RegisterClassExA(&window_class);
}

// The fallback: the text as plain text in the control itself.
void show_plain_text(HWND control, const char* text) {
  size_t length = text_length(text);
  char* copy = static_cast<char*>(heap_alloc(6 * length + 256));
  if (!copy) memory_error();
  text_copy(copy, text);
  if (!has_closing_tag(copy)) plain_to_html(copy);
  char* plain = html_to_plain(copy);
  heap_free(copy);
  SetWindowTextA(control, plain);
  heap_free(plain);
}

}  // namespace

void init_view(HtmlView* view, HINSTANCE instance) {
  view->instance = instance;
  if (!view->ole_initialised) {
    OleInitialize(nullptr);
    InitCommonControls();
    view->ole_initialised = true;
  }
}

void show_text(HtmlView* view, HINSTANCE instance, HWND control, const char* text) {
  if (!view->ole_initialised) init_view(view, instance);
  view->loaded = false;
  ShowWindow(control, SW_HIDE);
  register_host_class(instance);
  view->instance = instance;
  view->text = text;

  HWND parent = GetParent(control);
  RECT rect;
  GetWindowRect(control, &rect);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  destroy_host(view);
  view->host_window = CreateWindowExA(0, HOST_CLASS, "", WS_CHILD, rect.left + 1, rect.top,
                                      rect.right - rect.left - 2, rect.bottom - rect.top, parent,
                                      nullptr, instance, view);
  if (view->host_window) {
    ShowWindow(view->host_window, SW_SHOW);
    UpdateWindow(view->host_window);
  }
  if (view->loaded) return;

  destroy_host(view);
  ShowWindow(control, SW_SHOW);
  show_plain_text(control, text);
}

void destroy_host(HtmlView* view) {
  if (view->host_window) DestroyWindow(view->host_window);
  view->host_window = nullptr;
}

void destroy_view(HtmlView* view) {
  if (view->ole_initialised) OleUninitialize();
  view->ole_initialised = false;
}
