/*
 * Pins down the rules behind the decision form, the history view and the rendered sections. Most
 * tests are tables of inputs with expected results, looped over with EXPECT checks, so one failing
 * row does not hide the rest. The record() helper supplies decisions with fixed text and a fixed
 * time, so no result depends on the clock.
 */
#include "ui/decisions/decision_draft.hpp"

#include <gtest/gtest.h>

#include "ui/decisions/section_markdown.hpp"
#include "ui/view/element.hpp"

namespace ui::decisions {
namespace {

// Only the id and status vary; tests set further fields on the returned copy when they need them.
Decision record(std::string id, DecisionStatus status = DecisionStatus::Proposed) {
  Decision d;
  d.decision_id = std::move(id);
  d.title = "Use flock";
  d.decision = "Use flock.";
  d.status = status;
  d.recorded_at = "2026-01-02T10:00:00Z";
  return d;
}

TEST(DecisionDraft, NewAndFromRecordAndTheListRule) {
  const DecisionDraft fresh = new_decision_draft();
  // The main text sections start as "None.", whereas the supporting note checked below starts
  // empty.
  for (const auto* text : {&fresh.decision, &fresh.problem, &fresh.scope, &fresh.rule, &fresh.consequences,
                           &fresh.alternatives_rejected, &fresh.operational_impact})
    EXPECT_EQ(*text, "None.");
  EXPECT_EQ(fresh.supporting_note, "");
  EXPECT_EQ(fresh.status, "proposed");

  Decision r = record("DEC-1", DecisionStatus::Accepted);
  r.tags = {"ui", "store"};
  r.related_files = {"a.cpp"};
  // Lists turn into one comma-separated string, and the empty related_issues list becomes an empty
  // string.
  const DecisionDraft d = decision_draft_from_record(r);
  EXPECT_EQ(d.tags, "ui, store");
  EXPECT_EQ(d.related_issues, "");
  EXPECT_EQ(d.related_files, "a.cpp");
  EXPECT_EQ(d.status, "accepted");
  EXPECT_EQ(d.supersede_id, "");

  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // Items are trimmed and blank ones dropped: "ui, ,store," splits into "ui", " ", "store" and "",
  // of which two survive. Spaces inside an item stay, so a path containing them remains whole.
  for (const auto& c : std::vector<Case>{{"ui, ,store,", {"ui", "store"}},
                                         {"  one path with spaces ", {"one path with spaces"}},
                                         {"", {}},
                                         {"a,b,,c", {"a", "b", "c"}}})
    EXPECT_EQ(split_form_list(c.text), c.items) << c.text;
}

TEST(DecisionDraft, StatusWordsParseAndLook) {
  struct Case {
    std::string text;
    std::optional<DecisionStatus> status;
  };
  // Letter case and surrounding spaces do not matter. An empty word is an error and does not fall
  // back to proposed.
  for (const auto& c : std::vector<Case>{{"proposed", DecisionStatus::Proposed},
                                         {" Accepted ", DecisionStatus::Accepted},
                                         {"SUPERSEDED", DecisionStatus::Superseded},
                                         {"done", std::nullopt},
                                         {"", std::nullopt}}) {
    auto parsed = parse_decision_status(c.text);
    EXPECT_EQ(parsed.has_value(), c.status.has_value()) << c.text;
    // Guards the dereferences; a mismatch in presence has already been reported by the check
    // above.
    if (parsed && c.status) {
      EXPECT_EQ(*parsed, *c.status);
    }
    if (!parsed) {
      EXPECT_EQ(parsed.error().message,
                "Unknown decision status '" + c.text + "'; expected: proposed, accepted, superseded");
    }
  }
  struct Look {
    DecisionStatus status;
    std::string word, suffix, accent;
  };
  for (const auto& l : std::vector<Look>{{DecisionStatus::Proposed, "PROPOSED", "proposed", "var(--orange)"},
                                         {DecisionStatus::Accepted, "ACCEPTED", "accepted", "var(--green)"},
                                         {DecisionStatus::Superseded, "SUPERSEDED", "superseded", "var(--ink4)"}}) {
    auto look = decision_status_look(l.status);
    EXPECT_EQ(look.word, l.word);
    EXPECT_EQ(look.suffix, l.suffix);
    EXPECT_EQ(look.accent, l.accent);
  }
}

TEST(DecisionDraft, PreviewOrderPagingAndCounts) {
  DecisionDraft draft = new_decision_draft();
  draft.title = "  Spaced  ";
  // The preview tolerates an unknown status word and shows proposed, while parse_decision_status
  // reports an error for such a word.
  draft.status = "nonsense";
  draft.tags = "a, ,b,";
  // With no existing record, the preview uses a placeholder id and takes the time passed in.
  const Decision fresh = preview_record(draft, nullptr, "2026-05-05T00:00:00Z");
  EXPECT_EQ(fresh.decision_id, "DEC-NEW");
  EXPECT_EQ(fresh.title, "Spaced");
  EXPECT_EQ(fresh.status, DecisionStatus::Proposed);
  EXPECT_EQ(fresh.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fresh.recorded_at, "2026-05-05T00:00:00Z");
  Decision old = record("DEC-4");
  old.superseded_by = "DEC-5";
  draft.status = "accepted";
  // With an existing record, the id, the replacement link and the recorded time come from it, so
  // "now" is ignored. The status still comes from the draft.
  const Decision edited = preview_record(draft, &old, "now");
  EXPECT_EQ(edited.decision_id, "DEC-4");
  EXPECT_EQ(edited.status, DecisionStatus::Accepted);
  EXPECT_EQ(edited.superseded_by, "DEC-5");
  EXPECT_EQ(edited.recorded_at, old.recorded_at);

  // Ids sort by their number. Plain text order would put DEC-10 between DEC-1 and DEC-2.
  auto sorted = decisions_in_history_order({record("DEC-2"), record("DEC-10"), record("DEC-1")});
  EXPECT_EQ(sorted[0].decision_id, "DEC-1");
  EXPECT_EQ(sorted[1].decision_id, "DEC-2");
  EXPECT_EQ(sorted[2].decision_id, "DEC-10");

  struct Width {
    double width;
    std::size_t size;
  };
  // The size steps up at 1104, 1266 and 1428, which lie 162 apart, and the rows on either side fix
  // each edge. The widest row still gives 7. A zero or negative width gives 5, not the 4 of a
  // narrow view.
  for (const auto& w : std::vector<Width>{{0, 5}, {-3, 5}, {800, 4}, {1103, 4}, {1104, 5}, {1200, 5}, {1265, 5},
                                          {1266, 6}, {1427, 6}, {1428, 7}, {4000, 7}})
    EXPECT_EQ(history_page_size(w.width), w.size) << w.width;
  // An empty history still has one page, and a partly filled last page counts: 11 items at 5 per
  // page need 3.
  EXPECT_EQ(history_page_count(0, 5), 1u);
  EXPECT_EQ(history_page_count(10, 5), 2u);
  EXPECT_EQ(history_page_count(11, 5), 3u);

  auto counts = count_decisions({record("A", DecisionStatus::Accepted), record("B"), record("C"),
                                 record("D", DecisionStatus::Superseded)});
  EXPECT_EQ(counts.accepted, 1u);
  EXPECT_EQ(counts.proposed, 2u);
  EXPECT_EQ(counts.superseded, 1u);
}

TEST(DecisionDraft, TheRecordedDateIsTheFirstTenCharacters) {
  struct Case {
    std::string stamp, date;
  };
  // Characters are counted, not bytes. In the fifth row each accented letter takes two bytes, so
  // the ten characters kept are twelve bytes long. In the last row the tenth character is a
  // three-byte dash, which must not be cut in the middle.
  for (const auto& c : std::vector<Case>{{"2025-03-14T09:30:00Z", "2025-03-14"},
                                         {"2025-03-14", "2025-03-14"},
                                         {"2025-3-1", "2025-3-1"},
                                         {"", ""},
                                         {"\xc3\xa9t\xc3\xa9 2025-03-14", "\xc3\xa9t\xc3\xa9 2025-0"},
                                         {"2025-03-1\xe2\x80\x94x", "2025-03-1\xe2\x80\x94"}})
    EXPECT_EQ(recorded_date(c.stamp), c.date) << c.stamp;
}

TEST(DecisionDraft, TheHistoryCardNoteIsTheFirstLineThatIsNotBlank) {
  struct Case {
    std::string decision, problem, note, shown;
  };
  // The rows walk the fallback order: decision, then problem, then note, then a fixed sentence. A
  // field holding only blank lines counts as empty, and the chosen line is trimmed, including its
  // carriage return.
  const std::vector<Case> cases = {
      {"  \r\n\t\n  Use flock  \r\nmore", "p", "n", "Use flock"},
      {" \n ", "Locks leak\r\n", "n", "Locks leak"},
      {"", "", "\n\nSee the thread", "See the thread"},
      {"", " ", "\r\n", "No decision recorded yet."},
      {"None.", "p", "n", "None."},  // no "None." rule on the card
  };
  for (const auto& c : cases) {
    Decision d;
    d.decision = c.decision;
    d.problem = c.problem;
    d.supporting_note = c.note;
    EXPECT_EQ(history_card_note(d), c.shown) << c.decision;
  }
  // Without any line the result is unset, not an empty string.
  EXPECT_EQ(first_nonblank_line(""), std::nullopt);
  EXPECT_EQ(first_nonblank_line("a\r"), "a");
}

TEST(SectionMarkdown, LinksKeepOnlySafeTargetsAndRawHtmlStaysText) {
  struct Case {
    std::string name, markdown, html;
  };
  // The HTML is compared as an exact string, so attribute order and escaping count. Links with
  // http or mailto targets keep their anchor, while javascript, file and relative ones are reduced
  // to their text. Raw HTML comes out escaped, both within a paragraph and as a block of its own.
  const std::vector<Case> cases = {
      {"a paragraph with emphasis", "Use *flock* and **locks**.", "<div class=\"md\"><p>Use <em>flock</em> and <strong>locks</strong>.</p></div>"},
      {"http link", "[site](https://example.org/a?b=1&c=2)",
       "<div class=\"md\"><p><a href=\"https://example.org/a?b=1&amp;c=2\" rel=\"noopener noreferrer\" "
       "target=\"_blank\">site</a></p></div>"},
      {"mailto link", "[me](mailto:a@example.org)",
       "<div class=\"md\"><p><a href=\"mailto:a@example.org\" rel=\"noopener noreferrer\" target=\"_blank\">me</a></p></div>"},
      {"javascript link shows as its text", "[x](javascript:alert(1))", "<div class=\"md\"><p>x</p></div>"},
      {"a file link shows as its text", "[x](file:///etc/passwd)", "<div class=\"md\"><p>x</p></div>"},
      {"a relative link shows as its text", "[x](../secret)", "<div class=\"md\"><p>x</p></div>"},
      {"a data image shows as its alt", "![pic](data:image/png;base64,AAA)", "<div class=\"md\"><p>pic</p></div>"},
      {"inline raw html is escaped", "a <script>alert(1)</script> b",
       "<div class=\"md\"><p>a &lt;script&gt;alert(1)&lt;/script&gt; b</p></div>"},
      {"block raw html is escaped", "<img src=x onerror=alert(1)>",
       "<div class=\"md\"><p class=\"md-raw\">&lt;img src=x onerror=alert(1)&gt;</p></div>"},
      {"lists and code", "- one\n- `two`\n\n```\nx < y\n```",
       "<div class=\"md\"><ul><li>one</li><li><code>two</code></li></ul><pre><code>x &lt; y\n</code></pre></div>"},
      {"a table and strike-through", "| a | b |\n|---|---|\n| 1 | ~~2~~ |",
       "<div class=\"md\"><table><thead><tr><th>a</th><th>b</th></tr></thead><tr><td>1</td><td><del>2</del></td></tr></table></div>"},
  };
  // The row name is printed on failure, since the long HTML strings are hard to tell apart.
  for (const auto& c : cases) EXPECT_EQ(view::render_html(section_markdown(c.markdown)), c.html) << c.name;
}

}  // namespace
}  // namespace ui::decisions
