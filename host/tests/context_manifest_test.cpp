// The permission manifests: keys, the allow/deny pair rule, default sets, and the
// file-system bridge's generated permissions and sets.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/manifest.hpp"

namespace tazu::context {
namespace {

// Builds the permission manifests once and checks their contents: which keys exist, which commands
// a permission allows or denies, and which members the default and named sets hold. The map lives
// in a function-local static, so the tests share one constant copy and references into it stay
// valid between them. Small helpers turn a command into its permission id, gather the commands of
// a manifest and fetch a default set. Expected names and counts are written out by hand, so a
// change to the built manifests has to be matched here.
const ManifestMap& manifests() {
  static const ManifestMap built = buildManifests();
  return built;
}

// Maps a command name to the form used in permission ids: read_dir becomes read-dir, which the
// pair test then prefixes with allow- or deny-. The parameter is a copy, so the caller's command
// keeps its underscores.
std::string dashed(std::string text) {
  for (char& c : text) {
    if (c == '_') c = '-';
  }
  return text;
}

/// The commands a manifest's permissions mention, allowed or denied.
std::set<std::string> commandsOf(const PermissionManifest& manifest) {
  // A set, so a command named by both its allow and its deny permission counts once.
  std::set<std::string> commands;
  for (const auto& [id, p] : manifest.permissions) {
    commands.insert(p.allowedCommands.begin(), p.allowedCommands.end());
    commands.insert(p.deniedCommands.begin(), p.deniedCommands.end());
  }
  return commands;
}

// Returns the members in their stored order, which callers compare as a vector. An unknown key or
// a manifest without a default set throws here, so the calling test fails instead of comparing an
// empty list.
std::vector<std::string> defaultMembers(const std::string& key) {
  return manifests().at(key).defaultSet.value().members;
}

TEST(Manifests, FourteenKeysInByteOrder) {
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests()) {
    keys.push_back(key);
    EXPECT_TRUE(manifest.defaultSet) << key;
    EXPECT_EQ(manifest.defaultSet->setId, "default");
    // The id is held twice, as map key and inside the permission, and the two must agree.
    for (const auto& [id, p] : manifest.permissions) EXPECT_EQ(p.permissionId, id);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                            "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                            "fs", "log", "sql"}));
}

// Holds for the twelve keys in the table. The keys dialog and fs are left out because they break
// the one-to-one rule, through aliases and through wider allows, and have tests of their own. The
// key core has no permissions at all, just a default set.
TEST(Manifests, EachCommandHasOneAllowAndOneDenyPermission) {
  const std::pair<std::string, std::size_t> counts[] = {
      {"core", 0},          {"core:app", 15},  {"core:event", 4},  {"core:image", 5}, {"core:menu", 22},
      {"core:path", 8},     {"core:resources", 1}, {"core:tray", 12}, {"core:webview", 18}, {"core:window", 78},
      {"log", 1},           {"sql", 4},
  };
  for (const auto& [key, commandCount] : counts) {
    SCOPED_TRACE(key);
    const auto& manifest = manifests().at(key);
    const auto commands = commandsOf(manifest);
    EXPECT_EQ(commands.size(), commandCount);
    // Together with the lookups below this rules out extra permissions: core:app has 15 commands,
    // so its 30 permissions are exactly the 15 allow and 15 deny ids.
    EXPECT_EQ(manifest.permissions.size(), 2 * commandCount);
    EXPECT_TRUE(manifest.permissionSets.empty());
    for (const auto& command : commands) {
      // Only the id is dashed; the command inside keeps its underscores, as in allow-bundle-type,
      // which allows bundle_type. A missing id makes at() throw and ends the test.
      const auto& allow = manifest.permissions.at("allow-" + dashed(command));
      EXPECT_EQ(allow.allowedCommands, std::vector<std::string>{command});
      EXPECT_TRUE(allow.deniedCommands.empty());
      const auto& deny = manifest.permissions.at("deny-" + dashed(command));
      EXPECT_EQ(deny.deniedCommands, std::vector<std::string>{command});
      EXPECT_TRUE(deny.allowedCommands.empty());
      // Tests whether a scope is present, so even an empty scope list would fail.
      EXPECT_FALSE(allow.scopeAllow || allow.scopeDeny || deny.scopeAllow || deny.scopeDeny);
    }
  }
}

TEST(Manifests, DefaultSetsInTheirHeldOrder) {
  // The members of core are full references to the default sets of other manifests, while the sets
  // below use bare ids that belong to their own manifest.
  EXPECT_EQ(defaultMembers("core"),
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(defaultMembers("core:app"),
            (std::vector<std::string>{"allow-version", "allow-name", "allow-host-version", "allow-identifier",
                                      "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                                      "allow-supports-multiple-windows"}));
  EXPECT_EQ(defaultMembers("dialog"), (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(defaultMembers("sql"), (std::vector<std::string>{"allow-close", "allow-load", "allow-select"}));
  EXPECT_EQ(defaultMembers("log"), std::vector<std::string>{"allow-log"});
  // For event, image, menu, path, resources and tray the size equals the command count in the pair
  // test. Webview has 4 members for 18 commands and window 28 for 78.
  const std::pair<std::string, std::size_t> sizes[] = {{"core:event", 4}, {"core:image", 5},   {"core:menu", 22},
                                                       {"core:path", 8},  {"core:resources", 1}, {"core:tray", 12},
                                                       {"core:webview", 4}, {"core:window", 28}};
  for (const auto& [key, size] : sizes) {
    const auto members = defaultMembers(key);
    EXPECT_EQ(members.size(), size) << key;
    for (const auto& member : members) EXPECT_TRUE(manifests().at(key).permissions.contains(member)) << member;
  }
}

TEST(Manifests, WindowAndWebviewDefaultsChangeNothing) {
  // Every default of core:window is a query or the maximize toggle.
  for (const auto& member : defaultMembers("core:window")) {
    EXPECT_FALSE(member.starts_with("allow-set-")) << member;
  }
  const auto window = defaultMembers("core:window");
  // Names such as allow-close, allow-destroy and allow-create slip past the allow-set- prefix
  // check above, so they are looked for by name.
  for (const char* changing : {"allow-close", "allow-set-title", "allow-set-size", "allow-destroy", "allow-create"}) {
    EXPECT_EQ(std::count(window.begin(), window.end(), changing), 0) << changing;
  }
  EXPECT_EQ(defaultMembers("core:webview"),
            (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                      "allow-internal-toggle-devtools"}));
}

TEST(Manifests, DialogAskAndConfirmStandForMessage) {
  const auto& dialog = manifests().at("dialog");
  // Five names with an allow and a deny each make 10 permissions, yet they mention just three
  // commands, because ask and confirm have no command of their own.
  EXPECT_EQ(dialog.permissions.size(), 10u);
  EXPECT_EQ(commandsOf(dialog), (std::set<std::string>{"message", "open", "save"}));
  for (const char* alias : {"message", "ask", "confirm"}) {
    EXPECT_EQ(dialog.permissions.at(std::string("allow-") + alias).allowedCommands,
              std::vector<std::string>{"message"});
    EXPECT_EQ(dialog.permissions.at(std::string("deny-") + alias).deniedCommands,
              std::vector<std::string>{"message"});
  }
}

// The totals fit 24 single folders plus the group of app folders. A folder has three scope
// permissions with 2, 1 and 2 entries, and the app group has three with 10, 5 and 10. That gives
// 72 + 3 = 75 permissions and 120 + 25 = 145 entries.
TEST(FsManifest, CountsOfPermissionsSetsAndScopeEntries) {
  const auto& fs = manifests().at("fs");
  EXPECT_EQ(fs.permissions.size(), 140u);
  EXPECT_EQ(fs.permissionSets.size(), 151u);
  std::size_t scopePermissions = 0;
  std::size_t entries = 0;
  for (const auto& [id, p] : fs.permissions) {
    EXPECT_FALSE(p.scopeDeny) << id;
    if (p.scopeAllow) {
      ++scopePermissions;
      entries += p.scopeAllow->size();
      EXPECT_TRUE(id.starts_with("scope-")) << id;
      // A permission that carries paths names no commands, so the two kinds stay apart and a set
      // has to join them.
      EXPECT_TRUE(p.allowedCommands.empty() && p.deniedCommands.empty()) << id;
      for (const auto& entry : *p.scopeAllow) {
        // Stops at the first malformed entry. The exact shape is one string field called path,
        // which the paths helper further down reads.
        ASSERT_TRUE(entry.is_object() && entry.size() == 1 && entry.at("path").is_string()) << entry.dump();
      }
    }
  }
  EXPECT_EQ(scopePermissions, 75u);
  EXPECT_EQ(entries, 145u);
  EXPECT_EQ(commandsOf(fs).size(), 29u);  // 27 commands and the two scope names
  // The first two members are permissions, while deny-default is a permission set, so a default
  // set may mix both kinds.
  EXPECT_EQ(defaultMembers("fs"),
            (std::vector<std::string>{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
}

TEST(FsManifest, CommandPairsWithTheTwoWiderAllows) {
  const auto& p = manifests().at("fs").permissions;
  EXPECT_EQ(p.at("allow-read-dir").allowedCommands, std::vector<std::string>{"read_dir"});
  // The allow side also covers the follow-up command, while the deny side below names the first
  // command alone. The same holds for write_file, whose allow adds open and write.
  EXPECT_EQ(p.at("allow-read-text-file-lines").allowedCommands,
            (std::vector<std::string>{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(p.at("deny-read-text-file-lines").deniedCommands, std::vector<std::string>{"read_text_file_lines"});
  EXPECT_EQ(p.at("allow-write-file").allowedCommands, (std::vector<std::string>{"write_file", "open", "write"}));
  EXPECT_EQ(p.at("deny-write-file").deniedCommands, std::vector<std::string>{"write_file"});
  // The scope name sits in the list of commands, so it counts as a command and not as a path
  // entry.
  EXPECT_EQ(p.at("create-app-specific-dirs").allowedCommands, (std::vector<std::string>{"mkdir", "scope-app-index"}));
  EXPECT_EQ(p.at("read-app-specific-dirs-recursive").allowedCommands.back(), "scope-app-recursive");
  // These must exist although they hold nothing, since at() throws on a missing id. The two
  // webview-data ids are the members of deny-default, so that set denies no command.
  for (const char* empty : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    const auto& permission = p.at(empty);
    EXPECT_TRUE(permission.allowedCommands.empty() && permission.deniedCommands.empty() && !permission.scopeAllow)
        << empty;
  }
}

TEST(FsManifest, ScopeEntriesOfOneFolderAndOfTheAppFolders) {
  const auto& p = manifests().at("fs").permissions;
  // Collects the path strings of one scope permission in stored order, and throws if the
  // permission is missing or has no scope.
  auto paths = [&p](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& entry : p.at(id).scopeAllow.value()) out.push_back(entry.at("path").get<std::string>());
    return out;
  };
  EXPECT_EQ(paths("scope-appconfig"), (std::vector<std::string>{"$APPCONFIG", "$APPCONFIG/*"}));
  EXPECT_EQ(paths("scope-appconfig-index"), std::vector<std::string>{"$APPCONFIG"});
  EXPECT_EQ(paths("scope-download-recursive"), (std::vector<std::string>{"$DOWNLOAD", "$DOWNLOAD/**"}));
  EXPECT_EQ(paths("scope-app-index"),
            (std::vector<std::string>{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  const auto app = paths("scope-app");
  // Five app folders with two entries each. Pairs follow folder order, so positions 2 and 3 belong
  // to the second folder; the size must hold before they are read.
  ASSERT_EQ(app.size(), 10u);
  EXPECT_EQ(app[2], "$APPDATA");
  EXPECT_EQ(app[3], "$APPDATA/*");
  EXPECT_EQ(paths("scope-app-recursive").size(), 10u);
}

TEST(FsManifest, SetsNameOnlyPermissionsOfTheirOwnManifest) {
  const auto& fs = manifests().at("fs");
  for (const auto& [id, set] : fs.permissionSets) {
    EXPECT_EQ(set.setId, id);
    EXPECT_TRUE(set.description.empty());
    EXPECT_EQ(set.members.size(), 2u) << id;
    // Members are looked up among the permissions alone, so no set in fs nests another set.
    for (const auto& member : set.members) EXPECT_TRUE(fs.permissions.contains(member)) << id << ": " << member;
  }
  // An allow set pairs a permission for the commands with one for the paths they may touch.
  EXPECT_EQ(fs.permissionSets.at("allow-appconfig-write-recursive").members,
            (std::vector<std::string>{"write-all", "scope-appconfig-recursive"}));
  EXPECT_EQ(fs.permissionSets.at("allow-home-meta").members,
            (std::vector<std::string>{"read-meta", "scope-home-index"}));
  EXPECT_EQ(fs.permissionSets.at("deny-default").members,
            (std::vector<std::string>{"deny-webview-data-linux", "deny-webview-data-windows"}));
}

}  // namespace
}  // namespace tazu::context
