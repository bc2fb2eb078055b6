#pragma once
// The application context: everything compiled in and handed to the host at start.
// Built once per process by buildAppContext, read-only afterwards, apart from the
// path scope, which locks itself.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/assets.hpp"
#include "context/permissions.hpp"

namespace tazu::context {

/// A building failure (a configuration text that does not parse, a bad pattern).
class ContextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string preRelease;     // empty: none
  std::string buildMetadata;  // empty: none

  /// "MAJOR.MINOR.PATCH[-pre][+build]"; none when the text is not a semantic version.
  static std::optional<SemanticVersion> parse(std::string_view text);
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

/// An absolute URL split into its parts, as far as the host needs one.
struct Url {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" at least

  /// "scheme://host[:port][/path]"; none for anything else.
  static std::optional<Url> parse(std::string_view text);
  std::string text() const;
};

struct AppIdentity {
  std::string productName;                        // "Tazu"
  std::string version;                            // "0.1.2"
  SemanticVersion semanticVersion;                // 0.1.2
  std::string identifier;                         // "com.tazu.app"; also the data folders' name
  std::optional<std::string> mainExecutableName;  // unset
  std::string packageName;                        // the product name
  std::string description;                        // "Tazu — distractionless PDF and image annotation"
  std::vector<std::string> authors;
  std::string nativePackageName;                  // "app"
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

/// The one window. Sizes are logical pixels. Fields not set by the configuration
/// keep the host's defaults given here.
struct WindowSettings {
  std::string label = "main";
  std::string page = "index.html";  // loaded from the app origin
  bool createdAtStart = true;
  std::string title = "Tazu";
  double width = 800;
  double height = 600;
  std::optional<double> minWidth;
  std::optional<double> minHeight;
  std::optional<double> maxWidth;
  std::optional<double> maxHeight;
  std::optional<double> x;  // none: the system chooses the position
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool alwaysOnTop = false;
  bool alwaysOnBottom = false;
  bool skipTaskbar = false;
  bool contentProtected = false;
  bool shadow = true;
  std::optional<std::string> theme;            // none: follow the system
  std::optional<std::string> backgroundColor;  // none: the web view's own
  bool hiddenTitle = false;                    // macOS only
  TitleBarStyle titleBarStyle = TitleBarStyle::Visible;  // macOS only
  bool dragDropEnabled = true;   // the host takes file drops and announces them as events
  bool zoomHotkeysEnabled = false;
  bool useHttpsScheme = false;   // the app origin stays http
  bool incognito = false;
  std::optional<std::string> dataDirectory;  // none: the identifier folder in local app data
  std::optional<std::string> additionalBrowserArgs;
  std::optional<std::string> userAgent;
  std::optional<std::string> proxyUrl;
  bool javascriptDisabled = false;
  std::optional<bool> devtools;  // none: the host's default
  std::optional<std::string> parent;
};

struct SecuritySettings {
  std::optional<std::string> contentSecurityPolicy;     // none: no policy header, pages unchanged
  std::optional<std::string> devContentSecurityPolicy;
  bool freezePrototype = false;
  bool exposeHostGlobal = false;     // the page reaches the host only through its bridge client
  bool assetProtocol = false;        // no serving of local files by URL
  std::vector<std::string> capabilities;  // none listed: the resolved table is compiled in
  bool macOSPrivateApi = false;
};

struct BuildSettings {
  std::string frontendDist;  // "../dist", relative to the configuration
  Url devUrl;                // only a development build loads from it
};

struct BundleSettings {
  std::vector<std::string> icons;  // packaging only
  std::optional<std::string> webviewFixedRuntimePath;  // none: the installed runtime
};

struct AppSettings {
  std::string productName;
  std::string version;
  std::string identifier;
  std::optional<std::string> mainExecutableName;
  std::vector<WindowSettings> windows;
  BuildSettings build;
  SecuritySettings security;
  std::map<std::string, nlohmann::json, std::less<>> plugins;  // empty: no bridge is configured
  BundleSettings bundle;
};

/// The host's default window icon: straight RGBA, rows top to bottom, compiled in.
struct DefaultWindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The icon decoded from icons/32x32.png when the program was built.
DefaultWindowIcon defaultWindowIcon();

class AppContext {
 public:
  AppContext(AppSettings settings, AppIdentity identity, DefaultWindowIcon icon, EmbeddedAssetTable assets,
             std::unique_ptr<PermissionAuthority> authority);
  AppContext(AppContext&&) noexcept = default;
  AppContext& operator=(AppContext&&) noexcept = default;
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  const AppSettings& settings() const { return settings_; }
  const AppIdentity& identity() const { return identity_; }
  /// The one window, "main".
  const WindowSettings& mainWindow() const { return settings_.windows.front(); }
  const DefaultWindowIcon& defaultWindowIcon() const { return icon_; }
  const EmbeddedAssetTable& assets() const { return assets_; }
  const PermissionAuthority& permissions() const { return *authority_; }
  /// The file-system path scope: empty at start, grown by the dialogs.
  GlobalPathScope& pathScope() const { return authority_->pathScope(); }

 private:
  AppSettings settings_;
  AppIdentity identity_;
  DefaultWindowIcon icon_;
  EmbeddedAssetTable assets_;
  std::unique_ptr<PermissionAuthority> authority_;
};

/// Assembles the context from the compiled-in configuration, the manifests and the
/// given asset table. Reads nothing from the environment or the disk. Throws
/// ContextError (or GlobError, PermissionError) when a compiled-in text does not parse.
AppContext buildAppContext(EmbeddedAssetTable assets);

}  // namespace tazu::context
