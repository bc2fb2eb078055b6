/*
 * Finds the per-user base folder of the platform, chosen at compile time, and appends the
 * program's identifier. Both public functions return nullopt when no base is found, and neither
 * creates the folder or checks that it exists.
 */
#include "runtime/folders.hpp"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace tazu::runtime {

namespace {

#if defined(_WIN32)
std::optional<std::filesystem::path> knownFolder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw))) folder = std::filesystem::path(raw);
  // Runs on failure too: the shell call requires the buffer to be freed either way, and freeing
  // null does nothing.
  CoTaskMemFree(raw);
  return folder;
}
#else
/// $variable when it holds an absolute path, else $HOME joined with the fallback.
std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
    std::filesystem::path path(value);
    // A relative value counts as unset and falls through to HOME.
    if (path.is_absolute()) return path;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    std::filesystem::path path(home);
    // With HOME=/home/u and the fallback ".config" this gives /home/u/.config.
    if (path.is_absolute()) return path / fallback;
  }
  return std::nullopt;
}
#endif

}  // namespace

std::optional<std::filesystem::path> appConfigFolder(const std::string& identifier) {
#if defined(_WIN32)
  auto base = knownFolder(FOLDERID_RoamingAppData);
#else
  auto base = xdgFolder("XDG_CONFIG_HOME", ".config");
#endif
  if (!base) return std::nullopt;
  // The identifier must be relative, since joining an absolute path would discard the base.
  return *base / identifier;
}

std::optional<std::filesystem::path> appLocalDataFolder(const std::string& identifier) {
#if defined(_WIN32)
  auto base = knownFolder(FOLDERID_LocalAppData);
#else
  auto base = xdgFolder("XDG_DATA_HOME", ".local/share");
#endif
  if (!base) return std::nullopt;
  return *base / identifier;
}

}  // namespace tazu::runtime
