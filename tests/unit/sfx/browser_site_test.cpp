// The browser's container object through its interfaces, as the browser
// sees it: which interfaces it gives, its one reference count, the window it
// names, the in-place context it hands out, and what it declines.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>
#include <exdisp.h>
#include <ole2.h>

#include "sfx/browser_site.h"

namespace {

// The fixture owns one window and the one reference that comes with a new site. A test must give
// back the references it gains, or set site to null once it has dropped the last one, since
// TearDown expects its own Release to reach zero.
class BrowserSiteTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The window is created without WS_VISIBLE, so nothing appears on screen, yet it has a real
    // client area for the context test.
    host = CreateWindowExA(0, "STATIC", "", WS_POPUP, 10, 20, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    site = create_browser_site(host);
    ASSERT_NE(site, nullptr);
  }
  void TearDown() override {
    // The null checks matter because TearDown also runs when SetUp stopped at a failed assertion.
    // The site goes before the window whose handle it was given.
    if (site) EXPECT_EQ(site->Release(), 0u) << "references left over";
    if (host) DestroyWindow(host);
  }
  HWND host = nullptr;
  BrowserSite* site = nullptr;
};

TEST_F(BrowserSiteTest, GivesItsFourInterfacesAndCountsReferences) {
  // The object has several bases that derive from IUnknown, so a direct conversion would be
  // ambiguous; the path through IOleClientSite picks the one that the IUnknown query is expected
  // to return too.
  IUnknown* unknown = static_cast<IOleClientSite*>(site);
  struct Case {
    const IID* iid;
    void* expected;
  } cases[] = {
      {&IID_IUnknown, static_cast<IOleClientSite*>(site)},
      {&IID_IOleClientSite, static_cast<IOleClientSite*>(site)},
      {&IID_IOleInPlaceSite, static_cast<IOleInPlaceSite*>(site)},
      {&IID_IOleInPlaceFrame, static_cast<IOleInPlaceFrame*>(site)},
      {&IID_IDispatch, static_cast<IDispatch*>(site)},
  };
  LONG expected_count = 1;
  for (const Case& c : cases) {
    void* object = nullptr;
    EXPECT_EQ(unknown->QueryInterface(*c.iid, &object), S_OK);
    EXPECT_EQ(object, c.expected);
    // A successful query hands the caller a reference. Five of them take the count from 1 to 6,
    // whichever interface was asked for.
    EXPECT_EQ(site->references, ++expected_count);
  }
  // The interfaces lie apart in the object, each with its own table.
  EXPECT_NE(static_cast<void*>(static_cast<IOleInPlaceSite*>(site)),
            static_cast<void*>(static_cast<IOleClientSite*>(site)));
  // Asked through another interface, the same answers.
  void* object = reinterpret_cast<void*>(1);
  IDispatch* dispatch = site;
  // The pointer starts as 1, so the null found afterwards must have been written by the refused
  // query.
  EXPECT_EQ(dispatch->QueryInterface(IID_IOleObject, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(dispatch->QueryInterface(IID_IWebBrowser2, &object), E_NOINTERFACE);
  EXPECT_EQ(dispatch->QueryInterface(IID_IOleInPlaceSite, nullptr), E_POINTER);
  // Refused queries must not count, or the object would never reach zero.
  EXPECT_EQ(site->references, expected_count);
  IOleInPlaceFrame* frame = site;
  EXPECT_EQ(frame->AddRef(), ULONG(expected_count + 1));
  // Releasing through the frame gives back what the other interfaces took: from 7 the calls return
  // 6 down to 1, which leaves the fixture's reference for TearDown.
  for (LONG left = expected_count + 1; left > 1; left--) EXPECT_EQ(frame->Release(), ULONG(left - 1));
  EXPECT_EQ(site->references, 1);
}

// A stand-in for the browser object: the site releases it when it goes.
struct CountedObject : IUnknown {
  LONG count = 1;
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++count); }
  // Only counts and never deletes: the object lives on the test's stack and has to stay readable
  // after the site has let go of it.
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--count); }
};

TEST_F(BrowserSiteTest, TheLastReleaseReleasesTheBrowserObject) {
  CountedObject browser;
  browser.count = 2;  // the site's reference and ours
  // The pointer is stored directly, without AddRef, so the count of 2 above already includes the
  // site's share.
  site->browser_object = &browser;
  static_cast<IOleClientSite*>(site)->AddRef();
  EXPECT_EQ(static_cast<IOleClientSite*>(site)->Release(), 1u);
  // A release that isn't the last one must leave the browser object alone.
  EXPECT_EQ(browser.count, 2);
  // The last release comes through another interface than the AddRef, which works because they
  // share one count.
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(site)->Release(), 0u);
  EXPECT_EQ(browser.count, 1);
  // The fixture's reference is spent, so TearDown must not release the site again.
  site = nullptr;
}

// Leaves a pattern in the stack below the caller's frame, where the next
// call's locals will lie.
__attribute__((noinline)) void dirty_stack() {
  volatile unsigned char bytes[4096];
  for (size_t i = 0; i < sizeof bytes; i++) bytes[i] = 0x55;
}

TEST_F(BrowserSiteTest, NamesItsWindowAndHandsOutTheInPlaceContext) {
  HWND window = nullptr;
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(site)->GetWindow(&window), S_OK);
  EXPECT_EQ(window, host);
  EXPECT_EQ(static_cast<IOleInPlaceFrame*>(site)->GetWindow(&window), S_OK);
  EXPECT_EQ(window, host);

  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
  RECT position = {1, 2, 3, 4}, clip = {5, 6, 7, 8};
  OLEINPLACEFRAMEINFO info;
  memset(&info, 0x55, sizeof info);
  info.cb = sizeof info;
  RECT client;
  GetClientRect(host, &client);
  EXPECT_EQ(site->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
  EXPECT_EQ(frame, static_cast<IOleInPlaceFrame*>(site));
  EXPECT_EQ(site->references, 2);  // the frame came with a reference
  frame->Release();
  EXPECT_EQ(document, nullptr);
  for (const RECT& rect : {position, clip}) {
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, client.right);
    EXPECT_EQ(rect.bottom, client.bottom);
  }
  EXPECT_GT(client.right, 0);
  EXPECT_EQ(info.cb, sizeof(OLEINPLACEFRAMEINFO));
  EXPECT_FALSE(info.fMDIApp);
  EXPECT_EQ(info.hwndFrame, host);
  EXPECT_EQ(info.haccel, nullptr);
  EXPECT_EQ(info.cAccelEntries, 0u);

  // Once the host window is gone, the window is no longer offered.
  DestroyWindow(host);
  HWND gone = host;
  host = nullptr;
  EXPECT_EQ(static_cast<IOleInPlaceSite*>(site)->GetWindow(&window), S_FALSE);
  EXPECT_EQ(window, gone);
  // Nor a rectangle: the browser sizes its window from this one, and what the
  // stack held before (made visible here) would give it any size at all.
  dirty_stack();
  EXPECT_EQ(site->GetWindowContext(&frame, &document, &position, &clip, &info), S_OK);
  frame->Release();
  for (const RECT& rect : {position, clip}) {
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 0);
    EXPECT_EQ(rect.bottom, 0);
  }
}

TEST_F(BrowserSiteTest, AnswersEveryOtherCallAsAMinimalHost) {
  // Four views of one object. The conversions take no reference, so nothing has to be released at
  // the end. Calling through them also picks the right table for methods that two interfaces
  // share, such as ContextSensitiveHelp.
  IOleClientSite* client = site;
  IOleInPlaceSite* in_place = site;
  IOleInPlaceFrame* frame = site;
  IDispatch* dispatch = site;
  IMoniker* moniker = nullptr;
  IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
  EXPECT_EQ(client->SaveObject(), E_NOTIMPL);
  EXPECT_EQ(client->GetMoniker(OLEGETMONIKER_ONLYIFTHERE, OLEWHICHMK_CONTAINER, &moniker), E_NOTIMPL);
  // A failed call still has to clear its output, which is why container starts as 1.
  EXPECT_EQ(client->GetContainer(&container), E_NOINTERFACE);
  EXPECT_EQ(container, nullptr);
  EXPECT_EQ(client->ShowObject(), S_OK);
  EXPECT_EQ(client->OnShowWindow(TRUE), S_OK);
  EXPECT_EQ(client->RequestNewObjectLayout(), E_NOTIMPL);

  EXPECT_EQ(in_place->ContextSensitiveHelp(TRUE), E_NOTIMPL);
  // In-place activation goes ahead only if the site agrees here, so this and the activation
  // notices that follow answer S_OK, while optional services are declined with E_NOTIMPL.
  EXPECT_EQ(in_place->CanInPlaceActivate(), S_OK);
  EXPECT_EQ(in_place->OnInPlaceActivate(), S_OK);
  EXPECT_EQ(in_place->OnUIActivate(), S_OK);
  EXPECT_EQ(in_place->Scroll(SIZE{1, 1}), E_NOTIMPL);
  EXPECT_EQ(in_place->OnUIDeactivate(FALSE), E_NOTIMPL);
  EXPECT_EQ(in_place->OnInPlaceDeactivate(), S_OK);
  EXPECT_EQ(in_place->DiscardUndoState(), E_NOTIMPL);
  EXPECT_EQ(in_place->DeactivateAndUndo(), E_NOTIMPL);
  RECT rect = {0, 0, 1, 1};
  EXPECT_EQ(in_place->OnPosRectChange(&rect), S_OK);

  BORDERWIDTHS widths = {};
  EXPECT_EQ(frame->ContextSensitiveHelp(FALSE), E_NOTIMPL);
  EXPECT_EQ(frame->GetBorder(&rect), E_NOTIMPL);
  EXPECT_EQ(frame->RequestBorderSpace(&widths), E_NOTIMPL);
  EXPECT_EQ(frame->SetBorderSpace(&widths), E_NOTIMPL);
  EXPECT_EQ(frame->SetActiveObject(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(frame->InsertMenus(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(frame->SetMenu(nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(frame->RemoveMenus(nullptr), E_NOTIMPL);
  EXPECT_EQ(frame->SetStatusText(L"status"), S_OK);
  EXPECT_EQ(frame->EnableModeless(TRUE), E_NOTIMPL);
  MSG message = {};
  EXPECT_EQ(frame->TranslateAccelerator(&message, 0), S_OK);

  UINT count = 7;
  ITypeInfo* info = nullptr;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);
  EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  wchar_t name[] = L"anything";
  LPOLESTR names[] = {name};
  // The 42 must be replaced by DISPID_UNKNOWN, since a caller may look at the ids as well as at
  // the result.
  DISPID ids[1] = {42};
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  DISPPARAMS parameters = {};
  // No member can be called by number either, so the browser's requests for ambient properties or
  // events find nothing here.
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

}  // namespace
#endif  // _WIN32
