/*
 * Holds the Home page's wording to fixed rules: facts about the code branch, backup, update
 * outcome and agent setup go in, and a text, tone or script comes out. The functions are called
 * straight, with no page or executor. Four of the tests are tables whose rows differ in a few
 * facts, so a row shows which rule is reached first when several could apply. The last test covers
 * the clipboard script, where the text must not break out of its string literal.
 */
#include "ui/home/status_texts.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace {

using namespace ui::home;
using model::services::lifecycle::CoordinationOutcome;
using Kind = CoordinationOutcome::Kind;
using Store = git::StoreSyncOutcome::Kind;

// An empty behind means the number of missing updates is not known, which differs from 0 known to
// be missing.
CodeBranchFacts facts(std::optional<std::uint32_t> behind, bool ff, bool diverged, bool dirty) {
  CodeBranchFacts f;
  f.behind_by = behind;
  f.fast_forward_possible = ff;
  f.diverged = diverged;
  f.dirty = dirty;
  return f;
}

TEST(BackupTexts, EachKindAndTheLocationWhereverItStands) {
  EXPECT_EQ(backup_status_text(BackupKind::NoHistory, "origin"),
            "This folder has no history yet, so there is no record of what changed and nothing to undo to.");
  EXPECT_EQ(backup_status_text(BackupKind::BackedUp, "origin"),
            "History is saved on this computer and copied to origin.");
  const std::string unconfirmed = backup_status_text(BackupKind::BackupUnconfirmed, "origin");
  // The second search starts one past the first hit, so the location has to appear twice in this
  // text.
  EXPECT_EQ(unconfirmed.find("origin", unconfirmed.find("origin") + 1) != std::string::npos, true);
  EXPECT_NE(backup_status_text(BackupKind::NotBackedUpYet, "origin").find("(origin) is set up \xe2\x80\x94 but"),
            std::string::npos);
  EXPECT_NE(backup_status_text(BackupKind::NotBackedUp, "origin").find("Nothing is copied anywhere else"),
            std::string::npos);
}

TEST(SyncStateMessage, DivergedWinsThenMissingUpdatesThenLocalChanges) {
  // The first row has all three conditions and still reads as diverged. The last two show that an
  // unknown count is treated like 0; their starts run on past the full stop, so a text that goes
  // on to missing updates would not match.
  struct Case {
    CodeBranchFacts f;
    std::string_view start;
  } cases[] = {
      {facts(3, false, true, true), "Kavel says this project changed on this computer and another computer."},
      {facts(2, false, false, true), "Kavel says this computer has local project file changes and is missing"},
      {facts(0, false, false, true), "Kavel says this computer has local project file changes. Please"},
      {facts(std::nullopt, false, false, true), "Kavel says this computer has local project file changes. Please"},
  };
  for (const auto& c : cases) EXPECT_TRUE(sync_state_message(c.f).starts_with(c.start)) << sync_state_message(c.f);
}

TEST(DurabilityChip, FirstRuleThatAppliesWins) {
  // Rows built with this start from backup_kind 4, because a default HomeDurability stops at
  // "Checking backup" before the later rules are reached.
  auto with = [](auto&& adjust) {
    HomeDurability d;
    d.backup_kind = 4;
    adjust(d);
    return d;
  };
  using PKind = model::workspace::PublishHealth::Kind;
  // With 2 updates missing and no fast-forward, divergence or local edits give "Agent needed";
  // with neither, the label is "Updates available". A count of 1 drops the plural s. The state
  // string decides only in the last four rows, where branch and publishing raise nothing.
  struct Case {
    HomeDurability d;
    std::string label;
    ChipTone tone;
    std::string summary;  // "" not checked
  } cases[] = {
      {HomeDurability{}, "Checking backup", ChipTone::Pending,
       "Kavel has not recently checked whether your issues are saved elsewhere."},
      {with([](HomeDurability& d) { d.code_branch = facts(1, true, false, false); }), "Catch up - 1 update",
       ChipTone::Attention, "This computer is missing 1 update. Catch up can bring it current."},
      {with([](HomeDurability& d) { d.code_branch = facts(3, true, false, false); }), "Catch up - 3 updates",
       ChipTone::Attention, ""},
      {with([](HomeDurability& d) {
         // Backup kind 1 comes before the branch: four updates that could be caught up are not
         // offered.
         d.backup_kind = 1;
         d.code_branch = facts(4, true, false, false);
       }),
       "Not backed up", ChipTone::Attention, backup_status_text(BackupKind::NotBackedUp, "origin")},
      {with([](HomeDurability& d) { d.code_branch = facts(2, false, true, true); }), "Agent needed",
       ChipTone::Attention, "This computer and another copy both changed. Your agent needs to combine them."},
      {with([](HomeDurability& d) { d.code_branch = facts(2, false, false, true); }), "Agent needed",
       ChipTone::Attention, "This computer has local edits and is missing 2 updates. Your agent needs to sort that out."},
      {with([](HomeDurability& d) { d.code_branch = facts(2, false, false, false); }), "Updates available",
       ChipTone::Attention, "This computer is missing 2 updates."},
      {with([](HomeDurability& d) {
         // Fast-forward possible with 0 behind offers nothing to catch up, so the publish conflict
         // decides the label.
         d.code_branch = facts(0, true, false, false);
         d.publish_problem.kind = PKind::Conflict;
       }),
       "Issues need help", ChipTone::Attention, ""},
      {with([](HomeDurability& d) {
         d.publish_problem.kind = PKind::Deferred;
         d.publish_problem.consecutive_failures = 1;
       }),
       "Backup retrying", ChipTone::Pending,
       "Kavel tried to save this elsewhere but could not after 1 attempt. It will keep trying."},
      {with([](HomeDurability& d) {
         d.publish_problem.kind = PKind::Deferred;
         d.publish_problem.consecutive_failures = 5;
         // Escalation changes the label and raises the tone from pending to attention; the summary
         // keeps its form and just counts 5 attempts.
         d.publish_problem.escalated = true;
       }),
       "Backup stuck", ChipTone::Attention,
       "Kavel tried to save this elsewhere but could not after 5 attempts. It will keep trying."},
      {with([](HomeDurability& d) { d.state = "local"; }), "Not backed up", ChipTone::Attention, ""},
      {with([](HomeDurability& d) { d.state = "behind"; }), "Issue updates available", ChipTone::Attention, ""},
      {with([](HomeDurability& d) { d.state = "pending"; }), "Backing up", ChipTone::Pending, ""},
      {with([](HomeDurability& d) { d.state = "synced"; }), "Up to date", ChipTone::Ok,
       "This computer has the latest project files and issues."},
  };
  for (const auto& c : cases) {
    auto chip = durability_chip(c.d);
    EXPECT_EQ(chip.label, c.label);
    EXPECT_EQ(chip.tone, c.tone) << c.label;
    if (!c.summary.empty()) {
      EXPECT_EQ(chip.summary, c.summary) << c.label;
    }
  }
  EXPECT_EQ(chip_tone_word(ChipTone::Attention), "attention");
}

TEST(UpdateDetails, TitleSummaryAndExplanationByKindAndBoardResult) {
  auto outcome = [](Kind k, Store s) {
    CoordinationOutcome o;
    o.kind = k;
    o.store = git::StoreSyncOutcome::of(s);
    return o;
  };
  // The project half follows the kind, the board half mostly the store result: Pulled and Queued
  // read as updated, UpToDate as current, Conflict and Deferred as needing attention. The kind can
  // override that: NoRemote with an UpToDate store says the board needs attention, while Published
  // with a NoRemote store says it was updated.
  struct Case {
    CoordinationOutcome o;
    std::string title, summary, explain;
  } cases[] = {
      {outcome(Kind::Published, Store::NoRemote), "Project shared", "Project files: published. Kavel board: updated.",
       "Project files and the Kavel board were updated."},
      {outcome(Kind::NoRemote, Store::UpToDate), "Project files need attention",
       "Project files: need attention. Kavel board: needs attention.",
       "The Kavel board and project files need attention. Ask your agent to reconcile them."},
      {outcome(Kind::BehindDirty, Store::UpToDate), "Project files need attention",
       "Project files: need attention. Kavel board: current.",
       "The Kavel board is current, but project files need attention. Ask your agent to reconcile them."},
      {outcome(Kind::MainDiverged, Store::Pulled), "Project files need attention",
       "Project files: need attention. Kavel board: updated.",
       "Kavel updated the board, but project files need attention. Ask your agent to reconcile them."},
      {outcome(Kind::FastForwarded, Store::Conflict), "Project updated",
       "Project files: updated. Kavel board: needs attention.",
       "Project files were updated, but the Kavel board needs attention."},
      {outcome(Kind::MainInSync, Store::UpToDate), "Everything is current",
       "Project files: current. Kavel board: current.", "Project files and the Kavel board are current."},
      {outcome(Kind::MainInSync, Store::Queued), "Everything is current",
       "Project files: current. Kavel board: updated.",
       "Project files were already current, and the Kavel board was updated."},
      {outcome(Kind::MainInSync, Store::Deferred), "Everything is current",
       "Project files: current. Kavel board: needs attention.",
       "Project files are current, but the Kavel board needs attention."},
  };
  for (const auto& c : cases) {
    auto t = update_details_text(c.o);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.summary, c.summary);
    EXPECT_EQ(t.explain, c.explain) << c.summary;
    // The footer line and the overlay's summary say the same.
    EXPECT_EQ(model::services::lifecycle::board_status_line(c.o), c.summary);
  }
}

TEST(AgentSetupWord, UnhealthyWinsOverAnyScopeMix) {
  // One unhealthy entry is enough, whatever the others say. Otherwise a word naming the scope
  // needs entries that agree: two user entries give "globally", but user with repository gives the
  // plain "agents configured". No entries means unchecked, not healthy.
  struct Case {
    std::vector<AgentSetupEntry> entries;
    std::string_view word;
  } cases[] = {
      {{}, "agent setup unchecked"},
      {{{"user", true}, {"both", false}}, "agent setup needs attention"},
      {{{"user", true}, {"user", true}}, "agents configured globally"},
      {{{"repository", true}}, "agents configured through repo"},
      {{{"both", true}}, "agents configured globally + repo"},
      {{{"user", true}, {"repository", true}}, "agents configured"},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_setup_word(c.entries), c.word);
}

TEST(ClipboardScript, TheTextEntersOnlyAsAnEscapedStringLiteral) {
  // Holds a closing quote, a script end tag, a backslash, a newline and the separators U+2028 and
  // U+2029, which can end a string literal or the script around it if left as they are.
  const std::string hostile =
      "end\"; alert(1); \"</script><script>x()</script>\\\n\xe2\x80\xa8line\xe2\x80\xa9para";
  const std::string script = clipboard_copy_script(hostile);
  EXPECT_EQ(script.find("</"), std::string::npos);
  EXPECT_EQ(script.find("\xe2\x80\xa8"), std::string::npos);
  EXPECT_EQ(script.find("\xe2\x80\xa9"), std::string::npos);
  // The literal reads back as the very text.
  const auto start = script.find("var t=") + 6;
  // The 6 added to start is the length of "var t=", so the slice is the literal alone, quotes
  // included. It is parsed as JSON, which proves the escapes lose nothing of the text.
  const auto end = script.find(";if(navigator");
  auto parsed = core::parse_json(script.substr(start, end - start));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->get<std::string>(), hostile);
  // Text that is not UTF-8 cannot be encoded: the empty literal.
  const std::string broken = clipboard_copy_script("\xff\xfe");
  // A failed encoding still gives a complete script, one that copies an empty text.
  EXPECT_NE(broken.find("var t=\"\";"), std::string::npos);
}

}  // namespace
