/*
 * Translates between the page's wire forms and the host's call types. A call arrives either as an
 * HTTP request or as a JSON message; readBridgeMessage turns the message into the same
 * BridgeHttpRequest that readBridgeRequest takes, so both routes can share its checks on method,
 * command, body and origin. Replies go back as a status head with CORS headers, or as one JSON
 * text that carries the call's id. Events travel the other way, as script text. No state is kept
 * between calls.
 */
#include "runtime/bridge_http.hpp"

#include <nlohmann/json.hpp>

#include "context/digest.hpp"
#include "runtime/web_origins.hpp"

namespace tazu::runtime {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

/// Standard Base64 with padding; none when malformed.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  // Padded Base64 comes in groups of four characters; empty text passes and gives no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is recognised in the last group only. A '=' anywhere else reaches base64Value, gets
    // -1 and fails the decoding.
    const int padding = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int value = k >= 4 - static_cast<std::size_t>(padding) ? 0 : base64Value(text[i + k]);
      if (value < 0) return std::nullopt;
      // Four 6-bit values make 24 bits, or three bytes. For "TQ==" the values are 19, 16, 0, 0,
      // the group is 0x4D0000, and with a padding of 2 just the byte 0x4D is kept.
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8 & 0xFF));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group & 0xFF));
  }
  return out;
}

}  // namespace

std::optional<std::string> percentDecodeStrict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both hex digits must lie inside the text: "%41" passes with i at 0 and size 3, while "%4" is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    out += decoded;
    // Steps over the two digits; the loop's own increment passes the '%'.
    i += 2;
  }
  return out;
}

std::variant<InvokeRequest, BridgeHttpAnswer> readBridgeRequest(BridgeHttpRequest request, std::string_view appOrigin) {
  if (request.method == "OPTIONS") return BridgeHttpAnswer{204, "No Content"};
  if (request.method != "POST") return BridgeHttpAnswer{405, "Method Not Allowed"};

  std::string_view path = request.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // The slash is removed before decoding, so "/plugin%3Afs%7Cread_file" gives
  // "plugin:fs|read_file", and an encoded slash at the start would stay part of the command.
  auto command = percentDecodeStrict(path);
  if (!command || command->empty()) return BridgeHttpAnswer{404, "Not Found"};

  // A missing header reads as an empty string. The lookup is exact, so names must be given in
  // lower case.
  const auto header = [&](const char* name) -> std::string {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
  };

  InvokeRequest call;
  call.command = std::move(*command);
  call.invokeKey = header("tazu-invoke-key");
  call.callbackId = header("tazu-callback");
  call.errorId = header("tazu-error");
  std::string contentType = header("content-type");
  // Drops parameters, so "application/octet-stream; x=1" still counts as raw. Without a ';' the
  // whole value is kept.
  contentType = contentType.substr(0, contentType.find(';'));
  call.rawBody = equalsIgnoringAsciiCase(contentType, "application/octet-stream");
  if (request.body.empty()) {
    const std::string declared = header("tazu-body-length");
    // An empty body is legitimate for a raw call that declares no length or exactly "0". JSON
    // arguments need at least some text, so an empty JSON call gets the status that makes the page
    // send it again.
    if (!call.rawBody || (!declared.empty() && declared != "0")) return BridgeHttpAnswer{kBodyMissingStatus, "Length Required"};
  }
  call.body = std::move(request.body);
  call.windowLabel = "main";
  call.webviewLabel = "main";
  const std::string origin = header("origin");
  // The comparison is byte for byte: a different letter case or a trailing slash makes the call
  // remote.
  if (origin == appOrigin) {
    call.origin = CallOrigin::local();
  } else {
    const std::string referer = header("referer");
    // Referer is preferred and Origin is the fallback; when both are missing, the remote origin is
    // made from an empty string.
    call.origin = CallOrigin::remote(!referer.empty() ? referer : origin);
  }
  // Moved last, because the header lambda above reads from request.headers.
  call.headers = std::move(request.headers);
  return call;
}

ReplyHead replyHead(const InvokeResponse& response) {
  using Kind = InvokeResponse::BodyKind;
  const char* type = "application/json";
  if (response.kind == Kind::Text) type = "text/plain; charset=utf-8";
  if (response.kind == Kind::Raw) type = "application/octet-stream";
  // An error changes the status line but keeps the content type chosen from the body kind.
  if (response.status == InvokeResponse::Status::Error) return {400, "Bad Request", type};
  return {200, "OK", type};
}

std::vector<std::pair<std::string, std::string>> bridgeCorsHeaders(std::string_view appOrigin) {
  return {
      {"Access-Control-Allow-Origin", std::string(appOrigin)},
      {"Access-Control-Allow-Methods", "POST"},
      {"Access-Control-Allow-Headers", "*"},
      {"Access-Control-Max-Age", "86400"},
      {"Cache-Control", "no-store"},
  };
}

std::string eventDispatchScript(std::string_view event, std::string_view payloadJson) {
  const nlohmann::json name = std::string(event);
  // Parsing without exceptions and dumping again means that only valid JSON enters the script; any
  // other payload becomes null.
  const auto payload = nlohmann::json::parse(payloadJson, nullptr, false);
  return "window.dispatchEvent(new CustomEvent(" + name.dump() + ", { detail: " +
         (payload.is_discarded() ? std::string("null") : payload.dump()) + " }));";
}

std::optional<BridgeMessage> readBridgeMessage(std::string_view json, std::string_view sourceUrl) {
  // A failed parse gives a discarded value, which is no object and so is turned down by the next
  // check.
  const auto message = nlohmann::json::parse(json, nullptr, false);
  if (!message.is_object() || message.value("tazu", "") != "call") return std::nullopt;
  const auto id = message.find("id");
  const auto path = message.find("path");
  const auto headers = message.find("headers");
  // The unsigned check refuses negative ids and fractions such as 7.0.
  if (id == message.end() || !id->is_number_unsigned() || path == message.end() || !path->is_string() ||
      headers == message.end() || !headers->is_object()) {
    return std::nullopt;
  }
  BridgeMessage call;
  call.id = id->get<std::uint64_t>();
  call.request.method = "POST";
  // The path stays percent-encoded here, since readBridgeRequest strips the slash and decodes it.
  call.request.path = "/" + path->get<std::string>();
  for (const auto& [name, value] : headers->items()) {
    if (!value.is_string()) return std::nullopt;
    std::string key = name;
    // Later lookups use lower-case names. Names that differ only in case fall together, and the
    // last one read wins.
    for (char& c : key) c = asciiLower(c);
    call.request.headers[key] = value.get<std::string>();
  }
  // Where the call comes from is the web view's word, not the page's.
  call.request.headers.erase("origin");
  // Both erasures must follow the copying loop and come before the values are set: when sourceUrl
  // yields no origin, the header is then absent instead of holding the page's own value.
  call.request.headers.erase("referer");
  const std::string origin = originOf(sourceUrl);
  if (!origin.empty()) call.request.headers["origin"] = origin;
  if (!sourceUrl.empty()) call.request.headers["referer"] = std::string(sourceUrl);
  // "body" wins when both fields are present. With neither, the body stays empty and
  // readBridgeRequest decides whether that is allowed.
  if (const auto text = message.find("body"); text != message.end()) {
    if (!text->is_string()) return std::nullopt;
    const auto& body = text->get_ref<const std::string&>();
    call.request.body.assign(body.begin(), body.end());
  } else if (const auto encoded = message.find("bodyBase64"); encoded != message.end()) {
    if (!encoded->is_string()) return std::nullopt;
    auto bytes = decodeBase64(encoded->get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    call.request.body = std::move(*bytes);
  }
  return call;
}

std::string bridgeMessageReply(std::uint64_t id, int status, std::string_view contentType,
                               const std::vector<std::uint8_t>& body) {
  nlohmann::json reply = {{"tazu", "reply"}, {"id", id}, {"status", status}, {"contentType", std::string(contentType)}};
  const std::string_view type = contentType.substr(0, contentType.find(';'));
  if (equalsIgnoringAsciiCase(type, "application/octet-stream")) {
    // JSON strings cannot hold arbitrary bytes, so raw replies travel as Base64 and arrive
    // unchanged.
    reply["bodyBase64"] = context::base64(body);
  } else {
    // JSON and plain text replies are UTF-8 text; anything else is carried as it is.
    reply["body"] = std::string(body.begin(), body.end());
  }
  // Invalid UTF-8 in a text body is replaced with U+FFFD, so the page still gets a reply for its
  // id.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tazu::runtime
