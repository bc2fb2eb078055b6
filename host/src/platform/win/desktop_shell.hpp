#pragma once
// The Windows desktop shell, for now without a window: it has no WebView2 backend yet,
// so making it fails with a WindowError, which ends start-up cleanly (status 101). The
// WebView2 backend replaces this folder with a shell of the same shape as the GTK one:
// the window "main", the app and bridge origins intercepted, COM file dialogs.

#include <memory>
#include <string_view>

#include "runtime/platform.hpp"

namespace tazu::desktop {

/// Where the page sends bridge calls.
inline constexpr std::string_view kBridgeEndpoint = "http://tazu-ipc.localhost/";

class DesktopShell {
 public:
  /// Throws WindowError: there is no window backend on Windows yet.
  DesktopShell();
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  runtime::MainThread& mainThread();
  runtime::DialogPresenter& dialogs();
  runtime::EventSink& events();
  void openWindow(const WindowOptions& window, WebViewOptions webView);
  void run();
  void close();
  void reloadPage();
};

}  // namespace tazu::desktop
