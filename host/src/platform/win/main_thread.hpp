#pragma once
// The window thread's message queue as the host's main thread.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "runtime/platform.hpp"

namespace tazu::desktop {

/// Queues work for the thread that made this object, through a message-only window; the
/// work runs when that thread's message loop (or a modal dialog's) dispatches the message.
/// Work posted from the main thread itself also waits for the loop, so a caller never
/// re-enters itself.
class Win32MainThread final : public runtime::MainThread {
 public:
  Win32MainThread();
  ~Win32MainThread() override;
  Win32MainThread(const Win32MainThread&) = delete;
  Win32MainThread& operator=(const Win32MainThread&) = delete;

  void post(std::function<void()> work) override;

  /// True on the thread that made this object.
  bool isCurrent() const { return GetCurrentThreadId() == owner_; }

  /// On this thread, with no loop left to run it: runs the work queued so far, and what
  /// that work queues in turn, until none is left.
  void drain();

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void runQueued();

  DWORD owner_ = GetCurrentThreadId();
  HWND target_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace tazu::desktop
