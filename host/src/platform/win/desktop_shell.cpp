#include "platform/win/desktop_shell.hpp"

#include <ole2.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <exception>
#include <thread>

#include <nlohmann/json.hpp>

#include "WebView2.h"
#include "platform/desktop_shell.hpp"
#include "platform/win/com_handler.hpp"
#include "platform/win/file_drop.hpp"
#include "platform/win/main_window.hpp"
#include "platform/win/missing_runtime.hpp"
#include "runtime/bridge_http.hpp"
#include "runtime/utf16.hpp"
#include "runtime/web_origins.hpp"

namespace tazu::desktop {
namespace {

using runtime::narrow;
using runtime::widen;

using Headers = runtime::HttpHeaders;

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
    // The thread ends at once: the handler must be done with the address before it returns.
    SHELLEXECUTEINFOW open{};
    open.cbSize = sizeof open;
    open.fMask = SEE_MASK_NOASYNC;
    open.lpVerb = L"open";
    open.lpFile = target.c_str();
    open.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&open);
    if (comStarted) CoUninitialize();
  }).detach();
}

/// Registers `body` as the web view's handler of one event: `add` is the view's add_ method
/// of that event, `iid` its handler's interface.
template <typename Handler, typename Body>
void listen(ICoreWebView2* view, HRESULT (STDMETHODCALLTYPE ICoreWebView2::*add)(Handler*, EventRegistrationToken*),
            const IID& iid, Body body) {
  const auto handler = ComPtr<Handler>::adopt(newHandler<Handler>(iid, std::move(body)));
  EventRegistrationToken token{};
  (view->*add)(handler.get(), &token);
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
  http.path = runtime::requestPathOf(takeText(text), kBridgeOrigin);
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

/// Sets the response of a request of the web view.
void respond(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
             const runtime::HttpReply& reply) {
  auto stream = ComPtr<IStream>::adopt(
      SHCreateMemStream(reply.body.empty() ? nullptr : reply.body.data(), static_cast<UINT>(reply.body.size())));
  std::string headerText;
  for (const auto& [name, value] : reply.headers) headerText += name + ": " + value + "\r\n";
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (environment != nullptr &&
      SUCCEEDED(environment->CreateWebResourceResponse(stream.get(), reply.status, widen(reply.reason).c_str(),
                                                       widen(headerText).c_str(), response.put()))) {
    args->put_Response(response.get());
  }
}

/// What a request of the app or bridge origin gets that nothing else answers. A request
/// that the handler leaves without a response goes on to the network as it is (its
/// headers and body with it), so every one gets at least this.
runtime::HttpReply unavailable() { return {503, "Service Unavailable", {{"Content-Type", "text/plain"}}, {}}; }

/// One request of the web view, answered on the window thread: a response made from the
/// environment, then the deferral completed. Dropped unanswered, it is answered with
/// `ifDropped` before its deferral completes.
class DeferredRequest {
 public:
  DeferredRequest(ComPtr<ICoreWebView2Environment> environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                  std::shared_ptr<const runtime::HttpReply> ifDropped)
      : environment_(std::move(environment)),
        args_(ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args)),
        ifDropped_(std::move(ifDropped)) {
    if (FAILED(args->GetDeferral(deferral_.put()))) throw std::runtime_error("the request cannot be deferred");
  }
  DeferredRequest(const DeferredRequest&) = delete;
  DeferredRequest& operator=(const DeferredRequest&) = delete;
  ~DeferredRequest() {
    if (!deferral_) return;
    respond(environment_.get(), args_.get(), *ifDropped_);
    deferral_->Complete();
  }
  void answer(const runtime::HttpReply& reply) {
    respond(environment_.get(), args_.get(), reply);
    std::exchange(deferral_, {})->Complete();
  }

 private:
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args_;
  ComPtr<ICoreWebView2Deferral> deferral_;
  std::shared_ptr<const runtime::HttpReply> ifDropped_;
};

/// A bridge call held until the host's reply.
class BridgeCall final : public runtime::HeldCall {
 public:
  explicit BridgeCall(std::unique_ptr<DeferredRequest> request) : request_(std::move(request)) {}
  void answer(int status, const std::string& reason, const Headers& headers, std::vector<std::uint8_t> body) override {
    request_->answer({status, reason, headers, std::move(body)});
  }

 private:
  std::unique_ptr<DeferredRequest> request_;
};

/// A file of the app origin, read on a worker thread of the system's pool and answered
/// back on the window thread. Only the window thread touches the web view's objects. The
/// shell waits for every job (`jobs`) before its main thread goes.
struct AssetJob {
  AssetServer serve;
  std::string path;
  Win32MainThread* thread;
  PoolJobs* jobs;
  std::weak_ptr<void> window;
  std::unique_ptr<DeferredRequest> request;
  std::optional<ServedFile> file;
};

void CALLBACK serveAssetJob(PTP_CALLBACK_INSTANCE, void* context) {
  std::shared_ptr<AssetJob> job(static_cast<AssetJob*>(context));
  try {
    if (job->serve) job->file = job->serve(job->path);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tazu: %s could not be served: %s\n", job->path.c_str(), error.what());
  }
  // The job goes to the window thread whole: the web view's objects in it are released there.
  Win32MainThread* thread = job->thread;
  PoolJobs* jobs = job->jobs;
  thread->post([job = std::move(job)] {
    if (job->window.expired()) return;  // answered as dropped as the job goes
    if (!job->file) return job->request->answer({404, "Not Found", {{"Content-Type", "text/plain"}}, {}});
    job->request->answer({200, "OK", {{"Content-Type", job->file->contentType}}, std::move(job->file->bytes)});
  });
  jobs->finished();
}

}  // namespace

std::string onAppOriginOnly(std::string_view script) {
  const nlohmann::json origin = std::string(kAppOrigin);
  return "if (window.location.origin === " + origin.dump() + ") {\n" + std::string(script) + "\n}";
}

bool retriesController(HRESULT failure, int attempt) {
  return failure != HRESULT_FROM_WIN32(ERROR_INVALID_STATE) && attempt < kWebViewAttempts;
}

ProcessFailure processFailureOf(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return ProcessFailure::ViewLost;
    // A page that hangs is treated as one whose process ended: the runtime repeats the
    // report every few seconds while it hangs, and a page that still hangs after it was
    // loaded again is given up (runtime/view_restarts.hpp).
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return ProcessFailure::PageEnded;
    default:
      return ProcessFailure::Ignore;
  }
}

runtime::MessageDialogRequest viewLostMessage() {
  runtime::MessageDialogRequest request;
  request.title = "Tazu";
  request.message =
      "The view stopped unexpectedly and cannot be restarted, so Tazu closes. Your marks are saved; start Tazu "
      "again to go on.";
  request.kind = "error";
  return request;
}

std::wstring startFailureText(const std::string& report, HRESULT failure, const std::wstring& dataFolder) {
  std::wstring text = L"Tazu cannot open its window: " + widen(report) + L".";
  std::wstring advice;
  if (failure == E_ACCESSDENIED || failure == E_UNEXPECTED) {
    advice = L"The web view may not use its data folder " + dataFolder + L". Make sure that you may write there.";
  } else if (failure == HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)) {
    advice = L"The web view's data folder " + dataFolder + L" cannot be made: a file of that name is in the way.";
  } else if (failure == HRESULT_FROM_WIN32(ERROR_INVALID_STATE)) {
    advice = L"Another program uses the web view's data folder " + dataFolder +
             L" with other settings. Close it and start Tazu again.";
  } else if (failure == HRESULT_FROM_WIN32(ERROR_DISK_FULL)) {
    advice = L"The WebView2 Runtime is in the middle of an update. Start Tazu again later, or restart Windows.";
  } else if (failure == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED)) {
    advice = L"The WebView2 Runtime was uninstalled while Tazu started. Install it again and start Tazu.";
  }
  return advice.empty() ? text : text + L"\n\n" + advice;
}

void PoolJobs::started() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void PoolJobs::finished() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

void PoolJobs::waitForAll() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

namespace {

/// The runtime is missing; the user has been told in its own dialog.
class RuntimeMissing : public WindowError {
 public:
  RuntimeMissing() : WindowError("the WebView2 runtime is not installed") {}
};

/// The environment or the controller failed with `code`.
class CreationFailed : public WindowError {
 public:
  explicit CreationFailed(HRESULT failure) : WindowError("the web view cannot be created (" + hresultText(failure) + ")"), code(failure) {}
  HRESULT code;
};

/// One attempt at the environment and its controller. What the completions report lives
/// apart from the frame that waits: when the user closes the window meanwhile, start-up
/// ends there, and a completion that comes later finds nobody waiting.
struct Creation {
  HRESULT outcome = S_OK;
  bool environmentFailed = false;
  bool done = false;
  bool abandoned = false;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;

  void fail(HRESULT result, bool inEnvironment) {
    outcome = FAILED(result) ? result : E_FAIL;
    environmentFailed = inEnvironment;
    done = true;
  }
};

}  // namespace

/// The window "main" and its web view. Main thread only.
struct Win32Shell::Window : std::enable_shared_from_this<Win32Shell::Window> {
  Win32Shell& shell;
  const WebViewLoader& loader;
  WindowOptions options;
  WebViewOptions web;
  std::unique_ptr<MainWindow> frame;
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  /// What a request gets that is dropped unanswered: an asset, a bridge call.
  const std::shared_ptr<const runtime::HttpReply> assetDropped;
  const std::shared_ptr<const runtime::HttpReply> callDropped;

  Window(Win32Shell& owner, WindowOptions windowOptions, WebViewOptions webOptions)
      : shell(owner),
        loader(owner.loader_),
        options(std::move(windowOptions)),
        web(std::move(webOptions)),
        assetDropped(std::make_shared<const runtime::HttpReply>(unavailable())),
        callDropped(std::make_shared<const runtime::HttpReply>(
            owner.errorReply("the call was dropped: its page was left or its window closed"))) {}

  void createWebView(const std::string& pageUrl);
  std::shared_ptr<Creation> attempt();
  void configure();
  void focusWebView();
  bool serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void serveApp(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& url);
  void serveBridge(ICoreWebView2WebResourceRequestedEventArgs* args, ICoreWebView2WebResourceRequest* request);
  void teardown();
};

Win32Shell::Win32Shell(const WebViewLoader& loader)
    : runtime::DesktopShell({std::string(kAppOrigin), std::string(kBridgeEndpoint)}), loader_(loader) {
  if (FAILED(OleInitialize(nullptr))) throw std::runtime_error("COM cannot be started on the window thread");
  oleStarted_ = true;
}

Win32Shell::~Win32Shell() {
  shutDown();
  // What the shutdown itself queued (the host's last replies) goes before COM does.
  mainThread_.drain();
  if (oleStarted_) OleUninitialize();
}

HWND Win32Shell::window() const { return window_ && window_->frame ? window_->frame->handle() : nullptr; }

void Win32Shell::makeWindow(const WindowOptions& options, const std::string& pageUrl) {
  if (window_) throw WindowError("the window \"" + options.label + "\" is already open");
  // No runtime: the user is told before any window is made.
  if (installedWebViewRuntime(loader_).empty()) {
    showMissingRuntimeDialog();
    throw RuntimeMissing();
  }
  auto window = std::make_shared<Window>(*this, options, webOptions());
  Window* self = window.get();
  MainWindowEvents events;
  events.resized = [self](const RECT& client) {
    if (self->controller) self->controller->put_Bounds(client);
  };
  events.moved = [self] {
    if (self->controller) self->controller->NotifyParentWindowPositionChanged();
  };
  events.focused = [self] { self->focusWebView(); };
  events.destroyed = [this] {
    windowGone();
    PostQuitMessage(0);
  };
  try {
    window->frame = std::make_unique<MainWindow>(options, std::move(events));
    dialogs_.setParent(window->frame->handle());
    window_ = window;  // close() reaches the window while its web view is being made
    window->createWebView(pageUrl);
  } catch (const std::exception& error) {
    dialogs_.setParent(nullptr);
    window->teardown();
    window_.reset();
    // A failure that would otherwise show nothing at all: the window just vanishes.
    if (dynamic_cast<const RuntimeMissing*>(&error) == nullptr) {
      const auto* failed = dynamic_cast<const CreationFailed*>(&error);
      showErrorDialog(startFailureText(error.what(), failed != nullptr ? failed->code : S_OK,
                                       webOptions().dataFolder.wstring()));
    }
    throw;
  }
}

std::shared_ptr<Creation> Win32Shell::Window::attempt() {
  const auto creation = std::make_shared<Creation>();
  const std::wstring dataFolder = web.dataFolder.wstring();
  const HWND parent = frame->handle();
  auto* made = newHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [parent, creation](HRESULT result, ICoreWebView2Environment* created) -> HRESULT {
        if (creation->abandoned) return S_OK;
        if (FAILED(result) || created == nullptr) {
          creation->fail(result, true);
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
                creation->done = true;
              } else {
                creation->fail(status, false);
              }
              return S_OK;
            });
        const HRESULT started = created->CreateCoreWebView2Controller(parent, controllerMade);
        controllerMade->Release();
        if (FAILED(started) && !creation->done) creation->fail(started, false);
        return S_OK;
      });
  const HRESULT started = loader.createEnvironment(nullptr, dataFolder.c_str(), nullptr, made);
  made->Release();
  if (FAILED(started) && !creation->done) creation->fail(started, true);
  // Made asynchronously: the window's messages are dispatched until both are there, so
  // start-up can still fail with a plain error.
  MSG message;
  while (!creation->done && frame->handle() != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return creation;
}

void Win32Shell::Window::createWebView(const std::string& pageUrl) {
  for (int attempts = 1;; ++attempts) {
    const auto creation = attempt();
    // Closed by the user while the web view was being made: a normal end, not a failure,
    // whatever the creation ended in (the runtime ends it with E_ABORT when the window goes).
    if (frame->handle() == nullptr || !creation->done) {
      creation->abandoned = true;
      if (creation->controller) creation->controller->Close();
      if (frame->handle() == nullptr) return;
      throw WindowError("the window thread was told to quit while the web view was being made");
    }
    if (SUCCEEDED(creation->outcome)) {
      environment = std::move(creation->environment);
      controller = std::move(creation->controller);
      break;
    }
    if (creation->environmentFailed && meansNoRuntime(creation->outcome)) {
      frame.reset();
      showMissingRuntimeDialog();
      throw RuntimeMissing();
    }
    if (creation->environmentFailed || !retriesController(creation->outcome, attempts)) {
      throw CreationFailed(creation->outcome);
    }
    // Made again from a new environment: a runtime updated meanwhile leaves the old one unusable.
    std::fprintf(stderr, "tazu: the web view could not be made (%s); trying again\n",
                 hresultText(creation->outcome).c_str());
  }
  if (FAILED(controller->get_CoreWebView2(view.put())) || !view) throw WindowError("the web view cannot be reached");
  configure();
  RECT client{};
  GetClientRect(frame->handle(), &client);
  controller->put_Bounds(client);
  controller->put_IsVisible(TRUE);
  // The keyboard goes to the page at once when the window is in front, so that its
  // shortcuts work before the first click; later activations move it there again.
  if (GetForegroundWindow() == frame->handle()) focusWebView();
  view->Navigate(widen(pageUrl).c_str());
}

void Win32Shell::Window::configure() {
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(web.allowAutomation ? TRUE : FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // The message channel carries the calls whose body the runtime lost (bridge_http.hpp).
    settings->put_IsWebMessageEnabled(TRUE);
    // The page's own shortcuts (Ctrl+O, Ctrl+Z, ...) reach it: no browser keys.
    if (auto keys = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
  }
  if (!web.initScript.empty()) {
    view->AddScriptToExecuteOnDocumentCreated(widen(onAppOriginOnly(web.initScript)).c_str(), nullptr);
  }

  auto weak = weak_from_this();
  for (const std::string_view origin : {kAppOrigin, kBridgeOrigin}) {
    view->AddWebResourceRequestedFilter(widen(std::string(origin) + "/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }
  // Every request of the two origins gets a response here, else it would go on to the network.
  listen(view.get(), &ICoreWebView2::add_WebResourceRequested, IID_ICoreWebView2WebResourceRequestedEventHandler,
      [weak, answering = environment](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        try {
          if (const auto self = weak.lock(); self && self->serve(args)) return S_OK;
        } catch (const std::exception& error) {
          std::fprintf(stderr, "tazu: a request of the web view could not be served: %s\n", error.what());
        }
        respond(answering.get(), args, unavailable());
        return S_OK;
      });

  // The page stays on the app origin.
  listen(view.get(), &ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        wchar_t* uri = nullptr;
        args->get_Uri(&uri);
        const auto self = weak.lock();
        if (!self) return S_OK;
        if (!self->shell.allowsNavigation(takeText(uri))) {
          args->put_Cancel(TRUE);
          return S_OK;
        }
        self->shell.pageStarting();
        return S_OK;
      });

  listen(view.get(), &ICoreWebView2::add_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
        if (const auto self = weak.lock()) self->shell.pageCommitted();
        return S_OK;
      });

  // A link meant for a new window (target "_blank"): web addresses go to the system's browser.
  listen(view.get(), &ICoreWebView2::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        args->put_Handled(TRUE);  // no second window
        wchar_t* uri = nullptr;
        args->get_Uri(&uri);
        const std::string target = takeText(uri);
        if (const auto self = weak.lock()) self->shell.openLink(target);
        return S_OK;
      });

  // Calls that come over the message channel instead of the bridge origin.
  listen(view.get(), &ICoreWebView2::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        const auto self = weak.lock();
        if (!self) return S_OK;
        wchar_t* source = nullptr;
        args->get_Source(&source);
        const std::string sourceUrl = takeText(source);
        wchar_t* json = nullptr;
        if (FAILED(args->get_WebMessageAsJson(&json))) return S_OK;
        self->shell.receiveWebMessage(takeText(json), sourceUrl);
        return S_OK;
      });

  listen(view.get(), &ICoreWebView2::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler,
      [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        const auto self = weak.lock();
        if (!self) return S_OK;
        switch (processFailureOf(kind)) {
          case ProcessFailure::Ignore:
            break;
          case ProcessFailure::PageEnded:
            std::fprintf(stderr, kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                                     ? "tazu: the web view's page does not respond\n"
                                     : "tazu: the web view's process ended\n");
            self->shell.webProcessEnded();
            break;
          case ProcessFailure::ViewLost:
            std::fprintf(stderr, "tazu: the web view's browser process ended\n");
            // Told after the runtime's event: the message waits for the user.
            self->shell.mainThread_.post([weak] {
              if (const auto alive = weak.lock()) alive->shell.viewLost();
            });
            break;
        }
        return S_OK;
      });

  if (web.onFilesDropped) {
    takeFileDrops(frame->handle(), [weak](const std::vector<std::string>& paths, double x, double y) {
      if (const auto self = weak.lock()) self->web.onFilesDropped(paths, x, y);
    });
  }
}

void Win32Shell::Window::focusWebView() {
  if (controller) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

bool Win32Shell::Window::serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return false;
  wchar_t* uri = nullptr;
  request->get_Uri(&uri);
  const std::string url = takeText(uri);
  if (runtime::isOnOrigin(url, kBridgeOrigin)) {
    serveBridge(args, request.get());
    return true;
  }
  if (runtime::isOnOrigin(url, kAppOrigin)) {
    serveApp(args, url);
    return true;
  }
  return false;
}

void Win32Shell::Window::serveApp(ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& url) {
  // Files are read off the window thread, as the asset server expects (runtime/platform.hpp).
  auto job = std::make_unique<AssetJob>();
  job->serve = web.serveAsset;
  job->path = runtime::requestPathOf(url, kAppOrigin);
  job->thread = &shell.mainThread_;
  job->jobs = &shell.assetJobs_;
  job->window = weak_from_this();
  job->request = std::make_unique<DeferredRequest>(environment, args, assetDropped);
  shell.assetJobs_.started();
  if (TrySubmitThreadpoolCallback(&serveAssetJob, job.get(), nullptr)) {
    job.release();  // the pool's callback owns it now
  } else {
    shell.assetJobs_.finished();
    job->request->answer(unavailable());
  }
}

void Win32Shell::Window::serveBridge(ICoreWebView2WebResourceRequestedEventArgs* args,
                                     ICoreWebView2WebResourceRequest* request) {
  // A call the host could not take (its body could not be copied, say) still gets an
  // answer, an error reply, so the page's caller is not left waiting.
  try {
    runtime::BridgeHttpRequest http = readRequest(request);
    shell.receiveBridgeRequest(std::move(http),
                               std::make_unique<BridgeCall>(std::make_unique<DeferredRequest>(environment, args, callDropped)));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tazu: a bridge call failed in the web view's handler: %s\n", error.what());
    respond(environment.get(), args, shell.errorReply(error.what()));
  }
}

void Win32Shell::Window::teardown() {
  if (frame && frame->handle()) releaseFileDrops(frame->handle());
  if (controller) controller->Close();
  view.reset();
  controller.reset();
  environment.reset();
  frame.reset();
}

void Win32Shell::runLoop() {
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
  shutDown();
}

void Win32Shell::shutDown() {
  windowGone();
  dialogs_.setParent(nullptr);
  dialogs_.closeAll();
  assetJobs_.waitForAll();
  mainThread_.drain();
  if (window_) window_->teardown();
  window_.reset();
}

void Win32Shell::viewLost() {
  if (window() == nullptr) return;
  dropCalls();
  dialogs_.message(viewLostMessage());
  close();
}

void Win32Shell::closeWindow() {
  if (const HWND handle = window()) PostMessageW(handle, WM_CLOSE, 0, 0);
}

void Win32Shell::loadUrl(const std::string& url) {
  if (window_ && window_->view) window_->view->Navigate(widen(url).c_str());
}

void Win32Shell::runScript(const std::string& script) {
  if (window_ && window_->view) window_->view->ExecuteScript(widen(script).c_str(), nullptr);
}

std::string Win32Shell::currentUrl() const {
  if (!window_ || !window_->view) return {};
  wchar_t* uri = nullptr;
  window_->view->get_Source(&uri);
  return takeText(uri);
}

void Win32Shell::postWebMessage(const std::string& json) {
  if (window_ && window_->view) window_->view->PostWebMessageAsJson(widen(json).c_str());
}

void Win32Shell::openInBrowser(const std::string& url) { openInSystemBrowser(url); }

std::unique_ptr<runtime::DesktopShell> makeDesktopShell() { return std::make_unique<Win32Shell>(); }

}  // namespace tazu::desktop
