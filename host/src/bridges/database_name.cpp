#include "bridges/database_name.hpp"

#include <array>
#include <cctype>
#include <string>

namespace tazu::bridges {

namespace {

/// The name's stem as Windows matches it against device names: up to the first dot,
/// without trailing spaces, in upper case (ASCII letters only; the superscript digits
/// stay as their UTF-8 bytes).
std::string deviceStem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool isDeviceName(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  // "¹", "²" and "³" in UTF-8.
  static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  const std::string stem = deviceStem(name);
  for (const auto device : kNames) {
    if (stem == device) return true;
  }
  const std::string_view view(stem);
  if (!view.starts_with("COM") && !view.starts_with("LPT")) return false;
  const std::string_view number = view.substr(3);
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  for (const auto digit : kSuperscripts) {
    if (number == digit) return true;
  }
  return false;
}

}  // namespace

bool isPlainDatabaseName(std::string_view name) {
  const bool leaves = name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
                      (name.size() >= 2 && name[1] == ':') || name.find('\0') != std::string_view::npos;
  return !leaves && !isDeviceName(name);
}

}  // namespace tazu::bridges
