/*
 * Plays back dialog answers queued in advance, with a separate first-in, first-out queue for each
 * kind of dialog. A request is recorded before its queue is looked at, so unanswered ones are
 * recorded too. One mutex guards the queues and the record.
 */
#include "testing/scripted_dialogs.hpp"

namespace tazu::runtime {

void ScriptedDialogPresenter::queueOpen(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  // No paths is stored as an empty list, which open() turns back into a cancel. Queueing an empty
  // list therefore cancels as well.
  opens_.push_back(paths ? std::move(*paths) : std::vector<std::string>{});
}

void ScriptedDialogPresenter::queueSave(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  saves_.push_back(std::move(path));
}

void ScriptedDialogPresenter::queueMessage(bool confirmed) {
  std::lock_guard lock(mutex_);
  messages_.push_back(confirmed);
}

std::vector<ScriptedDialogPresenter::Request> ScriptedDialogPresenter::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while dialogs go on.
  return requests_;
}

std::optional<std::vector<std::string>> ScriptedDialogPresenter::open(const OpenDialogRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.emplace_back(request);
  if (opens_.empty()) return std::nullopt;
  std::vector<std::string> answer = std::move(opens_.front());
  opens_.pop_front();
  if (answer.empty()) return std::nullopt;
  return answer;
}

std::optional<std::string> ScriptedDialogPresenter::save(const SaveDialogRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.emplace_back(request);
  if (saves_.empty()) return std::nullopt;
  auto answer = std::move(saves_.front());
  saves_.pop_front();
  // A queued cancel is itself an empty optional and is passed on as it is.
  return answer;
}

bool ScriptedDialogPresenter::message(const MessageDialogRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.emplace_back(request);
  if (messages_.empty()) return request.cancelLabel.empty();
  const bool answer = messages_.front();
  messages_.pop_front();
  return answer;
}

}  // namespace tazu::runtime
