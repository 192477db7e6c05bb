/*
 * Fills buffers with random bytes from the kernel's getrandom and renders them as lowercase hex; a
 * failure other than an interrupted call ends the process, so callers have no error to handle.
 */
#include "platform/random.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/random.h>

namespace platform {

void random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no safe fallback for token material
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string random_hex(std::size_t bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string raw(bytes, '\0');
  random_bytes(raw.data(), raw.size());
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    // The high nibble goes first: 0x3f gives "3f".
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

}  // namespace platform
