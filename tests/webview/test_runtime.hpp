// The test runtime (test_runtime_windows.cpp): an EmbeddedBrowserWebView.dll
// of our own that plays the browser runtime for the window's tests. It
// answers the window from the window's message loop, records every call, and
// plays the page's side through the functions below, which the tests look up
// in the loaded DLL. Every function runs on the window's thread.
#pragma once

#include <windows.h>

extern "C" {
// Everything the window asked of the runtime since the last reset, one call a line.
using TestRuntimeCallsFn = const char* (*)();
// Forgets the calls, the posted messages and the failures to come.
using TestRuntimeResetFn = void (*)();
// The next creation of `step` ("environment" or "controller") answers `hr`.
using TestRuntimeFailFn = void (*)(const char* step, HRESULT hr);
// Asks for `uri` as the page would. Returns the status the window answered
// (0: no answer); `body` and `headers` stay valid until the next call.
using TestRuntimeRequestFn = int (*)(const wchar_t* uri, const wchar_t* method, const char** body, int* bodyLength,
                                     const char** headers);
// A navigation as a link starts it; TRUE when the window let it go on.
using TestRuntimeNavigateFn = BOOL (*)(const wchar_t* uri);
// window.open(uri); TRUE when the window handled it (no new window).
using TestRuntimeOpenWindowFn = BOOL (*)(const wchar_t* uri);
// A web message from a document at `source`: a text, or (asText FALSE) a JSON value.
using TestRuntimePostFn = void (*)(const wchar_t* source, const wchar_t* message, BOOL asText);
// The next message the window posted to the page, as JSON text; null when none.
using TestRuntimeNextPostedFn = const char* (*)();
// A browser process of `kind` fails.
using TestRuntimeFailProcessFn = void (*)(int kind);
}
