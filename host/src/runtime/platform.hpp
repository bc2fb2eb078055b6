#pragma once
// What the host core needs from the desktop platform, and nothing more.
// The WebKitGTK backend (src/platform/gtk) implements it; the headless bridge
// harness and the tests implement it with scripted answers. A Windows/WebView2
// backend would implement the same three interfaces.

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace tazu::runtime
