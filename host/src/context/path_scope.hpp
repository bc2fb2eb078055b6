#pragma once
// The file-system path scope: which paths the file-system bridge may touch.
// Empty at start; the dialogs add each path the user chooses. File entries are
// literal paths, never patterns. A chosen folder is kept as a folder entry with the
// real path it resolved to when it was chosen; what lies inside it is the file-system
// bridge's check (bridges/scoped_path). Guarded by its own lock.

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

  /// A chosen folder: `path` as the dialog answered it, `realPath` what it resolved to
  /// then; `recursive` admits everything below it, otherwise only its direct entries.
  struct Folder {
    std::string path;
    std::string realPath;
    bool recursive = false;
    bool operator==(const Folder&) const = default;
  };
  void allowFolder(const std::string& service, Folder folder);

  struct Entries {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::vector<Folder> folders;
  };
  Entries entries(const std::string& service) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entries> services_;
};

}  // namespace tazu::context
