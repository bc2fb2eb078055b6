#pragma once
// What the host core needs from the desktop platform, and nothing more.
// The WebKitGTK backend (src/platform/gtk) implements it; the headless bridge
// harness and the tests implement it with scripted answers. The Windows backend
// (src/platform/win, WebView2) implements the same three interfaces, and opens the
// window and its web view from the same options (below). Each backend's shell derives
// from runtime::DesktopShell (runtime/desktop_shell.hpp), which app/run.cpp drives;
// platform/desktop_shell.hpp makes this system's one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/call.hpp"

namespace tazu::runtime {

/// Runs work on the platform's main (window) thread. post() may be called from any thread.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> work) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "pdf"
};

struct OpenDialogRequest {
  std::string title;
  std::string defaultPath;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  bool recursive = false;
};

struct SaveDialogRequest {
  std::string title;
  std::string defaultPath;  // a bare name only proposes the name
  std::vector<FileFilter> filters;
};

struct MessageDialogRequest {
  std::string title;
  std::string message;
  std::string kind;  // "info", "warning" or "error"
  std::string okLabel;
  std::string cancelLabel;  // empty: a single button
};

/// Shows the system's dialogs, modal to the window. Every method is called off the
/// main thread and blocks until the user answers; implementations marshal to the
/// main thread themselves.
class DialogPresenter {
 public:
  virtual ~DialogPresenter() = default;
  /// The chosen paths; none when cancelled.
  virtual std::optional<std::vector<std::string>> open(const OpenDialogRequest& request) = 0;
  /// The chosen path; none when cancelled.
  virtual std::optional<std::string> save(const SaveDialogRequest& request) = 0;
  /// True when the user confirmed (the only button of a plain message counts as confirming).
  virtual bool message(const MessageDialogRequest& request) = 0;
};

/// Delivers host events to the page (for example the files dropped on the window).
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const std::string& payloadJson) = 0;
};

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

}  // namespace tazu::runtime

namespace tazu::desktop {

// The backends' shells (platform/*/desktop_shell.hpp) take these options by these names.
using runtime::AssetServer;
using runtime::CallHandler;
using runtime::ServedFile;
using runtime::WebViewOptions;
using runtime::WindowError;
using runtime::WindowOptions;

}  // namespace tazu::desktop
