/*
 * Turns six system random bytes into lowercase hexadecimal text, high half first, so the byte 167
 * (0xA7) becomes "a7".
 */
#include "bridges/file_system.hpp"

#include <array>

#include "runtime/invoke_key.hpp"

namespace tazu::bridges::files {

std::string randomSuffix() {
  std::array<std::uint8_t, 6> bytes{};
  runtime::systemRandomBytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace tazu::bridges::files
