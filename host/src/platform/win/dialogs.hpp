#pragma once
// The system's file and message dialogs (COM file dialogs, task dialogs), modal to the window.

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "platform/win/main_thread.hpp"
#include "runtime/platform.hpp"

namespace tazu::desktop {

/// Called from worker threads: each method shows its dialog on the window's thread and
/// blocks until the user answers (a call made on the window's thread itself shows it there).
class Win32DialogPresenter final : public runtime::DialogPresenter {
 public:
  explicit Win32DialogPresenter(Win32MainThread& mainThread) : mainThread_(mainThread) {}
  Win32DialogPresenter(const Win32DialogPresenter&) = delete;
  Win32DialogPresenter& operator=(const Win32DialogPresenter&) = delete;

  /// Main thread: the window the dialogs belong to (none: no owner).
  void setParent(HWND window) { parent_ = window; }
  /// Main thread: cancels every open dialog and answers every later request as cancelled;
  /// used when the window goes away, so no caller waits forever. A request that was
  /// already queued for the main thread is answered as cancelled when that queue runs
  /// (the shell drains it after this).
  void closeAll();

  std::optional<std::vector<std::string>> open(const runtime::OpenDialogRequest& request) override;
  std::optional<std::string> save(const runtime::SaveDialogRequest& request) override;
  bool message(const runtime::MessageDialogRequest& request) override;

  /// An open dialog: cancelling it ends its Show or TaskDialogIndirect.
  struct Shown {
    std::function<void()> cancel;
  };

 private:
  template <typename Result>
  Result ask(Result cancelled, std::function<Result(Shown&)> show);

  Win32MainThread& mainThread_;
  HWND parent_ = nullptr;
  std::mutex posting_;  // a request is queued either before closeAll() or not at all
  std::atomic<bool> closed_ = false;
  std::set<Shown*> open_;  // main thread only
};

}  // namespace tazu::desktop
