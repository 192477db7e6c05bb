// Decision records: input checks with their exact texts, edits,
// supersession, the ADR document and its file, and governing decisions.
#include "model/services/decisions/decision_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "model/services/decisions/adr.hpp"
#include "service_fixture.hpp"

namespace {
using namespace model::records;
using namespace model::workspace;
using namespace model::services::decisions;

// Gives "ok" or the error text, which lets tables of cases hold the expected outcome as a plain
// string.
std::string err(const core::Status& s) { return s ? "ok" : s.error().message; }

// Builds a minimal record whose title follows from its id. Fields not set here, such as the
// problem, stay at their defaults, and later checks rely on that.
Decision dec(std::string id, DecisionStatus status = DecisionStatus::Proposed, std::vector<std::string> tags = {}) {
  Decision d;
  d.decision_id = id;
  d.title = "Title " + id;
  d.status = status;
  d.tags = std::move(tags);
  d.decision = "None.";
  return d;
}

TEST(DecisionInput, SizesLabelsAndIds) {
  NewDecision input;
  input.title = "T";
  // Exactly 200 characters is still allowed; the limit is inclusive.
  input.decision = std::string(200, 'x');
  EXPECT_TRUE(check_decision_new_sizes(input).empty());
  // The outer spaces are not counted, and "é" counts as one character although it takes two bytes
  // in UTF-8: 200 + 1 = 201, which is over by 1.
  input.decision = " " + std::string(200, 'x') + "é ";
  input.problem = std::string(601, 'p');
  auto v = check_decision_new_sizes(input);
  // Both oversized fields are reported by one call, the decision first, so a user can fix them
  // together.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].message,
            "ADR Decision field is 201 chars; limit is 200 (over by 1). Keep ADRs compact (DEC-12 / ADR-009); move "
            "longer prose to Supporting Note.");
  EXPECT_EQ(v[1].field, "problem");
  EXPECT_EQ(v[0].overage, 1u);

  struct L { std::vector<std::string> tags; std::string expected; };
  // Six labels are refused by count, before it matters whether they are known. Within the limit,
  // unknown labels are returned separately instead of failing the call, and case matters: "Git" is
  // dropped while "git" is kept.
  for (const auto& l : std::vector<L>{{{"a", "b", "c", "d", "e", "f"}, "too many decision labels: 6 given, max is 5"},
                                      {{"git", "Git", "x", "store", "ui"}, "git,store,ui|Git,x"}}) {
    auto r = check_decision_labels(l.tags);
    // Joins the two result lists as "kept|dropped", so one string covers both lists and their
    // order.
    std::string got = r ? "" : r.error().message;
    if (r) {
      for (auto& t : r->first) got += (got.empty() ? "" : ",") + t;
      got += "|";
      for (std::size_t i = 0; i < r->second.size(); ++i) got += (i ? "," : "") + r->second[i];
    }
    EXPECT_EQ(got, l.expected);
  }
  EXPECT_EQ(decision_label_list(),
            "agent-surface, durability, git, land-gate, people, plan, product, safety, scope, store, tooling, ui, "
            "workflow");

  // An id becomes part of a file name in export_adr, so path separators and dots are refused, as
  // is an empty id.
  struct I { const char* id; const char* expected; };
  for (auto i : std::vector<I>{{"DEC-01", "ok"}, {"adr_7", "ok"},
                               {"../x", "Invalid decision id '../x': use only letters, digits, '-' and '_'."},
                               {"a/b", "Invalid decision id 'a/b': use only letters, digits, '-' and '_'."},
                               {"", "Invalid decision id '': use only letters, digits, '-' and '_'."}})
    EXPECT_EQ(err(check_decision_id(i.id)), i.expected);
}

// All steps share one list, so the order matters: the supersede checks act on records the edits
// have already touched.
TEST(DecisionEdits, EditSupersedeAccept) {
  std::vector<Decision> list = {dec("DEC-01"), dec("DEC-02"), dec("DEC-03", DecisionStatus::Accepted)};
  DecisionEdit only_tags;
  // An unknown label in an edit is dropped without an error, and fields left unset in the edit
  // keep their values.
  only_tags.tags = std::vector<std::string>{"plan", "bogus"};
  ASSERT_EQ(err(decision_edit(list, "DEC-01", only_tags)), "ok");
  EXPECT_EQ(list[0].tags, std::vector<std::string>{"plan"});
  EXPECT_EQ(list[0].title, "Title DEC-01");
  // A valid change is paired with an invalid one. The problem must stay empty afterwards, because
  // a refused edit may not leave half of itself behind.
  DecisionEdit blank_title;
  blank_title.title = "  ";
  blank_title.problem = "changed";
  EXPECT_EQ(err(decision_edit(list, "DEC-01", blank_title)), "Decision title must not be empty");
  EXPECT_EQ(list[0].problem, "");
  // Lookup by id is case-sensitive here, unlike the decision references of an issue, where
  // "dec-03" finds DEC-03.
  EXPECT_EQ(err(decision_edit(list, "dec-01", {})), "Decision dec-01 not found");

  struct S { const char* replaced; const char* replacement; const char* expected; };
  // Either side may be the missing one, and the message names the id that was not found.
  for (auto s : std::vector<S>{{"DEC-09", "DEC-01", "Decision DEC-09 not found"},
                               {"DEC-01", "DEC-09", "Decision DEC-09 not found"},
                               {"DEC-01", "DEC-01", "Decision DEC-01 cannot supersede itself"}})
    EXPECT_EQ(err(supersede_decision(list, s.replaced, s.replacement)), s.expected);
  // The three refused calls must not have set the link.
  EXPECT_FALSE(list[0].superseded_by);
  ASSERT_EQ(err(supersede_decision(list, "DEC-01", "DEC-02")), "ok");
  // Superseding the same decision again is allowed and the newer replacement takes over the
  // forward link. DEC-02 keeps its own back link, so two decisions then name DEC-01 as the one
  // they supersede.
  ASSERT_EQ(err(supersede_decision(list, "DEC-01", "DEC-03")), "ok");
  EXPECT_EQ(list[0].status, DecisionStatus::Superseded);
  EXPECT_EQ(list[0].superseded_by, "DEC-03");
  EXPECT_EQ(list[1].supersedes, "DEC-01");
  EXPECT_EQ(list[2].supersedes, "DEC-01");
  EXPECT_EQ(err(accept_decision(list, "DEC-01")), "Decision DEC-01 is superseded and cannot be accepted");
  EXPECT_EQ(err(accept_decision(list, "DEC-02")), "ok");
  EXPECT_EQ(list[1].status, DecisionStatus::Accepted);
}

// decision_new returns a record with the next id but does not add it to the workspace; the caller
// appends and saves it.
TEST(DecisionEdits, NewOnARealWorkspace) {
  service_test::TempWorkspace tmp;
  auto ws = tmp.open();
  NewDecision input;
  input.title = "  Keep plans small ";
  input.tags = {"plan", "nope"};
  // The title is trimmed, the unknown label is dropped and the omitted problem is filled with
  // "None.".
  auto d = decision_new(ws, input, "2026-04-01T12:00:00Z");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(d->decision_id, "DEC-01");
  EXPECT_EQ(d->title, "Keep plans small");
  EXPECT_EQ(d->problem, "None.");
  EXPECT_EQ(d->tags, std::vector<std::string>{"plan"});
  ws.decisions.push_back(*d);
  ASSERT_TRUE(save_workspace(ws));
  // Reopening proves that the record reached the store, and the next id then follows from what was
  // loaded: DEC-01 exists, so DEC-02 is given.
  auto again = tmp.open();
  ASSERT_EQ(again.decisions.size(), 1u);
  EXPECT_EQ(decision_new(again, input, "x")->decision_id, "DEC-02");
  input.title = " ";
  EXPECT_EQ(decision_new(again, input, "x").error().message, "Decision title must not be empty");
}

TEST(AdrDocument, RendersAndExports) {
  Decision d = dec("DEC-07", DecisionStatus::Superseded, {});
  d.title = "Use Git refs for the store (phase one) and more words here";
  // Empty text has to render as "None.", so every heading of the document appears even for a
  // sparse record. Only the date part of the timestamp is printed.
  d.decision = "";
  d.recorded_at = "2026-04-01T12:00:00Z";
  d.superseded_by = "DEC-09";
  d.related_issues = {"FIX-01", "FIX-02"};
  EXPECT_EQ(decision_adr_markdown(d),
            "## DEC-07: Use Git refs for the store (phase one) and more words here\n\n**Status:** SUPERSEDED\n**Date:** "
            "2026-04-01\n**Superseded by:** DEC-09\n\n### Decision\n\nNone.\n\n### Problem\n\nNone.\n\n### "
            "Scope\n\nNone.\n\n### Rule\n\nNone.\n\n### Consequences\n\nNone.\n\n### Alternatives "
            "Rejected\n\nNone.\n\n### Operational Impact\n\nNone.\n\n### Links\n\n- Related issues: FIX-01, FIX-02\n- "
            "Related files: None.\n- Tags: None.\n- Supersedes: None.\n- Superseded by: DEC-09\n");

  struct Slug { const char* title; const char* slug; };
  // Long titles are cut short, and characters other than ASCII letters and digits do not survive.
  // A title without any can leave just "-" or nothing at all, so callers cannot count on a
  // readable slug.
  for (auto s : std::vector<Slug>{{"Use Git refs for the store (phase one) and more", "use-git-refs-for-the-store"},
                                  {"!!! ...", "-"}, {"?", ""}, {"Café au lait", "caf-au-lait"}})
    EXPECT_EQ(adr_slug(s.title), s.slug) << s.title;

  service_test::TempWorkspace tmp;
  // Nothing in this test creates these folders, so the export has to make them itself.
  auto folder = tmp.root() / "adr" / "out";
  auto path = export_adr(d, folder);
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, folder / "DEC-07-use-git-refs-for-the-store.md");
  std::ifstream in(*path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), decision_adr_markdown(d));

  // Joined to the folder adr/out, this id would climb two levels and land in the workspace root,
  // which is the path checked below. The id must be refused before any file is written.
  d.decision_id = "../../escape";
  EXPECT_EQ(export_adr(d, folder).error().message,
            "Invalid decision id '../../escape': use only letters, digits, '-' and '_'.");
  EXPECT_FALSE(std::filesystem::exists(tmp.root() / "escape-use-git-refs-for-the-store.md"));
}

// Only accepted decisions without a successor can govern. For this issue DEC-01 matches by label
// and DEC-03 by reference, both ignoring case; DEC-02 matches neither, DEC-04 has a successor and
// DEC-05 is only proposed.
TEST(AdrDocument, GoverningDecisions) {
  auto a = dec("DEC-01", DecisionStatus::Accepted, {"store"});
  // Line breaks and runs of spaces collapse to single spaces, so each decision fills one line of
  // the block.
  a.decision = "Line one\n  line   two";
  auto b = dec("DEC-02", DecisionStatus::Accepted, {"ui"});
  // A blank decision text falls back to the title, as the DEC-02 entry below shows, whereas a
  // literal "None." is printed as it is.
  b.decision = " ";
  auto c = dec("DEC-03", DecisionStatus::Accepted);
  auto gone = dec("DEC-04", DecisionStatus::Accepted, {"store"});
  gone.superseded_by = "DEC-01";
  std::vector<Decision> list = {a, b, c, gone, dec("DEC-05", DecisionStatus::Proposed, {"store"})};
  WorkspaceIssue issue;
  issue.labels = {"Store"};
  issue.decision_refs = {"dec-03"};
  EXPECT_EQ(governing_decisions_block(list, issue),
            "Governing decisions — review before proposing changes; never contradict an ACCEPTED ADR.\nFull text: "
            "`kavel decision show <id>`\n  [DEC-01] Line one line two\n  [DEC-03] None.");
  // An issue with no labels and no references gets every decision in force, here DEC-01, DEC-02
  // and DEC-03.
  WorkspaceIssue unrelated;
  auto all = governing_decisions_for(list, unrelated);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1], (GoverningDecision{"DEC-02", "Title DEC-02"}));
  // With nothing accepted there is no block at all, so a caller does not print a heading over an
  // empty list.
  EXPECT_EQ(accepted_decisions_block({dec("DEC-05")}), std::nullopt);
  EXPECT_EQ(decision_list_line(a), "[DEC-01] ACCEPTED     Title DEC-01  [store]\n");
}

}  // namespace
