// The compiled-in identity, window settings and default window icon.

#include <gtest/gtest.h>

#include "context/app_context.hpp"

namespace tazu::context {
namespace {

// Built on first use and shared by the tests that only read it, hence the const reference. A test
// that changes or moves a context builds its own, as the move test below does.
const AppContext& context() {
  static const AppContext built = buildAppContext(EmbeddedAssetTable{});
  return built;
}

TEST(AppIdentity, NamesTazu012) {
  const auto& id = context().identity();
  EXPECT_EQ(id.productName, "Tazu");
  EXPECT_EQ(id.version, "0.1.2");
  // The two empty strings are the pre-release and build parts, which "0.1.2" does not have.
  EXPECT_EQ(id.semanticVersion, (SemanticVersion{0, 1, 2, "", ""}));
  EXPECT_EQ(id.identifier, "com.tazu.app");
  EXPECT_FALSE(id.mainExecutableName);
  EXPECT_EQ(id.packageName, "Tazu");
  EXPECT_EQ(id.description, "Tazu \xE2\x80\x94 distractionless PDF and image annotation");
  // The size is in bytes: the text has 47 characters, and its dash takes three bytes in UTF-8,
  // which makes 49.
  EXPECT_EQ(id.description.size(), 49u);
  EXPECT_FALSE(id.authors.empty());
  EXPECT_EQ(id.nativePackageName, "app");

  // The settings carry the name, version and identifier a second time, so both places must change
  // together.
  const auto& settings = context().settings();
  EXPECT_EQ(settings.productName, "Tazu");
  EXPECT_EQ(settings.version, "0.1.2");
  EXPECT_EQ(settings.identifier, "com.tazu.app");
}

TEST(AppSettings, FrontEndSecurityPluginsAndBundle) {
  const auto& settings = context().settings();
  EXPECT_EQ(settings.build.frontendDist, "../dist");
  EXPECT_EQ(settings.build.devUrl.scheme, "http");
  EXPECT_EQ(settings.build.devUrl.port, 5173);
  EXPECT_EQ(settings.build.devUrl.path, "/");
  EXPECT_FALSE(settings.security.contentSecurityPolicy);
  EXPECT_FALSE(settings.security.devContentSecurityPolicy);
  EXPECT_FALSE(settings.security.freezePrototype);
  EXPECT_FALSE(settings.security.exposeHostGlobal);
  EXPECT_FALSE(settings.security.assetProtocol);
  EXPECT_TRUE(settings.security.capabilities.empty());
  EXPECT_TRUE(settings.plugins.empty());
  // Compared as a list, so the order of the icons counts as well as their names.
  EXPECT_EQ(settings.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                              "icons/128x128@2x.png", "icons/icon.icns",
                                                              "icons/icon.ico"}));
  EXPECT_FALSE(settings.bundle.webviewFixedRuntimePath);
}

TEST(WindowSettings, TheOneWindowMain) {
  // Asserted first, so the checks below don't go on when the list of windows is empty or has
  // grown.
  ASSERT_EQ(context().settings().windows.size(), 1u);
  const auto& w = context().mainWindow();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_TRUE(w.createdAtStart);
  EXPECT_EQ(w.title, "Tazu");
  EXPECT_EQ(w.width, 1280.0);
  EXPECT_EQ(w.height, 840.0);
  EXPECT_EQ(w.minWidth, 880.0);
  EXPECT_EQ(w.minHeight, 560.0);
  EXPECT_FALSE(w.maxWidth);
  EXPECT_FALSE(w.maxHeight);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.hiddenTitle);
  EXPECT_EQ(w.titleBarStyle, TitleBarStyle::Overlay);
  // The flags expected on are gathered here and those expected off in the next loop. A new flag
  // with a plain default belongs in one of the two lists.
  for (bool on : {w.resizable, w.maximizable, w.minimizable, w.closable, w.decorations, w.visible, w.focus, w.shadow,
                  w.dragDropEnabled}) {
    EXPECT_TRUE(on);
  }
  for (bool off : {w.fullscreen, w.maximized, w.transparent, w.alwaysOnTop, w.alwaysOnBottom, w.skipTaskbar,
                   w.contentProtected, w.zoomHotkeysEnabled, w.useHttpsScheme, w.incognito, w.javascriptDisabled}) {
    EXPECT_FALSE(off);
  }
  EXPECT_FALSE(w.theme);
  EXPECT_FALSE(w.backgroundColor);
  EXPECT_FALSE(w.dataDirectory);
  EXPECT_FALSE(w.parent);
}

TEST(DefaultWindowIcon, Is32x32StraightRgbaWithTransparentCorners) {
  const auto& icon = context().defaultWindowIcon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels of four bytes each make 4,096. The assertion keeps the lookups below inside
  // the buffer.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows follow each other from the top with alpha as the fourth byte of a pixel: (31, 31) is
  // pixel 1,023, and its alpha is byte 4,095, the last one.
  auto alpha = [&icon](std::size_t x, std::size_t y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  // Borrowed, not copied: every context refers to the same compiled-in bytes.
  EXPECT_EQ(icon.rgba.data(), defaultWindowIcon().rgba.data());
}

TEST(AppContext, MovesWithoutMovingItsAuthorityOrPathScope) {
  AppContext first = buildAppContext(EmbeddedAssetTable{});
  // The address is taken before the move. It must be the same afterwards, so that references
  // handed out earlier stay valid.
  const PermissionAuthority* authority = &first.permissions();
  // Allowed before the move, to show that the scope's contents travel with the context.
  first.pathScope().allow("fs", "/tmp/chosen.pdf");
  const AppContext moved = std::move(first);
  EXPECT_EQ(&moved.permissions(), authority);
  EXPECT_TRUE(moved.pathScope().isAllowed("fs", "/tmp/chosen.pdf"));
  // Each build starts with an empty scope.
  EXPECT_FALSE(buildAppContext(EmbeddedAssetTable{}).pathScope().isAllowed("fs", "/tmp/chosen.pdf"));
}

TEST(SemanticVersion, ParsesStrictly) {
  // Exactly three numbers are accepted, without leading zeros. A pre-release or build part may be
  // absent but not empty, and a numeric pre-release part such as "01" is refused, while the build
  // part may be "001".
  const std::pair<const char*, std::optional<SemanticVersion>> cases[] = {
      {"0.1.2", SemanticVersion{0, 1, 2, "", ""}},
      {"10.20.30", SemanticVersion{10, 20, 30, "", ""}},
      {"1.0.0-rc.1+build.5", SemanticVersion{1, 0, 0, "rc.1", "build.5"}},
      {"1.0.0+001", SemanticVersion{1, 0, 0, "", "001"}},
      {"1.0", std::nullopt},
      {"1.0.0.0", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1.0.0-01", std::nullopt},
      {"1.0.0-", std::nullopt},
      {"1.0.0+", std::nullopt},
      {"1.0.x", std::nullopt},
      {"", std::nullopt},
      {"v1.0.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(SemanticVersion::parse(text), expected) << text;
  }
}

TEST(Url, ParsesAbsoluteUrls) {
  const auto dev = Url::parse("http://localhost:5173/");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->host, "localhost");
  // The text is put together again from the parts, so this checks the round trip, port included.
  EXPECT_EQ(dev->text(), "http://localhost:5173/");
  const auto bare = Url::parse("https://example.com");
  ASSERT_TRUE(bare);
  // A missing port stays unset and is not filled in from the scheme, whereas a missing path
  // becomes "/".
  EXPECT_FALSE(bare->port);
  EXPECT_EQ(bare->path, "/");
  // In order: no "://", no host, a port above 65,535, an empty port, no scheme, user information
  // before the host, and a space in the path.
  for (const char* bad : {"localhost:5173", "http://", "http://host:99999/", "http://host:/", "://host/",
                          "http://us@er/", "http://host/a b"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace tazu::context
