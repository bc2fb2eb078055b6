// Which pages the window may show, which paths the app origin serves, and which links go
// to the system's browser, for both backends' origins.
#include <gtest/gtest.h>

#include "runtime/web_origins.hpp"

namespace tazu::runtime {
namespace {

// Linux uses a scheme of its own, while the Windows origins are http addresses. That is why the
// app's own pages get a different `browser` answer on the two systems.
constexpr const char* kLinuxApp = "tazu://localhost";
constexpr const char* kWindowsApp = "http://tazu.localhost";
constexpr const char* kWindowsBridge = "http://tazu-ipc.localhost";

TEST(WebOrigins, OnlyTheOriginItselfCountsAndOnlyWebAddressesGoToTheBrowser) {
  const struct {
    const char* url;
    const char* origin;
    bool on;
    // The query and fragment are cut off and escapes stay as written, so /a%20b.html is not
    // decoded. An address that ends after the host has the path "/".
    const char* path;  // its request path on the origin
    bool browser;      // the system's browser may open it
  } cases[] = {
      {"tazu://localhost/index.html", kLinuxApp, true, "/index.html", false},
      {"tazu://localhost/", kLinuxApp, true, "/", false},
      {"TAZU://LOCALHOST/assets/x.js", kLinuxApp, true, "/assets/x.js", false},
      {"tazu://localhost/index.html?x=1#y", kLinuxApp, true, "/index.html", false},
      {"tazu://localhost:8080/index.html", kLinuxApp, false, "", false},
      {"tazu://user@localhost/index.html", kLinuxApp, false, "", false},
      {"tazu://localhost.evil.com/index.html", kLinuxApp, false, "", false},
      {"tazu://evil/index.html", kLinuxApp, false, "", false},
      {"tazu-ipc://localhost/", kLinuxApp, false, "", false},
      {"http://localhost/index.html", kLinuxApp, false, "", true},
      {"http://tazu.localhost", kWindowsApp, true, "/", true},
      {"http://TAZU.localhost/assets/x.js?v=1#top", kWindowsApp, true, "/assets/x.js", true},
      {"http://tazu.localhost/a%20b.html", kWindowsApp, true, "/a%20b.html", true},
      {"http://tazu.localhost:8080/", kWindowsApp, false, "", true},
      {"http://tazu.localhost.example.com/", kWindowsApp, false, "", true},
      {"http://tazu.localhostx/", kWindowsApp, false, "", true},
      {"https://tazu.localhost/", kWindowsApp, false, "", true},
      {"http://tazu-ipc.localhost/", kWindowsApp, false, "", true},
      {"http://user@tazu.localhost/", kWindowsApp, false, "", true},
      {"http://tazu-ipc.localhost/plugin%3Afs%7Cread_file", kWindowsBridge, true, "/plugin%3Afs%7Cread_file", true},
      {"file:///C:/tazu.localhost/", kWindowsApp, false, "", false},
      {"file:///etc/passwd", kLinuxApp, false, "", false},
      {"https://example.com/a?b=c", kLinuxApp, false, "", true},
      {"HTTPS://EXAMPLE.COM/", kWindowsApp, false, "", true},
      {"https://", kWindowsApp, false, "", false},
      {"http:///path", kWindowsApp, false, "", false},
      {"javascript:alert(1)", kLinuxApp, false, "", false},
      {"mailto:someone@example.com", kLinuxApp, false, "", false},
      {"ms-settings:privacy", kWindowsApp, false, "", false},
      {"about:blank", kLinuxApp, false, "", false},
      {"not a url", kLinuxApp, false, "", false},
      {"", kLinuxApp, false, "", false},
  };
  // Every row goes through all three functions, so each one also meets the addresses chosen for
  // the others.
  for (const auto& c : cases) {
    EXPECT_EQ(isOnOrigin(c.url, c.origin), c.on) << c.url;
    EXPECT_EQ(requestPathOf(c.url, c.origin), c.path) << c.url;
    EXPECT_EQ(opensInSystemBrowser(c.url), c.browser) << c.url;
  }
  EXPECT_EQ(appPageUrl(kWindowsApp, "index.html"), "http://tazu.localhost/index.html");
  // The path, query and fragment go; the scheme and host stay. An address without a host, such as
  // about:blank, has no origin.
  EXPECT_EQ(originOf("http://tazu.localhost/index.html?x#y"), "http://tazu.localhost");
  EXPECT_EQ(originOf("tazu://localhost"), "tazu://localhost");
  EXPECT_EQ(originOf("about:blank"), "");
}

}  // namespace
}  // namespace tazu::runtime
