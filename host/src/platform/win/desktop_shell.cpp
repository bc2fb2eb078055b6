#include "platform/win/desktop_shell.hpp"

#include <ole2.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <map>
#include <thread>

#include "WebView2.h"
#include "bridges/windows_path.hpp"
#include "platform/win/com_handler.hpp"
#include "platform/win/file_drop.hpp"
#include "platform/win/main_window.hpp"
#include "platform/win/missing_runtime.hpp"
#include "runtime/bridge_http.hpp"

namespace tazu::desktop {
namespace {

using bridges::win::narrow;
using bridges::win::widen;

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string hresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

std::string takeText(wchar_t* text) {
  CoTaskText owned{text};
  return text != nullptr ? narrow(text) : std::string();
}

/// Hands a web address to the system's handler on a thread of its own: the handler may take
/// seconds (a browser starting, a prompt), and the web view's handler must not wait for it.
void openInSystemBrowser(const std::string& url) {
  std::thread([target = widen(url)] {
    const bool comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (comStarted) CoUninitialize();
  }).detach();
}

/// A runtime missing at start shows as "file not found" from the loader.
bool meansNoRuntime(HRESULT result) { return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

std::vector<std::uint8_t> readAll(IStream* stream) {
  std::vector<std::uint8_t> bytes;
  if (stream == nullptr) return bytes;
  std::uint8_t chunk[64 * 1024];
  ULONG got = 0;
  while (SUCCEEDED(stream->Read(chunk, sizeof(chunk), &got)) && got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  return bytes;
}

runtime::BridgeHttpRequest readRequest(ICoreWebView2WebResourceRequest* request) {
  runtime::BridgeHttpRequest http;
  wchar_t* text = nullptr;
  request->get_Method(&text);
  http.method = takeText(text);
  text = nullptr;
  request->get_Uri(&text);
  http.path = requestPathOf(takeText(text), kBridgeOrigin);
  ComPtr<IStream> content;
  if (SUCCEEDED(request->get_Content(content.put()))) http.body = readAll(content.get());
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> each;
  if (SUCCEEDED(request->get_Headers(headers.put())) && SUCCEEDED(headers->GetIterator(each.put()))) {
    BOOL more = FALSE;
    for (each->get_HasCurrentHeader(&more); more; each->MoveNext(&more)) {
      wchar_t* name = nullptr;
      wchar_t* value = nullptr;
      if (FAILED(each->GetCurrentHeader(&name, &value))) break;
      std::string key = takeText(name);
      for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      http.headers[key] = takeText(value);
    }
  }
  return http;
}

class WindowEventSink final : public runtime::EventSink {
 public:
  WindowEventSink(Win32MainThread& mainThread, std::weak_ptr<DesktopShell::Window> window)
      : mainThread_(mainThread), window_(std::move(window)) {}
  void emit(const std::string& event, const std::string& payloadJson) override;
  void retarget(std::weak_ptr<DesktopShell::Window> window) { window_ = std::move(window); }

 private:
  Win32MainThread& mainThread_;
  std::weak_ptr<DesktopShell::Window> window_;
};

}  // namespace

/// The window "main" and its web view. Main thread only.
struct DesktopShell::Window : std::enable_shared_from_this<DesktopShell::Window> {
  struct PendingCall {
    ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
    ComPtr<ICoreWebView2Deferral> deferral;
  };

  Win32MainThread& mainThread;
  const WebViewLoader& loader;
  WindowOptions options;
  WebViewOptions web;
  std::unique_ptr<MainWindow> frame;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::map<std::uint64_t, PendingCall> calls;  // bridge calls waiting for the host's reply
  std::uint64_t nextCall = 1;
  bool loadedOnce = false;
  bool closedDuringStart = false;

  Window(Win32MainThread& thread, const WebViewLoader& webViewLoader, WindowOptions windowOptions,
         WebViewOptions webOptions)
      : mainThread(thread), loader(webViewLoader), options(std::move(windowOptions)), web(std::move(webOptions)) {}

  void createWebView();
  void focusWebView();
  void configure();
  void serveApp(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& url);
  void serveBridge(ICoreWebView2WebResourceRequestedEventArgs* args);
  void serveBridgeAnswering(ICoreWebView2WebResourceRequestedEventArgs* args);
  void respondError(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& text);
  void respond(ICoreWebView2WebResourceRequestedEventArgs* args, int status, const std::string& reason,
               const Headers& headers, const std::vector<std::uint8_t>& body);
  void answerCall(std::uint64_t id, runtime::InvokeResponse response);
  void dropCalls();
  void emit(const std::string& script);
  void teardown();
};

void WindowEventSink::emit(const std::string& event, const std::string& payloadJson) {
  mainThread_.post([window = window_, script = runtime::eventDispatchScript(event, payloadJson)] {
    if (const auto alive = window.lock()) alive->emit(script);
  });
}

DesktopShell::DesktopShell(const WebViewLoader& loader) : loader_(loader) {
  if (FAILED(OleInitialize(nullptr))) throw std::runtime_error("COM cannot be started on the window thread");
  oleStarted_ = true;
  events_ = std::make_unique<WindowEventSink>(mainThread_, std::weak_ptr<Window>());
}

DesktopShell::~DesktopShell() {
  if (window_) window_->teardown();
  window_.reset();
  if (oleStarted_) OleUninitialize();
}

runtime::EventSink& DesktopShell::events() { return *events_; }

HWND DesktopShell::window() const { return window_ && window_->frame ? window_->frame->handle() : nullptr; }

void DesktopShell::openWindow(const WindowOptions& options, WebViewOptions webView) {
  if (window_) throw WindowError("the window \"" + options.label + "\" is already open");
  // No runtime: the user is told before any window is made.
  if (installedWebViewRuntime(loader_).empty()) {
    showMissingRuntimeDialog();
    throw WindowError("the WebView2 runtime is not installed");
  }
  auto window = std::make_shared<Window>(mainThread_, loader_, options, std::move(webView));
  Window* self = window.get();
  MainWindowEvents events;
  events.resized = [self](const RECT& client) {
    if (self->controller) self->controller->put_Bounds(client);
  };
  events.moved = [self] {
    if (self->controller) self->controller->NotifyParentWindowPositionChanged();
  };
  events.focused = [self] { self->focusWebView(); };
  events.destroyed = [] { PostQuitMessage(0); };
  window->frame = std::make_unique<MainWindow>(options, std::move(events));
  dialogs_.setParent(window->frame->handle());
  window_ = window;  // close() reaches the window while its web view is being made
  try {
    window->createWebView();
  } catch (...) {
    dialogs_.setParent(nullptr);
    window->teardown();
    window_.reset();
    throw;
  }
  static_cast<WindowEventSink&>(*events_).retarget(window_);
}

void DesktopShell::Window::createWebView() {
  // The environment and the controller are made asynchronously; the window's messages are
  // dispatched until both are there, so start-up can still fail with a plain error. What
  // the completions report lives apart from this frame: when the user closes the window
  // meanwhile, start-up ends here and a completion that comes later finds nobody waiting.
  struct Creation {
    HRESULT outcome = S_OK;
    bool done = false;
    bool abandoned = false;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
  };
  const auto creation = std::make_shared<Creation>();
  const std::wstring dataFolder = web.dataFolder.wstring();
  const HWND parent = frame->handle();
  auto* made = newHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [parent, creation](HRESULT result, ICoreWebView2Environment* created) -> HRESULT {
        if (creation->abandoned) return S_OK;
        if (FAILED(result) || created == nullptr) {
          creation->outcome = FAILED(result) ? result : E_FAIL;
          creation->done = true;
          return S_OK;
        }
        creation->environment = ComPtr<ICoreWebView2Environment>::retain(created);
        auto* controllerMade = newHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [creation](HRESULT status, ICoreWebView2Controller* ready) -> HRESULT {
              if (creation->abandoned) {
                if (ready != nullptr) ready->Close();
                return S_OK;
              }
              if (SUCCEEDED(status) && ready != nullptr) {
                creation->controller = ComPtr<ICoreWebView2Controller>::retain(ready);
              } else {
                creation->outcome = FAILED(status) ? status : E_FAIL;
              }
              creation->done = true;
              return S_OK;
            });
        const HRESULT started = created->CreateCoreWebView2Controller(parent, controllerMade);
        controllerMade->Release();
        if (FAILED(started)) {
          creation->outcome = started;
          creation->done = true;
        }
        return S_OK;
      });
  const HRESULT started = loader.createEnvironment(nullptr, dataFolder.c_str(), nullptr, made);
  made->Release();
  if (FAILED(started)) {
    creation->outcome = started;
    creation->done = true;
  }
  MSG message;
  while (!creation->done && frame->handle() != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (!creation->done) {
    creation->abandoned = true;
    // Closed by the user while the web view was being made: a normal end, not a failure.
    if (frame->handle() == nullptr) {
      closedDuringStart = true;
      return;
    }
    throw WindowError("the window thread was told to quit while the web view was being made");
  }
  environment = std::move(creation->environment);
  controller = std::move(creation->controller);
  const HRESULT outcome = creation->outcome;
  if (FAILED(outcome)) {
    if (meansNoRuntime(outcome)) {
      frame.reset();
      showMissingRuntimeDialog();
      throw WindowError("the WebView2 runtime is not installed");
    }
    throw WindowError("the web view cannot be created (" + hresultText(outcome) + ")");
  }
  if (frame->handle() == nullptr) {
    closedDuringStart = true;
    return;
  }
  if (FAILED(controller->get_CoreWebView2(view.put()))) throw WindowError("the web view cannot be reached");
  configure();
  RECT client{};
  GetClientRect(frame->handle(), &client);
  controller->put_Bounds(client);
  controller->put_IsVisible(TRUE);
  // The keyboard goes to the page at once when the window is in front, so that its
  // shortcuts work before the first click; later activations move it there again.
  if (GetForegroundWindow() == frame->handle()) focusWebView();
  view->Navigate(widen(appPageUrl(options.page)).c_str());
}

void DesktopShell::Window::configure() {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put()))) {
    settings->put_AreDevToolsEnabled(web.allowAutomation ? TRUE : FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // The page's own shortcuts (Ctrl+O, Ctrl+Z, ...) reach it: no browser keys.
    if (auto keys = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }
  if (!web.initScript.empty()) view->AddScriptToExecuteOnDocumentCreated(widen(onAppOriginOnly(web.initScript)).c_str(), nullptr);

  auto weak = weak_from_this();
  EventRegistrationToken token{};
  for (const std::string_view origin : {kAppOrigin, kBridgeOrigin}) {
    view->AddWebResourceRequestedFilter(widen(std::string(origin) + "/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  auto* requested = newHandler<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        const auto self = weak.lock();
        ComPtr<ICoreWebView2WebResourceRequest> request;
        if (!self || FAILED(args->get_Request(request.put()))) return S_OK;
        wchar_t* uri = nullptr;
        request->get_Uri(&uri);
        const std::string url = takeText(uri);
        if (isOnOrigin(url, kBridgeOrigin)) {
          self->serveBridgeAnswering(args);
        } else if (isOnOrigin(url, kAppOrigin)) {
          self->serveApp(args, url);
        }
        return S_OK;
      });
  view->add_WebResourceRequested(requested, &token);
  requested->Release();

  // The page stays on the app origin.
  auto* navigating = newHandler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        wchar_t* uri = nullptr;
        args->get_Uri(&uri);
        if (!isOnOrigin(takeText(uri), kAppOrigin)) {
          args->put_Cancel(TRUE);
          return S_OK;
        }
        if (const auto self = weak.lock()) {
          // A new page never gets the old page's replies, and what the old one held can go.
          self->dropCalls();
          if (std::exchange(self->loadedOnce, true) && self->web.onPageGone) self->web.onPageGone();
        }
        return S_OK;
      });
  view->add_NavigationStarting(navigating, &token);
  navigating->Release();

  // A link meant for a new window (target "_blank"): web addresses go to the system's browser.
  auto* newWindow = newHandler<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        args->put_Handled(TRUE);  // no second window
        wchar_t* uri = nullptr;
        args->get_Uri(&uri);
        const std::string target = takeText(uri);
        const auto self = weak.lock();
        if (!self || !opensInSystemBrowser(target)) return S_OK;
        if (self->web.openExternal) {
          self->web.openExternal(target);
        } else {
          openInSystemBrowser(target);
        }
        return S_OK;
      });
  view->add_NewWindowRequested(newWindow, &token);
  newWindow->Release();

  auto* failed = newHandler<ICoreWebView2ProcessFailedEventHandler>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
        std::fprintf(stderr, "tazu: the web view's process ended\n");
        if (const auto self = weak.lock()) {
          self->dropCalls();
          if (self->web.onWebProcessEnded) self->web.onWebProcessEnded();
        }
        return S_OK;
      });
  view->add_ProcessFailed(failed, &token);
  failed->Release();

  if (web.onFilesDropped) {
    takeFileDrops(frame->handle(), [weak](const std::vector<std::string>& paths, double x, double y) {
      if (const auto self = weak.lock()) self->web.onFilesDropped(paths, x, y);
    });
  }
}

void DesktopShell::Window::respond(ICoreWebView2WebResourceRequestedEventArgs* args, int status,
                                   const std::string& reason, const Headers& headers,
                                   const std::vector<std::uint8_t>& body) {
  auto stream = ComPtr<IStream>::adopt(SHCreateMemStream(body.empty() ? nullptr : body.data(), static_cast<UINT>(body.size())));
  std::string headerText;
  for (const auto& [name, value] : headers) headerText += name + ": " + value + "\r\n";
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment->CreateWebResourceResponse(stream.get(), status, widen(reason).c_str(),
                                                       widen(headerText).c_str(), response.put()))) {
    args->put_Response(response.get());
  }
}

void DesktopShell::Window::serveApp(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& url) {
  auto served = web.serveAsset ? web.serveAsset(requestPathOf(url, kAppOrigin)) : std::nullopt;
  if (!served) return respond(args, 404, "Not Found", {{"Content-Type", "text/plain"}}, {});
  respond(args, 200, "OK", {{"Content-Type", served->contentType}}, served->bytes);
}

void DesktopShell::Window::serveBridge(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put()))) return;
  auto read = runtime::readBridgeRequest(readRequest(request.get()), kAppOrigin);
  if (auto* answer = std::get_if<runtime::BridgeHttpAnswer>(&read)) {
    Headers headers = runtime::bridgeCorsHeaders(kAppOrigin);
    headers.emplace_back("Content-Type", "text/plain");
    return respond(args, answer->status, answer->reason, headers, {});
  }
  PendingCall pending;
  pending.args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args);
  if (FAILED(args->GetDeferral(pending.deferral.put()))) return;
  const std::uint64_t id = nextCall++;
  calls.emplace(id, std::move(pending));
  if (!web.handleCall) return;
  // The reply may come on any thread, or never (a call with a wrong key gets none).
  web.handleCall(std::move(std::get<runtime::InvokeRequest>(read)),
                 [weak = weak_from_this(), thread = &mainThread, id](runtime::InvokeResponse response) {
                   thread->post([weak, id, response = std::move(response)]() mutable {
                     if (const auto self = weak.lock()) self->answerCall(id, std::move(response));
                   });
                 });
}

void DesktopShell::Window::serveBridgeAnswering(ICoreWebView2WebResourceRequestedEventArgs* args) {
  // A call the host could not take (its body could not be copied, say) still gets an
  // answer, an error reply, so the page's caller is not left waiting.
  const std::uint64_t before = nextCall;
  try {
    serveBridge(args);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tazu: a bridge call failed in the web view's handler: %s\n", error.what());
    const auto held = calls.find(before);
    if (held != calls.end()) {
      PendingCall pending = std::move(held->second);
      calls.erase(held);
      respondError(args, error.what());
      pending.deferral->Complete();
    } else {
      respondError(args, error.what());
    }
  }
}

void DesktopShell::Window::respondError(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& text) {
  const runtime::InvokeResponse response = runtime::InvokeResponse::error(text);
  const runtime::ReplyHead head = runtime::replyHead(response);
  Headers headers = runtime::bridgeCorsHeaders(kAppOrigin);
  headers.emplace_back("Content-Type", head.contentType);
  respond(args, head.status, head.reason, headers, response.body);
}

void DesktopShell::Window::focusWebView() {
  if (controller) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void DesktopShell::Window::answerCall(std::uint64_t id, runtime::InvokeResponse response) {
  const auto found = calls.find(id);
  if (found == calls.end()) return;
  PendingCall pending = std::move(found->second);
  calls.erase(found);
  const runtime::ReplyHead head = runtime::replyHead(response);
  Headers headers = runtime::bridgeCorsHeaders(kAppOrigin);
  headers.emplace_back("Content-Type", head.contentType);
  respond(pending.args.get(), head.status, head.reason, headers, response.body);
  pending.deferral->Complete();
}

void DesktopShell::Window::dropCalls() {
  // Completing without a response lets the request fail in the page, which has gone.
  auto dropped = std::move(calls);
  calls.clear();
  for (auto& [id, pending] : dropped) pending.deferral->Complete();
}

void DesktopShell::Window::emit(const std::string& script) {
  if (!view) return;
  wchar_t* uri = nullptr;
  view->get_Source(&uri);
  if (!isOnOrigin(takeText(uri), kAppOrigin)) return;
  view->ExecuteScript(widen(script).c_str(), nullptr);
}

void DesktopShell::Window::teardown() {
  dropCalls();
  if (frame && frame->handle()) releaseFileDrops(frame->handle());
  if (controller) controller->Close();
  view.reset();
  controller.reset();
  environment.reset();
  frame.reset();
}

void DesktopShell::run() {
  MSG message;
  if (window() == nullptr) {
    // Closed while it was being made: only the quit message of its end is left to take.
    PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  } else {
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  dialogs_.closeAll();
  if (window_) window_->teardown();
  window_.reset();
}

void DesktopShell::close() {
  if (const HWND handle = window()) PostMessageW(handle, WM_CLOSE, 0, 0);
}

void DesktopShell::reloadPage() {
  if (window_ && window_->view) window_->view->Navigate(widen(appPageUrl(window_->options.page)).c_str());
}

}  // namespace tazu::desktop
