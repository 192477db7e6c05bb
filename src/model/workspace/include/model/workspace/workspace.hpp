// The in-memory workspace every command, tool and desktop action edits: the
// eight editable collections of one store, the base they were loaded as, and
// the load and save roads between a path and the store.
//
// A save writes the current collections against the base, so only records
// this workspace changed reach the disk; everything store-wide is taken
// fresh from store.meta at the moment of writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/records/decision_record.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/records/people_record.hpp"
#include "model/records/plan_records.hpp"
#include "model/records/project_store.hpp"
#include "model/records/roadmap_records.hpp"
#include "model/records/version_records.hpp"
#include "model/store/sharded_store.hpp"

namespace git {
struct ReadBlobs;
}  // namespace git

namespace model::workspace {

// The editing form of a decision: the record without summary and rationale,
// with placeholders filled in on load.
struct Decision {
  std::string decision_id;
  std::string title;
  std::string decision;
  std::string problem;
  std::string scope;
  std::string rule;
  std::string consequences;
  std::string alternatives_rejected;
  std::string operational_impact;
  std::string supporting_note;
  std::vector<std::string> related_issues;
  std::vector<std::string> related_files;
  std::vector<std::string> tags;
  std::string recorded_at;
  std::optional<std::string> supersedes;
  std::optional<std::string> superseded_by;
  std::optional<std::string> closed_at;
  records::DecisionStatus status = records::DecisionStatus::Proposed;

  friend bool operator==(const Decision&, const Decision&) = default;
};

[[nodiscard]] Decision decision_from_record(const records::DecisionRecord& record);
[[nodiscard]] records::DecisionRecord decision_to_record(const Decision& decision);

// The stored records issues were loaded from, by id. Immutable once built,
// so copies of a workspace may share it. The records stay in the order they
// were loaded; the index only points into them (built in one pass, without
// moving each record into a node of its own).
class IssueRecordIndex {
 public:
  IssueRecordIndex() = default;
  // The first record of an id wins, as ids are unique in a loaded store.
  explicit IssueRecordIndex(std::vector<records::IssueRecord> records);
  IssueRecordIndex(const IssueRecordIndex&) = delete;
  IssueRecordIndex& operator=(const IssueRecordIndex&) = delete;

  [[nodiscard]] const records::IssueRecord* find(std::string_view issue_id) const;
  [[nodiscard]] std::size_t size() const { return by_id_.size(); }

 private:
  // The records of `loaded` with `saved` (written since) in front of them:
  // a save of the same workspace value then finds what it wrote.
  IssueRecordIndex(std::shared_ptr<const IssueRecordIndex> loaded,
                   std::vector<std::shared_ptr<const records::IssueRecord>> saved);

  std::vector<records::IssueRecord> records_;
  // Saved records, each shared with the layers made after this one: a later
  // save takes them over as they are rather than copying every record saved
  // since the load again.
  std::vector<std::shared_ptr<const records::IssueRecord>> saved_;
  // Views of the ids of records_ or saved_, to the record.
  std::unordered_map<std::string_view, const records::IssueRecord*> by_id_;
  // With saved records in front: the index they stand before.
  std::shared_ptr<const IssueRecordIndex> loaded_;
  friend std::shared_ptr<const IssueRecordIndex> with_saved_records(std::shared_ptr<const IssueRecordIndex> index,
                                                                    std::vector<records::IssueRecord> saved);
};

// `index` with `saved` in front (an index already holding saved records
// takes the new ones beside its own, so lookups pass one layer at most).
[[nodiscard]] std::shared_ptr<const IssueRecordIndex> with_saved_records(std::shared_ptr<const IssueRecordIndex> index,
                                                                         std::vector<records::IssueRecord> saved);

struct StoreCollections {
  std::vector<records::WorkspaceIssue> issues;
  std::vector<Decision> decisions;
  std::vector<records::MilestoneRecord> milestones;
  std::optional<records::VersionConfig> version_config;
  std::vector<records::VersionHistoryEntry> version_history;
  std::vector<records::EpicRecord> epics;
  std::vector<std::string> roadmap;
  std::vector<records::PersonRecord> people;
  // What the editing form of an issue cannot hold (its sort order, the
  // stored form of its references) comes back from here on save, and an
  // unchanged issue converts back to exactly its stored record.
  std::shared_ptr<const IssueRecordIndex> issue_records;

  // The eight collections; the record index takes no part.
  friend bool operator==(const StoreCollections& a, const StoreCollections& b);
};

[[nodiscard]] StoreCollections clone_store_collections(const StoreCollections& collections);

struct IssueDeletion;

// The values a Workspace holds; a Workspace adds how it is copied.
struct WorkspaceParts {
  std::filesystem::path root;
  std::vector<records::WorkspaceIssue> issues;
  std::vector<Decision> decisions;
  std::vector<records::MilestoneRecord> milestones;
  std::optional<records::VersionConfig> version_config;
  std::vector<records::VersionHistoryEntry> version_history;
  std::vector<records::EpicRecord> epics;
  std::vector<std::string> roadmap;
  std::vector<records::PersonRecord> people;
  // As last loaded or saved; only a successful save replaces it.
  mutable StoreCollections base;
  // The issue shard names as the narrow load for a write listed them (none
  // from any other load). A new issue's id is taken past the ids they name;
  // the save checks again, under its lock, that no shard of that id has
  // appeared since, and a write that lost that race starts again.
  std::shared_ptr<const std::vector<std::string>> listed_issue_shards;
  // Beside those names, for a workspace narrowed from the resident owner's
  // kept store: per id prefix, the first number past every id the shard
  // names of the kept store's issues show.
  std::vector<std::pair<std::string, std::uint64_t>> kept_issue_numbers;
  // Which of the resident owner's kept stores this workspace is, or is a
  // copy of whose base it still holds; 0 for any other. A save the kept
  // store took moves it on to the store that took it, any other save sets 0.
  mutable std::uint64_t kept_version = 0;
  // Set on a kept store of the resident owner whose base issues are its
  // issues (as a load or a save leaves them): `base.issues` is then empty
  // rather than holding every issue a second time. A copy of such a
  // workspace (what a write edits) holds its base issues again, so this is
  // never set on a workspace that is saved.
  bool base_issues_are_current = false;
};

struct Workspace : WorkspaceParts {
  Workspace() = default;
  Workspace(const Workspace& other);
  Workspace& operator=(const Workspace& other);
  Workspace(Workspace&&) = default;
  Workspace& operator=(Workspace&&) = default;

  // The issues as last loaded or saved, shared or not.
  [[nodiscard]] const std::vector<records::WorkspaceIssue>& base_issues() const {
    return base_issues_are_current ? issues : base.issues;
  }

  // A deep copy of the eight current collections (sharing the record index).
  [[nodiscard]] StoreCollections collections() const;

  // Removes the first issue with the id, with the id from every other
  // issue's links and blockers and from every plan entry of the workspace,
  // and saves it all in one write; "Issue <id> not found". The removal stays
  // in memory even when the save fails.
  [[nodiscard]] core::Result<records::WorkspaceIssue> delete_issue(std::string_view issue_id,
                                                                   IssueDeletion* deletion = nullptr);
};

// What a deletion took out besides the issue.
struct IssueDeletion {
  std::size_t unlinked_issues = 0;      // issues whose links or blockers named it
  std::size_t pruned_plan_entries = 0;  // plan and named-plan entries
};

// A workspace whose collections and base are `collections` (deep copies).
[[nodiscard]] Workspace workspace_from_collections(std::filesystem::path root, const StoreCollections& collections);
// The same, taking `collections` as the base instead of copying it.
[[nodiscard]] Workspace workspace_from_collections(std::filesystem::path root, StoreCollections&& collections);

// ---- conversions ------------------------------------------------------------

// The stored form of an edited issue. `original` is the record the issue was
// loaded from (null for a new issue): an issue whose editing form still
// equals it gives it back unchanged.
[[nodiscard]] records::IssueRecord issue_record_from_workspace_issue(
    const records::WorkspaceIssue& issue, const records::DocumentRegistry& documents,
    const records::LinkedProjectRegistryStore& linked_projects, const records::IssueRecord* original);

[[nodiscard]] StoreCollections unpack_store_records(const records::ProjectStore& store);
// The same, moving the records out of `store` instead of copying them.
[[nodiscard]] StoreCollections unpack_store_records(records::ProjectStore&& store);

// The plan of one workspace in its stored form, with the store generation it
// was read at (0 when no store could be read).
struct WorkspacePlan {
  std::vector<records::PlanEntryStore> entries;
  records::NamedPlansStore named_plans;
  std::uint64_t generation = 0;
  // The plan fields as they were read, which a save of this plan goes
  // against, so that a plan changed on disk since is merged with it or the
  // save refused, never overwritten. Unset for a plan not read from a store.
  struct Loaded {
    std::vector<records::PlanEntryStore> entries;
    records::NamedPlansStore named_plans;
  };
  std::optional<Loaded> loaded;
};

[[nodiscard]] WorkspacePlan load_plan_state(const std::filesystem::path& path);
// The entries of the active named plan, else the root entries.
[[nodiscard]] std::vector<records::PlanEntryStore>& active_plan_entries(WorkspacePlan& plan);
// Appends ("local", id) unless exactly that pair is there; other keys add nothing.
void append_to_plan(std::vector<records::PlanEntryStore>& entries, std::string_view project_key,
                    std::string_view issue_id);
// Removes every entry equal to the pair byte for byte.
void remove_plan_entry(std::vector<records::PlanEntryStore>& entries, std::string_view project_key,
                       std::string_view issue_id);

// Replaces the store's collection fields (and plan fields when a plan is given).
void merge_workspace_changes(records::ProjectStore& store, const StoreCollections& collections,
                             const WorkspacePlan* plan);

// ---- load and save ----------------------------------------------------------------

// Sets missing time stamps from `now` and drops a closed time from a live
// issue; true when the issue changed.
bool normalize_issue_timestamps(records::WorkspaceIssue& issue, std::string_view now);
// Whether normalize_issue_timestamps would leave the issue as it is.
[[nodiscard]] bool issue_timestamps_normal(const records::WorkspaceIssue& issue);

[[nodiscard]] std::filesystem::path workspace_root_paths(const std::filesystem::path& path);
[[nodiscard]] std::string no_store_diagnostic(const std::filesystem::path& root);

enum class LoadMode : unsigned char {
  // Brings the checkout's store ref arrangements in line first.
  Owned,
  // Another project's workspace: nothing in its repository is changed.
  ReadOnly,
};

// How much of the store an open reads.
enum class OpenReach : unsigned char {
  // Every record.
  Whole,
  // A write that reads or changes only the issues `OpenOptions::selection`
  // names: the workspace holds, of the issues, only those (see
  // store::read_sharded_store_for_write), every other collection whole, and
  // saves as a whole one would.
  ForWrite,
  // A look at the one issue `OpenOptions::issue_id`: of the issues, only
  // that one, those whose records name it and those it is decomposed into
  // (every other collection whole). A look has no base and is never saved.
  AroundIssue,
  // A look at every issue, reading and writing nothing more than it needs.
  Look,
  // Only what store.meta holds: no record shard is read and nothing is
  // settled. The store as read goes to `OpenOptions::stored` too.
  StoreMeta,
  // What store.meta holds and the one issue `OpenOptions::issue_id`, as
  // stored (the workspace holds no issue when its shard is not there):
  // nothing else is read and nothing is settled or repaired. With
  // `OpenOptions::shard_alone` store.meta is not read: the issue is what
  // its shard holds, named by no document (a look that must answer while
  // store.meta cannot be read).
  OneIssue,
  // Every record as stored, read under the store's whole hold and not
  // settled, for an export: a store with a record that cannot be read is
  // refused, so that nothing is silently left out. The store as read goes
  // to `OpenOptions::stored`.
  Export,
  // What a look reads beside its workspace (the records left out as
  // unreadable, the focus), into `OpenOptions::looked`, with the store read
  // in place: a legacy single-file store is not converted, nothing is
  // settled or repaired, and the workspace holds no records.
  Facts,
  // Every record as stored, read in place for a service that works on the
  // store itself (a store.meta field written against the whole store, a
  // look at one field): nothing is settled against the ref, repaired or
  // held, so a look writes nothing. The store as read goes to
  // `OpenOptions::stored`; the workspace holds no records.
  Unsettled,
};

// What an open does with issues whose time stamps want repairing (see
// normalize_issue_timestamps).
enum class StampRepair : unsigned char {
  // Repaired and saved, and the workspace read again; a failed save fails
  // the open.
  Save,
  // The same, except that a store refusing the save (a quarantined one) is
  // still opened, repaired in memory only.
  SaveWhenTaken,
  // Left as stored.
  None,
};

// What a look read beside its workspace.
struct LookFacts {
  std::vector<records::UnreadableRecord> unreadable;
  std::optional<std::string> focus_issue_id;  // as store.meta names it
};

struct OpenOptions {
  LoadMode mode = LoadMode::Owned;
  OpenReach reach = OpenReach::Whole;
  StampRepair repair = StampRepair::Save;
  store::IssueSelection selection;  // for ForWrite
  std::string issue_id;             // for AroundIssue
  // A Look records here the git blob id of every store file it takes, for a
  // drift check after it (see model/store/store_read_blobs.hpp).
  git::ReadBlobs* read = nullptr;
  // Set when a look answered from its part of the store, and by Facts;
  // left alone when the whole workspace was opened instead.
  std::optional<LookFacts>* looked = nullptr;
  // An Export's, a StoreMeta or an Unsettled open's store as read, beside
  // its workspace.
  records::ProjectStore* stored = nullptr;
  // A OneIssue open reading the issue's shard and not store.meta.
  bool shard_alone = false;

  // The whole workspace with its time stamps as stored.
  [[nodiscard]] static OpenOptions as_stored(LoadMode mode = LoadMode::Owned);
  [[nodiscard]] static OpenOptions for_write(store::IssueSelection selection);
  // Looks, shown even when the store refuses the repair of a stamp.
  [[nodiscard]] static OpenOptions around_issue(std::string issue_id);
  [[nodiscard]] static OpenOptions look(LoadMode mode = LoadMode::Owned);
  [[nodiscard]] static OpenOptions store_meta(records::ProjectStore* stored = nullptr);
  [[nodiscard]] static OpenOptions one_issue(std::string issue_id);
  // The one issue as its shard alone holds it (see OneIssue).
  [[nodiscard]] static OpenOptions issue_shard(std::string issue_id);
  [[nodiscard]] static OpenOptions for_export(records::ProjectStore* stored = nullptr);
  [[nodiscard]] static OpenOptions facts(std::optional<LookFacts>* looked);
  [[nodiscard]] static OpenOptions unsettled(records::ProjectStore* stored);
};

// The one way to open the workspace of a path; by default the whole
// workspace, settled against its ref, with missing issue time stamps
// repaired and saved. A narrow open (ForWrite, AroundIssue, Look) reads
// part of the store only while that part answers exactly as the whole
// would: when the store may need settling against its ref first (the ref,
// its base marker and the remote tips last fetched are not all on one
// commit), cannot be read that way, holds one of its issues with time
// stamps to repair, or the narrow read fails, the whole workspace is
// opened instead, with the same mode and repair. A lock another process
// held past its bound has had its wait: that failure is returned at once.
// A read-only look never settles the store, so it does not wait for that.
// StoreMeta, OneIssue, Facts and Unsettled read the store of `path` itself,
// not the one a linked worktree shares.
[[nodiscard]] core::Result<Workspace> open_workspace(const std::filesystem::path& path,
                                                     const OpenOptions& options = {});

// Whether the reconcile gate would leave the store of `path` as it is
// without looking at the working store: the store-base marker names the
// ref's tip and no remote tip last fetched differs from it (the gate would
// move or merge the ref). A repository without the ref is left to the gate.
[[nodiscard]] bool store_settled_on_tip(const std::filesystem::path& path);

// What store.meta holds for the store of `path`, through a StoreMeta open:
// for a service that wants the store-wide record (labels, plan, focus,
// charter, settings) and no record shard.
[[nodiscard]] core::Result<records::ProjectStore> open_store_meta(const std::filesystem::path& path);

// A change of the plan fields: the stored plan as it was loaded (with the
// generation it was read at) and as it is to be saved.
struct WorkspacePlanChange {
  WorkspacePlan base;
  WorkspacePlan current;
};

// A change made to the store itself rather than to a workspace's
// collections: store-wide fields (the charter, the focus, the hero signals,
// the issue id marks) and, for a rename, every record that names the issue.
// `current` is written against `base`, the store as a StoreMeta or an
// Unsettled open read it, so that only what the change made differs, and a
// store written on disk since that read is refused as a stale store write,
// never overwritten.
struct StoreEdit {
  const records::ProjectStore* base = nullptr;
  const records::ProjectStore* current = nullptr;
};

// What a save writes beside the workspace's collections, in the same store
// write (one check of the store and one store.meta write for all of it).
// Neither a plan nor the focus goes with a change of an issue's owner,
// which goes through the ownership authority on its own: such a save is
// refused.
struct SaveOptions {
  // The plan fields as `plan` holds them, against the generation and the
  // plan it was read with (load_plan_state).
  const WorkspacePlan* plan = nullptr;
  // A plan change, against its own base as a plan save alone goes: a plan
  // changed on disk since it was loaded merges with this change or refuses
  // it (a lost save race), never is overwritten. Not with `plan`.
  const WorkspacePlanChange* plan_change = nullptr;
  // The store's focus set to this issue (white space trimmed): an issue
  // made active and the focus naming it are written together or not at all.
  std::optional<std::string> focus_issue_id;
  // A store edit, saved on its own: with none of the above, and only from a
  // workspace whose collections are as it opened them.
  const StoreEdit* store_edit = nullptr;

  [[nodiscard]] static SaveOptions with_plan(const WorkspacePlan& plan);
  [[nodiscard]] static SaveOptions with_plan_change(const WorkspacePlanChange& change);
  [[nodiscard]] static SaveOptions with_focus(std::string_view focus_issue_id);
  [[nodiscard]] static SaveOptions with_store_edit(const StoreEdit& edit);
};

// The one save of a workspace: writes its collections against its base, so
// only records it changed reach the disk, with what `options` adds, and on
// success makes what it wrote the base.
[[nodiscard]] core::Status save_workspace(const Workspace& workspace, const SaveOptions& options = {});

// Writes `current` against `base`. Refuses, before writing anything, a new
// issue or decision whose shard another writer already created, and an
// edit of an issue or decision whose shard was deleted since `base` was
// loaded. With `ownership_ids` (the caller holds the owner's write queue)
// each listed issue must be unchanged on disk since `base`.
[[nodiscard]] core::Status save_store_via_owner(const std::filesystem::path& root, const StoreCollections& base,
                                                const StoreCollections& current, const WorkspacePlan* plan,
                                                const std::vector<std::string>* ownership_ids);

// ---- hooks for the store owner ------------------------------------------------------

// Lets `workspace` share its base issues with its issues when the two are
// equal (see base_issues_are_current); whether it does.
bool share_base_issues(Workspace& workspace);
// A copy of `workspace` that goes on sharing its base issues, for a kept
// store made from another; every other copy holds them itself.
[[nodiscard]] Workspace copy_sharing_base_issues(const Workspace& workspace);

struct OwnershipRequest {
  std::filesystem::path root;
  StoreCollections base;
  StoreCollections current;
  std::optional<WorkspacePlan> plan;
  std::vector<std::string> issue_ids;
  std::string commit_message;
};
// The authority path for ownership changes; without one installed it is
// confirm_ownership_mutation around save_store_via_owner with the ids.
using OwnershipConfirmer = std::function<core::Status(const OwnershipRequest&)>;
void set_ownership_confirmer(OwnershipConfirmer confirmer);

// Ids of current issues that are new or changed, and of base issues gone.
[[nodiscard]] std::pair<std::vector<std::string>, std::vector<std::string>> diff_issue_ids(
    const std::vector<records::WorkspaceIssue>& previous, const std::vector<records::WorkspaceIssue>& current);
using EmbeddingUpdateSink = std::function<void(const std::filesystem::path& root, std::vector<std::string> refresh,
                                               std::vector<std::string> remove)>;
void set_embedding_update_sink(EmbeddingUpdateSink sink);

}  // namespace model::workspace
