#pragma once
// The Windows desktop shell: COM and the window thread, the window "main" with its WebView2
// web view, the app and bridge origins (web_origins.hpp), and the message loop. Only this
// folder knows Win32 and WebView2.

#include <windows.h>

#include <memory>
#include <string_view>

#include "platform/win/dialogs.hpp"
#include "platform/win/main_thread.hpp"
#include "platform/win/web_origins.hpp"
#include "platform/win/webview_loader.hpp"
#include "runtime/platform.hpp"

namespace tazu::desktop {

class DesktopShell {
 public:
  /// Starts COM (single-threaded apartment, with OLE for drag and drop) on the calling
  /// thread, which becomes the main thread. The web view comes through `loader` (tests
  /// give one of their own). Throws std::runtime_error when COM cannot be started.
  explicit DesktopShell(const WebViewLoader& loader = systemWebViewLoader());
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  Win32MainThread& mainThread() { return mainThread_; }
  Win32DialogPresenter& dialogs() { return dialogs_; }
  runtime::EventSink& events();

  /// Main thread: opens the window and its web view and starts loading its page. Without
  /// an installed WebView2 runtime, or without a usable loader, it shows the missing-runtime
  /// dialog first, makes no window and throws. When the user closes the window while the
  /// web view is being made, it returns as if opened, and run() returns at once.
  /// Throws WindowError.
  void openWindow(const WindowOptions& window, WebViewOptions webView);

  /// Main thread: runs the message loop until the window is closed, then tears the window
  /// down, cancelling open dialogs and dropping unanswered calls.
  void run();

  /// Main thread: closes the window as its close button would.
  void close();

  /// Main thread: loads the window's app page again.
  void reloadPage();

  /// The window, for tests of this shell; none once closed.
  HWND window() const;

  struct Window;

 private:
  const WebViewLoader& loader_;
  Win32MainThread mainThread_;
  Win32DialogPresenter dialogs_{mainThread_};
  std::shared_ptr<Window> window_;
  std::unique_ptr<runtime::EventSink> events_;
  bool oleStarted_ = false;
};

}  // namespace tazu::desktop
