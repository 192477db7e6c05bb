// The decision register of the content pane: three counters, the history
// strip of cards in id order with its pager, and one focus area below it:
// the selected decision in reading form, the edit form while a decision is
// edited or created, or a short briefing. Called inside a ViewHost render;
// the page state (selection, mode, draft, page) is a keyed instance.
// Every change goes through decision_saves; the page shows the stored list
// each save hands back.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/decisions/decision_draft.hpp"
#include "ui/view/element.hpp"

namespace ui::decisions {

struct DecisionPageProps {
  std::filesystem::path root;
  std::vector<Decision> decisions;
  // The window's client width in logical pixels (0: unknown).
  double width = 0;
  // The decisions as stored after a save (`written`: the save changed the
  // store): the window's list takes them, refused or not.
  std::function<void(std::vector<Decision>, bool written)> on_stored;
  // One toast (an error when true).
  std::function<void(const std::string&, bool)> report;
};

[[nodiscard]] view::Node decision_page(const DecisionPageProps& props, const std::string& key = "decision-page");

// One decision section in reading form: its label and its Markdown, or
// "None." for an empty or "None." text.
[[nodiscard]] view::Node reading_section(const std::string& label, const std::string& text);

// ---- the Home decisions list ----

struct HomeDecisionsProps {
  std::vector<Decision> decisions;
  std::function<void(const std::string&)> on_open;
};
// Every decision in the given order, filtered by status (accepted first),
// label and search, forty a page; a click opens the decision by its id.
[[nodiscard]] view::Node home_decisions_list(const HomeDecisionsProps& props, const std::string& key = "home-decisions");
// The label chips: every tag trimmed, blanks dropped, sorted by bytes, once each.
[[nodiscard]] std::vector<std::string> home_decision_labels(const std::vector<Decision>& decisions);
// Status "all" or the decision's status word; a tag equal to the label
// (ASCII case ignored); the lowered, trimmed needle in its id, title, status,
// date and seven sections, or in one of its tags.
[[nodiscard]] bool home_decision_matches(const Decision& decision, std::string_view status,
                                         const std::optional<std::string>& label, std::string_view needle);

}  // namespace ui::decisions
