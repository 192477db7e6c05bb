/*
 * Turns label text into tones and chips, and applies the rules for selecting, starring, sorting
 * and paging labels. Chips and swatches both take their colour from label_tone_class, so a label
 * looks the same wherever it appears. Selections and stars ignore ASCII case. Nothing is kept
 * between calls; only toggle_star changes its argument, while the other functions return new
 * values.
 */
#include "ui/screens/labels.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/records/labels.hpp"

namespace ui::screens {

using view::el;
using view::Node;

namespace {

// The order is a contract: three variants for each family, with the families in the order of
// kFamilies. Both the tone formula and the swatch lookup rely on it.
constexpr std::array<std::string_view, 18> kTones = {
    "t-blue-a",   "t-blue-b",   "t-blue-c",   "t-orange-a", "t-orange-b", "t-orange-c",
    "t-pink-a",   "t-pink-b",   "t-pink-c",   "t-teal-a",   "t-teal-b",   "t-teal-c",
    "t-yellow-a", "t-yellow-b", "t-yellow-c", "t-purple-a", "t-purple-b", "t-purple-c"};
constexpr std::array<std::string_view, 6> kFamilies = {"var(--blue)", "var(--orange)", "var(--pink)",
                                                      "var(--teal)", "var(--yellow)", "var(--purple)"};

}  // namespace

// Hashes the trimmed, lower-cased bytes; overflow simply wraps, as the type is unsigned. The
// remainder by 6 picks the family and the next quotient the variant. For "ui", 117 * 131 + 105 =
// 15432, so the family is 0 and the variant 2572 % 3 = 1, giving t-blue-b. Changing any constant
// recolours existing labels.
std::string_view label_tone_class(std::string_view label) {
  const std::string_view trimmed = core::trim_unicode_whitespace(label);
  if (trimmed.empty()) return "t-ink";
  std::uint64_t h = 0;
  // The cast keeps bytes above 127 positive, so the tone doesn't depend on whether char is signed.
  for (char c : trimmed) h = h * 131u + static_cast<unsigned char>(core::ascii_lower(c));
  return kTones[(h % 6) * 3 + (h / 6) % 3];
}

// Finds the tone's place in the table and divides by three: t-teal-b is at 10, so family 3,
// var(--teal). t-ink is not in the table and falls through to the ink colour.
std::string_view label_swatch_color(std::string_view label) {
  const std::string_view tone = label_tone_class(label);
  for (std::size_t i = 0; i < kTones.size(); ++i)
    if (kTones[i] == tone) return kFamilies[i / 3];
  return "var(--ink3)";
}

Node section_title(std::string_view title, const std::optional<std::string>& meta, std::vector<Node> children) {
  auto h2 = el("h2").cls("section-title").text(std::string(title));
  for (auto& child : children) h2.child(std::move(child));
  h2.child(el("span").cls("rule"));
  if (meta) h2.child(el("span").cls("meta").text(*meta));
  return h2;
}

Node label_chip(std::string_view label) {
  return el("span").cls("label " + std::string(label_tone_class(label))).text(std::string(label));
}

std::vector<Node> label_list(const std::vector<std::string>& labels) {
  std::set<std::string_view> keys;
  for (const auto& entry : model::records::label_catalog()) keys.insert(entry.key);
  std::vector<Node> chips;
  // Only the label is lower-cased, not the key, so a catalogue key must itself be lower case to
  // match. A label stored twice gives two chips.
  for (const auto& label : labels)
    if (keys.contains(core::ascii_lower(label))) chips.push_back(label_chip(label));
  return chips;
}

bool selection_holds(const std::vector<std::string>& selection, std::string_view value) {
  return std::any_of(selection.begin(), selection.end(), [&](const std::string& s) { return core::ascii_iequals(s, value); });
}

std::vector<std::string> toggle_topic_selection(const std::vector<std::string>& current, std::string_view label,
                                                bool multi_select) {
  // A single choice replaces the whole selection. If the label is among several selected ones, all
  // of them go: {"ui", "store"} toggled with "UI" gives an empty list.
  if (!multi_select) {
    if (selection_holds(current, label)) return {};
    return {std::string(label)};
  }
  return toggle_category_selection(current, label);
}

std::vector<std::string> toggle_category_selection(const std::vector<std::string>& current,
                                                   std::string_view category) {
  std::vector<std::string> next = current;
  if (selection_holds(current, category)) {
    // Removes every spelling that differs only in ASCII case, so {"UI", "ui"} toggled with "Ui"
    // ends up empty.
    std::erase_if(next, [&](const std::string& s) { return core::ascii_iequals(s, category); });
    return next;
  }
  next.emplace_back(category);
  return next;
}

bool is_starred(const std::set<std::string>& starred, std::string_view label) {
  return starred.contains(core::ascii_lower(label));
}

void toggle_star(std::set<std::string>& starred, std::string_view label) {
  std::string key = core::ascii_lower(label);
  // erase returns the number removed; zero means the label was not starred, so it is added.
  if (!starred.erase(key)) starred.insert(std::move(key));
}

std::vector<TopicCount> sorted_topics(const std::vector<TopicCount>& topics, TopicSortMode mode,
                                      const std::set<std::string>& starred) {
  std::vector<TopicCount> out;
  if (mode == TopicSortMode::Starred) {
    for (const auto& t : topics)
      if (is_starred(starred, t.label)) out.push_back(t);
    return out;
  }
  out = topics;
  // The counts are never compared: Frequency order is the order the caller passes in, kept by the
  // stable sort within the starred and unstarred groups. A plain sort could shuffle those ties.
  std::stable_sort(out.begin(), out.end(), [&](const TopicCount& a, const TopicCount& b) {
    const bool sa = is_starred(starred, a.label), sb = is_starred(starred, b.label);
    if (sa != sb) return sa;
    if (mode == TopicSortMode::Alphabetical) return a.label < b.label;
    return false;
  });
  return out;
}

std::string match_text(std::size_t count) {
  if (count == 0) return "No matches";
  if (count == 1) return "1 match";
  return std::to_string(count) + " matches";
}

// Rounds up: 50 topics make one page, 51 make two, and none still make one.
std::size_t topic_page_count(std::size_t topics) { return std::max<std::size_t>(1, (topics + kOverlayPage - 1) / kOverlayPage); }

// Pages count from zero, and the minimum of one page keeps the subtraction from wrapping. A stored
// 4 with 60 topics shows page 1, the last.
std::size_t shown_topic_page(std::size_t stored, std::size_t topics) {
  return std::min(stored, topic_page_count(topics) - 1);
}

}  // namespace ui::screens
