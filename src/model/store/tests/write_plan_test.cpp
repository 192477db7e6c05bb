#include <dirent.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../src/write_plan.hpp"
#include "store_fixture.hpp"

namespace {
using namespace store_test;
using model::store::detail::WritePlan;

// The descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    while (::readdir(listing) != nullptr) ++count;
    ::closedir(listing);
  }
  return count;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A write of one file, of several in two folders with removals, and of more
// files than are ever held open unflushed at once (a batch and a part of
// the next): every target holds its bytes, every removal is made, and
// neither a temporary file, the intent file nor a descriptor is left.
TEST(WritePlan, EveryFileOfAWriteIsInPlaceAndNothingIsLeftOpenOrBehind) {
  const struct {
    const char* what;
    int files;
    int removals;
  } cases[] = {
      {"one file", 1, 0},
      {"a record, store.meta and a removal", 2, 1},
      {"more files than one batch", 150, 3},
      {"exactly one batch", 64, 0},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dir = tmp.path() / ".kavel";
    const fs::path issues = dir / "records" / "issues";
    fs::create_directories(issues);
    std::vector<fs::path> removed;
    for (int i = 0; i < c.removals; ++i) {
      removed.push_back(issues / ("OLD-" + std::to_string(i) + ".rec"));
      spit(removed.back(), "old");
    }
    const std::size_t descriptors = open_descriptors();
    std::vector<std::pair<fs::path, std::string>> written;
    {
      WritePlan plan(dir);
      for (int i = 0; i < c.files; ++i) {
        // Every other file beside store.meta, the rest among the records.
        const fs::path target = i % 2 == 1 ? dir / ("part-" + std::to_string(i) + ".meta")
                                           : issues / ("ISS-" + std::to_string(i) + ".rec");
        written.emplace_back(target, "bytes of " + std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x'));
        ASSERT_TRUE(plan.add_file(target, written.back().second)) << c.what;
      }
      for (const auto& path : removed) plan.add_removal(path);
      auto made = plan.carry_out();
      ASSERT_TRUE(made) << c.what << ": " << made.error().message;
    }
    for (const auto& [target, bytes] : written) EXPECT_EQ(slurp(target), bytes) << c.what << ": " << target;
    for (const auto& path : removed) EXPECT_FALSE(fs::exists(path)) << c.what << ": " << path;
    std::set<std::string> expected_issues, expected_top = {"records"};
    for (const auto& [target, bytes] : written)
      (target.parent_path() == issues ? expected_issues : expected_top).insert(target.filename().string());
    EXPECT_EQ(names_in(issues), expected_issues) << c.what;
    EXPECT_EQ(names_in(dir), expected_top) << c.what;
    EXPECT_EQ(open_descriptors(), descriptors) << c.what;
  }
}

// A rename refused part way (a folder put in a target's place after its
// bytes were written): the failure names the target, the files renamed
// before it stay, the later ones are neither renamed nor left as
// temporary files, and no descriptor or intent file is left.
TEST(WritePlan, ARenameRefusedPartWayLeavesNoTemporaryFileOrDescriptor) {
  for (const int files : {3, 80}) {
    TempDir tmp;
    const fs::path dir = tmp.path() / ".kavel";
    const fs::path issues = dir / "records" / "issues";
    fs::create_directories(issues);
    const std::size_t descriptors = open_descriptors();
    const fs::path blocked = issues / "ISS-1.rec";
    {
      WritePlan plan(dir);
      for (int i = 0; i < files; ++i)
        ASSERT_TRUE(plan.add_file(issues / ("ISS-" + std::to_string(i) + ".rec"), "new " + std::to_string(i)));
      fs::create_directories(blocked / "in the way");
      auto made = plan.carry_out();
      ASSERT_FALSE(made) << files;
      EXPECT_EQ(made.error().message, blocked.string() + " is not a regular file") << files;
    }
    EXPECT_EQ(slurp(issues / "ISS-0.rec"), "new 0") << files;
    EXPECT_TRUE(fs::is_directory(blocked / "in the way")) << files;
    EXPECT_EQ(names_in(issues), (std::set<std::string>{"ISS-0.rec", "ISS-1.rec"})) << files;
    EXPECT_EQ(names_in(dir), std::set<std::string>{"records"}) << files;
    EXPECT_EQ(open_descriptors(), descriptors) << files;
  }
}

// A plan dropped before it is carried out (its caller failed later on)
// removes its temporary files and closes them.
TEST(WritePlan, APlanNotCarriedOutLeavesNothing) {
  TempDir tmp;
  const fs::path dir = tmp.path() / ".kavel";
  fs::create_directories(dir);
  const std::size_t descriptors = open_descriptors();
  {
    WritePlan plan(dir);
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(plan.add_file(dir / ("f" + std::to_string(i) + ".rec"), "bytes"));
  }
  EXPECT_TRUE(names_in(dir).empty());
  EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
