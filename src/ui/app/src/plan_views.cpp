#include "plan_views.hpp"

#include "dashboard_view.hpp"
#include "model/services/plans/plan_next.hpp"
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

// The window's client width in logical pixels, read at each render (0 when
// no window is there to ask).
double window_width() {
  const auto* env = Scope::current().use_context<ShellEnv>();
  if (!env || !env->window) return 0;
  const WindowGeometry g = env->window->geometry();
  return g.scale > 0 ? g.client_width / g.scale : 0;
}

void report_to(const DashboardSignals& s, const std::string& text, bool error) {
  if (!text.empty()) push_toast(s, text, error);
}

// The Home pane's own state: which pane shows, and the roadmap's memos
// over the dashboard's issues and plan.
struct HomePanes {
  Signal<std::string> pane{std::string("issues")};
  std::shared_ptr<view::Memo<roadmap::RoadmapModel>> model;
  std::shared_ptr<view::Memo<roadmap::HomeIssueIndex>> index;
};

}  // namespace

Node plan_strip_for(const Dashboard& d, const std::vector<model::records::WorkspaceIssue>& filtered) {
  const auto s = d.s;
  plans::PlanStripProps props;
  props.root = d.root;
  props.plan = s.plan_state.get();
  props.issues = s.issues.get();
  for (const auto& project : s.linked_from.get())
    if (project.resolved) props.linked.push_back({project.key, project.label, project.issues, project.local_path});
  props.width = window_width();
  std::vector<model::records::WorkspaceIssue> open;
  for (const auto& issue : filtered)
    if (issue.status != model::records::IssueStatus::Done) open.push_back(issue);
  props.populate_entries = model::services::plans::plan_entry_order("local", open);
  const auto root = d.root;
  props.reload = [s, root] { s.plan_state.set(model::workspace::load_plan_state(root)); };
  props.report = [s](const std::string& text, bool error) { report_to(s, text, error); };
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
      if (!written) return;
      s.unsaved_edit.set(false);
      s.revision.set(s.revision.peek() + 1);
    });
  };
  props.report = [s](const std::string& text, bool error) { report_to(s, text, error); };
  return el("div").cls("content").child(decisions::decision_page(props));
}

Node home_panes(DashboardUi& u, Node issues_pane) {
  auto* host = view::ViewHost::current();
  if (!host) return issues_pane;
  const Dashboard d = u.d;
  auto& st = host->instance<HomePanes>("home-panes", [d](Scope) {
    HomePanes p;
    p.model = std::make_shared<view::Memo<roadmap::RoadmapModel>>([d] {
      return roadmap::roadmap_for_window(d.root, d.s.issues.get(), d.s.plan_state.get().named_plans);
    });
    p.index = std::make_shared<view::Memo<roadmap::HomeIssueIndex>>(
        [d] { return roadmap::build_home_issue_index(d.s.issues.get()); });
    return p;
  });
  const std::string pane = st.pane.get();
  auto tabs = el("div").cls("home-pane-tabs");
  for (auto [value, label] : {std::pair{"issues", "Issues"}, std::pair{"plans", "Plans & Issues"},
                              std::pair{"decisions", "Decisions"}}) {
    auto tab = el("button").cls(pane == value ? "home-pane-tab active" : "home-pane-tab").attr("data-pane", value).text(label);
    auto signal = st.pane;
    std::string chosen = value;
    view::on(tab, "click", [signal, chosen](const Event&) { signal.set(chosen); });
    tabs.child(std::move(tab));
  }
  auto box = el("div").cls("home-panes").child(std::move(tabs));
  if (pane == "plans") {
    roadmap::RoadmapProps props{st.model->get(), st.index->get(), {}, {}};
    auto s = d.s;
    auto viewed = d.forms.viewed_plan_id;
    props.on_open_plan = [viewed](const std::string& plan_id) { viewed.set(plan_id); };
    auto selected = s.selected_issue;
    auto panes = st.pane;
    props.on_open_issue = [selected, panes](const std::string& id) {
      selected.set(id);
      panes.set("issues");
    };
    box.child(el("div").cls("home-pane home-roadmap").child(roadmap::roadmap_view(props)));
  } else if (pane == "decisions") {
    box.child(el("div").cls("home-pane home-decisions").child(decision_page_for(d.s)));
  } else {
    box.child(std::move(issues_pane));
  }
  return box;
}

}  // namespace ui::app::detail
