/*
 * Wraps a script's Base64-encoded SHA-256 in the quoted form policies expect.
 */
#include "context/digest.hpp"

namespace tazu::context {

std::string scriptHash(std::span<const std::uint8_t> content) {
  const auto digest = sha256(content);
  return "'sha256-" + base64(digest) + "'";
}

}  // namespace tazu::context
