// What the store says about one bundle subsystem: its open issues, its most
// recently completed ones, the accepted decisions that govern it (and why),
// and its newest commits. File matching is exact text: no normalisation.

#include <algorithm>
#include <set>
#include <unordered_set>

#include "model/architecture/architecture_export.hpp"

namespace model::architecture {

using namespace records;
using namespace workspace;

namespace {

// The switch has no default, so compilers that warn about unhandled enumerators can point here
// when a status is added. The return below it serves only values outside the listed cases.
std::string_view status_label(IssueStatus status) {
  switch (status) {
    case IssueStatus::Active: return "ACTIVE";
    case IssueStatus::Backlog: return "BACKLOG";
    case IssueStatus::Done: return "DONE";
    case IssueStatus::Declined: return "DECLINED";
  }
  return "ACTIVE";
}

// Absent text stays absent rather than becoming an empty string, so a missing date can still be
// told from a recorded one.
std::optional<std::string> clean(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return sanitize_overlay_text(*text);
}

// Folds only A to Z and compares all other bytes as they are, so the result does not depend on the
// locale: "DEC-7" equals "dec-7", but accented letters match only when their bytes are the same.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return fold(x) == fold(y);
         });
}

// An issue with the date first; between two dates the greater text first.
int compare_dates(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // A negative result puts a first. For dates written year first, greater text means later, so
  // 2024-05-02 comes before 2024-04-30 and undated issues come last.
  if (a && !b) return -1;
  if (!a && b) return 1;
  if (!a) return 0;
  if (*a > *b) return -1;
  if (*a < *b) return 1;
  return 0;
}

// Sorts before std::unique, which removes only neighbouring duplicates. Both steps work on the raw
// values; cleaning comes last and does not change the order.
std::vector<std::string> sorted_unique_cleaned(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  for (auto& v : values) v = sanitize_overlay_text(v);
  return values;
}

// Holds references only, to locals of build_subsystem_governance, and must not outlive that call.
struct SubsystemContext {
  const std::set<std::string>& files;
  const std::vector<const WorkspaceIssue*>& active;
  const std::set<std::string>& active_refs;
  const std::set<std::string>& recorded_ids;
};

// Collects the reasons a decision governs the subsystem, at most one group per kind and in a fixed
// order: active issues, declared files, declared issues. No value means it does not govern; a
// returned list is never empty.
std::optional<std::vector<ReferenceGroup>> decision_relevance(const Decision& decision,
                                                              const SubsystemContext& context) {
  if (decision.status != DecisionStatus::Accepted || decision.superseded_by) return std::nullopt;
  std::vector<ReferenceGroup> groups;
  // The gate compares exactly, the listing below ignores ASCII case: once one active issue refers
  // to DEC-7, another that writes dec-7 is listed too.
  if (context.active_refs.contains(decision.decision_id)) {
    ReferenceGroup group{std::string(kRelevanceActiveIssue), {}};
    for (const WorkspaceIssue* issue : context.active)
      if (std::any_of(issue->decision_refs.begin(), issue->decision_refs.end(),
                      [&](const std::string& ref) { return ascii_iequal(ref, decision.decision_id); }))
        group.references.push_back(sanitize_overlay_text(issue->id));
    if (!group.references.empty()) groups.push_back(std::move(group));
  }
  std::vector<std::string> declared_files;
  for (const auto& file : decision.related_files)
    if (context.files.contains(file)) declared_files.push_back(file);
  if (!declared_files.empty())
    groups.push_back({std::string(kRelevanceDeclaredFile), sorted_unique_cleaned(std::move(declared_files))});
  std::vector<std::string> declared_issues;
  // recorded_ids holds open and completed issues but no declined ones, so a decision can still
  // govern through an issue that is done.
  for (const auto& id : decision.related_issues)
    if (context.recorded_ids.contains(id)) declared_issues.push_back(id);
  if (!declared_issues.empty())
    groups.push_back({std::string(kRelevanceDeclaredIssue), sorted_unique_cleaned(std::move(declared_issues))});
  if (groups.empty()) return std::nullopt;
  return groups;
}

}  // namespace

// The pointers lead into workspace.issues and hold only while that vector is unchanged. An issue
// touching several of the files appears once. Declined issues are included; callers that don't
// want them must filter.
std::vector<const WorkspaceIssue*> subsystem_issues_sorted(const Workspace& workspace,
                                                           const std::vector<std::string>& files) {
  const std::set<std::string> file_set(files.begin(), files.end());
  std::vector<const WorkspaceIssue*> issues;
  for (const auto& issue : workspace.issues)
    if (std::any_of(issue.files.begin(), issue.files.end(), [&](const std::string& f) { return file_set.contains(f); }))
      issues.push_back(&issue);
  // Ids are ordered as text, so "X-10" comes before "X-9".
  std::stable_sort(issues.begin(), issues.end(),
                   [](const WorkspaceIssue* a, const WorkspaceIssue* b) { return a->id < b->id; });
  return issues;
}

// Latest closing date first, then latest recording date; the id settles what is left, so the order
// does not depend on the store's.
bool compare_governed_rows(const WorkspaceIssue& a, const WorkspaceIssue& b) {
  if (int c = compare_dates(a.closed_at, b.closed_at); c != 0) return c < 0;
  if (int c = compare_dates(a.recorded_at, b.recorded_at); c != 0) return c < 0;
  return a.id < b.id;
}

GovernedIssue governed_issue_row(const Workspace& workspace, const WorkspaceIssue& issue,
                                 const StoreRevisionInfo& revision) {
  GovernedIssue row;
  row.id = sanitize_overlay_text(issue.id);
  row.title = sanitize_overlay_text(issue.title);
  row.status = std::string(status_label(issue.status));
  row.recorded_at = clean(issue.recorded_at);
  row.closed_at = clean(issue.closed_at);
  const auto membership = revision.plan_index.find(issue.id);
  // An issue that no plan lists is shown under "Backlog", whatever its status.
  row.plan.name = membership == revision.plan_index.end() ? std::string("Backlog")
                                                           : sanitize_overlay_text(membership->second.plan_name);
  // The issue's own milestone wins; the plan's is used only when the issue names none.
  std::optional<std::string> milestone_id = issue.milestone;
  if (!milestone_id && membership != revision.plan_index.end()) milestone_id = membership->second.milestone_id;
  // An id that matches no known milestone leaves the row without one.
  if (milestone_id) {
    for (const auto& milestone : workspace.milestones) {
      if (milestone.milestone_id != *milestone_id) continue;
      row.plan.milestone = GovernedMilestone{sanitize_overlay_text(milestone.milestone_id),
                                             sanitize_overlay_text(milestone.title), clean(milestone.target_version)};
      break;
    }
  }
  // An owner missing from the people list keeps the id and has no name, so the ownership still
  // shows.
  if (issue.owner_id) {
    GovernedPerson owner{sanitize_overlay_text(*issue.owner_id), std::nullopt};
    for (const auto& person : workspace.people) {
      if (person.user_id != *issue.owner_id) continue;
      owner.name = sanitize_overlay_text(person.name);
      break;
    }
    row.owner = std::move(owner);
  }
  for (const auto& blocker : issue.depends_on) row.blockers.push_back(sanitize_overlay_text(blocker));
  return row;
}

SubsystemGovernance build_subsystem_governance(const LorvexSubsystem& subsystem, const Workspace& workspace,
                                               const StoreRevisionInfo& revision, const CommitIndex& commits) {
  SubsystemGovernance entry;
  entry.subsystem = subsystem.name;
  std::vector<std::string> paths;
  for (const auto& file : subsystem.files) paths.push_back(file.path);
  const std::set<std::string> file_set(paths.begin(), paths.end());

  std::vector<const WorkspaceIssue*> recorded = subsystem_issues_sorted(workspace, paths);
  // Must happen before recorded_ids is filled, or a declined issue could make a decision relevant.
  std::erase_if(recorded, [](const WorkspaceIssue* issue) { return issue->status == IssueStatus::Declined; });

  std::vector<const WorkspaceIssue*> active;
  std::vector<const WorkspaceIssue*> done;
  std::set<std::string> recorded_ids;
  for (const WorkspaceIssue* issue : recorded) {
    recorded_ids.insert(issue->id);
    if (issue->status == IssueStatus::Active || issue->status == IssueStatus::Backlog) active.push_back(issue);
    else if (issue->status == IssueStatus::Done) done.push_back(issue);
  }
  // Keeps the id order that recorded already has.
  for (const WorkspaceIssue* issue : active)
    entry.active.issues.push_back(governed_issue_row(workspace, *issue, revision));
  std::stable_sort(done.begin(), done.end(),
                   [](const WorkspaceIssue* a, const WorkspaceIssue* b) { return compare_governed_rows(*a, *b); });
  // Cut only after sorting: of eight completed issues, the five closed last remain.
  if (done.size() > 5) done.resize(5);
  for (const WorkspaceIssue* issue : done)
    entry.recent.completed_issues.push_back(governed_issue_row(workspace, *issue, revision));

  std::set<std::string> active_refs;
  for (const WorkspaceIssue* issue : active) active_refs.insert(issue->decision_refs.begin(), issue->decision_refs.end());
  const SubsystemContext context{file_set, active, active_refs, recorded_ids};
  std::vector<std::pair<const Decision*, std::vector<ReferenceGroup>>> governing;
  for (const auto& decision : workspace.decisions)
    if (auto groups = decision_relevance(decision, context)) governing.emplace_back(&decision, std::move(*groups));
  // Sorted by id text, so the pages do not change when the store lists its decisions in another
  // order.
  std::stable_sort(governing.begin(), governing.end(),
                   [](const auto& a, const auto& b) { return a.first->decision_id < b.first->decision_id; });
  // Moves the groups out of governing, which is not used again.
  for (auto& [decision, groups] : governing)
    entry.active.governing_decisions.push_back(GoverningDecision{
        sanitize_overlay_text(decision->decision_id), sanitize_overlay_text(decision->title),
        sanitize_overlay_text(decision->decision), sanitize_overlay_text(decision->rule), std::move(groups)});

  // A subsystem without an entry simply gets no commits. Otherwise the first ones are taken in the
  // order the index holds them, up to the limit.
  if (auto it = commits.find(subsystem.name); it != commits.end()) {
    for (std::size_t i = 0; i < it->second.size() && i < kCommitsPerSubsystem; ++i)
      entry.recent.commits.push_back(commit_record_from_log(it->second[i]));
  }
  return entry;
}

}  // namespace model::architecture
