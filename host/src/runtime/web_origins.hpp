#pragma once
// Which URLs belong to an origin, and which links the system's browser may open: plain
// text checks that both desktop backends use for their app and bridge origins
// (tazu://localhost on Linux, http://tazu.localhost on Windows).

#include <string>
#include <string_view>

namespace tazu::runtime {

/// The URL of an app-relative page ("index.html") on `origin`.
std::string appPageUrl(std::string_view origin, std::string_view page);

/// True for URLs on `origin` exactly: same scheme and host in any letter case, no port, no
/// user; then the end, or a path, query or fragment.
bool isOnOrigin(std::string_view url, std::string_view origin);

/// The path of a URL on `origin`, without query and fragment ("/" for the bare origin);
/// empty for a URL elsewhere.
std::string requestPathOf(std::string_view url, std::string_view origin);

/// The origin part of a URL ("scheme://authority"); empty when it has none.
std::string originOf(std::string_view url);

/// True for links the system browser may open: http and https with a host.
bool opensInSystemBrowser(std::string_view url);

}  // namespace tazu::runtime
