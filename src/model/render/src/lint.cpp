/*
 * Checks an issue store for broken references, broken store-wide rules and, in strict mode,
 * outdated Markdown exports and malformed contracts. collect_lint_issues loads the store as stored
 * and gathers the record, plan and focus findings; lint adds the strict checks on top; cli_lint
 * prints the result and turns it into a status. The single checks take plain spans and return
 * their own lists, which are merged and then sorted by file, line and message.
 */
#include "model/render/lint.hpp"

#include <algorithm>
#include <ostream>
#include <set>

#include "core/fs.hpp"
#include "core/join.hpp"
#include "core/utf8.hpp"
#include "model/records/documents.hpp"
#include "model/workspace/linked_projects.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/services/issues/contract.hpp"
#include "model/store/local_files.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/store_doctor.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace.hpp"

namespace model::render {

using namespace records;
using namespace workspace;
using namespace services::issues;

namespace fs = std::filesystem;

// The issue id takes no part in the order. Findings equal in file, line and message keep the order
// in which they were added.
void sort_lint_findings(std::vector<LintFinding>& findings) {
  std::stable_sort(findings.begin(), findings.end(), [](const LintFinding& a, const LintFinding& b) {
    if (a.file != b.file) return a.file < b.file;
    if (a.line != b.line) return a.line < b.line;
    return a.message < b.message;
  });
}

namespace {

LintFinding store_finding(std::string message, std::optional<std::string> issue_id) {
  return LintFinding{std::string(kLintWorkspaceFile), 1, std::move(message), std::move(issue_id)};
}

// Returns the first match as a pointer into the span, or null when the id is unknown.
const Decision* find_decision(std::span<const Decision> decisions, std::string_view id) {
  for (const auto& d : decisions)
    if (d.decision_id == id) return &d;
  return nullptr;
}

// Follows superseded_by from `id`; false when some lookup finds nothing.
bool chain_resolves(std::span<const Decision> decisions, const std::string& id) {
  std::set<std::string> visited;
  std::string cursor = id;
  while (true) {
    const Decision* d = find_decision(decisions, cursor);
    if (!d) return false;
    // An id seen before means the chain runs in a circle. Each lookup so far has succeeded, so A
    // superseded by B superseded by A counts as resolved, and the loop ends.
    if (!visited.insert(cursor).second) return true;
    if (!d->superseded_by) return true;
    cursor = *d->superseded_by;
  }
}

}  // namespace

// Checks records against each other without touching the disk: the ids of other projects come in
// through `linked`, and an empty map makes each cross-project reference unresolved.
std::vector<LintFinding> lint_store_records(std::span<const WorkspaceIssue> issues, const LinkedIssueIds& linked,
                                            std::span<const Decision> decisions) {
  std::vector<LintFinding> out;
  // Serves two checks: a count above one is a duplicate, and the mere presence of a key tells the
  // reference checks below that the issue exists.
  std::map<std::string, std::size_t, std::less<>> counts;
  for (const auto& issue : issues) ++counts[issue.id];
  // Gives one finding per duplicated id, not one per record: three records with the same id yield
  // a single line.
  for (const auto& [id, n] : counts)
    if (n > 1) out.push_back(store_finding("duplicate issue id: [" + id + "]", id));

  for (const auto& issue : issues) {
    for (const auto& dep : issue.depends_on)
      if (!is_cross_project_text(dep) && !counts.contains(dep))
        out.push_back(store_finding("broken dependency: [" + issue.id + "] depends on missing [" + dep + "]", issue.id));
    for (const auto& link : issue.links)
      if (!is_cross_project_text(link) && !counts.contains(link))
        out.push_back(store_finding("broken link: [" + issue.id + "] links to missing [" + link + "]", issue.id));
    for (const auto* list : {&issue.links, &issue.depends_on})
      for (const auto& ref : *list) {
        if (!is_cross_project_text(ref)) continue;
        // Splits at the first colon: "alpha:ISS-3" looks for project "alpha" and in it the issue
        // "ISS-3". An unknown project and a known project without that issue are reported
        // differently.
        const std::size_t colon = ref.find(':');
        const std::string key = ref.substr(0, colon);
        const auto project = linked.find(key);
        if (project == linked.end())
          out.push_back(store_finding("unresolved linked project: [" + issue.id + "] references project '" + key + "'",
                                      issue.id));
        else if (!project->second.contains(ref.substr(colon + 1)))
          out.push_back(
              store_finding("broken cross-project link: [" + issue.id + "] references missing [" + ref + "]", issue.id));
      }
    // Only unfinished work is told about a superseded decision; a done or declined issue may keep
    // pointing at the decision it was made under.
    const bool live = issue.status == IssueStatus::Active || issue.status == IssueStatus::Backlog;
    for (const auto& ref : issue.decision_refs) {
      // The form is checked first, so a reference that is no DEC id is called malformed and is not
      // looked up as well.
      const auto parsed = parse_issue_id(ref);
      if (!parsed || parsed->first != "DEC") {
        out.push_back(store_finding("malformed decision ref: [" + issue.id + "] references [" + ref + "]", issue.id));
        continue;
      }
      // Also fails when the decision itself exists but a successor further along the chain does
      // not; the message then still names the reference the issue holds.
      if (!chain_resolves(decisions, ref)) {
        out.push_back(
            store_finding("broken decision ref: [" + issue.id + "] references missing [" + ref + "]", issue.id));
        continue;
      }
      // Cannot be null here, because chain_resolves has just found the same id in the same span.
      const Decision* d = find_decision(decisions, ref);
      // Names the direct successor, not the end of the chain: with A superseded by B and B by C,
      // the finding for A names B. The issue id stands only in the message; the finding's own id
      // field stays empty.
      if (live && d->superseded_by)
        out.push_back(store_finding("references superseded decision: [" + issue.id + "] references [" + ref +
                                        "] (successor [" + *d->superseded_by + "])",
                                    std::nullopt));
    }
  }
  sort_lint_findings(out);
  return out;
}

// Looks at active issues only, and a blank description or resolution passes: this reports
// contracts that lack fields, not contracts still to be written. One issue can yield two findings,
// one for each text. The list is left unsorted for the caller.
std::vector<LintFinding> lint_contracts(std::span<const WorkspaceIssue> issues) {
  std::vector<LintFinding> out;
  for (const auto& issue : issues) {
    if (issue.status != IssueStatus::Active) continue;
    if (!is_blank(issue.description))
      if (const auto missing = missing_scope_fields(issue.description); !missing.empty())
        out.push_back({issue.source_file, 1,
                       issue.id + ": Scope Contract present but malformed \u2014 missing/unrecognized field(s): " +
                           core::join(missing, ", ") + " (use the **Field:** syntax)",
                       issue.id});
    if (!is_blank(issue.resolution))
      if (const auto missing = missing_resolution_fields(issue.resolution); !missing.empty())
        out.push_back({issue.source_file, 1,
                       issue.id + ": Resolution Contract present but malformed \u2014 missing/unrecognized field(s): " +
                           core::join(missing, ", ") + " (use the **Field:** syntax)",
                       issue.id});
  }
  return out;
}

namespace {

// The file's content when it reads as UTF-8 text.
std::optional<std::string> read_utf8_text(const fs::path& path) {
  // A failed read and invalid UTF-8 give the same empty result, and both callers then skip the
  // file without a finding.
  auto text = core::read_file(path);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

// Renders each expected export again in memory and compares it with the file on disk byte for
// byte, so even a changed line ending counts as drift. A file that does not exist is passed over,
// since exports need not have been written.
std::vector<LintFinding> lint_export_drift(const fs::path& folder, std::span<const WorkspaceIssue> issues) {
  std::vector<LintFinding> out;
  const auto grouping = projection_targets(issues);
  for (const auto& name : projection_file_names(grouping)) {
    // Names come from issue records another machine may have written.
    auto path = resolve_export_path(folder, name);
    if (!path) continue;
    std::error_code ec;
    if (!fs::is_regular_file(*path, ec)) continue;
    const auto text = read_utf8_text(*path);
    if (!text) continue;
    // A name may be listed without having a group; it is then compared with a file rendered from
    // no issues.
    const auto group = grouping.find(name);
    const std::span<const WorkspaceIssue* const> members =
        group == grouping.end() ? std::span<const WorkspaceIssue* const>{} : std::span(group->second);
    if (*text == render_projection_file(name, members, kProjectionHeader)) continue;
    // The header only picks the wording. An edit further down leaves the header in place and gets
    // the first message, just like an export that fell behind the store.
    const std::string message =
        text->starts_with(kProjectionHeader)
            ? "export drift: " + name + " no longer matches canonical state; regenerate it from the desktop UI"
            : "export drift: " + name +
                  " is missing the generated header or was hand-edited; regenerate it from the desktop UI";
    out.push_back({name, 1, message, std::nullopt});
  }
  return out;
}

// Looks for generated files nobody would write any more, for example after the last issue of a
// document has gone. `expected` holds bare file names, and subfolders are not searched.
std::vector<LintFinding> lint_stale_exports(const fs::path& folder, const std::set<std::string>& expected) {
  std::vector<LintFinding> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be opened yields no findings rather than an error.
  if (ec) return out;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec)) continue;
    const std::string name = entry.path().filename().string();
    if (!core::is_valid_utf8(name)) continue;
    if (!name.ends_with(".md") || expected.contains(name)) continue;
    const auto text = read_utf8_text(entry.path());
    // Only a file that begins with the generated header is reported, so Markdown written by hand
    // can live in the same folder.
    if (!text || !text->starts_with(kProjectionHeader)) continue;
    out.push_back({name, 1,
                   "stale generated export: " + name +
                       " is no longer produced from canonical state; remove it or regenerate exports from the "
                       "desktop UI",
                   std::nullopt});
  }
  return out;
}

namespace {

// The folder of the Markdown projections: <root>/docs/issues for a store
// root that is not itself docs/issues, else the root.
fs::path projection_directory(const fs::path& root) {
  // Either file marks a store root. Without both, `root` is taken to be the projection folder
  // itself.
  const bool has_store = fs::exists(root / ".kavel" / "store.meta") || fs::exists(root / ".kavel" / "project.kavel");
  const fs::path normal = root.lexically_normal();
  fs::path last = normal.filename();
  if (last.empty()) last = normal.parent_path().filename();
  const bool inside_docs_issues = last == "issues" && normal.parent_path().filename() == "docs";
  return has_store && !inside_docs_issues ? root / "docs" / "issues" : root;
}

}  // namespace

LinkedIssueIds linked_issue_ids(const fs::path& root) {
  LinkedIssueIds linked;
  for (const auto& [key, issues] : collect_linked_issues_for_lint(root)) {
    // Creates the entry even for a project without issues, so that lint_store_records can tell an
    // empty project from an unresolved one.
    auto& ids = linked[key];
    for (const auto& issue : issues) ids.insert(issue.id);
  }
  return linked;
}

core::Result<std::vector<LintFinding>> collect_lint_issues(const fs::path& root) {
  // Loaded read-only: a lint must not repair time stamps or move store refs.
  // The resident owner's kept store is the store as stored, and shared.
  std::shared_ptr<const Workspace> kept;
  if (served_by_resident_owner(root)) {
    CORE_TRY_ASSIGN(shared, shared_store_for(root));
    kept = std::move(shared);
  } else {
    CORE_TRY_ASSIGN(loaded, open_workspace(root, OpenOptions::as_stored(LoadMode::ReadOnly)));
    kept = std::make_shared<const Workspace>(std::move(loaded));
  }
  // `kept` owns or shares the workspace until the function returns, so this reference stays valid
  // on both paths.
  const Workspace& workspace = *kept;
  auto findings = lint_store_records(workspace.issues, linked_issue_ids(root), workspace.decisions);
  // A plan entry naming an issue that no longer exists (the doctor cannot
  // rebuild it either): the same finding the doctor reports.
  std::set<std::string, std::less<>> ids;
  for (const auto& issue : workspace.issues) ids.insert(issue.id);
  const WorkspacePlan plan = workspace::load_plan_state(root);
  // Checks just the entries marked "local", because `ids` holds the issues of this store and says
  // nothing about those of other projects.
  auto scan = [&](const std::string& name, const std::vector<PlanEntryStore>& entries) {
    for (const auto& entry : entries)
      if (entry.project_key == "local" && !ids.contains(entry.issue_id))
        findings.push_back({std::string(kLintWorkspaceFile), 1,
                            "dangling plan ref: plan '" + name + "' lists '" + entry.issue_id +
                                "' but no record exists",
                            entry.issue_id});
  };
  scan("Backlog", plan.entries);
  for (const auto& named : plan.named_plans.plans) scan(named.name, named.entries);
  // What no single record shows: the store as a whole.
  std::vector<std::string> active;
  for (const auto& issue : workspace.issues)
    if (issue.status == IssueStatus::Active) active.push_back(issue.id);
  if (auto several = several_active_fault(active))
    findings.push_back(store_finding("broken invariant: " + *several + "; run `kavel doctor --fix`", std::nullopt));
  // The focus check needs one definite active issue, so it is skipped when there are none or
  // several.
  if (active.size() == 1) {
    std::optional<std::string> focus;
    // If the meta cannot be opened, focus stays unset and the check below still runs.
    if (auto meta = open_store_meta(workspace.root)) focus = meta->metadata.current_focus_issue_id;
    // Becomes true only when the focused issue exists, has an owner and is active or in the
    // backlog. Without a focus, or with one that names no record, it stays false.
    bool started = false;
    for (const auto& issue : workspace.issues)
      if (focus && issue.id == *focus)
        started = issue.owner_id && (issue.status == IssueStatus::Active || issue.status == IssueStatus::Backlog);
    if (auto unfocused = unfocused_active_fault(active, focus, started))
      findings.push_back(
          store_finding("broken invariant: " + *unfocused + "; run `kavel doctor --fix`", active.front()));
  }
  if (store::interrupted_store_write_pending(workspace.root / ".kavel"))
    findings.push_back(store_finding("a store write was interrupted part way (a killed writer); the next write "
                                     "finishes it, or run `kavel doctor --fix`",
                                     std::nullopt));
  sort_lint_findings(findings);
  return findings;
}

// Strict mode adds export drift, stale exports and contract checks to the basic findings. An error
// while loading is returned as such and never as a finding.
core::Result<std::vector<LintFinding>> lint(const fs::path& root, bool strict) {
  CORE_TRY_ASSIGN(findings, collect_lint_issues(root));
  if (!strict) return findings;
  // collect_lint_issues returns findings but not its workspace, so the records are loaded again
  // here, in the same read-only way.
  CORE_TRY_ASSIGN(workspace, open_workspace(root, OpenOptions::as_stored(LoadMode::ReadOnly)));
  const fs::path folder = projection_directory(root);
  std::error_code ec;
  // Without the folder there are no exports to compare, but the contracts below are checked all
  // the same.
  if (fs::is_directory(folder, ec)) {
    auto drift = lint_export_drift(folder, workspace.issues);
    findings.insert(findings.end(), drift.begin(), drift.end());
    const auto names = projection_file_names(projection_targets(workspace.issues));
    // Built from the same names the drift check went through, so no file is reported as both
    // drifted and stale.
    auto stale = lint_stale_exports(folder, std::set<std::string>(names.begin(), names.end()));
    findings.insert(findings.end(), stale.begin(), stale.end());
  }
  auto contracts = lint_contracts(workspace.issues);
  findings.insert(findings.end(), contracts.begin(), contracts.end());
  // The basic findings came sorted, but the strict ones were appended behind them, so the whole
  // list needs sorting again.
  sort_lint_findings(findings);
  return findings;
}

// Findings make the command fail in strict mode only. Three findings print "3 warnings found." and
// succeed without it; with it they print "3 errors found." and return a failure.
core::Status cli_lint(const fs::path& root, bool strict, std::ostream& out) {
  CORE_TRY_ASSIGN(findings, lint(root, strict));
  if (findings.empty()) {
    out << "Lint passed: no issues found.\n";
    return {};
  }
  // The severity follows from the mode, not from the finding: the same broken link is a warning in
  // one run and an error in the other.
  const char* severity = strict ? "ERROR" : "WARNING";
  for (const auto& f : findings) out << severity << ": " << f.file << ":" << f.line << " " << f.message << "\n";
  out << findings.size() << " " << (strict ? "errors" : "warnings") << " found.\n";
  if (strict) return core::fail("lint failed with " + num(findings.size()) + " errors");
  return {};
}

// Leaves out the issue id, which a reader of the JSON can find only where the message names it.
core::Json lint_finding_json(const LintFinding& finding) {
  core::Json j = core::Json::object();
  j["file"] = finding.file;
  j["line"] = finding.line;
  j["message"] = finding.message;
  return j;
}

}  // namespace model::render
