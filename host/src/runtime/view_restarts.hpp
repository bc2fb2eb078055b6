#pragma once
// What the host does when the web view's content process ends (a crash, or the system
// ending it for lack of memory): reload the app page, so the program comes back at its
// welcome view with every mark already stored, and tell the user once. A process that
// ends again right after such a restart is not restarted again: reloading would only
// repeat the failure, so the user is told that instead.

#include <chrono>
#include <optional>

#include "runtime/platform.hpp"

namespace tazu::runtime {

class ViewRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Action {
    Restart,  // reload the page and show restartedMessage()
    GiveUp,   // leave the view as it is and show gaveUpMessage()
    Nothing,  // given up already: said once, say nothing more
  };

  /// How soon after a restart an ending counts as "again at once".
  static constexpr Clock::duration kQuietTime = std::chrono::seconds(5);

  explicit ViewRestarts(Clock::duration quietTime = kQuietTime) : quietTime_(quietTime) {}

  /// The content process ended at `now`.
  Action processEnded(Clock::time_point now);

  static MessageDialogRequest restartedMessage();
  static MessageDialogRequest gaveUpMessage();

 private:
  Clock::duration quietTime_;
  std::optional<Clock::time_point> lastRestart_;
  bool gaveUp_ = false;
};

}  // namespace tazu::runtime
