/*
 * Table-driven checks of the text, colour and ordering rules behind label chips, section headings
 * and the topic and category filters. Inputs are written inline, and results are compared as plain
 * values or, for built elements, as the exact HTML from view::render_html, so a change in
 * attribute or child order also fails. The only state carried from one step to the next is the set
 * of starred labels, which toggle_star edits in place and sorted_topics reads.
 */
#include "ui/screens/labels.hpp"

#include <gtest/gtest.h>

namespace ui::screens {
namespace {

using Strings = std::vector<std::string>;

TEST(LabelTone, IsStableAndFoldsOnlyAsciiCaseAfterTrimmingUnicodeSpace) {
  struct Case {
    std::string label;
    std::string_view tone;
  };
  const std::string ideographic = "\xe3\x80\x80";
  // The two accented rows differ only in case yet expect different tones, because bytes outside
  // ASCII are not folded. Their literals are split since B and b are hex digits and would
  // otherwise extend the escape.
  const Case cases[] = {
      {"feat", "t-blue-a"},          {"Feat", "t-blue-a"},          {" feat ", "t-blue-a"},
      {"fix", "t-teal-b"},           {"docs", "t-teal-b"},          {"ux", "t-teal-a"},
      {"a", "t-orange-b"},           {"b", "t-pink-b"},             {"urgent", "t-orange-b"},
      {"multi-agent", "t-purple-b"}, {"", "t-ink"},                 {"   ", "t-ink"},
      {"\xc3\x84" "B", "t-purple-c"}, {"\xc3\xa4" "b", "t-teal-c"}, {ideographic + "feat" + ideographic, "t-blue-a"},
      {std::string(24, 'z'), "t-yellow-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(label_tone_class(c.label), c.tone) << "[" << c.label << "]";
}

TEST(LabelTone, SwatchColourIsTheToneFamily) {
  // The swatch drops the tone's final letter, so t-teal-b gives var(--teal). A blank label, whose
  // tone is t-ink, maps to var(--ink3).
  const std::pair<std::string, std::string_view> cases[] = {
      {"feat", "var(--blue)"}, {"fix", "var(--teal)"}, {"urgent", "var(--orange)"},
      {"multi-agent", "var(--purple)"}, {" ", "var(--ink3)"}, {"b", "var(--pink)"}};
  for (const auto& [label, colour] : cases) EXPECT_EQ(label_swatch_color(label), colour) << label;
}

TEST(LabelList, ShowsCatalogueLabelsAsStoredWithoutTrimming) {
  // The lookup here does not trim, so " feat" is dropped although label_tone_class would give it
  // the tone of "feat".
  auto chips = label_list({"frontend", "UX", "feat", " feat"});
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_EQ(view::render_html(chips[0]), "<span class=\"label t-teal-a\">UX</span>");
  EXPECT_EQ(view::render_html(chips[1]), "<span class=\"label t-blue-a\">feat</span>");
  EXPECT_TRUE(label_list({}).empty());
  EXPECT_TRUE(label_list({"frontend", "core"}).empty());
}

TEST(SectionTitle, PutsTheRuleAfterTheChildrenAndTheMetaLast) {
  std::vector<view::Node> children;
  children.push_back(view::el("div").cls("tabs"));
  EXPECT_EQ(view::render_html(section_title("Filter by topic", std::nullopt, std::move(children))),
            "<h2 class=\"section-title\">Filter by topic<div class=\"tabs\"></div><span class=\"rule\"></span></h2>");
  EXPECT_EQ(view::render_html(section_title("Filter by work", std::string("6 tags"))),
            "<h2 class=\"section-title\">Filter by work<span class=\"rule\"></span><span class=\"meta\">6 tags</span></h2>");
}

TEST(FilterRules, TopicAndCategoryTogglesIgnoreAsciiCase) {
  struct Case {
    Strings current;
    std::string clicked;
    bool multi;
    Strings want;
  };
  // Without multi, clicking the selected topic clears it and clicking another replaces it. With
  // multi, "API" removes the stored "api" and leaves "ux".
  const Case topics[] = {
      {{"UX"}, "ux", false, {}},
      {{"ux"}, "api", false, {"api"}},
      {{"ux"}, "api", true, {"ux", "api"}},
      {{"ux", "api"}, "API", true, {"ux"}},
      {{}, "feat", true, {"feat"}},
  };
  for (const auto& c : topics)
    EXPECT_EQ(toggle_topic_selection(c.current, c.clicked, c.multi), c.want) << c.clicked << " multi=" << c.multi;
  EXPECT_EQ(toggle_category_selection({"FIX"}, "DOC"), (Strings{"FIX", "DOC"}));
  EXPECT_EQ(toggle_category_selection({"fix", "DOC"}, "FIX"), (Strings{"DOC"}));
}

TEST(FilterRules, TopicOrderKeepsStarredInFrontAndIsStable) {
  // "fix" and "Api" tie at 4, so sorting by frequency must keep their input order, while
  // alphabetical order ignores case and puts "Api" first.
  const std::vector<TopicCount> topics = {{"ux", 5}, {"fix", 4}, {"Api", 4}, {"feat", 2}, {"api2", 1}};
  auto labels = [](const std::vector<TopicCount>& list) {
    Strings out;
    for (const auto& t : list) out.push_back(t.label);
    return out;
  };
  std::set<std::string> starred;
  toggle_star(starred, "FEAT");
  EXPECT_TRUE(is_starred(starred, "feat"));
  EXPECT_EQ(labels(sorted_topics(topics, TopicSortMode::Frequency, starred)),
            (Strings{"feat", "ux", "fix", "Api", "api2"}));
  EXPECT_EQ(labels(sorted_topics(topics, TopicSortMode::Alphabetical, starred)),
            (Strings{"feat", "Api", "api2", "fix", "ux"}));
  // This mode filters as well as sorts: unstarred topics disappear.
  EXPECT_EQ(labels(sorted_topics(topics, TopicSortMode::Starred, starred)), (Strings{"feat"}));
  EXPECT_TRUE(sorted_topics(topics, TopicSortMode::Starred, {}).empty());
  toggle_star(starred, "feat");
  EXPECT_TRUE(starred.empty());
}

TEST(FilterRules, CountersAndOverlayPages) {
  EXPECT_EQ(match_text(0), "No matches");
  EXPECT_EQ(match_text(1), "1 match");
  EXPECT_EQ(match_text(5), "5 matches");
  // A page holds 50 topics, and zero topics still count as one page.
  const std::pair<std::size_t, std::size_t> pages[] = {{0, 1}, {50, 1}, {51, 2}, {100, 2}, {101, 3}};
  for (auto [topics, want] : pages) EXPECT_EQ(topic_page_count(topics), want) << topics;
  // Page indexes start at 0, so with 100 topics index 2 is clamped to 1.
  EXPECT_EQ(shown_topic_page(2, 100), 1u);
  EXPECT_EQ(shown_topic_page(0, 0), 0u);
}

}  // namespace
}  // namespace ui::screens
