// The store doctor (examine and heal one project's store) and the repair
// status of a project remembered by the per-user library.
//
// Every git run here goes through the bounded runner with its time-out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "git/store_doctor.hpp"
#include "model/store/local_files.hpp"

namespace model::workspace {

inline constexpr std::string_view kDoctorUntrackMessage = "chore(kavel): doctor untrack in-tree .kavel store (DURA-05)";
inline constexpr std::string_view kDoctorRefusedPublish = "not attempted: zero-byte store regression refused";

struct DanglingPlanRef {
  std::string plan;  // named plan's name, or "Backlog" for the live plan
  std::string issue_id;
  friend bool operator==(const DanglingPlanRef&, const DanglingPlanRef&) = default;
};

struct UnpublishedRef {
  std::string local_ref;
  std::string remote_ref;
  std::uint32_t ahead_by = 0;
  friend bool operator==(const UnpublishedRef&, const UnpublishedRef&) = default;
};

// A record shard whose file name is not the one its record's id gives.
struct MisnamedShard {
  std::string path;      // ".kavel/records/<kind>/<name>"
  std::string id;        // the record's id
  std::string expected;  // the name its id gives
  friend bool operator==(const MisnamedShard&, const MisnamedShard&) = default;
};

struct DoctorReport {
  std::vector<std::string> tracked_store_paths;
  std::vector<git::ZeroByteRegression> zero_byte_regressions;
  std::vector<DanglingPlanRef> dangling_plan_refs;
  std::vector<UnpublishedRef> ahead;
  git::StoreDrift store_drift = git::StoreDrift::NoRef;
  std::optional<std::string> store_unreadable;
  // Lock files beside the store's refs that a killed writer left: every
  // later commit would wait for them.
  std::vector<std::string> stale_ref_locks;
  // A write a killed writer left half made (`write-intent.local.list`).
  bool interrupted_write = false;
  // The ids of the active issues when more than one is active.
  std::vector<std::string> several_active;
  // The one active issue, when the focus is not on it (see unfocused_active_fault).
  std::optional<std::string> unfocused_active;
  std::optional<std::string> focus;  // ... and what the focus names then
  std::vector<MisnamedShard> misnamed_shards;

  [[nodiscard]] bool healthy() const;
};

struct DoctorFixOutcome {
  std::vector<std::string> untracked_paths;
  bool resnapshotted = false;
  bool reconciled_from_ref = false;
  std::string publish;
  std::vector<git::ZeroByteRegression> refused_zero_byte_regressions;
  std::vector<DanglingPlanRef> unrecoverable_danglers;
  std::vector<std::string> restored_from_ref;  // ".kavel/<path>" of files put back from the ref
  std::vector<std::string> removed_ref_locks;  // the stale ref lock files removed
  bool finished_interrupted_write = false;
  std::vector<MisnamedShard> renamed_shards;  // moved to the name their id gives
  // Of several active issues, the one kept active and those set to backlog.
  std::optional<std::string> kept_active;
  std::vector<std::string> demoted;
  // The one active issue the focus was moved to.
  std::optional<std::string> focused_active;
  // Origin's store this clone refused, replaced there by ours: what was done.
  std::optional<std::string> replaced_refused_origin;
  // Set while the healed store is not on origin (a deferred push or a
  // same-record conflict): the heal is then not complete.
  std::optional<std::string> unpublished_reason;
};

// Store files that do not decode (store.meta, record shards) replaced by
// the copy refs/kavel/store holds, under the whole-store hold: the paths
// restored. Fails, naming the file, when the ref holds no readable copy;
// files restored before that stay restored.
[[nodiscard]] core::Result<std::vector<std::string>> restore_unreadable_from_ref(const std::filesystem::path& root);

// "<n> issues are active (<ids>); at most one may be", or none when the ids
// of the active issues are at most one: what the doctor and lint report.
[[nodiscard]] std::optional<std::string> several_active_fault(const std::vector<std::string>& active);
// When exactly one issue is active and the focus names another that is not
// a live issue someone started and owns (starting an issue moves the focus
// to it, and it may stay in the backlog while another is active), "active
// issue is not the focus (<id> is active, the focus names <focus>)"; none
// otherwise. No focus at all is no fault: filing an issue active sets none,
// and landing a started focus clears it. `focus_started` says whether the
// focus names a live issue that has an owner.
[[nodiscard]] std::optional<std::string> unfocused_active_fault(const std::vector<std::string>& active,
                                                                const std::optional<std::string>& focus,
                                                                bool focus_started);

// Only reads. Fails only when the zero-byte check fails.
[[nodiscard]] core::Result<DoctorReport> doctor_report(const std::filesystem::path& workspace);
// The bounded heal; a refusal for zero-byte regressions is an outcome, not
// an error, and changes nothing.
[[nodiscard]] core::Result<DoctorFixOutcome> doctor_fix_store(const std::filesystem::path& workspace,
                                                              const DoctorReport& report);
// Removes .kavel from the code branch with a commit of its own, built in a
// private index so staged work is neither committed nor lost.
[[nodiscard]] core::Status doctor_untrack_store(const std::filesystem::path& root);

// `git -C <root> <args>` with GIT_INDEX_FILE set to `index` (when given):
// the trimmed output, or "git {} failed: {}".
[[nodiscard]] core::Result<std::string> git_with_private_index(const std::filesystem::path& root,
                                                               const std::vector<std::string>& args,
                                                               const std::optional<std::filesystem::path>& index);
// `rev-parse --verify --quiet <ref>` succeeds.
[[nodiscard]] bool doctor_rev_parse(const std::filesystem::path& root, const std::string& ref);
// The trimmed standard output of `git -C <dir> <args>`; nothing when git
// cannot start, runs out of time or exits non-zero.
[[nodiscard]] std::optional<std::string> git_stdout_in(const std::filesystem::path& dir,
                                                       const std::vector<std::string>& args);

// The `doctor [--fix]` command: prints to `out` / `err` and returns the exit
// status. A heal refused for zero-byte regressions fails (status 1).
int run_doctor_command(const std::filesystem::path& workspace, bool fix, std::ostream& out, std::ostream& err);

// ---- project repair status ----

struct KnownProjectHealth {
  std::string name;
  std::string root;
  std::optional<std::string> project_id;
  std::string health;  // "missing", "unmanaged", "unreadable", "ready"
  std::int64_t last_opened = 0;
  std::optional<std::string> recovery;
  friend bool operator==(const KnownProjectHealth&, const KnownProjectHealth&) = default;
};

// Never fails and never writes: a legacy store is read in place, not
// converted, and a store with unreadable records is "unreadable".
[[nodiscard]] KnownProjectHealth project_repair_status(const store::ProjectEntry& entry);

}  // namespace model::workspace
