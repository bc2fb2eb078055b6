#include "platform/win/webview_loader.hpp"

#include <string>

namespace tazu::desktop {
namespace {

/// The folder of the running program, with its trailing separator; empty when unknown.
std::wstring programFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

template <typename Function>
Function entryPoint(HMODULE module, const char* name) {
  // The loader's exports have exactly these signatures (WebView2.h).
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

WebViewLoader load() {
  WebViewLoader loader;
  const std::wstring folder = programFolder();
  if (folder.empty()) return loader;
  // The full path, and its own folder for what it depends on: a DLL of the same name
  // elsewhere on the search path is never taken. A damaged DLL fails the load without the
  // system's "Bad Image" box, so that the program's own dialog says what is wrong.
  DWORD previousMode = 0;
  const bool modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode) != 0;
  const HMODULE module = LoadLibraryExW((folder + kWebViewLoaderFile).c_str(), nullptr,
                                        LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (modeSet) SetThreadErrorMode(previousMode, nullptr);
  if (module == nullptr) return loader;
  loader.createEnvironment =
      entryPoint<WebViewLoader::CreateEnvironment>(module, "CreateCoreWebView2EnvironmentWithOptions");
  loader.availableVersion =
      entryPoint<WebViewLoader::AvailableVersion>(module, "GetAvailableCoreWebView2BrowserVersionString");
  return loader;
}

}  // namespace

const WebViewLoader& systemWebViewLoader() {
  static const WebViewLoader loader = load();
  return loader;
}

}  // namespace tazu::desktop
