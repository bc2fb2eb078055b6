// The command permission table resolved from the compiled-in capability, and the
// check every call goes through.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "context/permissions.hpp"

namespace tazu::context {
namespace {

// Builds the application context once, with an empty asset table, and checks the permission table
// it carries. The tests first pin the exact keys and the shape of the grants, then ask for access
// with varied commands, windows and origins. They share one constant context, so none of them can
// leave state behind for the next. A command is admitted through an entry in the table, so a key
// missing from the expected list is one that must be refused.
const AppContext& context() {
  static const AppContext built = buildAppContext(EmbeddedAssetTable{});
  return built;
}

// Hands out a reference into the shared static context, so nothing is copied and the reference
// outlives the test using it.
const PermissionAuthority& authority() { return context().permissions(); }

// Builds keys in the form the table uses: service fs and command open give plugin:fs|open.
std::vector<std::string> withPrefix(const std::string& service, const std::vector<std::string>& commands) {
  std::vector<std::string> keys;
  for (const auto& command : commands) keys.push_back("plugin:" + service + "|" + command);
  return keys;
}

// The keys as the table must hold them, service by service.
std::vector<std::string> expectedKeys() {
  // The result is compared as a sequence, so both the order of the add calls and the order inside
  // a list matter. A new command has to go in at its byte position, not at the end. The twelve
  // services add up to 8 + 3 + 4 + 12 + 5 + 22 + 8 + 1 + 4 + 12 + 4 + 28 = 111 keys.
  std::vector<std::string> keys;
  auto add = [&keys](const std::string& service, const std::vector<std::string>& commands) {
    auto more = withPrefix(service, commands);
    keys.insert(keys.end(), more.begin(), more.end());
  };
  // Keys use the service name without the core: prefix of the manifest, so core:app becomes app
  // here.
  add("app", {"bundle_type", "host_version", "identifier", "name", "register_listener", "remove_listener",
              "supports_multiple_windows", "version"});
  add("dialog", {"message", "open", "save"});
  add("event", {"emit", "emit_to", "listen", "unlisten"});
  // The two scope- names appear as commands because the fs permissions list them among their
  // allowed commands.
  add("fs", {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
             "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "write", "write_file"});
  add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
  // Byte order puts set_as_window_menu before set_as_windows_menu_for_nsapp, because an underscore
  // sorts below the letter s.
  add("menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
               "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
               "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
               "set_text", "text"});
  add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  add("resources", {"close"});
  // Adds execute to what the default set of sql allows, which is close, load and select.
  add("sql", {"close", "execute", "load", "select"});
  add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
               "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
               "set_visible"});
  add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  add("window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                 "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                 "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                 "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                 "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                 "title"});
  return keys;
}

TEST(PermissionTable, HoldsExactlyTheGrantedKeysInByteOrder) {
  std::vector<std::string> actual;
  for (const auto& [key, grants] : authority().allowedCommands()) actual.push_back(key);
  // The count is checked apart from the list, so a missing or extra key shows up as a plain number
  // as well as in the long comparison.
  EXPECT_EQ(actual.size(), 111u);
  EXPECT_EQ(actual, expectedKeys());  // expectedKeys is written in byte order too
}

TEST(PermissionTable, EveryGrantIsForWindowMainFromLocalPagesWithoutScope) {
  // These six keys hold two grants. Grants for the same command are kept side by side and not
  // merged, as the resolution test also shows for a command reached by two references.
  const std::set<std::string> doubled = {"plugin:dialog|open", "plugin:dialog|save", "plugin:fs|exists",
                                         "plugin:fs|read_file", "plugin:sql|load",   "plugin:sql|select"};
  for (const auto& [key, grants] : authority().allowedCommands()) {
    SCOPED_TRACE(key);
    // Fatal on a mismatch, which also guarantees that front() and back() below have an element to
    // return.
    ASSERT_EQ(grants.size(), doubled.contains(key) ? 2u : 1u);
    for (const auto& grant : grants) {
      EXPECT_FALSE(grant.scopeId.has_value());
      ASSERT_EQ(grant.windowPatterns.size(), 1u);
      EXPECT_EQ(grant.windowPatterns[0].text(), "main");
      // No web-view label is listed, so admission rests on the window label alone.
      EXPECT_TRUE(grant.webviewPatterns.empty());
      EXPECT_EQ(grant.origin.kind, Origin::Kind::Local);
    }
    // For the doubled keys this proves the two grants identical; with a single grant it compares
    // the element with itself.
    EXPECT_EQ(grants.front(), grants.back());
  }
}

TEST(PermissionTable, DenialAndCommandScopeTablesAreEmptyAndAppCommandsUnchecked) {
  // With no denials held, a refusal in the tests below comes from a missing or unmatched grant,
  // not from a deny entry.
  EXPECT_TRUE(authority().deniedCommands().empty());
  EXPECT_TRUE(authority().commandScopes().empty());
  EXPECT_FALSE(authority().checkAppCommands());
}

// The scope- names in the command table bring no paths with them. Until a path is added, the
// file-system service has no entries and a lookup answers no.
TEST(PathScope, StartsEmpty) {
  const auto fs = context().pathScope().entries("fs");
  EXPECT_TRUE(fs.allow.empty());
  EXPECT_TRUE(fs.deny.empty());
  EXPECT_FALSE(context().pathScope().isAllowed("fs", "/home/user/paper.pdf"));
}

// One access request and its expected outcome. The web-view label is no field, because the loop
// passes main each time.
struct AccessCase {
  const char* name;
  std::string command;
  std::string window;
  Origin origin;
  bool admitted;
};

TEST(ResolveAccess, AdmitsOnlyGrantedCommandsForWindowMainAtLocalPages) {
  // Most rows change one thing about an admitted request. Window labels must match whole and in
  // case, so Main, main2 and an empty label fail. The commands set_title, close and log have
  // permissions in their manifests but no grant here. The dialog names ask and confirm fail as
  // keys because their permissions allow the command message instead.
  const AccessCase cases[] = {
      {"read_file from main, local", "plugin:fs|read_file", "main", Origin::local(), true},
      {"read_file from a remote page", "plugin:fs|read_file", "main", Origin::remote("https://example.com/"), false},
      {"read_file from window Main", "plugin:fs|read_file", "Main", Origin::local(), false},
      {"read_file from window main2", "plugin:fs|read_file", "main2", Origin::local(), false},
      {"read_file from an unnamed window", "plugin:fs|read_file", "", Origin::local(), false},
      {"fs read", "plugin:fs|read", "main", Origin::local(), false},
      {"fs remove", "plugin:fs|remove", "main", Origin::local(), false},
      {"window set_title", "plugin:window|set_title", "main", Origin::local(), false},
      {"window close", "plugin:window|close", "main", Origin::local(), false},
      {"webview create", "plugin:webview|create_webview", "main", Origin::local(), false},
      {"dialog confirm", "plugin:dialog|confirm", "main", Origin::local(), false},
      {"dialog ask", "plugin:dialog|ask", "main", Origin::local(), false},
      {"dialog message (alert)", "plugin:dialog|message", "main", Origin::local(), true},
      {"log", "plugin:log|log", "main", Origin::local(), false},
      {"sql execute", "plugin:sql|execute", "main", Origin::local(), true},
      {"fs write_file", "plugin:fs|write_file", "main", Origin::local(), true},
      // Granted keys with no command behind them pass here and fail later as not found.
      {"tray new", "plugin:tray|new", "main", Origin::local(), true},
      {"fs scope-app-recursive", "plugin:fs|scope-app-recursive", "main", Origin::local(), true},
      {"fs scope-app-index", "plugin:fs|scope-app-index", "main", Origin::local(), true},
      {"host version", "plugin:app|host_version", "main", Origin::local(), true},
      // Exact keys only.
      {"key in another case", "plugin:FS|read_file", "main", Origin::local(), false},
      {"key without prefix", "read_file", "main", Origin::local(), false},
      {"key with trailing space", "plugin:fs|read_file ", "main", Origin::local(), false},
      {"empty key", "", "main", Origin::local(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is an optional list of grants: no value means refused.
    const auto grants = authority().resolveAccess(c.command, c.window, "main", c.origin);
    EXPECT_EQ(grants.has_value(), c.admitted);
    if (grants) {
      // An admitted request must carry at least one grant, so a caller never gets a yes with an
      // empty list.
      EXPECT_FALSE(grants->empty());
    }
  }
}

// Access does not stop at the first match. Both grants for select come back, against one for
// execute, so a caller can look at each of them. The fatal checks come first because the sizes are
// read through the optional.
TEST(ResolveAccess, HandsOverEveryAdmittingGrant) {
  const auto doubled = authority().resolveAccess("plugin:sql|select", "main", "main", Origin::local());
  ASSERT_TRUE(doubled);
  EXPECT_EQ(doubled->size(), 2u);
  const auto single = authority().resolveAccess("plugin:sql|execute", "main", "main", Origin::local());
  ASSERT_TRUE(single);
  EXPECT_EQ(single->size(), 1u);
}

}  // namespace
}  // namespace tazu::context
