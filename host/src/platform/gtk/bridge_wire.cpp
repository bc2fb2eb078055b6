#include "platform/gtk/bridge_wire.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "platform/gtk/gobject_ptr.hpp"

namespace tazu::desktop {
namespace {

struct GUriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriDeleter>;

GUriPtr parseUrl(std::string_view url) {
  const std::string text(url);
  return GUriPtr(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
}

bool equalsIgnoringCase(const char* a, std::string_view b) {
  return a != nullptr && g_ascii_strncasecmp(a, b.data(), b.size()) == 0 && a[b.size()] == '\0';
}

}  // namespace

std::string appPageUrl(std::string_view page) {
  std::string url(kAppOrigin);
  url += '/';
  url += page;
  return url;
}

bool isAppOriginUrl(std::string_view url) {
  const auto uri = parseUrl(url);
  if (!uri) return false;
  return equalsIgnoringCase(g_uri_get_scheme(uri.get()), kAppScheme) &&
         equalsIgnoringCase(g_uri_get_host(uri.get()), kLocalHost) && g_uri_get_port(uri.get()) == -1 &&
         g_uri_get_userinfo(uri.get()) == nullptr;
}

bool opensInSystemBrowser(std::string_view url) {
  const auto uri = parseUrl(url);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  return (equalsIgnoringCase(scheme, "http") || equalsIgnoringCase(scheme, "https")) && host != nullptr &&
         *host != '\0';
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = g_ascii_xdigit_value(text[i + 1]);
    const int low = g_ascii_xdigit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const char decoded = static_cast<char>(high * 16 + low);
    if (decoded == '\0') return std::nullopt;
    out += decoded;
    i += 2;
  }
  return out;
}

std::variant<runtime::InvokeRequest, BridgeHttpAnswer> readBridgeRequest(BridgeHttpRequest request) {
  if (request.method == "OPTIONS") return BridgeHttpAnswer{204, "No Content"};
  if (request.method != "POST") return BridgeHttpAnswer{405, "Method Not Allowed"};

  std::string_view path = request.path;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto command = percentDecode(path);
  if (!command || command->empty()) return BridgeHttpAnswer{404, "Not Found"};

  const auto header = [&](const char* name) -> std::string {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
  };

  runtime::InvokeRequest call;
  call.command = std::move(*command);
  call.invokeKey = header("tazu-invoke-key");
  call.callbackId = header("tazu-callback");
  call.errorId = header("tazu-error");
  std::string contentType = header("content-type");
  contentType = contentType.substr(0, contentType.find(';'));
  call.rawBody = g_ascii_strcasecmp(contentType.c_str(), "application/octet-stream") == 0;
  call.body = std::move(request.body);
  call.windowLabel = "main";
  call.webviewLabel = "main";
  const std::string origin = header("origin");
  if (origin == kAppOrigin) {
    call.origin = runtime::CallOrigin::local();
  } else {
    const std::string referer = header("referer");
    call.origin = runtime::CallOrigin::remote(!referer.empty() ? referer : origin);
  }
  call.headers = std::move(request.headers);
  return call;
}

ReplyHead replyHead(const runtime::InvokeResponse& response) {
  using Kind = runtime::InvokeResponse::BodyKind;
  const char* type = "application/json";
  if (response.kind == Kind::Text) type = "text/plain; charset=utf-8";
  if (response.kind == Kind::Raw) type = "application/octet-stream";
  if (response.status == runtime::InvokeResponse::Status::Error) return {400, "Bad Request", type};
  return {200, "OK", type};
}

std::vector<std::pair<std::string, std::string>> bridgeCorsHeaders() {
  return {
      {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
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

std::vector<std::string> filePathsFromUriList(std::string_view uriList) {
  std::vector<std::string> paths;
  const std::string text(uriList);
  char** uris = g_uri_list_extract_uris(text.c_str());
  for (char** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace tazu::desktop
