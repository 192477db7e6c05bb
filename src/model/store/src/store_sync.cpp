#include "model/store/store_sync.hpp"

#include <stdlib.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <thread>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "core/fs.hpp"
#include "core/time.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/store_merge.hpp"
#include "git/store_remote.hpp"
#include "git/store_snapshot.hpp"
#include "model/records/issue_id_grammar.hpp"
#include "model/store/record_merge.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_lock.hpp"
#include "model/store/store_read_blobs.hpp"
#include "model/store/store_io.hpp"
#include "write_plan.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStoreMetaPath = ".kavel/store.meta";

std::optional<StoreMeta> decode(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  auto text = zstd_decompress(*bytes);
  if (!text) return std::nullopt;
  auto meta = read_store_meta_text(*text, kStoreMetaPath);
  if (!meta) return std::nullopt;
  return *meta;
}

// `git -C <root> <args>` under the local limit with an optional private
// index: the trimmed output, or "git <arg> failed: <stderr>".
core::Result<std::string> git_in(const std::string& root, const std::vector<std::string>& args,
                                 const fs::path& index = {}) {
  git::GitCommand command = git::git_command();
  command.args.insert(command.args.end(), {"-C", root});
  command.args.insert(command.args.end(), args.begin(), args.end());
  if (!index.empty()) command.env.emplace_back("GIT_INDEX_FILE", index.string());
  CORE_TRY_ASSIGN(run, git::run_git_bounded(command, args.front()));
  if (run.exit_code != 0) return core::fail("git " + args.front() + " failed: " + git::trimmed(run.err));
  return git::trimmed(run.out);
}

// A scratch folder of this user, removed with its content.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    std::string pattern = (core::temporary_folder() / "kavel-store-renumber-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

std::set<std::string> added_issue_shards(const std::string& root, const std::string& base, const std::string& side) {
  std::set<std::string> out;
  auto listed = git_in(root, {"diff", "--name-only", "--no-renames", "--diff-filter=A", base, side, "--",
                              ".kavel/records/issues/"});
  if (!listed) return out;
  std::istringstream in(*listed);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

// One side of a merge, checked out into a scratch folder and loaded.
struct SideStore {
  std::string commit;
  fs::path dir;  // holds .kavel
  ProjectStore loaded, store;
  std::vector<std::pair<std::string, std::string>> renamed;  // old id, new id
};

core::Status check_out_side(const std::string& root, SideStore& side) {
  git::PrivateIndex index("kavel-store-checkout");
  CORE_TRY(git_in(root, {"read-tree", side.commit}, index.path()));
  CORE_TRY(git_in(root, {"checkout-index", "-a", "-f", "--prefix=" + side.dir.string() + "/"}, index.path()));
  CORE_TRY_ASSIGN(loaded, load_store_at_dir(side.dir, side.dir / ".kavel"));
  CORE_TRY(check_store_writable(loaded));
  side.loaded = loaded;
  side.store = std::move(loaded);
  return {};
}

const IssueRecord* issue_at(const SideStore& side, const std::string& path) {
  for (const auto& issue : side.store.issues.entries)
    if ((shard_record_path(side.dir / ".kavel", RecordKind::Issues, issue.issue_id).lexically_relative(side.dir))
            .generic_string() == path)
      return &issue;
  return nullptr;
}

// The exact creation time; a record without a readable one counts as the
// latest.
core::Timestamp created_at(const IssueRecord& issue) {
  if (issue.recorded_at)
    if (auto at = core::parse_rfc3339(*issue.recorded_at)) return *at;
  return core::Timestamp::max();
}

core::Result<std::string> commit_renumbered(const std::string& root, SideStore& side) {
  CORE_TRY(write_store_guarded(side.dir / ".kavel", &side.loaded, side.store));
  CORE_TRY_ASSIGN(tree, git::write_store_tree_into(root, side.dir));
  std::string ids;
  for (const auto& [from, to] : side.renamed) ids += (ids.empty() ? "" : ", ") + from + " -> " + to;
  return git::commit_store_tree(root, tree, {side.commit},
                                "chore(kavel): renumber issues filed under one id on two clones (" + ids + ")");
}

}  // namespace

namespace {

// Every reference of an issue record to another issue, as `visit(ref)`.
template <class Issue, class Visit>
void for_each_issue_ref(Issue& issue, Visit&& visit) {
  for (auto& r : issue.links) visit(r);
  for (auto& r : issue.depends_on) visit(r);
  for (auto& r : issue.decomposed_into) visit(r);
  if (issue.decomposed_from) visit(*issue.decomposed_from);
  if (issue.superseded_by) visit(*issue.superseded_by);
}

bool names_local_issue(const IssueRef& ref, std::string_view id) { return ref.is_local() && ref.issue_id == id; }

}  // namespace

void rename_issue_in_store(ProjectStore& store, std::string_view old_id, std::string_view new_id) {
  auto ref = [&](IssueRef& r) {
    if (names_local_issue(r, old_id)) r.issue_id = std::string(new_id);
  };
  for (auto& issue : store.issues.entries) {
    if (issue.issue_id == old_id) issue.issue_id = std::string(new_id);
    for_each_issue_ref(issue, ref);
  }
  auto entries = [&](std::vector<PlanEntryStore>& list) {
    for (auto& e : list)
      if (e.project_key == "local" && e.issue_id == old_id) e.issue_id = std::string(new_id);
  };
  entries(store.plan.entries);
  for (auto& plan : store.named_plans.plans) entries(plan.entries);
  if (store.metadata.current_focus_issue_id == old_id) store.metadata.current_focus_issue_id = std::string(new_id);
  for (auto& decision : store.decisions.entries)
    for (auto& id : decision.related_issues)
      if (id == old_id) id = std::string(new_id);
}

bool issue_record_names_issue(const IssueRecord& issue, std::string_view id) {
  bool named = issue.issue_id == id;
  for_each_issue_ref(issue, [&](const IssueRef& r) { named = named || names_local_issue(r, id); });
  return named;
}

core::Result<std::pair<std::string, std::string>> renumber_twin_issues(const std::string& root,
                                                                      const std::string& local,
                                                                      const std::string& remote,
                                                                      std::vector<std::string>* notes,
                                                                      std::vector<Renumbering>* renumbered) {
  auto base = git_in(root, {"merge-base", local, remote});
  if (!base) return std::pair{local, remote};
  auto ours = added_issue_shards(root, *base, local), theirs = added_issue_shards(root, *base, remote);
  std::vector<std::string> twins;
  for (const auto& path : ours)
    if (theirs.contains(path) && git_in(root, {"rev-parse", local + ":" + path}) != git_in(root, {"rev-parse", remote + ":" + path}))
      twins.push_back(path);
  if (twins.empty()) return std::pair{local, remote};

  ScratchDir scratch;
  if (scratch.path.empty()) return core::fail("Failed to create a scratch folder to renumber issues in");
  SideStore sides[2];
  sides[0].commit = local;
  sides[0].dir = scratch.path / "local";
  sides[1].commit = remote;
  sides[1].dir = scratch.path / "remote";
  for (auto& side : sides) CORE_TRY(check_out_side(root, side));

  std::map<std::string, std::uint32_t> highest;  // prefix -> number, over both sides
  for (const auto& side : sides)
    for (const auto& issue : side.store.issues.entries)
      if (auto id = parse_issue_id(issue.issue_id)) highest[id->first] = std::max(highest[id->first], id->second);
  for (const auto& path : twins) {
    const IssueRecord* mine = issue_at(sides[0], path);
    const IssueRecord* other = issue_at(sides[1], path);
    if (!mine || !other) continue;
    // The later filing takes a new number; on equal times the one not yet
    // on origin does.
    const bool local_later = !(created_at(*mine) < created_at(*other));
    SideStore& side = sides[local_later ? 0 : 1];
    const IssueRecord& later = local_later ? *mine : *other;
    auto id = parse_issue_id(later.issue_id);
    if (!id || highest[id->first] == std::numeric_limits<std::uint32_t>::max())
      return core::fail("No issue number left to renumber " + later.issue_id);
    const std::string old_id = later.issue_id, title = later.title;
    const std::string new_id = format_issue_id(id->first, ++highest[id->first]);
    rename_issue_in_store(side.store, old_id, new_id);
    side.renamed.emplace_back(old_id, new_id);
    if (renumbered) renumbered->push_back({old_id, new_id, local_later});
    if (notes)
      notes->push_back(old_id + " was filed on two clones; the later one, \"" + title + "\" (" +
                       (local_later ? "this clone's" : "origin's") + "), is now " + new_id + ".");
  }
  std::pair<std::string, std::string> out{local, remote};
  for (int i = 0; i < 2; ++i) {
    if (sides[i].renamed.empty()) continue;
    CORE_TRY_ASSIGN(commit, commit_renumbered(root, sides[i]));
    (i == 0 ? out.first : out.second) = commit;
  }
  return out;
}

namespace {

// Fields two clones each change on their own, merged as one value: the focus
// with when it was set, the last export with its hashes.
constexpr std::string_view kFocusGroup = "\x01focus";
constexpr std::string_view kExportGroup = "\x01export";
struct MetadataGroup {
  std::string_view name;
  std::array<std::string_view, 3> keys;  // empty names unused
};
constexpr MetadataGroup kMetadataGroups[] = {
    {kFocusGroup, {"current_focus_issue_id", "current_focus_set_at", ""}},
    {kExportGroup, {"content_hash", "last_export_at", "last_export_hash"}}};

toml::Value* child(toml::Value& table, std::string_view key) { return table.is_table() ? table.find(key) : nullptr; }

void group_metadata(toml::Value& tree) {
  toml::Value* metadata = child(tree, "metadata");
  if (!metadata) return;
  for (const auto& [group, keys] : kMetadataGroups) {
    toml::Value together = toml::Value::make_sorted_table();
    for (std::string_view key : keys) {
      if (key.empty()) continue;
      auto it = std::find_if(metadata->entries.begin(), metadata->entries.end(), [&](const auto& e) { return e.key == key; });
      if (it == metadata->entries.end()) continue;
      together.insert(it->key, std::move(it->value));
      metadata->entries.erase(it);
    }
    metadata->insert(std::string(group), std::move(together));
  }
}

void spread_metadata(toml::Value& tree) {
  toml::Value* metadata = child(tree, "metadata");
  if (!metadata) return;
  for (const auto& [group, keys] : kMetadataGroups) {
    auto it = std::find_if(metadata->entries.begin(), metadata->entries.end(), [&](const auto& e) { return e.key == group; });
    if (it == metadata->entries.end()) continue;
    toml::Value together = std::move(it->value);
    metadata->entries.erase(it);
    for (auto& entry : together.entries) metadata->insert(entry.key, std::move(entry.value));
  }
}

FieldMerge store_meta_rule(std::string_view path) {
  if (path == "labels.entries") return {FieldRule::Keyed, "key"};
  if (path == "documents.entries") return {FieldRule::Keyed, "document_id"};
  if (path == "linked_projects.entries") return {FieldRule::Keyed, "project_id"};
  if (path == "home_hero_activity.entries") return {FieldRule::Keyed, "operation_id"};
  if (path == "home_hero_activity.entries[]") return {FieldRule::Latest, "recorded_at"};
  if (path == "schema.schema_version" || path == "schema.min_supported_reader_version" ||
      path == "schema.wire_format_version" || path == "project.updated_at" || path == "charter.updated_at" ||
      path.starts_with("metadata.issue_id_high_water."))
    return {FieldRule::Largest, {}};
  if (path == std::string("metadata.") + std::string(kFocusGroup)) return {FieldRule::Latest, "current_focus_set_at"};
  if (path == std::string("metadata.") + std::string(kExportGroup)) return {FieldRule::Latest, "last_export_at"};
  if (path == "version_config" || path == "work_style" || path == "scope_enforcement") return {FieldRule::Whole, {}};
  return {};
}

// The store-wide fields but the plans (merged by entry afterwards) and the
// generation (moved past both sides).
toml::Value meta_tree(StoreMeta meta) {
  meta.plan = {};
  meta.named_plans = {};
  meta.metadata.generation = 0;
  toml::Value tree = store_meta_to_toml_value(meta);
  group_metadata(tree);
  return tree;
}

}  // namespace

StoreMetaMerge merge_store_meta_fields(const StoreMeta& base, const StoreMeta& ours, const StoreMeta& theirs,
                                       git::MergePreference prefer) {
  StoreMetaMerge result;
  const toml::Value b = meta_tree(base);
  MergedValue merged = merge_values(&b, meta_tree(ours), meta_tree(theirs), store_meta_rule, prefer);
  result.conflicts = std::move(merged.conflicts);
  for (auto& conflict : result.conflicts) {
    for (std::string_view group : {kFocusGroup, kExportGroup})
      if (auto at = conflict.field.find(group); at != std::string::npos)
        conflict.field.replace(at, group.size(), group == kFocusGroup ? "focus" : "last export");
  }
  spread_metadata(merged.value);
  auto read = store_meta_from_content(merged.value);
  if (!read) {
    result.conflicts.push_back({"store.meta", "(unreadable merge)", toml::render_report(read.error())});
    return result;
  }
  StoreMeta out = std::move(*read);
  std::uint64_t top = std::max(ours.metadata.generation, theirs.metadata.generation);
  out.metadata.generation = top == std::numeric_limits<std::uint64_t>::max() ? top : top + 1;

  // Plan fields merge by entry, the way a store write merges them with a
  // store.meta that moved on disk: the store's own merge sees "ours" as the
  // write and "theirs" as the file, all other fields already settled.
  StoreMeta pb = out, po = out, pt = out;
  pb.plan = base.plan, pb.named_plans = base.named_plans;
  po.plan = ours.plan, po.named_plans = ours.named_plans;
  pt.plan = theirs.plan, pt.named_plans = theirs.named_plans;
  if (auto plans = merge_store_meta(pb, po, pt)) {
    out.plan = plans->plan;
    out.named_plans = plans->named_plans;
  } else {
    result.conflicts.push_back({"plans", "changed here", "changed on the other side"});
    const StoreMeta& winner = prefer == git::MergePreference::Theirs ? theirs : ours;
    out.plan = winner.plan;
    out.named_plans = winner.named_plans;
  }
  if (result.conflicts.empty() || prefer != git::MergePreference::None) result.merged = std::move(out);
  return result;
}

std::optional<StoreMeta> merge_store_meta_versions(const StoreMeta& base, const StoreMeta& ours,
                                                   const StoreMeta& theirs, git::MergePreference prefer) {
  return merge_store_meta_fields(base, ours, theirs, prefer).merged;
}

namespace {

std::string conflict_line(const FieldConflict& conflict) {
  return conflict.field + ": mine " + conflict.ours + ", remote " + conflict.theirs;
}

}  // namespace

git::StoreMergeHook store_merge_hook(std::vector<std::string>* notes, std::vector<Renumbering>* renumbered) {
  git::StoreMergeHook hook;
  hook.prepare = [notes, renumbered](const std::string& root, const std::string& local, const std::string& remote) {
    return renumber_twin_issues(root, local, remote, notes, renumbered);
  };
  hook.handles = [](std::string_view path) { return path == kStoreMetaPath || is_record_shard_path(path); };
  hook.merge = [](std::string_view path, const std::optional<std::string>& base, const std::optional<std::string>& ours,
                  const std::optional<std::string>& theirs,
                  git::MergePreference prefer) -> std::optional<std::string> {
    if (path != kStoreMetaPath) return merge_record_file(path, base, ours, theirs, prefer).bytes;
    auto b = decode(base), o = decode(ours), t = decode(theirs);
    // A side that cannot be read is never silently replaced.
    if (!o || !t) return std::nullopt;
    auto merged = merge_store_meta_fields(b ? *b : StoreMeta{}, *o, *t, prefer).merged;
    if (!merged) return std::nullopt;
    auto bytes = encode_store_meta_file(std::string(kStoreMetaPath), *merged);
    if (!bytes) return std::nullopt;
    return *bytes;
  };
  hook.explain = [](std::string_view path, const std::optional<std::string>& base,
                    const std::optional<std::string>& ours,
                    const std::optional<std::string>& theirs) -> std::vector<std::string> {
    std::vector<FieldConflict> conflicts;
    if (path != kStoreMetaPath) {
      conflicts = merge_record_file(path, base, ours, theirs, git::MergePreference::None).conflicts;
    } else if (auto b = decode(base), o = decode(ours), t = decode(theirs); o && t) {
      conflicts = merge_store_meta_fields(b ? *b : StoreMeta{}, *o, *t, git::MergePreference::None).conflicts;
    }
    std::vector<std::string> lines;
    for (const auto& conflict : conflicts) lines.push_back(conflict_line(conflict));
    return lines;
  };
  return hook;
}

namespace {

std::mutex& gate_notes_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& gate_notes() {
  static std::vector<std::string> notes;
  return notes;
}
std::function<void(const std::string&)>& gate_note_sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}
bool& gate_merged() {
  static bool merged = false;
  return merged;
}

core::Result<git::StoreReconcile> run_gate(const fs::path& path, const git::ReconcileOptions& options) {
  std::vector<std::string> notes;
  auto gate = git::reconcile_store(path, store_merge_hook(&notes), options);
  std::lock_guard hold(gate_notes_mutex());
  if (gate && gate->merged) gate_merged() = true;
  if (gate_note_sink())
    for (const auto& note : notes) gate_note_sink()(note);
  else
    gate_notes().insert(gate_notes().end(), notes.begin(), notes.end());
  return gate;
}

// A pause of about `pause`, drawn from its upper half so that clones that
// lost one race do not meet again in the next.
std::chrono::milliseconds jittered(std::chrono::milliseconds pause) {
  thread_local std::minstd_rand draw(static_cast<std::uint32_t>(
      std::chrono::steady_clock::now().time_since_epoch().count() ^ (static_cast<long long>(::getpid()) << 16)));
  const auto half = pause.count() / 2;
  return std::chrono::milliseconds(half + static_cast<long long>(draw() % static_cast<std::uint32_t>(half + 1)));
}

// Origin refused the push because its store moved on: a sync pass fetches,
// merges and pushes, again after a pause while other clones keep winning
// the race, until the push lands or the publish bound is spent; then the
// working store follows the merged ref.
core::Status sync_after_stale_push(const fs::path& workspace, StorePublish& out) {
  if (!push_rejected_as_stale(out.outcome)) return {};
  auto git_root = git::find_git_root(workspace);
  if (!git_root) return {};
  const fs::path store_root = git::resolve_store_root(*git_root);
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + store_publish_bound();
  for (std::uint32_t round = 1;; ++round) {
    const auto fetched_before = git::read_store_ref_id(store_root, git::kSyncTrackingRef);
    CORE_TRY_ASSIGN(synced, sync_store(store_root.string(), &out.notes, &out.renumbered));
    out.outcome = synced;
    out.rounds = round;
    if (!push_rejected_as_stale(synced)) break;
    // Refused again though the fetch brought nothing new: no other clone is
    // racing this one, and the refusal has a cause a fetch cannot settle.
    if (git::read_store_ref_id(store_root, git::kSyncTrackingRef) == fetched_before) break;
    const auto pause = jittered(git::store_sync_backoff(round));
    if (std::chrono::steady_clock::now() + pause >= deadline) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      out.outcome.reason = "still losing the race to other clones' pushes after " + std::to_string(round) +
                           " merge(s) in " + std::to_string(spent.count()) + " ms; the change is committed here and " +
                           "the next store command publishes it. Last refusal: " + synced.reason;
      break;
    }
    std::this_thread::sleep_for(pause);
  }
  CORE_TRY(reconcile_working_store(store_root));
  return {};
}

}  // namespace

std::vector<std::string> take_gate_notes() {
  std::lock_guard hold(gate_notes_mutex());
  return std::exchange(gate_notes(), {});
}

void set_gate_note_sink(std::function<void(const std::string& note)> sink) {
  std::lock_guard hold(gate_notes_mutex());
  gate_note_sink() = std::move(sink);
}

bool take_gate_merge() {
  std::lock_guard hold(gate_notes_mutex());
  return std::exchange(gate_merged(), false);
}

namespace {

// Where the refs a gate looks at stood.
struct GateRefs {
  std::optional<std::string> tip, marker, origin, sync;
  friend bool operator==(const GateRefs&, const GateRefs&) = default;
};

GateRefs gate_refs(const fs::path& store_root) {
  return GateRefs{git::read_store_ref_id(store_root, git::kStoreRef), git::read_store_base_marker(store_root),
                  git::read_store_ref_id(store_root, git::kOriginTrackingRef),
                  git::read_store_ref_id(store_root, git::kSyncTrackingRef)};
}

struct SettledGate {
  GateRefs refs;
  git::StoreDrift drift;
};

std::mutex& settled_gates_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, SettledGate>& settled_gates() {
  static std::map<std::string, SettledGate> gates;
  return gates;
}

// Remembers a gate that left nothing to settle, or forgets the store's last.
void note_gate(const fs::path& store_root, const git::ReconcileOptions& options,
               const core::Result<git::StoreReconcile>& gate) {
  std::optional<SettledGate> settled;
  if (gate && !options.side && !options.capture && gate->conflicts.empty() && !gate->merge_error && !gate->merged &&
      gate->resolved.empty() && (gate->drift == git::StoreDrift::InSync || gate->drift == git::StoreDrift::Ahead)) {
    GateRefs refs = gate_refs(store_root);
    if (refs.tip && refs.marker == refs.tip) settled = SettledGate{std::move(refs), gate->drift};
  }
  std::lock_guard hold(settled_gates_mutex());
  if (settled) settled_gates().insert_or_assign(store_root.string(), std::move(*settled));
  else settled_gates().erase(store_root.string());
}

// Snapshots one after another on top of the tip a gate settled.
constexpr int kSnapshotsOverASettledGate = 16;

// Whether the gate that left the refs at `last` still holds with them at
// `now`: the ref and its base marker where it left them or moved on
// together through commits of one parent each (snapshots of this checkout:
// another checkout's snapshot leaves this marker behind), the fetched tip
// where it was, and origin's tracked tip where it was or on one of those
// commits (a push of them). The marker on the tip says the working store is
// on the ref or ahead of it, and the ref is behind neither remote tip: the
// gate would find nothing to settle.
bool gate_still_settled(const fs::path& store_root, const GateRefs& last, const GateRefs& now) {
  if (now == last) return true;
  if (!last.tip || !now.tip || now.marker != now.tip || now.sync != last.sync) return false;
  std::vector<std::string> on_the_way{*last.tip};
  if (now.tip != last.tip) {
    auto since = git::store_commits_since(store_root, *last.tip, *now.tip, kSnapshotsOverASettledGate);
    if (!since) return false;
    on_the_way.insert(on_the_way.end(), since->begin(), since->end());
  }
  return now.origin == last.origin || (now.origin && std::ranges::find(on_the_way, *now.origin) != on_the_way.end());
}

}  // namespace

namespace {

// Materialising the store ref writes back only files that decode as the
// store files they name.
const bool store_file_check_set = [] {
  git::set_store_file_check([](const std::string& relative, std::string_view bytes) {
    return store_file_problem(relative, bytes, fs::path(".kavel") / relative);
  });
  return true;
}();

}  // namespace

core::Result<git::StoreReconcile> reconcile_working_store(const fs::path& path, const git::ReconcileOptions& options) {
  auto git_root = git::find_git_root(path);
  if (!git_root) return run_gate(path, options);
  // The gate may rewrite the working store: it does so while no local writer
  // is half way through writing it, or the rewrite would remove a record
  // file written after the gate looked.
  const fs::path store_root = git::resolve_store_root(*git_root);
  const fs::path store_dir = store_root / ".kavel";
  std::error_code ec;
  if (!fs::is_directory(store_dir, ec)) return run_gate(path, options);
  auto gate = with_whole_store_hold(store_dir, [&]() -> core::Result<git::StoreReconcile> {
    // The gate compares what the last write left: a write a killed writer
    // left half made is finished first.
    CORE_TRY(detail::finish_interrupted_write(store_dir));
    return run_gate(path, options);
  });
  note_gate(store_root, options, gate);
  return gate;
}

core::Result<git::StoreReconcile> reconcile_working_store_before_write(const fs::path& path) {
  if (auto git_root = git::find_git_root(path)) {
    const fs::path store_root = git::resolve_store_root(*git_root);
    std::optional<SettledGate> last;
    {
      std::lock_guard hold(settled_gates_mutex());
      if (auto it = settled_gates().find(store_root.string()); it != settled_gates().end()) last = it->second;
    }
    // With the marker on the tip the working store can only be on the ref
    // or ahead of it, which needs nothing; the tracked tips unchanged since
    // they were last settled need nothing either. This process's own
    // commits and their pushes since then change neither.
    if (last) {
      GateRefs now = gate_refs(store_root);
      if (gate_still_settled(store_root, last->refs, now)) {
        git::StoreReconcile settled;
        settled.drift = last->drift;
        if (now != last->refs) {
          std::lock_guard hold(settled_gates_mutex());
          // Another gate meanwhile knows better.
          if (auto it = settled_gates().find(store_root.string());
              it != settled_gates().end() && it->second.refs == last->refs)
            it->second.refs = std::move(now);
        }
        return settled;
      }
    }
  }
  return reconcile_working_store(path);
}

std::string store_conflict_advice(const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& path : paths) joined += (joined.empty() ? "" : ", ") + path;
  return "same-record store conflicts between this clone and origin on " + joined +
         "; see them with `kavel resolve-store` and settle them with `kavel resolve-store keep-mine`, "
         "`take-remote` or `newest`";
}

std::chrono::milliseconds store_publish_bound() { return git::git_network_timeout(); }

bool StorePublish::published() const {
  using K = git::StoreSyncOutcome::Kind;
  return outcome.kind != K::Deferred && outcome.kind != K::Conflict && outcome.kind != K::Queued;
}

bool push_rejected_as_stale(const git::StoreSyncOutcome& outcome) { return git::push_lost_race(outcome); }

namespace {

// Whether there is an origin that lacks the local store ref's tip as far as
// this clone knows (a push records the tip it published on the tracking ref).
bool store_ref_unpublished(const fs::path& workspace) {
  auto git_root = git::find_git_root(workspace);
  if (!git_root) return false;
  const fs::path store_root = git::resolve_store_root(*git_root);
  const auto tip = git::read_store_ref_id(store_root, git::kStoreRef);
  return tip && git::read_store_ref_id(store_root, git::kOriginTrackingRef) != tip &&
         git::has_origin_remote(store_root.string());
}

}  // namespace

// The first words of the snapshot's refusal of a working store that is
// behind the ref it would commit onto.
constexpr std::string_view kSnapshotBehindRef = "Refusing to snapshot a store that is behind refs/kavel/store";

core::Result<StorePublish> commit_after_mutation(const fs::path& workspace, const std::string& message,
                                                 PublishMode mode) {
  using K = git::StoreSyncOutcome::Kind;
  // What this process read of the record shards spares the commit looking
  // at every one of them again.
  const fs::path store_dir = store_dir_for(workspace);
  // Half a write is never committed.
  CORE_TRY(finish_interrupted_store_write(store_dir));
  const bool foreground = mode == PublishMode::Foreground;
  auto snapshot = [&] {
    return git::snapshot_store_to_ref(workspace, message, foreground ? git::Publish::Foreground : git::Publish::Local,
                                      git::store_push_timeout(),
                                      [&] { return record_blobs_read_by_this_process(store_dir); });
  };
  auto attempt = snapshot();
  // Another writer of this clone may move the ref (a sync's merge) between
  // this write and its commit: the working store is then behind the ref.
  // It is brought up to the ref, this write's changes merged in as the gate
  // before every write does, and committed again.
  for (int again = 0; again < 3 && !attempt && attempt.error().message.starts_with(kSnapshotBehindRef); ++again) {
    CORE_TRY_ASSIGN(gate, reconcile_working_store_before_write(workspace));
    if (gate.merge_error || !gate.conflicts.empty()) break;
    attempt = snapshot();
  }
  CORE_TRY_ASSIGN(outcome, std::move(attempt));
  if (outcome.kind == K::UpToDate && store_ref_unpublished(workspace)) {
    if (foreground) return publish_store_change(workspace);
    outcome = git::StoreSyncOutcome::of(K::Queued);
  }
  if (!foreground) {
    if (outcome.kind == K::Queued)
      std::thread([workspace] { (void)publish_store_change(workspace); }).detach();
    return StorePublish{outcome, {}, 0, {}};
  }
  StorePublish out{outcome, {}, 0, {}};
  CORE_TRY(sync_after_stale_push(workspace, out));
  return out;
}

std::optional<std::string> unpublished_reason(const StorePublish& published) {
  using K = git::StoreSyncOutcome::Kind;
  if (published.outcome.kind == K::Conflict) return store_conflict_advice(published.outcome.paths);
  if (published.outcome.kind == K::Deferred) return published.outcome.reason;
  return std::nullopt;
}

core::Result<StorePublish> publish_store_change(const fs::path& workspace) {
  auto git_root = git::find_git_root(workspace);
  if (!git_root) return StorePublish{git::StoreSyncOutcome::of(git::StoreSyncOutcome::Kind::UpToDate), {}, 0, {}};
  const std::string root = git::resolve_store_root(*git_root).string();
  if (!git::has_origin_remote(root))
    return StorePublish{git::StoreSyncOutcome::of(git::StoreSyncOutcome::Kind::NoRemote), {}, 0, {}};
  CORE_TRY_ASSIGN(pushed, git::push_store_ref_with_retry(root, git::store_push_timeout()));
  StorePublish out{pushed, {}, 0, {}};
  CORE_TRY(sync_after_stale_push(workspace, out));
  return out;
}

core::Result<git::StoreSyncOutcome> sync_store(const std::string& root, std::vector<std::string>* notes,
                                               std::vector<Renumbering>* renumbered) {
  return git::sync_store_ref(root, store_merge_hook(notes, renumbered));
}

std::string final_issue_id(const StorePublish& published, const std::string& id) {
  std::string now = id;
  // A retried merge can renumber the same filing again.
  for (const auto& step : published.renumbered)
    if (step.this_clone && step.old_id == now) now = step.new_id;
  return now;
}

core::Result<std::vector<std::string>> preview_store_resolution(const std::string& root) {
  return git::store_resolution_preview(root, store_merge_hook());
}

core::Result<std::vector<git::StoreConflict>> preview_store_conflicts(const std::string& root) {
  return git::store_conflict_preview(root, store_merge_hook());
}

core::Result<git::StoreResolution> resolve_store(const std::string& root, git::StoreResolutionSide side,
                                                 std::vector<std::string>* notes) {
  return git::resolve_store_divergence(root, side, store_merge_hook(notes));
}

}  // namespace model::store
