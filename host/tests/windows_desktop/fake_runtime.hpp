#pragma once
// A WebView2 runtime of the tests' own, behind a loader of its own, that behaves as the
// SDK's IDL documents what the shell relies on: the environment and the controller come
// asynchronously (through the window thread's queue); a controller whose parent window is
// destroyed before it comes completes with E_ABORT before DestroyWindow returns; each
// attempt's controller may fail with a scripted HRESULT; the web view raises
// WebResourceRequested and ProcessFailed when a test says so, and a request left without a
// response is what the test sees (the real runtime would send it on to the network).
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/webview_loader.hpp"
#include "runtime/platform.hpp"
#include "webview2_fakes.hpp"

namespace tazu::testing {

using desktop::ComPtr;

inline LPWSTR coTaskCopy(const std::wstring& text) {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

/// What became of one request of the web view.
struct Exchange {
  std::optional<int> status;  // the response's, when one was set
  std::string body;
  int completions = 0;              // of its deferral
  bool respondedBeforeCompletion = false;
  std::function<void()> onComplete;  // runs when the deferral completes
};

class FakeResponse final : public FakeICoreWebView2WebResourceResponse {
 public:
  FakeResponse(IStream* content, int statusCode) : status(statusCode) {
    if (content == nullptr) return;
    char chunk[4096];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(chunk, sizeof(chunk), &got)) && got > 0) body.append(chunk, got);
  }
  int status;
  std::string body;
};

class FakeDeferral final : public FakeICoreWebView2Deferral {
 public:
  explicit FakeDeferral(std::shared_ptr<Exchange> exchange) : exchange_(std::move(exchange)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    if (++exchange_->completions == 1 && exchange_->status) exchange_->respondedBeforeCompletion = true;
    if (exchange_->onComplete) exchange_->onComplete();
    return S_OK;
  }

 private:
  std::shared_ptr<Exchange> exchange_;
};

class FakeRequest final : public FakeICoreWebView2WebResourceRequest {
 public:
  FakeRequest(std::wstring uri, std::wstring method, std::string body)
      : uri_(std::move(uri)), method_(std::move(method)), body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = coTaskCopy(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = coTaskCopy(method_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = SHCreateMemStream(reinterpret_cast<const BYTE*>(body_.data()), static_cast<UINT>(body_.size()));
    return S_OK;
  }

 private:
  std::wstring uri_;
  std::wstring method_;
  std::string body_;
};

class FakeRequestArgs final : public FakeICoreWebView2WebResourceRequestedEventArgs {
 public:
  FakeRequestArgs(std::wstring uri, std::wstring method, std::string body, std::shared_ptr<Exchange> exchange,
                  bool deferrable = true)
      : request_(ComPtr<ICoreWebView2WebResourceRequest>::adopt(
            new FakeRequest(std::move(uri), std::move(method), std::move(body)))),
        exchange_(std::move(exchange)),
        deferrable_(deferrable) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = request_.get();
    request_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only the fake environment makes responses.
    const auto* made = static_cast<FakeResponse*>(response);
    exchange_->status = made->status;
    exchange_->body = made->body;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
    if (!deferrable_) return E_FAIL;
    *deferral = new FakeDeferral(exchange_);
    return S_OK;
  }

 private:
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  std::shared_ptr<Exchange> exchange_;
  bool deferrable_;
};

class FakeProcessFailedArgs final : public FakeICoreWebView2ProcessFailedEventArgs {
 public:
  explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class FakeView final : public FakeICoreWebView2 {
 public:
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     EventRegistrationToken*) override {
    requested = ComPtr<ICoreWebView2WebResourceRequestedEventHandler>::retain(handler);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken*) override {
    failed = ComPtr<ICoreWebView2ProcessFailedEventHandler>::retain(handler);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigated.emplace_back(uri);
    return S_OK;
  }

  /// The page asks for `uri`; what became of the request is returned.
  std::shared_ptr<Exchange> request(const std::wstring& uri, const std::wstring& method = L"GET",
                                    std::string body = {}, bool deferrable = true) {
    auto exchange = std::make_shared<Exchange>();
    auto args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::adopt(
        new FakeRequestArgs(uri, method, std::move(body), exchange, deferrable));
    if (requested) requested->Invoke(this, args.get());
    return exchange;
  }
  void processFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto args = ComPtr<ICoreWebView2ProcessFailedEventArgs>::adopt(new FakeProcessFailedArgs(kind));
    if (failed) failed->Invoke(this, args.get());
  }

  ComPtr<ICoreWebView2WebResourceRequestedEventHandler> requested;
  ComPtr<ICoreWebView2ProcessFailedEventHandler> failed;
  std::vector<std::wstring> navigated;
};

class FakeController final : public FakeICoreWebView2Controller {
 public:
  FakeController() : view_(ComPtr<FakeView>::adopt(new FakeView)) {}
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    *view = view_.get();
    view_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
  FakeView* view() const { return view_.get(); }
  bool closed = false;

 private:
  ComPtr<FakeView> view_;
};

/// The runtime's state for one test: scripted outcomes and what the shell did.
struct FakeRuntime {
  /// Where completions are queued: the shell's main thread.
  static inline runtime::MainThread* thread = nullptr;
  /// What CreateCoreWebView2EnvironmentWithOptions returns at once.
  static inline HRESULT environmentStart = S_OK;
  /// What each attempt's controller completes with, in turn; S_OK (and after the list) makes one.
  static inline std::deque<HRESULT> controllerResults;
  /// The controller never comes (until its window is destroyed).
  static inline bool controllerNeverComes = false;
  /// The window is closed (WM_CLOSE posted) as soon as its controller is asked for.
  static inline bool closeWhenControllerAsked = false;

  static inline int environmentsMade = 0;
  static inline int controllersAsked = 0;
  static inline std::vector<ComPtr<FakeController>> controllers;

  struct Pending {
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
    HWND parent = nullptr;
    bool finished = false;
  };
  static inline std::vector<std::shared_ptr<Pending>> pending;

  static void reset() {
    thread = nullptr;
    environmentStart = S_OK;
    controllerResults.clear();
    controllerNeverComes = false;
    closeWhenControllerAsked = false;
    environmentsMade = 0;
    controllersAsked = 0;
    controllers.clear();
    pending.clear();
  }

  static FakeController* lastController() { return controllers.empty() ? nullptr : controllers.back().get(); }

  static void finish(Pending& waiting, HRESULT result, ICoreWebView2Controller* controller) {
    if (std::exchange(waiting.finished, true)) return;
    if (waiting.parent != nullptr) RemoveWindowSubclass(waiting.parent, &abortOnDestroy, 1);
    waiting.handler->Invoke(result, controller);
  }

  /// As the runtime does: the parent window destroyed before the controller came ends its
  /// creation with E_ABORT, inside DestroyWindow.
  static LRESULT CALLBACK abortOnDestroy(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                         DWORD_PTR data) {
    if (message == WM_DESTROY) {
      auto* waiting = reinterpret_cast<Pending*>(data);
      waiting->parent = nullptr;
      RemoveWindowSubclass(window, &abortOnDestroy, 1);
      const LRESULT result = DefSubclassProc(window, message, wParam, lParam);
      finish(*waiting, E_ABORT, nullptr);
      return result;
    }
    return DefSubclassProc(window, message, wParam, lParam);
  }

  static desktop::WebViewLoader loader();
};

class FakeEnvironment final : public FakeICoreWebView2Environment {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    ++FakeRuntime::controllersAsked;
    auto waiting = std::make_shared<FakeRuntime::Pending>();
    waiting->handler = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::retain(handler);
    waiting->parent = parent;
    FakeRuntime::pending.push_back(waiting);
    SetWindowSubclass(parent, &FakeRuntime::abortOnDestroy, 1, reinterpret_cast<DWORD_PTR>(waiting.get()));
    if (FakeRuntime::closeWhenControllerAsked) {
      PostMessageW(parent, WM_CLOSE, 0, 0);
      return S_OK;
    }
    if (FakeRuntime::controllerNeverComes) return S_OK;
    HRESULT result = S_OK;
    if (!FakeRuntime::controllerResults.empty()) {
      result = FakeRuntime::controllerResults.front();
      FakeRuntime::controllerResults.pop_front();
    }
    FakeRuntime::thread->post([waiting, result] {
      if (FAILED(result)) return FakeRuntime::finish(*waiting, result, nullptr);
      auto controller = ComPtr<FakeController>::adopt(new FakeController);
      FakeRuntime::controllers.push_back(controller);
      FakeRuntime::finish(*waiting, S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new FakeResponse(content, status);
    return S_OK;
  }
};

inline desktop::WebViewLoader FakeRuntime::loader() {
  desktop::WebViewLoader made;
  made.availableVersion = +[](PCWSTR, LPWSTR* version) -> HRESULT {
    *version = coTaskCopy(L"120.0.0.0");
    return S_OK;
  };
  made.createEnvironment = +[](PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) -> HRESULT {
    ++environmentsMade;
    if (FAILED(environmentStart)) return environmentStart;
    auto handler = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(done);
    thread->post([handler] {
      auto environment = ComPtr<ICoreWebView2Environment>::adopt(new FakeEnvironment);
      handler->Invoke(S_OK, environment.get());
    });
    return S_OK;
  };
  return made;
}

}  // namespace tazu::testing
