#pragma once
// Permission manifests: the vocabulary of permissions of every core service and
// bridge the host knows. The resolved command table is made from them once, when
// the context is built; no call is decided by the manifests themselves.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tazu::context {

/// A scope entry of a permission: a JSON object such as {"path": "$APPCONFIG/**"}.
using ScopeEntry = nlohmann::json;

struct PermissionDefinition {
  std::string permissionId;
  std::vector<std::string> allowedCommands;
  std::vector<std::string> deniedCommands;
  std::optional<std::vector<ScopeEntry>> scopeAllow;
  std::optional<std::vector<ScopeEntry>> scopeDeny;
};

/// A named group of permissions. A member containing a colon names another
/// manifest: the text before its last colon is the manifest key.
struct PermissionSet {
  std::string setId;
  std::string description;  // always empty: descriptions are not compiled in
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionSet> defaultSet;
  std::map<std::string, PermissionDefinition, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permissionSets;
};

/// Manifest key ("core:window", "fs", ...) to manifest, in byte order of the keys.
using ManifestMap = std::map<std::string, PermissionManifest, std::less<>>;

/// The 14 manifests: the core services, the "core" group of their default sets,
/// the dialog, file-system and SQL bridges, and the logging service.
ManifestMap buildManifests();

/// The command of the core "app" service that answers the host's own version.
inline constexpr const char* kHostVersionCommand = "host_version";

}  // namespace tazu::context
