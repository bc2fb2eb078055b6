/*
 * Turns two constant JSON texts, the application configuration and the capability, into the
 * AppContext the program runs with. buildAppContext reads the configuration into settings and
 * identity, resolves the capability against the bridges' manifests, and hands both results to the
 * authority that the context then owns. The readers are strict: unknown keys, missing values and
 * wrong types end in a ContextError that names the place. SemanticVersion::parse and Url::parse
 * return nothing on bad text, and the configuration reader turns that into a ContextError.
 */
#include "context/app_context.hpp"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "context/config_texts.hpp"

namespace tazu::context {
namespace {

using nlohmann::json;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnumOrDash(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts "0" but not "01". The number must fill the whole text, so "1a", a sign and an empty text
// are refused, as is a value beyond 64 bits.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros when `numericStrict`.
bool validIdentifiers(std::string_view text, bool numericStrict) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // The test includes the end of the text so that a closing dot is noticed: for "a." the second
  // round starts at 2, finds an empty part and refuses it. For "a" the start moves to 2, past the
  // size of 1, and the loop ends.
  while (start <= text.size()) {
    auto end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    const auto part = text.substr(start, end - start);
    if (part.empty() || !std::all_of(part.begin(), part.end(), isAlnumOrDash)) return false;
    // With `numericStrict`, "rc.01" is refused, while "rc.0" and "rc.0a" pass: a lone zero is
    // fine, and a part with a letter is not a number.
    if (numericStrict && std::all_of(part.begin(), part.end(), isDigit) && part.size() > 1 && part.front() == '0') {
      return false;
    }
    start = end + 1;
  }
  return true;
}

/// Refuses keys the configuration does not know, so that a misspelt setting is not silently ignored.
void onlyKeys(const json& object, std::initializer_list<std::string_view> known, std::string_view where) {
  if (!object.is_object()) throw ContextError(std::string(where) + ": expected an object");
  for (const auto& [key, value] : object.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      throw ContextError(std::string(where) + ": unknown setting \"" + key + "\"");
    }
  }
}

json parseText(std::string_view text, std::string_view name) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    throw ContextError(std::string(name) + " does not parse: " + e.what());
  }
}

template <typename T>
T read(const json& object, std::string_view key, std::string_view where) {
  try {
    // at() throws when the key is missing and get() when the type does not fit. Both exceptions
    // share one base, so they end in the same message.
    return object.at(std::string(key)).get<T>();
  } catch (const json::exception&) {
    throw ContextError(std::string(where) + ": missing or wrong setting \"" + std::string(key) + "\"");
  }
}

template <typename T>
void readOptional(const json& object, std::string_view key, T& into, std::string_view where) {
  // An absent key leaves `into` as it was, which keeps the default of the structure being filled.
  // A key that is present must have the right type.
  if (object.contains(key)) into = read<T>(object, key, where);
}

WindowSettings readWindow(const json& object) {
  constexpr std::string_view where = "window";
  onlyKeys(object, {"label", "title", "width", "height", "minWidth", "minHeight", "hiddenTitle", "titleBarStyle"},
           where);
  WindowSettings window;
  readOptional(object, "label", window.label, where);
  readOptional(object, "title", window.title, where);
  readOptional(object, "width", window.width, where);
  readOptional(object, "height", window.height, where);
  // The type is named here, where readOptional would take it from the field.
  if (object.contains("minWidth")) window.minWidth = read<double>(object, "minWidth", where);
  if (object.contains("minHeight")) window.minHeight = read<double>(object, "minHeight", where);
  readOptional(object, "hiddenTitle", window.hiddenTitle, where);
  // Without the key the default style stays. The names are matched exactly, case included, and
  // anything else is an error rather than a fallback.
  if (object.contains("titleBarStyle")) {
    const auto style = read<std::string>(object, "titleBarStyle", where);
    if (style == "visible") {
      window.titleBarStyle = TitleBarStyle::Visible;
    } else if (style == "transparent") {
      window.titleBarStyle = TitleBarStyle::Transparent;
    } else if (style == "overlay") {
      window.titleBarStyle = TitleBarStyle::Overlay;
    } else {
      throw ContextError("window: unknown title-bar style \"" + style + "\"");
    }
  }
  return window;
}

// Filled in one pass, since the identity repeats values of the settings. buildAppContext unpacks
// it by position, so the order of the two members matters.
struct Configuration {
  AppSettings settings;
  AppIdentity identity;
};

Configuration readConfiguration(std::string_view text) {
  const json root = parseText(text, "the application configuration");
  // This only limits which keys may appear; whether a key is required is decided where it is read.
  onlyKeys(root, {"productName", "version", "identifier", "package", "build", "windows", "security", "plugins", "bundle"},
           "configuration");
  Configuration config;
  AppSettings& settings = config.settings;
  AppIdentity& identity = config.identity;

  // The names the program goes by.
  settings.productName = read<std::string>(root, "productName", "configuration");
  settings.version = read<std::string>(root, "version", "configuration");
  settings.identifier = read<std::string>(root, "identifier", "configuration");

  // The windows; at least one.
  const auto& windows = root.at("windows");
  // An empty list is refused as well as a value that is not a list.
  if (!windows.is_array() || windows.empty()) throw ContextError("configuration: no window");
  for (const auto& window : windows) settings.windows.push_back(readWindow(window));

  // Where the built front end lies, and the development server's address.
  const auto& build = root.at("build");
  onlyKeys(build, {"frontendDist", "devUrl"}, "build");
  settings.build.frontendDist = read<std::string>(build, "frontendDist", "build");
  const auto devUrl = read<std::string>(build, "devUrl", "build");
  // The address is parsed now, so that a bad one stops the start with its text in the message
  // instead of failing at first use.
  auto parsedUrl = Url::parse(devUrl);
  if (!parsedUrl) throw ContextError("build: the development server URL does not parse: " + devUrl);
  settings.build.devUrl = std::move(*parsedUrl);

  // Icons, the content security policy, and each plug-in's settings as written.
  const auto& bundle = root.at("bundle");
  onlyKeys(bundle, {"icons"}, "bundle");
  settings.bundle.icons = read<std::vector<std::string>>(bundle, "icons", "bundle");
  const auto& security = root.at("security");
  onlyKeys(security, {"contentSecurityPolicy"}, "security");
  // The key has to be there, but null is a valid value: it leaves the policy as AppSettings sets
  // it up.
  if (const auto& csp = security.at("contentSecurityPolicy"); !csp.is_null()) {
    settings.security.contentSecurityPolicy = read<std::string>(security, "contentSecurityPolicy", "security");
  }
  // The values are handed on as they stand, and no plug-in name or setting is checked here.
  for (const auto& [name, value] : root.at("plugins").items()) settings.plugins.emplace(name, value);

  // The package: its texts, and the version, which must be a semantic version.
  const auto& package = root.at("package");
  onlyKeys(package, {"description", "authors", "nativePackageName"}, "package");
  identity.productName = settings.productName;
  identity.version = settings.version;
  identity.identifier = settings.identifier;
  // No key of the configuration sets this name, so it is the one AppSettings starts with. The
  // package name below is the product name.
  identity.mainExecutableName = settings.mainExecutableName;
  identity.packageName = settings.productName;
  identity.description = read<std::string>(package, "description", "package");
  identity.authors = read<std::vector<std::string>>(package, "authors", "package");
  identity.nativePackageName = read<std::string>(package, "nativePackageName", "package");
  // Checked although the text itself is kept too: "1.2.3" passes, "1.2" ends in an error.
  auto version = SemanticVersion::parse(settings.version);
  if (!version) throw ContextError("configuration: the version is not a semantic version: " + settings.version);
  identity.semanticVersion = std::move(*version);
  return config;
}

// All three keys are required. The permission names are taken as text here and get their meaning
// in resolvePermissions.
Capability readCapability(std::string_view text) {
  const json root = parseText(text, "the capability");
  onlyKeys(root, {"identifier", "windows", "permissions"}, "capability");
  Capability capability;
  capability.identifier = read<std::string>(root, "identifier", "capability");
  capability.windows = read<std::vector<std::string>>(root, "windows", "capability");
  capability.permissions = read<std::vector<std::string>>(root, "permissions", "capability");
  return capability;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  // Build metadata is cut off first because it may contain dashes itself: in "1.2.3+a-b" the dash
  // must not start a pre-release. "1.2.3-rc.1+5" gives the metadata "5", then the pre-release
  // "rc.1", and leaves "1.2.3".
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.buildMetadata = std::string(text.substr(plus + 1));
    if (!validIdentifiers(version.buildMetadata, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // The first dash counts, so "1.0.0-a-b" has the pre-release "a-b". A dash with nothing behind it
  // is refused as an empty identifier.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.preRelease = std::string(text.substr(dash + 1));
    if (!validIdentifiers(version.preRelease, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto number = parseNumber(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return version;
}

// Takes only scheme, host, optional port and path. User names, queries, fragments and spaces are
// refused rather than dropped, and letter case is kept as written.
std::optional<Url> Url::parse(std::string_view text) {
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  Url url;
  url.scheme = std::string(text.substr(0, schemeEnd));
  const bool schemeOk = std::all_of(url.scheme.begin(), url.scheme.end(), [](char c) {
    return isAlnumOrDash(c) || c == '+' || c == '.';
  }) && !isDigit(url.scheme.front()) && url.scheme.front() != '-';
  if (!schemeOk) return std::nullopt;
  text.remove_prefix(schemeEnd + 3);

  const auto pathStart = text.find('/');
  auto authority = text.substr(0, pathStart);
  url.path = pathStart == std::string_view::npos ? "/" : std::string(text.substr(pathStart));
  if (url.path.find_first_of("?# ") != std::string::npos) return std::nullopt;

  // The last colon starts the port, so "[::1]:80" gives port 80 and the host "[::1]". A colon with
  // no number behind it is an error.
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    const auto portText = authority.substr(colon + 1);
    // The 16-bit type sets the limit: 65535 is read, 65536 is out of range and refused.
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || error != std::errc{} || end != portText.data() + portText.size()) return std::nullopt;
    url.port = port;
    authority = authority.substr(0, colon);
  }
  // Checked after the port is cut off, so ":80" is caught as an empty host. A "?" or "#" placed
  // before any "/" is still in this part and is refused here.
  if (authority.empty() || authority.find_first_of("@/?# ") != std::string_view::npos) return std::nullopt;
  url.host = std::string(authority);
  return url;
}

std::string Url::text() const {
  std::string out = scheme + "://" + host;
  // The port is written only when one was given; a scheme's usual port is not filled in.
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out + path;
}

AppContext::AppContext(AppSettings settings, AppIdentity identity, DefaultWindowIcon icon, EmbeddedAssetTable assets,
                       std::unique_ptr<PermissionAuthority> authority)
    : settings_(std::move(settings)),
      identity_(std::move(identity)),
      icon_(icon),
      assets_(std::move(assets)),
      authority_(std::move(authority)) {}

AppContext buildAppContext(EmbeddedAssetTable assets) {
  auto [settings, identity] = readConfiguration(kAppConfigText);

  // The bridges' manifests and the capability resolve into the permission tables and the
  // path scope, which make the authority that checks every call.
  auto manifests = buildManifests();
  // Must come before the authority is made, because the manifests are moved into it and are not
  // usable here afterwards.
  auto resolved = resolvePermissions(manifests, readCapability(kCapabilityText));
  constexpr bool kCheckAppCommands = false;
  auto authority = std::make_unique<PermissionAuthority>(std::move(manifests), std::move(resolved), kCheckAppCommands);

  return AppContext(std::move(settings), std::move(identity), defaultWindowIcon(), std::move(assets),
                    std::move(authority));
}

}  // namespace tazu::context
