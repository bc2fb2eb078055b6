#pragma once
// The file-system path scope: which paths the file-system bridge may touch.
// Empty at start; the dialogs add each path the user chooses. File entries are
// literal paths, never patterns. A chosen file also keeps the real path it reached when
// it was chosen, and a chosen folder is kept as a folder entry with the real path it
// resolved to then; whether a path still reaches what was chosen is the file-system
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

  /// A chosen file: its literal allow entry, with the real path it reached when it was
  /// chosen (every link followed; empty when that could not be told). A later choice of
  /// the same path replaces the real path.
  void allowChosenFile(const std::string& service, const std::string& path, const std::string& realPath);

  struct Entries {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::vector<Folder> folders;
    /// The real path of each chosen file, by its literal path.
    std::map<std::string, std::string> chosenFiles;
  };
  Entries entries(const std::string& service) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Entries> services_;
};

}  // namespace tazu::context
