// JSON result views: key order, null versus omitted fields, enum words.
#include "model/render/json_views.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model::render {

using namespace records;
using namespace workspace;
using namespace services::people;

namespace {

// Fills result values by hand, turns them into JSON and compares the text, which pins key order,
// spelling and the difference between a null and an absent field. Compact output is compared whole
// where the complete object matters, while indented output is searched for the position of single
// keys. Nested values are checked against the functions that write them alone, so a view and its
// parts must agree. The enum and freshness tables fix the words themselves, in one case from word
// to position.
std::string compact(const core::Json& j) { return j.dump(); }

// Leaves tier and urgent_via unset, so a test can check the bare form first and then add them.
// Each call returns a new value, and changes made by one test do not reach another.
services::plans::PlanNextItem next_item() {
  services::plans::PlanNextItem item;
  item.project_key = "local";
  item.issue_id = "FIX-01";
  item.title = "Fix";
  item.status = IssueStatus::Backlog;
  item.execution_state = services::plans::ExecutionState::Ready;
  item.source_plan = "Backlog";
  return item;
}

TEST(JsonViews, PlanNextItem) {
  auto item = next_item();
  // Two unset fields behave differently: tier is written as null, while urgent_via has no key at
  // all. A reader of this JSON can count on tier being present but not on urgent_via.
  EXPECT_EQ(compact(services::plans::plan_next_item_json(item)),
            R"({"cross_plan":false,"execution_state":"Ready","from_fallback":false,"issue_id":"FIX-01",)"
            R"("project_key":"local","source_plan":"Backlog","status":"Backlog","tier":null,"title":"Fix"})");
  item.tier = "urgent";
  item.urgent_via = "FIX-09";
  item.cross_plan = true;
  const std::string pretty = services::plans::plan_next_item_json(item).dump(2);
  // Keys come out in alphabetical order, so cross_plan opens the object and urgent_via, once set,
  // closes it after title.
  EXPECT_TRUE(pretty.starts_with("{\n  \"cross_plan\": true,")) << pretty;
  EXPECT_TRUE(pretty.ends_with("\"urgent_via\": \"FIX-09\"\n}")) << pretty;
  EXPECT_NE(pretty.find("\"tier\": \"urgent\""), std::string::npos);
}

TEST(JsonViews, PlanViewAndRows) {
  services::plans::PlanView empty;
  empty.active_plan = "Backlog";
  // An empty plan still has all three keys: items is an empty array and next is null.
  EXPECT_EQ(compact(services::plans::plan_view_json(empty)), R"({"active_plan":"Backlog","items":[],"next":null})");

  services::plans::PlanView view;
  view.active_plan = "Sprint";
  services::plans::PlanRowModel row;
  row.project_key = "local";
  row.issue_id = "FIX-02";
  row.title = "Two";
  row.status = IssueStatus::Active;
  row.execution_state = services::plans::ExecutionState::Blocked;
  row.blocked_by = {"FIX-01"};
  view.items = {row};
  view.next = next_item();
  EXPECT_EQ(compact(services::plans::plan_row_json(row)),
            R"({"blocked_by":["FIX-01"],"execution_state":"Blocked","issue_id":"FIX-02","project_key":"local",)"
            R"("status":"Active","title":"Two"})");
  const auto j = services::plans::plan_view_json(view);
  // Compares with the row's own JSON, so the row format is spelled out once above and the view
  // must embed it unchanged.
  EXPECT_EQ(j["items"][0], services::plans::plan_row_json(row));
  EXPECT_EQ(j["next"], services::plans::plan_next_item_json(next_item()));
  // Offset 4 means first key: the brace, the line break and two spaces of indent take positions 0
  // to 3.
  EXPECT_EQ(j.dump(2).find("\"active_plan\""), 4u);
}

TEST(JsonViews, EnumWords) {
  // Execution states are capitalised, while the ownership words below are lower case. The words
  // appear in the JSON, so a changed spelling changes the output.
  const std::vector<std::pair<services::plans::ExecutionState, std::string>> states = {
      {services::plans::ExecutionState::Open, "Open"},       {services::plans::ExecutionState::Ready, "Ready"},
      {services::plans::ExecutionState::Blocked, "Blocked"}, {services::plans::ExecutionState::Landed, "Landed"},
      {services::plans::ExecutionState::Missing, "Missing"}};
  for (const auto& [state, word] : states) EXPECT_EQ(services::plans::execution_state_name(state), word);
  const std::vector<std::pair<OwnershipState, std::string>> owners = {{OwnershipState::Available, "available"},
                                                                      {OwnershipState::Mine, "mine"},
                                                                      {OwnershipState::Other, "other"},
                                                                      {OwnershipState::Done, "done"}};
  for (const auto& [state, word] : owners) EXPECT_EQ(ownership_state_name(state), word);
  const std::vector<std::pair<OwnershipAction, std::string>> actions = {{OwnershipAction::Start, "start"},
                                                                        {OwnershipAction::Stop, "stop"},
                                                                        {OwnershipAction::Handoff, "handoff"},
                                                                        {OwnershipAction::Takeover, "takeover"}};
  for (const auto& [action, word] : actions) EXPECT_EQ(ownership_action_name(action), word);
}

TEST(JsonViews, PlanSummaryAndPathError) {
  // Values are given by position, so reordering the members would change their meaning. The three
  // counts differ, 3 entries, 2 open and 1 done, which makes a mix-up between them visible.
  PlanSummary s{"Backlog", true, false, true, 3, 2, 1};
  EXPECT_EQ(compact(plan_status_counts_json(s)),
            R"({"active":true,"archived":false,"default":true,"done":1,"entries":3,"name":"Backlog","open":2})");
  EXPECT_EQ(compact(path_error_json({"issues", ".kavel/issues/FIX-01.toml", "bad key"})),
            R"({"error":"bad key","kind":"issues","path":".kavel/issues/FIX-01.toml"})");
}

TEST(JsonViews, IssueListShowsIssuesBeforeStats) {
  WorkspaceIssue i;
  i.id = "FIX-01";
  i.title = "One";
  i.status = IssueStatus::Done;
  const std::vector<WorkspaceIssue> issues{i};
  auto j = issue_list_json(issues, count_issue_statuses(issues));
  // The result can hold an error, so it is checked before it is dereferenced.
  ASSERT_TRUE(j);
  const std::string pretty = j->dump(2);
  // A failed find returns npos, the largest value of its type. Without this check the comparison
  // below would also hold when "stats" is absent.
  ASSERT_NE(pretty.find("\"stats\""), std::string::npos);
  EXPECT_LT(pretty.find("\"issues\""), pretty.find("\"stats\""));
  // Statuses that no issue has are still written, with a count of 0.
  EXPECT_EQ(compact((*j)["stats"]), R"({"active":0,"backlog":0,"declined":0,"done":1,"total":1})");
}

TEST(JsonViews, OwnershipOfAvailableAndDoneIssues) {
  WorkspaceIssue open;
  open.id = "FIX-01";
  open.status = IssueStatus::Backlog;
  // With no owner data passed in, a Backlog issue is available, start is the one action offered
  // and the epoch is 0.
  EXPECT_EQ(compact(ownership_json(ownership_line(open, {}, std::nullopt))),
            R"({"allowed_actions":["start"],"label":"Available","ownership_epoch":0,"state":"available"})");
  // Just the status differs from the issue above, so the new state and the loss of the start
  // action both come from Done.
  WorkspaceIssue done = open;
  done.status = IssueStatus::Done;
  const auto j = ownership_json(ownership_line(done, {}, std::nullopt));
  // The list must be an empty array, not null or absent.
  EXPECT_EQ(j["allowed_actions"], core::Json::array());
  EXPECT_EQ(j["state"], "done");
}

TEST(JsonViews, KnownProjects) {
  KnownProjectHealth p;
  p.name = "web";
  p.root = "/src/web";
  p.health = "ready";
  // A negative value must come through with its sign, as the expected -5 shows.
  p.last_opened = -5;
  // project_id is null when unset, but recovery is left out until it has a value.
  EXPECT_EQ(compact(project_entry_json(p)),
            R"({"health":"ready","last_opened":-5,"name":"web","project_id":null,"root":"/src/web"})");
  p.project_id = "p-1";
  p.health = "missing";
  p.recovery = "Relink it.";
  EXPECT_EQ(compact(project_entry_json(p)),
            R"({"health":"missing","last_opened":-5,"name":"web","project_id":"p-1","recovery":"Relink it.",)"
            R"("root":"/src/web"})");
}

TEST(JsonViews, HeroSignalResultKeysSorted) {
  HomeHeroActivitySignalOutcome outcome;
  outcome.recorded = {"op-1", HomeHeroActivitySignalKind::RunningChecks, "cli", "2025-01-01T00:00:00Z",
                      "2025-01-01T00:05:00Z"};
  // Copies recorded, so it has to come after recorded is filled.
  outcome.active_signals = {outcome.recorded};
  outcome.pruned_expired = 2;
  outcome.replaced = true;
  const auto j = hero_signal_result_json(outcome);
  std::vector<std::string> keys;
  // Collects the keys in the order the object yields them, so the comparison checks their order as
  // well as their names.
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"active_signals", "contributes_state", "pruned_expired", "recorded",
                                            "replaced"}));
  // The test does not set this value on the outcome; the result must carry it all the same.
  EXPECT_EQ(j["contributes_state"], "active");
  EXPECT_EQ(j["recorded"]["kind"], "running_checks");
}

TEST(JsonViews, FreshnessKeys) {
  // The match is exact: a capital letter or a trailing space gives no position. "status" maps to
  // 0, which is a valid position, so a caller must test whether a value is present and not whether
  // it is non-zero.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"status", 0},      {"provenance", 1},  {"fresh", 2},         {"verified", 3},
      {"stale", 4},       {"unavailable", 5}, {"unsupported", 6},   {"checked_files", std::nullopt},
      {"Status", std::nullopt}, {"", std::nullopt}, {"status ", std::nullopt}};
  for (const auto& [key, position] : cases) EXPECT_EQ(deserialize_freshness_status(key), position) << key;
}

}  // namespace
}  // namespace model::render
