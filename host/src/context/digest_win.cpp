// SHA-256 and Base64 from the system: CNG (bcrypt) and CryptBinaryToStringA (crypt32).
#include "context/digest.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <stdexcept>

namespace tazu::context {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
            BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  // BCryptHashData takes a ULONG length: larger inputs go in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  for (std::size_t offset = 0; ok && offset < data.size(); offset += kSlice) {
    const std::size_t count = std::min(kSlice, data.size() - offset);
    ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data.data() + offset), static_cast<ULONG>(count), 0));
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw std::runtime_error("SHA-256 digest failed");
  return digest;
}

std::string base64(std::span<const std::uint8_t> data) {
  // Fed in whole groups of three bytes, within the DWORD range, so that the slices' texts join.
  constexpr std::size_t kChunk = 3 * (std::size_t{1} << 20);
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t offset = 0; offset < data.size(); offset += kChunk) {
    const auto count = static_cast<DWORD>(std::min(kChunk, data.size() - offset));
    constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    if (!CryptBinaryToStringA(data.data() + offset, count, kFlags, nullptr, &length)) {
      throw std::runtime_error("Base64 encoding failed");
    }
    std::string part(length, '\0');
    if (!CryptBinaryToStringA(data.data() + offset, count, kFlags, part.data(), &length)) {
      throw std::runtime_error("Base64 encoding failed");
    }
    part.resize(length);  // the length written, without the terminating NUL
    out += part;
  }
  return out;
}

}  // namespace tazu::context
