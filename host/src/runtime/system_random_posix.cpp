/*
 * Fills the buffer with getrandom, asking again until every byte is there.
 */
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "runtime/invoke_key.hpp"

namespace tazu::runtime {

void systemRandomBytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // A call may return fewer bytes than asked for, so each round continues after those already
    // filled.
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace tazu::runtime
