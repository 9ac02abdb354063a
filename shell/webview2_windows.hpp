// Our own declarations of the browser runtime's COM interfaces that the
// Windows window uses, and of the runtime DLL's entry point. Only what the
// window calls or implements is declared by name; every other slot of an
// interface is a placeholder, so that each used method sits at its slot.
//
// The method order and the interface IDs are facts of the runtime's binary
// interface. Microsoft's WebView2 reference gives the names and signatures
// but lists methods alphabetically and gives no IDs, so each interface below
// was checked in two independent public sources, named next to it:
//   [com] the docs.rs pages of the Rust crate webview2-com-sys: the
//         `<Interface>_Vtbl` structs and interface IDs that the windows-rs
//         generator writes from Microsoft's published metadata (SDK 1.0.2xxx);
//   [sys] the docs.rs pages of the Rust crate webview2-sys: the
//         `<Interface>VTable` structs and `com_interface` IDs that its own
//         generator writes from the SDK's interface definition (1.0.818.41).
// Both agree on every slot and ID used here. Slot numbers count from 0 with
// IUnknown's three methods first; tests/webview/webview2_layout_windows_test.cpp
// checks each used method's slot and each ID against a table of its own.
//
// What only the real runtime can confirm (a run on Windows 7 and 10/11):
// that these layouts match the DLL that ships in WebView2Runtime.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

namespace inkhaven::webview2 {

// A registration handed out by add_*; given back to remove_*.
struct EventRegistrationToken {
  __int64 value;
};

// Which requests the web-resource filter catches: all of them.
enum WebResourceContext : int { kWebResourceContextAll = 0 };

// Why the window hands the focus to the page: the program asked.
inline constexpr int kMoveFocusProgrammatic = 0;

// What kind of browser process failed ([com] COREWEBVIEW2_PROCESS_FAILED_KIND).
enum ProcessFailedKind : int {
  kBrowserProcessExited = 0,
  kRenderProcessExited = 1,
  kRenderProcessUnresponsive = 2,
};

// The runtime type the entry point takes: 1 is the fixed-version runtime.
inline constexpr int kFixedVersionRuntime = 1;

// A placeholder for a slot the window never calls. Never called on the
// runtime's objects; the test runtime's objects answer E_NOTIMPL.
#define INKHAVEN_WV2_UNUSED(slot) \
  virtual HRESULT STDMETHODCALLTYPE unused##slot() { return E_NOTIMPL; }

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;

// --- Completion and event handlers: implemented by the window ---

// [com] ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler_Vtbl; [sys] ..VTable.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;  // 3
};

// [com] ICoreWebView2CreateCoreWebView2ControllerCompletedHandler_Vtbl; [sys] ..VTable.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr GUID kIid = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;  // 3
};

// [com] ICoreWebView2WebResourceRequestedEventHandler_Vtbl; [sys] ..VTable.
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;  // 3
};

// [com] ICoreWebView2WebMessageReceivedEventHandler_Vtbl; [sys] ..VTable.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;  // 3
};

// [com] ICoreWebView2NavigationStartingEventHandler_Vtbl; [sys] ..VTable.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr GUID kIid = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;  // 3
};

// [com] ICoreWebView2NavigationCompletedEventHandler_Vtbl; [sys] ..VTable.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationCompletedEventArgs* args) = 0;  // 3
};

// [com] ICoreWebView2NewWindowRequestedEventHandler_Vtbl; [sys] ..VTable.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr GUID kIid = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;  // 3
};

// [com] ICoreWebView2ProcessFailedEventHandler_Vtbl; [sys] ..VTable.
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  static constexpr GUID kIid = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;  // 3
};

// The options handed to the entry point: implemented by the window, read by
// the runtime. All eight methods are declared.
// [com] ICoreWebView2EnvironmentOptions_Vtbl; [sys] ICoreWebView2EnvironmentOptionsVTable.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  static constexpr GUID kIid = {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;          // 3
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;          // 4
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;                            // 5
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;                            // 6
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;      // 7
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;      // 8
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;   // 10
};

// --- The runtime's objects: called by the window ---

// [com] ICoreWebView2Environment_Vtbl; [sys] ICoreWebView2EnvironmentVTable.
struct ICoreWebView2Environment : IUnknown {
  static constexpr GUID kIid = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;  // 5
  INKHAVEN_WV2_UNUSED(6)  // add_NewBrowserVersionAvailable
  INKHAVEN_WV2_UNUSED(7)  // remove_NewBrowserVersionAvailable
};

// [com] ICoreWebView2Controller_Vtbl; [sys] ICoreWebView2ControllerVTable.
struct ICoreWebView2Controller : IUnknown {
  static constexpr GUID kIid = {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
  INKHAVEN_WV2_UNUSED(3)                                                         // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;            // 4
  INKHAVEN_WV2_UNUSED(5)                                                         // get_Bounds
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;                // 6
  INKHAVEN_WV2_UNUSED(7)                                                         // get_ZoomFactor
  INKHAVEN_WV2_UNUSED(8)                                                         // put_ZoomFactor
  INKHAVEN_WV2_UNUSED(9)                                                         // add_ZoomFactorChanged
  INKHAVEN_WV2_UNUSED(10)                                                        // remove_ZoomFactorChanged
  INKHAVEN_WV2_UNUSED(11)                                                        // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;                  // 12
  INKHAVEN_WV2_UNUSED(13)                                                        // add_MoveFocusRequested
  INKHAVEN_WV2_UNUSED(14)                                                        // remove_MoveFocusRequested
  INKHAVEN_WV2_UNUSED(15)                                                        // add_GotFocus
  INKHAVEN_WV2_UNUSED(16)                                                        // remove_GotFocus
  INKHAVEN_WV2_UNUSED(17)                                                        // add_LostFocus
  INKHAVEN_WV2_UNUSED(18)                                                        // remove_LostFocus
  INKHAVEN_WV2_UNUSED(19)                                                        // add_AcceleratorKeyPressed
  INKHAVEN_WV2_UNUSED(20)                                                        // remove_AcceleratorKeyPressed
  INKHAVEN_WV2_UNUSED(21)                                                        // get_ParentWindow
  INKHAVEN_WV2_UNUSED(22)                                                        // put_ParentWindow
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;    // 23
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                // 24
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;  // 25
};

// [com] ICoreWebView2_Vtbl; [sys] ICoreWebView2VTable.
struct ICoreWebView2 : IUnknown {
  static constexpr GUID kIid = {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  INKHAVEN_WV2_UNUSED(4)                                                                 // get_Source
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                          // 5
  INKHAVEN_WV2_UNUSED(6)                                                                 // NavigateToString
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;  // 7
  INKHAVEN_WV2_UNUSED(8)                                                                         // remove_NavigationStarting
  INKHAVEN_WV2_UNUSED(9)                                                                         // add_ContentLoading
  INKHAVEN_WV2_UNUSED(10)                                                                        // remove_ContentLoading
  INKHAVEN_WV2_UNUSED(11)                                                                        // add_SourceChanged
  INKHAVEN_WV2_UNUSED(12)                                                                        // remove_SourceChanged
  INKHAVEN_WV2_UNUSED(13)                                                                        // add_HistoryChanged
  INKHAVEN_WV2_UNUSED(14)                                                                        // remove_HistoryChanged
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;  // 15
  INKHAVEN_WV2_UNUSED(16)  // remove_NavigationCompleted
  INKHAVEN_WV2_UNUSED(17)  // add_FrameNavigationStarting
  INKHAVEN_WV2_UNUSED(18)  // remove_FrameNavigationStarting
  INKHAVEN_WV2_UNUSED(19)  // add_FrameNavigationCompleted
  INKHAVEN_WV2_UNUSED(20)  // remove_FrameNavigationCompleted
  INKHAVEN_WV2_UNUSED(21)  // add_ScriptDialogOpening
  INKHAVEN_WV2_UNUSED(22)  // remove_ScriptDialogOpening
  INKHAVEN_WV2_UNUSED(23)  // add_PermissionRequested
  INKHAVEN_WV2_UNUSED(24)  // remove_PermissionRequested
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;  // 25
  INKHAVEN_WV2_UNUSED(26)  // remove_ProcessFailed
  INKHAVEN_WV2_UNUSED(27)  // AddScriptToExecuteOnDocumentCreated
  INKHAVEN_WV2_UNUSED(28)  // RemoveScriptToExecuteOnDocumentCreated
  INKHAVEN_WV2_UNUSED(29)  // ExecuteScript
  INKHAVEN_WV2_UNUSED(30)  // CapturePreview
  INKHAVEN_WV2_UNUSED(31)  // Reload
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;  // 32
  INKHAVEN_WV2_UNUSED(33)                                                    // PostWebMessageAsString
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;  // 34
  INKHAVEN_WV2_UNUSED(35)  // remove_WebMessageReceived
  INKHAVEN_WV2_UNUSED(36)  // CallDevToolsProtocolMethod
  INKHAVEN_WV2_UNUSED(37)  // get_BrowserProcessId
  INKHAVEN_WV2_UNUSED(38)  // get_CanGoBack
  INKHAVEN_WV2_UNUSED(39)  // get_CanGoForward
  INKHAVEN_WV2_UNUSED(40)  // GoBack
  INKHAVEN_WV2_UNUSED(41)  // GoForward
  INKHAVEN_WV2_UNUSED(42)  // GetDevToolsProtocolEventReceiver
  INKHAVEN_WV2_UNUSED(43)  // Stop
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;  // 44
  INKHAVEN_WV2_UNUSED(45)  // remove_NewWindowRequested
  INKHAVEN_WV2_UNUSED(46)  // add_DocumentTitleChanged
  INKHAVEN_WV2_UNUSED(47)  // remove_DocumentTitleChanged
  INKHAVEN_WV2_UNUSED(48)  // get_DocumentTitle
  INKHAVEN_WV2_UNUSED(49)  // AddHostObjectToScript
  INKHAVEN_WV2_UNUSED(50)  // RemoveHostObjectFromScript
  INKHAVEN_WV2_UNUSED(51)  // OpenDevToolsWindow
  INKHAVEN_WV2_UNUSED(52)  // add_ContainsFullScreenElementChanged
  INKHAVEN_WV2_UNUSED(53)  // remove_ContainsFullScreenElementChanged
  INKHAVEN_WV2_UNUSED(54)  // get_ContainsFullScreenElement
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 55
  INKHAVEN_WV2_UNUSED(56)                                                                           // remove_WebResourceRequested
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;  // 57
  INKHAVEN_WV2_UNUSED(58)  // RemoveWebResourceRequestedFilter
  INKHAVEN_WV2_UNUSED(59)  // add_WindowCloseRequested
  INKHAVEN_WV2_UNUSED(60)  // remove_WindowCloseRequested
};

// [com] ICoreWebView2Settings_Vtbl; [sys] ICoreWebView2SettingsVTable.
struct ICoreWebView2Settings : IUnknown {
  static constexpr GUID kIid = {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
  INKHAVEN_WV2_UNUSED(3)                                                            // get_IsScriptEnabled
  INKHAVEN_WV2_UNUSED(4)                                                            // put_IsScriptEnabled
  INKHAVEN_WV2_UNUSED(5)                                                            // get_IsWebMessageEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;     // 6
  INKHAVEN_WV2_UNUSED(7)                                                            // get_AreDefaultScriptDialogsEnabled
  INKHAVEN_WV2_UNUSED(8)                                                            // put_AreDefaultScriptDialogsEnabled
  INKHAVEN_WV2_UNUSED(9)                                                            // get_IsStatusBarEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;      // 10
  INKHAVEN_WV2_UNUSED(11)                                                           // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;      // 12
  INKHAVEN_WV2_UNUSED(13)                                                           // get_AreDefaultContextMenusEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;  // 14
  INKHAVEN_WV2_UNUSED(15)                                                                 // get_AreHostObjectsAllowed
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;          // 16
  INKHAVEN_WV2_UNUSED(17)                                                                 // get_IsZoomControlEnabled
  INKHAVEN_WV2_UNUSED(18)                                                                 // put_IsZoomControlEnabled
  INKHAVEN_WV2_UNUSED(19)                                                                 // get_IsBuiltInErrorPageEnabled
  INKHAVEN_WV2_UNUSED(20)                                                                 // put_IsBuiltInErrorPageEnabled
};

// [com] ICoreWebView2WebResourceRequestedEventArgs_Vtbl; [sys] ..VTable.
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;  // 3
  INKHAVEN_WV2_UNUSED(4)                                                                          // get_Response
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;  // 5
  INKHAVEN_WV2_UNUSED(6)                                                                            // GetDeferral
  INKHAVEN_WV2_UNUSED(7)                                                                            // get_ResourceContext
};

// [com] ICoreWebView2WebResourceRequest_Vtbl; [sys] ..VTable.
struct ICoreWebView2WebResourceRequest : IUnknown {
  static constexpr GUID kIid = {0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  INKHAVEN_WV2_UNUSED(4)                                       // put_Uri
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;  // 5
  INKHAVEN_WV2_UNUSED(6)                                             // put_Method
  INKHAVEN_WV2_UNUSED(7)                                             // get_Content
  INKHAVEN_WV2_UNUSED(8)                                             // put_Content
  INKHAVEN_WV2_UNUSED(9)                                             // get_Headers
};

// Made by the environment and handed back to the runtime; the window calls
// none of its own methods. [com] ICoreWebView2WebResourceResponse_Vtbl; [sys] ..VTable.
struct ICoreWebView2WebResourceResponse : IUnknown {
  static constexpr GUID kIid = {0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
  INKHAVEN_WV2_UNUSED(3)  // get_Content
  INKHAVEN_WV2_UNUSED(4)  // put_Content
  INKHAVEN_WV2_UNUSED(5)  // get_Headers
  INKHAVEN_WV2_UNUSED(6)  // get_StatusCode
  INKHAVEN_WV2_UNUSED(7)  // put_StatusCode
  INKHAVEN_WV2_UNUSED(8)  // get_ReasonPhrase
  INKHAVEN_WV2_UNUSED(9)  // put_ReasonPhrase
};

// [com] ICoreWebView2WebMessageReceivedEventArgs_Vtbl; [sys] ..VTable.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;  // 3
  INKHAVEN_WV2_UNUSED(4)                                             // get_WebMessageAsJson
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;  // 5
};

// [com] ICoreWebView2NavigationStartingEventArgs_Vtbl; [sys] ..VTable.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr GUID kIid = {0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  INKHAVEN_WV2_UNUSED(4)                                       // get_IsUserInitiated
  INKHAVEN_WV2_UNUSED(5)                                       // get_IsRedirected
  INKHAVEN_WV2_UNUSED(6)                                       // get_RequestHeaders
  INKHAVEN_WV2_UNUSED(7)                                       // get_Cancel
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;  // 8
  INKHAVEN_WV2_UNUSED(9)                                          // get_NavigationId
};

// [com] ICoreWebView2NavigationCompletedEventArgs_Vtbl; [sys] ..VTable.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* status) = 0;  // 4
  INKHAVEN_WV2_UNUSED(5)                                                  // get_NavigationId
};

// [com] ICoreWebView2NewWindowRequestedEventArgs_Vtbl; [sys] ..VTable.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;  // 3
  INKHAVEN_WV2_UNUSED(4)                                       // put_NewWindow
  INKHAVEN_WV2_UNUSED(5)                                       // get_NewWindow
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;  // 6
  INKHAVEN_WV2_UNUSED(7)                                            // get_Handled
  INKHAVEN_WV2_UNUSED(8)                                            // get_IsUserInitiated
  INKHAVEN_WV2_UNUSED(9)                                            // GetDeferral
  INKHAVEN_WV2_UNUSED(10)                                           // get_WindowFeatures
};

// [com] ICoreWebView2ProcessFailedEventArgs_Vtbl; [sys] ..VTable.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  static constexpr GUID kIid = {0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;  // 3
};

#undef INKHAVEN_WV2_UNUSED

// The entry point of the runtime's EBWebView\<arch>\EmbeddedBrowserWebView.dll,
// which Microsoft's Win32 reference ("webview2-idl") names and the loader
// calls: it creates the environment and reports it to `handler` through the
// calling thread's message loop. The parameters are those of the reference;
// the same five, in this order and with the standard calling convention, are
// what public reimplementations of the loader pass (checked in two). The
// runtime fails the call when the options give no target version.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(bool checkRunningInstance, int runtimeType,
                                                     LPCWSTR userDataFolder, IUnknown* environmentOptions,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace inkhaven::webview2
