/*
 * Works out what the dashboard shows from records already loaded, without building elements or
 * saving anything. For the lists, read_filters takes a snapshot of the filter signals, and the row
 * functions return indexes into the rows they were given. For the plan, entries are matched with
 * their issues, put in dependency order and searched for the first one not yet landed. That pick
 * then feeds home_figures, which settles the current task, the current issue and the activity
 * state. Several results point into their inputs, so those must stay alive and unchanged while the
 * results are used.
 */
#include "ui/app/dashboard_model.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/text.hpp"
#include "ui/app/texts.hpp"

namespace fs = std::filesystem;

namespace ui::app {

// Makes one row for each issue in the same order, so row i belongs to issue i.
std::vector<IssueRow> build_issue_rows(const std::vector<model::records::WorkspaceIssue>& issues,
                                       bool document_badges) {
  std::vector<IssueRow> rows;
  rows.reserve(issues.size());
  for (const auto& issue : issues) rows.push_back(model::render::make_issue_row(issue, document_badges));
  return rows;
}

FilterValues read_filters(const FilterSignals& f) {
  // Read so that a change re-renders whoever filters.
  (void)f.filter_refresh.get();
  return FilterValues{f.search_query.get(), f.label_filter.get(), f.category_filter.get(), f.status_filter.get()};
}

// No categories means no restriction. Otherwise one match is enough, whereas the label filter
// requires every wanted label.
bool issue_in_category_filter(const std::vector<std::string>& categories, const IssueRow& row) {
  if (categories.empty()) return true;
  std::string_view prefix = category_prefix(row.issue.id);
  return std::any_of(categories.begin(), categories.end(),
                     [&](const std::string& c) { return core::ascii_iequals(c, prefix); });
}

// The query must already be trimmed and lower-cased, as lowered_query does, because the search
// compares characters exactly.
bool row_passes_text_label_status(const IssueRow& row, std::string_view lowered_query, const FilterValues& f) {
  if (!lowered_query.empty() && row.search_text.find(lowered_query) == std::string::npos) return false;
  // With the labels bug and ui wanted, an issue that has only bug is rejected; case does not
  // matter.
  for (const auto& wanted : f.label_filter) {
    if (std::none_of(row.issue.labels.begin(), row.issue.labels.end(),
                     [&](const std::string& l) { return core::ascii_iequals(l, wanted); }))
      return false;
  }
  return !f.status_filter || row.issue.status == *f.status_filter;
}

namespace {

// A query of only blanks becomes empty, and an empty query lets every row through.
std::string lowered_query(const FilterValues& f) { return core::ascii_lower(core::trim(f.search_query)); }

}  // namespace

// Returns ascending indexes into rows. They hold only as long as that list is not reordered or
// rebuilt.
std::vector<std::size_t> visible_rows(const std::vector<IssueRow>& rows, const FilterValues& f) {
  const std::string query = lowered_query(f);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (issue_in_category_filter(f.category_filter, rows[i]) && row_passes_text_label_status(rows[i], query, f))
      out.push_back(i);
  return out;
}

// Leaves out the category filter on purpose of the strip's wider scope: choosing a category
// narrows visible_rows but not this result.
std::vector<std::size_t> plan_strip_rows(const std::vector<IssueRow>& rows, const FilterValues& f) {
  const std::string query = lowered_query(f);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (row_passes_text_label_status(rows[i], query, f)) out.push_back(i);
  return out;
}

// The status counts as soon as one is set, whichever value it has.
bool filter_active(const FilterValues& f) {
  return !f.search_query.empty() || !f.label_filter.empty() || !f.category_filter.empty() || f.status_filter;
}

std::string_view search_placeholder(bool active) {
  return active ? "Search within filter\xe2\x80\xa6" : "Search\xe2\x80\xa6";
}

bool is_local_project_key(std::string_view key) { return core::ascii_iequals(key, "local"); }

// A linked project without a local path keeps its own key but uses the given root.
ContentProject content_project(const std::optional<LinkedProjectView>& linked_view, const fs::path& root) {
  if (linked_view) return ContentProject{linked_view->key, linked_view->local_path.value_or(root)};
  return ContentProject{"local", root};
}


ActivePlan active_plan_view(const model::workspace::WorkspacePlan& plan,
                            const std::vector<model::records::WorkspaceIssue>& issues) {
  auto shown = plans::shown_plan(plan, issues);
  const auto& active = plan.named_plans.active_plan_id;
  const bool named_active =
      active && std::ranges::any_of(plan.named_plans.plans, [&](const auto& p) { return p.plan_id == *active; });
  // True when a plan is shown although the stored active id is unset or names no existing plan. If
  // the stored id is p9, no such plan exists and p2 is shown, this is true; with no plan id shown
  // it is false.
  const bool by_recency = shown.plan_id && !named_active;
  return ActivePlan{std::move(shown.name), std::move(shown.entries), std::move(shown.plan_id), by_recency};
}

PlanRowState plan_row_state(const model::records::WorkspaceIssue& issue,
                            const std::vector<model::records::WorkspaceIssue>& project, std::string_view project_key,
                            const std::vector<model::records::WorkspaceIssue>& local_issues) {
  // The last argument is empty, so no linked sources are supplied here, unlike in
  // plan_rows_for_dashboard.
  return plans::plan_row_state(project_key, project, issue, local_issues, {});
}

// Shorthand for a local issue: the same list serves as its project and as the local issues.
PlanRowState plan_row_state(const model::records::WorkspaceIssue& issue,
                            const std::vector<model::records::WorkspaceIssue>& local_issues) {
  return plan_row_state(issue, local_issues, "local", local_issues);
}

// Projects that are not resolved are left out, so they supply no issues to plan building.
std::vector<plans::LinkedPlanSource> linked_plan_sources(const std::vector<LinkedProjectView>& linked) {
  std::vector<plans::LinkedPlanSource> out;
  for (const auto& project : linked)
    if (project.resolved) out.push_back({project.key, project.label, project.issues, project.local_path});
  return out;
}

// Returns a row for each entry, including those whose project or issue is not found. The rows hold
// pointers into entries, issues and linked, so all three must outlive the result.
std::vector<ResolvedPlanRow> resolve_plan_rows(const std::vector<model::records::PlanEntryStore>& entries,
                                              const std::vector<model::records::WorkspaceIssue>& issues,
                                              const std::vector<LinkedProjectView>& linked) {
  std::vector<ResolvedPlanRow> rows;
  for (const auto& e : entries) {
    ResolvedPlanRow r{&e, nullptr, nullptr, true};
    if (is_local_project_key(e.project_key)) {
      r.project = &issues;
    } else {
      // Treated as not loaded until a linked view with exactly this key turns up; its resolved
      // flag then decides. If keys repeat, the last view wins.
      r.project_loaded = false;
      for (const auto& view : linked)
        if (view.key == e.project_key) {
          r.project = &view.issues;
          r.project_loaded = view.resolved;
        }
    }
    if (r.project) r.issue = model::records::find_issue(*r.project, e.issue_id);
    rows.push_back(r);
  }
  // Dependency order: an entry comes after the entries its issue depends
  // on; entries caught in a cycle keep their place at the end.
  std::vector<bool> placed(rows.size(), false);
  std::vector<std::size_t> order;
  // Each pass places the entries that no longer wait, until a pass places none. For A, B, C where
  // A depends on B, the first pass skips A and places B and C, and the second places A, giving B,
  // C, A.
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (placed[i]) continue;
      bool waits = false;
      // Only dependencies that are entries of this plan in the same project hold a row back. A
      // dependency outside the plan is ignored, as is an issue that names itself, and a row
      // without an issue never waits.
      if (rows[i].issue) {
        for (const auto& dep : rows[i].issue->depends_on)
          for (std::size_t j = 0; j < rows.size(); ++j)
            if (j != i && !placed[j] && rows[j].issue && rows[j].project == rows[i].project && rows[j].issue->id == dep)
              waits = true;
      }
      if (waits) continue;
      placed[i] = true;
      order.push_back(i);
      progress = true;
    }
  }
  // What remains is in a cycle or depends on one. These rows are added in their original order so
  // that no entry is lost.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!placed[i]) order.push_back(i);
  std::vector<ResolvedPlanRow> out;
  out.reserve(rows.size());
  for (std::size_t i : order) out.push_back(rows[i]);
  return out;
}

// Picks the first entry in dependency order that has an issue and has not landed; nullopt means
// there is none.
std::optional<PlanEntryPick> plan_rows_for_dashboard(const std::vector<model::records::PlanEntryStore>& entries,
                                                     const std::vector<model::records::WorkspaceIssue>& issues,
                                                     const std::vector<LinkedProjectView>& linked) {
  const auto sources = linked_plan_sources(linked);
  const plans::PlanRowStates states(issues, sources);
  for (const auto& r : resolve_plan_rows(entries, issues, linked)) {
    // An issue is set only after its project was found, so this test also covers the use of
    // r.project below.
    if (!r.issue) continue;
    PlanRowState state = states.state(r.entry->project_key, *r.project, *r.issue);
    if (state == PlanRowState::Landed) continue;
    return PlanEntryPick{r.entry->project_key, r.issue->id, r.issue->title, r.issue->status, state};
  }
  return std::nullopt;
}

// Turns links around: if A links to B, the list under B contains A. Lists follow row order, and an
// id that is linked but has no row still gets a key.
std::map<std::string, std::vector<std::string>> build_reverse_reference_index(const std::vector<IssueRow>& rows) {
  std::map<std::string, std::vector<std::string>> index;
  for (const auto& row : rows)
    for (const auto& mentioned : row.issue.links) index[mentioned].push_back(row.issue.id);
  return index;
}

std::optional<std::string> neighbour_row_id(const std::vector<const IssueRow*>& rows, std::string_view issue_id,
                                            int offset) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i]->issue.id != issue_id) continue;
    // The index is made signed before the offset is added, so row 0 with offset -1 gives -1 and
    // fails the range test instead of wrapping round.
    auto at = std::int64_t(i) + offset;
    if (at < 0 || at >= std::int64_t(rows.size())) return std::nullopt;
    return rows[std::size_t(at)]->issue.id;
  }
  return std::nullopt;
}

// The issue is looked up among all rows but its neighbours among the visible ones, so an issue
// hidden by the filters still opens, without a previous or next.
std::optional<IssueModalView> issue_modal_view(std::string_view selected_id, const std::vector<IssueRow>& all_rows,
                                               const std::vector<const IssueRow*>& visible,
                                               const std::map<std::string, std::vector<std::string>>& references) {
  for (const auto& row : all_rows) {
    if (row.issue.id != selected_id) continue;
    IssueModalView view{row, {}, neighbour_row_id(visible, selected_id, -1), neighbour_row_id(visible, selected_id, 1)};
    if (auto it = references.find(row.issue.id); it != references.end()) view.mentioned_by = it->second;
    return view;
  }
  return std::nullopt;
}

// Returns a copy, so the result stays valid when the list changes.
std::optional<model::records::WorkspaceIssue> find_issue_cloned(
    const std::vector<model::records::WorkspaceIssue>& issues, std::string_view issue_id) {
  if (const auto* found = model::records::find_issue(issues, issue_id)) return *found;
  return std::nullopt;
}

// The number is an index into the words of shell_activity_word, so both must change together. A
// blocked current task gives 6, attention, ahead of any signal. Without a signal, a current task
// gives 1 and no task gives 0.
std::uint8_t shell_activity_state(std::optional<model::records::HomeHeroActivitySignalKind> hero_kind,
                                  const std::optional<CurrentTask>& current_task) {
  if (current_task && current_task->state == PlanRowState::Blocked) return 6;
  if (!hero_kind) return current_task ? 1 : 0;
  switch (*hero_kind) {
    case model::records::HomeHeroActivitySignalKind::Working: return 1;
    case model::records::HomeHeroActivitySignalKind::RunningChecks: return 2;
    case model::records::HomeHeroActivitySignalKind::PreparingResolution: return 1;
    case model::records::HomeHeroActivitySignalKind::WaitingOnTool: return 4;
    case model::records::HomeHeroActivitySignalKind::HandoffReady: return 5;
  }
  return 0;
}

std::string_view shell_activity_word(std::uint8_t state) {
  static constexpr std::string_view kWords[] = {"calm", "active", "checking", "syncing", "waiting", "ready", "attention"};
  // A number past the end of the table, such as 7, reads as calm.
  return state < std::size(kWords) ? kWords[state] : kWords[0];
}

HomeFigures home_figures(const std::vector<model::records::WorkspaceIssue>& issues,
                         const std::optional<PlanEntryPick>& current_plan_item,
                         std::optional<model::records::HomeHeroActivitySignalKind> hero_kind) {
  HomeFigures f;
  std::size_t done = 0;
  for (const auto& i : issues) {
    if (i.status == model::records::IssueStatus::Done) ++done;
    if (i.status == model::records::IssueStatus::Active) ++f.active_count;
  }
  // Integer division rounds down: 2 of 3 gives 66, and 100 appears only when every issue is done.
  // The empty case is handled apart to avoid dividing by zero.
  f.done_share = issues.empty() ? 0 : unsigned(done * 100 / issues.size());
  // The plan's pick is the current task only while its status is Active; otherwise the first
  // active issue in the list takes its place.
  if (current_plan_item && current_plan_item->status == model::records::IssueStatus::Active) {
    f.current_task = CurrentTask{current_plan_item->issue_id, current_plan_item->state};
  } else {
    for (const auto& i : issues) {
      if (i.status != model::records::IssueStatus::Active) continue;
      f.current_task = CurrentTask{i.id, plan_row_state(i, issues)};
      break;
    }
  }
  // With no active issue at all, the plan's pick still supplies the current issue id, so that id
  // can be set while current_task is empty.
  if (f.current_task)
    f.current_issue_id = f.current_task->issue_id;
  else if (current_plan_item)
    f.current_issue_id = current_plan_item->issue_id;
  f.shell_activity_state = shell_activity_state(hero_kind, f.current_task);
  return f;
}

// Skips signals that have expired, including one that expires exactly now, and those whose expiry
// cannot be parsed. The latest recorded_at wins, then the higher operation_id, then the later
// position in the list.
std::optional<model::records::HomeHeroActivitySignalKind> current_hero_activity_kind(
    const std::vector<model::records::HomeHeroActivitySignalRecord>& records, const core::Timestamp& now) {
  const model::records::HomeHeroActivitySignalRecord* best = nullptr;
  for (const auto& r : records) {
    auto expires = core::parse_rfc3339(core::trim(r.expires_at));
    if (!expires || *expires <= now) continue;
    if (!best || r.recorded_at > best->recorded_at ||
        (r.recorded_at == best->recorded_at && r.operation_id >= best->operation_id))
      best = &r;
  }
  if (!best) return std::nullopt;
  return best->kind;
}

std::size_t list_window_start(double scroll_top, double scroll_height, std::size_t rows) {
  // Written as negated comparisons so that NaN is caught too and gives 0.
  if (!(scroll_height > 0) || !(scroll_top > 0) || rows == 0) return 0;
  auto top = std::size_t(std::min(1.0, scroll_top / scroll_height) * double(rows));
  if (top <= kListWindowStep) return 0;
  // Starts at least one step above the top row and rounds down to a whole step, so the start moves
  // only now and then while scrolling. With a step of 20, 200 rows and a scroll of 1500 in 4000,
  // top is 75, less 20 is 55, and the start is 40.
  return std::min(top - kListWindowStep, rows - 1) / kListWindowStep * kListWindowStep;
}

// Only the exact value 1 counts; an unset variable or any other text gives false.
bool legacy_layout_chosen() {
  const char* value = std::getenv("KAVEL_LEGACY");
  return value && std::strcmp(value, "1") == 0;
}

std::string ui_scale_style(float scale) {
  char buf[32];
  // to_chars ignores the locale, so the decimal sign is always a point as CSS needs, and it writes
  // the shortest form: 0.9 gives --ui-scale:0.9; here. It adds no terminating zero, hence the
  // string is built up to end.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, scale);
  std::string text = ec == std::errc() ? std::string(buf, end) : "1";
  return "--ui-scale:" + text + ";";
}

}  // namespace ui::app
