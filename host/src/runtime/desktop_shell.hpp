#pragma once
// The desktop shell as app/run.cpp drives it: one window with its web view, the bridge
// calls of its page, and the loop that runs until the window is closed.
//
// This base owns what every backend must do the same way: the calls that wait for the
// host's reply and their dropping when the page goes, the calls that come over the web
// view's message channel, which pages the window may show, where links go (the browser
// fallback included), and the events that reach only the app origin. A backend
// (platform/gtk, platform/win) supplies the window system's side through the hooks below:
// make the window, load a URL, run a script, the current URL, answer a held call, post a
// web message, open the system's browser.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/bridge_http.hpp"
#include "runtime/platform.hpp"

namespace tazu::runtime {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// A bridge call that a backend holds until the host answers it. Destroying it without
/// an answer drops the call (its page has gone): a backend whose web view would send an
/// unanswered request on elsewhere answers it then with an error reply (errorReply()).
class HeldCall {
 public:
  virtual ~HeldCall() = default;
  /// Main thread: finishes the request with this reply.
  virtual void answer(int status, const std::string& reason, const HttpHeaders& headers,
                      std::vector<std::uint8_t> body) = 0;
};

/// A whole reply as a held call is answered with.
struct HttpReply {
  int status = 200;
  std::string reason;
  HttpHeaders headers;
  std::vector<std::uint8_t> body;
};

/// Where a backend serves its page and takes its bridge calls.
struct ShellOrigins {
  std::string app;             // "tazu://localhost"
  std::string bridgeEndpoint;  // "tazu-ipc://localhost/": the page posts calls below it
};

class DesktopShell {
 public:
  explicit DesktopShell(ShellOrigins origins);
  virtual ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  /// The thread of the window system's loop, on which the host's replies and the web
  /// view's events are handled.
  MainThread& mainThread() { return windowThread(); }
  /// The system's file and message dialogs, modal to the window.
  DialogPresenter& dialogs() { return systemDialogs(); }
  /// Any thread may emit; the event reaches the window's page only while it is a page of
  /// the app origin.
  EventSink& events();
  const ShellOrigins& origins() const { return origins_; }

  /// Main thread: opens the window and its web view and starts loading the app page.
  /// Throws WindowError.
  void openWindow(const WindowOptions& window, WebViewOptions webView);

  /// Main thread: runs the loop until the window is closed, then tears the window down,
  /// cancelling open dialogs and dropping unanswered calls.
  void run() { runLoop(); }

  /// Main thread: closes the window as its close button would.
  void close() { closeWindow(); }

  /// Main thread: loads the window's app page again.
  void reloadPage();

 protected:
  // --- What each backend supplies. All on the main thread.

  /// Makes the window and its web view from the options (webView()) and starts loading
  /// `pageUrl`. Throws WindowError.
  virtual void makeWindow(const WindowOptions& window, const std::string& pageUrl) = 0;
  virtual void loadUrl(const std::string& url) = 0;
  virtual void runScript(const std::string& script) = 0;
  /// The URL the web view shows; empty when there is none.
  virtual std::string currentUrl() const = 0;
  /// Sends JSON text to the page over the web view's message channel.
  virtual void postWebMessage(const std::string& json) = 0;
  /// Opens a web address with the system's handler, without making the caller wait.
  virtual void openInBrowser(const std::string& url) = 0;

  // --- The shared logic that backends call. All on the main thread.

  const WebViewOptions& webOptions() const { return web_; }

  /// A request to the bridge origin, read into its HTTP form; `held` answers it.
  void receiveBridgeRequest(BridgeHttpRequest request, std::unique_ptr<HeldCall> held);
  /// A message the page posted over the web view's message channel, from the page at
  /// `sourceUrl`; calls in it get their replies the same way.
  void receiveWebMessage(std::string_view json, std::string_view sourceUrl);
  /// Whether the window may show `url`: pages of the app origin only.
  bool allowsNavigation(std::string_view url) const;
  /// A navigation of the window starts: the old page never gets the replies of its calls.
  void pageStarting();
  /// The new page is committed (the old one's scripts could still call until then): from
  /// the second load on, the host hears that the page it knew is gone.
  void pageCommitted();
  /// The web view's content process ended: the page and its calls are gone.
  void webProcessEnded();
  /// A link meant for a new window: web addresses go to the system's browser (or to the
  /// run options' opener); anything else is ignored.
  void openLink(const std::string& url);
  /// Drops every unanswered call.
  void dropCalls();
  /// The window is gone for good: calls are dropped, late replies and events go nowhere.
  void windowGone();

  /// The reply that fails a call in the page with `message`, headers and all: for a call
  /// that the backend could not hand on, or that it drops.
  HttpReply errorReply(const std::string& message) const;

 private:
  class Events;
  struct Life {
    DesktopShell* shell;
  };

  void hold(std::uint64_t id, std::unique_ptr<HeldCall> held, InvokeRequest call);
  void answer(std::uint64_t id, InvokeResponse response);
  HttpReply replyOf(InvokeResponse response) const;

  // --- What each backend supplies behind the public calls above.
  virtual MainThread& windowThread() = 0;
  virtual DialogPresenter& systemDialogs() = 0;
  virtual void runLoop() = 0;
  virtual void closeWindow() = 0;
  void emitScript(const std::string& script);

  ShellOrigins origins_;
  WindowOptions window_;
  WebViewOptions web_;
  std::unique_ptr<Events> events_;
  std::shared_ptr<Life> life_;  // replies and events hold it weakly; reset when the window goes
  std::map<std::uint64_t, std::unique_ptr<HeldCall>> calls_;
  std::uint64_t nextCall_ = 1;
  bool loadedOnce_ = false;
};

}  // namespace tazu::runtime
