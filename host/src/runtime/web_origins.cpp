/*
 * Compares and cuts URLs as plain text, without decoding them. isOnOrigin decides whether a URL
 * belongs to an origin, and requestPathOf relies on it before cutting the origin off by its
 * length.
 */
#include "runtime/web_origins.hpp"

namespace tazu::runtime {
namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
  }
  return true;
}

bool endsAuthority(char c) { return c == '/' || c == '?' || c == '#'; }

}  // namespace

std::string appPageUrl(std::string_view origin, std::string_view page) {
  std::string url(origin);
  url += '/';
  url += page;
  return url;
}

bool isOnOrigin(std::string_view url, std::string_view origin) {
  if (origin.empty() || !startsWithIgnoringCase(url, origin)) return false;
  // A matching prefix is not enough: a next character such as . or : would continue the authority,
  // so only the end, /, ? or # passes.
  return url.size() == origin.size() || endsAuthority(url[origin.size()]);
}

std::string requestPathOf(std::string_view url, std::string_view origin) {
  if (!isOnOrigin(url, origin)) return {};
  std::string_view rest = url.substr(origin.size());
  // Without ? or #, find_first_of gives npos and substr keeps the whole rest; /a.js?v=1 becomes
  // /a.js, and a bare ?v=1 becomes empty, so / is returned.
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

std::string originOf(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  const std::size_t end = url.find_first_of("/?#", scheme + 3);
  return std::string(url.substr(0, end));
}

bool opensInSystemBrowser(std::string_view url) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    // A delimiter right after the scheme means an empty host.
    if (startsWithIgnoringCase(url, scheme)) return url.size() > scheme.size() && !endsAuthority(url[scheme.size()]);
  }
  return false;
}

}  // namespace tazu::runtime
