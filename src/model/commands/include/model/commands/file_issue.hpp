// Filing an issue, and decomposing one into children, the same way for
// every front: the checks in one order, the load, the new records, their
// plan enrolment and the save. A refusal comes back as structured
// violations; each front words them its own way.
#pragma once

#include <filesystem>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/records/labels.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/issue_create.hpp"
#include "model/services/issues/service_decompose.hpp"
#include "model/services/plans/plan_service.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/store/sharded_store.hpp"
#include "model/workspace/workspace.hpp"

namespace model::commands {

// The checks a filing passes, in the order they run. Before the store is
// opened: the plan target (unless the filing can be a replay), what the
// front could not read of the description, the labels, the Scope Contract,
// what the front could not read of the declarations. Then against the
// store: the sizes (when asked for), the plan target of a filing that can be
// a replay (once the replay is ruled out), the decision references and the
// blockers.
enum class FilingCheck : unsigned char {
  Unread,              // the front's own refusal of its input: `error`, its complete text
  Labels,              // the label split refused: `error`
  EmptyContract,       // no description at all
  IncompleteContract,  // `missing_fields` names the absent fields
  Size,                // a title or Scope Contract field over its limit: `violation`
  PlanTarget,          // `error`
  DecisionRef,         // `error`
  BlockerRef,          // `error`
};

struct FilingViolation {
  FilingCheck check = FilingCheck::Labels;
  core::Error error;
  // The field it concerns and the message, as a structured report names them.
  services::issues::ValidationViolation violation;
  std::vector<std::string> missing_fields;
};

// One issue to file, as a front parsed it.
struct IssueFiling {
  std::string title;
  std::string category;
  std::string description;            // the Scope Contract
  std::vector<std::string> labels;    // as given; unknown ones are stripped
  std::vector<std::string> decision_refs;
  std::vector<std::string> depends_on;
  records::IssueStatus status = records::IssueStatus::Backlog;
  std::string document = "issues-active.md";
  // What the front could not read, refused at its place among the checks
  // (each the refusal's complete text): the description, before the labels;
  // the declarations (decision references, blockers, status), after the
  // Scope Contract.
  std::optional<core::Error> unread_description;
  std::optional<core::Error> unread_declarations;
  // The front's last word on the labels after the split ("routine" and the like).
  std::function<void(std::vector<std::string>& known, std::vector<std::string>& stripped)> settle_labels;
  // The front's own fields on the new record, set before it is saved.
  std::function<void(records::WorkspaceIssue&)> annotate;
};

// What a filing saved, so that it can be taken back when it cannot be kept.
struct FilingRecord {
  std::vector<std::string> created;  // the new issues
  // The other issues it changed: before, and as saved.
  std::vector<std::pair<records::WorkspaceIssue, records::WorkspaceIssue>> changed;
  std::optional<services::plans::PlanState> plan_before, plan_saved;
};

enum class FilingFailure : unsigned char {
  Refused,      // `violations` (the first only, unless every one was asked for)
  Unreadable,   // the store's store-wide record cannot be read: `error`
  LoadFailed,   // the store could not be opened: `error`
  NotFiled,     // the new records could not be made: `error`
  SaveFailed,   // `error`; nothing was kept unless `kept` names it
  Unenrolled,   // the plans refused the enrolment; nothing was saved: `error`
  EnrolFailed,  // saved, but its enrolment after the save failed: `error`, `kept`
};

struct FilingRefusal {
  FilingFailure failure = FilingFailure::Refused;
  std::vector<FilingViolation> violations;
  core::Error error;
  // The new issues left saved in the working store.
  std::vector<services::issues::CreatedIssue> kept;
  // When a save that failed after writing the new record could not take it
  // out again either.
  std::optional<core::Error> withdraw_error;
  // The unknown labels stripped before the refusal.
  std::vector<std::string> stripped;
  // An earlier run's issue answered with (its enrolment failed).
  bool replayed = false;
  // The child a decomposition's violation concerns, counted from 0.
  std::size_t child = 0;
};

template <typename T>
using FilingResult = std::expected<T, FilingRefusal>;

// Opens the store for a filing: `selection` names the issues it reads or
// changes, so a front may open only those.
using FilingOpen = std::function<core::Result<std::reference_wrapper<workspace::Workspace>>(
    const store::IssueSelection& selection)>;

struct FileIssueOptions {
  FilingOpen open;
  // The store's store-wide record is read first, so that a store where it
  // cannot be read is named as such before anything else.
  bool store_record_first = true;
  // Every violation of the store checks, else the first ends the filing.
  bool every_violation = false;
  // Refuses a title or Scope Contract field over its size limit.
  bool check_sizes = false;
  // A description without a complete Scope Contract is refused (the command
  // line, MCP), else it is held to the contract's size limits only (the
  // desktop's forms, whose quick dialog files a title alone).
  bool scope_contract_required = true;
  // Enrols the new issue in the active plan (the Backlog when no named plan
  // is active) in the same store write, as the desktop does, instead of the
  // plan `plan` names.
  bool into_active_plan = false;
  // The issue an earlier run of the same filing already made: it is
  // answered with, and enrolled once more, instead of filing a second.
  std::function<std::optional<services::issues::CreatedIssue>(const workspace::Workspace&)> replay;
  // Enrolment in the same store write as the record (nothing is kept when
  // the plans refuse it, and a save that fails after writing the record takes
  // it out again), else after the save, on a fresh load of the plans, with
  // the target `enrol_target` gives.
  bool enrol_in_save = true;
  // With `enrol_in_save`, a target that makes a new plan is still enrolled
  // after the save, with the target `enrol_target` gives: a plan of that
  // name another writer made meanwhile then takes the issue.
  bool new_plan_after_save = false;
  // `checked` is the target the filing's checks accepted (none for a replay).
  std::function<core::Result<services::plans::PlanTarget>(
      const services::plans::PlanState& state, const std::optional<services::plans::PlanTarget>& checked)>
      enrol_target;
};

struct FiledIssue {
  services::issues::CreatedIssue created;
  bool replayed = false;
  std::vector<std::string> labels;    // as filed
  std::vector<std::string> stripped;  // the unknown ones left out
  FilingRecord record;
};

// Checks, files, enrols and saves one issue in the plan `plan` names (as
// `validate_plan_target` reads it); a writer that took the chosen id first
// makes it start again on a fresh load.
[[nodiscard]] FilingResult<FiledIssue> file_issue(const std::filesystem::path& root, const IssueFiling& filing,
                                                  const std::optional<std::string>& plan,
                                                  const FileIssueOptions& options);

struct DecomposeRequest {
  std::string parent;
  std::vector<IssueFiling> children;
  std::vector<std::string> links;  // existing issues to attach under the parent
};

struct DecomposeOptions {
  std::function<core::Result<std::reference_wrapper<workspace::Workspace>>()> open;
};

struct DecomposedIssue {
  std::optional<services::issues::DecomposeResult> decomposed;
  std::optional<services::issues::LinkDecompositionResult> linked;
  std::vector<std::string> stripped;
  FilingRecord record;
  // Saved, but the children's enrolment in the parent's plan failed.
  std::optional<core::Error> unenrolled;
};

// Checks every child (labels, Scope Contract, decision references, blockers;
// the first violation ends it), files the children under `parent`, links
// the existing issues, saves, and enrols the children in the plan the
// parent is in; an enrolment that fails leaves the children saved and is
// told in `unenrolled`.
[[nodiscard]] FilingResult<DecomposedIssue> decompose_issue(const std::filesystem::path& root,
                                                            const DecomposeRequest& request,
                                                            const DecomposeOptions& options);

// The store's label registry when it has one (with the built-in labels it
// lacks filled in, as a load does), else the built-in catalogue.
[[nodiscard]] records::LabelRegistry filing_label_catalog(const std::filesystem::path& root);

// Takes a filing back the way it was saved: its new issues go, and each
// issue or plan it changed gets its earlier form again unless another writer
// has changed it since (a plan changed since only loses the new issues'
// entries).
[[nodiscard]] core::Status withdraw_filing(const std::filesystem::path& root, const FilingRecord& record);

}  // namespace model::commands
