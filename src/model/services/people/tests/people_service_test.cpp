// People registry, acting person, display labels and the owner option.
#include "model/services/people/people_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.hpp"

namespace model::services::people {

using namespace records;
using namespace workspace;

namespace {

using Texts = std::vector<std::string>;

// Arguments follow the field order id, name, avatar, title, bio; whatever is left out is absent,
// not empty.
PersonRecord person(std::string id, std::string name, std::optional<std::string> avatar = {},
                    std::optional<std::string> title = {}, std::optional<std::string> bio = {}) {
  return PersonRecord{std::move(id), std::move(name), std::move(avatar), std::move(title), std::move(bio)};
}

TEST(People, AddTable) {
  const std::vector<PersonRecord> registry{person("ops_01", "Ops")};
  struct Case {
    PersonRecord candidate;
    std::string expected;  // id|name or error
  };
  // The id is trimmed and lower-cased before the duplicate check, so "OPS_01" collides with
  // "ops_01". "a b" with an empty name reports the id, so the id is checked before the name.
  // Letters outside ASCII are refused, while a lone hyphen or underscore is accepted.
  const std::vector<Case> cases{
      {person("  Ada-7 ", " Ada "), "ada-7|Ada"},
      {person("OPS_01", "Other"), "Person 'ops_01' already exists"},
      {person("  ", "X"), "Person user_id must not be empty"},
      {person("j\u00f6rg", "J"), "Person user_id may only contain letters, digits, hyphens, or underscores"},
      {person("a b", ""), "Person user_id may only contain letters, digits, hyphens, or underscores"},
      {person("-", "Dash"), "-|Dash"},
      {person("_", "Under"), "_|Under"},
      {person("ok", "  "), "Person name must not be empty"},
  };
  for (const auto& c : cases) {
    // The registry is const and the cleaned record is only returned, so no case sees a person from
    // an earlier one.
    const auto r = add_person(registry, c.candidate);
    EXPECT_EQ(r ? r->user_id + "|" + r->name : r.error().message, c.expected);
  }
  // Optional fields are trimmed too, and one that is blank becomes absent.
  const auto trimmed = add_person(registry, person("x", "X", std::string(" "), std::string(" T "), std::nullopt));
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->avatar, std::nullopt);
  EXPECT_EQ(trimmed->title, "T");
}

TEST(People, MergeRefusals) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.people = {person("qa", "QA"), person("dev", "Dev")};
  // "QA" and "qa" count as the same person because ids are compared without regard to case. When
  // both ids are unknown, the source is the one reported.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {" ", "qa", "Person merge requires non-empty source and survivor ids"},
      {"QA", "qa", "Person merge source and survivor must be different"},
      {"nobody", "ghost", "Person 'nobody' not found"},
      {"qa", "ghost", "Person 'ghost' not found"},
  };
  for (const auto& [source, survivor, error] : cases) {
    // A refused merge must leave the registry as it was, so it is compared whole after each case.
    const auto before = ws.people;
    const auto r = merge_people(ws, source, survivor, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, error);
    EXPECT_EQ(ws.people, before);
  }
}

TEST(People, MergeFoldsProfilesAndReferences) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.people = {person("keep", "Keeper", std::string("a.png"), std::string("Lead"), std::nullopt),
               person("dup", "Duplicate", std::string("b.png"), std::string("Dev"), std::string("bio")),
               person("other", "Other")};
  // The person to be merged away appears as owner, as completer and as the actor of a past audit
  // entry; the first two are rewritten and the last is not.
  WorkspaceIssue issue;
  issue.id = "FIX-01";
  issue.owner_id = "dup";
  issue.completed_by = "dup";
  OwnershipAudit audit;
  audit.actor_id = "dup";
  issue.ownership_history = {audit};
  ws.issues = {issue};
  // Selects the source as this machine's current person, so that the merge has a selection to
  // report on.
  ASSERT_TRUE(set_current_person(ws, "dup"));
  const auto r = merge_people(ws, "DUP", "keep", false);
  ASSERT_TRUE(r) << r.error().message;
  // Conflicts are the fields where both people have differing values, in alphabetical order. The
  // bio is not among them because the survivor had none and simply takes it over.
  EXPECT_EQ(r->conflicts, (Texts{"avatar", "name", "title"}));
  EXPECT_EQ(r->owner_refs, 1u);
  EXPECT_EQ(r->completed_by_refs, 1u);
  EXPECT_TRUE(r->current_person_was_source);
  ASSERT_EQ(ws.people.size(), 2u);
  EXPECT_EQ(ws.people[0], person("keep", "Keeper", std::string("a.png"), std::string("Lead"), std::string("bio")));
  EXPECT_EQ(ws.issues[0].owner_id, "keep");
  // History states who acted at the time, so the merge keeps the old id there although that person
  // is no longer registered.
  EXPECT_EQ(ws.issues[0].ownership_history[0].actor_id, "dup");
  // The merge only reports that the source was selected; the saved selection still names "dup"
  // afterwards.
  EXPECT_EQ(load_current_person(temp.root()), "dup");

  ws.people.push_back(person("dup2", "Other name"));
  // With true the source's value wins a conflict, and the field is still listed as one. Avatar,
  // title and bio are absent in the source, so the survivor keeps its own.
  const auto preferred = merge_people(ws, "dup2", "keep", true);
  ASSERT_TRUE(preferred);
  EXPECT_EQ(preferred->conflicts, Texts{"name"});
  EXPECT_EQ(ws.people[0].name, "Other name");
}

TEST(People, Form) {
  const std::vector<PersonRecord> people{person("ana", "Ana", std::nullopt, std::string("Lead"), std::nullopt)};
  // " ANA " is trimmed and lower-cased to an id that exists, so the form updates that person where
  // add_person would refuse a duplicate.
  const auto updated = add_person_from_form(people, {" ANA ", " Ana B ", "", "bio", ""});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->user_id, "ana");
  // The form replaces the whole profile: the title left empty clears the stored "Lead".
  EXPECT_EQ(updated->people[0], person("ana", "Ana B", std::nullopt, std::nullopt, std::string("bio")));
  const auto added = add_person_from_form(people, {"Bo", "Bo", "", "", ""});
  ASSERT_TRUE(added);
  ASSERT_EQ(added->people.size(), 2u);
  EXPECT_EQ(added->people[1], person("bo", "Bo"));
  // A blank name is refused even though the id is fine, and the message covers both fields.
  const auto refused = add_person_from_form(people, {"bo", " ", "", "", ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Person user_id and name must not be empty");
}

TEST(People, IdsFromGitNames) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Build Bot", "build-bot"}, {" J\u00f6 Ann ", "j--ann"}, {"!!!", "you"}, {"You", "you"}, {"a..b", "a--b"}};
  for (const auto& [name, id] : cases) EXPECT_EQ(person_id_from_name(name), id) << name;
}

TEST(People, ActingPerson) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  // Empty registry: a person from the repository's git user name.
  const auto derived = resolve_acting_person(ws);
  ASSERT_TRUE(derived) << derived.error().message;
  EXPECT_EQ(*derived, "build-bot");
  ASSERT_EQ(ws.people.size(), 1u);
  EXPECT_EQ(ws.people[0].name, "Build Bot");
  EXPECT_EQ(load_current_person(temp.root()), "build-bot");

  // One registered person and no selection: bound only when the git
  // identity names them, never someone another checkout registered.
  std::filesystem::remove(temp.root() / ".kavel" / "current-person.local.toml");
  ws.people = {person("solo", "Solo")};
  const auto stranger = resolve_acting_person(ws);
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().message,
            "no person is selected on this machine and its git identity names none of the registered people \u2014 "
            "choose who you are first: `kavel people use <user_id>`, or register yourself with `kavel people add "
            "<user_id> <name>` (registered: solo)");
  // The failed call must not save a selection, or a later call would start from a choice nobody
  // made.
  EXPECT_EQ(load_current_person(temp.root()), std::nullopt);
  ws.people = {person("bot", "Build Bot")};
  // The git identity is matched by the person's name, so the id found is "bot" and not the
  // "build-bot" derived from that name; the match is then saved as the selection.
  EXPECT_EQ(resolve_acting_person(ws).value_or("?"), "bot");
  EXPECT_EQ(load_current_person(temp.root()), "bot");
  std::filesystem::remove(temp.root() / ".kavel" / "current-person.local.toml");

  // Several people and a selection naming nobody registered.
  ws.people = {person("a", "A"), person("b", "B")};
  const auto several = resolve_acting_person(ws);
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message,
            "several people are registered and none is selected on this machine \u2014 choose who you are first: "
            "`kavel people use <user_id>` (registered: a, b)");
  // The id is matched without regard to case, and the registered spelling "b" is what resolving
  // gives back.
  ASSERT_TRUE(set_current_person(ws, "B"));
  EXPECT_EQ(resolve_acting_person(ws).value_or("?"), "b");
}

TEST(People, DisplayLabels) {
  const std::vector<PersonRecord> people{person("ana", "Ana"), person("same", "same"), person("blank", "  ")};
  // No id or a blank one gives no label. A name that is blank or equal to the id leaves the bare
  // id. The lookup trims but respects case, so "Ana" does not find "ana" and is marked
  // unregistered.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases{
      {std::nullopt, std::nullopt}, {std::string(" "), std::nullopt}, {std::string(" ana "), "Ana (ana)"},
      {std::string("same"), "same"}, {std::string("blank"), "blank"}, {std::string("Ana"), "Ana (unregistered)"},
  };
  for (const auto& [id, label] : cases) EXPECT_EQ(person_display_label(people, id), label);
}

TEST(People, SetIssueOwner) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.people = {person("ana", "Ana")};
  WorkspaceIssue issue;
  issue.id = "FIX-01";
  ws.issues = {issue};
  // The owner is checked before the issue, so "FIX-09" with "ghost" reports the person. Person ids
  // are matched with case here, and the issue id is not trimmed, hence " FIX-01" is not found.
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> refusals{
      {"FIX-01", std::string("Ana"), "Person 'Ana' not found \u2014 register with `kavel people add` first"},
      {"FIX-09", std::string("ghost"), "Person 'ghost' not found \u2014 register with `kavel people add` first"},
      {" FIX-01", std::string("ana"), "Issue ' FIX-01' not found"},
  };
  for (const auto& [id, owner, error] : refusals) {
    const auto r = set_issue_owner(ws, id, owner);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, error);
  }
  ASSERT_TRUE(set_issue_owner(ws, "FIX-01", std::string(" ana ")));
  EXPECT_EQ(ws.issues[0].owner_id, "ana");
  ASSERT_EQ(ws.issues[0].ownership_history.size(), 1u);
  // The call takes no actor, so the audit names the new owner as the one who acted.
  EXPECT_EQ(ws.issues[0].ownership_history[0].actor_id, "ana");
  // Setting the same owner again succeeds but adds no second history entry.
  ASSERT_TRUE(set_issue_owner(ws, "FIX-01", std::string("ana")));
  EXPECT_EQ(ws.issues[0].ownership_history.size(), 1u);
  // Clearing the owner names no person, so it needs no registered one.
  ASSERT_TRUE(set_issue_owner(ws, "FIX-01", std::nullopt));
  EXPECT_EQ(ws.issues[0].owner_id, std::nullopt);
}

}  // namespace
}  // namespace model::services::people
