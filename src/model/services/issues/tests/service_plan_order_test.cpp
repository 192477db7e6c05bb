// Local plan entries and the plan issue ordering.
#include "model/services/issues/service_plan_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/records/plan_records.hpp"

namespace model::services::issues {

using namespace records;

namespace {

// Leaving out the time gives an issue with no recorded time, which ordering treats differently
// from one with a time.
WorkspaceIssue issue(std::string id, std::optional<std::string> recorded = {}) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.recorded_at = std::move(recorded);
  return i;
}

// The plan key must equal "local" exactly, so "Local" and "local " are passed over. Results carry
// the index in the full input, here 0, 2 and 3, and the repeated FIX-01 stays.
TEST(PlanOrder, LocalKeyMatch) {
  const std::vector<PlanEntryStore> entries{{"", "local", "FIX-01", 0}, {"", "ops", "FIX-02", 0},
                                            {"", "local", "FIX-03", 0}, {"", "local", "FIX-01", 0},
                                            {"", "Local", "FIX-04", 0}, {"", "local ", "FIX-05", 0}};
  const auto pairs = local_key_match(entries);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, 0u);
  EXPECT_EQ(pairs[1].first, 2u);
  EXPECT_EQ(pairs[2].first, 3u);
  // The pair points into the caller's vector, so that vector must outlive the result and must not
  // reallocate while it is used.
  EXPECT_EQ(pairs[2].second, &entries[3]);
  EXPECT_TRUE(local_key_match(std::vector<PlanEntryStore>{}).empty());
}

// The keys apply in turn: recorded before unrecorded, then the recorded text, then rank, then id.
// A result of -1 puts a first, 1 puts b first, and 0 means equal.
TEST(PlanOrder, CompareTable) {
  struct Case {
    std::string name;
    PlanRankTable ranks;
    WorkspaceIssue a, b;
    int expected;
  };
  // A blank time counts as missing, so ranks 5 and 1 decide and b goes first. A non-blank time is
  // compared untrimmed: its leading space sorts below "2", so the 10:00 issue precedes the 09:00
  // one. Ids compare as text, which puts FIX-10 before FIX-9.
  const std::vector<Case> cases{
      {"recorded beats unrecorded rank 0", {{"FIX-02", 0}}, issue("FIX-01", "2024-05-02T08:00:00Z"), issue("FIX-02"), -1},
      {"blank key counts as none", {{"FIX-01", 5}, {"FIX-02", 1}}, issue("FIX-01", "  "), issue("FIX-02"), 1},
      {"earlier time first", {{"FIX-01", 0}}, issue("FIX-02", "2024-05-01T09:00:00Z"),
       issue("FIX-01", "2024-05-01T10:00:00Z"), -1},
      {"keys untrimmed", {}, issue("FIX-01", " 2024-05-01T10:00:00Z"), issue("FIX-02", "2024-05-01T09:00:00Z"), -1},
      {"equal keys, lower rank", {{"FIX-01", 7}, {"FIX-02", 3}}, issue("FIX-01", "t"), issue("FIX-02", "t"), 1},
      {"ranked before unranked", {{"FIX-02", 9}}, issue("FIX-01", "t"), issue("FIX-02", "t"), 1},
      {"ids by bytes", {}, issue("FIX-10"), issue("FIX-9"), -1},
      {"API before FIX", {}, issue("FIX-1"), issue("API-2"), 1},
      {"self equal", {}, issue("FIX-1", "t"), issue("FIX-1", "t"), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_plan_issues(c.ranks, c.a, c.b), c.expected) << c.name;
}

}  // namespace
}  // namespace model::services::issues
