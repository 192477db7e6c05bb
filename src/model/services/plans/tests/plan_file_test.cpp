/*
 * Checks how a plan file is parsed, what the loader makes of it, and when the file may be deleted.
 * The record test works on text in memory; the other two write real files into a temporary folder
 * that the fixture creates and removes around each test.
 */
#include "model/services/plans/plan_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "core/fs.hpp"
#include "record_cases.hpp"

namespace model::services::plans {
namespace {

class PlanFileTest : public ::testing::Test {
 protected:
  // mkdtemp overwrites the X characters in place, so the name has to be a writable array. Each
  // test gets its own folder and sees no file left by another.
  void SetUp() override {
    char name[] = "/tmp/kavel-plan-file-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    std::filesystem::create_directories(root_ / ".kavel");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // Replaces the previous content, so one test can go through several versions of the file. A
  // failed write ends only this helper, with the test marked as failed.
  void put(const std::string& text) { ASSERT_TRUE(core::write_file_atomic(plan_file_path(root_), text)); }

  std::filesystem::path root_;
};

TEST(PlanFileRecord, ReadsEntriesAndRefusesBadOnes) {
  using testing::outcome;
  using testing::read_as;
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
    // Compared only when the text reads, so the 0 in the error rows is a filler.
    std::size_t count;
  };
  // An entry may be a table or an array of key and id; a third array element is ignored, a missing
  // second one is an error. Key names are case-sensitive: "Entries" is skipped as unknown and
  // leaves an empty plan. A date-time is treated as a map, hence the missing field in one case and
  // the wrong type in the other.
  const Case cases[] = {
      {"empty", "", "ok", 0},
      {"empty list", "entries = []", "ok", 0},
      {"sections", "[[entries]]\nproject_key = \"local\"\nissue_id = \"A\"\n[[entries]]\nproject_key = \"x\"\nissue_id = \"B\"\n",
       "ok", 2},
      {"inline", "entries = [{project_key = \"local\", issue_id = \"A\"}, {project_key = \"x\", issue_id = \"B\"}]", "ok",
       2},
      {"arrays with extra element", "entries = [[\"local\", \"A\"], [\"local\", \"B\", \"ignored\"]]", "ok", 2},
      {"one-element array", "entries = [[\"local\"]]", "invalid length 1, expected struct PlanEntry with 2 elements in entries",
       0},
      {"no issue", "entries = [{project_key = \"local\"}]", "missing field `issue_id` in entries", 0},
      {"no key at all", "entries = [{}]", "missing field `project_key` in entries", 0},
      {"Entries capital", "Entries = [[\"local\", \"A\"]]", "ok", 0},
      {"entries table", "[entries]\nproject_key = \"local\"\n", "invalid type: map, expected a sequence in entries", 0},
      {"entry text", "entries = [\"A\"]", "invalid type: string \"A\", expected struct PlanEntry in entries", 0},
      {"entry date-time", "entries = [1979-05-27]", "missing field `project_key` in entries", 0},
      {"issue as date-time", "entries = [[\"local\", 1979-05-27]]", "invalid type: map, expected a string in entries",
       0},
  };
  for (const auto& c : cases) {
    auto r = read_as<Plan>(c.text, toml::Path::Document);
    EXPECT_EQ(outcome(r), c.expected) << c.name;
    if (r) {
      EXPECT_EQ(r->entries.size(), c.count) << c.name;
    }
  }
}

// The loader has no error result: a missing file, a missing field and broken syntax each come back
// as an empty list. From a good file it keeps local entries in any letter case, once per id and in
// file order.
TEST_F(PlanFileTest, LoaderKeepsLocalEntriesOnceAndTreatsFailuresAsEmpty) {
  EXPECT_TRUE(load_plan_file_entries(plan_file_path(root_)).empty());  // missing file
  put("[[entries]]\nproject_key = \"LOCAL\"\nissue_id = \"A\"\n"
      "[[entries]]\nproject_key = \"other\"\nissue_id = \"B\"\n"
      "[[entries]]\nproject_key = \"local\"\nissue_id = \"A\"\n"
      "[[entries]]\nproject_key = \"Local\"\nissue_id = \"C\"\n");
  EXPECT_EQ(load_plan_file_entries(plan_file_path(root_)),
            (std::vector<PlanEntry>{{"local", "A"}, {"local", "C"}}));
  put("[[entries]]\nproject_key = \"local\"\n");
  EXPECT_TRUE(load_plan_file_entries(plan_file_path(root_)).empty());
  put("entries = [");
  EXPECT_TRUE(load_plan_file_entries(plan_file_path(root_)).empty());
}

// Deletion is tied to a successful read, so positions that never reached the store are not lost. A
// missing file counts as success.
TEST_F(PlanFileTest, DeletedAfterStoreWriteOnlyWhenItReads) {
  const auto file = plan_file_path(root_);
  EXPECT_TRUE(remove_plan_file_after_store_write(file));  // missing is fine
  put("entries = [[\"local\", \"A\"]]\n");
  ASSERT_TRUE(remove_plan_file_after_store_write(file));
  EXPECT_FALSE(std::filesystem::exists(file));

  // A file nobody could read still holds positions: it is kept.
  put("entries = [{project_key = \"local\"}]\n");
  // Column 12 is the opening brace of the entry, right after the eleven characters of "entries =
  // [".
  auto kept = remove_plan_file_after_store_write(file);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message, "Kept '" + file.string() +
                                      "': its content does not read (line 1, column 12: missing field `issue_id`), so "
                                      "its plan was not carried into the store. Fix or remove the file.");
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace model::services::plans
