#pragma once
// The bridge origin's side of the page <-> host wire, shared by the desktop backends: how an
// HTTP request to the bridge origin becomes an InvokeRequest, how a reply goes out, and how
// host events reach the page. Plain text handling only, so it is tested headless.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/call.hpp"

namespace tazu::runtime {

/// Percent-decodes; none when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> percentDecodeStrict(std::string_view text);

/// One HTTP request as the bridge origin receives it.
struct BridgeHttpRequest {
  std::string method;                          // "POST"
  std::string path;                            // "/plugin%3Afs%7Cread_file"
  std::map<std::string, std::string> headers;  // names lower-cased
  std::vector<std::uint8_t> body;
};

/// What to answer at once, without asking the host.
struct BridgeHttpAnswer {
  int status = 200;
  std::string reason;
};

/// The status that tells the page a call's body did not reach the host (some WebView2
/// runtimes drop the body of a cross-origin POST): the page sends the call once more over
/// the web view's message channel.
inline constexpr int kBodyMissingStatus = 411;

/// A CORS preflight (OPTIONS) or a method other than POST is answered here; a POST
/// becomes an InvokeRequest for the window "main". The calling page counts as local
/// only when the request's Origin is `appOrigin` exactly. A call that must have a body
/// (JSON arguments) and arrived without one, or whose body's length differs from its
/// Tazu-Body-Length (a length that is no decimal number differs from every body), is
/// answered with kBodyMissingStatus and never reaches the host.
std::variant<InvokeRequest, BridgeHttpAnswer> readBridgeRequest(BridgeHttpRequest request, std::string_view appOrigin);

/// A bridge call that came over the web view's message channel.
struct BridgeMessage {
  std::uint64_t id = 0;  // the page's number for the call, which its reply carries
  BridgeHttpRequest request;
};

/// Reads a call posted over the message channel as the request it stands for. The page
/// that posted it is `sourceUrl`, as the web view reports it: its Origin and Referer are
/// set from it, never taken from the message, so the same origin rule holds as for HTTP.
/// None when the message is no well-formed call.
std::optional<BridgeMessage> readBridgeMessage(std::string_view json, std::string_view sourceUrl);

/// The reply to a call of the message channel, as JSON text for the page.
std::string bridgeMessageReply(std::uint64_t id, int status, std::string_view contentType,
                               const std::vector<std::uint8_t>& body);

/// Status line and Content-Type of a reply.
struct ReplyHead {
  int status;
  const char* reason;
  const char* contentType;
};
ReplyHead replyHead(const InvokeResponse& response);

/// Headers every answer of the bridge origin carries: only the app origin may read them.
std::vector<std::pair<std::string, std::string>> bridgeCorsHeaders(std::string_view appOrigin);

/// A script that announces a host event to the page as a DOM CustomEvent on window,
/// named by the event, with the payload as its detail.
std::string eventDispatchScript(std::string_view event, std::string_view payloadJson);

}  // namespace tazu::runtime
