#include "platform/gtk/bridge_wire.hpp"

#include <glib.h>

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

std::optional<std::string> percentDecode(std::string_view text) { return runtime::percentDecodeStrict(text); }

std::variant<runtime::InvokeRequest, BridgeHttpAnswer> readBridgeRequest(BridgeHttpRequest request) {
  return runtime::readBridgeRequest(std::move(request), kAppOrigin);
}

std::vector<std::pair<std::string, std::string>> bridgeCorsHeaders() { return runtime::bridgeCorsHeaders(kAppOrigin); }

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
