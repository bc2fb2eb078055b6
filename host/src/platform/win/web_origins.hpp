#pragma once
// The web view's origins on Windows. The page and its files are served at
// http://tazu.localhost, bridge calls go to http://tazu-ipc.localhost: host names under
// "localhost", which never leave the machine, and which the web view intercepts
// (WebResourceRequested), so nothing is served over a network. An http origin on such a
// name counts as a secure context, and it stays the same from run to run, so the page's
// local storage is kept.

#include <string>
#include <string_view>

namespace tazu::desktop {

inline constexpr std::string_view kAppOrigin = "http://tazu.localhost";
inline constexpr std::string_view kBridgeOrigin = "http://tazu-ipc.localhost";
inline constexpr std::string_view kBridgeEndpoint = "http://tazu-ipc.localhost/";

/// The URL of an app-relative page ("index.html").
std::string appPageUrl(std::string_view page);

/// True for URLs on `origin` exactly: same scheme and host in any letter case, no port, no
/// user; then the end, or a path, query or fragment.
bool isOnOrigin(std::string_view url, std::string_view origin);

/// The path of a URL on `origin`, without query and fragment ("/" for the bare origin).
std::string requestPathOf(std::string_view url, std::string_view origin);

/// True for links the system browser may open: http and https with a host.
bool opensInSystemBrowser(std::string_view url);

/// Wraps a start-up script so that it runs on pages of the app origin only.
std::string onAppOriginOnly(std::string_view script);

}  // namespace tazu::desktop
