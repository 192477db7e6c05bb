// The frame of an open project's Home page: top bar (project switcher, tabs,
// durability chip, window buttons), rail (hero, rail switcher, one panel),
// main pane (feed, full timeline, or a slot the shell fills), footer and the
// status overlays. The page owns its signals and tasks; everything it shows
// from the disk comes from those tasks, which read it off the interface
// thread, so a slow disk never holds up a render.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git/durability.hpp"
#include "model/services/lifecycle/coordination.hpp"
#include "ui/home/feed.hpp"
#include "ui/home/hero.hpp"
#include "ui/home/plan_rail.hpp"
#include "ui/home/status_texts.hpp"
#include "ui/home/timeline.hpp"
#include "ui/view/element.hpp"
#include "ui/view/reactive.hpp"

namespace ui::home {

// What the Home page asks of the world outside it. Every member runs on the
// blocking pool, unless it says otherwise; a member left empty is skipped.
struct HomeServices {
  std::function<HomeDurability(const std::filesystem::path&)> durability;
  std::function<std::vector<git::DurabilityEvent>(const std::filesystem::path&)> durability_events;
  std::function<std::vector<AgentSetupEntry>(const std::filesystem::path&)> agent_setup;
  std::function<std::optional<std::string>(const std::filesystem::path&)> current_person;
  // The project's work tree root (its store root), or none.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> project_root;
  std::function<BoardStatus(const std::filesystem::path&)> update_project;
  // True when the machine needs no set-up; and the set-up itself, which
  // installs and starts the hub services (run only once the user agreed).
  std::function<bool(const std::filesystem::path&)> setup_ready;
  std::function<std::string(const std::filesystem::path&)> run_setup;
  // Writes a backup of the project into a folder; the sentence that reports it.
  std::function<std::string(const std::filesystem::path& root, const std::filesystem::path& folder)> back_up;
  // Whether a landed commit (with its tree) can still be restored now.
  std::function<bool(const std::filesystem::path& root, const std::string& commit, const std::string& tree)>
      restorable;
  // These run on the interface thread. The folder picker answers later, on
  // the interface thread, with the folder or none (cancelled).
  std::function<void(std::function<void(std::optional<std::filesystem::path>)>)> pick_folder;
  // Evaluates a script in the page (the clipboard copy).
  std::function<void(const std::string&)> run_script;
  std::function<void()> minimize;
  std::function<void()> close;
  std::function<void()> begin_move;
};

// The real services: the durability facts, the log, the agent setup status,
// the current person, git's root lookups and the update run.
[[nodiscard]] HomeServices default_home_services();

struct HomeShellState {
  std::filesystem::path root;
  // The page's own scope: its tasks outlive any one render.
  view::Scope scope;
  view::Signal<std::uint8_t> home_tab{0};
  view::Signal<bool> timeline_open{false};
  view::Signal<bool> settings_open{false};
  view::Signal<std::uint8_t> rail_panel{0};
  view::Signal<std::optional<std::string>> update_status_line;
  view::Signal<bool> update_running{false};
  view::Signal<std::optional<model::services::lifecycle::CoordinationOutcome>> update_outcome;
  view::Signal<bool> update_details_open{false};
  view::Signal<bool> status_modal_open{false};
  view::Signal<bool> agent_message_copied{false};
  view::Signal<std::optional<std::string>> setup_message;
  // The set-up waits for the user's yes.
  view::Signal<bool> setup_offered{false};
  view::Signal<bool> setup_running{false};
  view::Signal<bool> switcher_open{false};
  view::Signal<HomeDurability> durability;
  view::Signal<std::optional<std::string>> inspected_id;
  // The Home feed row the arrow keys stand on (none until the first press).
  view::Signal<std::optional<std::size_t>> browsed;
  // The landed commit of the inspected issue while that landing can be
  // restored now.
  view::Signal<std::optional<std::string>> restorable_commit;
  view::Signal<std::optional<std::string>> backup_result;
  view::Signal<bool> backup_running{false};
  // Read off the interface thread, written only when they changed.
  view::Signal<std::vector<git::DurabilityEvent>> durability_events;
  view::Signal<std::vector<AgentSetupEntry>> agent_setup;
  view::Signal<std::optional<std::string>> current_person;
  view::Signal<std::optional<std::filesystem::path>> project_root;
  // The now text of the last activity tick (the rail's ages).
  view::Signal<std::string> activity_now;
  std::shared_ptr<PlanRailState> plan_rail;
  std::shared_ptr<TimelineState> timeline;
  std::shared_ptr<HomeServices> services;
};

// Creates the signals and starts the page's tasks in `scope` (they end with
// it): the durability refresh every 15 s, the durability log every 2 s, the
// agent setup status, the project root and the set-up check.
[[nodiscard]] HomeShellState mount_home_shell(view::Scope scope, const std::filesystem::path& root,
                                              HomeServices services);
// Re-reads the current person (after a store change that may have moved it).
void refresh_current_person(const HomeShellState& state);

// The landing of an issue: its commit and tree, and the status word.
struct LandingIdentity {
  std::string commit;
  std::string tree;
  std::string status;
};

using OpenItem = std::function<void(const std::string&)>;

struct HomeShellProps {
  HeroModel hero;
  PlanRailModel plan;
  std::shared_ptr<const std::vector<FeedItem>> feed;
  std::optional<std::string> focus_task_id;
  std::optional<std::string> focus_task_title;
  std::uint8_t activity_state = 0;
  std::string version;
  std::string version_source;
  std::size_t people_count = 0;
  bool dark = false;
  PlanRailHandlers plan_handlers;
  // Whether the inspector can show an id; false when nothing has that id.
  std::function<bool(const std::string&)> open_item;
  // The landing of an issue id, when it is an issue that carries one.
  std::function<std::optional<LandingIdentity>(const std::string&)> landing;
  std::function<void(const std::filesystem::path&)> switch_project;
  std::function<void()> show_library;
  // Slots the shell fills: the inspector for an id (with the restorable
  // commit), the roadmap, the decisions, the people panel and the overlays
  // of other views. `open` opens an id in the inspector.
  std::function<view::Node(const std::string& id, const std::optional<std::string>& restorable, const OpenItem& open)>
      inspector;
  std::function<view::Node(const OpenItem& open)> roadmap;
  std::function<view::Node(const OpenItem& open)> decisions;
  std::function<view::Node()> people_panel;
  std::function<view::Node()> overlays;
};

// The first nine items of the feed (the Home feed and the rail switcher).
inline constexpr std::size_t kHomeFeedItems = 9;
[[nodiscard]] std::optional<std::string> plan_tile_label(const std::vector<FeedItem>& feed);

[[nodiscard]] view::Element home_shell(const HomeShellProps& props, const HomeShellState& state);

// Handlers, for the views and the tests.
void on_update_project(const HomeShellState& state, bool from_rail);
void on_copy_agent_message(const HomeShellState& state, const CodeBranchFacts& facts);
void on_accept_setup(const HomeShellState& state);
// Opens an id in the inspector when the page can show it: the restorable
// commit is cleared, and checked again in the background for a landed issue.
void open_home_item(const HomeShellState& state, const HomeShellProps& props, const std::string& id);
void open_home_item(const HomeShellState& state, const std::function<bool(const std::string&)>& can_open,
                    const std::function<std::optional<LandingIdentity>(const std::string&)>& landing,
                    const std::string& id);
void on_backup_project(const HomeShellState& state);

}  // namespace ui::home
