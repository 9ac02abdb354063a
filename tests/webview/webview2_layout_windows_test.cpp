// The slot of each method the window uses and each interface ID in our own
// declarations (shell/webview2_windows.hpp), against a table written here
// from the published layouts: a slot moved by a missing or extra placeholder,
// or a mistyped ID, fails here instead of calling the wrong method of the
// real runtime.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "webview2_windows.hpp"

namespace inkhaven::webview2 {
namespace {

// The vtable slot of a virtual member function. With the Itanium C++ ABI
// that GCC uses (MinGW too), a pointer to a virtual member holds 1 + the
// method's byte offset in the vtable.
template <typename F>
size_t SlotOf(F method) {
  // Such a pointer is two words: the function's address or coded offset, and an adjustment to the
  // object pointer. An ABI with another size stops the build here instead of yielding meaningless
  // slots.
  static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  // The language has no cast from a member pointer to an integer, so the bytes are copied to look
  // at them.
  std::memcpy(words, &method, sizeof words);
  // Vtable offsets are multiples of the pointer size, so adding 1 leaves a remainder of 1. The
  // address of an ordinary function is normally aligned and leaves 0, which exposes a method that
  // was declared without virtual.
  EXPECT_EQ(words[0] % sizeof(void*), 1u) << "not a virtual member";
  // With 8-byte pointers, the method in slot 3 sits at byte 24 and is stored as 25: 25 % 8 is 1,
  // and (25 - 1) / 8 gives 3 again.
  return (words[0] - 1) / sizeof(void*);
}

// Writes an ID in the form the table below uses: braces, hyphens and small letters.
std::string Text(const GUID& id) {
  wchar_t buf[64];
  // The text takes 38 characters and a terminator, so 64 is ample and the call cannot fail for
  // lack of room.
  StringFromGUID2(id, buf, 64);
  std::string out;
  // StringFromGUID2 gives capital hex digits, hence tolower. All characters are ASCII, so
  // narrowing loses nothing; the detour over unsigned char keeps the argument in the range tolower
  // accepts.
  for (const wchar_t* p = buf; *p; ++p) out += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return out;
}

// COM calls go by position, not by name, so the compiler cannot notice a wrong one. Slots 0 to 2
// belong to IUnknown, which makes 3 the first slot of an interface's own methods. Gaps in the
// numbers are methods the window does not use but the declarations must still make room for:
// get_Settings at 3 and Navigate at 5 leave one between them. Without that placeholder Navigate
// would move to 4, and a call to it would reach a different method.
TEST(WebView2Layout, UsedMethodsSitAtTheirPublishedSlots) {
  struct Case {
    const char* method;
    // Worked out from our declaration when the table is built.
    size_t slot;
    // Written by hand on purpose. A number derived from the same declarations would move together
    // with the mistake it should catch. When the window starts using another method, its row
    // belongs here too.
    size_t want;
  } cases[] = {
      {"Environment.CreateCoreWebView2Controller", SlotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"Environment.CreateWebResourceResponse", SlotOf(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
      {"Environment.get_BrowserVersionString", SlotOf(&ICoreWebView2Environment::get_BrowserVersionString), 5},
      {"Controller.put_IsVisible", SlotOf(&ICoreWebView2Controller::put_IsVisible), 4},
      {"Controller.put_Bounds", SlotOf(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller.MoveFocus", SlotOf(&ICoreWebView2Controller::MoveFocus), 12},
      {"Controller.NotifyParentWindowPositionChanged",
       SlotOf(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {"Controller.Close", SlotOf(&ICoreWebView2Controller::Close), 24},
      {"Controller.get_CoreWebView2", SlotOf(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"WebView.get_Settings", SlotOf(&ICoreWebView2::get_Settings), 3},
      {"WebView.Navigate", SlotOf(&ICoreWebView2::Navigate), 5},
      {"WebView.add_NavigationStarting", SlotOf(&ICoreWebView2::add_NavigationStarting), 7},
      {"WebView.add_NavigationCompleted", SlotOf(&ICoreWebView2::add_NavigationCompleted), 15},
      {"WebView.add_ProcessFailed", SlotOf(&ICoreWebView2::add_ProcessFailed), 25},
      {"WebView.PostWebMessageAsJson", SlotOf(&ICoreWebView2::PostWebMessageAsJson), 32},
      {"WebView.add_WebMessageReceived", SlotOf(&ICoreWebView2::add_WebMessageReceived), 34},
      {"WebView.add_NewWindowRequested", SlotOf(&ICoreWebView2::add_NewWindowRequested), 44},
      {"WebView.add_WebResourceRequested", SlotOf(&ICoreWebView2::add_WebResourceRequested), 55},
      {"WebView.AddWebResourceRequestedFilter", SlotOf(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
      {"Settings.put_IsWebMessageEnabled", SlotOf(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6},
      {"Settings.put_IsStatusBarEnabled", SlotOf(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10},
      {"Settings.put_AreDevToolsEnabled", SlotOf(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {"Settings.put_AreDefaultContextMenusEnabled", SlotOf(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled),
       14},
      {"Settings.put_AreHostObjectsAllowed", SlotOf(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
      {"ResourceRequestedArgs.get_Request", SlotOf(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3},
      {"ResourceRequestedArgs.put_Response", SlotOf(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
      {"ResourceRequest.get_Uri", SlotOf(&ICoreWebView2WebResourceRequest::get_Uri), 3},
      {"ResourceRequest.get_Method", SlotOf(&ICoreWebView2WebResourceRequest::get_Method), 5},
      {"MessageArgs.get_Source", SlotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
      {"MessageArgs.TryGetWebMessageAsString",
       SlotOf(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
      {"NavigationStartingArgs.get_Uri", SlotOf(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
      {"NavigationStartingArgs.put_Cancel", SlotOf(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
      {"NavigationCompletedArgs.get_IsSuccess", SlotOf(&ICoreWebView2NavigationCompletedEventArgs::get_IsSuccess), 3},
      {"NavigationCompletedArgs.get_WebErrorStatus",
       SlotOf(&ICoreWebView2NavigationCompletedEventArgs::get_WebErrorStatus), 4},
      {"NewWindowArgs.get_Uri", SlotOf(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
      {"NewWindowArgs.put_Handled", SlotOf(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
      {"ProcessFailedArgs.get_ProcessFailedKind", SlotOf(&ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind),
       3},
      {"Options.get_AdditionalBrowserArguments", SlotOf(&ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments),
       3},
      {"Options.get_Language", SlotOf(&ICoreWebView2EnvironmentOptions::get_Language), 5},
      {"Options.get_TargetCompatibleBrowserVersion",
       SlotOf(&ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion), 7},
      {"Options.put_AllowSingleSignOnUsingOSPrimaryAccount",
       SlotOf(&ICoreWebView2EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount), 10},
      {"EnvironmentCreated.Invoke", SlotOf(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
      {"ControllerCreated.Invoke", SlotOf(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3},
      {"ResourceRequested.Invoke", SlotOf(&ICoreWebView2WebResourceRequestedEventHandler::Invoke), 3},
      {"MessageReceived.Invoke", SlotOf(&ICoreWebView2WebMessageReceivedEventHandler::Invoke), 3},
      {"NavigationStarting.Invoke", SlotOf(&ICoreWebView2NavigationStartingEventHandler::Invoke), 3},
      {"NavigationCompleted.Invoke", SlotOf(&ICoreWebView2NavigationCompletedEventHandler::Invoke), 3},
      {"NewWindowRequested.Invoke", SlotOf(&ICoreWebView2NewWindowRequestedEventHandler::Invoke), 3},
      {"ProcessFailed.Invoke", SlotOf(&ICoreWebView2ProcessFailedEventHandler::Invoke), 3},
  };
  // EXPECT lets the loop go on, so one run lists every method that moved. The pattern helps to
  // find the cause: if all rows of an interface from some slot onwards are off by one, a
  // placeholder is missing or doubled just before the first of them.
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.want) << c.method;
}

// An interface is asked for by its ID, and an object that does not recognise it answers
// E_NOINTERFACE, so a single wrong digit loses the interface although its methods are declared
// correctly. The test runtime cannot show this, because it compares with the same kIid constants
// that the window uses.
TEST(WebView2Layout, EachInterfaceHasItsPublishedId) {
  struct Case {
    const char* name;
    // The value from our declarations, turned into text only for the comparison.
    GUID id;
    // Must be in small letters and with braces, since Text produces that form and the comparison
    // is exact.
    const char* want;
  } cases[] = {
      {"ICoreWebView2Environment", ICoreWebView2Environment::kIid, "{b96d755e-0319-4e92-a296-23436f46a1fc}"},
      {"ICoreWebView2Controller", ICoreWebView2Controller::kIid, "{4d00c0d1-9434-4eb6-8078-8697a560334f}"},
      {"ICoreWebView2", ICoreWebView2::kIid, "{76eceacb-0462-4d94-ac83-423a6793775e}"},
      {"ICoreWebView2Settings", ICoreWebView2Settings::kIid, "{e562e4f0-d7fa-43ac-8d71-c05150499f00}"},
      {"ICoreWebView2WebResourceRequestedEventArgs", ICoreWebView2WebResourceRequestedEventArgs::kIid,
       "{453e667f-12c7-49d4-be6d-ddbe7956f57a}"},
      {"ICoreWebView2WebResourceRequest", ICoreWebView2WebResourceRequest::kIid,
       "{97055cd4-512c-4264-8b5f-e3f446cea6a5}"},
      {"ICoreWebView2WebResourceResponse", ICoreWebView2WebResourceResponse::kIid,
       "{aafcc94f-fa27-48fd-97df-830ef75aaec9}"},
      {"ICoreWebView2WebMessageReceivedEventArgs", ICoreWebView2WebMessageReceivedEventArgs::kIid,
       "{0f99a40c-e962-4207-9e92-e3d542eff849}"},
      {"ICoreWebView2NavigationStartingEventArgs", ICoreWebView2NavigationStartingEventArgs::kIid,
       "{5b495469-e119-438a-9b18-7604f25f2e49}"},
      {"ICoreWebView2NavigationCompletedEventArgs", ICoreWebView2NavigationCompletedEventArgs::kIid,
       "{30d68b7d-20d9-4752-a9ca-ec8448fbb5c1}"},
      {"ICoreWebView2NewWindowRequestedEventArgs", ICoreWebView2NewWindowRequestedEventArgs::kIid,
       "{34acb11c-fc37-4418-9132-f9c21d1eafb9}"},
      {"ICoreWebView2ProcessFailedEventArgs", ICoreWebView2ProcessFailedEventArgs::kIid,
       "{8155a9a4-1474-4a86-8cae-151b0fa6b8ca}"},
      {"ICoreWebView2EnvironmentOptions", ICoreWebView2EnvironmentOptions::kIid,
       "{2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5}"},
      {"ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler",
       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIid, "{4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}"},
      {"ICoreWebView2CreateCoreWebView2ControllerCompletedHandler",
       ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::kIid, "{6c4819f3-c9b7-4260-8127-c9f5bde7f68c}"},
      {"ICoreWebView2WebResourceRequestedEventHandler", ICoreWebView2WebResourceRequestedEventHandler::kIid,
       "{ab00b74c-15f1-4646-80e8-e76341d25d71}"},
      {"ICoreWebView2WebMessageReceivedEventHandler", ICoreWebView2WebMessageReceivedEventHandler::kIid,
       "{57213f19-00e6-49fa-8e07-898ea01ecbd2}"},
      {"ICoreWebView2NavigationStartingEventHandler", ICoreWebView2NavigationStartingEventHandler::kIid,
       "{9adbe429-f36d-432b-9ddc-f8881fbd76e3}"},
      {"ICoreWebView2NavigationCompletedEventHandler", ICoreWebView2NavigationCompletedEventHandler::kIid,
       "{d33a35bf-1c49-4f98-93ab-006e0533fe1c}"},
      {"ICoreWebView2NewWindowRequestedEventHandler", ICoreWebView2NewWindowRequestedEventHandler::kIid,
       "{d4c185fe-c81c-4989-97af-2d3fa7ab5651}"},
      {"ICoreWebView2ProcessFailedEventHandler", ICoreWebView2ProcessFailedEventHandler::kIid,
       "{79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1}"},
  };
  // Comparing texts instead of GUID structures makes a failure print both IDs readably, next to
  // the interface's name. As above, every row is checked even after one has failed.
  for (const auto& c : cases) EXPECT_EQ(Text(c.id), c.want) << c.name;
}

}  // namespace
}  // namespace inkhaven::webview2
