// The program's folders on Windows: known folders of the user, asked of the shell.
#include "runtime/folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace tazu::runtime {

namespace {

std::optional<std::filesystem::path> knownFolder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  std::optional<std::filesystem::path> folder;
  // An empty path counts as not found; otherwise the join in the callers would yield a path
  // relative to the working directory.
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw != nullptr && raw[0] != L'\0') {
    folder = std::filesystem::path(raw);
  }
  // Reached on success and failure alike, after the path has copied the text, because the caller
  // owns the buffer in both cases.
  CoTaskMemFree(raw);
  return folder;
}

}  // namespace

std::optional<std::filesystem::path> appConfigFolder(const std::string& identifier) {
  auto base = knownFolder(FOLDERID_RoamingAppData);
  if (!base) return std::nullopt;
  // The char8_t string makes the path decode the identifier as UTF-8; a plain char string would be
  // read in the system's code page.
  return *base / std::filesystem::path(std::u8string(identifier.begin(), identifier.end()));
}

std::optional<std::filesystem::path> appLocalDataFolder(const std::string& identifier) {
  auto base = knownFolder(FOLDERID_LocalAppData);
  if (!base) return std::nullopt;
  return *base / std::filesystem::path(std::u8string(identifier.begin(), identifier.end()));
}

}  // namespace tazu::runtime
