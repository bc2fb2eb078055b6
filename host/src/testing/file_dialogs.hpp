#pragma once
// The test build's dialog presenter: answers come from a queue file that the end-to-end
// tests write while the program runs, and every request is logged to a second file.
//
//   <folder>/dialog-answers.jsonl   one answer a line, taken from the top:
//                                   {"open": ["/path/a.pdf"]}  {"open": null}
//                                   {"save": "/path/out.md"}   {"save": null}
//                                   {"message": true}
//   <folder>/dialog-requests.jsonl  one line a request: {"kind": "open", ...the request}
//
// With no answer queued, or the next one for another kind of dialog, open and save are
// cancelled and a message is confirmed when it has a single button (the answer stays
// queued); the request's log line then carries "unanswered": true.

#include <filesystem>
#include <mutex>

#include "runtime/platform.hpp"

namespace tazu::automation {

class FileQueueDialogPresenter final : public runtime::DialogPresenter {
 public:
  explicit FileQueueDialogPresenter(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::optional<std::vector<std::string>> open(const runtime::OpenDialogRequest& request) override;
  std::optional<std::string> save(const runtime::SaveDialogRequest& request) override;
  bool message(const runtime::MessageDialogRequest& request) override;

 private:
  std::mutex mutex_;
  std::filesystem::path folder_;
};

/// Appends one JSON line to a file of the folder (the test build's record of links opened).
void appendJsonLine(const std::filesystem::path& file, const std::string& json);

}  // namespace tazu::automation
