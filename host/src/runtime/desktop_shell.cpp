#include "runtime/desktop_shell.hpp"

#include <cstdio>
#include <exception>

#include "runtime/web_origins.hpp"

namespace tazu::runtime {

/// The shell's event sink. Any thread may emit: the script is handed to the main thread,
/// and runs there if the window is still there and shows a page of the app origin.
class DesktopShell::Events final : public EventSink {
 public:
  void emit(const std::string& event, const std::string& payloadJson) override {
    MainThread* thread = nullptr;
    std::weak_ptr<Life> life;
    {
      std::lock_guard lock(mutex_);
      thread = thread_;
      life = life_;
    }
    if (thread == nullptr) return;
    thread->post([life = std::move(life), script = eventDispatchScript(event, payloadJson)] {
      if (const auto alive = life.lock()) alive->shell->emitScript(script);
    });
  }
  void retarget(MainThread* thread, std::weak_ptr<Life> life) {
    std::lock_guard lock(mutex_);
    thread_ = thread;
    life_ = std::move(life);
  }

 private:
  std::mutex mutex_;
  MainThread* thread_ = nullptr;
  std::weak_ptr<Life> life_;
};

namespace {

/// A call that came over the message channel: its reply goes back the same way.
class MessageCall final : public HeldCall {
 public:
  MessageCall(std::uint64_t pageId, std::function<void(const std::string&)> post)
      : pageId_(pageId), post_(std::move(post)) {}
  void answer(int status, const std::string&, const HttpHeaders& headers, std::vector<std::uint8_t> body) override {
    std::string type;
    for (const auto& [name, value] : headers) {
      if (name == "Content-Type") type = value;
    }
    post_(bridgeMessageReply(pageId_, status, type, body));
  }

 private:
  std::uint64_t pageId_;
  std::function<void(const std::string&)> post_;
};

HttpHeaders replyHeaders(std::string_view appOrigin, const char* contentType) {
  HttpHeaders headers = bridgeCorsHeaders(appOrigin);
  headers.emplace_back("Content-Type", contentType);
  return headers;
}

}  // namespace

DesktopShell::DesktopShell(ShellOrigins origins)
    : origins_(std::move(origins)), events_(std::make_unique<Events>()) {}

DesktopShell::~DesktopShell() = default;

EventSink& DesktopShell::events() { return *events_; }

void DesktopShell::openWindow(const WindowOptions& window, WebViewOptions webView) {
  if (life_) throw WindowError("the window \"" + window.label + "\" is already open");
  window_ = window;
  web_ = std::move(webView);
  life_ = std::make_shared<Life>(Life{this});
  events_->retarget(&mainThread(), life_);
  try {
    makeWindow(window_, appPageUrl(origins_.app, window_.page));
  } catch (...) {
    windowGone();
    throw;
  }
}

void DesktopShell::reloadPage() {
  if (life_) loadUrl(appPageUrl(origins_.app, window_.page));
}

void DesktopShell::receiveBridgeRequest(BridgeHttpRequest request, std::unique_ptr<HeldCall> held) {
  auto read = readBridgeRequest(std::move(request), origins_.app);
  if (const auto* now = std::get_if<BridgeHttpAnswer>(&read)) {
    return held->answer(now->status, now->reason, replyHeaders(origins_.app, "text/plain"), {});
  }
  hold(nextCall_++, std::move(held), std::move(std::get<InvokeRequest>(read)));
}

void DesktopShell::receiveWebMessage(std::string_view json, std::string_view sourceUrl) {
  auto message = readBridgeMessage(json, sourceUrl);
  if (!message) return;  // not a call of this page's client
  // Replies go to the app origin's page only, as the bridge origin's CORS headers let only
  // that page read them.
  auto held = std::make_unique<MessageCall>(message->id, [this](const std::string& reply) {
    if (isOnOrigin(currentUrl(), origins_.app)) postWebMessage(reply);
  });
  receiveBridgeRequest(std::move(message->request), std::move(held));
}

void DesktopShell::hold(std::uint64_t id, std::unique_ptr<HeldCall> held, InvokeRequest call) {
  calls_.emplace(id, std::move(held));
  if (!web_.handleCall) return;
  // The reply may come on any thread, or never (a call with a wrong key gets none).
  try {
    web_.handleCall(std::move(call), [life = std::weak_ptr<Life>(life_), thread = &mainThread(), id](InvokeResponse response) {
      thread->post([life, id, response = std::move(response)]() mutable {
        if (const auto alive = life.lock()) alive->shell->answer(id, std::move(response));
      });
    });
  } catch (const std::exception& error) {
    // The call could not be handed on: the page hears of it instead of waiting.
    std::fprintf(stderr, "tazu: a bridge call could not be taken: %s\n", error.what());
    answer(id, InvokeResponse::error(error.what()));
  }
}

void DesktopShell::answer(std::uint64_t id, InvokeResponse response) {
  const auto found = calls_.find(id);
  if (found == calls_.end()) return;  // dropped with its page
  const std::unique_ptr<HeldCall> held = std::move(found->second);
  calls_.erase(found);
  HttpReply reply = replyOf(std::move(response));
  held->answer(reply.status, reply.reason, reply.headers, std::move(reply.body));
}

HttpReply DesktopShell::replyOf(InvokeResponse response) const {
  const ReplyHead head = replyHead(response);
  // A file's bytes are moved on, not copied: they may be a few hundred megabytes.
  return HttpReply{head.status, head.reason, replyHeaders(origins_.app, head.contentType), std::move(response.body)};
}

HttpReply DesktopShell::errorReply(const std::string& message) const {
  return replyOf(InvokeResponse::error(message));
}

bool DesktopShell::allowsNavigation(std::string_view url) const { return isOnOrigin(url, origins_.app); }

void DesktopShell::pageStarting() { dropCalls(); }

void DesktopShell::pageCommitted() {
  dropCalls();
  if (std::exchange(loadedOnce_, true) && web_.onPageGone) web_.onPageGone();
}

void DesktopShell::webProcessEnded() {
  dropCalls();
  if (web_.onWebProcessEnded) web_.onWebProcessEnded();
}

void DesktopShell::openLink(const std::string& url) {
  if (!opensInSystemBrowser(url)) return;
  if (web_.openExternal) {
    web_.openExternal(url);
  } else {
    openInBrowser(url);
  }
}

void DesktopShell::dropCalls() {
  auto dropped = std::move(calls_);
  calls_.clear();
}

void DesktopShell::windowGone() {
  events_->retarget(nullptr, {});
  life_.reset();
  dropCalls();
}

void DesktopShell::emitScript(const std::string& script) {
  if (isOnOrigin(currentUrl(), origins_.app)) runScript(script);
}

}  // namespace tazu::runtime
