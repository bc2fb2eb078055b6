#pragma once
// The file-system path scope: which paths the file-system bridge may touch.
// Empty at start; the dialogs add each path the user chooses. Entries are
// literal paths, never patterns. Guarded by its own lock.

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tazu::context {

class GlobalPathScope {
 public:
  /// Adds a literal allow entry for a service ("fs").
  void allow(const std::string& service, const std::string& path);
  /// Adds a literal deny entry for a service.
  void deny(const std::string& service, const std::string& path);
  /// A path is admitted when an allow entry matches it and no deny entry does.
  bool isAllowed(const std::string& service, const std::string& path) const;

  struct Entries {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
  };
  Entries entries(const std::string& service) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entries> services_;
};

}  // namespace tazu::context
