/*
 * Decides whether an ended web content process gets its page restarted, and words the two messages
 * for the user; giving up is final for the object.
 */
#include "runtime/view_restarts.hpp"

namespace tazu::runtime {

ViewRestarts::Action ViewRestarts::processEnded(Clock::time_point now) {
  if (gaveUp_) return Action::Nothing;
  // With a quiet time of 5 s and a restart at 10 s, an ending at 14 s gives up, while one at 15 s
  // restarts.
  if (lastRestart_ && now - *lastRestart_ < quietTime_) {
    gaveUp_ = true;
    return Action::GiveUp;
  }
  lastRestart_ = now;
  return Action::Restart;
}

MessageDialogRequest ViewRestarts::restartedMessage() {
  MessageDialogRequest request;
  request.title = "Tazu";
  request.message =
      "The view stopped unexpectedly and was restarted. Your marks are saved; open your file again to go on.";
  request.kind = "warning";
  return request;
}

MessageDialogRequest ViewRestarts::gaveUpMessage() {
  MessageDialogRequest request;
  request.title = "Tazu";
  request.message =
      "The view stopped again right after it was restarted, so it was not restarted again. Your marks are saved; "
      "close Tazu and start it again.";
  request.kind = "error";
  return request;
}

}  // namespace tazu::runtime
