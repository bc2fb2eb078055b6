#pragma once
// WebView2Loader.dll, loaded when the program first needs it rather than by the system at
// start: a program whose loader is missing or broken then shows the missing-runtime dialog
// and ends with its start-up failure status, instead of the system's own loader error.

#include <windows.h>

#include "WebView2.h"

namespace tazu::desktop {

/// The loader's two entry points that the program uses.
struct WebViewLoader {
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, PCWSTR dataFolder,
                                                     ICoreWebView2EnvironmentOptions* options,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
  using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, LPWSTR* version);

  CreateEnvironment createEnvironment = nullptr;
  AvailableVersion availableVersion = nullptr;

  bool usable() const { return createEnvironment != nullptr && availableVersion != nullptr; }
};

/// The name of the loader's file, which lies beside the program.
inline constexpr const wchar_t* kWebViewLoaderFile = L"WebView2Loader.dll";

/// The loader beside the program, loaded once, by its full path (never from the search
/// path); an unusable one (no entry points) when the file is missing, is no DLL for this
/// machine, or lacks either entry point.
const WebViewLoader& systemWebViewLoader();

}  // namespace tazu::desktop
