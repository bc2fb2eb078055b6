/*
 * Records, per service name, which paths and folders were allowed or denied, and answers from
 * those lists. The adding methods create a service's entry on first use and skip duplicates; the
 * readers use find, so asking about an unknown service adds nothing. Each method holds the one
 * mutex for its whole body.
 */
#include "context/path_scope.hpp"

#include <algorithm>

namespace tazu::context {

void GlobalPathScope::allow(const std::string& service, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto& list = services_[service].allow;
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

void GlobalPathScope::deny(const std::string& service, const std::string& path) {
  std::lock_guard lock(mutex_);
  auto& list = services_[service].deny;
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
}

void GlobalPathScope::allowFolder(const std::string& service, Folder folder) {
  std::lock_guard lock(mutex_);
  auto& list = services_[service].folders;
  if (std::find(list.begin(), list.end(), folder) == list.end()) list.push_back(std::move(folder));
}

void GlobalPathScope::allowChosenFile(const std::string& service, const std::string& path,
                                      const std::string& realPath) {
  std::lock_guard lock(mutex_);
  auto& entries = services_[service];
  if (std::find(entries.allow.begin(), entries.allow.end(), path) == entries.allow.end()) entries.allow.push_back(path);
  // Outside the duplicate check, so choosing a path again refreshes its real path while the allow
  // list keeps one entry.
  entries.chosenFiles[path] = realPath;
}

bool GlobalPathScope::isAllowed(const std::string& service, const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(service);
  if (it == services_.end()) return false;
  const auto& allowList = it->second.allow;
  const auto& denyList = it->second.deny;
  auto matches = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), path) != list.end();
  };
  // Whole strings are compared, and a path in both lists is refused.
  return matches(allowList) && !matches(denyList);
}

// Returns a copy, which the caller can read without the lock.
GlobalPathScope::Entries GlobalPathScope::entries(const std::string& service) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(service);
  return it == services_.end() ? Entries{} : it->second;
}

}  // namespace tazu::context
