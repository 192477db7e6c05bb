// Labels as the desktop shows them: a stable colour tone from the label
// text alone, chips of the catalogue labels, panel section titles, and the
// rules of the top bar's label filters (selection toggles, topic order,
// counters and the overlay's pages), all pure.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ui/view/element.hpp"

namespace ui::screens {

// One of "t-{blue,orange,pink,teal,yellow,purple}-{a,b,c}", or "t-ink" for a
// label blank after trimming Unicode white space. ASCII letters only are
// folded, so "Feat" and "feat" share a tone.
[[nodiscard]] std::string_view label_tone_class(std::string_view label);
// The tone family as a colour: "var(--blue)" ... , "var(--ink3)" for t-ink.
[[nodiscard]] std::string_view label_swatch_color(std::string_view label);

// h2.section-title: the title, `children`, span.rule, then span.meta when given.
[[nodiscard]] view::Node section_title(std::string_view title, const std::optional<std::string>& meta,
                                       std::vector<view::Node> children = {});
// span "label <tone>" holding the label as stored.
[[nodiscard]] view::Node label_chip(std::string_view label);
// The chips of the labels that are catalogue keys (ASCII case ignored, not
// trimmed), in stored order, to go straight into the caller's container.
[[nodiscard]] std::vector<view::Node> label_list(const std::vector<std::string>& labels);

// ---- the label filters' rules ----

struct TopicCount {
  std::string label;
  std::size_t count = 0;
  friend bool operator==(const TopicCount&, const TopicCount&) = default;
};

enum class TopicSortMode : unsigned char { Frequency, Alphabetical, Starred };

// Not multi: the label alone, or nothing when it was selected. Multi: the
// label added at the end, or every entry equal to it removed.
[[nodiscard]] std::vector<std::string> toggle_topic_selection(const std::vector<std::string>& current,
                                                              std::string_view label, bool multi_select);
// Categories always take several: added at the end or removed.
[[nodiscard]] std::vector<std::string> toggle_category_selection(const std::vector<std::string>& current,
                                                                 std::string_view category);
[[nodiscard]] bool selection_holds(const std::vector<std::string>& selection, std::string_view value);
// Starred labels are held ASCII-lower-cased.
[[nodiscard]] bool is_starred(const std::set<std::string>& starred, std::string_view label);
void toggle_star(std::set<std::string>& starred, std::string_view label);
// Frequency: starred first, else as given; Alphabetical: starred first, then
// byte order; Starred: the starred ones only, as given. Stable throughout.
[[nodiscard]] std::vector<TopicCount> sorted_topics(const std::vector<TopicCount>& topics, TopicSortMode mode,
                                                    const std::set<std::string>& starred);
// "No matches", "1 match", "{} matches".
[[nodiscard]] std::string match_text(std::size_t count);

inline constexpr std::size_t kRowTopics = 6;
inline constexpr std::size_t kOverlayPage = 50;
// Pages of 50, at least one.
[[nodiscard]] std::size_t topic_page_count(std::size_t topics);
// The page shown for a stored page number: never past the last.
[[nodiscard]] std::size_t shown_topic_page(std::size_t stored, std::size_t topics);

}  // namespace ui::screens
