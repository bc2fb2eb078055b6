#pragma once
// The invoke key: a secret the host makes afresh at each start and hands only to
// its own page; a call that does not carry it is never answered.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tazu::runtime {

/// Fills the buffer from the operating system's random generator; throws on failure.
void systemRandomBytes(std::span<std::uint8_t> out);

/// ZeroMQ's Z85 text form; the length must be a multiple of 4 (5 characters per 4 bytes).
std::string z85Encode(std::span<const std::uint8_t> bytes);

/// 16 random bytes as 20 characters of Z85.
std::string makeInvokeKey();

}  // namespace tazu::runtime
