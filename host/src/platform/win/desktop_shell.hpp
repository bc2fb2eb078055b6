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

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "WebView2.h"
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

/// How often the web view is made at most when its controller fails: the runtime's
/// documentation asks for a retry, from a new environment, of every failure but
/// HRESULT_FROM_WIN32(ERROR_INVALID_STATE).
inline constexpr int kWebViewAttempts = 3;

/// Whether a controller that failed with `failure` at attempt `attempt` (from 1) is made again.
bool retriesController(HRESULT failure, int attempt);

/// What the shell does when the web view reports a failed process.
enum class ProcessFailure {
  Ignore,     // a helper process, which the runtime restarts on its own
  PageEnded,  // the page's process ended or hangs: the page is gone and is loaded again
  ViewLost,   // the browser process ended: the web view is closed for good
};
ProcessFailure processFailureOf(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

/// What the user is told before the program ends when the web view is lost.
runtime::MessageDialogRequest viewLostMessage();

/// The text of the dialog that says the web view cannot be made: `report` (the start-up
/// failure's own text), and for the failures the runtime documents, what to do about it.
std::wstring startFailureText(const std::string& report, HRESULT failure, const std::wstring& dataFolder);

/// Counts work running on the system's thread pool, so that its owner can wait for it.
class PoolJobs {
 public:
  void started();
  void finished();
  /// Returns when no job is running.
  void waitForAll();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

class Win32Shell final : public runtime::DesktopShell {
 public:
  /// Starts COM (single-threaded apartment, with OLE for drag and drop) on the calling
  /// thread, which becomes the main thread. The web view comes through `loader` (tests
  /// give one of their own). Throws std::runtime_error when COM cannot be started.
  explicit Win32Shell(const WebViewLoader& loader = systemWebViewLoader());
  ~Win32Shell() override;

  /// The window, for tests of this shell; none once closed.
  HWND window() const;

  struct Window;

 protected:
  /// Without an installed WebView2 runtime, or without a usable loader, shows the
  /// missing-runtime dialog first, makes no window and throws. A controller that fails is
  /// made again where the runtime says so (retriesController); any other failure shows the
  /// dialog "Error" (startFailureText) before it throws. When the user closes the window
  /// while the web view is being made, returns as if opened, and run() returns at once.
  void makeWindow(const runtime::WindowOptions& window, const std::string& pageUrl) override;
  void loadUrl(const std::string& url) override;
  void runScript(const std::string& script) override;
  std::string currentUrl() const override;
  void postWebMessage(const std::string& json) override;
  void openInBrowser(const std::string& url) override;

 private:
  runtime::MainThread& windowThread() override { return mainThread_; }
  runtime::DialogPresenter& systemDialogs() override { return dialogs_; }
  /// Runs the message loop until the window is closed, then shuts down (shutDown()).
  void runLoop() override;
  void closeWindow() override;
  /// Once the loop has ended, in this order: held calls are answered with an error, open
  /// dialogs cancelled, the asset jobs still running waited for, the work queued for the
  /// main thread run (a dialog request in it answers "cancelled"), the web view closed.
  void shutDown();
  /// The browser process ended: the user is told, and the window closes.
  void viewLost();

  const WebViewLoader& loader_;
  Win32MainThread mainThread_;
  PoolJobs assetJobs_;
  Win32DialogPresenter dialogs_{mainThread_};
  std::shared_ptr<Window> window_;
  bool oleStarted_ = false;
};

}  // namespace tazu::desktop
