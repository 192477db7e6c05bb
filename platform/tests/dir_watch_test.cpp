/*
 * Tests three ways of hearing about changes on disk, each against real files in a temporary
 * folder. DirWatcher pushes events to a callback, so its test collects paths under a lock and
 * waits for them with a time limit. FolderNameChanges and TreeChanges are asked instead: the first
 * answers with the names touched since the start, the second with whether anything heeded changed
 * since the last question. For both, the tests also remove the watched folder and check that the
 * loss is told.
 */
#include "platform/dir_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

namespace {

// The paths reported so far, shared by the watcher's callback and the test; mutex guards paths,
// and cv is notified after each batch is added.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<fs::path> paths;
  // The predicate is tested before the first sleep, so a path reported before this call counts at
  // once. False means it was still missing after five seconds.
  bool wait_for(const fs::path& p) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return paths.contains(p); });
  }
};

TEST(DirWatcher, ReportsChangesInWatchedFoldersAndNewSubFoldersButNotOutside) {
  testkit::TempDir dir("dir-watch");
  const fs::path& root = dir.path();
  fs::create_directories(root / "records" / "issues");
  fs::create_directories(root / "flat" / "deep");
  Seen seen;
  auto watcher = platform::DirWatcher::create([&](const platform::DirEvent& event) {
    std::lock_guard lock(seen.mutex);
    for (const auto& p : event.paths) seen.paths.insert(p);
    seen.cv.notify_all();
  });
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(root / "records", true));
  ASSERT_TRUE((*watcher)->watch(root / "flat", false));
  auto missing = (*watcher)->watch(root / "nope", false);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find((root / "nope").string()), std::string::npos);

  std::ofstream(root / "records" / "issues" / "ABC-1.rec") << "x";
  EXPECT_TRUE(seen.wait_for(root / "records" / "issues" / "ABC-1.rec"));
  fs::create_directories(root / "records" / "decisions");
  EXPECT_TRUE(seen.wait_for(root / "records" / "decisions"));
  // The report of the new folder does not prove that its contents are watched yet, so the next
  // write waits a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ofstream(root / "records" / "decisions" / "D-1.rec") << "x";
  EXPECT_TRUE(seen.wait_for(root / "records" / "decisions" / "D-1.rec"));
  std::ofstream(root / "flat" / "deep" / "not-seen.txt") << "x";
  // Written after not-seen.txt, so this file's report serves as the sign that an event for the
  // earlier one would have had its turn; the absence check below rests on that order.
  std::ofstream(root / "flat" / "seen.txt") << "x";
  EXPECT_TRUE(seen.wait_for(root / "flat" / "seen.txt"));
  {
    std::lock_guard lock(seen.mutex);
    EXPECT_FALSE(seen.paths.contains(root / "flat" / "deep" / "not-seen.txt"));
  }
  // The callback holds seen by reference, so the watcher has to go while seen still exists.
  watcher->reset();
}

}  // namespace

namespace {

void spit(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

TEST(FolderNameChanges, TellsEachNameAsItsLastChangeLeftIt) {
  for (const bool contents : {false, true}) {
    SCOPED_TRACE(contents ? "with contents" : "names only");
    testkit::TempDir dir;
    const fs::path folder = dir.path();
    spit(folder / "kept", "1");
    spit(folder / "written", "1");
    spit(folder / "gone", "1");
    auto changes = platform::FolderNameChanges::start(folder, contents);
    ASSERT_NE(changes, nullptr);
    ASSERT_TRUE(changes->since_start());
    EXPECT_TRUE(changes->since_start()->empty());

    spit(folder / "added", "1");
    fs::rename(folder / "added", folder / "renamed");
    spit(folder / "brief", "1");
    fs::remove(folder / "brief");
    fs::remove(folder / "gone");
    {
      std::ofstream out(folder / "written", std::ios::binary | std::ios::app);
      out << "2";
    }
    fs::create_directory(folder / "sub");
    spit(folder / "sub" / "inside", "1");  // below the folder: not its entry

    // Each name maps to whether it exists after its last change: "added" was renamed away and
    // "brief" was made and removed, so both are false, while "renamed" and "sub" are true. "kept"
    // was not touched and has no entry.
    std::map<std::string, bool> expected{
        {"added", false}, {"renamed", true}, {"brief", false}, {"gone", false}, {"sub", true}};
    // Appending changes the bytes but not the name, so "written" is listed only when contents are
    // followed too.
    if (contents) expected["written"] = true;
    auto seen = changes->since_start();
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, expected);
    // What was heard stays heard; later changes add to it.
    spit(folder / "gone", "back");
    expected["gone"] = true;
    EXPECT_EQ(changes->since_start(), expected);

    // Once the folder itself goes, nothing it tells can be trusted.
    fs::remove_all(folder);
    EXPECT_FALSE(changes->since_start());
  }
}

// Each change below the tree is heard once, by the next question after it,
// however deep and in whichever folder made after the watch began; changes
// in a folder or to a name the caller does not heed are not.
TEST(TreeChanges, HearsEachHeededChangeOnceWhereverItIsMade) {
  testkit::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "src" / "deep");
  fs::create_directories(root / "skipped" / "inner");
  spit(root / "src" / "deep" / "a.c", "1");
  spit(root / "src" / "gone.c", "1");
  // Paths come relative to the root: skipped/inner/c.c is turned down by its prefix, src/deep/a.o
  // by its suffix.
  auto heeded = [](std::string_view relative, bool) {
    return !relative.starts_with("skipped") && !relative.ends_with(".o");
  };
  auto watch = platform::TreeChanges::start(root, heeded);
  ASSERT_TRUE(watch);
  EXPECT_FALSE(watch->changed());

  struct Case {
    const char* what;
    std::function<void()> change;
    bool heard;
  };
  // The cases share one tree and must run in this order: the folders made in the fourth are
  // written into by the fifth, renamed by the sixth and written into again by the seventh.
  const std::vector<Case> cases = {
      {"a deep file rewritten in place", [&] { spit(root / "src" / "deep" / "a.c", "2"); }, true},
      {"a file's times only", [&] { fs::last_write_time(root / "src" / "deep" / "a.c", fs::file_time_type::clock::now()); }, true},
      {"a file removed", [&] { fs::remove(root / "src" / "gone.c"); }, true},
      {"new folders, nested at once", [&] { fs::create_directories(root / "src" / "new" / "inner"); }, true},
      {"a file in a folder made after the start", [&] { spit(root / "src" / "new" / "inner" / "b.c", "1"); }, true},
      {"a folder renamed", [&] { fs::rename(root / "src" / "new", root / "src" / "moved"); }, true},
      {"a file in the renamed folder", [&] { spit(root / "src" / "moved" / "inner" / "b.c", "2"); }, true},
      {"a file in a folder not heeded", [&] { spit(root / "skipped" / "inner" / "c.c", "1"); }, false},
      {"a name not heeded", [&] { spit(root / "src" / "deep" / "a.o", "1"); }, false},
      {"nothing", [] {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(watch->changed(), c.heard);
    // One change can raise several events, as a rewrite truncates and then writes; the first
    // answer has to use them all up, or this one would be true.
    EXPECT_FALSE(watch->changed());
  }
  EXPECT_FALSE(watch->lost());

  // The watched folder itself moved away: the watch says so.
  fs::rename(root / "src", root / "skipped" / "src");
  EXPECT_TRUE(watch->changed());
  auto inner = platform::TreeChanges::start(root / "skipped" / "src", [](std::string_view, bool) { return true; });
  ASSERT_TRUE(inner);
  fs::remove_all(root / "skipped" / "src");
  EXPECT_TRUE(inner->changed());
  EXPECT_TRUE(inner->lost());
  // A loss is not used up by asking: unlike the changes above, it makes the second answer true as
  // well.
  EXPECT_TRUE(inner->changed());
}
