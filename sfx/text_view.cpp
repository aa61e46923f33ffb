// The text panels of the start and license dialogs. A host window covers the
// dialog's text control and carries the system's browser showing the text as
// HTML; where no browser can be had (or it offers no document in time) the
// text is converted to plain text and put into the dialog's own control.
#include "sfx/text_view.h"

#include <windows.h>
#include <commctrl.h>
#include <exdisp.h>
#include <ole2.h>

#include "platform/charset.h"
#include "platform/error_state.h"
#include "platform/fs.h"
#include "platform/runtime.h"
#include "sfx/browser_site.h"
#include "sfx/text_convert.h"

namespace {

const char HOST_CLASS[] = "TuvHtmlClassName";

// Waits for the browser's document, dispatching the messages the browser
// needs meanwhile, and loads the stream into it. Gives up after 10 seconds:
// a system without an HTML engine never offers a document.
bool wait_and_load(IWebBrowser2* browser, IStream* stream) {
  DWORD start = GetTickCount();
  IDispatch* document = nullptr;
  while (FAILED(browser->get_Document(&document)) || !document) {
    if (GetTickCount() - start > 10000) return false;
    MSG message;
    if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE) && GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      // Nothing to dispatch: let the browser's threads work.
      Sleep(10);
    }
  }
  bool loaded = false;
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(document->QueryInterface(__uuidof(IPersistStreamInit),
                                         reinterpret_cast<void**>(&persist)))) {
    if (SUCCEEDED(persist->InitNew())) loaded = SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}

// Early Windows 95 and 98 builds cannot take UTF-8 documents.
bool browser_takes_utf8() {
  OSVERSIONINFOA version;
  mem_fill(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return true;
  return !(version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && LOWORD(version.dwBuildNumber) < 1998);
}

// The declaration of the document's character set, and how it is spoilt
// when the text cannot be converted to UTF-8.
#define CHARSET "charset=utf-8"
void mark_charset_unknown(char* document) {
  const size_t length = sizeof CHARSET - 1;
  for (char* p = document; *p; p++)
    if (mem_equal(p, CHARSET, length)) {
      p[length - 5] = '_';
      return;
    }
}

// Writes the text into a document (HTML as it is, plain text converted) and
// loads it into the view's browser.
bool load_html(HtmlView* view, const char* text) {
  if (!view->browser) return false;
  static const WCHAR BLANK[] = L"about:blank";
  BSTR blank = SysAllocString(BLANK);
  view->browser->Navigate(blank, nullptr, nullptr, nullptr, nullptr);
  SysFreeString(blank);
  size_t size = html_document_size(text);
  HGLOBAL memory = GlobalAlloc(GPTR, size);
  if (!memory) return false;
  char* document = static_cast<char*>(memory);
  bool utf8 = browser_takes_utf8();
  write_html_document(document, text, utf8);
  if (utf8) {
    int units = static_cast<int>(size);
    WCHAR* wide = static_cast<WCHAR*>(heap_alloc(2 * size));
    bool converted = false;
    if (wide && MultiByteToWideChar(CP_ACP, 0, document, -1, wide, units) > 0) {
      converted = WideCharToMultiByte(CP_UTF8, 0, wide, -1, document + 3, units - 3, nullptr, nullptr) > 0;
      // A failed conversion may have written part of its result: the
      // document is made again from its wide form.
      if (!converted) WideCharToMultiByte(CP_ACP, 0, wide, -1, document, units, nullptr, nullptr);
    }
    heap_free(wide);
    if (converted) {
      document[0] = char(0xEF);
      document[1] = char(0xBB);
      document[2] = char(0xBF);
    } else {
      // No valid character set is declared then.
      mark_charset_unknown(document);
    }
  }
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return false;
  }
  bool loaded = wait_and_load(view->browser, stream);
  stream->Release();
  return loaded;
}

// Creates the browser in the host window and loads the view's text into it.
bool create_browser(HtmlView* view) {
  int major = nt_major_version();
  if (major >= 1 && major <= 4) return false;
  BrowserSite* site = create_browser_site(view->host_window);
  if (!site) return false;
  view->site = site;
  CLSID clsid;
  static const WCHAR PROGRAM_ID[] = L"Shell.Explorer";
  IOleObject* object = nullptr;
  if (SUCCEEDED(CLSIDFromString(const_cast<LPOLESTR>(PROGRAM_ID), &clsid)) &&
      SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                 __uuidof(IUnknown), reinterpret_cast<void**>(&site->browser_object))) &&
      site->browser_object) {
    if (SUCCEEDED(site->browser_object->QueryInterface(__uuidof(IOleObject),
                                                        reinterpret_cast<void**>(&object)))) {
      object->SetClientSite(site);
      IPersistStreamInit* persist = nullptr;
      if (SUCCEEDED(site->browser_object->QueryInterface(__uuidof(IPersistStreamInit),
                                                          reinterpret_cast<void**>(&persist)))) {
        persist->InitNew();
        persist->Release();
      }
      static const LONG VERBS[] = {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE};
      for (LONG verb : VERBS) object->DoVerb(verb, nullptr, site, 0, view->host_window, &site->rect);
      object->Release();
    }
    if (SUCCEEDED(site->browser_object->QueryInterface(__uuidof(IWebBrowser2),
                                                        reinterpret_cast<void**>(&view->browser))))
      view->browser->put_Offline(VARIANT_TRUE);
    else
      view->browser = nullptr;
  }
  return load_html(view, view->text);
}

void release_browser(HtmlView* view) {
  if (view->browser) view->browser->Release();
  view->browser = nullptr;
  BrowserSite* site = view->site;
  if (!site) return;
  view->site = nullptr;
  if (site->browser_object) {
    IOleObject* object = nullptr;
    if (SUCCEEDED(site->browser_object->QueryInterface(__uuidof(IOleObject),
                                                        reinterpret_cast<void**>(&object)))) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
      object->Release();
    }
    IOleInPlaceObject* in_place = nullptr;
    if (SUCCEEDED(site->browser_object->QueryInterface(__uuidof(IOleInPlaceObject),
                                                        reinterpret_cast<void**>(&in_place)))) {
      in_place->UIDeactivate();
      in_place->InPlaceDeactivate();
      in_place->Release();
    }
    site->browser_object->Release();
    site->browser_object = nullptr;
  }
  site->Release();
}

void resize_browser(HtmlView* view, int width, int height) {
  BrowserSite* site = view->site;
  if (!site) return;
  site->rect = RECT{0, 0, width, height};
  IOleInPlaceObject* in_place = nullptr;
  if (site->browser_object &&
      SUCCEEDED(site->browser_object->QueryInterface(__uuidof(IOleInPlaceObject),
                                                      reinterpret_cast<void**>(&in_place)))) {
    in_place->SetObjectRects(&site->rect, &site->rect);
    in_place->Release();
  }
}

LRESULT CALLBACK host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    HtmlView* view = static_cast<HtmlView*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
    // The browser is created during WM_CREATE, before CreateWindowExA has
    // returned the handle: its site must name this window from the start, or
    // the browser shows its own window at the top level, sized from the
    // client area of no window.
    view->host_window = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  } else {
    HtmlView* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (view && message == WM_CREATE) view->loaded = create_browser(view);
    if (view && message == WM_SIZE) resize_browser(view, LOWORD(lparam), HIWORD(lparam));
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
