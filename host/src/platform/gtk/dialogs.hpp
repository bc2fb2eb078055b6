#pragma once
// The system's file and message dialogs, shown with GTK, modal to the window.

#include <gtk/gtk.h>

#include <atomic>
#include <set>
#include <string>
#include <string_view>

#include "platform/gtk/main_thread.hpp"
#include "runtime/platform.hpp"

namespace tazu::desktop {

/// A glob that matches the extension in any letter case: "pdf" -> "*.[pP][dD][fF]".
/// "*" matches every file.
std::string caseInsensitiveExtensionGlob(std::string_view extension);

/// Called from worker threads: each method shows its dialog on the main thread and blocks
/// until the user answers (a call made on the main thread itself waits in a nested loop).
class GtkDialogPresenter final : public runtime::DialogPresenter {
 public:
  explicit GtkDialogPresenter(GlibMainThread& mainThread) : mainThread_(mainThread) {}
  GtkDialogPresenter(const GtkDialogPresenter&) = delete;
  GtkDialogPresenter& operator=(const GtkDialogPresenter&) = delete;

  /// Main thread: the window the dialogs belong to (none: no parent).
  void setParent(GtkWindow* window) { parent_ = window; }
  /// Main thread: cancels every open dialog and answers every later request as cancelled;
  /// used when the window goes away, so no caller waits forever.
  void closeAll();

  std::optional<std::vector<std::string>> open(const runtime::OpenDialogRequest& request) override;
  std::optional<std::string> save(const runtime::SaveDialogRequest& request) override;
  bool message(const runtime::MessageDialogRequest& request) override;

 private:
  template <typename Result>
  Result ask(Result cancelled, std::function<GtkWidget*(std::function<void(Result)> answer)> show);
  void track(GtkWidget* dialog);

  GlibMainThread& mainThread_;
  GtkWindow* parent_ = nullptr;
  std::atomic<bool> closed_ = false;
  std::set<GtkWidget*> open_;  // main thread only
};

}  // namespace tazu::desktop
