#pragma once
// The WebKitGTK desktop shell: GTK start-up, the window with its web view, the app and
// bridge origins, and the main loop. Only this folder knows GTK and WebKitGTK.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/dialogs.hpp"

typedef struct _WebKitWebView WebKitWebView;
#include "platform/gtk/main_thread.hpp"
#include "runtime/call.hpp"
#include "runtime/platform.hpp"

namespace tazu::desktop {

class DesktopShell {
 public:
  /// Starts GTK on the calling thread, which becomes the main thread. Throws
  /// std::runtime_error when there is no display to connect to.
  DesktopShell();
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  GlibMainThread& mainThread() { return mainThread_; }
  GtkDialogPresenter& dialogs() { return dialogs_; }
  runtime::EventSink& events();

  /// Main thread: opens the window and starts loading its page. Throws WindowError.
  void openWindow(const WindowOptions& window, WebViewOptions webView);

  /// Main thread: runs the loop until the window is closed, then tears the window down,
  /// cancelling open dialogs and dropping unanswered calls.
  void run();

  /// Main thread: closes the window as its close button would.
  void close();

  /// Main thread: loads the window's app page again.
  void reloadPage();

  /// The window and web view, for tests of this shell; none once closed.
  GtkWindow* window() const;
  WebKitWebView* webView() const;

  struct Window;

 private:
  void windowClosed();

  GlibMainThread mainThread_;
  GMainLoop* loop_ = nullptr;
  GtkDialogPresenter dialogs_{mainThread_};
  std::unique_ptr<Window> window_;
  std::unique_ptr<runtime::EventSink> events_;
};

}  // namespace tazu::desktop
