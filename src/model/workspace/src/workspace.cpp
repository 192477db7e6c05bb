#include "model/workspace/workspace.hpp"
#include "model/workspace/issue_ids.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "git/repo.hpp"
#include "git/store_merge.hpp"
#include "git/store_remote.hpp"
#include "git/store_snapshot.hpp"
#include "model/store/grouped_flush.hpp"
#include "model/store/parallel_indexes.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_files.hpp"
#include "core/worker_pool.hpp"
#include "model/store/store_io.hpp"
#include "model/store/store_lock.hpp"
#include "model/store/store_read_blobs.hpp"
#include "model/workspace/avatars.hpp"
#include "model/workspace/ownership_authority.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_owner.hpp"
#include "model/store/store_sync.hpp"

namespace fs = std::filesystem;

namespace model::workspace {

using namespace records;
using namespace store;

namespace {

std::string or_none(std::string_view text) {
  std::string t(core::trim(text));
  return t.empty() ? std::string("None.") : t;
}

bool blank(const std::optional<std::string>& s) { return !s || core::trim(*s).empty(); }

template <class E>
std::optional<E> shape_from_text(std::string_view text) {
  for (const auto& [value, name] : toml::EnumNames<E>::values)
    if (name == text) return value;
  return std::nullopt;
}

std::vector<IssueRef> refs_from_texts(const std::vector<std::string>& texts, const std::vector<IssueRef>* original,
                                      const LinkedProjectRegistryStore& linked) {
  std::vector<IssueRef> refs;
  refs.reserve(texts.size());
  for (const auto& text : clean_reference_texts(texts)) {
    const IssueRef* kept = nullptr;
    if (original)
      for (const auto& ref : *original)
        if (ref.text() == text) {
          kept = &ref;
          break;
        }
    refs.push_back(kept ? *kept : issue_ref_from_text(text, linked.entries));
  }
  return refs;
}

// A single reference: trimmed, and none when nothing is left.
std::optional<IssueRef> single_ref(const std::optional<std::string>& text, const std::optional<IssueRef>& original,
                                   const LinkedProjectRegistryStore& linked) {
  if (!text) return std::nullopt;
  const std::string trimmed(core::trim(*text));
  if (trimmed.empty()) return std::nullopt;
  if (original && original->text() == trimmed) return *original;
  return issue_ref_from_text(trimmed, linked.entries);
}

std::string strip_docs_prefix(std::string_view export_path) {
  constexpr std::string_view prefix = "docs/issues/";
  if (export_path.starts_with(prefix)) export_path.remove_prefix(prefix.size());
  return std::string(export_path);
}

std::string document_id_for(const WorkspaceIssue& issue, const DocumentRegistry& documents,
                            const IssueRecord* original) {
  if (original) {
    std::vector<IssueDocumentPath> paths;
    for (const auto& e : documents.entries) paths.push_back({e.document_id, e.export_path});
    if (issue_source_file(original->document_id, paths) == issue.source_file) return original->document_id;
  }
  for (const auto& e : documents.entries)
    if (strip_docs_prefix(e.export_path) == issue.source_file) return e.document_id;
  return issue.source_file;
}

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
OwnershipConfirmer& confirmer_slot() {
  static OwnershipConfirmer c;
  return c;
}
EmbeddingUpdateSink& sink_slot() {
  static EmbeddingUpdateSink s;
  return s;
}

std::string debug_owner(const std::optional<std::string>& owner) {
  if (!owner) return "None";
  std::string out = "Some(\"";
  for (char c : *owner) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

std::string describe_ownership(const WorkspaceIssue* issue) {
  if (!issue) return "record absent";
  return "owner=" + debug_owner(issue->owner_id) + ", epoch=" + std::to_string(issue->ownership_epoch);
}

std::optional<WorkspaceIssue> issue_in_store(const ProjectStore& store, std::string_view id) {
  for (const auto& record : store.issues.entries)
    if (record.issue_id == id) return workspace_issue_from_record(record, store.documents.entries);
  return std::nullopt;
}

bool shard_on_disk(const fs::path& store_dir, RecordKind kind, std::string_view id) {
  std::error_code ec;
  return fs::exists(shard_record_path(store_dir, kind, id), ec);
}

// The shard of the kind folder that holds the record `id` under a name
// other than its own, when one does (a file renamed by hand): found only
// when the shard of its own name is missing, by decoding the folder's shards.
template <class R>
std::optional<fs::path> misnamed_shard_of(const fs::path& store_dir, RecordKind kind, std::string_view id) {
  const fs::path own = shard_record_path(store_dir, kind, id);
  auto files = list_shard_files(own.parent_path());
  if (!files) return std::nullopt;
  for (const auto& file : *files) {
    if (file.filename() == own.filename()) continue;
    if (auto record = decode_shard_envelope<R>(file); record && RecordKindOf<R>::key(*record) == id) return file;
  }
  return std::nullopt;
}

template <class R>
core::Status refuse_misnamed(const fs::path& store_dir, RecordKind kind, std::string_view noun, std::string_view id) {
  auto misnamed = misnamed_shard_of<R>(store_dir, kind, id);
  if (!misnamed) return {};
  const std::string own = shard_record_path(store_dir, kind, id).filename().string();
  return core::fail(std::string(noun) + " " + std::string(id) + " is stored in .kavel/" +
                    misnamed->lexically_relative(store_dir).generic_string() + ", not in " +
                    own + " as its id names it, so it can be neither changed nor removed there; rename the file to " +
                    own + " (or run `kavel doctor --fix`) and retry");
}

// The shards a save is about to create or overwrite must be in the state
// the base says: absent for a new record, present for an edited one. A
// record created by someone else meanwhile would otherwise be overwritten,
// and one deleted meanwhile would be brought back.
template <class R>
core::Status check_record_presence(const fs::path& store_dir, RecordKind kind, std::string_view noun,
                                   const std::vector<R>& base, const std::vector<R>& current) {
  std::unordered_map<std::string_view, const R*> base_by_id;
  base_by_id.reserve(base.size());
  for (const auto& r : base) base_by_id.emplace(RecordKindOf<R>::key(r), &r);
  for (const auto& r : current) {
    const std::string& id = RecordKindOf<R>::key(r);
    const auto it = base_by_id.find(id);
    if (it == base_by_id.end()) {
      if (shard_on_disk(store_dir, kind, id))
        return store::new_record_taken(noun, id);
    } else if (!(*it->second == r) && !shard_on_disk(store_dir, kind, id)) {
      CORE_TRY(refuse_misnamed<R>(store_dir, kind, noun, id));
      return core::fail(std::string(noun) + " " + id +
                            " was deleted from the store after it was loaded; reload before changing it.",
                        "SAVE_CONFLICT");
    }
  }
  // A record removed from under a name it is not stored by would stay.
  std::unordered_set<std::string_view> kept;
  kept.reserve(current.size());
  for (const auto& r : current) kept.insert(RecordKindOf<R>::key(r));
  for (const auto& r : base) {
    const std::string& id = RecordKindOf<R>::key(r);
    if (!kept.contains(id) && !shard_on_disk(store_dir, kind, id)) CORE_TRY(refuse_misnamed<R>(store_dir, kind, noun, id));
  }
  return {};
}

}  // namespace

// ---- decisions ------------------------------------------------------------------

Decision decision_from_record(const DecisionRecord& r) {
  Decision d;
  d.decision_id = r.decision_id;
  d.title = r.title;
  d.status = r.status;
  d.related_issues = r.related_issues;
  d.related_files = r.related_files;
  d.tags = r.tags;
  d.recorded_at = r.recorded_at;
  d.supersedes = r.supersedes;
  d.superseded_by = r.superseded_by;
  d.closed_at = r.closed_at;
  if (std::string t(core::trim(r.decision)); !t.empty()) d.decision = std::move(t);
  else if (std::string s(core::trim(r.summary)); !s.empty()) d.decision = std::move(s);
  else d.decision = "None.";
  d.problem = or_none(r.problem);
  d.scope = or_none(r.scope);
  d.rule = or_none(r.rule);
  d.consequences = or_none(r.consequences);
  d.alternatives_rejected = or_none(r.alternatives_rejected);
  d.operational_impact = or_none(r.operational_impact);
  if (std::string t(core::trim(r.supporting_note)); !t.empty()) d.supporting_note = std::move(t);
  else d.supporting_note = std::string(core::trim(r.rationale));
  return d;
}

DecisionRecord decision_to_record(const Decision& d) {
  DecisionRecord r;
  r.decision_id = d.decision_id;
  r.title = d.title;
  r.status = d.status;
  r.decision = d.decision;
  r.problem = d.problem;
  r.scope = d.scope;
  r.rule = d.rule;
  r.consequences = d.consequences;
  r.alternatives_rejected = d.alternatives_rejected;
  r.operational_impact = d.operational_impact;
  r.supporting_note = d.supporting_note;
  r.summary = d.decision;
  r.rationale = d.supporting_note;
  r.related_issues = d.related_issues;
  r.related_files = d.related_files;
  r.supersedes = d.supersedes;
  r.superseded_by = d.superseded_by;
  r.tags = d.tags;
  r.recorded_at = d.recorded_at;
  r.closed_at = d.closed_at;
  return r;
}

// ---- collections ------------------------------------------------------------------

bool operator==(const StoreCollections& a, const StoreCollections& b) {
  return a.issues == b.issues && a.decisions == b.decisions && a.milestones == b.milestones &&
         a.version_config == b.version_config && a.version_history == b.version_history && a.epics == b.epics &&
         a.roadmap == b.roadmap && a.people == b.people;
}

StoreCollections clone_store_collections(const StoreCollections& collections) { return collections; }

Workspace::Workspace(const Workspace& other) : WorkspaceParts(other) {
  if (!other.base_issues_are_current) return;
  base.issues = other.issues;
  base_issues_are_current = false;
}

Workspace& Workspace::operator=(const Workspace& other) {
  if (this != &other) *this = Workspace(other);
  return *this;
}

bool share_base_issues(Workspace& workspace) {
  if (workspace.base_issues_are_current) return true;
  if (workspace.base.issues != workspace.issues) return false;
  std::vector<WorkspaceIssue>().swap(workspace.base.issues);
  workspace.base_issues_are_current = true;
  return true;
}

namespace {

// Room for a few more issues in a list sized for a store's issues: a command
// that adds an issue then appends it in place, where growing a full list
// would hold its old and a doubled copy at once.
constexpr std::size_t kIssueListRoom = 16;

}  // namespace

Workspace copy_sharing_base_issues(const Workspace& workspace) {
  Workspace copy;
  // The copy is made to take in a change, often a new issue: with room for
  // it the issue goes in without every other one moving to a larger list.
  // (The list keeps that room as the issues are copied into it.)
  copy.issues.reserve(workspace.issues.size() + kIssueListRoom);
  static_cast<WorkspaceParts&>(copy) = workspace;
  return copy;
}

StoreCollections Workspace::collections() const {
  StoreCollections c;
  c.issues = issues;
  c.decisions = decisions;
  c.milestones = milestones;
  c.version_config = version_config;
  c.version_history = version_history;
  c.epics = epics;
  c.roadmap = roadmap;
  c.people = people;
  c.issue_records = base.issue_records;
  return c;
}

Workspace workspace_from_collections(fs::path root, const StoreCollections& c) {
  return workspace_from_collections(std::move(root), StoreCollections(c));
}

namespace {

// Sizes a loaded store's issue list to `count` with room for a few more.
void size_issue_list(std::vector<WorkspaceIssue>& issues, std::size_t count) {
  issues.reserve(count + kIssueListRoom);
  issues.resize(count);
}

// The collections a workspace edits besides its issues, taken from `c`:
// copied from a base kept beside them, or moved from one only looked at.
template <class Collections>
void take_editable_collections(Workspace& w, Collections&& c) {
  w.decisions = std::forward<Collections>(c).decisions;
  w.milestones = std::forward<Collections>(c).milestones;
  w.version_config = std::forward<Collections>(c).version_config;
  w.version_history = std::forward<Collections>(c).version_history;
  w.epics = std::forward<Collections>(c).epics;
  w.roadmap = std::forward<Collections>(c).roadmap;
  w.people = std::forward<Collections>(c).people;
}

// `editable` holds as many (default) issues as `c`, or is empty.
Workspace workspace_from_prepared(fs::path root, StoreCollections&& c, std::vector<WorkspaceIssue> editable) {
  Workspace w;
  w.root = std::move(root);
  w.issues = std::move(editable);
  size_issue_list(w.issues, c.issues.size());
  store::detail::for_each_index(c.issues.size(), [&](std::size_t i) { w.issues[i] = c.issues[i]; });
  take_editable_collections(w, std::as_const(c));
  // The copies above are the editable collections; the given ones become
  // the base as they are.
  w.base = std::move(c);
  return w;
}

}  // namespace

Workspace workspace_from_collections(fs::path root, StoreCollections&& c) {
  return workspace_from_prepared(std::move(root), std::move(c), {});
}

IssueRecord issue_record_from_workspace_issue(const WorkspaceIssue& issue, const DocumentRegistry& documents,
                                              const LinkedProjectRegistryStore& linked, const IssueRecord* original) {
  if (original && workspace_issue_from_record(*original, documents.entries) == issue) return *original;
  IssueRecord r;
  r.issue_id = issue.id;
  r.title = issue.title;
  r.status = issue.status;
  r.description_md = issue.description;
  r.resolution_md = issue.resolution;
  r.label_keys = issue.labels;
  r.file_paths = issue.files;
  r.links = refs_from_texts(issue.links, original ? &original->links : nullptr, linked);
  r.depends_on = refs_from_texts(issue.depends_on, original ? &original->depends_on : nullptr, linked);
  r.decomposed_from = single_ref(issue.decomposed_from, original ? original->decomposed_from : std::nullopt, linked);
  r.decomposed_into = refs_from_texts(issue.decomposed_into, original ? &original->decomposed_into : nullptr, linked);
  r.decision_refs = clean_reference_texts(issue.decision_refs);
  // Of the pairs of one shape name the first decides, and none of them is
  // kept as an extra field, whatever its value.
  bool seen[4] = {false, false, false, false};
  for (const auto& [name, value] : issue.extra_fields) {
    if (name == kShapeExecutionField) {
      if (!std::exchange(seen[0], true)) r.shape_facts.execution = shape_from_text<ExecutionShape>(value);
    } else if (name == kShapeScopeField) {
      if (!std::exchange(seen[1], true)) r.shape_facts.scope = shape_from_text<ScopeShape>(value);
    } else if (name == kShapeAcceptanceField) {
      if (!std::exchange(seen[2], true)) r.shape_facts.acceptance = shape_from_text<AcceptanceShape>(value);
    } else if (name == kShapeRiskField) {
      if (!std::exchange(seen[3], true)) r.shape_facts.risk = shape_from_text<RiskShape>(value);
    } else {
      r.extra_fields.push_back(ExtraField{name, value});
    }
  }
  r.document_id = document_id_for(issue, documents, original);
  r.sort_order = original ? original->sort_order : 0;
  r.recorded_at = issue.recorded_at;
  r.closed_at = issue.closed_at;
  r.milestone_id = issue.milestone;
  r.owner_id = issue.owner_id;
  r.ownership_epoch = issue.ownership_epoch;
  r.ownership_history = issue.ownership_history;
  r.completed_by = issue.completed_by;
  r.base_commit = issue.base_commit;
  r.retire_reason = issue.retire_reason;
  r.superseded_by = single_ref(issue.superseded_by, original ? original->superseded_by : std::nullopt, linked);
  r.started_at = issue.started_at;
  r.comments = issue.comments;
  r.version_impact = issue.version_impact;
  return r;
}

IssueRecordIndex::IssueRecordIndex(std::vector<IssueRecord> records) : records_(std::move(records)) {
  by_id_.reserve(records_.size());
  for (const auto& record : records_) by_id_.emplace(record.issue_id, &record);
}

IssueRecordIndex::IssueRecordIndex(std::shared_ptr<const IssueRecordIndex> loaded,
                                   std::vector<std::shared_ptr<const IssueRecord>> saved)
    : saved_(std::move(saved)), loaded_(std::move(loaded)) {
  by_id_.reserve(saved_.size());
  for (const auto& record : saved_) by_id_.emplace(record->issue_id, record.get());
}

const IssueRecord* IssueRecordIndex::find(std::string_view issue_id) const {
  auto it = by_id_.find(issue_id);
  if (it != by_id_.end()) return it->second;
  return loaded_ ? loaded_->find(issue_id) : nullptr;
}

std::shared_ptr<const IssueRecordIndex> with_saved_records(std::shared_ptr<const IssueRecordIndex> index,
                                                           std::vector<IssueRecord> saved) {
  if (saved.empty()) return index;
  std::vector<std::shared_ptr<const IssueRecord>> layer;
  layer.reserve(saved.size());
  for (auto& record : saved) layer.push_back(std::make_shared<const IssueRecord>(std::move(record)));
  std::shared_ptr<const IssueRecordIndex> loaded = index;
  if (index && (index->loaded_ || !index->saved_.empty())) {
    // The earlier saved records go behind the new ones, shared rather than
    // copied; ids saved again keep only their newest record (the first of
    // an id wins).
    loaded = index->loaded_;
    layer.insert(layer.end(), index->saved_.begin(), index->saved_.end());
  }
  return std::shared_ptr<const IssueRecordIndex>(new IssueRecordIndex(std::move(loaded), std::move(layer)));
}

namespace {

// `Store` is `const ProjectStore&` (records copied) or `ProjectStore&`
// (records moved into the result; the store is left emptied of them).
template <class Store>
StoreCollections unpack_records(Store&& store, std::vector<WorkspaceIssue> converted = {}) {
  constexpr bool take = !std::is_const_v<std::remove_reference_t<Store>>;
  auto pass = [](auto& value) -> decltype(auto) {
    if constexpr (take) return std::move(value);
    else return static_cast<const std::remove_reference_t<decltype(value)>&>(value);
  };
  StoreCollections c;
  std::vector<IssueDocumentPath> documents;
  for (const auto& e : store.documents.entries) documents.push_back({e.document_id, e.export_path});
  // Each issue converts on its own; thousands of them are spread over threads.
  c.issues = std::move(converted);
  size_issue_list(c.issues, store.issues.entries.size());
  store::detail::for_each_index(c.issues.size(), [&](std::size_t i) {
    c.issues[i] = workspace_issue_from_record(store.issues.entries[i], std::span<const IssueDocumentPath>(documents));
  });
  auto index = std::make_shared<const IssueRecordIndex>(pass(store.issues.entries));
  for (const auto& record : store.decisions.entries) c.decisions.push_back(decision_from_record(record));
  c.milestones = pass(store.milestones.entries);
  c.version_config = pass(store.version_config);
  c.version_history = pass(store.version_history.entries);
  c.epics = pass(store.epics.entries);
  c.roadmap = pass(store.roadmap.sequence);
  c.people = pass(store.people.entries);
  c.issue_records = std::move(index);
  return c;
}

}  // namespace

StoreCollections unpack_store_records(const ProjectStore& store) { return unpack_records(store); }

StoreCollections unpack_store_records(ProjectStore&& store) { return unpack_records(store); }

// ---- plan ---------------------------------------------------------------------------

WorkspacePlan load_plan_state(const fs::path& path) {
  WorkspacePlan plan;
  auto meta = load_store_meta(path);
  if (!meta) return plan;
  plan.entries = meta->plan.entries;
  plan.named_plans = meta->named_plans;
  plan.generation = meta->metadata.generation;
  plan.loaded = WorkspacePlan::Loaded{plan.entries, plan.named_plans};
  return plan;
}

std::vector<PlanEntryStore>& active_plan_entries(WorkspacePlan& plan) {
  if (plan.named_plans.active_plan_id)
    for (auto& named : plan.named_plans.plans)
      if (named.plan_id == *plan.named_plans.active_plan_id) return named.entries;
  return plan.entries;
}

void append_to_plan(std::vector<PlanEntryStore>& entries, std::string_view project_key, std::string_view issue_id) {
  std::string key(project_key);
  std::ranges::transform(key, key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (key != "local") return;
  for (const auto& e : entries)
    if (e.project_key == "local" && e.issue_id == issue_id) return;
  PlanEntryStore entry;
  entry.project_key = "local";
  entry.issue_id = std::string(issue_id);
  entry.sort_order = static_cast<std::uint32_t>(entries.size());
  entries.push_back(std::move(entry));
}

void remove_plan_entry(std::vector<PlanEntryStore>& entries, std::string_view project_key, std::string_view issue_id) {
  std::erase_if(entries, [&](const PlanEntryStore& e) { return e.project_key == project_key && e.issue_id == issue_id; });
}

namespace {

// The collections a save works from, by reference: a workspace's own
// members or a StoreCollections, never a copy of either.
struct CollectionsRef {
  const std::vector<WorkspaceIssue>& issues;
  const std::vector<Decision>& decisions;
  const std::vector<MilestoneRecord>& milestones;
  const std::optional<VersionConfig>& version_config;
  const std::vector<VersionHistoryEntry>& version_history;
  const std::vector<EpicRecord>& epics;
  const std::vector<std::string>& roadmap;
  const std::vector<PersonRecord>& people;
  const std::shared_ptr<const IssueRecordIndex>& issue_records;

  static CollectionsRef of(const StoreCollections& c) {
    return {c.issues, c.decisions, c.milestones, c.version_config, c.version_history,
            c.epics, c.roadmap, c.people, c.issue_records};
  }
  static CollectionsRef of(const Workspace& w) {
    return {w.issues, w.decisions, w.milestones, w.version_config, w.version_history,
            w.epics, w.roadmap, w.people, w.base.issue_records};
  }
  [[nodiscard]] StoreCollections copy() const {
    return StoreCollections{issues, decisions, milestones, version_config, version_history,
                            epics, roadmap, people, issue_records};
  }
};

// Everything of `c` but the issues into the store (with the plan, when given).
void merge_other_collections(ProjectStore& store, const CollectionsRef& c, const WorkspacePlan* plan) {
  store.decisions.entries.clear();
  for (const auto& d : c.decisions) store.decisions.entries.push_back(decision_to_record(d));
  store.milestones.entries = c.milestones;
  store.version_config = c.version_config;
  store.version_history.entries = c.version_history;
  store.epics.entries = c.epics;
  store.roadmap.sequence = c.roadmap;
  store.people.entries = c.people;
  if (plan) {
    store.plan.entries = plan->entries;
    store.named_plans = plan->named_plans;
  }
}

// The store's collections replaced by `c`. An issue equal to the one at the
// same id in `reuse_issues` takes the record already built for it in
// `reuse_records`, so a save converts each unchanged issue once, not twice.
void merge_collections(ProjectStore& store, const StoreCollections& c, const WorkspacePlan* plan,
                       const std::vector<WorkspaceIssue>* reuse_issues, const std::vector<IssueRecord>* reuse_records) {
  const LinkedProjectRegistryStore linked = store.linked_projects;
  std::unordered_map<std::string_view, std::size_t> reuse_by_id;
  if (reuse_issues && reuse_records && reuse_issues->size() == reuse_records->size()) {
    reuse_by_id.reserve(reuse_issues->size());
    for (std::size_t i = 0; i < reuse_issues->size(); ++i) reuse_by_id.emplace((*reuse_issues)[i].id, i);
  }
  std::vector<IssueRecord> records;
  records.reserve(c.issues.size());
  // Stored sort orders stay as they are (renumbering them would rewrite
  // every later record and turn unrelated edits on two clones into
  // same-record conflicts); a new issue goes one past the largest.
  std::vector<std::size_t> fresh;
  std::optional<std::uint32_t> largest;
  for (const auto& issue : c.issues) {
    if (const auto it = reuse_by_id.find(issue.id); it != reuse_by_id.end() && (*reuse_issues)[it->second] == issue) {
      records.push_back((*reuse_records)[it->second]);
      largest = std::max(largest.value_or(0), records.back().sort_order);
      continue;
    }
    const IssueRecord* original = nullptr;
    if (c.issue_records) original = c.issue_records->find(issue.id);
    records.push_back(issue_record_from_workspace_issue(issue, store.documents, linked, original));
    if (original) largest = std::max(largest.value_or(0), records.back().sort_order);
    else fresh.push_back(records.size() - 1);
  }
  for (std::size_t i : fresh) {
    if (!largest) largest = 0;
    else if (*largest < std::numeric_limits<std::uint32_t>::max()) ++*largest;
    records[i].sort_order = *largest;
  }
  store.issues.entries = std::move(records);
  merge_other_collections(store, CollectionsRef::of(c), plan);
}

}  // namespace

void merge_workspace_changes(ProjectStore& store, const StoreCollections& c, const WorkspacePlan* plan) {
  merge_collections(store, c, plan, nullptr, nullptr);
}

// ---- loaders --------------------------------------------------------------------------

namespace {

// Every record as stored, with the people's avatars.
core::Result<StoreCollections> load_store_snapshot(const fs::path& root) {
  CORE_TRY_ASSIGN(store, load_store(root));
  StoreCollections c = unpack_store_records(std::move(store));
  load_avatar_data_url(root, c.people);
  return c;
}

// Every record under the whole hold, refused when one cannot be read.
core::Result<Workspace> load_for_export(const fs::path& path, records::ProjectStore* stored) {
  const fs::path root = workspace_root_paths(path);
  if (!store_exists(root)) return core::fail(no_store_diagnostic(root));
  CORE_TRY_ASSIGN(store, load_store_guarded(root));
  if (!store.unreadable_records.empty()) {
    std::string paths;
    for (const auto& r : store.unreadable_records) paths += (paths.empty() ? "" : ", ") + r.path;
    return core::fail("Export stopped because " + std::to_string(store.unreadable_records.size()) +
                      " project record(s) could not be read: " + paths +
                      ". Repair the store before exporting so no data is silently omitted.");
  }
  StoreCollections c = unpack_store_records(store);
  load_avatar_data_url(root, c.people);
  if (stored) *stored = std::move(store);
  return workspace_from_collections(root, std::move(c));
}

// The shard of one issue, if there is one, with store.meta unless
// `shard_alone`.
core::Result<Workspace> load_one_issue(const fs::path& root, std::string_view issue_id, bool shard_alone) {
  CORE_TRY_ASSIGN(record, read_issue_shard(root, issue_id));
  Workspace workspace;
  workspace.root = root;
  if (!record) return workspace;
  if (shard_alone) {
    workspace.issues.push_back(workspace_issue_from_record(*record, {}));
    return workspace;
  }
  CORE_TRY_ASSIGN(meta, load_store_meta(root));
  workspace.issues.push_back(workspace_issue_from_record(*record, meta.documents.entries));
  return workspace;
}

// The records left out and the focus of the store, read in place.
core::Result<Workspace> load_facts(const fs::path& root, std::optional<LookFacts>* looked) {
  CORE_TRY_ASSIGN(store, load_store_at_dir(root, store_dir_for(root)));
  if (looked) *looked = LookFacts{std::move(store.unreadable_records), std::move(store.metadata.current_focus_issue_id)};
  Workspace workspace;
  workspace.root = root;
  return workspace;
}

}  // namespace

// ---- load ------------------------------------------------------------------------------

bool normalize_issue_timestamps(WorkspaceIssue& issue, std::string_view now) {
  bool changed = false;
  auto stamp = [&](std::optional<std::string>& field) {
    if (blank(field)) {
      field = std::string(now);
      changed = true;
    }
  };
  stamp(issue.recorded_at);
  if (issue.status == IssueStatus::Active) stamp(issue.started_at);
  if (is_finished(issue.status)) stamp(issue.closed_at);
  if (!is_finished(issue.status) && issue.closed_at) {
    issue.closed_at.reset();
    changed = true;
  }
  return changed;
}

bool issue_timestamps_normal(const WorkspaceIssue& issue) {
  if (blank(issue.recorded_at)) return false;
  if (issue.status == IssueStatus::Active && blank(issue.started_at)) return false;
  return is_finished(issue.status) ? !blank(issue.closed_at) : !issue.closed_at;
}

fs::path workspace_root_paths(const fs::path& path) {
  // The folder's own store only: a linked worktree must resolve to the
  // primary checkout, whose store it shares.
  if (store_root_has_store(path)) return path;
  auto git_root = git::find_git_root(path);
  if (!git_root) return path;
  const fs::path store_root = git::resolve_store_root(*git_root);
  if (store_root.lexically_normal() != path.lexically_normal() && store_exists(store_root)) return store_root;
  return path;
}

namespace {

bool file_contains(const fs::path& file, std::string_view needle) {
  auto text = core::read_file(file);
  return text && text->find(needle) != std::string::npos;
}

}  // namespace

std::string no_store_diagnostic(const fs::path& root) {
  const std::string store_dir = (root / ".kavel").string();
  const std::string head = "No canonical store found at " + store_dir + ".";
  std::optional<fs::path> repo;
  if (auto git_root = git::find_git_root(root)) {
    repo = *git_root;
  } else {
    fs::path current = root;
    for (;;) {
      std::error_code ec;
      if (fs::exists(current / ".git", ec)) {
        repo = current;
        break;
      }
      fs::path parent = current.parent_path();
      if (current.empty() || parent == current) break;
      current = std::move(parent);
    }
  }
  if (repo) {
    const bool mcp = file_contains(*repo / ".mcp.json", "\"kavel\"");
    bool guide = false;
    if (auto agents = core::read_file(*repo / "AGENTS.md")) {
      guide = agents->find("kavel") != std::string::npos || agents->find("Kavel") != std::string::npos;
    } else if (auto claude = core::read_file(*repo / "CLAUDE.md")) {
      guide = claude->find("kavel") != std::string::npos || claude->find("Kavel") != std::string::npos;
    }
    if (mcp && guide) {
      // The root as the caller named it ("." from the command line) against
      // the repository as git gives it: both made absolute first.
      auto absolute = [](const fs::path& p) {
        std::error_code ec;
        fs::path full = fs::weakly_canonical(p, ec);
        return (ec ? p : full).lexically_normal();
      };
      const bool at_root = absolute(*repo) == absolute(root);
      const std::string hint = at_root ? std::string("kavel init")
                                       : "mkdir -p \"" + root.string() + "\" && kavel init --path \"" + root.string() + "\"";
      return head + " This repository is already Kavel-configured but its store is not initialized. Expected store path: " +
             store_dir + ". Run `" + hint + "`.";
    }
  }
  return head + " Initialize with `kavel init` and input issues through the CLI.";
}

namespace {

// Room for the issues of a loaded store, made while the drift check runs:
// setting up thousands of fresh issues is mostly first touches of new
// memory, which need not wait for the check.
struct PreparedIssues {
  std::vector<WorkspaceIssue> converted;
  std::vector<WorkspaceIssue> editable;
};

Workspace workspace_from_store(const fs::path& root, ProjectStore store, PreparedIssues prepared) {
  StoreCollections collections = unpack_records(store, std::move(prepared.converted));
  load_avatar_data_url(root, collections.people);
  return workspace_from_prepared(root, std::move(collections), std::move(prepared.editable));
}

struct ReconciledLoad {
  std::optional<Workspace> workspace;  // unset: load again
  bool reconciled = false;
};

// The owned load in one read of the store: the drift check takes the blob
// ids of the files the loader has just read instead of reading them again.
// When the store had to be brought up to its ref, it is loaded again; when
// it could not be read as it stood, the caller reconciles before loading,
// as the store may read once it has been.
core::Result<ReconciledLoad> load_then_reconcile(const fs::path& path) {
  const fs::path root = workspace_root_paths(path);
  if (!store_exists(root)) return ReconciledLoad{};
  git::ReadBlobs read;
  auto store = load_store(root, &read);
  if (!store) return ReconciledLoad{};
  PreparedIssues prepared;
  const std::size_t count = store->issues.entries.size();
  auto prepare = [&] {
    size_issue_list(prepared.converted, count);
    size_issue_list(prepared.editable, count);
  };
  core::Beside preparing(prepare);
  auto gate = reconcile_working_store(path, {.read = &read, .side = std::nullopt, .capture = false, .only_behind = true});
  preparing.wait();
  if (!gate) return std::unexpected(std::move(gate.error()));
  if (gate->drift == git::StoreDrift::Behind) return ReconciledLoad{std::nullopt, true};
  return ReconciledLoad{workspace_from_store(root, std::move(*store), std::move(prepared)), true};
}

// The whole workspace as stored (settled against its ref when owned).
core::Result<Workspace> load_whole(const fs::path& path, LoadMode mode) {
  // Nothing is read from or written into a store folder that leads out of
  // where it stands.
  if (auto git_root = git::find_git_root(path)) CORE_TRY(git::check_store_folder_contained(git::resolve_store_root(*git_root)));
  CORE_TRY(git::check_store_folder_contained(workspace_root_paths(path)));
  if (mode == LoadMode::Owned) {
    if (store_exists(path)) {
      CORE_TRY_ASSIGN(loaded, load_then_reconcile(path));
      if (loaded.workspace) return std::move(*loaded.workspace);
      if (!loaded.reconciled) CORE_TRY(reconcile_working_store(path));
    } else {
      CORE_TRY(git::configure_store_fetch_refspec(path));
    }
  }
  const fs::path root = workspace_root_paths(path);
  if (!store_exists(root)) return core::fail(no_store_diagnostic(root));
  CORE_TRY_ASSIGN(collections, load_store_snapshot(root));
  return workspace_from_collections(root, std::move(collections));
}

}  // namespace

bool store_settled_on_tip(const fs::path& path) {
  auto git_root = git::find_git_root(path);
  if (!git_root) return true;
  const fs::path store_root = git::resolve_store_root(*git_root);
  const auto tip = git::read_store_ref_id(store_root, git::kStoreRef);
  if (!tip || git::read_store_base_marker(store_root) != tip) return false;
  for (std::string_view tracking : {git::kOriginTrackingRef, git::kSyncTrackingRef})
    if (auto tracked = git::read_store_ref_id(store_root, tracking); tracked && tracked != tip) return false;
  return true;
}

namespace {

// A workspace only looked at: the collections as read, with no copy as a
// base (it is never saved). The records stay with it until it goes.
Workspace workspace_to_look_at(fs::path root, records::ProjectStore&& store) {
  StoreCollections c = unpack_store_records(std::move(store));
  Workspace w;
  w.root = std::move(root);
  w.issues = std::move(c.issues);
  w.base.issue_records = std::move(c.issue_records);
  take_editable_collections(w, std::move(c));
  return w;
}

// The workspace root for a read of part of the store, after the checks
// every open makes; none when there is no store, or when `settled` asks
// for a store settled on its ref and it is not.
core::Result<std::optional<fs::path>> root_for_partial_read(const fs::path& path, bool settled) {
  using Found = std::optional<fs::path>;
  if (auto git_root = git::find_git_root(path)) CORE_TRY(git::check_store_folder_contained(git::resolve_store_root(*git_root)));
  fs::path root = workspace_root_paths(path);
  CORE_TRY(git::check_store_folder_contained(root));
  if (!store::store_meta_exists(store::store_dir_for(root))) return Found{};
  if (settled && !store_settled_on_tip(path)) return Found{};
  return Found{std::move(root)};
}

// A look at part of the store, with what it read beside the workspace.
struct PartLook {
  Workspace workspace;
  LookFacts facts;
};

core::Result<std::optional<PartLook>> load_look(const fs::path& path, std::optional<std::string_view> issue_id,
                                                LoadMode mode, git::ReadBlobs* read) {
  using Found = std::optional<PartLook>;
  CORE_TRY_ASSIGN(found_root, root_for_partial_read(path, mode == LoadMode::Owned));
  if (!found_root) return Found{};
  const fs::path& root = *found_root;
  const fs::path store_dir = store::store_dir_for(root);
  CORE_TRY_ASSIGN(store, issue_id ? store::read_sharded_store_around_issue(store_dir, *issue_id)
                                  : store::read_sharded_store_for_look(store_dir, read));
  if (!store) return Found{};
  store::backfill_label_entries(store->labels.entries);
  LookFacts facts{std::move(store->unreadable_records), store->metadata.current_focus_issue_id};
  return Found{PartLook{workspace_to_look_at(root, std::move(*store)), std::move(facts)}};
}

// The workspace for a write that reads or changes only the issues
// `selection` names; none when the whole workspace must be opened instead.
core::Result<std::optional<Workspace>> load_for_write(const fs::path& path, const store::IssueSelection& selection) {
  using Found = std::optional<Workspace>;
  CORE_TRY_ASSIGN(found_root, root_for_partial_read(path, true));
  if (!found_root) return Found{};
  const fs::path& root = *found_root;
  const fs::path store_dir = store::store_dir_for(root);
  // The owned load's gate, before the read: settled on the tip, it leaves
  // the working store as it is without walking it.
  CORE_TRY_ASSIGN(gate, reconcile_working_store(
                            path, {.read = nullptr, .side = std::nullopt, .capture = false, .only_behind = true}));
  (void)gate;
  std::shared_ptr<const std::vector<std::string>> listed;
  CORE_TRY_ASSIGN(store, store::read_sharded_store_for_write(store_dir, selection, &listed));
  if (!store) return Found{};
  store::backfill_label_entries(store->labels.entries);
  CORE_TRY(store::check_unique_issue_ids(*store, store_dir.string()));
  if (!std::ranges::all_of(store->issues.entries, [&](const IssueRecord& record) {
        return issue_timestamps_normal(workspace_issue_from_record(record, store->documents.entries));
      }))
    return Found{};
  Workspace workspace = workspace_from_store(root, std::move(*store), {});
  workspace.listed_issue_shards = std::move(listed);
  return Found{std::move(workspace)};
}

// The whole open with its time stamp repair.
core::Result<Workspace> open_whole(const fs::path& path, LoadMode mode, StampRepair repair) {
  note_whole_store_open(path);
  CORE_TRY_ASSIGN(workspace, load_whole(path, mode));
  if (repair == StampRepair::None) return workspace;
  const std::string now = core::now_rfc3339();
  bool changed = false;
  for (auto& issue : workspace.issues) changed = normalize_issue_timestamps(issue, now) || changed;
  // Another project's store is never written: its repairs stay in memory.
  if (!changed || mode == LoadMode::ReadOnly) return workspace;
  if (auto saved = save_workspace(workspace); !saved) {
    if (repair == StampRepair::SaveWhenTaken) return workspace;
    return std::unexpected(std::move(saved.error()));
  }
  if (repair == StampRepair::Save) return load_whole(path, mode);
  if (auto fresh = load_whole(path, mode)) return std::move(*fresh);
  return workspace;
}

}  // namespace

OpenOptions OpenOptions::as_stored(LoadMode mode) {
  OpenOptions options;
  options.mode = mode;
  options.repair = StampRepair::None;
  return options;
}

OpenOptions OpenOptions::for_write(store::IssueSelection selection) {
  OpenOptions options;
  options.reach = OpenReach::ForWrite;
  options.selection = std::move(selection);
  return options;
}

OpenOptions OpenOptions::around_issue(std::string issue_id) {
  OpenOptions options;
  options.reach = OpenReach::AroundIssue;
  options.repair = StampRepair::SaveWhenTaken;
  options.issue_id = std::move(issue_id);
  return options;
}

OpenOptions OpenOptions::look(LoadMode mode) {
  OpenOptions options;
  options.mode = mode;
  options.reach = OpenReach::Look;
  options.repair = StampRepair::SaveWhenTaken;
  return options;
}

OpenOptions OpenOptions::store_meta(records::ProjectStore* stored) {
  OpenOptions options;
  options.reach = OpenReach::StoreMeta;
  options.stored = stored;
  return options;
}

OpenOptions OpenOptions::one_issue(std::string issue_id) {
  OpenOptions options;
  options.reach = OpenReach::OneIssue;
  options.repair = StampRepair::None;
  options.issue_id = std::move(issue_id);
  return options;
}

OpenOptions OpenOptions::issue_shard(std::string issue_id) {
  OpenOptions options = one_issue(std::move(issue_id));
  options.shard_alone = true;
  return options;
}

OpenOptions OpenOptions::for_export(records::ProjectStore* stored) {
  OpenOptions options;
  options.reach = OpenReach::Export;
  options.repair = StampRepair::None;
  options.stored = stored;
  return options;
}

OpenOptions OpenOptions::facts(std::optional<LookFacts>* looked) {
  OpenOptions options;
  options.mode = LoadMode::ReadOnly;
  options.reach = OpenReach::Facts;
  options.repair = StampRepair::None;
  options.looked = looked;
  return options;
}

OpenOptions OpenOptions::unsettled(records::ProjectStore* stored) {
  OpenOptions options;
  options.mode = LoadMode::ReadOnly;
  options.reach = OpenReach::Unsettled;
  options.repair = StampRepair::None;
  options.stored = stored;
  return options;
}

core::Result<Workspace> open_workspace(const fs::path& path, const OpenOptions& options) {
  // Whatever a narrow read cannot settle (or fails on) the whole open
  // settles or reports, except a lock that has had its wait.
  auto waited_for_lock = [](const auto& narrow) { return !narrow && store::is_lock_time_out(narrow.error()); };
  switch (options.reach) {
    case OpenReach::Whole:
      break;
    case OpenReach::StoreMeta: {
      CORE_TRY_ASSIGN(store, load_store_meta(path));
      Workspace workspace = workspace_from_collections(path, unpack_store_records(store));
      if (options.stored) *options.stored = std::move(store);
      return workspace;
    }
    case OpenReach::Facts:
      return load_facts(path, options.looked);
    case OpenReach::OneIssue:
      return load_one_issue(path, options.issue_id, options.shard_alone);
    case OpenReach::Export:
      return load_for_export(path, options.stored);
    case OpenReach::Unsettled: {
      CORE_TRY_ASSIGN(store, load_store(path));
      if (options.stored) *options.stored = std::move(store);
      Workspace workspace;
      workspace.root = path;
      return workspace;
    }
    case OpenReach::ForWrite: {
      auto narrow = load_for_write(path, options.selection);
      if (waited_for_lock(narrow)) return std::unexpected(std::move(narrow.error()));
      if (narrow && *narrow) return std::move(**narrow);
      break;
    }
    case OpenReach::AroundIssue:
    case OpenReach::Look: {
      const auto issue_id = options.reach == OpenReach::AroundIssue
                                ? std::optional<std::string_view>(options.issue_id)
                                : std::nullopt;
      auto look = load_look(path, issue_id, options.mode, options.read);
      if (waited_for_lock(look)) return std::unexpected(std::move(look.error()));
      if (!look || !*look) break;
      // An issue whose time stamps want repairing goes the whole way.
      if (options.repair != StampRepair::None &&
          !std::ranges::all_of((*look)->workspace.issues, issue_timestamps_normal))
        break;
      if (options.looked) *options.looked = std::move((*look)->facts);
      return std::move((*look)->workspace);
    }
  }
  return open_whole(path, options.mode, options.repair);
}

core::Result<ProjectStore> open_store_meta(const fs::path& path) {
  ProjectStore stored;
  CORE_TRY(open_workspace(path, OpenOptions::store_meta(&stored)));
  return stored;
}

// ---- save ---------------------------------------------------------------------------------

namespace {

// What a save changes among the issues, found by one pass over both lists:
// only these records are converted, compared with the store and written.
struct IssueChanges {
  // Pairs of (base index or none, current index or none) in current order,
  // then the removed ones.
  struct Change {
    std::optional<std::size_t> base;
    std::optional<std::size_t> current;
  };
  std::vector<Change> changes;
  // For every current issue equal to its base issue, that base index.
  std::vector<std::optional<std::size_t>> unchanged_base;
  std::vector<std::string> refreshed;  // changed or added ids
  std::vector<std::string> removed;
};

IssueChanges issue_changes(const std::vector<WorkspaceIssue>& base, const std::vector<WorkspaceIssue>& current,
                           const std::vector<std::string>* forced) {
  IssueChanges out;
  std::unordered_map<std::string_view, std::size_t> base_by_id;
  base_by_id.reserve(base.size());
  for (std::size_t j = 0; j < base.size(); ++j) base_by_id.emplace(base[j].id, j);  // first one wins
  std::unordered_set<std::string_view> forced_ids;
  if (forced)
    for (const auto& id : *forced) forced_ids.insert(id);
  std::unordered_set<std::string_view> current_ids;
  current_ids.reserve(current.size());
  out.unchanged_base.resize(current.size());
  for (std::size_t i = 0; i < current.size(); ++i) {
    const auto& issue = current[i];
    current_ids.insert(issue.id);
    const auto it = base_by_id.find(issue.id);
    if (it == base_by_id.end()) {
      out.changes.push_back({std::nullopt, i});
      out.refreshed.push_back(issue.id);
    } else if (forced_ids.contains(issue.id) || !(base[it->second] == issue)) {
      out.changes.push_back({it->second, i});
      out.refreshed.push_back(issue.id);
    } else {
      out.unchanged_base[i] = it->second;
    }
  }
  for (std::size_t j = 0; j < base.size(); ++j)
    if (!current_ids.contains(base[j].id)) {
      out.changes.push_back({j, std::nullopt});
      out.removed.push_back(base[j].id);
    }
  return out;
}

// The sort order each issue's record carries, as a save of the whole lists
// numbers them: a stored record keeps its own, an issue equal to its base
// issue keeps the base's, and new ones go one past the largest in order.
std::vector<std::uint32_t> sort_orders(const std::vector<WorkspaceIssue>& issues, const IssueRecordIndex* index,
                                       const std::vector<std::optional<std::size_t>>* same_as,
                                       const std::vector<std::uint32_t>* other_orders) {
  std::vector<std::uint32_t> orders(issues.size(), 0);
  std::vector<std::size_t> fresh;
  std::optional<std::uint32_t> largest;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (same_as && (*same_as)[i]) {
      orders[i] = (*other_orders)[*(*same_as)[i]];
    } else if (const IssueRecord* original = index ? index->find(issues[i].id) : nullptr) {
      orders[i] = original->sort_order;
    } else {
      fresh.push_back(i);
      continue;
    }
    largest = std::max(largest.value_or(0), orders[i]);
  }
  for (std::size_t i : fresh) {
    if (!largest) largest = 0;
    else if (*largest < std::numeric_limits<std::uint32_t>::max()) ++*largest;
    orders[i] = *largest;
  }
  return orders;
}

core::Status check_unique_workspace_ids(const std::vector<WorkspaceIssue>& issues, const fs::path& root) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(issues.size());
  for (const auto& issue : issues)
    if (!seen.insert(issue.id).second)
      return core::fail("Store invariant violated for " + (root / ".kavel").string() + ": duplicate issue_id '" +
                        issue.id + "'");
  return {};
}

// What a save that changes only issues writes of them, for the owner's kept
// store to take (store_owner.hpp); none when it changes more.
std::optional<SavedIssues> issues_saved(const StoreCollections& base, const CollectionsRef& current,
                                        const std::vector<PersonRecord>& base_people,
                                        const std::vector<PersonRecord>& current_people, const IssueChanges& changes,
                                        const ProjectStore& written) {
  const bool only_issues = current.decisions == base.decisions && current.milestones == base.milestones &&
                           current.version_config == base.version_config &&
                           current.version_history == base.version_history && current.epics == base.epics &&
                           current.roadmap == base.roadmap && current_people == base_people;
  if (!only_issues) return std::nullopt;
  SavedIssues saved;
  saved.issues.reserve(written.issues.entries.size());
  for (const auto& record : written.issues.entries)
    saved.issues.push_back(workspace_issue_from_record(record, written.documents.entries));
  saved.records = written.issues.entries;
  saved.documents = written.documents;
  for (const auto& change : changes.changes)
    if (change.base && !change.current) saved.removed.push_back(base.issues[*change.base].id);
  return saved;
}

// The save against the base with the people lists given separately (their
// avatars already turned into stored references). Only the issues the save
// changes become records: the store below compares and writes those, so a
// save costs what it changes, not the size of the store.
core::Status save_against_base(const fs::path& root, const StoreCollections& base, const CollectionsRef& current,
                               const std::vector<PersonRecord>& base_people,
                               const std::vector<PersonRecord>& current_people, const WorkspacePlan* plan,
                               const std::vector<std::string>* ownership_ids, const IssueChanges* known,
                               std::vector<IssueRecord>* written = nullptr,
                               const WorkspacePlanChange* plan_change = nullptr,
                               const std::string* focus = nullptr) {
  // The write's folders are flushed once the lock below is let go of (with
  // those of the writes queued behind it, where flushes are grouped), and
  // the save returns only once they are.
  std::optional<model::store::GroupedFlush> flushed;
  if (!ownership_ids) flushed.emplace();
  // With ids the caller already holds the owner's write queue; taking the
  // workspace lock after it would invert the lock order.
  std::optional<WorkspaceSaveLock> lock;
  if (!ownership_ids) {
    CORE_TRY_ASSIGN(held, WorkspaceSaveLock::acquire(root));
    lock.emplace(std::move(held));
  }
  std::optional<IssueChanges> found;
  if (known == nullptr || ownership_ids != nullptr) {
    found = issue_changes(base.issues, current.issues, ownership_ids);
    known = &*found;
  }
  std::optional<ProjectStore> disk;
  if (ownership_ids) {
    CORE_TRY_ASSIGN(loaded, load_store(root));
    disk = std::move(loaded);
  }
  CORE_TRY_ASSIGN(meta, load_store_meta(root));
  ProjectStore base_store = meta;
  merge_other_collections(base_store, CollectionsRef::of(base), nullptr);
  base_store.people.entries = base_people;
  ProjectStore store = std::move(meta);
  merge_other_collections(store, current, plan);
  store.people.entries = current_people;
  if (plan) {
    base_store.metadata.generation = plan->generation;
    if (plan->loaded) {
      base_store.plan.entries = plan->loaded->entries;
      base_store.named_plans = plan->loaded->named_plans;
    }
  }
  if (plan_change) {
    // Both sides as a plan save alone builds them: the loaded plan and its
    // generation against what this save makes of it.
    for (ProjectStore* side : {&base_store, &store}) side->metadata.generation = plan_change->base.generation;
    base_store.plan.entries = plan_change->base.entries;
    base_store.named_plans = plan_change->base.named_plans;
    store.plan.entries = plan_change->current.entries;
    store.named_plans = plan_change->current.named_plans;
  }
  if (focus) {
    store.metadata.current_focus_issue_id = std::string(core::trim(*focus));
    store.metadata.current_focus_set_at = core::now_rfc3339();
  }

  const IssueRecordIndex* index = base.issue_records.get();
  const auto base_orders = sort_orders(base.issues, index, nullptr, nullptr);
  const auto current_orders = sort_orders(current.issues, index, &known->unchanged_base, &base_orders);
  const LinkedProjectRegistryStore linked = store.linked_projects;
  for (const auto& change : known->changes) {
    if (change.base) {
      const WorkspaceIssue& issue = base.issues[*change.base];
      const IssueRecord* original = index ? index->find(issue.id) : nullptr;
      base_store.issues.entries.push_back(issue_record_from_workspace_issue(issue, base_store.documents, linked, original));
      base_store.issues.entries.back().sort_order = base_orders[*change.base];
    }
    if (change.current) {
      const WorkspaceIssue& issue = current.issues[*change.current];
      const IssueRecord* original = index ? index->find(issue.id) : nullptr;
      store.issues.entries.push_back(issue_record_from_workspace_issue(issue, store.documents, linked, original));
      store.issues.entries.back().sort_order = current_orders[*change.current];
    }
  }
  // A removed issue's number is never handed out again.
  {
    std::vector<std::string> added, removed;
    for (const auto& change : known->changes) {
      if (!change.base && change.current) added.push_back(current.issues[*change.current].id);
      if (change.base && !change.current) removed.push_back(base.issues[*change.base].id);
    }
    if (!added.empty() || !removed.empty()) keep_issue_id_marks(root, store.metadata, added, removed);
  }
  const fs::path store_dir = root / ".kavel";
  CORE_TRY(check_record_presence(store_dir, RecordKind::Issues, "Issue", base_store.issues.entries,
                                 store.issues.entries));
  CORE_TRY(check_record_presence(store_dir, RecordKind::Decisions, "Decision", base_store.decisions.entries,
                                 store.decisions.entries));
  CORE_TRY(check_unique_workspace_ids(current.issues, root));
  if (!ownership_ids) {
    if (KeptStoreSave* save = KeptStoreSave::pending())
      save->saved = issues_saved(base, current, base_people, current_people, *known, store);
    CORE_TRY(workspace_write_with_base(root, base_store, store));
    if (written) *written = std::move(store.issues.entries);
    return {};
  }
  for (const auto& id : *ownership_ids) {
    const auto in_base = issue_in_store(base_store, id);
    const auto on_disk = issue_in_store(*disk, id);
    const bool pass = (!in_base && !on_disk) || (in_base && on_disk && *in_base == *on_disk);
    if (!pass)
      return core::fail("ownership CAS rejected for " + id + ": expected unchanged record generation (" +
                        describe_ownership(in_base ? &*in_base : nullptr) + "), found " +
                        describe_ownership(on_disk ? &*on_disk : nullptr));
  }
  return save_store_with_base(root, base_store, store);
}

core::Status write_workspace_store_with(const fs::path& root, const StoreCollections& base,
                                        const CollectionsRef& current, const WorkspacePlan* plan,
                                        const IssueChanges* known, std::vector<IssueRecord>* written = nullptr,
                                        const WorkspacePlanChange* plan_change = nullptr,
                                        const std::string* focus = nullptr) {
  std::vector<PersonRecord> base_people = base.people;
  std::vector<PersonRecord> current_people = current.people;
  store_avatar_from_data_url(root, base_people);
  store_avatar_from_data_url(root, current_people);
  std::unordered_map<std::string_view, const WorkspaceIssue*> base_by_id;
  base_by_id.reserve(base.issues.size());
  for (const auto& issue : base.issues) base_by_id.emplace(issue.id, &issue);  // first one wins
  std::vector<std::string> changed;
  auto note = [&](const WorkspaceIssue& issue) {
    const auto it = base_by_id.find(issue.id);
    if (it == base_by_id.end()) return;
    if (it->second->owner_id != issue.owner_id || it->second->ownership_epoch != issue.ownership_epoch)
      changed.push_back(issue.id);
  };
  if (known) {
    for (const auto& change : known->changes)
      if (change.current && change.base) note(current.issues[*change.current]);
  } else {
    for (const auto& issue : current.issues) note(issue);
  }
  if (changed.empty())
    return save_against_base(root, base, current, base_people, current_people, plan, nullptr, known, written,
                             plan_change, focus);
  if (plan_change)
    return core::fail("Refusing to save a change of owner (" + changed.front() +
                      ") together with a plan change; save the owner change on its own");
  if (focus)
    return core::fail("Refusing to save a change of owner (" + changed.front() +
                      ") together with the focus; save the owner change on its own");
  std::string joined;
  for (const auto& id : changed) joined += (joined.empty() ? "" : ",") + id;
  OwnershipRequest request{root, base, current.copy(), plan ? std::optional<WorkspacePlan>(*plan) : std::nullopt,
                           std::move(changed), "chore(kavel): authority-confirmed ownership mutation (" + joined + ")"};
  request.base.people = std::move(base_people);
  request.current.people = std::move(current_people);
  OwnershipConfirmer confirmer;
  {
    std::lock_guard lock(hooks_mutex());
    confirmer = confirmer_slot();
  }
  if (confirmer) return confirmer(request);
  return confirm_ownership_mutation(request.root, request.issue_ids, [&] {
    return save_store_via_owner(request.root, request.base, request.current,
                                request.plan ? &*request.plan : nullptr, &request.issue_ids);
  });
}

// The base a saved workspace goes on from: the issues the save changed are
// put in place in the old base, the small collections copied whole.
void advance_base(const Workspace& workspace, const IssueChanges& changes, std::vector<IssueRecord> written) {
  StoreCollections& base = workspace.base;
  base.issue_records = with_saved_records(base.issue_records, std::move(written));
  std::vector<char> gone(base.issues.size(), 0);
  for (const auto& change : changes.changes) {
    if (change.base && change.current) base.issues[*change.base] = workspace.issues[*change.current];
    else if (change.current) base.issues.push_back(workspace.issues[*change.current]);
    else if (change.base) gone[*change.base] = 1;
  }
  if (!changes.removed.empty()) {
    std::size_t kept = 0;
    for (std::size_t j = 0; j < base.issues.size(); ++j)
      if (j >= gone.size() || !gone[j]) {
        if (kept != j) base.issues[kept] = std::move(base.issues[j]);
        ++kept;
      }
    base.issues.resize(kept);
  }
  base.decisions = workspace.decisions;
  base.milestones = workspace.milestones;
  base.version_config = workspace.version_config;
  base.version_history = workspace.version_history;
  base.epics = workspace.epics;
  base.roadmap = workspace.roadmap;
  base.people = workspace.people;
}

}  // namespace

SaveOptions SaveOptions::with_plan(const WorkspacePlan& plan) {
  SaveOptions options;
  options.plan = &plan;
  return options;
}

SaveOptions SaveOptions::with_plan_change(const WorkspacePlanChange& change) {
  SaveOptions options;
  options.plan_change = &change;
  return options;
}

SaveOptions SaveOptions::with_focus(std::string_view focus_issue_id) {
  SaveOptions options;
  options.focus_issue_id = std::string(focus_issue_id);
  return options;
}

SaveOptions SaveOptions::with_store_edit(const StoreEdit& edit) {
  SaveOptions options;
  options.store_edit = &edit;
  return options;
}

namespace {

bool collections_as_opened(const Workspace& workspace) {
  const StoreCollections& base = workspace.base;
  return workspace.issues == base.issues && workspace.decisions == base.decisions &&
         workspace.milestones == base.milestones && workspace.version_config == base.version_config &&
         workspace.version_history == base.version_history && workspace.epics == base.epics &&
         workspace.roadmap == base.roadmap && workspace.people == base.people;
}

// The store edit goes through the same lock and writer as every other save;
// the records it writes are its own, so the kept store and the embeddings
// are left to the next read.
core::Status save_store_edit(const Workspace& workspace, const SaveOptions& options) {
  const StoreEdit& edit = *options.store_edit;
  if (options.plan || options.plan_change || options.focus_issue_id)
    return core::fail("A store edit is saved on its own, without a plan or the focus");
  if (!edit.base || !edit.current) return core::fail("A store edit needs the store as read and as changed");
  if (!collections_as_opened(workspace))
    return core::fail("A store edit is saved on its own, not with changed collections of " + workspace.root.string());
  CORE_TRY_ASSIGN(lock, WorkspaceSaveLock::acquire(workspace.root));
  return workspace_write_with_base(workspace.root, *edit.base, *edit.current);
}

}  // namespace

core::Status save_workspace(const Workspace& workspace, const SaveOptions& options) {
  if (options.plan && options.plan_change)
    return core::fail("A workspace save takes a plan or a plan change, not both");
  if (!store_exists(workspace.root))
    return core::fail("No canonical store found at " + (workspace.root / ".kavel").string() +
                      ". Initialize with `kavel init` before saving issues.");
  // Its base issues are shared with readers of the kept store it is.
  if (workspace.base_issues_are_current)
    return core::fail("A kept store of " + workspace.root.string() + " is saved only through a copy of it");
  if (options.store_edit) return save_store_edit(workspace, options);
  IssueChanges changes = issue_changes(workspace.base.issues, workspace.issues, nullptr);
  std::vector<IssueRecord> written;
  const std::string* focus = options.focus_issue_id ? &*options.focus_issue_id : nullptr;
  {
    // A copy of the owner's kept store may be taken into it as saved.
    KeptStoreSave kept(workspace.kept_version);
    kept.origin_records = workspace.base.issue_records;
    workspace.kept_version = 0;
    CORE_TRY(write_workspace_store_with(workspace.root, workspace.base, CollectionsRef::of(workspace), options.plan,
                                        &changes, &written, options.plan_change, focus));
    workspace.kept_version = kept.adopted;
  }
  advance_base(workspace, changes, std::move(written));
  EmbeddingUpdateSink sink;
  {
    std::lock_guard lock(hooks_mutex());
    sink = sink_slot();
  }
  if (sink && (!changes.refreshed.empty() || !changes.removed.empty()))
    sink(workspace.root, std::move(changes.refreshed), std::move(changes.removed));
  return {};
}

core::Status save_store_via_owner(const fs::path& root, const StoreCollections& base, const StoreCollections& current,
                                  const WorkspacePlan* plan, const std::vector<std::string>* ownership_ids) {
  return save_against_base(root, base, CollectionsRef::of(current), base.people, current.people, plan, ownership_ids,
                           nullptr);
}

void set_ownership_confirmer(OwnershipConfirmer confirmer) {
  std::lock_guard lock(hooks_mutex());
  confirmer_slot() = std::move(confirmer);
}

void set_embedding_update_sink(EmbeddingUpdateSink sink) {
  std::lock_guard lock(hooks_mutex());
  sink_slot() = std::move(sink);
}

std::pair<std::vector<std::string>, std::vector<std::string>> diff_issue_ids(const std::vector<WorkspaceIssue>& previous,
                                                                             const std::vector<WorkspaceIssue>& current) {
  std::unordered_map<std::string_view, const WorkspaceIssue*> before;
  // A repeated id: the later entry stands.
  for (const auto& issue : previous) before.insert_or_assign(issue.id, &issue);
  std::unordered_map<std::string_view, bool> now;
  std::vector<std::string> changed, removed;
  for (const auto& issue : current) {
    now.emplace(issue.id, true);
    const auto it = before.find(issue.id);
    if (it == before.end() || !(*it->second == issue)) changed.push_back(issue.id);
  }
  for (const auto& issue : previous)
    if (!now.contains(issue.id)) removed.push_back(issue.id);
  return {std::move(changed), std::move(removed)};
}

// ---- member mutations ----------------------------------------------------------------------

core::Result<WorkspaceIssue> Workspace::delete_issue(std::string_view issue_id, IssueDeletion* deletion) {
  const auto it = std::ranges::find_if(issues, [&](const WorkspaceIssue& i) { return i.id == issue_id; });
  if (it == issues.end()) return core::fail("Issue " + std::string(issue_id) + " not found");
  WorkspaceIssue removed = std::move(*it);
  issues.erase(it);
  // No reference is left behind to name an issue that is gone (or, later,
  // another one): links, blockers and plan entries go in the same write.
  IssueDeletion counted;
  for (auto& issue : issues) {
    const std::size_t before = issue.links.size() + issue.depends_on.size();
    std::erase(issue.links, removed.id);
    std::erase(issue.depends_on, removed.id);
    if (issue.links.size() + issue.depends_on.size() != before) ++counted.unlinked_issues;
  }
  WorkspacePlan plan = load_plan_state(root);
  auto prune = [&](std::vector<PlanEntryStore>& entries) {
    const std::size_t before = entries.size();
    remove_plan_entry(entries, "local", removed.id);
    counted.pruned_plan_entries += before - entries.size();
  };
  prune(plan.entries);
  for (auto& named : plan.named_plans.plans) prune(named.entries);
  CORE_TRY(save_workspace(*this, counted.pruned_plan_entries > 0 ? SaveOptions::with_plan(plan) : SaveOptions{}));
  if (deletion) *deletion = counted;
  return removed;
}

}  // namespace model::workspace
