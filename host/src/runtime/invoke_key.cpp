/*
 * Makes the invoke key by filling 16 bytes from the system's random generator and encoding them as
 * Z85 text.
 */
#include "runtime/invoke_key.hpp"

#include <array>
#include <stdexcept>

namespace tazu::runtime {

std::string z85Encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  if (bytes.size() % 4 != 0) throw std::invalid_argument("Z85 needs a multiple of 4 bytes");
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Digits come out lowest first, so the group is filled from its end: bytes 0, 0, 0, 86 give
    // the value 86, which is 1 * 85 + 1, and the text 00011.
    for (int d = 4; d >= 0; --d) {
      group[d] = kAlphabet[value % 85];
      value /= 85;
    }
    text.append(group, 5);
  }
  return text;
}

std::string makeInvokeKey() {
  std::array<std::uint8_t, 16> bytes{};
  systemRandomBytes(bytes);
  return z85Encode(bytes);
}

}  // namespace tazu::runtime
