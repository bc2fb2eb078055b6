/*
 * Fills the buffer with one BCryptGenRandom call; the flag selects the system's preferred
 * generator, so no algorithm handle is opened.
 */
#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "runtime/invoke_key.hpp"

namespace tazu::runtime {

void systemRandomBytes(std::span<std::uint8_t> out) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    throw std::runtime_error("the system random generator failed");
  }
}

}  // namespace tazu::runtime
