#pragma once
// COM objects for the web view's completion and event handlers, made from lambdas. Each
// handler interface has one method, Invoke(A, B); the runtime holds the handler by reference
// count and calls it on the window's thread.

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <utility>

namespace tazu::desktop {

/// Reports a web view event that was dropped because handling it failed.
inline void logDroppedEvent(const char* reason) noexcept {
  std::fprintf(stderr, "tazu: a web view event was dropped: %s\n", reason);
  std::fflush(stderr);
}

template <typename Method>
struct InvokeOf;
template <typename Interface, typename A, typename B>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Interface::*)(A, B)> {
  using First = A;
  using Second = B;
};

/// A COM object with one interface (besides IUnknown), counted by reference; it deletes
/// itself when the last reference goes.
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  const IID iid_;
  std::atomic<ULONG> references_{1};
};

template <typename Interface>
class ComHandler final : public ComObject<Interface> {
  using First = typename InvokeOf<decltype(&Interface::Invoke)>::First;
  using Second = typename InvokeOf<decltype(&Interface::Invoke)>::Second;

 public:
  ComHandler(const IID& iid, std::function<HRESULT(First, Second)> body)
      : ComObject<Interface>(iid), body_(std::move(body)) {}

  /// An exception never leaves a handler (it would end the process in the runtime's frame):
  /// it is logged and the event dropped. Handlers that owe the page an answer catch
  /// before this and answer.
  HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override {
    try {
      return body_(first, second);
    } catch (const std::exception& error) {
      logDroppedEvent(error.what());
    } catch (...) {
      logDroppedEvent("unknown error");
    }
    return S_OK;
  }

 private:
  std::function<HRESULT(First, Second)> body_;
};

/// A new handler with one reference, which the caller hands over (see ComPtr::adopt).
template <typename Interface, typename Body>
Interface* newHandler(const IID& iid, Body body) {
  return new ComHandler<Interface>(iid, std::move(body));
}

/// Holds one reference to a COM object.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  static ComPtr adopt(T* object) {
    ComPtr held;
    held.object_ = object;
    return held;
  }
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  /// Takes a reference of its own to `object`.
  static ComPtr retain(T* object) {
    if (object) object->AddRef();
    return adopt(object);
  }
  ComPtr& operator=(ComPtr other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }
  void reset() {
    if (object_) std::exchange(object_, nullptr)->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  /// For out parameters: releases what is held first.
  T** put() {
    reset();
    return &object_;
  }
  /// Asks the object for another of its interfaces; empty when it has none.
  template <typename U>
  ComPtr<U> as(const IID& iid) const {
    ComPtr<U> other;
    if (object_) object_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* object_ = nullptr;
};

/// Frees text that COM allocated.
struct CoTaskText {
  wchar_t* text = nullptr;
  ~CoTaskText() { CoTaskMemFree(text); }
};

}  // namespace tazu::desktop
