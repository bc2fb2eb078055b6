/*
 * Derives the program's folders from environment variables, read afresh at each call: the XDG
 * variable first, then HOME, and nullopt when neither holds an absolute path. The identifier
 * becomes the last path component, and nothing is created on disk.
 */
#include "runtime/folders.hpp"

#include <cstdlib>

namespace tazu::runtime {

namespace {

/// $variable when it holds an absolute path, else $HOME joined with the fallback.
std::optional<std::filesystem::path> xdgFolder(const char* variable, const char* fallback) {
  // Set but empty is treated like unset, so HOME is tried next.
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    std::filesystem::path path(home);
    if (path.is_absolute()) return path / fallback;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> appConfigFolder(const std::string& identifier) {
  auto base = xdgFolder("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> appLocalDataFolder(const std::string& identifier) {
  auto base = xdgFolder("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / identifier;
}

}  // namespace tazu::runtime
