// The browser's container object. It does the least a host must: it names the
// host window, lets the browser activate in place over the whole client area,
// and declines everything else.
#include "sfx/browser_site.h"

#include <new>

#include "platform/runtime.h"

// Acts as the host side of an embedded browser through one COM object with several interfaces and
// a single reference count. The creator holds the first reference, and QueryInterface and
// GetWindowContext add one for each pointer they hand out. During activation the browser is
// allowed in, learns the host window and receives this same object as its frame, with the client
// area as its place. The last Release lets go of the browser object and then frees the site.
BrowserSite::BrowserSite(HWND host) : references(1), host_window(host), browser_object(nullptr), rect{} {}

BrowserSite* create_browser_site(HWND host) {
  // The object is built in a block from heap_alloc, so it must end through Release, which destroys
  // and frees it to match, and not through delete.
  void* memory = heap_alloc(sizeof(BrowserSite));
  return memory ? new (memory) BrowserSite(host) : nullptr;
}

STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  // Four bases each carry an IUnknown. COM requires the same pointer for each IUnknown request, so
  // it is always taken from IOleClientSite. The casts matter, since each interface has its own
  // address within the object.
  if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IOleClientSite)))
    *object = static_cast<IOleClientSite*>(this);
  else if (IsEqualIID(iid, __uuidof(IOleInPlaceSite)))
    *object = static_cast<IOleInPlaceSite*>(this);
  else if (IsEqualIID(iid, __uuidof(IOleInPlaceFrame)))
    *object = static_cast<IOleInPlaceFrame*>(this);
  else if (IsEqualIID(iid, __uuidof(IDispatch)))
    *object = static_cast<IDispatch*>(this);
  else {
    *object = nullptr;
    // A refusal clears the pointer and adds no reference.
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() { return ULONG(++references); }

STDMETHODIMP_(ULONG) BrowserSite::Release() {
  // The count is kept in a local, because the member is gone once the block is freed.
  LONG left = --references;
  if (left == 0) {
    // The browser must be released before the destructor and heap_free, while the field can still
    // be read.
    if (browser_object) browser_object->Release();
    this->~BrowserSite();
    heap_free(this);
  }
  return ULONG(left);
}

STDMETHODIMP BrowserSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
// The out pointer is cleared so that the browser does not take a leftover value for a container.
STDMETHODIMP BrowserSite::GetContainer(IOleContainer** container) {
  if (container) *container = nullptr;
  return E_NOINTERFACE;
}
STDMETHODIMP BrowserSite::ShowObject() { return S_OK; }
STDMETHODIMP BrowserSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// This one override serves both the in-place site and the frame, so both name the same window.
// S_FALSE tells that the window no longer exists.
STDMETHODIMP BrowserSite::GetWindow(HWND* window) {
  *window = host_window;
  return IsWindow(host_window) ? S_OK : S_FALSE;
}
STDMETHODIMP BrowserSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// S_OK is the permission to activate in place; the two notifications after it need no work here.
STDMETHODIMP BrowserSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnUIActivate() { return S_OK; }

STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                           LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO frame_info) {
  *frame = static_cast<IOleInPlaceFrame*>(this);
  AddRef();
  *document = nullptr;
  // Empty when the host window has gone: never what the stack held.
  RECT client{};
  GetClientRect(host_window, &client);
  *position = client;
  *clip = client;
  frame_info->cb = sizeof(OLEINPLACEFRAMEINFO);
  frame_info->fMDIApp = FALSE;
  frame_info->hwndFrame = host_window;
  frame_info->haccel = nullptr;
  frame_info->cAccelEntries = 0;
  return S_OK;
}

STDMETHODIMP BrowserSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP BrowserSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnPosRectChange(LPCRECT) { return S_OK; }

// The frame has no borders, shared menus or toolbars to negotiate, so these requests are declined.
STDMETHODIMP BrowserSite::GetBorder(LPRECT) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP BrowserSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

STDMETHODIMP BrowserSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
// No name is known: the first id is marked unknown and the error tells the caller not to use it.
STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) {
  if (ids) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}
// Whatever member is asked for is reported as not found, ambient properties included, so the
// browser keeps its own defaults.
STDMETHODIMP BrowserSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}
