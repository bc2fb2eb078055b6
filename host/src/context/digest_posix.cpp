// SHA-256 and Base64 from OpenSSL.
#include "context/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace tazu::context {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest;
}

std::string base64(std::span<const std::uint8_t> data) {
  // EVP_EncodeBlock takes an int length and writes four characters per three bytes, padded
  // with "=", without line breaks, plus a terminating NUL. It is fed in whole groups of
  // three bytes so that inputs beyond its int range still encode as one text.
  constexpr std::size_t kChunk = 3 * (1u << 20);
  std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
  std::size_t written = 0;
  for (std::size_t offset = 0; offset < data.size(); offset += kChunk) {
    const std::size_t count = std::min(kChunk, data.size() - offset);
    const int made = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written), data.data() + offset,
                                     static_cast<int>(count));
    written += static_cast<std::size_t>(made);
  }
  out.resize(written);
  return out;
}

}  // namespace tazu::context
