/*
 * Builds and tests URLs as plain text, without a URL parser: an origin is matched as a prefix, and
 * the character after it decides whether the host name really ends there.
 */
#include "platform/win/web_origins.hpp"

#include <nlohmann/json.hpp>

namespace tazu::desktop {
namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

bool endsAuthority(char c) { return c == '/' || c == '?' || c == '#'; }

}  // namespace

std::string appPageUrl(std::string_view page) {
  std::string url(kAppOrigin);
  url += '/';
  url += page;
  return url;
}

bool isOnOrigin(std::string_view url, std::string_view origin) {
  if (!startsWithIgnoringCase(url, origin)) return false;
  return url.size() == origin.size() || endsAuthority(url[origin.size()]);
}

std::string requestPathOf(std::string_view url, std::string_view origin) {
  if (!isOnOrigin(url, origin)) return {};
  std::string_view rest = url.substr(origin.size());
  // Without '?' or '#' the search gives npos, and substr then keeps the whole rest.
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

bool opensInSystemBrowser(std::string_view url) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (startsWithIgnoringCase(url, scheme)) return url.size() > scheme.size() && !endsAuthority(url[scheme.size()]);
  }
  return false;
}

std::string onAppOriginOnly(std::string_view script) {
  const nlohmann::json origin = std::string(kAppOrigin);
  // The line break before the closing brace keeps a trailing // comment in the script from
  // swallowing it.
  return "if (window.location.origin === " + origin.dump() + ") {\n" + std::string(script) + "\n}";
}

}  // namespace tazu::desktop
