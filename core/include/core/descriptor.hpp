// Reading from and letting go of an open file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

// Reads `n` bytes of `fd` from `offset` into `out`, however many reads that
// takes; false when the file ends first or a read fails.
[[nodiscard]] bool read_fully_at(int fd, std::uint64_t offset, char* out, std::size_t n);

// Closes `fd`. The close that lets go of the last hold on a regular file
// no name leads to any more (one replaced or removed while it was open)
// frees the file's pages and blocks, which for a file of megabytes takes
// longer than writing it anew; such a descriptor is closed on a thread of
// its own, any other at once.
void close_descriptor(int fd);

}  // namespace core
