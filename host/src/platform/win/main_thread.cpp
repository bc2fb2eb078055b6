/*
 * Hands work from any thread to the thread that owns a message-only window. post() puts the work
 * in a locked queue and sends a wake-up message; procedure() receives it there and runs what has
 * gathered. The message carries no work itself, so one may find the queue already emptied by an
 * earlier one.
 */
#include "platform/win/main_thread.hpp"

#include <stdexcept>

namespace tazu::desktop {
namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr const wchar_t* kClassName = L"TazuMainThread";

}  // namespace

Win32MainThread::Win32MainThread() {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.lpfnWndProc = &Win32MainThread::procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kClassName;
  RegisterClassExW(&type);  // fails harmlessly when a second instance registers it again
  target_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
  if (target_ == nullptr) throw std::runtime_error("the main thread's message window cannot be created");
  SetWindowLongPtrW(target_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32MainThread::~Win32MainThread() {
  // Cleared first, so messages sent during DestroyWindow no longer reach this object.
  SetWindowLongPtrW(target_, GWLP_USERDATA, 0);
  DestroyWindow(target_);
}

void Win32MainThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  PostMessageW(target_, kRunQueued, 0, 0);
}

void Win32MainThread::runQueued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but run without it, so work may call post() without a deadlock;
    // what it adds waits for a later batch.
    batch.swap(queue_);
  }
  for (auto& work : batch) work();
}

void Win32MainThread::drain() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
    }
    // Runs with the lock released, because runQueued takes the same mutex, which is not recursive.
    runQueued();
  }
}

LRESULT CALLBACK Win32MainThread::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunQueued) {
    if (auto* self = reinterpret_cast<Win32MainThread*>(GetWindowLongPtrW(window, GWLP_USERDATA))) self->runQueued();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace tazu::desktop
