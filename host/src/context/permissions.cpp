/*
 * Turns the permission references of a capability into tables keyed by command, then answers which
 * grants admit a given caller. resolvePermissions expands the references through their sets and
 * sorts the permissions found into allowed commands, denied commands and global scopes.
 * PermissionAuthority takes over those tables and copies the global scopes into its path scope.
 * resolveAccess then needs only the tables, where a denied command outweighs any grant.
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <utility>

namespace tazu::context {
namespace {

constexpr std::string_view kCorePrefix = "core:";

// Points into the ManifestMap, so it is valid only while that map lives unchanged.
struct Reached {
  std::string manifestKey;
  const PermissionDefinition* permission;
};

/// "core:path:default" -> {"core:path", "default"}; none without a colon.
std::optional<std::pair<std::string_view, std::string_view>> splitReference(std::string_view reference) {
  // The last colon splits, because manifest keys may contain colons themselves.
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{reference.substr(0, colon), reference.substr(colon + 1)};
}

// Walks references depth first and collects the permissions in the order reached. One reached by
// two routes is listed twice.
class Expander {
 public:
  explicit Expander(const ManifestMap& manifests) : manifests_(manifests) {}

  void reference(std::string_view text) {
    const auto parts = splitReference(text);
    if (!parts) throw PermissionError("permission reference names no manifest: " + std::string(text));
    expand(parts->first, parts->second);
  }

  std::vector<Reached> take() { return std::move(reached_); }

 private:
  void expand(std::string_view manifestKey, std::string_view id) {
    const auto manifest = manifests_.find(manifestKey);
    if (manifest == manifests_.end()) {
      throw PermissionError("unknown permission manifest: " + std::string(manifestKey));
    }
    const PermissionSet* set = nullptr;
    if (id == "default") {
      if (!manifest->second.defaultSet) {
        throw PermissionError("manifest " + std::string(manifestKey) + " has no default set");
      }
      set = &*manifest->second.defaultSet;
    } else if (auto permission = manifest->second.permissions.find(id);
               permission != manifest->second.permissions.end()) {
      // Permissions are looked up before sets, so a set sharing a permission's id would never be
      // reached.
      reached_.push_back({manifest->first, &permission->second});
      return;
    } else if (auto named = manifest->second.permissionSets.find(id); named != manifest->second.permissionSets.end()) {
      set = &named->second;
    } else {
      throw PermissionError("unknown permission " + std::string(manifestKey) + ":" + std::string(id));
    }

    const std::string name = manifest->first + ":" + set->setId;
    // Only sets still open count as a cycle; two sibling sets may both include a third.
    if (std::find(open_.begin(), open_.end(), name) != open_.end()) {
      throw PermissionError("permission set includes itself: " + name);
    }
    open_.push_back(name);
    for (const auto& member : set->members) {
      if (auto parts = splitReference(member)) {
        expand(parts->first, parts->second);
      } else {
        // A member without a colon belongs to the manifest of the set that lists it.
        expand(manifest->first, member);
      }
    }
    open_.pop_back();
  }

  const ManifestMap& manifests_;
  std::vector<Reached> reached_;
  std::vector<std::string> open_;  // the sets being expanded, to stop a cycle
};

// Core services lose their prefix: "core:window" and "close" give "plugin:window|close". A bridge
// keyed "window" would share those keys.
std::string commandKey(std::string_view manifestKey, std::string_view command) {
  if (manifestKey.starts_with(kCorePrefix)) manifestKey.remove_prefix(kCorePrefix.size());
  std::string key = "plugin:";
  key.append(manifestKey).append("|").append(command);
  return key;
}

std::vector<GlobPattern> compileAll(const std::vector<std::string>& patterns) {
  std::vector<GlobPattern> compiled;
  compiled.reserve(patterns.size());
  for (const auto& pattern : patterns) compiled.push_back(GlobPattern::compile(pattern));
  return compiled;
}

// Appends, so scopes from several permissions add up; an absent list adds nothing.
void appendScope(ScopeEntries& into, const PermissionDefinition& permission) {
  if (permission.scopeAllow) into.allow.insert(into.allow.end(), permission.scopeAllow->begin(), permission.scopeAllow->end());
  if (permission.scopeDeny) into.deny.insert(into.deny.end(), permission.scopeDeny->begin(), permission.scopeDeny->end());
}

bool anyMatches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [label](const GlobPattern& p) { return p.matches(label); });
}

}  // namespace

bool GrantOrigin::matches(const Origin& caller) const {
  if (kind != caller.kind) return false;
  if (kind == Origin::Kind::Local) return true;
  // A remote grant without a URL pattern matches no page.
  return urlPattern && urlPattern->matches(caller.url);
}

ResolvedPermissions resolvePermissions(const ManifestMap& manifests, const Capability& capability) {
  Expander expander(manifests);
  for (const auto& reference : capability.permissions) expander.reference(reference);

  CommandGrant grantTemplate;
  grantTemplate.windowPatterns = compileAll(capability.windows);
  grantTemplate.webviewPatterns = compileAll(capability.webviews);
  // Each grant made below copies this origin, so these grants admit local pages only.
  grantTemplate.origin = GrantOrigin{Origin::Kind::Local, std::nullopt};

  ResolvedPermissions resolved;
  std::uint64_t nextScopeId = 0;
  for (const auto& [manifestKey, permission] : expander.take()) {
    const bool hasCommands = !permission->allowedCommands.empty() || !permission->deniedCommands.empty();
    const bool hasScope = (permission->scopeAllow && !permission->scopeAllow->empty()) ||
                          (permission->scopeDeny && !permission->scopeDeny->empty());
    if (!hasCommands) {
      // A scope-only permission widens (or narrows) the service's global scope.
      appendScope(resolved.globalScopes[manifestKey], *permission);
      continue;
    }
    CommandGrant grant = grantTemplate;
    if (hasScope) {
      // One id serves all commands of the permission; numbering starts at 0 and skips permissions
      // without a scope.
      grant.scopeId = nextScopeId++;
      appendScope(resolved.commandScopes[*grant.scopeId], *permission);
    }
    for (const auto& command : permission->allowedCommands) {
      resolved.allowed[commandKey(manifestKey, command)].push_back(grant);
    }
    for (const auto& command : permission->deniedCommands) {
      resolved.denied[commandKey(manifestKey, command)].push_back(grant);
    }
  }
  return resolved;
}

PermissionAuthority::PermissionAuthority(ManifestMap manifests, ResolvedPermissions resolved, bool checkAppCommands)
    : manifests_(std::move(manifests)),
      allowed_(std::move(resolved.allowed)),
      denied_(std::move(resolved.denied)),
      commandScopes_(std::move(resolved.commandScopes)),
      pathScope_(std::make_unique<GlobalPathScope>()),
      checkAppCommands_(checkAppCommands) {
  // Checks before indexing, because the const operator[] of a JSON object requires the key to
  // exist. The reference returned points into the entry.
  auto pathOf = [](const ScopeEntry& entry) -> const std::string& {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) {
      throw PermissionError("path scope entry without a path: " + entry.dump());
    }
    return entry["path"].get_ref<const std::string&>();
  };
  // globalScopes is the one table the initializers did not move from, so it is still intact here.
  for (const auto& [service, entries] : resolved.globalScopes) {
    for (const auto& entry : entries.allow) pathScope_->allow(service, pathOf(entry));
    for (const auto& entry : entries.deny) pathScope_->deny(service, pathOf(entry));
  }
}

std::optional<std::vector<CommandGrant>> PermissionAuthority::resolveAccess(std::string_view command,
                                                                            std::string_view windowLabel,
                                                                            std::string_view webviewLabel,
                                                                            const Origin& origin) const {
  // The key's presence alone refuses the command, whatever the window, web view or origin. The
  // command comes in as a full key such as "plugin:window|title".
  if (denied_.find(command) != denied_.end()) return std::nullopt;
  const auto found = allowed_.find(command);
  if (found == allowed_.end()) return std::nullopt;

  std::vector<CommandGrant> admitting;
  for (const auto& grant : found->second) {
    if (!grant.origin.matches(origin)) continue;
    // One matching label is enough. Empty pattern lists match nothing, so a capability naming
    // neither windows nor web views admits no caller.
    if (anyMatches(grant.webviewPatterns, webviewLabel) || anyMatches(grant.windowPatterns, windowLabel)) {
      admitting.push_back(grant);
    }
  }
  // No admitting grant gives nullopt, so a returned list is never empty.
  if (admitting.empty()) return std::nullopt;
  return admitting;
}

}  // namespace tazu::context
