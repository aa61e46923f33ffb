// The text panels of the start and license dialogs: a browser-hosted HTML view
// where it can be used, else the dialog's own text control with the text
// converted to plain text.
#pragma once
#include <windows.h>

struct BrowserSite;
struct IWebBrowser2;

struct HtmlView {
  HINSTANCE instance;
  HWND host_window;  // the "TuvHtmlClassName" window, or none
  BrowserSite* site;
  IWebBrowser2* browser;
  const char* text;  // borrowed from the caller
  bool ole_initialised;
  bool loaded;
};

// At start-up: the instance, and OLE initialised for the life of the view, so
// that the shell's COM-based helpers (folder completion, the folder browser)
// work before the first text is shown.
void init_view(HtmlView* view, HINSTANCE instance);
// Shows text over the dialog's text control (browser) or in it (fallback).
void show_text(HtmlView* view, HINSTANCE instance, HWND control, const char* text);
// Destroys the host window, if any (the log takes over the panel).
void destroy_host(HtmlView* view);
// At process end: undoes what show_text initialised.
void destroy_view(HtmlView* view);
