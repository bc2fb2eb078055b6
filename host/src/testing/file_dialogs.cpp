/*
 * Answers open, save and message dialogs from a queue file on disk and logs the requests to a
 * second file. The three methods follow one path under one mutex: takeAnswer pops the first queued
 * line if it is for their kind, the request goes to the log, and only then is the answer turned
 * into a return value. The log line is written before the answer's type is looked at, so an answer
 * of another type is used up, logged as answered and still treated as a cancel.
 */
#include "testing/file_dialogs.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

namespace tazu::automation {
namespace {

nlohmann::json filtersJson(const std::vector<runtime::FileFilter>& filters) {
  auto list = nlohmann::json::array();
  for (const auto& filter : filters) list.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  return list;
}

/// Takes the first queued answer if it is for `kind`; none otherwise (it then stays queued).
std::optional<nlohmann::json> takeAnswer(const std::filesystem::path& file, const std::string& kind) {
  // A file that can't be opened counts as an empty queue, so a test need not create it before the
  // first dialog.
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  in.close();
  if (lines.empty()) return std::nullopt;
  // With exceptions turned off, a malformed line gives a discarded value instead of throwing. It
  // then stays at the head of the queue.
  const auto answer = nlohmann::json::parse(lines.front(), nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || !answer.contains(kind)) return std::nullopt;
  // Pops by rewriting the whole file from the second line on: lines A, B, C leave B, C. Blank
  // lines were skipped while reading and do not come back.
  std::ofstream out(file, std::ios::trunc);
  for (std::size_t i = 1; i < lines.size(); ++i) out << lines[i] << '\n';
  return answer.at(kind);
}

}  // namespace

void appendJsonLine(const std::filesystem::path& file, const std::string& json) {
  std::ofstream(file, std::ios::app) << json << '\n';
}

std::optional<std::vector<std::string>> FileQueueDialogPresenter::open(const runtime::OpenDialogRequest& request) {
  // Held over both the take and the log, so log lines stand in the order in which answers were
  // taken.
  std::lock_guard lock(mutex_);
  const auto answer = takeAnswer(folder_ / "dialog-answers.jsonl", "open");
  nlohmann::json log = {{"kind", "open"},           {"title", request.title},   {"defaultPath", request.defaultPath},
                        {"filters", filtersJson(request.filters)},              {"multiple", request.multiple},
                        {"directory", request.directory},                       {"unanswered", !answer}};
  appendJsonLine(folder_ / "dialog-requests.jsonl", log.dump());
  // A queued null reaches this point as an answer that is not an array: it cancels, but is logged
  // with "unanswered" false.
  if (!answer || !answer->is_array()) return std::nullopt;
  return answer->get<std::vector<std::string>>();
}

std::optional<std::string> FileQueueDialogPresenter::save(const runtime::SaveDialogRequest& request) {
  std::lock_guard lock(mutex_);
  const auto answer = takeAnswer(folder_ / "dialog-answers.jsonl", "save");
  nlohmann::json log = {{"kind", "save"},
                        {"title", request.title},
                        {"defaultPath", request.defaultPath},
                        {"filters", filtersJson(request.filters)},
                        {"unanswered", !answer}};
  appendJsonLine(folder_ / "dialog-requests.jsonl", log.dump());
  if (!answer || !answer->is_string()) return std::nullopt;
  return answer->get<std::string>();
}

bool FileQueueDialogPresenter::message(const runtime::MessageDialogRequest& request) {
  std::lock_guard lock(mutex_);
  const auto answer = takeAnswer(folder_ / "dialog-answers.jsonl", "message");
  nlohmann::json log = {{"kind", "message"},         {"title", request.title},
                        {"message", request.message}, {"messageKind", request.kind},
                        {"okLabel", request.okLabel}, {"cancelLabel", request.cancelLabel},
                        {"unanswered", !answer}};
  appendJsonLine(folder_ / "dialog-requests.jsonl", log.dump());
  if (answer && answer->is_boolean()) return answer->get<bool>();
  // An empty cancel label means a single button, which can only be confirmed.
  return request.cancelLabel.empty();
}

}  // namespace tazu::automation
