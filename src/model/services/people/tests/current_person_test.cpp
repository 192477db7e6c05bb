/*
 * Checks how the current person is selected and read back, and how the focus issue falls back when
 * the stored one is finished. The person tests use temporary directories and go through the real
 * file, while the fallback order is tested on plain in-memory lists.
 */
#include "model/services/people/current_person.hpp"

#include <gtest/gtest.h>

#include "model/store/local_files.hpp"
#include "workspace_fixture.hpp"

namespace {
using namespace workspace_test;

// Nothing is saved to disk here; selecting a person needs only the root and the people list.
model::workspace::Workspace with_people(const fs::path& root) {
  model::workspace::Workspace ws;
  ws.root = root;
  model::records::PersonRecord ana;
  ana.user_id = "ana";
  ana.name = "Ana";
  ws.people.push_back(ana);
  return ws;
}

TEST(CurrentPerson, ChoosesOnlyRegisteredPeople) {
  TempDir tmp;
  const auto ws = with_people(tmp.path());
  EXPECT_FALSE(model::services::people::load_current_person(tmp.path()).has_value());
  auto chosen = model::services::people::set_current_person(ws, "  ANA ");
  ASSERT_TRUE(chosen.has_value()) << chosen.error().text();
  EXPECT_EQ(*chosen, "ana");
  EXPECT_EQ(model::services::people::load_current_person(tmp.path()), "ana");

  struct Refusal {
    const char* input;
    const char* message;
  };
  // "Bob" shows that the message carries the folded id. After each refusal the earlier choice must
  // still be readable.
  for (const auto& r : std::vector<Refusal>{{"   ", "Person user_id must not be empty"},
                                            {"Bob", "Person 'bob' not found — register with `kavel people add` first"}}) {
    auto refused = model::services::people::set_current_person(ws, r.input);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), r.message);
    EXPECT_EQ(model::services::people::load_current_person(tmp.path()), "ana");
  }
}

TEST(CurrentPerson, FileContentsThatReadAsNoChoice) {
  // An empty id, a missing key and malformed text all mean no choice, whereas padding around a
  // real id is trimmed.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"user_id = \"  ana  \"\n", "ana"},
      {"user_id = \"\"\n", std::nullopt},
      {"other = 1\n", std::nullopt},
      {"not toml [", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // A new directory for each case keeps an earlier file from answering for a later one.
    TempDir tmp;
    spit(model::store::current_person_path(tmp.path()), text);
    EXPECT_EQ(model::services::people::load_current_person(tmp.path()), expected) << text;
  }
}

TEST(Focus, LiveFocusThenLocalPlanThenList) {
  auto issue = [](std::string id, model::records::IssueStatus status) {
    model::records::WorkspaceIssue i;
    i.id = std::move(id);
    i.status = status;
    return i;
  };
  using S = model::records::IssueStatus;
  const std::vector<model::records::WorkspaceIssue> issues = {issue("A-1", S::Done), issue("A-2", S::Backlog),
                                                     issue("A-3", S::Active)};
  // A-2 is live but planned under "ops", and the first local entry is finished, so a correct walk
  // has to pass over both to reach A-3.
  const std::vector<model::records::PlanEntryStore> plan = {{"", "ops", "A-2", 0}, {"", "local", "A-1", 1},
                                                   {"", "local", "A-3", 2}};
  EXPECT_EQ(model::services::people::focus_or_first_local_plan_issue("A-2", issues, plan), "A-2");
  EXPECT_EQ(model::services::people::focus_or_first_local_plan_issue("A-1", issues, plan), "A-3");
  // With no plan, the first live issue in list order wins, which is A-2 because A-1 is done.
  EXPECT_EQ(model::services::people::focus_or_first_local_plan_issue("A-1", issues, {}), "A-2");
  // The plan still names A-3, but an entry counts only if its issue is in the list.
  EXPECT_EQ(model::services::people::focus_or_first_local_plan_issue(std::nullopt, {issue("A-1", S::Done)}, plan), std::nullopt);
  EXPECT_EQ(model::services::people::focus_or_first_local_plan_issue("A-1", {}, {}), std::nullopt);

  TempDir tmp;
  // A directory that holds no workspace gives no focus instead of an error.
  EXPECT_EQ(model::services::people::load_focus_issue_id(tmp.path()), std::nullopt);
}

}  // namespace
