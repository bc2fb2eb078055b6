#pragma once
// A dialog presenter whose answers are queued in advance: the headless bridge
// harness and the tests use it in place of the system's dialogs. Every request it
// receives is recorded. With no queued answer, open and save are cancelled and a
// message is confirmed when it has a single button.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/platform.hpp"

namespace tazu::runtime {

class ScriptedDialogPresenter final : public DialogPresenter {
 public:
  using Request = std::variant<OpenDialogRequest, SaveDialogRequest, MessageDialogRequest>;

  /// The next open dialog chooses these paths; none cancels it.
  void queueOpen(std::optional<std::vector<std::string>> paths);
  /// The next save dialog chooses this path; none cancels it.
  void queueSave(std::optional<std::string> path);
  /// The next message dialog answers this.
  void queueMessage(bool confirmed);

  /// Every request received so far, in order.
  std::vector<Request> requests() const;

  std::optional<std::vector<std::string>> open(const OpenDialogRequest& request) override;
  std::optional<std::string> save(const SaveDialogRequest& request) override;
  bool message(const MessageDialogRequest& request) override;

 private:
  mutable std::mutex mutex_;
  std::deque<std::vector<std::string>> opens_;  // an empty list cancels
  std::deque<std::optional<std::string>> saves_;
  std::deque<bool> messages_;
  std::vector<Request> requests_;
};

}  // namespace tazu::runtime
