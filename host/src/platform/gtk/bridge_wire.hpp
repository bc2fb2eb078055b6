#pragma once
// The web view's side of the page <-> host wire, as plain functions: the app and bridge
// schemes, how a request to the bridge origin becomes an InvokeRequest, how a reply goes
// out, and the files of a drop. Which URLs belong to an origin is runtime/web_origins.hpp.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/bridge_http.hpp"
#include "runtime/call.hpp"

namespace tazu::desktop {

/// The page and its files are served under tazu://localhost/, bridge calls go to
/// tazu-ipc://localhost/. Both schemes are registered with the web view as secure and
/// CORS-enabled, so the page is a secure context and may call the bridge origin.
inline constexpr std::string_view kAppScheme = "tazu";
inline constexpr std::string_view kBridgeScheme = "tazu-ipc";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kAppOrigin = "tazu://localhost";
inline constexpr std::string_view kBridgeEndpoint = "tazu-ipc://localhost/";

/// Percent-decodes; none when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percentDecode(std::string_view text);

using runtime::BridgeHttpAnswer;
using runtime::BridgeHttpRequest;
using runtime::eventDispatchScript;
using runtime::replyHead;
using runtime::ReplyHead;

/// A CORS preflight (OPTIONS) or a method other than POST is answered here; a POST
/// becomes an InvokeRequest for the window "main". The calling page counts as local
/// only when the request's Origin is the app origin.
std::variant<runtime::InvokeRequest, BridgeHttpAnswer> readBridgeRequest(BridgeHttpRequest request);

/// Headers every answer of the bridge origin carries: only the app origin may read them.
std::vector<std::pair<std::string, std::string>> bridgeCorsHeaders();

/// Local paths of the file: URIs in a text/uri-list; other entries are left out.
std::vector<std::string> filePathsFromUriList(std::string_view uriList);

}  // namespace tazu::desktop
