// The permission manifests, written as data plus the two rules that generate most
// of it: every command has an "allow-" and a "deny-" permission, and the
// file-system bridge has one family of scope permissions and sets per folder kind.

#include <array>
#include <string_view>
#include <utility>

#include "context/manifest.hpp"

namespace tazu::context {
namespace {

using Names = std::vector<std::string_view>;

/// "read_text_file" -> "read-text-file"
std::string dashed(std::string_view command) {
  std::string id(command);
  for (char& c : id) {
    if (c == '_') c = '-';
  }
  return id;
}

// addCommandPairs and defaultAllowing both spell ids through this function, so a default member
// and the permission it names agree: "set_icon" gives "allow-set-icon" in both places.
std::string allowId(std::string_view command) { return "allow-" + dashed(command); }

// Files a permission under its own id, which keeps the map key and permissionId equal. A later
// permission with the same id replaces the earlier one.
void addPermission(PermissionManifest& manifest, PermissionDefinition permission) {
  // Copied, not moved, because the stored definition keeps its id while the map needs a key of its
  // own.
  auto id = permission.permissionId;
  manifest.permissions.insert_or_assign(std::move(id), std::move(permission));
}

/// The allow/deny pair of each command: each allows or denies its own command alone.
void addCommandPairs(PermissionManifest& manifest, const Names& commands) {
  for (auto command : commands) {
    // The braces fill PermissionDefinition in declaration order: id, allowed commands, denied
    // commands, allow scope, deny scope. For "read_dir" this stores "allow-read-dir" with the
    // command in the allowed list, and the next line stores "deny-read-dir" with it in the denied
    // list.
    addPermission(manifest, {allowId(command), {std::string(command)}, {}, std::nullopt, std::nullopt});
    addPermission(manifest, {"deny-" + dashed(command), {}, {std::string(command)}, std::nullopt, std::nullopt});
  }
}

// "default" is the id that Expander::expand treats specially, and setId also goes into the name it
// uses to detect cycles, such as "core:path:default".
PermissionSet defaultSet(std::vector<std::string> members) { return {"default", "", std::move(members)}; }

/// A default set whose members are the allow permissions of the given commands, in that order.
PermissionSet defaultAllowing(const Names& commands) {
  std::vector<std::string> members;
  for (auto command : commands) members.push_back(allowId(command));
  return defaultSet(std::move(members));
}

// Builds a manifest from two lists: each name in commands gets its allow/deny pair, and defaults
// picks what the default set grants. Each default must also stand in commands; nothing checks this
// here, and a stray name would surface as an unknown permission once the default set is expanded.
PermissionManifest commandManifest(const Names& commands, const Names& defaults) {
  PermissionManifest manifest;
  addCommandPairs(manifest, commands);
  manifest.defaultSet = defaultAllowing(defaults);
  return manifest;
}

// Holds no permissions of its own, only a default set that points at other manifests. The members
// contain colons, so the expander splits "core:path:default" into manifest "core:path" and id
// "default". A member whose manifest is absent from buildManifests would make expansion of
// "core:default" throw.
PermissionManifest coreGroup() {
  PermissionManifest manifest;
  manifest.defaultSet = defaultSet({"core:path:default", "core:event:default", "core:window:default",
                                    "core:webview:default", "core:app:default", "core:image:default",
                                    "core:resources:default", "core:menu:default", "core:tray:default"});
  return manifest;
}

PermissionManifest coreApp() {
  const Names commands{"app_hide",          "app_show",          "bundle_type",
                       "default_window_icon", "fetch_data_store_identifiers", "identifier",
                       "name",              "register_listener", "remove_data_store",
                       "remove_listener",   "set_app_theme",     "set_dock_visibility",
                       "supports_multiple_windows", kHostVersionCommand, "version"};
  // Seven of the fifteen commands stay out of the default set and need their own permission, among
  // them app_hide, set_app_theme and remove_data_store.
  return commandManifest(commands, {"version", "name", kHostVersionCommand, "identifier", "bundle_type",
                                    "register_listener", "remove_listener", "supports_multiple_windows"});
}

// All four commands are in the default set. The order of the second list is the order in which the
// expander reaches the permissions.
PermissionManifest coreEvent() {
  return commandManifest({"emit", "emit_to", "listen", "unlisten"}, {"listen", "unlisten", "emit", "emit_to"});
}

PermissionManifest coreImage() {
  return commandManifest({"from_bytes", "from_path", "new", "rgba", "size"},
                         {"new", "from_bytes", "from_path", "rgba", "size"});
}

PermissionManifest coreMenu() {
  const Names commands{"append",        "create_default",   "get",
                       "insert",        "is_checked",       "is_enabled",
                       "items",         "new",              "popup",
                       "prepend",       "remove",           "remove_at",
                       "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                       "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
                       "set_enabled",   "set_icon",         "set_text",
                       "text"};
  // The defaults name all 22 commands, in another order. A command added only to the first list
  // gets its permission pair but is not granted by default.
  return commandManifest(commands, {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
                                    "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
                                    "set_text", "is_enabled", "set_enabled", "set_accelerator",
                                    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
                                    "set_checked", "set_icon"});
}

PermissionManifest corePath() {
  return commandManifest(
      {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
      {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"});
}

PermissionManifest coreResources() { return commandManifest({"close"}, {"close"}); }

// The default set again covers the whole list, so core:tray:default, and through the core group
// core:default, allows all twelve commands.
PermissionManifest coreTray() {
  return commandManifest(
      {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
       "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
      {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
       "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"});
}

PermissionManifest coreWebview() {
  // The default set takes only four of the eighteen commands. Creating, closing, showing, hiding,
  // moving or resizing a web view each needs a permission granted by name, such as
  // "core:webview:allow-webview-close".
  return commandManifest(
      {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
       "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
       "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
       "webview_hide", "webview_position", "webview_show", "webview_size"},
      {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
}

PermissionManifest coreWindow() {
  const Names commands{
      "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
      "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
      "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
      "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
      "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
      "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
      "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
      "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
      "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
  // No "set_" command is in the default set, and neither are create, close, destroy, show or hide.
  // A page that needs one must be granted it separately, for example with
  // "core:window:allow-set-title".
  return commandManifest(
      commands,
      {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
       "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
       "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
       "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
       "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"});
}

/// The dialog bridge: "ask" and "confirm" are shown through `message`, so their
/// permissions allow or deny `message`.
PermissionManifest dialog() {
  PermissionManifest manifest;
  addCommandPairs(manifest, {"open", "save", "message"});
  // The aliases bypass addCommandPairs because that would allow a command called "ask" instead of
  // "message". Since they share one command, "deny-ask" puts message itself in the denied table,
  // and so refuses "confirm" and plain messages as well.
  for (std::string_view alias : {"ask", "confirm"}) {
    addPermission(manifest, {allowId(alias), {"message"}, {}, std::nullopt, std::nullopt});
    addPermission(manifest, {"deny-" + dashed(alias), {}, {"message"}, std::nullopt, std::nullopt});
  }
  // "allow-ask" and "allow-confirm" would add nothing here, as "allow-message" already allows the
  // command they stand for.
  manifest.defaultSet = defaultSet({"allow-message", "allow-save", "allow-open"});
  return manifest;
}

PermissionManifest logService() { return commandManifest({"log"}, {"log"}); }

PermissionManifest sql() {
  // execute is left out of the default set, so it has to be granted with "sql:allow-execute".
  return commandManifest({"close", "execute", "load", "select"}, {"close", "load", "select"});
}

// ---- the file-system bridge ----

PermissionManifest fs() {
  // Builds the manifest in layers: a pair per command, named groups of commands, scope permissions
  // per folder kind, and finally sets that join a command group to a folder scope. Commands and
  // scopes stay in separate permissions, so a capability can combine them freely.
  PermissionManifest manifest;
  const Names commands{"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
                       "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                       "read_text_file_lines_next", "remove", "rename", "seek", "size",
                       "start_accessing_security_scoped_resource", "stat", "stop_accessing_security_scoped_resource",
                       "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"};
  // Has to run before the two at() calls below, which change entries made here and throw
  // std::out_of_range when the entry is missing.
  addCommandPairs(manifest, commands);
  // Two allow permissions cover the commands that go with their own; their deny twins do not.
  manifest.permissions.at("allow-read-text-file-lines").allowedCommands = {"read_text_file_lines",
                                                                          "read_text_file_lines_next"};
  // The assignment replaces the whole list, so write_file itself must be repeated beside open and
  // write.
  manifest.permissions.at("allow-write-file").allowedCommands = {"write_file", "open", "write"};

  // These ids carry no "allow-" or "deny-" prefix, so they cannot replace an entry of the command
  // pairs. "read-all" is "read-files" plus read_dir, watch and unwatch; "write-all" is
  // "write-files" plus mkdir. They allow commands only and say nothing about paths.
  const std::pair<std::string_view, Names> grouped[] = {
      {"read-all",
       {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"}},
      {"read-files",
       {"read_file", "read", "open", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "seek",
        "stat", "lstat", "fstat", "exists"}},
      {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
      {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
      {"write-all",
       {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
        "write_text_file"}},
      {"write-files",
       {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
        "write_text_file"}},
      // The two scope names stand here as command names; the bridge has no such commands.
      {"create-app-specific-dirs", {"mkdir", "scope-app-index"}},
      {"read-app-specific-dirs-recursive",
       {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists",
        "scope-app-recursive"}},
  };
  for (const auto& [id, allowed] : grouped) {
    // The iterator pair selects the vector's range constructor, which makes an owned std::string
    // from each string_view.
    addPermission(manifest, {std::string(id), {allowed.begin(), allowed.end()}, {}, std::nullopt, std::nullopt});
  }
  // These carry neither commands nor scope entries, but the ids must exist: "deny-default" below
  // names two of them, and the expander throws on an unknown id.
  for (std::string_view id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
    addPermission(manifest, {std::string(id), {}, {}, std::nullopt, std::nullopt});
  }

  // Folder kinds: token and the path variables it stands for ("app" stands for the
  // five application folders together).
  const std::pair<std::string_view, Names> folders[] = {
      {"app", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
      {"appcache", {"$APPCACHE"}}, {"appconfig", {"$APPCONFIG"}}, {"appdata", {"$APPDATA"}},
      {"applocaldata", {"$APPLOCALDATA"}}, {"applog", {"$APPLOG"}}, {"audio", {"$AUDIO"}},
      {"cache", {"$CACHE"}}, {"config", {"$CONFIG"}}, {"data", {"$DATA"}}, {"desktop", {"$DESKTOP"}},
      {"document", {"$DOCUMENT"}}, {"download", {"$DOWNLOAD"}}, {"exe", {"$EXE"}}, {"font", {"$FONT"}},
      {"home", {"$HOME"}}, {"localdata", {"$LOCALDATA"}}, {"log", {"$LOG"}}, {"picture", {"$PICTURE"}},
      {"public", {"$PUBLIC"}}, {"resource", {"$RESOURCE"}}, {"runtime", {"$RUNTIME"}}, {"temp", {"$TEMP"}},
      {"template", {"$TEMPLATE"}}, {"video", {"$VIDEO"}},
  };
  auto entries = [](const Names& variables, std::string_view suffix) {
    std::vector<ScopeEntry> list;
    for (auto variable : variables) {
      // The double braces make a JSON object with one key. A single pair of braces would make an
      // array of two strings, which PermissionAuthority rejects as a path entry.
      list.push_back({{"path", std::string(variable)}});
      if (!suffix.empty()) list.push_back({{"path", std::string(variable) + std::string(suffix)}});
    }
    return list;
  };
  auto addSet = [&manifest](std::string id, std::vector<std::string> members) {
    // The id is copied into the set before the next line moves it into the map key; the other
    // order would leave setId without its text.
    PermissionSet set{id, "", std::move(members)};
    manifest.permissionSets.insert_or_assign(std::move(id), std::move(set));
  };
  // Each folder kind yields three scope permissions and six sets. For "home" these are
  // "scope-home", "scope-home-index" and "scope-home-recursive", and sets from "allow-home-read"
  // to "allow-home-meta-recursive".
  for (const auto& [tokenView, variables] : folders) {
    const std::string token(tokenView);
    const std::string scope = "scope-" + token;
    // With no commands listed, resolvePermissions treats these three as scope-only and adds their
    // entries to the global scope of "fs" instead of making a command grant.
    addPermission(manifest, {scope, {}, {}, entries(variables, "/*"), std::nullopt});
    addPermission(manifest, {scope + "-index", {}, {}, entries(variables, ""), std::nullopt});
    addPermission(manifest, {scope + "-recursive", {}, {}, entries(variables, "/**"), std::nullopt});

    const std::string set = "allow-" + token;
    // Members without a colon are looked up in this same manifest. "fs:allow-home-read" therefore
    // expands to the "read-all" commands plus the entries of "scope-home".
    addSet(set + "-read", {"read-all", scope});
    addSet(set + "-read-recursive", {"read-all", scope + "-recursive"});
    addSet(set + "-write", {"write-all", scope});
    addSet(set + "-write-recursive", {"write-all", scope + "-recursive"});
    addSet(set + "-meta", {"read-meta", scope + "-index"});
    addSet(set + "-meta-recursive", {"read-meta", scope + "-recursive"});
  }
  addSet("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"});

  // Mixes two permissions with one set, "deny-default"; the expander accepts either kind as a
  // member.
  manifest.defaultSet = defaultSet({"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});
  return manifest;
}

}  // namespace

// Each key is the part of a reference before its last colon, so "core:window:allow-close" leads to
// "core:window". A new core service needs an entry here and, to be part of "core:default", a
// member in coreGroup. The order of the calls does not matter, because the map sorts its keys.
ManifestMap buildManifests() {
  ManifestMap manifests;
  manifests.emplace("core", coreGroup());
  manifests.emplace("core:app", coreApp());
  manifests.emplace("core:event", coreEvent());
  manifests.emplace("core:image", coreImage());
  manifests.emplace("core:menu", coreMenu());
  manifests.emplace("core:path", corePath());
  manifests.emplace("core:resources", coreResources());
  manifests.emplace("core:tray", coreTray());
  manifests.emplace("core:webview", coreWebview());
  manifests.emplace("core:window", coreWindow());
  manifests.emplace("dialog", dialog());
  manifests.emplace("fs", fs());
  manifests.emplace("log", logService());
  manifests.emplace("sql", sql());
  return manifests;
}

}  // namespace tazu::context
