// Landing: the done verb. An issue's finished work becomes accepted
// default-branch truth and the issue closes as done, only after both
// contracts, the land gates and, on the worktree road, verification evidence
// bound to one frozen candidate allow it.
//
// Two roads, chosen by whether the issue has a live execution worktree
// `<git root>/.kavel/worktrees/<id>`:
// - worktree road: everything in the worktree is staged, the gates run, a
//   done-commit is made on `kavel/<id>` and the candidate {commit, tree} of
//   its HEAD is frozen (PENDING_VERIFICATION); a later call that finds the
//   same candidate checks its evidence, fast-forwards the default branch to
//   it (pushed atomically with the store ref), closes the issue and removes
//   the worktree (LANDED);
// - shared-tree road: the work already lies on the checkout; nothing is
//   committed, uncommitted tracked changes refuse, the issue closes.
//
// Refusals are BLOCKED verdicts with one sentence per cause; errors are kept
// for what prevents the land (no workspace, unknown issue, a failed stage,
// save or close). The close is checked before the default branch moves, so
// a land the contracts refuse never leaves the branch moved and the issue
// open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "model/services/issues/scope_footprint.hpp"
#include "model/services/lifecycle/completion_evidence.hpp"
#include "model/services/lifecycle/front.hpp"
#include "model/services/lifecycle/lifecycle.hpp"
#include "model/services/lifecycle/verification.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::services::lifecycle {

// The measured spread of a land's change: verdict "PASS", "WARN" or "BLOCK"
// as the gate reports it.
struct ScopeSizeCheck {
  std::string verdict;
  std::uint64_t file_count = 0;
  std::uint64_t subsystem_count = 0;
  std::vector<std::string> files;
  std::vector<std::string> subsystems;
  friend bool operator==(const ScopeSizeCheck&, const ScopeSizeCheck&) = default;
};

[[nodiscard]] core::Json to_json(const ScopeSizeCheck& scope);
// "PASS", "WARN" or "BLOCK".
[[nodiscard]] std::string scope_verdict_word(issues::ScopeVerdict verdict);
// The measurement with the verdict word the gate reports for it.
[[nodiscard]] ScopeSizeCheck scope_size_check(const issues::ScopeFootprint& footprint, std::string verdict);

struct LandGateInput {
  std::optional<std::filesystem::path> git_root;
  std::optional<std::filesystem::path> worktree;
  std::optional<std::filesystem::path> check_dir;  // where HEAD and the code-map outputs are looked at
  std::optional<std::string> base_commit;
  std::string issue_id;
  bool dirty_tree = false;
  std::vector<std::string> reasons;  // the caller's refusals, extended by the gates
  std::optional<std::filesystem::path> workspace_root;
  std::optional<std::string> staged_tree;
  std::optional<std::string> message;  // of the done-commit
  Front front = Front::CommandLine;    // how the refusals name the next step
};

struct LandGateOutcome {
  enum class Kind : unsigned char { Blocked, PassedWithoutWorktree, PassedWithCandidate };
  Kind kind = Kind::Blocked;
  std::vector<std::string> reasons;        // Blocked
  std::vector<std::string> not_evaluated;  // Blocked
  std::optional<ScopeSizeCheck> scope;
  bool dirty_tree = false;
  std::string correctness_gate;  // PassedWithoutWorktree
  VerificationCandidate candidate;  // PassedWithCandidate
};

// The decomposition-umbrella gate, the same on every surface. An umbrella
// whose children are all done closes as its execution branch stands: what
// it would land (the worktree's staged tree, else the branch itself) must be
// the branch's tip, since work of its own belongs in a child.
struct UmbrellaGate {
  bool umbrella = false;  // all its decomposed children are done
  bool proven = false;    // and it would land exactly its branch's tip
};
[[nodiscard]] UmbrellaGate umbrella_gate(const std::vector<records::WorkspaceIssue>& issues,
                                         const records::WorkspaceIssue& issue,
                                         const std::optional<std::filesystem::path>& git_root,
                                         const std::optional<std::string>& staged_tree);
// An unproven umbrella joins the refusals; a proven one lands as it stands,
// with no done-commit and no scope check against its base.
void apply_umbrella_gate(const UmbrellaGate& gate, LandGateInput& input);

// Lint findings of the issue, the ownership fence, the work an execution
// worktree or branch holds that a close from the shared tree would leave
// behind, and the scope-size gate join the caller's reasons; any reason blocks, and then no commit is made.
// On the worktree road with nothing blocking, the done-commit of exactly the
// staged tree is made first (none when it already is HEAD's tree) and the
// candidate is the worktree's HEAD.
[[nodiscard]] LandGateOutcome land_gate_evaluation(const LandGateInput& input);

// The scope-too-large sentence the gate appends as its last reason.
[[nodiscard]] bool is_scope_too_large_reason(std::string_view reason);
inline constexpr std::string_view kDoneCommitFailedPrefix =
    "could not create the done-commit from the validated staged tree: ";

struct ReinstallAdvice {
  bool required = false;
  std::string reason;
  std::string remedy;
  friend bool operator==(const ReinstallAdvice&, const ReinstallAdvice&) = default;
};

struct LandLifecycle {
  std::string issue_status;  // ACTIVE, BACKLOG, DONE, DECLINED or unknown
  std::string worktree;      // present or absent
  std::optional<std::string> worktree_path;
  std::optional<std::string> next_recovery;
  friend bool operator==(const LandLifecycle&, const LandLifecycle&) = default;
};

struct LandVerdict {
  std::string status;  // LANDED, PENDING_VERIFICATION or BLOCKED
  bool blocked = false;
  bool dirty_tree = false;
  std::optional<ReinstallAdvice> reinstall;
  std::optional<VerificationCandidate> verification_candidate;
  std::optional<ScopeSizeCheck> scope;
  // Every path the staged candidate changes since the issue's base, not
  // only the source files the scope gate counts (worktree road with a base).
  std::optional<std::vector<std::string>> candidate_paths;
  ContractCompleteness scope_contract;
  ContractCompleteness resolution_contract;
  std::optional<std::string> correctness_gate;
  PelliskVerification pellisk_verification;
  std::optional<std::string> integration;
  std::vector<std::string> reasons;
  std::vector<std::string> not_evaluated;
  std::vector<std::string> advisories;
  LandLifecycle lifecycle;
};

// {status, blocked, dirty_tree, reinstall?, verification_candidate?, scope
// (null when the gate did not run), candidate_paths?, scope_contract, resolution_contract,
// correctness_gate (null), pellisk_verification, integration?, reasons,
// not_evaluated (when any), advisories (when any), lifecycle}.
[[nodiscard]] core::Json to_json(const LandVerdict& verdict);
[[nodiscard]] core::Json to_json(const LandLifecycle& lifecycle);

[[nodiscard]] core::Result<LandVerdict> land(const std::filesystem::path& root, std::string_view id,
                                             Front front = Front::CommandLine);

// The two notes of a blocked land, and the one of a pending candidate.
[[nodiscard]] std::vector<std::string> not_evaluated_integration_note();
[[nodiscard]] std::vector<std::string> pending_integration_note();
// The note of a candidate frozen with no checks configured, naming how this
// front configures checks or lands the unchanged candidate.
[[nodiscard]] std::string no_requirements_note(Front front, std::string_view id);

// Where the issue stands after a land attempt and what to do next.
[[nodiscard]] LandLifecycle land_next_step_hint(const std::filesystem::path& root, std::string_view id, bool blocked,
                                                bool dirty_tree);
// Whether the branch changed any file since `base_commit`.
[[nodiscard]] bool land_changed_files(const std::filesystem::path& root, const std::string& base_commit);
// Advice to reinstall when a land changed source in the repository the
// running program was built from.
[[nodiscard]] std::optional<ReinstallAdvice> land_build_currency_advisory(const std::filesystem::path& root,
                                                                          const std::filesystem::path& build_repository,
                                                                          bool changed);
// The repository this program was built from.
[[nodiscard]] std::filesystem::path build_repository_path();

// The close of a land from the shared tree, as every surface stores it: the
// contracts checked and the issue done with its closing time, the completion
// evidence recorded, the done ownership transition (the owner, else the
// acting person, else "unattributed"), one save that also deactivates the
// active named plan this land completes, and the focus cleared. Gives the
// name of that plan, when there was one.
struct SharedTreeClose {
  std::optional<std::string> completed_plan;
};
[[nodiscard]] core::Result<SharedTreeClose> close_shared_tree_land(workspace::Workspace& workspace, std::string_view id,
                                                                   const PelliskVerification& evidence);

}  // namespace model::services::lifecycle
