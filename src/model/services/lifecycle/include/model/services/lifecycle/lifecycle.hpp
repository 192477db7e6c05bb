// The begin and ownership side of the issue lifecycle, shared by the command
// line, the MCP tools and the desktop: making an issue the active one,
// starting it in its own execution worktree, finishing it, handing it to
// another person and taking it over.
//
// A refusal is not an error: it is a verdict whose status is BLOCKED, with
// one readable sentence per cause in `reasons`, and nothing is written. An
// error is kept for what prevents a verb from being evaluated or completed
// (no workspace, no such issue, no repository, a failed git step, a save the
// remote authority did not confirm). Ownership changes are written in memory
// first and count only once the workspace save has been confirmed by the
// remote `origin` (model/workspace/ownership_authority.hpp).
//
// Ids are matched exactly; an id becomes a worktree folder or a branch name
// only when it is a well-formed issue id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "git/worktree.hpp"
#include "model/services/lifecycle/front.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::services::lifecycle {

struct ContractCompleteness {
  bool complete = false;
  std::vector<std::string> missing;  // Scope Contract labels, in contract order
  friend bool operator==(const ContractCompleteness&, const ContractCompleteness&) = default;
};

// set_active and start: ACTIVE, STARTED, ATTACHED or BLOCKED.
struct BeginVerdict {
  ContractCompleteness scope_contract;
  std::vector<std::string> reasons;
  std::optional<std::string> worktree;
  std::string status;
  bool blocked = false;
  bool startable = false;
  // Problems that did not stop the verb (the worktree's build set-up), for
  // the surface to show; not part of the JSON form.
  std::vector<std::string> warnings;
};

// finish: FINISHED or BLOCKED.
struct FinishVerdict {
  std::vector<std::string> reasons;
  std::optional<git::PreservedWork> preserved;
  std::string status;
  bool blocked = false;
  bool worktree_removed = false;
  std::vector<std::string> warnings;
};

// handoff: HANDED_OFF, NOOP or BLOCKED.
struct HandoffVerdict {
  std::string id;
  std::vector<std::string> reasons;
  std::optional<std::string> previous_owner;
  std::optional<std::string> owner;
  std::string status;
  std::uint64_t ownership_epoch = 0;
  bool blocked = false;
};

// takeover: TAKEN_OVER, or NOOP when the acting person already owns it.
struct TakeoverVerdict {
  std::string id;
  std::optional<std::string> previous_owner;
  std::optional<std::string> owner;
  std::string status;
  std::uint64_t ownership_epoch = 0;
};

// JSON forms: {status, blocked, scope_contract {complete, missing}, startable,
// worktree (left out when absent), reasons}; {status, blocked,
// worktree_removed, preserved {branch, commit, file_count, files,
// recover_with} (left out when absent), reasons}; {status, blocked, id,
// previous_owner, owner (null when absent), ownership_epoch, reasons};
// {status, id, previous_owner, owner, ownership_epoch}.
[[nodiscard]] core::Json to_json(const BeginVerdict& verdict);
[[nodiscard]] core::Json to_json(const FinishVerdict& verdict);
[[nodiscard]] core::Json to_json(const HandoffVerdict& verdict);
[[nodiscard]] core::Json to_json(const TakeoverVerdict& verdict);

// Makes the issue the single active issue once its begin gate passes
// (complete Scope Contract, not declined, every dependency done): other
// active issues become backlog, the base commit is HEAD, the focus moves to
// it. Takes no ownership and creates no worktree.
[[nodiscard]] core::Result<BeginVerdict> set_active(const std::filesystem::path& root, std::string_view id);

// Gives the acting person ownership (confirmed by the remote authority) and
// the execution worktree `.kavel/worktrees/<id>` on `kavel/<id>`: STARTED;
// ATTACHED when that person already owns it (the worktree is made sure of);
// BLOCKED when someone else owns it, the gate refuses or no person can act.
// When another machine's start wins the race, the answer is the BLOCKED
// verdict naming the winner, and nothing of this start is kept.
[[nodiscard]] core::Result<BeginVerdict> start(const std::filesystem::path& root, std::string_view id,
                                              Front front = Front::CommandLine);

// The owner releases the issue (confirmed first), then the worktree is torn
// down with its uncommitted work committed onto the execution branch. An
// unowned issue's leftover worktree is torn down without any ownership change.
[[nodiscard]] core::Result<FinishVerdict> finish(const std::filesystem::path& root, std::string_view id,
                                                Front front = Front::CommandLine);

// The owner hands the issue to another registered person (the target id is
// trimmed); NOOP when the target already owns it.
[[nodiscard]] core::Result<HandoffVerdict> handoff(const std::filesystem::path& root, std::string_view id,
                                                   std::string_view target);

// The acting person, who must be a registered person chosen on this machine
// (or the only one registered), takes an owned issue over, with `reason`
// (non-empty) recorded in the audit. Errors: "<id> is not owned by anyone;
// use `kavel start <id>` instead", a missing person or reason.
[[nodiscard]] core::Result<TakeoverVerdict> takeover(const std::filesystem::path& root, std::string_view id,
                                                     std::string_view reason);

// The store's focus issue: set (trimmed; none or blank clears it), written
// through the store owner even when unchanged; cleared only when it names
// `id` (true then).
[[nodiscard]] core::Status set_focus_issue(const std::filesystem::path& root, const std::optional<std::string>& id);
[[nodiscard]] core::Result<bool> clear_focus_issue(const std::filesystem::path& root, std::string_view id);

// The ownership fence before a completion: none when the acting person may
// complete the issue, else the sentence that refuses it.
[[nodiscard]] std::optional<std::string> ownership_facts_for(const std::filesystem::path& root, std::string_view id,
                                                            Front front = Front::CommandLine);

// The refusal of start and handoff for an issue that is finished (done,
// declined or superseded), naming its status; none for open work. `verb` is
// how the sentence names the refused act ("started", "handed off").
[[nodiscard]] std::optional<std::string> closed_issue_refusal(const records::WorkspaceIssue& issue,
                                                              std::string_view verb);

// Puts ("local", id) into the Backlog when no plan holds the id. An error
// is the plan write's.
[[nodiscard]] core::Status enrol_in_backlog_if_unplanned(const std::filesystem::path& root, std::string_view id);
// A landed issue that no plan holds goes into the Backlog, right behind its
// last done entry, so the Backlog keeps finished work in the order it was
// finished. An error is the plan write's.
[[nodiscard]] core::Status keep_landed_issue_in_backlog(const std::filesystem::path& root, std::string_view id,
                                                        const std::vector<records::WorkspaceIssue>& issues);

}  // namespace model::services::lifecycle
