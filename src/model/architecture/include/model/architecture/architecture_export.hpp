// The governance overlay of `kavel export-architecture`: the code map's
// architecture bundle, verified and read through narrow records of our own,
// joined with the issue store, the decisions, the plans and the recent git
// history, rendered as Markdown pages and a typed JSON document into an
// output directory of its own. The bundle is only ever read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_read.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/render/projection.hpp"
#include "model/workspace/workspace.hpp"

namespace model::architecture {

// ---- bundle reader records ----------------------------------------------------

struct LorvexBundleDocument {
  std::string path;  // relative to the bundle directory
};

struct LorvexBundleManifest {
  std::string schema;
  std::string architecture_schema;
  std::string source_commit;
  std::string profile;
  std::vector<LorvexBundleDocument> documents;
};

struct LorvexProject {
  std::string source_commit;
};

// Member defaults apply inside a present object; a dimension missing as a
// whole is the empty value (empty texts) held by LorvexFreshness.
struct LorvexProjectionFreshness {
  std::string status = "unknown";
  std::string provenance = "computed";
  std::uint64_t checked_files = 0;
  std::vector<std::string> stale_files;
};

struct LorvexDocumentationFreshness {
  std::string status = "unknown";
  std::string provenance = "computed";
  std::uint64_t fresh = 0;
  std::uint64_t verified = 0;
  std::uint64_t stale = 0;
  std::uint64_t unavailable = 0;
  std::uint64_t unsupported = 0;
};

struct LorvexFreshness {
  LorvexProjectionFreshness projection{.status = "", .provenance = "", .checked_files = 0, .stale_files = {}};
  LorvexDocumentationFreshness authored_documentation{
      .status = "", .provenance = "", .fresh = 0, .verified = 0, .stale = 0, .unavailable = 0, .unsupported = 0};
};

struct LorvexFile {
  std::string path;  // repository-relative, as the code map wrote it
};

struct LorvexSubsystem {
  std::string name;
  std::vector<LorvexFile> files;
};

struct LorvexArchitecture {
  std::string schema;
  LorvexProject project;
  LorvexFreshness freshness;
  std::vector<LorvexSubsystem> subsystems;
};

inline constexpr std::string_view kRequiredBundleDocuments[] = {"README.md", "SYSTEM.md", "HEALTH.md",
                                                                "architecture.json"};

// The bundle's freshness check, then its manifest and architecture.json read
// and checked in a fixed order; the first failure's message. Writes nothing.
// `own_files` are files the export itself writes (the overlay's pages and
// document): they are left out of the source comparison, so writing the
// overlay inside the mapped tree never makes the bundle stale. Only those
// files: the rest of the output directory is compared like any source.
[[nodiscard]] core::Result<LorvexArchitecture> load_verified_bundle(
    const std::filesystem::path& repo_root, const std::filesystem::path& bundle_dir,
    const std::vector<std::filesystem::path>& own_files = {});

// ---- store revision and commit history ---------------------------------------

struct PlanMembership {
  std::string plan_name;
  std::optional<std::string> milestone_id;
};
using PlanIndex = std::map<std::string, PlanMembership>;

struct StoreRevisionInfo {
  std::optional<std::string> revision;  // refs/kavel/store, when git reports it
  PlanIndex plan_index;
};

struct GovernedCommit {
  std::string short_hash;
  std::string subject;
  std::vector<std::string> issue_ids;
  friend bool operator==(const GovernedCommit&, const GovernedCommit&) = default;
};

// Bundle file path -> owning subsystem name (a later listing wins).
using FileSubsystemIndex = std::map<std::string, std::string>;
// Subsystem name -> up to five commits, newest first.
using CommitIndex = std::map<std::string, std::vector<GovernedCommit>>;

inline constexpr std::size_t kCommitWindow = 200;
inline constexpr std::size_t kCommitsPerSubsystem = 5;

// LF kept, CR LF and a lone CR become LF, tab and every other control
// character (C0 but LF, DEL, C1) become one space.
[[nodiscard]] std::string sanitize_overlay_text(std::string_view text);
[[nodiscard]] GovernedCommit commit_record_from_log(const GovernedCommit& commit);

// The plan index of the workspace at `repo_root` and the commit of
// refs/kavel/store. Never fails: what git or the store cannot say is absent.
[[nodiscard]] StoreRevisionInfo store_revision(const std::filesystem::path& repo_root);
[[nodiscard]] PlanIndex plan_index_from_state(const services::plans::PlanState& state);
[[nodiscard]] FileSubsystemIndex file_subsystem_index(const std::vector<LorvexSubsystem>& subsystems);
// The 200 newest commits of HEAD. None when git cannot list the history (no
// git, not a repository, a failing log), so that the pages can say so rather
// than show an empty window; a repository without any commit yet has an
// empty history.
[[nodiscard]] std::optional<CommitIndex> recent_commits_by_subsystem(const std::filesystem::path& repo_root,
                                                                     const FileSubsystemIndex& index);
// The commit index of `git log` output in the overlay's record format.
[[nodiscard]] CommitIndex commit_index_from_log(std::string_view log, const FileSubsystemIndex& index);

// ---- subsystem governance model ------------------------------------------------

struct GovernedMilestone {
  std::string id;
  std::string title;
  std::optional<std::string> target_version;
};

struct GovernedPlan {
  std::string name;
  std::optional<GovernedMilestone> milestone;
};

struct GovernedPerson {
  std::string id;
  std::optional<std::string> name;
};

struct GovernedIssue {
  std::string id;
  std::string title;
  std::string status;  // ACTIVE, BACKLOG, DONE, DECLINED
  std::optional<std::string> recorded_at;
  std::optional<std::string> closed_at;
  GovernedPlan plan;
  std::optional<GovernedPerson> owner;
  std::vector<std::string> blockers;
};

inline constexpr std::string_view kRelevanceActiveIssue = "active_issue_reference";
inline constexpr std::string_view kRelevanceDeclaredFile = "declared_file";
inline constexpr std::string_view kRelevanceDeclaredIssue = "declared_issue";

struct ReferenceGroup {
  std::string kind;
  std::vector<std::string> references;  // never empty
};

struct GoverningDecision {
  std::string id;
  std::string title;
  std::string decision;
  std::string rule;
  std::vector<ReferenceGroup> relevance;  // never empty
};

struct ActiveGovernance {
  std::vector<GovernedIssue> issues;
  std::vector<GoverningDecision> governing_decisions;
};

struct RecentGovernance {
  std::vector<GovernedIssue> completed_issues;
  std::vector<GovernedCommit> commits;
};

struct HistoryReferences {
  std::string issues = "kavel:list";
  std::string decisions = "kavel:decision:list";
  std::string commits = "git:log";
};

struct SubsystemGovernance {
  std::string subsystem;
  std::string provenance = "kavel";
  ActiveGovernance active;
  RecentGovernance recent;
  HistoryReferences history;
};

// The issues of any status with a file in `files` (exact texts), by id.
[[nodiscard]] std::vector<const records::WorkspaceIssue*> subsystem_issues_sorted(
    const workspace::Workspace& workspace, const std::vector<std::string>& files);
// Done issues: newest closed first, then newest recorded, then by id.
[[nodiscard]] bool compare_governed_rows(const records::WorkspaceIssue& a, const records::WorkspaceIssue& b);
[[nodiscard]] GovernedIssue governed_issue_row(const workspace::Workspace& workspace,
                                               const records::WorkspaceIssue& issue, const StoreRevisionInfo& revision);
[[nodiscard]] SubsystemGovernance build_subsystem_governance(const LorvexSubsystem& subsystem,
                                                             const workspace::Workspace& workspace,
                                                             const StoreRevisionInfo& revision,
                                                             const CommitIndex& commits);

// ---- the typed document ---------------------------------------------------------

inline constexpr std::string_view kEnrichmentSchema = "kavel-architecture-enrichment/1";
inline constexpr std::string_view kOverlayRegenerate = "kavel export-architecture";
inline constexpr std::string_view kProjectionRegenerate = "lorvex generate + lorvex architecture generate";

struct ProjectionDimension {
  std::string owner = "lorvex";
  std::string status;
  std::string provenance;
  std::uint64_t checked_files = 0;
  std::uint64_t stale_files = 0;
  std::string regenerate_with = std::string(kProjectionRegenerate);
};

struct DocumentationDimension {
  std::string owner = "lorvex";
  std::string status;
  std::string provenance;
  std::uint64_t fresh = 0;
  std::uint64_t verified = 0;
  std::uint64_t stale = 0;
  std::uint64_t unavailable = 0;
  std::uint64_t unsupported = 0;
};

struct EnrichmentDimension {
  std::string owner = "kavel";
  std::optional<std::string> store_revision;
  std::string regenerate_with = std::string(kOverlayRegenerate);
  std::string note = "Store changes stale only this overlay; source or config changes do not.";
};

struct GovernanceFreshness {
  ProjectionDimension projection;
  DocumentationDimension authored_documentation;
  EnrichmentDimension enrichment;
};

struct GovernanceEnrichment {
  std::string schema = std::string(kEnrichmentSchema);
  std::string provenance = "kavel";
  std::string source_commit;
  std::optional<std::string> store_revision;
  GovernanceFreshness freshness;
  std::vector<SubsystemGovernance> subsystems;
};

// Pretty JSON, members in declared order, without a final line break.
[[nodiscard]] std::string governance_json(const GovernanceEnrichment& document);

// ---- overlay pages ----------------------------------------------------------------

// The first line of every generated Markdown page (149 bytes).
inline constexpr std::string_view kGeneratedHeader = render::kProjectionHeader;

struct OverlayFile {
  std::string path;  // one file name inside the output directory
  std::string contents;
};

struct GovernanceOverlay {
  std::vector<OverlayFile> files;
  std::string source_commit;  // as the bundle gives it; may be empty
  GovernanceEnrichment enrichment;
};

[[nodiscard]] std::string subsystem_page_slug(std::string_view name);
// `target` relative to `base`, "/"-separated; "." when equal.
[[nodiscard]] std::string relative_link_path(const std::filesystem::path& base, const std::filesystem::path& target);
// "." dropped, ".." removes the previous component; no file system access.
[[nodiscard]] std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// `commits` is none when the git history could not be read: the commit
// sections then say so (governance.json keeps its empty lists).
[[nodiscard]] GovernanceOverlay render_governance_overlay(const LorvexArchitecture& architecture,
                                                          const workspace::Workspace& workspace,
                                                          const std::optional<CommitIndex>& commits,
                                                          const StoreRevisionInfo& revision,
                                                          std::string_view link_prefix);

// The file names an earlier overlay in `output_dir` wrote, as its
// governance.json lists them (one page per named subsystem, README.md,
// APPENDIX.md, governance.json); empty when there is no such document or it
// is not ours.
[[nodiscard]] std::vector<std::string> previous_overlay_files(const std::filesystem::path& output_dir);

// ---- the export ------------------------------------------------------------------------

// Separation check, verification, history, rendering; writes nothing.
[[nodiscard]] core::Result<GovernanceOverlay> export_architecture(const std::filesystem::path& repo_root,
                                                                  const std::filesystem::path& bundle_dir,
                                                                  const std::filesystem::path& output_dir,
                                                                  const workspace::Workspace& workspace);

// Checks every file (no control character but LF; a plain file name), then
// creates the directory, deletes the pages the previous overlay listed as its
// own that this one no longer has (and that still carry the generated
// header), and writes the files in order. The paths written, in order.
[[nodiscard]] core::Result<std::vector<std::string>> write_governance_overlay(const std::filesystem::path& output_dir,
                                                                              const GovernanceOverlay& overlay);

// The five summary lines the command prints after a successful write.
[[nodiscard]] std::vector<std::string> export_summary_lines(const std::filesystem::path& output_dir,
                                                            const GovernanceOverlay& overlay,
                                                            std::size_t files_written);

}  // namespace model::architecture
