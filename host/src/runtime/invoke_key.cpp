#include "runtime/invoke_key.hpp"

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace tazu::runtime {

void systemRandomBytes(std::span<std::uint8_t> out) {
#if defined(_WIN32)
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw std::runtime_error("the system random generator failed");
  }
#else
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
#endif
}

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
