// The store's side of syncing refs/kavel/store between machines: how two
// versions of store.meta are combined, and the sync, preview and resolution
// entry points that hand that knowledge to the git layer.
//
// Records live one per file, so two machines that filed different issues
// touch different files and git merges them; a record both changed is
// merged field by field against the merge base (record_merge.hpp), and so
// is store.meta, which every write changes (its generation at least): only
// a field that both sides changed differently conflicts.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "git/store_merge.hpp"
#include "git/store_resolve.hpp"
#include "model/store/record_merge.hpp"
#include "model/store/store_meta.hpp"
#include "model/records/project_store.hpp"

namespace model::store {

// Three-way merge of store.meta, field by field: registries (labels,
// documents, linked projects, activity signals) by entry, plans by entry,
// the focus and the last export each taken whole from the side that moved
// it last, version and high-water counters to the larger, the generation
// one past the larger of the two sides; any other field both sides changed
// differently conflicts. `merged` is none on a conflict unless `prefer`
// names the side that wins it.
struct StoreMetaMerge {
  std::optional<StoreMeta> merged;
  std::vector<FieldConflict> conflicts;
};
[[nodiscard]] StoreMetaMerge merge_store_meta_fields(const StoreMeta& base, const StoreMeta& ours,
                                                     const StoreMeta& theirs, git::MergePreference prefer);
// The merged store.meta alone.
[[nodiscard]] std::optional<StoreMeta> merge_store_meta_versions(const StoreMeta& base, const StoreMeta& ours,
                                                                 const StoreMeta& theirs, git::MergePreference prefer);

// An issue that two clones filed under one id, given the next free id on
// the side that filed it later.
struct Renumbering {
  std::string old_id, new_id;
  bool this_clone = false;  // the later filing was this clone's (the merge's local side)
  friend bool operator==(const Renumbering&, const Renumbering&) = default;
};

// The merge hook for the store's files (store.meta and the record shards),
// which also renumbers an issue that two clones filed under one id (notes,
// when given, receive one sentence for each renumbering; renumbered, when
// given, each renumbering).
[[nodiscard]] git::StoreMergeHook store_merge_hook(std::vector<std::string>* notes = nullptr,
                                                   std::vector<Renumbering>* renumbered = nullptr);

// Gives the issue `old_id` of a whole store the id `new_id`, with every local
// reference to it: issue links, blockers, decomposition and supersession,
// plan and named-plan entries, the focus issue and decisions' related issues.
void rename_issue_in_store(records::ProjectStore& store, std::string_view old_id, std::string_view new_id);
// Whether rename_issue_in_store changes this issue record: it is the issue
// `id`, or one of its references is a local one to it.
[[nodiscard]] bool issue_record_names_issue(const records::IssueRecord& issue, std::string_view id);

// Before two diverged store commits are merged: an issue shard that both
// sides added under one id with different records is two filings, and the
// later one (by exact creation time) is renumbered to the next id free on
// both sides, with its references, in a commit on top of its side. Returns
// the commits to merge in place of `local` and `remote`.
[[nodiscard]] core::Result<std::pair<std::string, std::string>> renumber_twin_issues(
    const std::string& root, const std::string& local, const std::string& remote, std::vector<std::string>* notes,
    std::vector<Renumbering>* renumbered = nullptr);

// The reconcile gate with the store's merge rules (git::reconcile_store).
[[nodiscard]] core::Result<git::StoreReconcile> reconcile_working_store(const std::filesystem::path& path,
                                                                       const git::ReconcileOptions& options = {});
// The gate before a write. It walks the working store only when something
// may need settling: when this process's last gate of the store settled
// everything (no merge, no conflict, the working store on or ahead of the
// ref) and the ref, its base marker (on the ref's tip) and the tracked
// remote tips are where that gate left them, nothing can, and that gate's
// outcome stands. So too when the ref and the marker moved on together
// through snapshots of one parent each (this checkout's own commits) and
// origin's tracked tip stayed or moved onto one of them (their push). Its
// drift then says only that the store is not behind.
[[nodiscard]] core::Result<git::StoreReconcile> reconcile_working_store_before_write(const std::filesystem::path& path);
// The renumberings the gate made in this process since the last call (one
// sentence each), for the front end to show: the gate runs deep inside
// opening a workspace, which has no other way to say so.
[[nodiscard]] std::vector<std::string> take_gate_notes();
// A process with no command line to show the gate's notes on (the resident
// owner) hands each one here instead, as it is made; an empty sink queues
// them for take_gate_notes again.
void set_gate_note_sink(std::function<void(const std::string& note)> sink);
// Whether the gate committed a merge onto the local ref in this process
// since the last call: a command that changed nothing itself still has that
// merge to publish.
[[nodiscard]] bool take_gate_merge();
// The sentence that names same-record conflicts and how to settle them.
[[nodiscard]] std::string store_conflict_advice(const std::vector<std::string>& paths);

// What committing a change to the store did about publishing it.
struct StorePublish {
  git::StoreSyncOutcome outcome;
  std::vector<std::string> notes;  // renumberings made while merging
  // Sync passes run after origin refused the first push (0: none).
  std::uint32_t rounds = 0;
  // Issues renumbered while merging (this clone's later filings among them).
  std::vector<Renumbering> renumbered;
  // Whether the change is on origin's store (or there is no origin).
  [[nodiscard]] bool published() const;
};
// How long a change keeps trying to reach origin while other clones'
// pushes keep landing first: the network time-out (KAVEL_GIT_NETWORK_TIMEOUT_MS).
[[nodiscard]] std::chrono::milliseconds store_publish_bound();
// How a change is published once committed: before the call returns (the
// command line, the desktop), or on a thread of its own while the call
// answers (the MCP tools, which report Queued).
enum class PublishMode { Foreground, Background };
// What every front does after changing the store: commits the working store
// onto refs/kavel/store as `message` and publishes the ref. When origin
// refuses the push because its store moved on (another clone pushed
// first), a sync pass fetches, merges and pushes, repeated with back-off
// while the race keeps being lost, within store_publish_bound(); the
// working store is then brought up to the merged ref. A same-record
// conflict is the outcome when the merge meets one. With nothing new to commit,
// a ref that origin is not known to hold (an earlier push failed) is
// published all the same, so that the outcome says where the store stands.
// A record emptied over a stored copy with content is never committed: the
// call fails and nothing moves.
[[nodiscard]] core::Result<StorePublish> commit_after_mutation(const std::filesystem::path& workspace,
                                                              const std::string& message, PublishMode mode);
// Why a committed change is not on origin yet (a push origin deferred, a
// same-record conflict with origin's store), in one sentence; none when it
// is published or there is no origin.
[[nodiscard]] std::optional<std::string> unpublished_reason(const StorePublish& published);
// Publishes refs/kavel/store as it is (a merge the gate committed), with the
// same sync pass as commit_after_mutation when origin's store moved on.
[[nodiscard]] core::Result<StorePublish> publish_store_change(const std::filesystem::path& workspace);
// A Deferred outcome caused by origin refusing a push that is not a
// fast-forward.
[[nodiscard]] bool push_rejected_as_stale(const git::StoreSyncOutcome& outcome);

// One sync pass of the store ref of the repository at `root`.
[[nodiscard]] core::Result<git::StoreSyncOutcome> sync_store(const std::string& root,
                                                             std::vector<std::string>* notes = nullptr,
                                                             std::vector<Renumbering>* renumbered = nullptr);
// The id an issue filed here under `id` has after the renumberings of a
// publish: the new id when this clone's filing was renumbered, else `id`.
[[nodiscard]] std::string final_issue_id(const StorePublish& published, const std::string& id);
[[nodiscard]] core::Result<std::vector<std::string>> preview_store_resolution(const std::string& root);
// The same conflicts, each with its conflicting fields and both values.
[[nodiscard]] core::Result<std::vector<git::StoreConflict>> preview_store_conflicts(const std::string& root);
[[nodiscard]] core::Result<git::StoreResolution> resolve_store(const std::string& root, git::StoreResolutionSide side,
                                                              std::vector<std::string>* notes = nullptr);

}  // namespace model::store
