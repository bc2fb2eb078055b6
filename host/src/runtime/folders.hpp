#pragma once
// The program's own folders, named by its identifier ("com.tazu.app").

#include <filesystem>
#include <optional>
#include <string>

namespace tazu::runtime {

/// The configuration folder: Linux $XDG_CONFIG_HOME (when absolute), else ~/.config,
/// then the identifier; Windows the roaming application-data folder, then the
/// identifier. None when the base folder cannot be determined.
std::optional<std::filesystem::path> appConfigFolder(const std::string& identifier);

/// The local data folder (where the web view keeps its data): Linux $XDG_DATA_HOME
/// (when absolute), else ~/.local/share, then the identifier; Windows the local
/// application-data folder, then the identifier.
std::optional<std::filesystem::path> appLocalDataFolder(const std::string& identifier);

}  // namespace tazu::runtime
