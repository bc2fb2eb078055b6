#pragma once
// The command permission table, its resolution from a capability's permission
// references, and the check that every call from the page goes through.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/glob.hpp"
#include "context/manifest.hpp"
#include "context/origin.hpp"
#include "context/path_scope.hpp"

namespace tazu::context {

/// Where a granted call must come from: the host's own origins, or a remote page
/// whose URL matches a pattern.
struct GrantOrigin {
  Origin::Kind kind = Origin::Kind::Local;
  std::optional<GlobPattern> urlPattern;  // remote grants only

  bool matches(const Origin& caller) const;
  friend bool operator==(const GrantOrigin&, const GrantOrigin&) = default;
};

/// One permission to call one command.
struct CommandGrant {
  std::optional<std::uint64_t> scopeId;
  std::vector<GlobPattern> windowPatterns;
  std::vector<GlobPattern> webviewPatterns;
  GrantOrigin origin;

  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

/// Command key ("plugin:fs|read_file") to its non-empty list of grants, in byte order.
using CommandPermissionTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;
/// Same shape: the commands that a resolved permission denies.
using DeniedCommandTable = CommandPermissionTable;

struct ScopeEntries {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;
  friend bool operator==(const ScopeEntries&, const ScopeEntries&) = default;
};
/// scopeId to the scope entries of a permission that carries both commands and scope.
using CommandScopeTable = std::map<std::uint64_t, ScopeEntries>;

/// The application's capability: which permissions it grants, to which windows, from where.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  std::vector<std::string> permissions;  // references: "<manifest key>:<identifier>"
};

struct ResolvedPermissions {
  CommandPermissionTable allowed;
  DeniedCommandTable denied;
  CommandScopeTable commandScopes;
  std::map<std::string, ScopeEntries, std::less<>> globalScopes;  // by manifest key
};

class PermissionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Expands the capability's references through sets and default sets to permissions
/// and turns them into grants, denials and scopes. Throws PermissionError for a
/// reference to an unknown manifest, permission or set, and GlobError for a bad pattern.
ResolvedPermissions resolvePermissions(const ManifestMap& manifests, const Capability& capability);

/// The host's permission object. Everything but the path scope is fixed when it is
/// built, so checks take no lock; the path scope has its own.
class PermissionAuthority {
 public:
  /// Takes the resolved tables; the resolved global scopes become the path scope's
  /// first entries (each entry's "path" taken literally). Throws PermissionError for
  /// a global scope entry without a "path" text.
  PermissionAuthority(ManifestMap manifests, ResolvedPermissions resolved, bool checkAppCommands);

  /// The grants that admit the call, or none when it is refused.
  std::optional<std::vector<CommandGrant>> resolveAccess(std::string_view command, std::string_view windowLabel,
                                                         std::string_view webviewLabel,
                                                         const Origin& origin) const;

  /// Whether keys without the "plugin:" prefix are checked also for local pages.
  bool checkAppCommands() const { return checkAppCommands_; }

  const ManifestMap& manifests() const { return manifests_; }
  const CommandPermissionTable& allowedCommands() const { return allowed_; }
  const DeniedCommandTable& deniedCommands() const { return denied_; }
  const CommandScopeTable& commandScopes() const { return commandScopes_; }
  /// The file-system path scope; it may change at run time and locks itself.
  GlobalPathScope& pathScope() const { return *pathScope_; }

 private:
  ManifestMap manifests_;
  CommandPermissionTable allowed_;
  DeniedCommandTable denied_;
  CommandScopeTable commandScopes_;
  std::unique_ptr<GlobalPathScope> pathScope_;
  bool checkAppCommands_;
};

}  // namespace tazu::context
