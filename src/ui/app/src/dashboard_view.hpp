// The dashboard of one open project: what it creates when it mounts and the
// two layouts it renders. Internal to the shell.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/workspace/workspace.hpp"
#include "ui/app/dashboard_model.hpp"
#include "ui/app/dashboard_state.hpp"
#include "ui/app/records_watch.hpp"
#include "ui/home/feed.hpp"
#include "ui/home/plan_rail.hpp"
#include "ui/home/shell.hpp"
#include "ui/view/element.hpp"
#include "ui/view/reactive.hpp"

namespace ui::app::detail {

using RowsPtr = std::shared_ptr<const std::vector<IssueRow>>;
using IndexPtr = std::shared_ptr<const std::vector<std::size_t>>;

struct FilterChoices {
  std::vector<std::string> prefixes;
  std::vector<std::pair<std::string, std::size_t>> tallies;
};

// What the Home layout is handed besides the bundles.
struct HomeProps {
  HomeFigures figures;
  std::optional<std::string> focus_issue;
  ContentProject content;
};

struct DecisionRow {
  std::string decision_id;
  std::string title;
  model::records::DecisionStatus status = model::records::DecisionStatus::Proposed;
  friend bool operator==(const DecisionRow&, const DecisionRow&) = default;
};

// Handles only: copies share the dashboard.
struct DashboardUi {
  Dashboard d;
  std::shared_ptr<RecordsWatcher> watcher;
  std::optional<view::Memo<std::vector<model::records::PersonRecord>>> people_view;
  std::optional<view::Memo<std::vector<DecisionRow>>> decision_rows;
  std::optional<view::Memo<RowsPtr>> local_rows;
  std::optional<view::Memo<RowsPtr>> content_rows;
  std::optional<view::Memo<IndexPtr>> visible;
  std::optional<view::Memo<IndexPtr>> strip;
  std::optional<view::Memo<FilterChoices>> choices;
  std::optional<view::Memo<std::string>> window_title;
  std::optional<view::Memo<HomeProps>> home_props;
  // The Home page: its own signals and tasks, the whole activity feed and
  // the plan rail model of the plan on view.
  std::optional<home::HomeShellState> home;
  std::optional<view::Memo<std::shared_ptr<const std::vector<home::FeedItem>>>> feed;
  std::optional<view::Memo<home::PlanRailModel>> plan_rail;
  // The release history, re-read with store.meta.
  Signal<std::vector<model::records::VersionHistoryEntry>> version_history;
  // The people page over the Home page.
  Signal<bool> people_page{false};
  // The first row the board's long list shows (see issue_list).
  Signal<std::size_t> board_first_row;
};

// Call inside the dashboard's own scope.
[[nodiscard]] DashboardUi mount_dashboard(view::Scope scope, const std::filesystem::path& root,
                                          const model::workspace::Workspace& workspace);
[[nodiscard]] view::Node render_dashboard(DashboardUi& ui);

}  // namespace ui::app::detail
