// Commit message composition and contract sections.
#include "model/services/issues/commit_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model::services::issues {

using namespace records;

namespace {

// Pins the exact text commit_message builds from an issue, and how parse_contract_sections cuts a
// resolution into labelled parts. The helper fills just the four given fields, so the rest of an
// issue stays at its defaults. A message has a type, an optional scope from the id prefix and a
// subject, then optional body paragraphs and a closing Issue line, with blank lines between them.
WorkspaceIssue issue(std::string id, std::vector<std::string> labels, std::string title, std::string resolution) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.labels = std::move(labels);
  i.title = std::move(title);
  i.resolution = std::move(resolution);
  return i;
}

// A label can decide the type, with the id prefix as fallback: cleanup on CLI-02 gives
// refactor(cli), while ux on FEAT-12 matches nothing and gives feat(feat). Whitespace is collapsed
// in the subject but not in the body, so the tab in the cache case survives there.
TEST(CommitMessage, Table) {
  struct Case {
    std::string name;
    WorkspaceIssue issue;
    std::string message;
  };
  const std::vector<Case> cases{
      {"table order beats label order", issue("FIX-01", {"Docs", "FIX"}, "Title", ""),
       "fix(fix): Title\n\nIssue: FIX-01"},
      {"cleanup is refactor", issue("CLI-02", {"cleanup"}, "Tidy", ""), "refactor(cli): Tidy\n\nIssue: CLI-02"},
      {"category as type", issue("FEAT-12", {"ux"}, "New thing", ""), "feat(feat): New thing\n\nIssue: FEAT-12"},
      {"unknown category", issue("PLAT-03", {}, "Platform", ""), "chore(plat): Platform\n\nIssue: PLAT-03"},
      {"bare number has no scope", issue("42", {}, "Numbered", ""), "chore: Numbered\n\nIssue: 42"},
      {"ISS has no scope", issue("ISS-07", {"perf"}, "Faster", ""), "perf: Faster\n\nIssue: ISS-07"},
      {"what changed subject, body kept", issue("FIX-02", {}, "T", "**What changed:** Use  the\tcache\n**Why:** slow"),
       "fix(fix): Use the cache\n\nUse  the\tcache\n\nslow\n\nIssue: FIX-02"},
      {"colon behind stars", issue("FIX-03", {}, "T", "**What changed**: moved it"),
       "fix(fix): moved it\n\nmoved it\n\nIssue: FIX-03"},
      {"value on following lines", issue("FIX-04", {}, "T", "**What changed:**\n\n  first line\nsecond"),
       "fix(fix): first line\n\nfirst line\nsecond\n\nIssue: FIX-04"},
      {"no what changed: title and why", issue("FIX-05", {}, "The  title", "**Why:** because\n**Handoff:** none"),
       "fix(fix): The title\n\nbecause\n\nIssue: FIX-05"},
      {"neither section", issue("FIX-06", {}, "Only title", "intro\n**Handoff:** x"),
       "fix(fix): Only title\n\nIssue: FIX-06"},
      {"text before the first field is ignored", issue("FIX-07", {}, "T", "preamble\r\n**What changed:** a\r\n"),
       "fix(fix): a\n\na\n\nIssue: FIX-07"},
      {"first what changed wins", issue("FIX-08", {}, "T", "**what changed:** one\n**What changed:** two"),
       "fix(fix): one\n\none\n\nIssue: FIX-08"},
  };
  for (const auto& c : cases) EXPECT_EQ(commit_message(c.issue), c.message) << c.name;
}

TEST(CommitMessage, Sections) {
  // Trailing blank lines are cut from a value while inner indentation stays. A line with opening
  // stars but no closing stars and colon does not start a field, so it joins the value above it.
  const auto sections = parse_contract_sections("ignored\n**A:** one\n  more\n\n**B** : two\n**not a field\n");
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0], (ContractSection{"A", "one\n  more"}));
  EXPECT_EQ(sections[1], (ContractSection{"B", "two\n**not a field"}));
}

}  // namespace
}  // namespace model::services::issues
