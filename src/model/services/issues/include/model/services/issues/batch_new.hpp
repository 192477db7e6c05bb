// Batch `new` commands: a first validation pass that files each new issue
// into a validation copy of the workspace, a second pass that resolves @key
// references once every command has run its first pass, and the apply step.
//
// The whole batch run, with the other commands, is run_batch
// (model/services/issues/batch_run.hpp).
//
// Status `done` is refused, as `edit` refuses it, so a batch cannot complete
// an issue without the land gates.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/batch_file.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/records/labels.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::issues {

using records::batch_file::BatchCommandEntry;

struct BatchValidation {
  workspace::Workspace workspace;            // the validation copy
  std::map<std::string, std::string> keys;   // batch key -> issue id
  records::LabelRegistry labels;             // the store's label registry
};

struct PendingBatchNew {
  std::vector<std::string> files;
  std::vector<std::string> links;
  std::vector<std::string> depends_on;
  std::vector<std::string> decision_refs;
  std::optional<std::string> owner;
  std::optional<std::string> key;
  records::WorkspaceIssue issue;
};

// The validated `new` operation: lists resolved, issue filled in.
using BatchNewOp = PendingBatchNew;

[[nodiscard]] std::vector<std::string> parse_list_or_none(const std::optional<std::string>& text);
[[nodiscard]] std::string batch_new_error(std::size_t index, std::string_view title, std::string_view message);
// Absent or blank: none; "@"-prefixed or non [A-Za-z0-9_-] keys refused.
[[nodiscard]] core::Result<std::optional<std::string>> check_batch_key(const std::optional<std::string>& key);
// A reference that may name an issue of the batch as "@key": other texts
// come back unchanged; "@" with no key or a key outside [A-Za-z0-9_-] is
// "command[<i>] <field>: invalid symbolic ref '<ref>'", an undeclared key
// "... unknown symbolic ref '<ref>'".
[[nodiscard]] core::Result<std::string> resolve_symbolic_ref(const std::map<std::string, std::string>& keys,
                                                             std::size_t index, std::string_view field,
                                                             std::string_view ref);
// Replaces @key in links and depends_on by the ids the keys map to.
[[nodiscard]] core::Status batch_ref_fields(const std::map<std::string, std::string>& keys, std::size_t index,
                                            std::vector<std::string>& links, std::vector<std::string>& depends_on);

// First pass; unknown labels are stripped and noted on `notes`.
[[nodiscard]] core::Result<PendingBatchNew> check_batch_new(BatchValidation& validation, std::size_t index,
                                                            const BatchCommandEntry& entry, std::ostream& notes);
// Second pass.
[[nodiscard]] core::Result<BatchNewOp> check_batch_refs(BatchValidation& validation, std::size_t index,
                                                        const BatchCommandEntry& entry, PendingBatchNew pending);
// Writes the lists and owner into the issue (owner as a direct assignment).
void batch_new_owner(records::WorkspaceIssue& issue, const BatchNewOp& op, std::string_view now);

struct BatchApplyLine {
  std::string line;
  bool applied = false;
};
[[nodiscard]] BatchApplyLine apply_batch_new(std::vector<records::WorkspaceIssue>& issues, BatchNewOp op);

}  // namespace model::services::issues
