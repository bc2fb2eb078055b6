/*
 * Ties what the page asks for to the real file behind it. Admission resolves links and records the
 * result in the scope; checkScope resolves the path again at each use and compares, so a link
 * changed in between is noticed. Denied entries are matched against both the given text and the
 * real path, and the path returned is the one to act on.
 */
#include "bridges/scoped_path.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "bridges/file_system.hpp"
#include "runtime/bridge.hpp"

namespace tazu::bridges {

namespace {

namespace fs = std::filesystem;
constexpr const char* kFsService = "fs";

bool admissible(const std::string& path) {
  return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

bool present(const fs::path& path) { return files::present(path.string()); }

/// `path` with a single separator after it ("/" stays "/").
std::string asFolderPrefix(const std::string& path) { return path.ends_with('/') ? path : path + '/'; }

/// Whether the real path lies inside the chosen folder's real path.
bool liesInside(const std::string& real, const context::GlobalPathScope::Folder& folder) {
  if (real == folder.realPath) return true;
  // The separator keeps a sibling out: "/a/bc" does not start with "/a/b/".
  const std::string prefix = asFolderPrefix(folder.realPath);
  if (!real.starts_with(prefix) || real.size() == prefix.size()) return false;
  if (folder.recursive) return true;
  // With folder "/a" the search starts at index 3: "/a/b" has no further slash and passes,
  // "/a/b/c" has one at index 4 and fails.
  return real.find('/', prefix.size()) == std::string::npos;  // directly inside
}

}  // namespace

std::optional<std::string> reachedPath(const std::string& path) {
  if (!admissible(path)) return std::nullopt;
  std::error_code ec;
  const fs::path given(path);
  fs::path real = fs::canonical(given, ec);
  if (!ec) return real.string();
  // Something is there that does not resolve: a dangling link or a loop.
  if (present(given)) return std::nullopt;

  // Not there (yet): resolve the deepest folder that exists, then add the missing names.
  std::vector<fs::path> missing;
  fs::path at = given;
  for (;;) {
    const fs::path name = at.filename();
    if (!name.empty()) {
      // A missing name cannot be stepped back from, so these have no real meaning here.
      if (name == "." || name == "..") return std::nullopt;
      missing.push_back(name);
    }
    const fs::path parent = at.parent_path();
    if (parent == at) return std::nullopt;
    at = parent;
    if (present(at)) break;
  }
  real = fs::canonical(at, ec);
  if (ec) return std::nullopt;
  // Names were gathered from the end, hence the reverse order: for "/a/new/x.txt" with only "/a"
  // present, "x.txt" and "new" are appended to the real "/a" as "new/x.txt".
  std::for_each(missing.rbegin(), missing.rend(), [&](const fs::path& name) { real /= name; });
  return real.string();
}

bool admitToScope(context::GlobalPathScope& scope, const std::string& path) {
  if (!admissible(path)) return false;
  // A path that cannot be resolved still returns true, but with an empty real path, which
  // checkScope refuses.
  scope.allowChosenFile(kFsService, path, reachedPath(path).value_or(""));
  return true;
}

bool admitFolderToScope(context::GlobalPathScope& scope, const std::string& path, bool recursive) {
  if (!admissible(path)) return false;
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_directory(real, ec)) return false;
  scope.allowFolder(kFsService, {path, real.string(), recursive});
  return true;
}

std::string checkScope(const context::GlobalPathScope& scope, const std::string& path) {
  auto forbidden = [&] { return runtime::BridgeError("forbidden path: " + path); };
  if (!admissible(path)) throw forbidden();
  const auto entries = scope.entries(kFsService);
  if (std::find(entries.deny.begin(), entries.deny.end(), path) != entries.deny.end()) throw forbidden();
  if (std::find(entries.allow.begin(), entries.allow.end(), path) != entries.allow.end()) {
    const auto chosen = entries.chosenFiles.find(path);
    if (chosen == entries.chosenFiles.end()) return path;
    // Still the file that was chosen, not one a link swapped in since.
    const auto real = reachedPath(path);
    if (!real || chosen->second.empty() || *real != chosen->second) throw forbidden();
    if (std::find(entries.deny.begin(), entries.deny.end(), *real) != entries.deny.end()) throw forbidden();
    return *real;
  }
  for (const auto& folder : entries.folders) {
    if (path != folder.path && !path.starts_with(asFolderPrefix(folder.path))) continue;
    const auto real = reachedPath(path);
    // The reached path is the same for every folder, so no later one could help; a path outside
    // this folder goes on, since another may contain it.
    if (!real) break;
    if (!liesInside(*real, folder)) continue;
    if (std::find(entries.deny.begin(), entries.deny.end(), *real) != entries.deny.end()) break;
    return *real;
  }
  throw forbidden();
}

}  // namespace tazu::bridges
