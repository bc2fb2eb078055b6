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

/// The window to open. Sizes are logical pixels of the client area.
struct WindowOptions {
  std::string label = "main";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  bool resizable = true;
  bool decorated = true;
  bool visible = true;
  std::string page = "index.html";  // app-relative
  /// Straight-alpha RGBA rows, top to bottom; borrowed for the life of the process.
  const std::uint8_t* iconRgba = nullptr;
  int iconWidth = 0;
  int iconHeight = 0;
};

/// One file of the app origin.
struct ServedFile {
  std::vector<std::uint8_t> bytes;
  std::string contentType;
};
/// Answers a request path of the app origin ("/", "/assets/x.js"); none: cannot be served.
/// Called on worker threads.
using AssetServer = std::function<std::optional<ServedFile>(std::string_view requestPath)>;
/// Handles one bridge call; the reply may come on any thread, or never.
using CallHandler = std::function<void(runtime::InvokeRequest, runtime::ReplyFn)>;

struct WebViewOptions {
  std::filesystem::path dataFolder;  // local storage and the rest of the web view's data
  AssetServer serveAsset;
  CallHandler handleCall;
  std::string initScript;        // runs before any page script, on pages of the app origin only
  bool allowAutomation = false;  // test build only: WebDriver may drive the web view
  bool echoConsole = false;      // test build only: the page's console on standard output
  /// Opens a web address in the system's browser; empty: the desktop's default handler.
  std::function<void(const std::string& url)> openExternal;
  /// Receives the files dropped on the window (the page never sees them), with the drop
  /// point in the web view's logical pixels.
  std::function<void(const std::vector<std::string>& paths, double x, double y)> onFilesDropped;
  /// The page was replaced by a new load (a reload or another page): what it held can go.
  std::function<void()> onPageGone;
  /// The web view's content process ended (it crashed or the system ended it): the page
  /// is gone and the view stays empty until it is loaded again (reloadPage).
  std::function<void()> onWebProcessEnded;
};

/// Failure to make the window or its web view.
class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
