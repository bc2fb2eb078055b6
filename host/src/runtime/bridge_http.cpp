#include "runtime/bridge_http.hpp"

#include <nlohmann/json.hpp>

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

}  // namespace

std::optional<std::string> percentDecodeStrict(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    out += decoded;
    i += 2;
  }
  return out;
}

std::variant<InvokeRequest, BridgeHttpAnswer> readBridgeRequest(BridgeHttpRequest request, std::string_view appOrigin) {
  if (request.method == "OPTIONS") return BridgeHttpAnswer{204, "No Content"};
  if (request.method != "POST") return BridgeHttpAnswer{405, "Method Not Allowed"};

  std::string_view path = request.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto command = percentDecodeStrict(path);
  if (!command || command->empty()) return BridgeHttpAnswer{404, "Not Found"};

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
  contentType = contentType.substr(0, contentType.find(';'));
  call.rawBody = equalsIgnoringAsciiCase(contentType, "application/octet-stream");
  call.body = std::move(request.body);
  call.windowLabel = "main";
  call.webviewLabel = "main";
  const std::string origin = header("origin");
  if (origin == appOrigin) {
    call.origin = CallOrigin::local();
  } else {
    const std::string referer = header("referer");
    call.origin = CallOrigin::remote(!referer.empty() ? referer : origin);
  }
  call.headers = std::move(request.headers);
  return call;
}

ReplyHead replyHead(const InvokeResponse& response) {
  using Kind = InvokeResponse::BodyKind;
  const char* type = "application/json";
  if (response.kind == Kind::Text) type = "text/plain; charset=utf-8";
  if (response.kind == Kind::Raw) type = "application/octet-stream";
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
  const auto payload = nlohmann::json::parse(payloadJson, nullptr, false);
  return "window.dispatchEvent(new CustomEvent(" + name.dump() + ", { detail: " +
         (payload.is_discarded() ? std::string("null") : payload.dump()) + " }));";
}

}  // namespace tazu::runtime
