#pragma once
// SHA-256 and Base64, for the script digests kept beside the asset table.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tazu::context {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

/// Standard Base64 with padding.
std::string base64(std::span<const std::uint8_t> data);

/// A content-security-policy script hash: "'sha256-<base64 of the SHA-256>'".
std::string scriptHash(std::span<const std::uint8_t> content);

}  // namespace tazu::context
