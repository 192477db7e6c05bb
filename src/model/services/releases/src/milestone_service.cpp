/*
 * Creates, closes, links and reports on milestones, and creates and lists epics. An issue names
 * its milestone by id, so the reports find a milestone's issues by scanning the issue list; the
 * milestone itself holds no member list. The readiness check passes only when no linked issue has
 * a status other than Done, and then adds version guidance, read from the configured version
 * source, and a release notes draft. Lookups and checks come before any change, so a failed call
 * leaves the records as they were. The functions that create a milestone or an epic return a
 * record and leave storing it to the caller.
 */
#include "model/services/issues/service_status_words.hpp"
#include "model/services/releases/milestone_service.hpp"

#include <algorithm>
#include <cstdio>

#include "core/utf8.hpp"
#include "model/workspace/issue_ids.hpp"
#include "model/services/releases/version_service.hpp"

namespace model::services::releases {

using namespace records;
using namespace workspace;

namespace {

// Keeps the order of ws.issues, which the reports and the notes draft then show. The pointers stay
// valid only as long as ws.issues is not resized.
std::vector<const WorkspaceIssue*> issues_of(const Workspace& ws, std::string_view id) {
  std::vector<const WorkspaceIssue*> out;
  for (const auto& issue : ws.issues)
    if (issue.milestone && *issue.milestone == id) out.push_back(&issue);
  return out;
}

// Null when the id is unknown. The comparison is exact, so case and zero padding matter: "MS-1"
// does not find "MS-01".
const MilestoneRecord* find_milestone(const std::vector<MilestoneRecord>& list, std::string_view id) {
  auto it = std::ranges::find(list, id, &MilestoneRecord::milestone_id);
  return it == list.end() ? nullptr : &*it;
}

auto not_found(std::string_view id) { return core::fail("Milestone " + std::string(id) + " not found"); }


// Each outcome is plain text, even when the version cannot be read, so a missing or broken version
// source does not turn a passed readiness check into a failure.
std::string version_guidance(const Workspace& ws, const MilestoneRecord& m) {
  if (!m.target_version) return "- No milestone target_version set; no version bump suggested.\n";
  const auto& target = *m.target_version;
  if (!ws.version_config)
    return "- Target version: " + target +
           "\n- No version source configured. Run `kavel version set-source <file> --kind <cargo|npm|plaintext>`.\n";
  const auto& source = ws.version_config->source_file;
  auto current = load_version_config(ws);
  if (!current)
    return "- Target version: " + target + "\n- Could not read current version from " + source + ": " +
           current.error().message + "\n";
  auto head = "- Target version: " + target + "\n- Current version: " + *current + " (" + source + ")\n";
  // Both sides are padded to at least three numbers, so a target of "1.2" equals a current
  // "1.2.0".
  auto a = parse_version_numbers(*current);
  auto b = parse_version_numbers(target);
  if (!a || !b)
    return head + "- Version formats are not comparable; confirm manually or run `kavel version bump " + target +
           " --dry-run`.\n";
  if (*a == *b) return head + "- Version source already matches the milestone target.\n";
  // The vectors compare number by number from the left, so 1.9.0 is below 1.10.0, which a text
  // comparison would get wrong.
  if (*a < *b)
    return head + "- Version bump suggested: `kavel version bump " + target + " --dry-run`, then `kavel version bump " +
           target + "`.\n";
  return head + "- Current version is ahead of the milestone target; confirm the milestone target before release.\n";
}

}  // namespace

// Taking the highest number and not the count keeps ids unique when there are gaps: MS-01 and
// MS-04 give 5, where a count would give 3 and later run into MS-04. Ids that do not parse, or
// have another prefix, are passed over.
std::uint32_t next_milestone_number(const std::vector<MilestoneRecord>& milestones) {
  std::uint32_t highest = 0;
  for (const auto& m : milestones)
    if (auto parsed = parse_issue_id(m.milestone_id); parsed && parsed->first == "MS")
      highest = std::max(highest, parsed->second);
  return highest + 1;
}

core::Result<MilestoneRecord> milestone_new(const Workspace& workspace, std::string_view title,
                                            const std::optional<std::string>& target_version, std::string now) {
  // The title is stored trimmed, so one made only of whitespace counts as empty and is refused.
  auto trimmed = core::trim_unicode_whitespace(title);
  if (trimmed.empty()) return core::fail("Milestone title must not be empty");
  char id[32];
  // Pads to two digits and grows beyond that: 7 gives "MS-07", 100 gives "MS-100". The longest
  // 32-bit number has ten digits, so the buffer cannot overflow.
  std::snprintf(id, sizeof id, "MS-%02u", next_milestone_number(workspace.milestones));
  MilestoneRecord record;
  record.milestone_id = id;
  record.title = std::string(trimmed);
  record.recorded_at = std::move(now);
  record.target_version = target_version;
  return record;
}

core::Status milestone_close(std::vector<MilestoneRecord>& milestones, std::string_view id, std::string now) {
  auto it = std::ranges::find(milestones, id, &MilestoneRecord::milestone_id);
  if (it == milestones.end()) return not_found(id);
  // Refusing a second close keeps the closed_at time of the first one.
  if (it->status == MilestoneStatus::Closed)
    return core::fail("Milestone " + std::string(id) + " is already closed");
  it->status = MilestoneStatus::Closed;
  it->closed_at = std::move(now);
  return {};
}

core::Status milestone_link_issue(Workspace& workspace, std::string_view issue_id, std::string_view milestone_id) {
  // The milestone is checked before the issue, so when both ids are unknown the error names the
  // milestone. The link is written only after both were found.
  if (!find_milestone(workspace.milestones, milestone_id)) return not_found(milestone_id);
  auto it = std::ranges::find(workspace.issues, issue_id, &WorkspaceIssue::id);
  if (it == workspace.issues.end()) return core::fail("Issue " + std::string(issue_id) + " not found");
  it->milestone = std::string(milestone_id);
  return {};
}

// Lists Done issues only, in the order given. The text opens with a newline because both callers
// append it to a report that already ends in one, which leaves a blank line between them.
std::string release_notes_draft(const std::vector<const WorkspaceIssue*>& issues) {
  std::string out = "\nRelease notes draft\n";
  bool any = false;
  for (const auto* issue : issues)
    if (issue->status == IssueStatus::Done) {
      out += "- " + issue->id + ": " + issue->title + "\n";
      any = true;
    }
  if (!any) out += "- No completed milestone issues.\n";
  return out;
}

core::Result<std::string> milestone_check(const Workspace& workspace, std::string_view id) {
  const auto* m = find_milestone(workspace.milestones, id);
  if (!m) return not_found(id);
  auto issues = issues_of(workspace, id);
  // Any status other than Done counts as open here, and one such issue is enough to fail the
  // check.
  std::vector<std::string> open;
  for (const auto* issue : issues)
    if (issue->status != IssueStatus::Done) open.push_back(issue->id);
  if (!open.empty()) {
    std::string ids;
    // `ids` is empty only before the first id is added, so the separator goes between ids: two
    // open issues give "A-1, A-2".
    for (const auto& o : open) ids += (ids.empty() ? "" : ", ") + o;
    return core::fail("Milestone " + std::string(id) + " (" + m->title + ") has " + std::to_string(open.size()) +
                      " open issue(s): " + ids);
  }
  return "Milestone [" + std::string(id) + "] is release-ready: all " + std::to_string(issues.size()) +
         " issue(s) done.\n\nVersion guidance\n" + version_guidance(workspace, *m) + release_notes_draft(issues);
}

std::string_view milestone_status_name(MilestoneStatus status) {
  return status == MilestoneStatus::Open ? "Open" : "Closed";
}

core::Result<std::string> milestone_show(const Workspace& workspace, std::string_view id) {
  const auto* m = find_milestone(workspace.milestones, id);
  if (!m) return not_found(id);
  // Unlike milestone_check, this view shows the linked issues whatever their status, and
  // unfinished work is no error.
  auto issues = issues_of(workspace, id);
  std::string out = "## Milestone " + m->milestone_id + ": " + m->title + "\n\n**Status:** " +
                    std::string(milestone_status_name(m->status)) + "\n";
  if (m->target_version) out += "**Target version:** " + *m->target_version + "\n";
  auto done = std::ranges::count_if(issues, [](const auto* i) { return i->status == IssueStatus::Done; });
  out += "\n**Issues:** " + std::to_string(done) + "/" + std::to_string(issues.size()) + " done\n";
  if (!issues.empty()) {
    out += "\n### Issues\n\n";
    for (const auto* i : issues)
      out += "- [" + i->id + "] " + i->title + " (" + issues::status_word_upper(i->status) + ")\n";
  }
  return out + release_notes_draft(issues);
}

std::string milestone_list_text(const std::vector<MilestoneRecord>& milestones) {
  if (milestones.empty()) return "No milestones.\n";
  std::string out;
  for (const auto& m : milestones) {
    out += "[" + m.milestone_id + "] " + m.title + " [" + (m.status == MilestoneStatus::Open ? "OPEN" : "CLOSED") + "]";
    if (m.target_version) out += " → v" + *m.target_version;
    out += "\n";
  }
  return out;
}

// The id must go on with '-' right after the prefix, so "AUTH" takes "AUTH-01" but not "AUTHZ-01".
// The size test comes first and keeps the index prefix.size() inside the id.
std::vector<const WorkspaceIssue*> issues_in_epic(const std::vector<WorkspaceIssue>& issues, std::string_view prefix) {
  std::vector<const WorkspaceIssue*> out;
  for (const auto& issue : issues)
    if (issue.id.size() > prefix.size() && issue.id.starts_with(prefix) && issue.id[prefix.size()] == '-')
      out.push_back(&issue);
  return out;
}

core::Result<EpicRecord> epic_new(const Workspace& workspace, std::string_view prefix, std::string_view name,
                                  const std::optional<std::string>& description,
                                  const std::optional<std::string>& milestone_id) {
  auto p = core::trim_unicode_whitespace(prefix);
  if (p.empty()) return core::fail("Epic prefix must not be empty");
  // The epic is stored and compared under the normalised prefix. epic_detail_text normalises its
  // argument with the same call, so the two must stay in step or a stored epic could no longer be
  // found.
  auto normalised = default_issue_category(p);
  auto n = core::trim_unicode_whitespace(name);
  if (n.empty()) return core::fail("Epic name must not be empty");
  // The prefix is the key of an epic and decides which issues belong to it, so two epics must not
  // share one.
  if (std::ranges::any_of(workspace.epics, [&](const EpicRecord& e) { return e.prefix == normalised; }))
    return core::fail("Epic with prefix '" + normalised + "' already exists");
  // The milestone is optional, but if one is given it has to exist at this point.
  if (milestone_id && !find_milestone(workspace.milestones, *milestone_id))
    return core::fail("Milestone '" + *milestone_id + "' not found");
  return EpicRecord{normalised, std::string(n), description, milestone_id};
}

std::string epic_list_text(const std::vector<EpicRecord>& epics) {
  if (epics.empty()) return "No epics declared. Use `kavel epic new <PREFIX> <name>`.\n";
  std::string out;
  for (const auto& e : epics) {
    out += "[" + e.prefix + "] " + e.name;
    // Shows the milestone id as stored, with no lookup of its title, since only the epics are
    // passed in.
    if (e.milestone_id) out += " → " + *e.milestone_id;
    out += "\n";
  }
  return out;
}

}  // namespace model::services::releases
