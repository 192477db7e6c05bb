/*
 * Mounts the dashboard of one project and renders it. mount_dashboard loads the saved state into
 * signals, builds memos over them and starts the background readers; render_dashboard then picks
 * the Home page or the board layout, and both draw from those memos. Issues become rows first, and
 * the filters then yield lists of positions in those rows, so a position list belongs to the row
 * vector it was computed from. Event handlers write to the signals, and the memos follow.
 */
#include "dashboard_view.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/text.hpp"
#include "core/time.hpp"
#include "model/services/people/current_person.hpp"
#include "model/records/labels.hpp"
#include "model/store/store_backup.hpp"
#include "model/workspace/workspace.hpp"
#include "model/workspace/linked_projects.hpp"
#include "ui/app/actions.hpp"
#include "ui/app/background.hpp"
#include "issue_views.hpp"
#include "ui/app/content.hpp"
#include "ui/app/file_dialogs.hpp"
#include "ui/app/home_models.hpp"
#include "ui/app/modals.hpp"
#include "ui/app/saves.hpp"
#include "ui/app/shell.hpp"
#include "ui/app/texts.hpp"
#include "ui/app/window_state.hpp"
#include "plan_views.hpp"
#include "ui/view/host.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ui::app::detail {

using view::el;
using view::Element;
using view::Event;
using view::Node;
using view::Scope;

namespace {

// The topics of the label filters are the catalogue's labels only.
const std::vector<std::string>& catalogue_label_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& entry : model::records::label_catalog()) out.emplace_back(entry.key);
    return out;
  }();
  return keys;
}

std::vector<LinkedProjectView> load_linked_views(const fs::path& root) {
  std::vector<LinkedProjectView> out;
  for (auto& content : model::workspace::load_linked_contents(root))
    out.push_back(LinkedProjectView{std::move(content.key), std::move(content.label), std::move(content.issues),
                                    std::move(content.people), std::move(content.root), content.resolved});
  return out;
}

// Re-reads store.meta alone every 2 s, off the interface thread: the hero's
// activity kind and the release history, each signal written only when its
// value changed.
void poll_store_meta(Scope scope, fs::path root, Signal<std::optional<model::records::HomeHeroActivitySignalKind>> kind,
                     Signal<std::vector<model::records::VersionHistoryEntry>> versions) {
  using Kind = std::optional<model::records::HomeHeroActivitySignalKind>;
  using Read = std::optional<std::pair<Kind, std::vector<model::records::VersionHistoryEntry>>>;
  // Two optionals are nested here. The outer one is empty when the job brought no result at all,
  // and then both signals keep their values; the inner one is empty when the store could not be
  // opened, and then the kind is cleared while the versions stay.
  scope.run_blocking<Read>(
      [root]() -> Read {
        model::records::ProjectStore store;
        if (!model::workspace::open_workspace(root, model::workspace::OpenOptions::store_meta(&store)))
          return std::nullopt;
        return std::pair{current_hero_activity_kind(store.home_hero_activity.entries,
                                                    std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                                        std::chrono::system_clock::now())),
                         std::move(store.version_history.entries)};
      },
      [scope, root, kind, versions](std::optional<Read> read) {
        // An unreadable store.meta has no activity and keeps the release
        // history shown.
        if (read) {
          const Kind seen = *read ? (*read)->first : Kind{};
          if (seen != kind.peek()) kind.set(seen);
          if (*read && (*read)->second != versions.peek()) versions.set(std::move((*read)->second));
        }
        // The next read is scheduled only after this one has come back, so the reads of one poll
        // never overlap and the period is 2 s plus the time of the read. The call stands outside
        // the test above, so a failed read does not end the polling.
        scope.set_timeout(2s, [scope, root, kind, versions] { poll_store_meta(scope, root, kind, versions); });
      });
}

// Reports of the background commits reach standard error through the UI
// thread (the front end's line sink is not made for other threads).
CommitReport log_report(Scope scope, WatchLog log) {
  // Without a log the report is a function that drops its line, so the result can be called
  // without a test.
  if (!log) return [](std::string) {};
  // Only a weak pointer goes to the other threads, so a waiting report does not keep the scope's
  // node alive. The lock and the alive test are made inside the posted task, just before the line
  // is written, and a line that arrives after the dashboard has gone is dropped.
  std::weak_ptr<view::detail::ScopeNode> weak = scope.node();
  auto gate = scope.executor().gate();
  return [weak, gate, log](std::string line) {
    gate->post([weak, log, line = std::move(line)] {
      if (auto node = weak.lock(); node && Scope(node).alive()) log(line);
    });
  };
}

}  // namespace

// The memos and handlers below capture d by copy, so its root, scope and signals have to be in
// place before the first of them is created. A signal put into d later would not reach the copies
// already taken.
DashboardUi mount_dashboard(Scope scope, const fs::path& root, const model::workspace::Workspace& workspace) {
  auto* env = scope.use_context<ShellEnv>();
  WatchLog log = env ? env->log : WatchLog{};
  DashboardUi u;
  Dashboard& d = u.d;
  d.root = root;
  d.scope = scope.node();
  auto saved = app::load_window_state(root);
  d.s =
      make_dashboard_signals(workspace, model::workspace::load_plan_state(root),
                             model::services::people::load_focus_issue_id(root), saved && saved->theme == Theme::Dark);

  // linked_from is written even when the job brings no result, then with an empty list. home_props
  // and plan_rail read this signal, so they catch up when the linked projects arrive after the
  // first render.
  auto linked = d.s.linked_from;
  scope.run_blocking<std::vector<LinkedProjectView>>(
      [root] { return load_linked_views(root); },
      [linked](std::optional<std::vector<LinkedProjectView>> loaded) {
        linked.set(loaded ? std::move(*loaded) : std::vector<LinkedProjectView>{});
      });

  // While a linked project is on view its people replace the project's own, the same choice that
  // content_rows makes for the issues.
  u.people_view.emplace([d] {
    const auto& shown = d.s.linked_view.get();
    return shown ? shown->people : d.s.people.get();
  });
  // Only the id, the title and the status are kept, so a change to some other field of a decision
  // gives rows that compare equal to the earlier ones.
  u.decision_rows.emplace([d] {
    std::vector<DecisionRow> rows;
    for (const auto& decision : d.s.decisions.get())
      rows.push_back({decision.decision_id, decision.title, decision.status});
    return rows;
  });
  // Filled before the poll starts, because the poll compares what it reads with this value and
  // writes only a history that differs.
  u.version_history.set(workspace.version_history);
  poll_store_meta(scope, root, d.forms.hero_activity_kind, u.version_history);

  // For reports that come back from background work.
  scope.provide(d.s);
  scope.provide(d.s.revision);
  scope.provide(WorkspaceRoot{root});
  scope.provide(d.s.help_text);
  scope.provide(PeopleViewContext{*u.people_view});

  normalize_timestamps_effect(d, log_report(scope, log));

  // The rows and the filter passes are memos: a click that changes neither
  // the issues nor the filters re-renders without touching them.
  u.local_rows.emplace([d] {
    return std::make_shared<const std::vector<IssueRow>>(
        build_issue_rows(d.s.issues.get(), d.filters.document_badges.get()));
  });
  // The later memos capture this copy of the handle and not u, which is a local returned by value
  // and may not keep its address.
  auto local = *u.local_rows;
  // With a linked project on view, rows are built from its issues. Otherwise the pointer of
  // local_rows is passed on as it is, so both memos share one vector and nothing is built twice.
  u.content_rows.emplace([d, local]() -> RowsPtr {
    if (const auto& shown = d.s.linked_view.get())
      return std::make_shared<const std::vector<IssueRow>>(
          build_issue_rows(shown->issues, d.filters.document_badges.get()));
    return local.get();
  });
  auto content = *u.content_rows;
  // These are positions in content_rows, while strip below holds positions in local_rows. The two
  // vectors differ while a linked project is on view, and a position used with the wrong one would
  // name another issue or lie past the end.
  u.visible.emplace([d, content] {
    return std::make_shared<const std::vector<std::size_t>>(visible_rows(*content.get(), read_filters(d.filters)));
  });
  u.strip.emplace([d, local] {
    return std::make_shared<const std::vector<std::size_t>>(plan_strip_rows(*local.get(), read_filters(d.filters)));
  });
  // The tallies get the category and status filters but not the search text, so typing in the
  // search box leaves the counts as they are.
  u.choices.emplace([d, content] {
    std::vector<model::records::WorkspaceIssue> issues;
    for (const auto& row : *content.get()) issues.push_back(row.issue);
    return FilterChoices{category_prefixes_by_use(issues),
                         label_tallies(issues, d.filters.category_filter.get(), d.filters.status_filter.get(),
                                      catalogue_label_keys())};
  });
  u.window_title.emplace([d] {
    const auto& shown = d.s.linked_view.get();
    return project_issues_title(d.root, shown ? &*shown : nullptr);
  });

  // The active plan is worked out once, and its entries serve both the figures and the focus
  // issue, so the two cannot come from different plans.
  u.home_props.emplace([d] {
    const auto& issues = d.s.issues.get();
    ActivePlan plan = active_plan_view(d.s.plan_state.get(), issues);
    auto current = plan_rows_for_dashboard(plan.entries, issues, d.s.linked_from.get());
    return HomeProps{
        home_figures(issues, current, d.forms.hero_activity_kind.get()),
        model::services::people::focus_or_first_local_plan_issue(d.s.focus_issue_id.get(), issues, plan.entries),
        content_project(d.s.linked_view.get(), d.root)};
  });

  auto versions = u.version_history;
  // The largest size_t as the limit keeps the whole feed. The time is taken when the memo
  // recomputes, so it is as old as the last change to the issues, decisions, plan or versions.
  u.feed.emplace([d, versions] {
    return std::make_shared<const std::vector<home::FeedItem>>(
        home::build_activity_feed(d.s.issues.get(), d.s.decisions.get(), home::named_plan_summaries(d.s.plan_state.get()),
                                  versions.get(), std::numeric_limits<std::size_t>::max(), core::now_rfc3339()));
  });
  u.plan_rail.emplace([d] {
    return build_plan_rail_model(d.s.plan_state.get(), d.forms.viewed_plan_id.get(), d.s.issues.get(),
                                 d.s.linked_from.get());
  });
  // The defaults stay for whatever the host does not offer: the window actions need env->window
  // and the folder picker needs env->dialogs. Both are captured as raw pointers, so the window and
  // the dialogs must live as long as these services can be called.
  auto services = home::default_home_services();
  if (env && env->window) {
    DesktopWindow* window = env->window;
    services.minimize = [window] { window->minimize(); };
    services.close = [window] { window->close(); };
    services.begin_move = [window] { window->begin_move(); };
    services.run_script = [window](const std::string& js) { window->run_script(js); };
  }
  if (env) {
    services.setup_ready = env->setup_ready;
    services.run_setup = env->run_setup;
    if (FileDialogs* dialogs = env->dialogs)
      services.pick_folder = [dialogs](std::function<void(std::optional<fs::path>)> done) {
        dialogs->pick_folder(std::nullopt, std::move(done));
      };
  }
  services.back_up = [](const fs::path& root, const fs::path& folder) {
    return backup_result_text(model::store::create_backup_bundle(root, folder));
  };
  // The services are moved away here, so each callback has to be set before this line.
  u.home.emplace(home::mount_home_shell(scope, root, std::move(services)));
  // The current person may move with any store change.
  auto home_state = *u.home;
  // The two reads only subscribe the effect, and their values are not used. The refresh runs
  // untracked so that signals it reads do not become further triggers. The flag is behind a
  // shared_ptr because a by-value capture is const in the lambda, while the flag must change after
  // the first run.
  view::effect([home_state, revision = d.s.revision, people = d.s.people,
                first = std::make_shared<bool>(true)] {
    (void)revision.get();
    (void)people.get();
    if (std::exchange(*first, false)) return;  // the mount read it already
    view::untrack([&] { home::refresh_current_person(home_state); });
  });

  u.watcher = RecordsWatcher::start(scope, root, d.s, log);
  // The host is told last, when the signals, the memos, the Home state and the watcher all exist.
  if (env && env->on_dashboard) env->on_dashboard(d);
  return u;
}

namespace {

// ---- the long issue list -----------------------------------------------------------

Node issue_list(const std::vector<IssueRow>& rows, const std::vector<std::size_t>& shown,
                const std::optional<std::string>& selected, const Signal<std::size_t>& first_row,
                const std::function<void(const std::string&)>& select) {
  // At most kListWindowRows rows become elements, and two spacers take the height of the rest so
  // that the scroll range fits the full list. With 50 rows more than the window and first_row at
  // 40, the window starts at 40 and the spacers stand for 40 and 10 rows. This holds only while a
  // rendered row is kIssueRowPx high.
  auto list = el("ul").cls("issue-list");
  // n is unsigned, so the window size is subtracted from it below only when n is larger. For a
  // shorter list the difference would wrap to a huge number; such a list starts at 0 instead.
  const std::size_t n = shown.size();
  view::on(list, "scroll", [first_row, n](const Event& e) {
    first_row.set(list_window_start(e.scroll_top, e.scroll_height, n));
  });
  // A list that shrank under its window (a search, a reload) shows its end
  // until the page reports where it is scrolled now.
  const std::size_t start = std::min(first_row.get(), n > kListWindowRows ? n - kListWindowRows : 0);
  const std::size_t end = std::min(n, start + kListWindowRows);
  auto spacer = [](const char* key, std::size_t count) {
    return el("li").cls("issue-spacer").key(key).attr("style",
                                                       "height:" + std::to_string(count * kIssueRowPx) + "px");
  };
  if (start > 0) list.child(spacer("spacer-top", start));
  for (std::size_t k = start; k < end; ++k) {
    const auto& issue = rows[shown[k]].issue;
    auto row = el("li").cls("issue-row").key(issue.id);
    if (selected && issue.id == *selected) row.cls("selected");
    row.attr("data-status", std::string(model::records::issue_status_name(issue.status)));
    row.child(el("span").cls("issue-id").text(issue.id));
    row.child(el("span").cls("issue-title").text(issue.title));
    row.child(el("span").cls("issue-status").text(std::string(model::records::issue_status_label(issue.status))));
    // The handler runs after this render, when the rows may have been rebuilt, so it holds its own
    // copy of the id and no reference into them.
    std::string id = issue.id;
    view::on(row, "click", [select, id](const Event&) { select(id); });
    list.child(std::move(row));
  }
  if (end < n) list.child(spacer("spacer-bottom", n - end));
  return list;
}

Node search_box(const Dashboard& d) {
  const bool active = filter_active(read_filters(d.filters));
  auto input = el("input")
                   .cls("search-input")
                   .attr("type", "text")
                   .attr("placeholder", std::string(search_placeholder(active)))
                   .attr("value", d.filters.search_query.get());
  view::on(input, "input", [d](const Event& e) { on_search_input(d, e.value); });
  return input;
}

// ---- the save-conflict dialog ------------------------------------------------------------

Node conflict_modal(const Dashboard& d, const IssueConflict& c) {
  const auto& s = d.s;
  const std::string writer = c.remote_owner_id.value_or("Another writer");
  auto body = el("div").cls("m-body");
  body.child(el("p").cls("warning-text")
                 .text(writer + " edited " + c.issue_id +
                       " on disk while you were working. Saving your version would overwrite that change "
                       "\xe2\x80\x94 choose how to resolve it."));
  for (const auto& field : c.changed_fields) {
    auto side = [&](const char* tag, const model::records::WorkspaceIssue& record) {
      return el("div").cls("conflict-side").child(el("span").cls("conflict-tag").text(tag)).child(
          el("pre").cls("conflict-val").text(issue_field_display(record, field)));
    };
    body.child(el("div").cls("fgroup").child(el("label").cls("flbl").text(field)).child(
        el("div").cls("conflict-cmp").child(side("Yours", c.local_record)).child(side("On disk", c.remote_record))));
  }
  // Without changed fields the loop above built no comparison, and this line tells the reader why
  // the dialog shows none.
  if (c.changed_fields.empty())
    body.child(el("p").cls("hint-text").text("The records differ but no tracked field changed."));
  auto later = el("button").cls("btn-secondary conflict-later").text("Review later");
  // Unlike the two buttons below, this one does not run settled: putting the choice off settles
  // nothing, so the edit form is not closed from here.
  view::on(later, "click", [d](const Event&) { dismiss_conflict(d); });
  // Once the conflict is settled the edit form of that issue has done its
  // work, as after a submit: it closes rather than staying on a base the
  // store has moved past (its next save would conflict with itself).
  auto settled = [d, id = c.issue_id] {
    // A conflict that is still pending means the choice did not go through or a new conflict took
    // its place, and the edit form is left open.
    if (d.s.pending_conflict.peek()) return;
    // The ids are compared because the form may by now be editing another issue, whose input must
    // not be lost.
    if (const auto& editing = d.forms.editing_issue.peek(); editing && editing->id == id) close_issue_form(d);
  };
  auto theirs = el("button").cls("btn-secondary conflict-take").text("Take theirs");
  view::on(theirs, "click", [s, settled](const Event&) {
    // The version is taken before settled runs, since settled looks at pending_conflict. In the
    // other order it would still find this conflict and leave the form open.
    take_remote_version(s);
    settled();
  });
  auto mine = el("button").cls("btn-primary conflict-keep").text("Keep mine");
  view::on(mine, "click", [s, settled](const Event&) {
    keep_local_version(s);
    settled();
  });
  auto box = el("div").cls("modal modal-danger").attr("data-stop-click", "1");
  box.child(el("div").cls("m-head").child(
      el("div").cls("m-title").text("\xe2\x9a\xa0\xef\xb8\x8f " + c.issue_id + " changed since you opened it")));
  box.child(el("div").cls("m-divider"));
  box.child(std::move(body));
  box.child(el("div").cls("modal-footer").child(std::move(later)).child(std::move(theirs)).child(std::move(mine)));
  return el("div").cls("modal-overlay conflict-overlay").child(std::move(box));
}

// Without a conflict the slot is returned empty, so the layouts have the same children whether or
// not the dialog is up. dialog_slot and settings_overlay work the same way.
Node conflict_slot(const Dashboard& d) {
  auto slot = el("div").cls("conflict-slot");
  if (const auto& conflict = d.s.pending_conflict.get()) slot.child(conflict_modal(d, *conflict));
  return slot;
}

// The dashboard's own dialogs, each mounted only while its flag is up.
Node dialog_slot(const Dashboard& d) {
  auto slot = el("div").cls("dialog-slot");
  if (d.forms.new_issue_open.get()) slot.child(new_issue_modal("new-issue", d.forms.new_issue_open, d.s));
  if (d.forms.reinit_open.get()) slot.child(reinit_modal("reinit", d.forms.reinit_open, d.s));
  return slot;
}

Node new_issue_button(const Dashboard& d) {
  auto open = el("button").cls("new-issue-open").text("New issue");
  auto flag = d.forms.new_issue_open;
  view::on(open, "click", [flag](const Event&) { flag.set(true); });
  return open;
}

Node toasts_of(const DashboardSignals& s) {
  auto signals = s;
  return toast_container(s.toasts.get(), [signals](std::uint64_t id) { dismiss_toast(signals, id); });
}

// ---- Home layout -------------------------------------------------------------------------

// The settings dialog while the Home page's settings flag is up, from the
// facts the page keeps (read off the interface thread). Its identity
// button opens the people page, where "Use on this machine" chooses who
// this computer acts for.
Node settings_overlay(DashboardUi& u) {
  auto slot = el("div").cls("settings-slot");
  const home::HomeShellState& home = *u.home;
  // While the dialog is closed the function ends here, and the people and the durability facts are
  // not read for it.
  if (!home.settings_open.get()) return slot;
  const Dashboard& d = u.d;
  SettingsProps props;
  props.current_person_id = home.current_person.get();
  // The flag marks the person this computer acts for; with no current person it is false for
  // everyone.
  for (const auto& person : d.s.people.get())
    props.people.push_back({person, props.current_person_id && person.user_id == *props.current_person_id});
  const auto& facts = home.durability.get();
  props.publish_health = facts.publish_problem;
  props.unpublished_store_commits = facts.publication_count;
  // The number is capped before the cast, so the enum never gets a value above 3: 2 stays 2, and 7
  // becomes 3.
  props.store_publish_state = static_cast<screens::StorePublishState>(std::min<std::uint8_t>(facts.publication_state, 3));
  props.root = d.root;
  auto* env = view::Scope::current().use_context<ShellEnv>();
  auto open = home.settings_open;
  auto people_page = u.people_page;
  // The settings and the issue form are closed before the people page is opened, so the page does
  // not come up together with either of them.
  auto on_manage_identity = [open, people_page, d] {
    open.set(false);
    close_issue_form(d);
    people_page.set(true);
  };
  for (auto& node : settings_modal("settings", props, open, std::move(on_manage_identity), env ? env->dialogs : nullptr))
    slot.child(std::move(node));
  return slot;
}

// The Home page of the project, from the dashboard's memos.
Node home_page(DashboardUi& u) {
  const Dashboard& d = u.d;
  const auto& issues = d.s.issues.get();
  const auto& figures = u.home_props->get().figures;
  home::HomeShellProps p;
  // The plan has to be set first, because the hero state on the next line is built from it.
  p.plan = u.plan_rail->get();
  p.hero = home::build_hero_state(issues, p.plan, core::now_rfc3339(), 7);
  p.feed = u.feed->get();
  if (figures.current_task) {
    p.focus_task_id = figures.current_task->issue_id;
    // The title is looked up among the project's own issues. If none has the id, the focus id
    // stays set and the title is left untouched.
    for (const auto& issue : issues)
      if (issue.id == *p.focus_task_id) p.focus_task_title = issue.title;
  }
  p.activity_state = figures.shell_activity_state;
  p.people_count = d.s.people.get().size();
  p.dark = d.s.dark_theme.get();
  auto viewed = d.forms.viewed_plan_id;
  // Looking at a plan only changes viewed_plan_id, which plan_rail reads; making a plan the active
  // one goes through on_plan_pick.
  p.plan_handlers.on_select_plan = [viewed](const std::string& id) { viewed.set(id); };
  p.plan_handlers.on_set_active = [d](const std::string& id) { on_plan_pick(d, id); };
  std::tie(p.version, p.version_source) = home_version(d);
  // The page may ask this while it renders. Without untrack, the signals read by home_can_inspect
  // would become dependencies of whatever asked. The answer is carried out through the local
  // variable, and landing below does the same.
  p.open_item = [d](const std::string& id) {
    bool found = false;
    view::untrack([&] { found = home_can_inspect(d, id); });
    return found;
  };
  p.landing = [d](const std::string& id) {
    std::optional<home::LandingIdentity> landing;
    view::untrack([&] { landing = home_landing(d, id); });
    return landing;
  };
  // This callback holds u by reference, as do people_panel and overlays, so the DashboardUi must
  // stay at its address for as long as the page can call them.
  p.inspector = [&u](const std::string& id, const std::optional<std::string>& restorable, const home::OpenItem& open) {
    return home_inspector(u, id, restorable, open);
  };
  // Opening a plan from the roadmap shows it in the rail's plan panel.
  auto rail_panel = u.home->rail_panel;
  p.roadmap = [d, viewed, rail_panel](const home::OpenItem& open) {
    return home_roadmap(d, [viewed, rail_panel](const std::string& plan_id) {
      // The batch changes the plan and the panel in one step, so the panel is not shown with the
      // earlier plan in between.
      view::batch([&] {
        viewed.set(plan_id);
        rail_panel.set(0);
      });
    }, open);
  };
  // The decision register, where decisions are read, written and edited (a
  // decision of the feed opens in the inspector).
  p.decisions = [s = d.s](const home::OpenItem&) {
    return Node(el("div").cls("home-pane home-decisions").child(decision_page_for(s)));
  };
  p.people_panel = [&u] { return home_people_panel(u); };
  // Switching projects is possible only where a SelectedProject is in the context; otherwise
  // switch_project and show_library keep their defaults.
  if (auto* selected = view::Scope::current().use_context<SelectedProject>()) {
    auto path = selected->path;
    p.switch_project = [path](const fs::path& to) {
      // The workspace is switched before the path is written, so whatever reacts to the path finds
      // the new workspace in place.
      set_dashboard_workspace(to);
      path.set(to);
    };
    p.show_library = [path] { path.set(std::nullopt); };
  }
  p.overlays = [&u] {
    auto overlays = el("div").cls("home-overlay-slots");
    overlays.child(home_overlays(u)).child(settings_overlay(u));
    return Node(std::move(overlays));
  };
  return home::home_shell(p, *u.home);
}

// The Home page fills the window; the toasts, the identity picker and the
// dashboard's dialogs stand over it.
Node home_layout(DashboardUi& u) {
  const auto& s = u.d.s;
  auto root = el("div");
  // The scale style is on the stage alone. The toasts, the picker and the dialogs are its siblings
  // and do not inherit it.
  root.child(el("div").cls("stage win").attr("style", ui_scale_style(s.ui_scale.get())).child(home_page(u)));
  root.child(toasts_of(s));
  root.child(identity_picker_slot(u));
  root.child(conflict_slot(u.d));
  root.child(dialog_slot(u.d));
  root.child(render_resize_handles());
  return root;
}

// ---- legacy board layout ------------------------------------------------------------------

Node legacy_layout(DashboardUi& u, const std::string& title) {
  const Dashboard& d = u.d;
  const auto& s = d.s;
  // Here the dark theme is a class on the root element, while the Home page gets it as the dark
  // property.
  auto root = el("div").attr("class", s.dark_theme.get() ? "dark" : "");
  root.child(toasts_of(s));
  root.child(conflict_slot(d));
  root.child(dialog_slot(d));
  // A tabindex of -1 lets the div take focus from a click or a script without joining the tab
  // order, so it can receive key presses itself.
  auto shell = el("div").cls("app-shell").attr("style", ui_scale_style(s.ui_scale.get())).attr("tabindex", "-1");
  view::on(shell, "keydown", [d](const Event& e) { on_escape_key(d, e.key); });
  shell.child(render_title_bar(title, s));
  const bool board = d.forms.board_visible.get();
  const auto& shown = *u.visible->get();
  auto main = el("main").cls(board ? "mn main board-main" : "mn main");
  if (board) {
    auto search = el("div").cls("search").child(search_box(d));
    if (!s.linked_view.get()) search.child(new_issue_button(d));
    main.child(std::move(search));
    const auto& choices = u.choices->get();
    // The count in this header comes from the visible rows and so follows a linked project, while
    // the strip and the list below stay with the project's own issues.
    main.child(render_content_header(d.filters, choices.prefixes, choices.tallies, shown.size(), s));
    // Where the plan strip mounts: until it is built, the local issues that
    // pass the text, label and status filters.
    auto sel = s.selected_issue;
    auto closing = s.modal_closing;
    std::vector<model::records::WorkspaceIssue> filtered;
    // The strip gets the issues of the same position list that the issue list below is given, so
    // the two show the same selection.
    for (std::size_t i : *u.strip->get()) filtered.push_back((*u.local_rows->get())[i].issue);
    main.child(plan_strip_for(d, filtered));
    // The scroll position is a signal in u and not a local, so the list keeps its place when this
    // layout is rendered again.
    main.child(el("div").cls("plan-strip-host").child(
        issue_list(*u.local_rows->get(), *u.strip->get(), s.selected_issue.get(), u.board_first_row,
                   [sel, closing](const std::string& id) {
                     // Taking the closing flag down cancels a close still under way. If a dialog
                     // was closed 100 ms ago and a row is clicked now, the timer of
                     // close_issue_modal fires at 250 ms, finds the flag down and leaves the new
                     // selection alone. The batch keeps the two writes together.
                     view::batch([&] {
                       closing.set(false);
                       sel.set(id);
                     });
                   })));
  } else {
    main.child(content_pane(false, s));
  }
  shell.child(el("div").cls("body").child(std::move(main)));
  shell.child(issue_modal_slot(u));
  shell.child(el("div").cls("statusbar help-bar").text(s.help_text.get()));
  shell.child(render_resize_handles());
  root.child(std::move(shell));
  return root;
}

}  // namespace

// u must come from mount_dashboard, which fills the optionals that both layouts dereference.
Node render_dashboard(DashboardUi& u) {
  const std::string& title = u.window_title->get();
  if (legacy_layout_chosen()) return legacy_layout(u, title);
  return home_layout(u);
}

}  // namespace ui::app::detail
