// What the settings dialog and the set-up screen say, as tables.
#include <gtest/gtest.h>

#include "ui/screens/settings.hpp"
#include "ui/screens/setup.hpp"

namespace ui::screens {
namespace {

namespace mw = model::workspace;
using Health = mw::PublishHealth;
using State = StorePublishState;

// Sets only the kind and leaves the other fields at their defaults, so the rows below vary nothing
// else in the health value.
Health health(Health::Kind kind) {
  Health h;
  h.kind = kind;
  return h;
}

TEST(SettingsTexts, PublicationRowTakesTheFirstMatchingRule) {
  struct Case {
    Health::Kind kind;
    std::uint32_t unpublished;
    State state;
    StatusRow want;
  };
  // The order of the rules matters when several apply. Three unpublished changes win over a
  // conflict, so the first row reads "pending"; with none unpublished the same conflict reads
  // "attention". Being behind does not by itself spoil the row: Behind with no health problem is
  // still "ok", and Behind with Deferred is "pending".
  const Case cases[] = {
      {Health::Kind::Conflict, 3, State::Synced,
       {"pending", "Waiting to publish", "Your changes are safe on this computer and will publish in the background."}},
      {Health::Kind::None, 0, State::Local,
       {"local", "Stored on this computer", "This project has no shared publication destination."}},
      {Health::Kind::None, 0, State::Behind,
       {"ok", "Background publication healthy", "Ordinary project changes are reaching the shared project normally."}},
      {Health::Kind::Deferred, 0, State::Behind,
       {"pending", "Publication waiting", "Reconnect to the shared project; Kavel will retry in the background."}},
      {Health::Kind::Conflict, 0, State::Synced,
       {"attention", "Publication needs attention", "Ask your agent to resolve the conflicting project records."}},
  };
  for (const auto& c : cases) EXPECT_EQ(publication_row(health(c.kind), c.unpublished, c.state), c.want) << c.want.label;
}

TEST(SettingsTexts, OwnershipRowAndManageTextFollowThePublishState) {
  struct Case {
    State state;
    StatusRow row;
    std::string_view manage;
  };
  // The row has a distinct class and text for each state, but the manage text only separates Local
  // from the other three, which share one wording.
  const Case cases[] = {
      {State::Local,
       {"local", "Ownership transitions: Available on this computer",
        "Ownership changes are confirmed by this project's local authority."},
       "Manage identity"},
      {State::Synced,
       {"ok", "Ownership transitions: Available for this shared project",
        "The shared project is current, so ownership changes can be confirmed."},
       "Select, create, or link a person"},
      {State::Behind,
       {"attention", "Ownership transitions: Update required", "Update the project before changing who owns work."},
       "Select, create, or link a person"},
      {State::Unverified,
       {"pending", "Ownership transitions: Not confirmed yet",
        "Connect and update the project to confirm ownership changes are available."},
       "Select, create, or link a person"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ownership_row(c.state), c.row);
    EXPECT_EQ(manage_identity_text(c.state), c.manage);
  }
}

TEST(SettingsTexts, ShownPersonIsTheCurrentOneElseTheOneFlaggedAsYou) {
  // Bo carries the is_you flag and stands second, so a fallback that simply took the first person
  // would fail here.
  std::vector<SettingsPerson> people = {{{"ana", "Ana", {}, {}, {}}, false}, {{"bo", "Bo", {}, {}, {}}, true}};
  // A matching id wins over the flag: Ana is returned although Bo is the one marked.
  EXPECT_EQ(shown_person(people, std::string("ana"))->person.user_id, "ana");
  EXPECT_EQ(shown_person(people, std::string("nobody"))->person.user_id, "bo");
  EXPECT_EQ(shown_person(people, std::nullopt)->person.user_id, "bo");
  // With the flag gone, an unknown id finds nobody and the result is null, not the first entry.
  // Callers have to test the pointer before using it.
  people[1].is_you = false;
  EXPECT_EQ(shown_person(people, std::string("nobody")), nullptr);
  EXPECT_EQ(shown_person({}, std::nullopt), nullptr);
}

// Builds a finished set-up for the fixed folder /work/p. The file list defaults to empty, which
// adds no agent file lines to the expected text.
mw::SetupReport report(mw::SetupHistory history, mw::StoreSetupOutcome store, mw::LibraryOutcome library,
                       std::vector<mw::AgentFileResult> files = {}) {
  // The aggregate takes the library outcome before the store outcome, the reverse of this helper's
  // parameters. Keep the initializer in the struct's field order.
  return mw::SetupReport{std::move(history), "/work/p", std::move(files), std::move(library), std::move(store)};
}

TEST(SetupTexts, OneLinePerStepInTheOrderTheyRan) {
  using H = mw::SetupHistory::Kind;
  using S = mw::StoreSetupOutcome::Kind;
  using L = mw::LibraryOutcome::Kind;
  // Shared opening of the history line for the three outcomes that made a repository; each row
  // appends its own ending, such as the commit id in brackets or the reason the commit failed.
  const std::string repo = "History: this folder is now a git repository, with .kavel/ ignored";
  struct Case {
    const char* name;
    mw::SetupOutcome outcome;
    std::vector<std::string> lines;
    // Whether the report names a folder to open. It follows the store outcome: Created and
    // AlreadyPresent give true, Failed and RemoteUnreachable give false. A library that could not
    // be saved does not prevent opening.
    bool opens;
  };
  // A folder that already was a repository gets no history line. The store line comes before the
  // agent file lines, yet the notice that agent files were not written for lack of a repository
  // comes before the store line. A file result other than created, updated or unchanged is shown
  // as the reason the file was left alone, as with "x" and "no access".
  const Case cases[] = {
      {"in a repository, everything written",
       report({H::AlreadyRepository, {}}, {S::Created, "/work/p"}, {L::Saved, {}},
              {{"CLAUDE.md", "created"}, {".mcp.json", "updated"}, {"AGENTS.md", "unchanged"}, {"x", "no access"}}),
       {"Issue store: created /work/p/.kavel.", "CLAUDE.md: created.", ".mcp.json: updated.",
        "AGENTS.md: already correct.", "x: left as it was \xe2\x80\x94 no access",
        "Your projects: this folder is saved in your Library."},
       true},
      {"first commit made", report({H::Committed, "abc1234"}, {S::AlreadyPresent, {}}, {L::Failed, "read-only"}),
       {repo + ", and everything in it saved as the first commit (abc1234).", "Issue store: already here.",
        "Your projects: this folder could not be saved to your Library \xe2\x80\x94 read-only"},
       true},
      {"nothing committed", report({H::Initialized, {}}, {S::AlreadyPresent, {}}, {L::Saved, {}}),
       {repo + ". Nothing has been committed \xe2\x80\x94 the files here stay untracked until you make your first commit.",
        "Issue store: already here.", "Your projects: this folder is saved in your Library."},
       true},
      {"commit refused", report({H::CommitFailed, std::string(mw::kStoreReincludedText)}, {S::AlreadyPresent, {}}, {L::Saved, {}}),
       {repo + ", but the first commit could not be made \xe2\x80\x94 " + std::string(mw::kStoreReincludedText) +
            " Your files are untouched; you can commit them yourself.",
        "Issue store: already here.", "Your projects: this folder is saved in your Library."},
       true},
      {"without history", report({H::NoRepository, {}}, {S::Failed, "disk full"}, {L::NotSaved, {}}),
       {"History: none. There's no record of what changed, no undo, and nothing to restore from. Make this folder a "
        "git repository whenever you like and Kavel picks history up with no migration.",
        "Agent tool files: not written. CLAUDE.md, AGENTS.md and .mcp.json name this project by its repository, and "
        "there isn't one yet.",
        "Issue store: could not be created \xe2\x80\x94 disk full",
        "Your projects: not saved \xe2\x80\x94 a folder with no issue store would open onto nothing."},
       false},
      {"remote unreachable", report({H::AlreadyRepository, {}}, {S::RemoteUnreachable, "offline"}, {L::NotSaved, {}}),
       {"Issue store: not created. This repo has a remote that already holds a store, and it couldn't be reached "
        "(offline). Starting a second, empty store is your call, so nothing was written.",
        "Your projects: not saved \xe2\x80\x94 a folder with no issue store would open onto nothing."},
       false},
  };
  for (const auto& c : cases) {
    const SetupScreenReport r = build_setup_report(c.outcome);
    // Comparing whole vectors checks the order and number of lines as well as their wording, so an
    // extra or missing step fails too.
    EXPECT_EQ(r.lines, c.lines) << c.name;
    EXPECT_EQ(r.project_folder.has_value(), c.opens) << c.name;
    // Dereferencing an empty optional is undefined, so the path is compared only in rows that
    // expect one.
    if (c.opens) {
      EXPECT_EQ(*r.project_folder, std::filesystem::path("/work/p")) << c.name;
    }
    // Failures of single steps, such as "disk full" for the store, are told in the lines and leave
    // the error unset, even when no folder can be opened.
    EXPECT_FALSE(r.error) << c.name;
  }
  // A set-up that failed as a whole takes the other route: its message is passed on unchanged as
  // the error, with no lines and no folder.
  const SetupScreenReport failed = build_setup_report(mw::SetupFailed{"git init failed: no"});
  EXPECT_TRUE(failed.lines.empty());
  EXPECT_EQ(failed.error, "git init failed: no");
  EXPECT_FALSE(failed.project_folder);
}

}  // namespace
}  // namespace ui::screens
