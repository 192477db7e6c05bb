// Secure random bytes from the kernel (getrandom), for tokens.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Fills `out` with `size` random bytes; blocks only until the kernel's pool
// is initialised. Never fails silently: aborts if the kernel refuses.
void random_bytes(void* out, std::size_t size);

// `bytes` random bytes as lower-case hexadecimal (2 * bytes digits).
[[nodiscard]] std::string random_hex(std::size_t bytes);

}  // namespace platform
