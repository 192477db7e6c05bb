/*
 * Works out which issue to do next and how a plan is listed. Issues from the workspace and its
 * linked projects go into one index keyed by project and id; plan entries are then resolved
 * against a table of the local ones, so that open dependencies come before what needs them.
 * Selection walks the resolved rows: ready urgent work in any unarchived plan, then a ready
 * blocker of blocked urgent work, then the best ready row of the active plan, and last the
 * Backlog. An index that borrows its issues must not outlive the vector it was made from.
 */
#include "model/services/plans/plan_next.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "core/text.hpp"
#include "model/workspace/linked_projects.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_sync_linked.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::plans {

using namespace records;
using namespace workspace;

namespace fs = std::filesystem;

namespace {

bool is_open(IssueStatus status) { return status == IssueStatus::Active || status == IssueStatus::Backlog; }

bool has_label(const std::vector<std::string>& labels, std::string_view label) {
  return std::ranges::find(labels, label) != labels.end();
}

// Open and Ready differ only in whether a resolution text exists (see lookup_plan_issue); either
// can be started.
bool is_ready_state(ExecutionState state) { return state == ExecutionState::Open || state == ExecutionState::Ready; }

// Blank text counts as no time. resolve_plan_entries dereferences recorded_at only after this has
// returned true.
bool has_recorded_time(const WorkspaceIssue& issue) {
  return issue.recorded_at && !core::trim(*issue.recorded_at).empty();
}

// A dependency worth placing before its dependent: local, known and open.
const WorkspaceIssue* followed(const LocalIssueTable& table, std::string_view dep) {
  auto [key, id] = qualify_issue_ref("local", dep);
  // Dependencies on another project are left out because the table holds local issues alone.
  if (key != "local") return nullptr;
  auto it = table.find(id);
  if (it == table.end() || !is_open(it->second->status)) return nullptr;
  return it->second.get();
}

void collect(const LocalIssueTable& table, const std::string& id, std::unordered_set<std::string>& visited,
             std::vector<std::string>& out) {
  // Marking the id before descending ends dependency cycles. Ids the table lacks are still
  // collected; the caller filters them.
  if (!visited.insert(id).second) return;
  out.push_back(id);
  auto it = table.find(id);
  if (it == table.end()) return;
  for (const auto& dep : it->second->depends_on)
    if (const auto* issue = followed(table, dep)) collect(table, issue->id, visited, out);
}

// Post-order walk: dependencies are appended first, then the issue. With a needing b and b needing
// a, starting at a, the inner visit of a stops at visiting and the rows come out b, a.
void place(const LocalIssueTable& table, const std::string& id, std::unordered_set<std::string>& placed,
           std::unordered_set<std::string>& visiting, std::vector<PlanEntry>& rows) {
  if (placed.contains(id)) return;
  if (!visiting.insert(id).second) return;
  auto it = table.find(id);
  if (it != table.end())
    for (const auto& dep : it->second->depends_on)
      if (const auto* issue = followed(table, dep)) place(table, issue->id, placed, visiting, rows);
  visiting.erase(id);
  if (!placed.insert(id).second) return;
  rows.push_back({"local", id});
}

// Depth-first search for work that would help unblock the summary's issue. Dependencies are tried
// in stored order, and one that is not ready is searched to its full depth before its next
// sibling. A shelved dependency is not returned itself but is still searched through.
std::optional<std::pair<PlanEntry, PlanIssueSummary>> visit_plan_dependencies(
    const PlanIssueIndex& index, const PlanIssueSummary& summary, std::unordered_set<std::string>& visited) {
  for (const auto& dep : summary.blocked_by) {
    auto [key, id] = qualify_issue_ref("local", dep);
    if (!visited.insert(id).second) continue;
    auto found = lookup_plan_issue(index, key, id);
    if (!found) continue;
    if (!has_label(found->labels, "shelved") && is_ready_state(found->execution_state))
      return std::pair{PlanEntry{key, id}, *found};
    if (auto deeper = visit_plan_dependencies(index, *found, visited)) return deeper;
  }
  return std::nullopt;
}

PlanNextItem make_next_item(const PlanEntry& row, const PlanIssueSummary& summary, bool from_fallback,
                            std::string source_plan, bool cross_plan) {
  PlanNextItem item;
  item.project_key = row.project_key;
  item.issue_id = row.issue_id;
  item.title = summary.title;
  item.status = summary.status;
  item.execution_state = summary.execution_state;
  item.from_fallback = from_fallback;
  // Ordered from most to least pressing, so labels later and mid together give mid. The tier stays
  // unset when none is present.
  for (std::string_view tier : {"urgent", "important", "mid", "later"})
    if (has_label(summary.labels, tier)) {
      item.tier = std::string(tier);
      break;
    }
  item.source_plan = std::move(source_plan);
  item.cross_plan = cross_plan;
  return item;
}

}  // namespace

std::string_view execution_state_name(ExecutionState state) {
  switch (state) {
    case ExecutionState::Open: return "Open";
    case ExecutionState::Ready: return "Ready";
    case ExecutionState::Blocked: return "Blocked";
    case ExecutionState::Landed: return "Landed";
    case ExecutionState::Missing: return "Missing";
  }
  return "Missing";
}

// Upper-case words except for Landed, which reads Done; the JSON output uses execution_state_name
// instead.
std::string_view execution_state_word(ExecutionState state) {
  switch (state) {
    case ExecutionState::Open: return "OPEN";
    case ExecutionState::Ready: return "READY";
    case ExecutionState::Blocked: return "BLOCKED";
    case ExecutionState::Landed: return "Done";
    case ExecutionState::Missing: return "MISSING";
  }
  return "MISSING";
}

namespace {

// Every issue of `issues` under `key`, sharing `owner` (none: the caller
// keeps the issues alive).
void index_issues(PlanIssueIndex& index, const std::string& key, const std::vector<WorkspaceIssue>& issues,
                  const std::shared_ptr<const void>& owner) {
  // The issues mostly come in id order: each goes in at its place at once,
  // without a search from the root, when it is after every key so far.
  for (const auto& issue : issues) index.insert_or_assign(index.end(), {key, issue.id}, SharedIssue(owner, &issue));
}

void add_linked_issues(PlanIssueIndex& index, const fs::path& root);

}  // namespace

// Borrows: the index points into the given vector, which must stay alive and unmodified while the
// index or a table made from it is used.
PlanIssueIndex index_from_issues(const std::vector<WorkspaceIssue>& local_issues) {
  PlanIssueIndex index;
  index_issues(index, "local", local_issues, nullptr);
  return index;
}

PlanIssueIndex index_from_issues(std::vector<WorkspaceIssue>&& local_issues) {
  // The vector moves to the heap under shared ownership, and each index entry holds a share, so
  // the issues live as long as any entry does.
  auto owned = std::make_shared<const std::vector<WorkspaceIssue>>(std::move(local_issues));
  PlanIssueIndex index;
  index_issues(index, "local", *owned, owned);
  return index;
}

PlanIssueIndex build_plan_issue_index(const fs::path& root) {
  auto ws = open_workspace(root, OpenOptions::as_stored(LoadMode::ReadOnly));
  // A store that does not open gives an empty local part, and linked issues are still added. The
  // moved vector picks the owning overload, so the index can outlive ws.
  PlanIssueIndex index = index_from_issues(ws ? std::move(ws->issues) : std::vector<WorkspaceIssue>{});
  add_linked_issues(index, root);
  return index;
}

PlanIssueIndex build_plan_issue_index(const fs::path& root, const std::vector<WorkspaceIssue>& local_issues) {
  PlanIssueIndex index = index_from_issues(local_issues);
  add_linked_issues(index, root);
  return index;
}

namespace {

void add_linked_issues(PlanIssueIndex& index, const fs::path& root) {
  // Linked projects are only read: their repositories and stores are never
  // brought in line or written from here, and no clone is fetched.
  for (const auto& project : load_project(root)) {
    std::optional<fs::path> issue_root;
    std::error_code ec;
    // A resolved directory is preferred; the cached clone is the alternative for a project with a
    // repo, and a project with neither adds nothing.
    if (project.state == ResolvedLinkedProject::State::Resolved && fs::is_directory(project.path, ec)) {
      issue_root = resolve_issue_root(project.path);
    } else if (!project.repo.empty()) {
      if (auto cache = load_remote_cache(root, project.repo)) issue_root = cache->root;
    }
    if (!issue_root) continue;
    auto linked = open_workspace(*issue_root, OpenOptions::as_stored(LoadMode::ReadOnly));
    if (!linked) continue;
    auto owned = std::make_shared<const std::vector<WorkspaceIssue>>(std::move(linked->issues));
    index_issues(index, project.key, *owned, owned);
  }
}

}  // namespace

LocalIssueTable local_issue_table(const PlanIssueIndex& index) {
  LocalIssueTable table;
  table.reserve(index.size());
  for (const auto& [key, issue] : index)
    if (key.first == "local") table.insert_or_assign(key.second, issue);
  return table;
}

std::pair<std::string, std::string> qualify_issue_ref(std::string_view default_key, std::string_view ref) {
  auto colon = ref.find(':');
  // web:12 gives (web, 12) and 12 gives (default_key, 12). A leading colon names no project, so
  // :12 stays whole under the default key.
  if (colon != std::string_view::npos && colon > 0)
    return {std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
  return {std::string(default_key), std::string(ref)};
}

// Derives the state from the index on each call. Landed wins over the rest, then any blocker gives
// Blocked; an unblocked open issue is Ready with a non-blank resolution and Open without one.
std::optional<PlanIssueSummary> lookup_plan_issue(const PlanIssueIndex& index, std::string_view project_key,
                                                  std::string_view issue_id) {
  auto it = index.find(std::pair{std::string(project_key), std::string(issue_id)});
  if (it == index.end()) return std::nullopt;
  const WorkspaceIssue& issue = *it->second;
  PlanIssueSummary summary;
  summary.title = issue.title;
  summary.labels = issue.labels;
  summary.status = issue.status;
  for (const auto& dep : issue.depends_on) {
    auto found = index.find(qualify_issue_ref(project_key, dep));
    // Only Done lifts a dependency. One that is declined, still open or absent from the index
    // keeps blocking, and is recorded as it was written.
    if (found != index.end() && found->second->status == IssueStatus::Done) continue;
    summary.blocked_by.push_back(dep);
  }
  // Superseded work ends as Landed without counting as done, even with status Done.
  summary.done = issue.status == IssueStatus::Done && !issue.superseded_by;
  if (!is_open(issue.status))
    summary.execution_state = ExecutionState::Landed;
  else if (!summary.blocked_by.empty())
    summary.execution_state = ExecutionState::Blocked;
  else if (!core::trim(issue.resolution).empty())
    summary.execution_state = ExecutionState::Ready;
  else
    summary.execution_state = ExecutionState::Open;
  return summary;
}

namespace {

// The entries of `count` issues (`issue_at(i)` the i-th) with every known
// dependency before its dependents, in the given order otherwise.
template <class IssueAt>
std::vector<PlanEntry> entry_order(std::string_view project_key, std::size_t count, IssueAt issue_at) {
  if (count == 0) return {};
  std::unordered_map<std::string, std::size_t> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keys.insert_or_assign(issue_at(i).id, i);
  // Issues of a linked project can be named bare or with their key; emplace leaves a bare id that
  // already has that spelling in place.
  if (project_key != "local")
    for (std::size_t i = 0; i < count; ++i)
      keys.emplace(std::string(project_key) + ":" + issue_at(i).id, i);
  // Kahn's algorithm: in_count holds the number of unplaced dependencies of each issue, successors
  // the issues waiting on it. For A needing C, then B, then C, the counts are 1, 0, 0; B and C are
  // queued, and C releases A, giving B, C, A.
  std::vector<std::size_t> in_count(count, 0);
  std::vector<std::vector<std::size_t>> successors(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::unordered_set<std::size_t> counted;
    for (const auto& dep : issue_at(i).depends_on) {
      auto it = keys.find(dep);
      // Unknown ids and self-references add no edge, since neither could ever be released. A
      // dependency listed twice counts once.
      if (it == keys.end() || it->second == i || !counted.insert(it->second).second) continue;
      ++in_count[i];
      successors[it->second].push_back(i);
    }
  }
  std::vector<std::size_t> queue;
  for (std::size_t i = 0; i < count; ++i)
    if (in_count[i] == 0) queue.push_back(i);
  std::vector<bool> emitted(count, false);
  std::vector<PlanEntry> rows;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    auto u = queue[head];
    if (emitted[u]) continue;
    emitted[u] = true;
    rows.push_back({std::string(project_key), issue_at(u).id});
    for (auto v : successors[u]) {
      if (in_count[v] == 0) continue;
      if (--in_count[v] == 0) queue.push_back(v);
    }
  }
  // Issues on a cycle, and those waiting on one, never reach zero; they follow in their given
  // order so that no row is lost.
  for (std::size_t i = 0; i < count; ++i)
    if (!emitted[i]) rows.push_back({std::string(project_key), issue_at(i).id});
  return rows;
}

}  // namespace

std::vector<PlanEntry> plan_entry_order(std::string_view project_key, const std::vector<WorkspaceIssue>& issues) {
  return entry_order(project_key, issues.size(), [&](std::size_t i) -> const WorkspaceIssue& { return issues[i]; });
}

// Two strategies, chosen by whether any listed local issue has a recorded time. Either way local
// entries missing from the table are kept, and entries of other projects go to the end in their
// own order.
std::vector<PlanEntry> resolve_plan_entries(const LocalIssueTable& table, const std::vector<PlanEntry>& entries) {
  std::vector<std::size_t> local;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].project_key == "local") local.push_back(i);

  bool timed = false;
  if (!local.empty() && !table.empty())
    for (auto i : local) {
      auto it = table.find(entries[i].issue_id);
      if (it != table.end() && has_recorded_time(*it->second)) timed = true;
    }

  std::vector<PlanEntry> rows;
  if (timed) {
    // A repeated id keeps its last position.
    std::unordered_map<std::string, std::size_t> position;
    for (auto i : local) position.insert_or_assign(entries[i].issue_id, i);
    std::unordered_set<std::string> visited;
    std::vector<std::string> collected;
    for (auto i : local) collect(table, entries[i].issue_id, visited, collected);
    // Each issue with its place in the plan (none: after every entry).
    std::vector<std::pair<std::size_t, const WorkspaceIssue*>> issues;
    issues.reserve(collected.size());
    for (const auto& id : collected)
      if (auto it = table.find(id); it != table.end()) {
        // entries.size() lies past each real position: in a plan of 3 entries, a pulled-in
        // dependency sorts as 3, after 0 to 2. The sequencing by entry_order below then moves it
        // ahead of its dependent.
        const auto at = position.find(id);
        issues.emplace_back(at == position.end() ? entries.size() : at->second, it->second.get());
      }
    // The plan's own order first, so that a move is what the plan shows;
    // recorded time only orders what the plan does not place (dependencies
    // pulled in, which come after every entry).
    std::ranges::stable_sort(issues, [](const auto& x, const auto& y) {
      if (x.first != y.first) return x.first < y.first;
      const WorkspaceIssue& a = *x.second;
      const WorkspaceIssue& b = *y.second;
      bool ta = has_recorded_time(a), tb = has_recorded_time(b);
      if (ta != tb) return ta;
      if (ta) {
        // Times compare as trimmed text, so their order is byte order; equal texts fall through to
        // the id.
        auto ra = core::trim(*a.recorded_at), rb = core::trim(*b.recorded_at);
        if (ra != rb) return ra < rb;
      }
      return a.id < b.id;
    });
    // Sorting alone ignores dependencies; this pass puts them first and takes the sorted order as
    // its starting order.
    rows = entry_order("local", issues.size(), [&](std::size_t i) -> const WorkspaceIssue& { return *issues[i].second; });
  } else {
    std::unordered_set<std::string> placed;
    for (auto i : local) {
      // Fresh for each root, while placed carries over so that an issue shared by two entries gets
      // one row.
      std::unordered_set<std::string> visiting;
      place(table, entries[i].issue_id, placed, visiting, rows);
    }
  }
  for (auto i : local) {
    if (table.contains(entries[i].issue_id)) continue;
    // The untimed branch has already placed unknown ids, the timed one has filtered them out; the
    // search prevents a second row in both.
    if (std::ranges::find(rows, entries[i]) == rows.end()) rows.push_back(entries[i]);
  }
  for (const auto& entry : entries)
    if (entry.project_key != "local") rows.push_back(entry);
  return rows;
}

PlanRowModel plan_row_model(const PlanIssueIndex& index, const PlanEntry& row) {
  // Missing stays as the state when the index has no such issue, so the entry still shows as a
  // row.
  PlanRowModel model{row.project_key, row.issue_id, {}, IssueStatus::Active, ExecutionState::Missing, {}};
  if (auto summary = lookup_plan_issue(index, row.project_key, row.issue_id)) {
    model.title = summary->title;
    model.status = summary->status;
    model.execution_state = summary->execution_state;
    model.blocked_by = summary->blocked_by;
  }
  return model;
}

bool issue_has_all_labels(const std::vector<std::string>& requested, const WorkspaceIssue& issue) {
  if (requested.empty()) return true;
  if (issue.labels.empty()) return false;
  auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
  auto iequal = [&](std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [&](unsigned char x, unsigned char y) { return fold(x) == fold(y); });
  };
  return std::ranges::all_of(requested, [&](const std::string& want) {
    return std::ranges::any_of(issue.labels, [&](const std::string& have) { return iequal(want, have); });
  });
}

// Lower is more urgent. An issue without one of these labels ranks 3, ahead of later at 4, and
// with several labels the most urgent wins: later and mid give 2. The comparison is
// case-sensitive.
int priority_rank(const std::vector<std::string>& labels) {
  if (has_label(labels, "urgent")) return 0;
  if (has_label(labels, "important")) return 1;
  if (has_label(labels, "mid")) return 2;
  if (has_label(labels, "later")) return 4;
  return 3;
}

// shelved counts here although priority_rank gives it no rank of its own.
bool has_priority_label(const std::vector<std::string>& labels) {
  return std::ranges::any_of(labels, [](const std::string& l) {
    return l == "urgent" || l == "important" || l == "mid" || l == "later" || l == "shelved";
  });
}

// Each plan's entries resolved once, however often they are gone through.
class ResolvedPlans {
 public:
  explicit ResolvedPlans(const LocalIssueTable& table) : table_(table) {}
  // The cache key is the vector's address, so the vector must neither move nor change while this
  // object lives. The returned reference stays valid as more plans are added, because
  // unordered_map keeps its elements in place on rehash.
  const std::vector<PlanEntry>& rows(const std::vector<PlanEntry>& entries) {
    auto [it, fresh] = rows_.try_emplace(&entries);
    if (fresh) it->second = resolve_plan_entries(table_, entries);
    return it->second;
  }

 private:
  const LocalIssueTable& table_;
  std::unordered_map<const std::vector<PlanEntry>*, std::vector<PlanEntry>> rows_;
};

std::optional<std::pair<PlanEntry, PlanIssueSummary>> first_ready_entry(const std::vector<PlanEntry>& entries,
                                                                        const PlanIssueIndex& index,
                                                                        ResolvedPlans& plans) {
  std::optional<std::pair<PlanEntry, PlanIssueSummary>> best;
  int best_rank = 0;
  for (const auto& row : plans.rows(entries)) {
    auto summary = lookup_plan_issue(index, row.project_key, row.issue_id);
    if (!summary || has_label(summary->labels, "shelved") || !is_ready_state(summary->execution_state)) continue;
    int rank = priority_rank(summary->labels);
    // Strictly lower, so the earlier row wins a tie: ranks 3, 2, 2 pick the second row.
    if (!best || rank < best_rank) {
      best = std::pair{row, std::move(*summary)};
      best_rank = rank;
    }
  }
  return best;
}

// A ready row in the first list wins whatever its rank; the fallback is consulted only when that
// list has none, and its result is flagged from_fallback.
std::optional<PlanNextItem> next_from_plan_or_backlog(const std::vector<PlanEntry>& entries, std::string_view name,
                                                      const std::optional<PlanSource>& fallback,
                                                      const PlanIssueIndex& index, ResolvedPlans& plans) {
  if (auto found = first_ready_entry(entries, index, plans))
    return make_next_item(found->first, found->second, false, std::string(name), false);
  if (!fallback) return std::nullopt;
  if (auto found = first_ready_entry(*fallback->entries, index, plans))
    return make_next_item(found->first, found->second, true, fallback->name, false);
  return std::nullopt;
}

std::optional<PlanNextItem> plan_next_in(const PlanState& state, const PlanIssueIndex& index) {
  return plan_next_in(state, index, local_issue_table(index));
}

std::optional<PlanNextItem> plan_next_in(const PlanState& state, const PlanIssueIndex& index,
                                         const LocalIssueTable& table) {
  const auto active_name = active_plan_name(state);
  ResolvedPlans plans(table);
  const auto* active = active_named_plan(state);

  // Active list first, so an issue listed in several plans is credited to it. The sources point
  // into state and must not outlive it.
  std::vector<PlanSource> sources;
  if (!state.active_plan_id) {
    sources.push_back({active_name, &state.entries});
    for (const auto& plan : state.named_plans)
      if (!plan.archived) sources.push_back({plan.name, &plan.entries});
  } else {
    // An active id without an effective plan uses the Backlog's entries here. The same vector is
    // added again below, where seen skips its ids and the cache already holds its rows.
    sources.push_back({active_name, active ? &active->entries : &state.entries});
    for (const auto& plan : state.named_plans)
      if (!plan.archived && plan.plan_id != *state.active_plan_id) sources.push_back({plan.name, &plan.entries});
    sources.push_back({std::string(kBacklogName), &state.entries});
  }

  // Urgent work anywhere comes first.
  std::unordered_set<std::string> seen;
  for (const auto& source : sources)
    for (const auto& row : plans.rows(*source.entries)) {
      // seen spans the sources, so an id is examined at its first occurrence alone.
      if (!seen.insert(row.issue_id).second) continue;
      auto summary = lookup_plan_issue(index, row.project_key, row.issue_id);
      if (!summary || has_label(summary->labels, "shelved") || !is_ready_state(summary->execution_state)) continue;
      if (priority_rank(summary->labels) == 0)
        return make_next_item(row, *summary, false, source.name, source.name != active_name);
    }

  // A blocked urgent issue pulls the first ready issue blocking it.
  seen.clear();
  for (const auto& source : sources)
    for (const auto& row : plans.rows(*source.entries)) {
      if (!seen.insert(row.issue_id).second) continue;
      auto summary = lookup_plan_issue(index, row.project_key, row.issue_id);
      if (!summary || !has_label(summary->labels, "urgent") || has_label(summary->labels, "shelved") ||
          summary->execution_state != ExecutionState::Blocked)
        continue;
      std::unordered_set<std::string> visited{row.issue_id};
      auto blocker = visit_plan_dependencies(index, *summary, visited);
      if (!blocker) continue;
      // Defaults to the active name, so a blocker listed in no source is not marked as cross-plan.
      // The raw entries are searched, since resolved rows would also contain pulled-in
      // dependencies.
      std::string source_plan = active_name;
      for (const auto& candidate : sources)
        if (std::ranges::any_of(*candidate.entries,
                                [&](const PlanEntry& e) { return e.issue_id == blocker->first.issue_id; })) {
          source_plan = candidate.name;
          break;
        }
      bool cross = source_plan != active_name;
      auto item = make_next_item(blocker->first, blocker->second, false, std::move(source_plan), cross);
      // Names the urgent issue that caused this choice; the other paths leave it unset.
      item.urgent_via = row.issue_id;
      return item;
    }

  std::optional<PlanSource> fallback;
  if (active) fallback = PlanSource{std::string(kBacklogName), &state.entries};
  return next_from_plan_or_backlog(active ? active->entries : state.entries, active_name, fallback, index, plans);
}

std::optional<PlanNextItem> plan_next(const fs::path& root) {
  return plan_next_in(load_plan_state(root), build_plan_issue_index(root));
}

std::optional<PlanNextItem> plan_next(const fs::path& root, const std::vector<WorkspaceIssue>& local_issues) {
  return plan_next_in(load_plan_state(root), build_plan_issue_index(root, local_issues));
}

namespace {

// The index of one shared store's issues and its table, pointing into the
// store: used only while the caller holds that very store, which nobody
// changes while it is held.
struct SharedStoreIndex {
  std::weak_ptr<const Workspace> store;
  const Workspace* address = nullptr;
  PlanIssueIndex index;
  LocalIssueTable table;

  [[nodiscard]] bool of(const std::shared_ptr<const Workspace>& held) const {
    // An address can be reused after a store is freed, so ownership is compared too: neither
    // orders before the other only when both share one control block, which the weak_ptr keeps
    // allocated.
    return held.get() == address && !store.owner_before(held) && !held.owner_before(store);
  }
};

// Guards last_shared_index; the index behind it is not modified once published.
std::mutex shared_index_mutex;
// The last store's, so that a store that has been replaced is not held on to.
std::shared_ptr<const SharedStoreIndex> last_shared_index;

std::shared_ptr<const SharedStoreIndex> shared_store_index(const std::shared_ptr<const Workspace>& kept) {
  {
    // Two short locks, with the index built between them so that other callers are not held up.
    // Two threads may both build one; the later replaces the earlier, which stays alive for its
    // holder.
    std::lock_guard lock(shared_index_mutex);
    if (last_shared_index && last_shared_index->of(kept)) return last_shared_index;
  }
  auto made = std::make_shared<SharedStoreIndex>();
  made->store = kept;
  made->address = kept.get();
  // Binds to the borrowing overload: the issues are not copied, and the caller's kept is what
  // keeps them alive.
  made->index = index_from_issues(kept->issues);
  made->table = local_issue_table(made->index);
  std::lock_guard lock(shared_index_mutex);
  last_shared_index = made;
  return made;
}

}  // namespace

std::optional<PlanNextItem> plan_next(const fs::path& root, const std::shared_ptr<const Workspace>& kept) {
  // Linked projects' issues are read anew on every call: the index is then
  // made whole, as for any other store.
  if (!load_project(root).empty()) return plan_next(root, kept->issues);
  const auto made = shared_store_index(kept);
  // The plan state is loaded on each call, so plan edits show even when the index is reused.
  return plan_next_in(load_plan_state(root), made->index, made->table);
}

PlanView plan_listing_rows_in(const PlanIssueIndex& index, std::string name, const std::vector<PlanEntry>& entries) {
  PlanView view;
  const auto table = local_issue_table(index);
  ResolvedPlans plans(table);
  for (const auto& row : plans.rows(entries)) view.items.push_back(plan_row_model(index, row));
  // No fallback and no search of other plans: next comes from this list alone. name is moved only
  // afterwards because it is still needed here.
  view.next = next_from_plan_or_backlog(entries, name, std::nullopt, index, plans);
  view.active_plan = std::move(name);
  return view;
}

PlanView plan_listing_rows(const fs::path& root, std::string name, const std::vector<PlanEntry>& entries) {
  return plan_listing_rows_in(build_plan_issue_index(root), std::move(name), entries);
}

namespace {

// The index of the local issues as given, or as loaded from the store.
PlanIssueIndex plan_index_of(const fs::path& root, const std::vector<WorkspaceIssue>* local_issues) {
  return local_issues != nullptr ? build_plan_issue_index(root, *local_issues) : build_plan_issue_index(root);
}

PlanView plan_show_with(const fs::path& root, const std::vector<WorkspaceIssue>* local_issues) {
  const auto state = load_plan_state(root);
  const auto* active = active_named_plan(state);
  return plan_listing_rows_in(plan_index_of(root, local_issues), active_plan_name(state),
                              active ? active->entries : state.entries);
}

core::Result<PlanView> plan_show_named_with(const fs::path& root, std::string_view name,
                                            const std::vector<WorkspaceIssue>* local_issues) {
  const auto state = load_plan_state(root);
  const std::string wanted = core::ascii_lower(name);
  // Named plans are tried before the Backlog, so one bearing that name takes precedence. Archived
  // plans are found too, and the index is built only after a match.
  for (const auto& plan : state.named_plans)
    if (core::ascii_lower(plan.name) == wanted) return plan_listing_rows_in(plan_index_of(root, local_issues), plan.name, plan.entries);
  if (wanted == "backlog")
    return plan_listing_rows_in(plan_index_of(root, local_issues), std::string(kBacklogName), state.entries);
  return core::fail("No plan named '" + std::string(name) + "'.");
}

}  // namespace

PlanView plan_show(const fs::path& root) { return plan_show_with(root, nullptr); }

PlanView plan_show(const fs::path& root, const std::vector<WorkspaceIssue>& local_issues) {
  return plan_show_with(root, &local_issues);
}

core::Result<PlanView> plan_show_named(const fs::path& root, std::string_view name) {
  return plan_show_named_with(root, name, nullptr);
}

core::Result<PlanView> plan_show_named(const fs::path& root, std::string_view name,
                                       const std::vector<WorkspaceIssue>& local_issues) {
  return plan_show_named_with(root, name, &local_issues);
}

// Object keys come out in ascending byte order (core::Json is a sorted map).
core::Json plan_next_item_json(const PlanNextItem& item) {
  core::Json j;
  j["project_key"] = item.project_key;
  j["issue_id"] = item.issue_id;
  j["title"] = item.title;
  j["status"] = std::string(issue_status_label(item.status));
  j["execution_state"] = std::string(execution_state_name(item.execution_state));
  j["from_fallback"] = item.from_fallback;
  // tier is written as null when unset, while urgent_via below is left out altogether.
  j["tier"] = item.tier ? core::Json(*item.tier) : core::Json(nullptr);
  j["source_plan"] = item.source_plan;
  j["cross_plan"] = item.cross_plan;
  if (item.urgent_via) j["urgent_via"] = *item.urgent_via;
  return j;
}

core::Json plan_row_json(const PlanRowModel& row) {
  core::Json j;
  j["project_key"] = row.project_key;
  j["issue_id"] = row.issue_id;
  j["title"] = row.title;
  j["status"] = std::string(issue_status_label(row.status));
  j["execution_state"] = std::string(execution_state_name(row.execution_state));
  j["blocked_by"] = row.blocked_by;
  return j;
}

core::Json plan_view_json(const PlanView& view) {
  core::Json j;
  j["active_plan"] = view.active_plan;
  // Set explicitly so that an empty plan gives [] and not null.
  j["items"] = core::Json::array();
  for (const auto& row : view.items) j["items"].push_back(plan_row_json(row));
  j["next"] = view.next ? plan_next_item_json(*view.next) : core::Json(nullptr);
  return j;
}

}  // namespace model::services::plans
