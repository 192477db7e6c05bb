/*
 * Builds the dashboard's plan, roadmap and decision views out of its signals. Each builder copies
 * signal values into a props struct and hands it to the view that draws it; callbacks in the props
 * write results back into the same signals. A value read with get ties the render to it, while the
 * callbacks use peek, which only looks. The roadmap takes a longer path: its model comes from a
 * blocking job and is kept with the view host, where the roadmap pane and the version text share
 * it.
 */
#include "plan_views.hpp"

#include "dashboard_view.hpp"
#include "model/services/plans/plan_next.hpp"
#include "ui/app/content.hpp"
#include "ui/app/dashboard_model.hpp"
#include "ui/app/shell.hpp"
#include "ui/app/window_state.hpp"
#include "ui/decisions/decision_page.hpp"
#include "ui/plans/plan_strip.hpp"
#include "ui/roadmap/roadmap_view.hpp"
#include "ui/view/host.hpp"

namespace ui::app::detail {

using view::el;
using view::Event;
using view::Node;
using view::Scope;

namespace {

std::filesystem::path root_of(const DashboardSignals&) { return workspace_path().value_or(std::filesystem::path()); }

double client_width(const DesktopWindow& window) {
  const WindowGeometry g = window.geometry();
  // Dividing by the scale turns the geometry's width into logical pixels: 1800 at a scale of 1.5
  // is 1200. A scale of zero or less gives 0 instead of a division by zero.
  return g.scale > 0 ? g.client_width / g.scale : 0;
}

// The window's client width in logical pixels (0 when no window is there to
// ask), as it is at this render.
double window_width() {
  const auto* env = Scope::current().use_context<ShellEnv>();
  return env && env->window ? client_width(*env->window) : 0;
}

// The same width read through a signal the window's resizes write, so a
// view that lays itself out by it renders again when the window changes
// size.
double watched_window_width() {
  const auto* env = Scope::current().use_context<ShellEnv>();
  if (!env || !env->window) return 0;
  DesktopWindow* window = env->window;
  view::ViewHost* host = view::ViewHost::current();
  // Without a host there is nowhere to keep the signal, so the width is read once and later
  // resizes don't reach the view.
  if (!host) return client_width(*window);
  auto& width = host->instance<view::Signal<double>>("window-width", [window](Scope scope) {
    view::Signal<double> w(client_width(*window));
    std::size_t id = window->add_listener([window, w](WindowEvent event) {
      if (event == WindowEvent::Resized) w.set(client_width(*window));
    });
    // The listener holds a bare window pointer and a handle on the signal, so it has to go when
    // the scope does, or resizes would keep writing for a view that is gone.
    scope.on_cleanup([window, id] { window->remove_listener(id); });
    return w;
  });
  return width.get();
}

void report_to(const DashboardSignals& s, const std::string& text, bool error) {
  if (!text.empty()) push_toast(s, text, error);
}

}  // namespace

Node plan_strip_for(const Dashboard& d, const std::vector<model::records::WorkspaceIssue>& filtered) {
  const auto s = d.s;
  plans::PlanStripProps props;
  props.root = d.root;
  props.plan = s.plan_state.get();
  props.issues = s.issues.get();
  props.linked = linked_plan_sources(s.linked_from.get());
  props.width = watched_window_width();
  std::vector<model::records::WorkspaceIssue> open;
  // Done issues are left out before the entries are ordered, so populating a plan can only propose
  // unfinished work from the filtered list.
  for (const auto& issue : filtered)
    if (issue.status != model::records::IssueStatus::Done) open.push_back(issue);
  props.populate_entries = model::services::plans::plan_entry_order("local", open);
  const FilterValues filters = read_filters(d.filters);
  // Populating is offered only while a search, category or status filter is set; with none of them
  // the strip gets false here.
  props.show_populate =
      !filters.search_query.empty() || !filters.category_filter.empty() || filters.status_filter.has_value();
  const auto root = d.root;
  props.reload = [s, root] { s.plan_state.set(model::workspace::load_plan_state(root)); };
  props.report = [s](const std::string& text, bool error) { report_to(s, text, error); };
  // The key "local" means this project's own issues. Another key is looked up among the linked
  // projects at the moment of the click, and nothing happens when that project is gone or not
  // resolved.
  props.on_open_item = [s](const std::string& key, const std::string& id) {
    if (key == "local") {
      view::batch([&] {
        s.linked_view.set(std::nullopt);
        s.selected_issue.set(id);
      });
      return;
    }
    for (const auto& project : s.linked_from.peek())
      if (project.key == key && project.resolved) {
        // Both signals change in one batch, so no render pairs the new project with the issue
        // selected before it.
        view::batch([&] {
          s.linked_view.set(project);
          s.selected_linked_issue.set(id);
        });
        return;
      }
  };
  return plans::plan_strip(props);
}

Node decision_page_for(const DashboardSignals& s) {
  decisions::DecisionPageProps props;
  props.root = root_of(s);
  props.decisions = s.decisions.get();
  props.width = window_width();
  props.on_stored = [s](std::vector<model::workspace::Decision> stored, bool written) {
    view::batch([&] {
      s.decisions.set(std::move(stored));
      // The list shown is replaced either way, but only a real write clears the unsaved mark and
      // raises the revision. The records watcher compares revisions around a reload and drops one
      // that was read before this save.
      if (!written) return;
      s.unsaved_edit.set(false);
      s.revision.set(s.revision.peek() + 1);
    });
  };
  props.report = [s](const std::string& text, bool error) { report_to(s, text, error); };
  return el("div").cls("content").child(decisions::decision_page(props));
}

namespace {

// The roadmap over the dashboard's issues and plans, made once per page. Its
// model reads the project's version settings and version file, so it is
// built off the interface thread after each change of the issues or plans;
// until the first build lands the page shows an empty roadmap, and a build
// that a newer change overtook is dropped.
struct HomeRoadmap {
  view::Signal<roadmap::RoadmapModel> model;
  // Held by pointer so that the memo can be created after the struct, once the dashboard it reads
  // is at hand.
  std::shared_ptr<view::Memo<roadmap::HomeIssueIndex>> index;
};

HomeRoadmap* home_roadmap_memos(const Dashboard& d) {
  auto* host = view::ViewHost::current();
  if (!host) return nullptr;
  return &host->instance<HomeRoadmap>("home-roadmap", [d](Scope scope) {
    HomeRoadmap r;
    view::effect([d, scope, model = r.model, asked = std::make_shared<std::uint64_t>(0)] {
      // These two reads are what make the effect run again. They are taken as values here and
      // moved into the job, which then touches no signal from its own thread.
      auto issues = d.s.issues.get();
      auto plans = d.s.plan_state.get().named_plans;
      const std::uint64_t n = ++*asked;
      scope.run_blocking<roadmap::RoadmapModel>(
          [root = d.root, issues = std::move(issues), plans = std::move(plans)] {
            return roadmap::roadmap_for_window(root, issues, plans);
          },
          [model, asked, n](std::optional<roadmap::RoadmapModel> built) {
            // If the issues change twice in a row, the builds carry 1 and 2 while the shared count
            // stands at 2, so number 1 is dropped whenever it lands. A model equal to the one
            // shown is dropped too, which spares the page a render.
            if (!built || n != *asked || *built == model.peek()) return;
            model.set(std::move(*built));
          });
    });
    r.index = std::make_shared<view::Memo<roadmap::HomeIssueIndex>>([d] { return home_issue_index(d); });
    return r;
  });
}

}  // namespace

std::pair<std::string, std::string> home_version(const Dashboard& d) {
  auto* memos = home_roadmap_memos(d);
  if (!memos) return {};
  // Reads the same kept model as home_roadmap, so asking for the version starts no second build.
  const auto& model = memos->model.get();
  return {model.current_version, model.version_source};
}

Node home_roadmap(const Dashboard& d, const std::function<void(const std::string&)>& open_plan,
                  const std::function<void(const std::string&)>& open_issue) {
  auto* memos = home_roadmap_memos(d);
  if (!memos) return el("div");
  roadmap::RoadmapProps props{memos->model.get(), memos->index->get(), open_plan, open_issue};
  return el("div").cls("home-pane home-roadmap").child(roadmap::roadmap_view(props));
}


}  // namespace ui::app::detail
