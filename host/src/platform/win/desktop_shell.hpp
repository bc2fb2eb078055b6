#pragma once
// The Windows desktop shell: COM and the window thread, the window "main" with its WebView2
// web view, the app and bridge origins, and the message loop. Only this folder knows Win32
// and WebView2; what both backends share lives in runtime/desktop_shell.hpp.
//
// The page and its files are served at http://tazu.localhost, bridge calls go to
// http://tazu-ipc.localhost: host names under "localhost", which never leave the machine,
// and which the web view intercepts (WebResourceRequested), so nothing is served over a
// network. An http origin on such a name counts as a secure context, and it stays the same
// from run to run, so the page's local storage is kept.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/win/dialogs.hpp"
#include "platform/win/main_thread.hpp"
#include "platform/win/webview_loader.hpp"
#include "runtime/desktop_shell.hpp"
#include "runtime/platform.hpp"

namespace tazu::desktop {

inline constexpr std::string_view kAppOrigin = "http://tazu.localhost";
inline constexpr std::string_view kBridgeOrigin = "http://tazu-ipc.localhost";
inline constexpr std::string_view kBridgeEndpoint = "http://tazu-ipc.localhost/";

/// Wraps a start-up script so that it runs on pages of the app origin only.
std::string onAppOriginOnly(std::string_view script);

class Win32Shell final : public runtime::DesktopShell {
 public:
  /// Starts COM (single-threaded apartment, with OLE for drag and drop) on the calling
  /// thread, which becomes the main thread. The web view comes through `loader` (tests
  /// give one of their own). Throws std::runtime_error when COM cannot be started.
  explicit Win32Shell(const WebViewLoader& loader = systemWebViewLoader());
  ~Win32Shell() override;

  Win32MainThread& mainThread() override { return mainThread_; }
  Win32DialogPresenter& dialogs() override { return dialogs_; }

  /// Runs the message loop until the window is closed, then tears the window down.
  void run() override;
  void close() override;

  /// The window, for tests of this shell; none once closed.
  HWND window() const;

  struct Window;

 protected:
  /// Without an installed WebView2 runtime, or without a usable loader, shows the
  /// missing-runtime dialog first, makes no window and throws. When the user closes the
  /// window while the web view is being made, returns as if opened, and run() returns at once.
  void makeWindow(const runtime::WindowOptions& window, const std::string& pageUrl) override;
  void loadUrl(const std::string& url) override;
  void runScript(const std::string& script) override;
  std::string currentUrl() const override;
  void postWebMessage(const std::string& json) override;
  void openInBrowser(const std::string& url) override;

 private:
  const WebViewLoader& loader_;
  Win32MainThread mainThread_;
  Win32DialogPresenter dialogs_{mainThread_};
  std::shared_ptr<Window> window_;
  bool oleStarted_ = false;
};

}  // namespace tazu::desktop
