#pragma once
// The WebKitGTK desktop shell: GTK start-up, the window with its web view, the app and
// bridge schemes, and the main loop. Only this folder knows GTK and WebKitGTK; what both
// backends share lives in runtime/desktop_shell.hpp.

#include <memory>
#include <string>

#include "platform/gtk/dialogs.hpp"

typedef struct _WebKitWebView WebKitWebView;
#include "platform/gtk/main_thread.hpp"
#include "runtime/desktop_shell.hpp"
#include "runtime/platform.hpp"

namespace tazu::desktop {

class GtkShell final : public runtime::DesktopShell {
 public:
  /// Starts GTK on the calling thread, which becomes the main thread. Throws
  /// std::runtime_error when there is no display to connect to.
  GtkShell();
  ~GtkShell() override;

  /// The window and web view, for tests of this shell; none once closed.
  GtkWindow* window() const;
  WebKitWebView* webView() const;

  struct Window;

 protected:
  void makeWindow(const runtime::WindowOptions& window, const std::string& pageUrl) override;
  void loadUrl(const std::string& url) override;
  void runScript(const std::string& script) override;
  std::string currentUrl() const override;
  void postWebMessage(const std::string& json) override;
  void openInBrowser(const std::string& url) override;

 private:
  runtime::MainThread& windowThread() override { return mainThread_; }
  runtime::DialogPresenter& systemDialogs() override { return dialogs_; }
  void runLoop() override;
  void closeWindow() override;
  void windowClosed();

  GlibMainThread mainThread_;
  GMainLoop* loop_ = nullptr;
  GtkDialogPresenter dialogs_{mainThread_};
  std::unique_ptr<Window> window_;
};

}  // namespace tazu::desktop
