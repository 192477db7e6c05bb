#include "core/fs.hpp"
#include "testkit/testkit.hpp"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using testkit::TempDir;

// Empty when `path` holds `expected`, else where it first differs: a
// message of a line where a diff of megabytes would not end.
std::string difference_from(const fs::path& path, const std::string& expected) {
  const auto read = core::read_file(path);
  if (!read) return "unreadable";
  if (*read == expected) return "";
  const auto at = std::mismatch(read->begin(), read->end(), expected.begin(), expected.end()).first - read->begin();
  return std::to_string(read->size()) + " bytes, not " + std::to_string(expected.size()) + ", first differing at " +
         std::to_string(at);
}

}  // namespace

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir.path() / "store.meta";
  ASSERT_TRUE(core::write_file_atomic(target, "first"));
  ASSERT_TRUE(core::write_file_atomic(target, "second"));
  EXPECT_EQ(*core::read_file(target), "second");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, AppliesRequestedMode) {
  TempDir dir;
  auto target = dir.path() / "token";
  ASSERT_TRUE(core::write_file_atomic(target, "secret", {.mode = 0600}));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailsWithPathWhenFolderIsMissing) {
  TempDir dir;
  auto target = dir.path() / "missing" / "file";
  auto r = core::write_file_atomic(target, "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(target.string()), std::string::npos);
}

TEST(ReadFile, NamesThePathOnFailure) {
  auto r = core::read_file("/nonexistent/kavel/file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("Failed to read /nonexistent/kavel/file: ", 0), 0u);
}

namespace {

int entries_in(const fs::path& folder) {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

TEST(AtomicFile, WritesPiecesAndShowsNothingBeforeCommit) {
  TempDir dir;
  auto target = dir.path() / "index.json";
  ASSERT_TRUE(core::write_file_atomic(target, "old"));
  auto file = core::AtomicFile::create(target, {.sync = false});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("[1,"));
  ASSERT_TRUE(file->write("2]"));
  EXPECT_EQ(*core::read_file(target), "old");
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(*core::read_file(target), "[1,2]");
  EXPECT_EQ(entries_in(dir.path()), 1);
  EXPECT_FALSE(file->commit());  // a second commit is refused, not a second rename
}

TEST(AtomicFile, AppendsRangesCopiedFromAnotherFile) {
  TempDir dir;
  const auto source = dir.path() / "source";
  std::string text;
  for (int i = 0; i < 300000; ++i) text += static_cast<char>('a' + i % 26);  // over one fallback buffer
  ASSERT_TRUE(core::write_file_atomic(source, text));
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  auto target = dir.path() / "target";
  auto file = core::AtomicFile::create(target, {.sync = false});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("["));
  ASSERT_TRUE(file->append_copy(from, 5, 7));
  ASSERT_TRUE(file->write("|"));
  ASSERT_TRUE(file->append_copy(from, 1000, text.size() - 1000));
  ASSERT_TRUE(file->append_copy(from, 0, 0));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(*core::read_file(target), "[" + text.substr(5, 7) + "|" + text.substr(1000));

  // A source that ends before the range does fails the file, and the
  // commit with it: the target keeps its old text.
  auto short_source = core::AtomicFile::create(target, {.sync = false});
  ASSERT_TRUE(short_source);
  auto copied = short_source->append_copy(from, static_cast<off_t>(text.size()) - 3, 10);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), EIO);
  EXPECT_FALSE(short_source->write("x"));
  EXPECT_FALSE(short_source->commit());
  ::close(from);
  EXPECT_EQ(*core::read_file(target), "[" + text.substr(5, 7) + "|" + text.substr(1000));
  EXPECT_EQ(entries_in(dir.path()), 2);
}

// A copy of tens of megabytes goes in pieces, its source read ahead on a
// thread of its own: every piece lands where it belongs, from an offset and
// to a length on no piece's boundary, and a source that ends inside the
// range fails the file as a short copy does, the reader stopped with it.
TEST(AtomicFile, CopiesManyMegabytesWholeAndFailsOnAShortSource) {
  TempDir dir;
  const auto source = dir.path() / "source";
  // No period that divides a mebibyte: a piece copied from or to the wrong
  // place shows.
  std::string text(std::size_t{40} << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + (i * 7 + i / 4093) % 89);
  ASSERT_TRUE(core::write_file_atomic(source, text, {.sync = false}));
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  const auto target = dir.path() / "target";
  const std::size_t begin = 4099, length = text.size() - begin - 7;
  {
    auto file = core::AtomicFile::create(target, {.sync = false});
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("["));
    ASSERT_TRUE(file->append_copy(from, static_cast<off_t>(begin), length));
    ASSERT_TRUE(file->write("|"));
    ASSERT_TRUE(file->append_copy(from, 0, std::size_t{17} << 20));
    ASSERT_TRUE(file->commit());
  }
  const std::string copied = "[" + text.substr(begin, length) + "|" + text.substr(0, std::size_t{17} << 20);
  EXPECT_EQ(difference_from(target, copied), "");

  auto short_source = core::AtomicFile::create(target, {.sync = false});
  ASSERT_TRUE(short_source);
  auto failed = short_source->append_copy(from, static_cast<off_t>(text.size() - (std::size_t{20} << 20)),
                                          std::size_t{30} << 20);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EIO);
  EXPECT_FALSE(short_source->commit());
  ::close(from);
  EXPECT_EQ(difference_from(target, copied), "");
  EXPECT_EQ(entries_in(dir.path()), 2);
}

namespace {

// How many of the pages of the open file `fd` ([0, size)) are in the page
// cache.
std::size_t cached_pages(int fd, std::size_t size) {
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return size;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  std::size_t n = in.size();
  if (::mincore(map, size, in.data()) == 0) n = static_cast<std::size_t>(std::ranges::count_if(in, [](unsigned char c) { return (c & 1) != 0; }));
  ::munmap(map, size);
  return n;
}

}  // namespace

// A copy from the version a file replaces drops what it has passed of that
// source from the page cache, to the last page, and copies the same bytes
// as any copy; one from a source that stays leaves its pages cached.
TEST(AtomicFile, CopiesFromTheVersionReplacedDropItsPagesBehindThem) {
  TempDir dir;
  const auto source = dir.path() / "source";
  std::string text(std::size_t{40} << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + (i * 7 + i / 4093) % 89);
  ASSERT_TRUE(core::write_file_atomic(source, text));  // synced: clean pages, which can be dropped
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), pages = text.size() / page;
  // A file system whose pages a dropping leaves cached (a memory one) has
  // nothing to show here.
  (void)::posix_fadvise(from, 0, 0, POSIX_FADV_DONTNEED);
  if (cached_pages(from, text.size()) != 0) {
    ::close(from);
    GTEST_SKIP() << "this file system keeps dropped pages";
  }
  struct Case {
    std::string name;
    bool drop;
    std::size_t begin, length;
  };
  const std::vector<Case> cases{
      {"a source that stays", false, 0, text.size()},
      {"the whole version replaced", true, 0, text.size()},
      {"a stretch of it, on no page's boundary", true, 4099, (std::size_t{30} << 20) + 5},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    // Read into the page cache first, as a version just written is.
    std::string read(text.size(), '\0');
    ASSERT_EQ(::pread(from, read.data(), read.size(), 0), static_cast<ssize_t>(read.size()));
    ASSERT_GT(cached_pages(from, text.size()), pages / 2);
    const auto target = dir.path() / "target";
    auto file = core::AtomicFile::create(target, {.sync = false, .drop_copied = c.drop});
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append_copy(from, static_cast<off_t>(c.begin), c.length));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(difference_from(target, text.substr(c.begin, c.length)), "");
    // The pages inside the stretch copied, but for those that may share a
    // folio (of up to 2 MiB) with a page outside it, which then stays.
    constexpr std::size_t kFolio = std::size_t{2} << 20;
    const std::size_t inside = ((c.begin + c.length) / kFolio - (c.begin + kFolio - 1) / kFolio) * (kFolio / page);
    const std::size_t left = cached_pages(from, text.size());
    if (c.drop) {
      EXPECT_LE(left, pages - inside);
    } else {
      // Only the kernel's reclaim takes them, which a busy machine may do
      // to some while the copy writes: a dropping takes them all.
      EXPECT_GT(left, pages / 8);
    }
  });
  ::close(from);
}

// A read ahead stops where it was told to wait for the reading it serves,
// and is stopped there by its end: destroyed while it waits, or once told
// of reading past the file's end, it returns rather than waiting on.
TEST(FileReadAhead, EndsWhetherWaitingOrDone) {
  TempDir dir;
  const auto file = dir.path() / "large";
  ASSERT_TRUE(core::write_file_atomic(file, std::string(std::size_t{3} << 20, 'x'), {.sync = false}));
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  { const core::FileReadAhead waiting(fd, 0, std::size_t{3} << 20, std::size_t{1} << 20); }
  {
    core::FileReadAhead ahead(fd, 4096, (std::size_t{3} << 20) - 4096, std::size_t{1} << 20);
    ahead.copied_to(off_t{1} << 20);
    ahead.copied_to(off_t{8} << 20);
  }
  { const core::FileReadAhead nothing(fd, 0, 0); }
  ::close(fd);
  EXPECT_EQ(entries_in(dir.path()), 1);
}

// Threads writing their own stretches at once, each as a head and a body
// in one call, make the file those stretches tile; the commit places it.
// Once committed, or for a file that keeps the same bytes, nothing is
// written and EBADF is handed back.
TEST(AtomicFile, WritesStretchesFromSeveralThreadsAtOnce) {
  TempDir dir;
  const auto target = dir.path() / "parts";
  ASSERT_TRUE(core::write_file_atomic(target, "old"));
  auto file = core::AtomicFile::create(target, {.sync = false});
  ASSERT_TRUE(file);
  // Stretches of growing size, the last one past a mebibyte, some without
  // a head; written from the last to the first, so most land past the end.
  std::vector<std::pair<std::string, std::string>> stretches;
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    std::string head = i % 3 == 0 ? "" : ",\n";
    std::string body(static_cast<std::size_t>(1) << (i % 21), static_cast<char>('a' + i % 26));
    expected += head + body;
    stretches.emplace_back(std::move(head), std::move(body));
  }
  std::vector<std::uint64_t> at(stretches.size() + 1, 0);
  for (std::size_t i = 0; i < stretches.size(); ++i) at[i + 1] = at[i] + stretches[i].first.size() + stretches[i].second.size();
  std::vector<int> errors(stretches.size(), -1);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::size_t i = stretches.size() - 1 - t; i < stretches.size(); i -= std::min<std::size_t>(i + 1, 4))
        errors[i] = file->write_at_from_any_thread(at[i], stretches[i].first, stretches[i].second);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(errors, std::vector<int>(stretches.size(), 0));
  EXPECT_EQ(*core::read_file(target), "old");
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(difference_from(target, expected), "");
  EXPECT_EQ(file->write_at_from_any_thread(0, "x"), EBADF);
  EXPECT_EQ(difference_from(target, expected), "");

  auto same = core::AtomicFile::create(target, {.sync = false, .keep_same_bytes = true});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->write_at_from_any_thread(0, "new"), EBADF);
}

TEST(AtomicFile, AnUncommittedOrFailedFileLeavesNoTemporary) {
  TempDir dir;
  {
    auto file = core::AtomicFile::create(dir.path() / "abandoned");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("partial"));
  }
  EXPECT_EQ(entries_in(dir.path()), 0);

  // The rename fails: the target is a folder that is not empty.
  fs::create_directories(dir.path() / "busy" / "inside");
  auto r = core::write_file_atomic(dir.path() / "busy", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find((dir.path() / "busy").string()), std::string::npos) << r.error().message;
  EXPECT_EQ(entries_in(dir.path()), 1);
}

// The temporary a write makes is known by its name, and nothing else is:
// not the file itself, nor a record's named temporary, nor a name that only
// looks alike.
TEST(AtomicFile, ItsTemporaryIsKnownByNameAndNoOtherFileIs) {
  TempDir dir;
  for (const char* file : {"ISS-1.rec", "store.meta", "beside", "a.b.c"}) {
    auto made = core::AtomicFile::create(dir.path() / file);
    ASSERT_TRUE(made) << file;
    const std::string name = made->temporary().filename().string();
    EXPECT_TRUE(core::is_atomic_write_temporary(name)) << name;
    EXPECT_EQ(name.rfind("." + std::string(file) + ".", 0), 0u) << name;
  }
  EXPECT_EQ(entries_in(dir.path()), 0) << "none was committed";
  const std::pair<const char*, bool> names[] = {
      {".beside.4242.0.tmp", true},     {".ISS-1.rec.1.17.tmp", true},  {"..hidden.1.2.tmp", true},
      {"beside", false},                {"ISS-1.rec", false},           {".ISS-1.rec.tmp.4242", false},
      {"ISS-1.rec.tmp.4242", false},    {"beside.4242.0.tmp", false},   {".beside.4242.tmp", false},
      {".4242.0.tmp", false},           {".beside.42a.0.tmp", false},   {".beside.4242..tmp", false},
      {".beside.4242.0.tmp.bak", false}, {".beside.4242.0.TMP", false}, {".tmp", false},
      {"", false},
  };
  for (const auto& [name, temporary] : names) EXPECT_EQ(core::is_atomic_write_temporary(name), temporary) << name;
}

TEST(AtomicWrite, AnExclusiveNamedTemporaryNeverOpensWhatWasPlacedUnderItsName) {
  TempDir dir;
  auto outside = dir.path() / "outside";
  std::ofstream(outside) << "keep";
  auto target = dir.path() / "doc.md";
  auto temporary = dir.path() / ".doc.md.tmp";
  const core::AtomicWriteOptions options{.temporary = temporary, .exclusive = true};
  // A symbolic link and a hard link under the temporary's name: the write
  // drops the name and creates its own file, the linked file is untouched.
  for (bool hard : {false, true}) {
    if (hard) fs::create_hard_link(outside, temporary);
    else fs::create_symlink(outside, temporary);
    ASSERT_TRUE(core::write_file_atomic(target, hard ? "two" : "one", options));
    EXPECT_EQ(*core::read_file(outside), "keep");
    EXPECT_EQ(*core::read_file(target), hard ? "two" : "one");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  }
}

// Put in place by swapping names with the old version, a file replaces
// what a rename would replace and nothing else: a reader holding the old
// version keeps it, a hard link to it elsewhere keeps the old text, and a
// folder at the path is refused as the rename refuses it.
TEST(AtomicFile, ExchangedInReplacesWhatARenameWould) {
  TempDir dir;
  const auto target = dir.path() / "symbols.json";
  auto put = [&](std::string_view text) -> std::expected<void, int> {
    auto file = core::AtomicFile::create(target, {.sync = false, .exchange = true});
    if (!file) return std::unexpected(file.error());
    if (auto w = file->write(text); !w) return w;
    return file->commit();
  };
  ASSERT_TRUE(put("first"));  // nothing there yet: a plain rename
  EXPECT_EQ(*core::read_file(target), "first");
  const int reader = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto other = dir.path() / "linked";
  ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
  ASSERT_TRUE(put("second"));
  EXPECT_EQ(*core::read_file(target), "second");
  EXPECT_EQ(*core::read_file(other), "first");
  char held[16] = {};
  EXPECT_EQ(::pread(reader, held, sizeof held, 0), 5);
  EXPECT_EQ(std::string(held), "first");
  ::close(reader);
  EXPECT_EQ(entries_in(dir.path()), 2);

  fs::remove(target);
  fs::create_directories(target / "inside");
  EXPECT_FALSE(put("third"));
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(entries_in(dir.path()), 2);
}

// A destination that is not a regular file is refused and left as it was: a
// link is never replaced by a file (nor followed), and neither is a FIFO or a
// folder. A path that changes into one between create() and commit() is
// refused at the commit.
TEST(AtomicWrite, RefusesDestinationsThatAreNotRegularFiles) {
  TempDir dir;
  const auto outside = dir.path() / "outside.txt";
  ASSERT_TRUE(core::write_file_atomic(outside, "kept"));
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    bool is_link;
  };
  const std::vector<Case> cases = {
      {"link", [&](const fs::path& p) { fs::create_symlink(outside, p); }, true},
      {"dangling", [&](const fs::path& p) { fs::create_symlink(dir.path() / "nowhere", p); }, true},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, false},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir.path() / c.name;
    c.make(target);
    const auto before = fs::symlink_status(target).type();
    auto written = core::write_file_atomic(target, "new");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, target.string() + " is not a regular file");
    EXPECT_EQ(fs::symlink_status(target).type(), before);
    EXPECT_EQ(core::write_file_atomic_errno(target, "new").error(), core::kNotRegularFile);
    EXPECT_EQ(core::error_text(core::kNotRegularFile), "not a regular file");
  }
  EXPECT_EQ(*core::read_file(outside), "kept");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));

  const auto swapped = dir.path() / "swapped";
  ASSERT_TRUE(core::write_file_atomic(swapped, "old"));
  auto file = core::AtomicFile::create(swapped, {.sync = false, .release_in_background = true});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("new"));
  fs::remove(swapped);
  fs::create_symlink(outside, swapped);
  auto committed = file->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error(), core::kNotRegularFile);
  EXPECT_TRUE(fs::is_symlink(swapped));
  EXPECT_EQ(*core::read_file(outside), "kept");
  // Nothing else was left behind: the files and entries made above only.
  EXPECT_EQ(entries_in(dir.path()), static_cast<int>(cases.size()) + 2);
}

// An old version held open across the rename and let go on another thread
// is gone from the folder at once; the new one is in place.
TEST(AtomicWrite, ReleasesALargeReplacedVersionInTheBackground) {
  TempDir dir;
  const auto target = dir.path() / "symbols.json";
  const std::string large(std::size_t{2} << 20, 'x');
  const core::AtomicWriteOptions options{.sync = false, .exchange = true, .release_in_background = true};
  ASSERT_TRUE(core::write_file_atomic(target, large, options));
  ASSERT_TRUE(core::write_file_atomic(target, "[]", options));
  EXPECT_EQ(*core::read_file(target), "[]");
  EXPECT_EQ(entries_in(dir.path()), 1);
}

// With keep_same_bytes, a file that already holds the bytes written stays as
// it is (same inode and times) and no temporary is left; any other content,
// a missing file, or a link at the path is written as without the option.
// Streamed in several pieces, the bytes that matched the file in place
// before the first that differs must still reach the new version.
TEST(AtomicWrite, KeepingTheSameBytesLeavesTheFileInPlace) {
  struct Case {
    std::string name, before, written;
    bool kept;
    std::size_t pieces = 1;  // how many writes the streamed bytes take
  };
  const std::string large(3 << 20, 'x');
  std::string large_changed_late = large;
  large_changed_late[(5 << 20) / 2] = 'y';
  std::string numbered;
  for (int i = 0; numbered.size() < (std::size_t{5} << 19); ++i) numbered += std::to_string(i) + ",\n";
  std::string numbered_changed = numbered;
  numbered_changed[numbered.size() / 2] = '#';
  const std::vector<Case> cases{
      {"the same bytes", "[\n  1\n]", "[\n  1\n]", true},
      {"one byte differs", "[\n  1\n]", "[\n  2\n]", false},
      {"longer", "[\n  1\n]", "[\n  1\n]\n", false},
      {"shorter", "[\n  1\n]\n", "[\n  1\n]", false},
      {"empty, the same", "", "", true},
      {"the same over several chunks", large, large, true},
      {"the last byte of several chunks differs", large, large.substr(0, large.size() - 1) + "y", false},
      {"no file there", "", "new", false},
      {"the same in pieces", numbered, numbered, true, 7},
      {"a later piece differs", numbered, numbered_changed, false, 7},
      {"a piece of several chunks differs late", large, large_changed_late, false, 2},
      {"in pieces, ending before the file in place", numbered, numbered.substr(0, numbered.size() - 9), false, 7},
      {"in pieces, going on after the file in place", numbered, numbered + "tail", false, 7},
      {"in pieces, the file in place empty", "", numbered, false, 7},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir.path() / "list.json";
    std::error_code ec;
    fs::remove(target, ec);
    if (c.name != "no file there") {
      ASSERT_TRUE(core::write_file_atomic(target, c.before));
    }
    struct stat before {};
    (void)::stat(target.c_str(), &before);
    for (const bool streamed : {true, false}) {
      const core::AtomicWriteOptions options{.sync = false, .keep_same_bytes = true};
      if (streamed) {
        auto file = core::AtomicFile::create(target, options);
        ASSERT_TRUE(file);
        const std::size_t step = c.written.size() / c.pieces + 1;
        for (std::size_t at = 0; at < c.written.size() || at == 0; at += step)
          ASSERT_TRUE(file->write(std::string_view(c.written).substr(std::min(at, c.written.size()), step)));
        ASSERT_TRUE(file->commit());
        EXPECT_EQ(file->kept(), c.kept);
      } else {
        ASSERT_TRUE(core::write_file_atomic(target, c.written, options));
      }
      EXPECT_EQ(difference_from(target, c.written), "");
      struct stat after {};
      ASSERT_EQ(::stat(target.c_str(), &after), 0);
      const bool same = after.st_ino == before.st_ino && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec &&
                        after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
      // The second write always meets the bytes it writes.
      EXPECT_EQ(same, c.kept || !streamed) << (streamed ? "streamed" : "whole");
      before = after;
      int entries = 0;
      for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
      EXPECT_EQ(entries, 1);
    }
  }
  // A link at the path is refused, as without the option.
  const auto target = dir.path() / "list.json";
  const auto link = dir.path() / "link.json";
  fs::create_symlink(target, link);
  EXPECT_FALSE(core::write_file_atomic(link, *core::read_file(target),
                                       {.sync = false, .keep_same_bytes = true}));
  EXPECT_TRUE(fs::is_symlink(link));
}

// The file in place changes while a version is streamed with
// keep_same_bytes, after a first piece that matched it. Replaced by another
// file, the version written still takes its place whole; written over in
// place, the bytes that matched can no longer be copied from it, so the
// write fails and leaves that file as it is. No temporary is left either way.
TEST(AtomicWrite, KeepingTheSameBytesMeetsAFileChangedMeanwhile) {
  struct Case {
    std::string name;
    std::string second;  // the piece written after the change
    bool replaced;       // replaced by a rename, rather than written over
    bool fails;
  };
  const std::string first(3 << 20, 'a');
  const std::vector<Case> cases{
      {"replaced, then a piece that differs", "new", true, false},
      {"replaced, then the rest the same", "b", true, false},
      {"written over, then a piece that differs", "new", false, true},
      {"written over, then the rest the same", "b", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir.path() / "list.json";
    ASSERT_TRUE(core::write_file_atomic(target, first + "b", {.sync = false}));
    std::string there;
    {
      auto file = core::AtomicFile::create(target, {.sync = false, .keep_same_bytes = true});
      ASSERT_TRUE(file);
      ASSERT_TRUE(file->write(first));
      if (c.replaced) {
        there = std::string(first.size() + 1, 'z');
        ASSERT_TRUE(core::write_file_atomic(target, there, {.sync = false}));
      } else {
        // The same size, a byte changed and a later modification time.
        there = first + "b";
        there[0] = 'z';
        const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "z", 1, 0), 1);
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
      }
      const bool wrote = file->write(c.second).has_value() && file->commit().has_value();
      EXPECT_EQ(wrote, !c.fails);
      EXPECT_FALSE(file->kept());
      EXPECT_EQ(difference_from(target, c.fails ? there : first + c.second), "");
      if (c.fails) {
        // The failure is told as such, naming the file.
        auto again = core::AtomicFile::create(target, {.sync = false, .keep_same_bytes = true});
        ASSERT_TRUE(again);
        ASSERT_TRUE(again->write(std::string_view(there).substr(0, 4)));
        ::truncate(target.c_str(), 0);
        const auto told = again->commit();
        ASSERT_FALSE(told);
        EXPECT_EQ(core::write_error_text(target, told.error()),
                  "Failed to write " + target.string() + ": " + std::strerror(ESTALE));
      }
    }
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
  }
}

// With keep_same_bytes, stretches copied from the file in place where they
// stand there match it unread, and the file stays when nothing else
// differs; a stretch copied to another place, or from another file (even
// one holding the same bytes), is compared as written bytes are, and the
// new version holds every byte given, those that matched before it too.
// Room asked for meanwhile changes none of it.
TEST(AtomicWrite, KeepingTheSameBytesTakesStretchesCopiedFromTheFileInPlace) {
  std::string before;
  for (int i = 0; before.size() < (std::size_t{3} << 20); ++i) before += std::to_string(i) + ",\n";
  const std::size_t third = before.size() / 3;
  // A step of the version written: a copy of [begin, end) of the file in
  // place (or of `other`), else `text` written.
  struct Step {
    std::size_t begin = 0, end = 0;
    std::string text = {};
    bool from_other = false;
    bool reserve = false;  // ask for room for the whole file first
  };
  struct Case {
    std::string name;
    std::string other;  // the other file's bytes
    std::vector<Step> steps;
    bool kept;
  };
  std::string other_changed = before;
  other_changed[third + 5] = '#';
  const std::vector<Case> cases{
      {"copied whole where it stands", "", {{0, before.size()}}, true},
      {"copied in stretches where they stand, room asked first", "",
       {{0, 0, "", false, true}, {0, third}, {third, 2 * third}, {2 * third, before.size()}}, true},
      {"written, then copied where it stands", "", {{0, 0, before.substr(0, third)}, {third, before.size()}}, true},
      {"a stretch copied from another place", "", {{0, third}, {third + 1, before.size()}, {0, 1}}, false},
      {"a stretch left out", "", {{0, third}, {third + 2, before.size()}}, false},
      {"copied, then bytes that differ, room asked first", "",
       {{0, 0, "", false, true}, {0, third}, {0, 0, "#"}, {third + 1, before.size()}}, false},
      {"copied, then the rest of another file's bytes", other_changed,
       {{0, third}, {third, before.size(), "", true}}, false},
      {"copied from another file of the same bytes", before, {{0, before.size(), "", true}}, false},
      {"copied past the end of the file in place", "", {{0, before.size()}, {0, 4}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir.path() / "list.json";
    ASSERT_TRUE(core::write_file_atomic(target, before, {.sync = false}));
    const auto other_path = dir.path() / "other.json";
    ASSERT_TRUE(core::write_file_atomic(other_path, c.other, {.sync = false}));
    struct stat was {};
    ASSERT_EQ(::stat(target.c_str(), &was), 0);
    const int in_place = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    const int other = ::open(other_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in_place, 0);
    ASSERT_GE(other, 0);
    std::string expected;
    {
      auto file = core::AtomicFile::create(target, {.sync = false, .keep_same_bytes = true});
      ASSERT_TRUE(file);
      for (const Step& step : c.steps) {
        if (step.reserve) {
          file->reserve(before.size());
        } else if (!step.text.empty()) {
          ASSERT_TRUE(file->write(step.text));
          expected += step.text;
        } else {
          ASSERT_TRUE(file->append_copy(step.from_other ? other : in_place, static_cast<off_t>(step.begin),
                                        step.end - step.begin));
          expected += (step.from_other ? c.other : before).substr(step.begin, step.end - step.begin);
        }
      }
      ASSERT_TRUE(file->commit());
      EXPECT_EQ(file->kept(), c.kept);
    }
    ::close(in_place);
    ::close(other);
    EXPECT_EQ(difference_from(target, expected), "");
    struct stat now {};
    ASSERT_EQ(::stat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino == was.st_ino && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec &&
                  now.st_ctim.tv_nsec == was.st_ctim.tv_nsec,
              c.kept);
    EXPECT_EQ(entries_in(dir.path()), 2);
  }
}
