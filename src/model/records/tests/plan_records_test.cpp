/*
 * Fixes the stored form of plans: single PlanEntryStore rows, the PlanStore that lists them, and
 * the NamedPlansStore with several plans and one active id. Refusal tables run each input through
 * Path::Document and Path::ValueTree and compare exact error texts, since the two paths treat
 * date-times and overlong arrays differently. Golden tests then compare emitted text literally and
 * read it back, both from text and from the key-sorted value tree. The remaining tests cover the
 * making of plan ids and the choice of the active plan.
 */
#include "model/records/plan_records.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace model::records {
namespace {

using testing::outcome;
using testing::read_as;
using toml::Path;

TEST(PlanEntryStore, ReadsAndRefusesOnBothPaths) {
  struct Case {
    const char* name;
    const char* text;  // the entry is the value of `e`
    std::string document;
    std::string value_tree;
  };
  // All four fields are required, so an array of three fails on both paths. sort_order must be an
  // integer from 0 to 4294967295: one more is an invalid value, while 2.0 is an invalid type even
  // though it is a whole number. Present values are read before absent keys are reported, so
  // `{project_id = 1}` complains about the integer and not about the three missing keys.
  const Case cases[] = {
      {"complete", "e = {project_id = \"p\", project_key = \"local\", issue_id = \"FIX-01\", sort_order = 0}", "ok",
       "ok"},
      {"empty table", "e = {}", "missing field `project_id`", "missing field `project_id`"},
      {"no sort order", "e = {project_id = \"p\", project_key = \"local\", issue_id = \"I\"}",
       "missing field `sort_order`", "missing field `sort_order`"},
      {"sort order in capitals", "e = {project_id = \"p\", project_key = \"local\", issue_id = \"I\", Sort_order = 1}",
       "missing field `sort_order`", "missing field `sort_order`"},
      {"largest u32", "e = {project_id = \"\", project_key = \"\", issue_id = \"\", sort_order = 4294967295}", "ok",
       "ok"},
      {"past u32", "e = {project_id = \"\", project_key = \"\", issue_id = \"\", sort_order = 4294967296}",
       "invalid value: integer `4294967296`, expected u32 in sort_order",
       "invalid value: integer `4294967296`, expected u32 in sort_order"},
      {"negative", "e = {project_id = \"\", project_key = \"\", issue_id = \"\", sort_order = -1}",
       "invalid value: integer `-1`, expected u32 in sort_order",
       "invalid value: integer `-1`, expected u32 in sort_order"},
      {"float", "e = {project_id = \"\", project_key = \"\", issue_id = \"\", sort_order = 2.0}",
       "invalid type: floating point `2.0`, expected u32 in sort_order",
       "invalid type: floating point `2.0`, expected u32 in sort_order"},
      {"date-time order", "e = {project_id = \"\", project_key = \"\", issue_id = \"\", sort_order = 1979-05-27}",
       "invalid type: map, expected u32 in sort_order",
       "invalid type: string \"1979-05-27\", expected u32 in sort_order"},
      {"bad value before missing key", "e = {project_id = 1}", "invalid type: integer `1`, expected a string in project_id",
       "invalid type: integer `1`, expected a string in project_id"},
      {"array of four", "e = [\"\", \"local\", \"FIX-01\", 0]", "ok", "ok"},
      {"array of three", "e = [\"\", \"local\", \"FIX-01\"]",
       "invalid length 3, expected struct PlanEntryStore with 4 elements",
       "invalid length 3, expected struct PlanEntryStore with 4 elements"},
      {"array of five", "e = [\"\", \"local\", \"FIX-01\", 0, 9]", "ok",
       "invalid length 5, expected fewer elements in array"},
      {"date-time", "e = 1979-05-27T07:32:00Z", "missing field `project_id`",
       "invalid type: string \"1979-05-27T07:32:00Z\", expected struct PlanEntryStore"},
      {"float record", "e = 1.5", "invalid type: floating point `1.5`, expected struct PlanEntryStore",
       "invalid type: floating point `1.5`, expected struct PlanEntryStore"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_as<PlanEntryStore>(c.text, Path::Document, "e")), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<PlanEntryStore>(c.text, Path::ValueTree, "e")), c.value_tree) << c.name;
  }
}

TEST(PlanStore, ReadsEveryFormAndOmitsEmptyEntries) {
  struct Case {
    const char* name;
    const char* text;
    std::string document;
    std::string value_tree;
    std::size_t count;
  };
  // `entries` may be absent, which makes `{}`, `[]` and a table of unknown keys valid empty plans.
  // In the array form the outer array is the store, the next one the entries list and the
  // innermost one a row, hence three opening brackets for a single entry. Rows with equal content
  // or an equal sort_order are kept, so the last case counts 3.
  const Case cases[] = {
      {"no keys", "plan = {}", "ok", "ok", 0},
      {"other keys", "plan = {x = [1, {a = 2}]}", "ok", "ok", 0},
      {"empty array", "plan = []", "ok", "ok", 0},
      {"array of one", "plan = [[[\"p\", \"local\", \"A\", 0]]]", "ok", "ok", 1},
      {"array of two", "plan = [[], 3]", "ok", "invalid length 2, expected fewer elements in array", 0},
      {"date-time", "plan = 1979-05-27T07:32:00Z", "ok",
       "invalid type: string \"1979-05-27T07:32:00Z\", expected struct PlanStore", 0},
      {"string", "plan = \"x\"", "invalid type: string \"x\", expected struct PlanStore",
       "invalid type: string \"x\", expected struct PlanStore", 0},
      {"entries table", "plan = {entries = {a = 1}}", "invalid type: map, expected a sequence in entries",
       "invalid type: map, expected a sequence in entries", 0},
      {"repeats and gaps kept",
       "plan = {entries = [[\"p\", \"local\", \"A\", 5], [\"p\", \"local\", \"A\", 5], [\"q\", \"x\", \"B\", 0]]}", "ok",
       "ok", 3},
  };
  for (const auto& c : cases) {
    auto d = read_as<PlanStore>(c.text, Path::Document, "plan");
    EXPECT_EQ(outcome(d), c.document) << c.name;
    // The count is looked at only after a successful read, as a failed result holds no plan.
    if (d) {
      EXPECT_EQ(d->entries.size(), c.count) << c.name;
    }
    EXPECT_EQ(outcome(read_as<PlanStore>(c.text, Path::ValueTree, "plan")), c.value_tree) << c.name;
  }
  // These are the keys of the TOML table, not plan rows: both writers leave the `entries` key out
  // when the plan is empty.
  EXPECT_TRUE(serialize_plan_store(PlanStore{}).entries.empty());
  EXPECT_TRUE(plan_store_to_toml_value(PlanStore{}).entries.empty());
}

TEST(PlanStore, GoldenTextAndRoundTripOnBothPaths) {
  // The second row has an empty project_id. It must still be written, because a row without that
  // key can't be read back.
  const PlanStore plan{{{"proj-1", "local", "FIX-01", 0}, {"", "local", "BUG-02", 1}}};
  toml::Value root = toml::Value::make_table();
  root.insert("plan", serialize_plan_store(plan));
  const std::string text = toml::emit_document(root, toml::Layout::Compact);
  EXPECT_EQ(text,
            "[[plan.entries]]\nproject_id = \"proj-1\"\nproject_key = \"local\"\nissue_id = \"FIX-01\"\nsort_order = 0\n"
            "\n[[plan.entries]]\nproject_id = \"\"\nproject_key = \"local\"\nissue_id = \"BUG-02\"\nsort_order = 1\n");
  auto back = read_as<PlanStore>(text, Path::Document, "plan");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, plan);
  auto from_tree = plan_store_from_content(plan_store_to_toml_value(plan));
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, plan);
  const toml::Value tree = plan_store_to_toml_value(plan);
  std::vector<std::string> keys;
  // Walks from the store's first and only key, `entries`, to its list, then to the first row, and
  // collects that row's keys. They come out sorted, with issue_id first, unlike the declared order
  // in the text above.
  for (const auto& e : tree.entries.front().value.items.front().entries) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"issue_id", "project_id", "project_key", "sort_order"}));
}

TEST(PlanStore, RowsAreNeverReorderedBySortOrder) {
  // The last row carries the largest u32, so both round trips also prove that the upper bound
  // survives writing. The rows are compared in place, so a change of order would fail the test.
  const PlanStore plan{{{"", "local", "A", 0}, {"p", "other", "B", 7}, {"p", "local", "C", 4294967295u}}};
  auto from_text = toml::parse_record<PlanStore>(toml::to_toml(plan, toml::Layout::Compact));
  ASSERT_TRUE(from_text);
  EXPECT_EQ(*from_text, plan);
  auto from_tree = plan_store_from_content(plan_store_to_toml_value(plan));
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, plan);
}

TEST(NamedPlans, NewPlanIds) {
  struct Case {
    const char* name;
    std::string expected;
  };
  // The name is lower-cased, each run of other characters becomes a single hyphen, and hyphens at
  // both ends are dropped: `Release 1.0` turns into `release-1-0`, and `  --Q3 Goals!! ` into
  // `q3-goals`. Letters outside ASCII count as other characters, so `Café` ends up as `caf`. If
  // nothing is left, the word `plan` stands in. The number is appended as passed, and with the
  // same number `!!!` and the empty name get the same id.
  const Case cases[] = {
      {"Release 1.0", "plan-release-1-0-1700000000123"},
      {"  --Q3 Goals!! ", "plan-q3-goals-1700000000123"},
      {"!!!", "plan-plan-1700000000123"},
      {"", "plan-plan-1700000000123"},
      {"Café", "plan-caf-1700000000123"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_named_plan_id(c.name, 1700000000123), c.expected) << c.name;
}

TEST(NamedPlans, ReadsAndRefusesOnBothPaths) {
  struct Case {
    const char* name;
    const char* text;  // the store is the value of `n`
    std::string document;
    std::string value_tree;
  };
  // A plan needs plan_id and name, while the store needs nothing. So `[["a", "A"]]` is a valid
  // plans list, but a plan of one text is refused with the full count of 5 elements. Errors inside
  // a plan carry the path of keys, such as `plans.archived`, without saying which plan in the list
  // was at fault. Surplus items are again accepted by Document and refused by ValueTree, for the
  // store as well as for a plan.
  const Case cases[] = {
      {"empty", "n = {}", "ok", "ok"},
      {"empty array", "n = []", "ok", "ok"},
      {"id and no plans", "n = [\"plan-a\", []]", "ok", "ok"},
      {"store of three elements", "n = [\"plan-a\", [], 1]", "ok", "invalid length 3, expected fewer elements in array"},
      {"plan without id or name", "n = {plans = [{}]}", "missing field `plan_id` in plans",
       "missing field `plan_id` in plans"},
      {"plan without name", "n = {plans = [{plan_id = \"a\"}]}", "missing field `name` in plans",
       "missing field `name` in plans"},
      {"plan id in capitals", "n = {plans = [{Plan_id = \"a\", name = \"A\"}]}", "missing field `plan_id` in plans",
       "missing field `plan_id` in plans"},
      {"plan of two texts", "n = {plans = [[\"a\", \"A\"]]}", "ok", "ok"},
      {"plan of one text", "n = {plans = [[\"a\"]]}",
       "invalid length 1, expected struct NamedPlanRecord with 5 elements in plans",
       "invalid length 1, expected struct NamedPlanRecord with 5 elements in plans"},
      {"plan of no element", "n = {plans = [[]]}",
       "invalid length 0, expected struct NamedPlanRecord with 5 elements in plans",
       "invalid length 0, expected struct NamedPlanRecord with 5 elements in plans"},
      {"plan of six", "n = {plans = [[\"a\", \"A\", [], false, \"MS-01\", 6]]}", "ok",
       "invalid length 6, expected fewer elements in array in plans"},
      {"plans as table", "n = {plans = {a = 1}}", "invalid type: map, expected a sequence in plans",
       "invalid type: map, expected a sequence in plans"},
      {"plan as text", "n = {plans = [\"a\"]}", "invalid type: string \"a\", expected struct NamedPlanRecord in plans",
       "invalid type: string \"a\", expected struct NamedPlanRecord in plans"},
      {"store as integer", "n = 3", "invalid type: integer `3`, expected struct NamedPlansStore",
       "invalid type: integer `3`, expected struct NamedPlansStore"},
      {"archived not boolean", "n = {plans = [{plan_id = \"a\", name = \"A\", archived = \"yes\"}]}",
       "invalid type: string \"yes\", expected a boolean in plans.archived",
       "invalid type: string \"yes\", expected a boolean in plans.archived"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_as<NamedPlansStore>(c.text, Path::Document, "n")), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<NamedPlansStore>(c.text, Path::ValueTree, "n")), c.value_tree) << c.name;
  }
}

TEST(NamedPlans, OmissionsGoldenTextAndRoundTrip) {
  // An empty active_plan_id counts as present and is written again, while `archived = false` and
  // an empty entries list equal the defaults and are left out. The unknown `extra` key is dropped.
  auto minimal = read_as<NamedPlansStore>(
      "[named_plans]\nactive_plan_id = \"\"\n[[named_plans.plans]]\nplan_id = \"a\"\nname = \"A\"\narchived = false\n"
      "entries = []\nextra = 1\n",
      Path::Document, "named_plans");
  ASSERT_TRUE(minimal);
  ASSERT_TRUE(minimal->active_plan_id);
  EXPECT_EQ(toml::emit_document(serialize_named_plans_store(*minimal), toml::Layout::Compact),
            "active_plan_id = \"\"\n\n[[plans]]\nplan_id = \"a\"\nname = \"A\"\n");

  NamedPlansStore store;
  store.active_plan_id = "plan-release-1";
  // Entries come before archived and milestone_id in the record, yet the text below puts them
  // last. TOML needs this: a plain key that follows a `[[plans.entries]]` header would belong to
  // that entry and no longer to the plan.
  NamedPlanRecord first{"plan-release-1", "Release", {{"p", "local", "FIX-01", 0}}, true, "MS-01"};
  // With no entries, not archived and no milestone, this plan shrinks to its two required lines.
  NamedPlanRecord second{"plan-b", "B", {}, false, std::nullopt};
  store.plans = {first, second};
  const std::string text = toml::emit_document(serialize_named_plans_store(store), toml::Layout::Compact);
  EXPECT_EQ(text,
            "active_plan_id = \"plan-release-1\"\n\n[[plans]]\nplan_id = \"plan-release-1\"\nname = \"Release\"\n"
            "archived = true\nmilestone_id = \"MS-01\"\n\n[[plans.entries]]\nproject_id = \"p\"\n"
            "project_key = \"local\"\nissue_id = \"FIX-01\"\nsort_order = 0\n\n[[plans]]\nplan_id = \"plan-b\"\n"
            "name = \"B\"\n");
  // Here the store is the whole document, so its keys stand at the top level and no enclosing key
  // is named.
  auto from_text = toml::parse_record<NamedPlansStore>(text);
  ASSERT_TRUE(from_text);
  EXPECT_EQ(*from_text, store);
  // The tree route skips text altogether and has to give the same store, whatever order its keys
  // are in.
  auto from_tree = named_plans_store_from_content(named_plans_store_to_toml_value(store));
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, store);
  // The archived plan is never the active one: the Backlog is.
  EXPECT_EQ(active_named_plan(store), nullptr);
  store.active_plan_id = "plan-b";
  // Stops the test on null, because the next line dereferences the result.
  ASSERT_NE(active_named_plan(store), nullptr);
  EXPECT_EQ(active_named_plan(store)->name, "B");
  // Ids are compared by exact case, and an id that matches no plan gives null, not an error or the
  // first plan.
  store.active_plan_id = "Plan-B";
  EXPECT_EQ(active_named_plan(store), nullptr);
}

}  // namespace
}  // namespace model::records
