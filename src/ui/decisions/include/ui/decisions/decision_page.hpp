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
#include <string>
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
// "None recorded." for an empty or "None." text.
[[nodiscard]] view::Node reading_section(const std::string& label, const std::string& text);

// ---- the Home decisions list ----

struct HomeDecisionsProps {
  std::vector<Decision> decisions;
  std::function<void(const std::string&)> on_open;
};
[[nodiscard]] view::Node home_decisions_list(const HomeDecisionsProps& props, const std::string& key = "home-decisions");
// The first line of a decision's text that is not blank and not "None.".
[[nodiscard]] std::string decision_summary_line(const Decision& decision);

}  // namespace ui::decisions
