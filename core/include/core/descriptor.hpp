// Letting go of an open file.
#pragma once

namespace core {

// Closes `fd`. The close that lets go of the last hold on a regular file
// no name leads to any more (one replaced or removed while it was open)
// frees the file's pages and blocks, which for a file of megabytes takes
// longer than writing it anew; such a descriptor is closed on a thread of
// its own, any other at once.
void close_descriptor(int fd);

}  // namespace core
