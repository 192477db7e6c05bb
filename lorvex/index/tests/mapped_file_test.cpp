// The read-only mappings the binary tables are read through: pages a file's
// mapping lets go of, and memory laid out then backed by the file written
// from it, still read as the bytes they held.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "lorvex_index/mapped_file.hpp"
#include "testkit/testkit.hpp"

namespace lorvex {
namespace {

using testkit::TempDir;

// Bytes that differ from page to page and within each, so that a page read
// from the wrong place, or zeroed, shows.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096 * 7 + 1) % 251 + 1);
  return bytes;
}

std::size_t page() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

TEST(Mapping, PagesLetGoAndMemoryBackedByItsFileStillReadAsTheirBytes) {
  TempDir dir;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t at, n;  // the range let go of, or backed from `at` on
  };
  const Case cases[] = {
      {"whole pages in the middle", 8 * page(), 2 * page(), 3 * page()},
      {"a range off the page edges", 8 * page(), page() / 2, 5 * page() + 17},
      {"from a header on to the end", 8 * page() + 100, 48, SIZE_MAX / 2},
      {"less than a page", 8 * page(), 10, 100},
      {"past the end", 4 * page(), 9 * page(), page()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = patterned(c.size);
    const auto path = dir.write("table.bin", bytes);

    // A file's mapping, read whole, then pages let go of.
    {
      Fd fd;
      Mapping mapping;
      ASSERT_TRUE(map_table_file(path, 1, fd, mapping));
      ASSERT_EQ(mapping.text(), bytes);
      mapping.let_pages_go(c.at, c.n);
      EXPECT_EQ(mapping.text(), bytes);
    }

    // Memory laid out with the same bytes: letting go of its pages would
    // lose them, so it keeps them; backed by the file, it reads the same.
    {
      Mapping memory;
      char* to = memory.map_memory(c.size);
      ASSERT_NE(to, nullptr);
      std::memcpy(to, bytes.data(), bytes.size());
      memory.let_pages_go(c.at, c.n);
      EXPECT_EQ(memory.text(), bytes);
      Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_GE(fd.get(), 0);
      const bool backed = memory.back_by_file(fd.get(), c.at);
      EXPECT_EQ(backed, c.at < c.size - c.size % page());
      fd = Fd();  // the mapping holds the file
      EXPECT_EQ(memory.text(), bytes);
      // Once backed, it is a file's mapping like any other.
      memory.let_pages_go(0, c.size);
      EXPECT_EQ(memory.text(), bytes);
    }
  }
}

TEST(Mapping, MemoryIsBackedOnlyByAFileItCanMap) {
  TempDir dir;
  const std::string bytes = patterned(4 * page());
  const auto path = dir.write("table.bin", bytes);
  Mapping memory;
  char* to = memory.map_memory(bytes.size());
  ASSERT_NE(to, nullptr);
  std::memcpy(to, bytes.data(), bytes.size());
  // A descriptor open for writing alone cannot be mapped for reading: the
  // memory stays as it was.
  Fd write_only(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_GE(write_only.get(), 0);
  EXPECT_FALSE(memory.back_by_file(write_only.get(), page()));
  EXPECT_FALSE(memory.back_by_file(-1, page()));
  EXPECT_EQ(memory.text(), bytes);
  // A file's mapping is backed by its file already.
  Fd fd;
  Mapping file;
  ASSERT_TRUE(map_table_file(path, 1, fd, file));
  EXPECT_FALSE(file.back_by_file(fd.get(), page()));
  EXPECT_EQ(file.text(), bytes);
}

}  // namespace
}  // namespace lorvex
