// The path scope's checks on Windows paths. The rules are Linux's (scoped_path.hpp,
// scoped_path_posix.cpp);
// what differs is the form of a path: a drive letter or a UNC share, both separators,
// the verbatim "\\?\" forms, and names compared as NTFS compares them (ordinal, case
// ignored). Links and junctions are followed by asking the system for the final path.
// Where it tells none (a volume without a drive letter, a share whose folders above cannot
// be read, a volume the mount manager does not know), a path is its own real path only when
// it reaches its file with no link on the way (win::identityAlongPath); one with a link
// there cannot be told, and is refused as a dangling link is.
#include <algorithm>
#include <vector>

#include "bridges/scoped_path.hpp"
#include "bridges/windows_path.hpp"
#include "runtime/bridge.hpp"

namespace tazu::bridges {

namespace {

constexpr const char* kFsService = "fs";

/// The plain absolute UTF-16 form of a path the page sent; none when it has none.
std::optional<std::wstring> plainForm(const std::string& path) {
  try {
    return win::plainAbsolute(win::widen(path));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

std::wstring asFolderPrefix(const std::wstring& path) { return path.ends_with(L'\\') ? path : path + L'\\'; }

/// Whether `path` names the folder or something below it, by its text.
bool underByText(const std::wstring& path, const std::wstring& folder) {
  return win::sameName(path, folder) || win::startsWithName(path, asFolderPrefix(folder));
}

/// Whether the real path lies inside the chosen folder's real path.
bool liesInside(const std::wstring& real, const std::wstring& folderReal, bool recursive) {
  if (win::sameName(real, folderReal)) return true;
  const std::wstring prefix = asFolderPrefix(folderReal);
  if (!win::startsWithName(real, prefix) || real.size() == prefix.size()) return false;
  if (recursive) return true;
  return real.find(L'\\', prefix.size()) == std::wstring::npos;  // directly inside
}

/// The path's root ("C:\" or "\\server\share\") and its names.
std::pair<std::wstring, std::vector<std::wstring>> split(const std::wstring& plain) {
  std::size_t rootEnd = 3;
  if (plain.starts_with(L"\\\\")) {
    const std::size_t serverEnd = plain.find(L'\\', 2);
    const std::size_t shareEnd = plain.find(L'\\', serverEnd + 1);
    rootEnd = shareEnd == std::wstring::npos ? plain.size() : shareEnd + 1;
  }
  std::vector<std::wstring> names;
  std::size_t at = rootEnd;
  while (at < plain.size()) {
    std::size_t end = plain.find(L'\\', at);
    if (end == std::wstring::npos) end = plain.size();
    if (end > at) names.emplace_back(plain.substr(at, end - at));
    at = end + 1;
  }
  return {plain.substr(0, rootEnd), std::move(names)};
}

/// The real path of an existing file or folder: its final path, or where the system tells
/// none, the path itself when no link is on its way.
std::optional<std::wstring> realOf(const std::wstring& plain) {
  if (auto real = win::finalPath(plain)) return real;
  if (!win::identityAlongPath(plain)) return std::nullopt;
  // In the final path's form: only a drive's root ends in a separator.
  std::wstring real = plain;
  if (real.size() > 3 && real.back() == L'\\') real.pop_back();
  return real;
}

std::optional<std::wstring> reachedWide(const std::wstring& plain) {
  if (auto real = realOf(plain)) return real;
  // Something is there that does not resolve: a dangling link or a loop.
  if (win::present(plain)) return std::nullopt;

  // Not there (yet): resolve the deepest folder that exists, then add the missing names.
  auto [root, names] = split(plain);
  std::vector<std::wstring> missing;
  while (!names.empty()) {
    const std::wstring name = names.back();
    if (name == L"." || name == L"..") return std::nullopt;
    missing.push_back(name);
    names.pop_back();
    std::wstring at = root;
    for (const auto& part : names) at = asFolderPrefix(at) + part;
    if (!win::present(at)) continue;
    auto real = realOf(at);
    if (!real) return std::nullopt;
    std::for_each(missing.rbegin(), missing.rend(), [&](const std::wstring& part) { *real = asFolderPrefix(*real) + part; });
    return real;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> reachedPath(const std::string& path) {
  const auto plain = plainForm(path);
  if (!plain) return std::nullopt;
  const auto real = reachedWide(*plain);
  if (!real) return std::nullopt;
  return win::narrow(*real);
}

bool admitToScope(context::GlobalPathScope& scope, const std::string& path) {
  if (!plainForm(path)) return false;
  scope.allowChosenFile(kFsService, path, reachedPath(path).value_or(""));
  return true;
}

bool admitFolderToScope(context::GlobalPathScope& scope, const std::string& path, bool recursive) {
  const auto plain = plainForm(path);
  if (!plain) return false;
  const auto real = realOf(*plain);
  if (!real) return false;
  if (!win::isFolder(*real)) return false;
  scope.allowFolder(kFsService, {path, win::narrow(*real), recursive});
  return true;
}

std::string checkScope(const context::GlobalPathScope& scope, const std::string& path) {
  auto forbidden = [&] { return runtime::BridgeError("forbidden path: " + path); };
  const auto plain = plainForm(path);
  if (!plain) throw forbidden();
  const auto entries = scope.entries(kFsService);
  if (std::find(entries.deny.begin(), entries.deny.end(), path) != entries.deny.end()) throw forbidden();
  if (std::find(entries.allow.begin(), entries.allow.end(), path) != entries.allow.end()) {
    const auto chosen = entries.chosenFiles.find(path);
    if (chosen == entries.chosenFiles.end()) return path;
    // Still the file that was chosen, not one a link or junction swapped in since.
    const auto real = reachedWide(*plain);
    if (!real || chosen->second.empty() || !win::sameName(*real, win::widen(chosen->second))) throw forbidden();
    const std::string realText = win::narrow(*real);
    if (std::find(entries.deny.begin(), entries.deny.end(), realText) != entries.deny.end()) throw forbidden();
    return realText;
  }
  for (const auto& folder : entries.folders) {
    const auto folderPlain = plainForm(folder.path);
    if (!folderPlain || !underByText(*plain, *folderPlain)) continue;
    const auto real = reachedWide(*plain);
    if (!real) break;
    if (!liesInside(*real, win::widen(folder.realPath), folder.recursive)) continue;
    const std::string realText = win::narrow(*real);
    if (std::find(entries.deny.begin(), entries.deny.end(), realText) != entries.deny.end()) break;
    return realText;
  }
  throw forbidden();
}

}  // namespace tazu::bridges
