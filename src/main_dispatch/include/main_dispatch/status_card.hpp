// The status card: the live orientation card of one workspace that an agent
// or a person reads before working. The builder (status_report.hpp) fills
// it, the `status` command prints it as text and the status tool returns it
// as JSON. Every object of the JSON form is written with its keys sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "git/sync_choices.hpp"
#include "git/watermarks.hpp"
#include "mcp_dravel/adapters.hpp"
#include "model/services/lifecycle/hotfix.hpp"
#include "model/services/decisions/adr.hpp"
#include "model/records/project_store.hpp"
#include "model/workspace/store_sync_background.hpp"

namespace main_dispatch {

// Whether the running program is built from the current source main tip.
struct BinaryCurrency {
  std::string state;  // "current", "behind", "unknown"
  std::string build_commit;
  std::optional<std::string> source_tip;
  std::optional<std::uint32_t> behind_by;
  std::optional<std::string> remedy;
  std::optional<std::string> reason;
  std::optional<std::string> binary_path;
  friend bool operator==(const BinaryCurrency&, const BinaryCurrency&) = default;
};

// A record file the store loader set aside as unreadable (kind, path, and
// the reader's message as the error).
using PathError = model::records::UnreadableRecord;

struct OwnerStatus {
  std::string state;  // "running" or "unavailable"
  std::string workspace_root;
  std::optional<std::uint64_t> started_at_unix_secs;
  std::uint64_t completed_mutations = 0;
  std::uint64_t full_loads = 0;
  std::optional<std::string> error;
  friend bool operator==(const OwnerStatus&, const OwnerStatus&) = default;
};

struct StoreSyncStatus {
  std::string store_ref = "refs/kavel/store";
  std::string state;          // no_remote, unknown, retry_publish, synced, behind, unverified
  std::uint32_t ahead_by = 0;
  bool remote_unknown = false;
  std::optional<std::string> last_pushed_at;
  std::string system_action;  // none, observe, background_retry
  std::string attention;      // synced, unsynced, not_syncing, behind, unverified
  std::optional<std::uint64_t> minutes_stale;
  std::string currency;       // local_only, verified, behind, unverified
  friend bool operator==(const StoreSyncStatus&, const StoreSyncStatus&) = default;
};

using CodeBranchStatus = git::CodeBranchSync;

struct WorktreeNotGitRepo {
  friend bool operator==(const WorktreeNotGitRepo&, const WorktreeNotGitRepo&) = default;
};
struct WorktreeNone {
  friend bool operator==(const WorktreeNone&, const WorktreeNone&) = default;
};
struct WorktreePresent {
  std::string path;
  friend bool operator==(const WorktreePresent&, const WorktreePresent&) = default;
};
using WorktreeState = std::variant<WorktreeNotGitRepo, WorktreeNone, WorktreePresent>;

struct ContractState {
  bool complete = true;
  std::vector<std::string> missing;
  friend bool operator==(const ContractState&, const ContractState&) = default;
};

struct FocusStatus {
  std::string id;
  std::string title;
  std::string status_label;  // ACTIVE, BACKLOG (DONE, DECLINED only for a duplicated id)
  WorktreeState worktree;
  ContractState scope;
  ContractState resolution;
  bool umbrella_ready = false;
  friend bool operator==(const FocusStatus&, const FocusStatus&) = default;
};

struct BlockedStep {
  std::vector<std::string> commands;
  std::string reason;
  friend bool operator==(const BlockedStep&, const BlockedStep&) = default;
};

enum class DurabilityState : std::uint8_t { NoRepository, LocalOnly, RemoteNotReached, BackupUnconfirmed, BackedUp };
[[nodiscard]] std::string_view durability_state_word(DurabilityState state);  // "no_repository" ...

struct DurabilityStatus {
  DurabilityState state = DurabilityState::NoRepository;
  std::string summary;
  bool on = false;
  std::optional<std::string> remote;
  friend bool operator==(const DurabilityStatus&, const DurabilityStatus&) = default;
};

using PublishLine = git::PublishLine;
// Kind None stands for a healthy publisher.
using PublishHealth = model::workspace::PublishHealth;

struct LifecycleAlert {
  std::string issue_id;
  std::string state;  // "unstarted_focus" or "stranded_resolved"
  std::string detail;
  std::string recovery;
  friend bool operator==(const LifecycleAlert&, const LifecycleAlert&) = default;
};

struct UrgentReview {
  std::uint64_t ready_count = 0;
  std::uint64_t blocked_count = 0;
  std::vector<std::string> top_ready;
  std::optional<std::string> guidance;
  friend bool operator==(const UrgentReview&, const UrgentReview&) = default;
};

using NagKind = model::services::lifecycle::HotfixNag;
[[nodiscard]] std::string_view nag_word(NagKind kind);  // "CONSECUTIVE", "FREQUENCY"

// One agent host's registration state for this repository (built by the
// agent setup status).
using HostReadiness = mcp_dravel::adapters::HostReadiness;
[[nodiscard]] std::string host_readiness_line(const HostReadiness& entry);

struct StatusCard {
  std::string root;
  bool store_ok = true;
  BinaryCurrency binary_currency;
  std::vector<PathError> quarantined_records;
  OwnerStatus owner;
  std::string active_plan;
  StoreSyncStatus store_sync;
  CodeBranchStatus code_branch;
  std::optional<FocusStatus> focus;
  std::string recommended_next;
  std::optional<BlockedStep> blocked;
  DurabilityStatus durability;
  std::vector<PublishLine> publish;
  PublishHealth publish_health;
  bool store_uncommitted = false;  // the working store holds changes the store ref lacks
  std::vector<std::string> leaked_worktrees;
  std::optional<LifecycleAlert> lifecycle_alert;
  std::vector<model::services::decisions::GoverningDecision> governing_decisions;
  UrgentReview urgent_review;
  std::vector<NagKind> nag;
  std::vector<HostReadiness> host_readiness;
};

// ---- JSON form ----------------------------------------------------------------------------

[[nodiscard]] core::Json binary_currency_json(const BinaryCurrency& value);
[[nodiscard]] core::Json owner_status_json(const OwnerStatus& value);
[[nodiscard]] core::Json store_sync_json(const StoreSyncStatus& value);
[[nodiscard]] core::Json sync_option_json(const git::SyncOption& value);
[[nodiscard]] core::Json sync_question_json(const git::SyncDecision& value);
[[nodiscard]] core::Json code_branch_json(const CodeBranchStatus& value);
[[nodiscard]] core::Json worktree_state_json(const WorktreeState& value);
[[nodiscard]] core::Json contract_state_json(const ContractState& value);
[[nodiscard]] core::Json focus_json(const FocusStatus& value);
[[nodiscard]] core::Json blocked_step_json(const BlockedStep& value);
[[nodiscard]] core::Json durability_json(const DurabilityStatus& value);
[[nodiscard]] core::Json publish_line_json(const PublishLine& value);
[[nodiscard]] core::Json publish_health_json(const PublishHealth& value);
[[nodiscard]] core::Json lifecycle_alert_json(const LifecycleAlert& value);
[[nodiscard]] core::Json urgent_review_json(const UrgentReview& value);
[[nodiscard]] core::Json nag_list_json(const std::vector<NagKind>& value);
[[nodiscard]] core::Json host_readiness_json(const HostReadiness& value);

// The whole card as one JSON object; an error instead of a partial object.
[[nodiscard]] core::Result<core::Json> status_card_json(const StatusCard& card);

}  // namespace main_dispatch
