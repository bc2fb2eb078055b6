#include "bridges/file_system_rules.hpp"

#include <algorithm>
#include <vector>

namespace tazu::bridges::files {

bool isLinkByTag(std::uint32_t attributes, std::uint32_t reparseTag) {
  return (attributes & windows::kAttributeReparsePoint) != 0 && (reparseTag & windows::kReparseTagNameSurrogate) != 0;
}

std::optional<std::chrono::milliseconds> replaceRetryDelay(std::uint32_t error, std::chrono::milliseconds waited) {
  using std::chrono::milliseconds;
  constexpr milliseconds kBudget{2000};
  switch (error) {
    case windows::kErrorAccessDenied:
    case windows::kErrorSharingViolation:
    case windows::kErrorLockViolation:
    case windows::kErrorUnableToRemoveReplaced:
      break;
    default:
      return std::nullopt;
  }
  if (waited >= kBudget) return std::nullopt;
  // 10 ms at first, then as long as has been waited so far, at most 250 ms at a time; the
  // last pause ends at the budget.
  const milliseconds pause = std::clamp(waited, milliseconds{10}, milliseconds{250});
  return std::min(pause, kBudget - waited);
}

AlongPath stepAlongPath(std::uint32_t attributes, std::uint32_t reparseTag, std::wstring_view substituteName) {
  if (!isLinkByTag(attributes, reparseTag)) return AlongPath::Enter;
  if (reparseTag != windows::kReparseTagMountPoint) return AlongPath::Refuse;
  // "\??\Volume{", the 36 characters of a GUID, "}\", and nothing else.
  constexpr std::wstring_view kStart = L"\\??\\Volume{";
  constexpr std::wstring_view kEnd = L"}\\";
  constexpr std::size_t kGuid = 36;
  if (substituteName.size() != kStart.size() + kGuid + kEnd.size() || !substituteName.starts_with(kStart) ||
      !substituteName.ends_with(kEnd)) {
    return AlongPath::Refuse;
  }
  const std::wstring_view guid = substituteName.substr(kStart.size(), kGuid);
  for (std::size_t i = 0; i < guid.size(); ++i) {
    const wchar_t c = guid[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (dash ? c != L'-' : !hex) return AlongPath::Refuse;
  }
  return AlongPath::Follow;
}

ReplaceFailure afterReplaceFailed(std::uint32_t error) {
  switch (error) {
    case windows::kErrorFileNotFound:
      return {true, false};
    case windows::kErrorUnableToMoveReplacement:
    case windows::kErrorUnableToMoveReplacement2:
      return {true, true};
    default:
      return {false, false};
  }
}

namespace {

/// The longest part of the target's name a temporary name keeps.
constexpr std::size_t kKeptName = kNameLimit - 1 - 6 - kSuffixLength;

/// Where `name` may be cut at `at` or before without splitting a character: not inside a
/// UTF-8 sequence, not between the halves of a UTF-16 surrogate pair.
std::size_t boundaryAtOrBefore(std::string_view name, std::size_t at) {
  while (at > 0 && at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) --at;
  return at;
}
std::size_t boundaryAtOrBefore(std::wstring_view name, std::size_t at) {
  if (at > 0 && at < name.size() && name[at - 1] >= 0xD800 && name[at - 1] <= 0xDBFF) --at;
  return at;
}

template <class Char>
std::basic_string<Char> prefixOf(std::basic_string_view<Char> target, std::basic_string_view<Char> tail) {
  std::basic_string<Char> prefix(1, Char('.'));
  prefix += target.substr(0, boundaryAtOrBefore(target, std::min(target.size(), kKeptName)));
  prefix += tail;
  return prefix;
}

template <class Char>
bool isTemporary(std::basic_string_view<Char> name, std::basic_string_view<Char> prefix) {
  if (name.size() != prefix.size() + kSuffixLength || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](Char c) { return (c >= Char('0') && c <= Char('9')) || (c >= Char('a') && c <= Char('f')); });
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

std::string temporaryPrefix(std::string_view target) { return prefixOf<char>(target, ".tazu-"); }
std::wstring temporaryPrefix(std::wstring_view target) { return prefixOf<wchar_t>(target, L".tazu-"); }

bool isTemporaryName(std::string_view name, std::string_view prefix) { return isTemporary(name, prefix); }
bool isTemporaryName(std::wstring_view name, std::wstring_view prefix) { return isTemporary(name, prefix); }

std::wstring systemForm(std::wstring_view path) {
  return path.size() < kLongPath ? std::wstring(path) : verbatimForm(path);
}

std::wstring verbatimForm(std::wstring_view path) {
  if (path.size() < 3) return std::wstring(path);
  // The root, and where the names after it start.
  std::wstring root;
  std::size_t at = 0;
  if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == L':' && isSeparator(path[2])) {
    root = L"\\\\?\\" + std::wstring(path.substr(0, 2)) + L"\\";
    at = 3;
  } else if (isSeparator(path[0]) && isSeparator(path[1])) {
    // "\\server\share": not "\\?\" or "\\.\", which are device forms taken as they are.
    const std::size_t serverEnd = std::find_if(path.begin() + 2, path.end(), isSeparator) - path.begin();
    const std::wstring_view server = path.substr(2, serverEnd - 2);
    if (server.empty() || server == L"?" || server == L"." || serverEnd == path.size()) return std::wstring(path);
    const std::size_t shareEnd = std::find_if(path.begin() + static_cast<std::ptrdiff_t>(serverEnd) + 1, path.end(),
                                              isSeparator) - path.begin();
    const std::wstring_view share = path.substr(serverEnd + 1, shareEnd - serverEnd - 1);
    if (share.empty()) return std::wstring(path);
    root = L"\\\\?\\UNC\\" + std::wstring(server) + L"\\" + std::wstring(share) + L"\\";
    at = shareEnd;
  } else {
    return std::wstring(path);
  }

  std::vector<std::wstring> names;
  const bool endsInSeparator = isSeparator(path.back());
  while (at < path.size()) {
    std::size_t end = std::find_if(path.begin() + static_cast<std::ptrdiff_t>(at), path.end(), isSeparator) - path.begin();
    std::wstring name(path.substr(at, end - at));
    at = end + 1;
    if (name.empty() || name == L".") continue;
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    // One trailing dot goes ("a." is "a"); "a.." and "..." are names as they are.
    if (name.back() == L'.' && name[name.size() - 2] != L'.') name.pop_back();
    names.push_back(std::move(name));
  }
  if (!endsInSeparator && !names.empty()) {
    std::wstring& last = names.back();
    while (!last.empty() && (last.back() == L'.' || last.back() == L' ')) last.pop_back();
    if (last.empty()) names.pop_back();
  }
  std::wstring out = root;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += L'\\';
    out += names[i];
  }
  if (endsInSeparator && !names.empty()) out += L'\\';
  return out;
}

}  // namespace tazu::bridges::files
