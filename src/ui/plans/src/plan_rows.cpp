/*
 * Turns the stored entries of a plan into the rows the strip draws, each with a state, the refs
 * that block it and the issues it would free. Projects indexes the local and linked issues once,
 * and state_of derives a row's state from the issue's own status, its open dependencies and its
 * resolution text. build_plan_rows walks the entries in order, puts linked blockers in front of
 * the entry they block and numbers the rows that have not landed. The indexes hold pointers into
 * the caller's issue lists, so those lists must stay alive and unchanged while they are in use.
 */
#include "ui/plans/plan_rows.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/records/service_text.hpp"
#include "model/services/plans/plan_next.hpp"
#include "model/services/plans/plan_state.hpp"

namespace ui::plans {

using model::records::IssueStatus;
using model::records::PlanEntryStore;
using model::records::WorkspaceIssue;
namespace fs = std::filesystem;

// Blocked, landed and missing rows ignore the issue status, so a declined issue, which state_of
// reports as landed, also reads DONE. The status only separates the remaining states.
std::string_view plan_row_state_label(PlanRowState state, IssueStatus status) {
  switch (state) {
    case PlanRowState::Blocked: return "BLOCKED";
    case PlanRowState::Landed: return "DONE";
    case PlanRowState::Missing: return "MISSING";
    default: return status == IssueStatus::Active ? "IN PROGRESS" : "OPEN";
  }
}

// Follows the same cases as plan_row_state_label; the two must change together or a card's colour
// and text will disagree.
std::string_view plan_row_state_class(PlanRowState state, IssueStatus status) {
  switch (state) {
    case PlanRowState::Blocked: return "s-blocked";
    case PlanRowState::Landed: return "s-done";
    case PlanRowState::Missing: return "s-missing";
    default: return status == IssueStatus::Active ? "s-progress" : "s-open";
  }
}

namespace {

using IssueMap = std::unordered_map<std::string_view, const WorkspaceIssue*>;

// The first issue of each id wins, as a scan from the start would find it.
IssueMap index_issues(const std::vector<WorkspaceIssue>& issues) {
  // Keys are views of the ids and values point at the issues themselves, so the vector must not be
  // destroyed or reallocated while the map is used.
  IssueMap map;
  map.reserve(issues.size());
  for (const auto& issue : issues) map.try_emplace(issue.id, &issue);
  return map;
}

bool finished(IssueStatus s) { return s == IssueStatus::Done || s == IssueStatus::Declined; }

// The issues of this workspace and of every loaded linked project, by id.
class Projects {
 public:
  Projects(const std::vector<WorkspaceIssue>& local, const std::vector<LinkedPlanSource>& linked)
      : local_(index_issues(local)), linked_(linked) {
    // linked_maps_[n] belongs to linked_[n]; the lookups below depend on both having the same
    // order and length.
    linked_maps_.reserve(linked.size());
    for (const auto& source : linked) linked_maps_.push_back(index_issues(source.issues));
  }

  [[nodiscard]] const LinkedPlanSource* source(std::string_view key) const {
    for (const auto& s : linked_)
      if (s.key == key) return &s;
    return nullptr;
  }
  // Null means the project is not loaded, which find accepts, so its result can be passed on
  // untested.
  [[nodiscard]] const IssueMap* issues_of(std::string_view key) const {
    if (model::services::plans::is_local_key(key)) return &local_;
    for (std::size_t n = 0; n < linked_.size(); ++n)
      if (linked_[n].key == key) return &linked_maps_[n];
    return nullptr;
  }
  [[nodiscard]] static const WorkspaceIssue* find(const IssueMap* map, std::string_view id) {
    if (!map) return nullptr;
    auto it = map->find(id);
    return it == map->end() ? nullptr : it->second;
  }
  [[nodiscard]] const WorkspaceIssue* find_linked(std::string_view key, std::string_view id) const {
    for (std::size_t n = 0; n < linked_.size(); ++n)
      if (linked_[n].key == key) return find(&linked_maps_[n], id);
    return nullptr;
  }

  // The status of the issue a dependency names, seen from the project
  // `own_key`; none when it cannot be found (or its project is not loaded).
  [[nodiscard]] std::optional<IssueStatus> status_of(std::string_view own_key, const IssueMap& own,
                                                     std::string_view key, std::string_view id) const {
    // The project's own key is tried before "local", both ignoring ASCII case, while linked keys
    // must match exactly. A linked project's dependency on itself is thus looked up in its own
    // issues.
    const WorkspaceIssue* found = nullptr;
    if (core::ascii_iequals(key, own_key)) found = find(&own, id);
    else if (core::ascii_iequals(key, "local")) found = find(&local_, id);
    else found = find_linked(key, id);
    if (!found) return std::nullopt;
    return found->status;
  }

  [[nodiscard]] std::vector<std::string> open_refs(std::string_view own_key, const IssueMap& own,
                                                   const WorkspaceIssue& issue) const {
    std::vector<std::string> out;
    for (const auto& ref : issue.depends_on) {
      auto [key, id] = model::services::plans::qualify_issue_ref(own_key, ref);
      auto status = status_of(own_key, own, key, id);
      // Only Done satisfies a dependency. A declined issue still blocks, although finished counts
      // it as landed for its own row, and an issue that cannot be found blocks too. The ref is
      // returned as the issue wrote it, without an added key.
      if (!status || *status != IssueStatus::Done) out.push_back(ref);
    }
    return out;
  }

  [[nodiscard]] PlanRowState state_of(std::string_view own_key, const IssueMap& own, const WorkspaceIssue& issue,
                                      std::vector<std::string>& blocked_by) const {
    // The refs are filled in before the state is chosen, so even a landed issue can report open
    // ones. The order of the tests sets the rank: landed beats blocked, and a resolution text
    // makes an issue ready only when nothing blocks it.
    blocked_by = open_refs(own_key, own, issue);
    if (finished(issue.status)) return PlanRowState::Landed;
    if (!blocked_by.empty()) return PlanRowState::Blocked;
    if (!core::trim_unicode_whitespace(issue.resolution).empty()) return PlanRowState::Ready;
    return PlanRowState::Open;
  }

  [[nodiscard]] const IssueMap& local() const { return local_; }
  [[nodiscard]] const std::vector<LinkedPlanSource>& linked() const { return linked_; }
  [[nodiscard]] const IssueMap& linked_map(std::size_t n) const { return linked_maps_[n]; }

 private:
  IssueMap local_;
  const std::vector<LinkedPlanSource>& linked_;
  std::vector<IssueMap> linked_maps_;
};

// A cross-project ref: a key before the first ':' (not empty) and an id.
std::optional<std::pair<std::string_view, std::string_view>> split_cross_ref(std::string_view ref) {
  // "core:12" gives "core" and "12", and "a:b:c" gives "a" and "b:c". Both "12" and ":12" give
  // nothing.
  auto colon = ref.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return std::pair{ref.substr(0, colon), ref.substr(colon + 1)};
}

// For each local issue id, the linked issues ("{key}/{id}") whose one open
// dependency is that issue.
std::unordered_map<std::string, std::vector<std::string>> unblocked_by_local(const Projects& projects,
                                                                            const fs::path& root) {
  // A linked project may refer to this workspace as "local" or by the slug of its folder, so both
  // count as local keys.
  std::vector<std::string> aliases{"local"};
  if (std::string slug = project_folder_slug(root); !core::ascii_iequals(slug, "local")) aliases.push_back(slug);
  auto names_local = [&](std::string_view ref) -> std::optional<std::string_view> {
    auto cross = split_cross_ref(ref);
    if (!cross) return ref;
    for (const auto& alias : aliases)
      if (core::ascii_iequals(cross->first, alias)) return cross->second;
    return std::nullopt;
  };
  std::unordered_map<std::string, std::vector<std::string>> out;
  for (std::size_t n = 0; n < projects.linked().size(); ++n) {
    const auto& source = projects.linked()[n];
    for (const auto& issue : source.issues) {
      if (issue.status == IssueStatus::Done) continue;
      auto open = projects.open_refs(source.key, projects.linked_map(n), issue);
      // With two or more open dependencies, finishing one would not free the issue, so it is
      // listed under none of them.
      if (open.size() != 1) continue;
      if (auto id = names_local(open.front())) out[std::string(*id)].push_back(source.key + "/" + issue.id);
    }
  }
  // Sorting gives a stable order and brings equal texts together, which unique needs because it
  // only removes adjacent duplicates.
  for (auto& [id, list] : out) {
    std::ranges::sort(list);
    list.erase(std::ranges::unique(list).begin(), list.end());
  }
  return out;
}

// The final path component as text; empty when there is none or it is not
// UTF-8.
std::optional<std::string> component(const fs::path& p) {
  if (!p.has_filename()) return std::nullopt;
  std::string name = p.filename().string();
  if (name.empty() || !core::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

// Builds every index anew for a single answer. For many issues PlanRowStates is cheaper, since it
// keeps the local and linked indexes between calls.
PlanRowState plan_row_state(std::string_view own_key, const std::vector<WorkspaceIssue>& own_issues,
                            const WorkspaceIssue& issue, const std::vector<WorkspaceIssue>& local_issues,
                            const std::vector<LinkedPlanSource>& linked, std::vector<std::string>* blocked_by) {
  const Projects projects(local_issues, linked);
  const IssueMap own = index_issues(own_issues);
  std::vector<std::string> refs;
  const PlanRowState state = projects.state_of(own_key, own, issue, refs);
  if (blocked_by) *blocked_by = std::move(refs);
  return state;
}

struct PlanRowStates::Index {
  Projects projects;
};

// Only the indexes are stored, not the issues, so both vectors must outlive this object.
PlanRowStates::PlanRowStates(const std::vector<WorkspaceIssue>& local_issues,
                             const std::vector<LinkedPlanSource>& linked)
    : index_(std::make_unique<Index>(Index{Projects(local_issues, linked)})) {}

// Defaulted here because Index is a complete type only in this source file.
PlanRowStates::~PlanRowStates() = default;

PlanRowState PlanRowStates::state(std::string_view own_key, const std::vector<WorkspaceIssue>& own_issues,
                                  const WorkspaceIssue& issue) const {
  std::vector<std::string> refs;
  // A loaded project is answered from the stored index and own_issues is ignored; otherwise
  // own_issues is indexed for this one call. The blocking refs are dropped in both cases.
  if (const IssueMap* own = index_->projects.issues_of(own_key)) return index_->projects.state_of(own_key, *own, issue, refs);
  return index_->projects.state_of(own_key, index_issues(own_issues), issue, refs);
}

// "My_App Core" becomes "my-app-core". Each space or underscore turns into its own hyphen, so runs
// are not shortened.
std::string slugify_project_name(std::string_view name) {
  std::string out = model::records::unicode_lower_text(name);
  std::ranges::replace(out, ' ', '-');
  std::ranges::replace(out, '_', '-');
  return out;
}

std::string project_folder_slug(const fs::path& given) {
  fs::path root = given;
  // A path with a trailing separator has no filename, so "/work/app/" is first cut to "/work/app".
  // The bare root "/" is left alone and ends as "unknown".
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  auto name = component(root);
  if (!name) return slugify_project_name("unknown");
  // Store folders take the name of the project around them: "/work/app/docs", "/work/app/issues"
  // and "/work/app/docs/issues" all give "app".
  if (*name == "docs") return slugify_project_name(component(root.parent_path()).value_or("docs"));
  if (*name == "issues") {
    auto parent = component(root.parent_path());
    if (parent && *parent == "docs") parent = component(root.parent_path().parent_path()).value_or("issues");
    return slugify_project_name(parent.value_or(""));
  }
  return slugify_project_name(*name);
}

std::vector<PlanStripRow> build_plan_rows(const std::vector<PlanEntryStore>& entries,
                                          const std::vector<WorkspaceIssue>& issues,
                                          const std::vector<LinkedPlanSource>& linked, const fs::path& root) {
  const Projects projects(issues, linked);
  const auto unblocks = unblocked_by_local(projects, root);
  std::set<std::pair<std::string, std::string>> seen_linked_blockers;
  std::size_t counter = 0;
  std::vector<PlanStripRow> rows;
  rows.reserve(entries.size());
  // Landed rows get no position and do not advance the counter: for landed, open, open the two
  // open rows are 1 and 2. The row is moved into the list, so it must not be read after this call.
  auto number = [&](PlanStripRow& row) {
    if (row.state != PlanRowState::Landed) row.position = ++counter;
    rows.push_back(std::move(row));
  };
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const auto& entry = entries[n];
    const bool local = model::services::plans::is_local_key(entry.project_key);
    PlanStripRow row;
    row.plan_index = n;
    row.project_key = local ? "local" : entry.project_key;
    const LinkedPlanSource* source = local ? nullptr : projects.source(entry.project_key);
    row.project_label = local ? "Local" : source ? source->label : entry.project_key;
    row.issue_id = entry.issue_id;
    const IssueMap* own = projects.issues_of(entry.project_key);
    const WorkspaceIssue* issue = Projects::find(own, entry.issue_id);
    // An entry whose issue is not found keeps its place as a row with just its key, label and id.
    if (!issue) {
      number(row);
      continue;
    }
    row.title = issue->title;
    row.status = issue->status;
    row.resolved = true;
    row.state = projects.state_of(row.project_key, *own, *issue, row.blocked_by);
    // The linked blockers stand in front of the entry, each once in the lane.
    for (const auto& ref : row.blocked_by) {
      auto cross = split_cross_ref(ref);
      // A ref keyed "local" names this workspace: no linked blocker.
      if (!cross || core::ascii_iequals(cross->first, "local")) continue;
      // A linked entry's dependency inside its own project is no cross-project blocker, so no
      // extra card is made for it.
      if (!local && cross->first == entry.project_key) continue;
      // The set spans the whole lane: if two entries wait for "core:12", only the first gets the
      // card in front, though both keep the ref in blocked_by.
      if (!seen_linked_blockers.emplace(std::string(cross->first), std::string(cross->second)).second) continue;
      // plan_index stays unset because a blocker has no place in the stored plan. Its own blockers
      // are recorded but not turned into further rows.
      PlanStripRow blocker;
      blocker.injected = true;
      blocker.project_key = std::string(cross->first);
      blocker.issue_id = std::string(cross->second);
      // A blocker that cannot be found goes by its key alone, even when its
      // project is loaded.
      blocker.project_label = blocker.project_key;
      if (const WorkspaceIssue* found = projects.find_linked(cross->first, cross->second)) {
        blocker.project_label = projects.source(cross->first)->label;
        blocker.title = found->title;
        blocker.status = found->status;
        blocker.resolved = true;
        blocker.state = projects.state_of(blocker.project_key, *projects.issues_of(cross->first), *found,
                                          blocker.blocked_by);
      }
      // Blockers are numbered before the entry they block, so an open blocker takes the lower
      // position.
      number(blocker);
    }
    if (local)
      if (auto it = unblocks.find(issue->id); it != unblocks.end()) row.unblocks = it->second;
    number(row);
  }
  return rows;
}

}  // namespace ui::plans
