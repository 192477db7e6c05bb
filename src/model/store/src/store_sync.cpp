#include "model/store/store_sync.hpp"

#include <limits>

#include "model/store/sharded_store.hpp"
#include "model/store/store_files.hpp"

namespace model {

namespace {

constexpr std::string_view kStoreMetaPath = ".kavel/store.meta";

// The side that changed a value wins; equal changes agree; different
// changes conflict unless a side is preferred.
template <class T>
bool merge3(const T& base, const T& ours, const T& theirs, git::MergePreference prefer, T& out) {
  if (ours == theirs || theirs == base) {
    out = ours;
    return true;
  }
  if (ours == base) {
    out = theirs;
    return true;
  }
  if (prefer == git::MergePreference::None) return false;
  out = prefer == git::MergePreference::Ours ? ours : theirs;
  return true;
}

std::optional<StoreMeta> decode(const std::optional<std::string>& bytes) {
  if (!bytes) return std::nullopt;
  auto text = zstd_decompress(*bytes);
  if (!text) return std::nullopt;
  auto meta = read_store_meta_text(*text, kStoreMetaPath);
  if (!meta) return std::nullopt;
  return *meta;
}

}  // namespace

std::optional<StoreMeta> merge_store_meta_versions(const StoreMeta& base, const StoreMeta& ours,
                                                   const StoreMeta& theirs, git::MergePreference prefer) {
  StoreMeta out;
  bool ok = merge3(base.schema, ours.schema, theirs.schema, prefer, out.schema) &&
            merge3(base.project, ours.project, theirs.project, prefer, out.project) &&
            merge3(base.labels, ours.labels, theirs.labels, prefer, out.labels) &&
            merge3(base.documents, ours.documents, theirs.documents, prefer, out.documents) &&
            merge3(base.linked_projects, ours.linked_projects, theirs.linked_projects, prefer, out.linked_projects) &&
            merge3(base.version_config, ours.version_config, theirs.version_config, prefer, out.version_config) &&
            merge3(base.version_history, ours.version_history, theirs.version_history, prefer, out.version_history) &&
            merge3(base.roadmap, ours.roadmap, theirs.roadmap, prefer, out.roadmap) &&
            merge3(base.home_hero_activity, ours.home_hero_activity, theirs.home_hero_activity, prefer,
                   out.home_hero_activity) &&
            merge3(base.model_tier_map, ours.model_tier_map, theirs.model_tier_map, prefer, out.model_tier_map) &&
            merge3(base.work_style, ours.work_style, theirs.work_style, prefer, out.work_style) &&
            merge3(base.scope_enforcement, ours.scope_enforcement, theirs.scope_enforcement, prefer,
                   out.scope_enforcement) &&
            merge3(base.charter, ours.charter, theirs.charter, prefer, out.charter);
  if (!ok) return std::nullopt;
  const auto& bm = base.metadata;
  const auto& om = ours.metadata;
  const auto& tm = theirs.metadata;
  auto& m = out.metadata;
  ok = merge3(bm.content_hash, om.content_hash, tm.content_hash, prefer, m.content_hash) &&
       merge3(bm.last_export_at, om.last_export_at, tm.last_export_at, prefer, m.last_export_at) &&
       merge3(bm.last_export_hash, om.last_export_hash, tm.last_export_hash, prefer, m.last_export_hash) &&
       merge3(bm.current_focus_issue_id, om.current_focus_issue_id, tm.current_focus_issue_id, prefer,
              m.current_focus_issue_id) &&
       merge3(bm.notes, om.notes, tm.notes, prefer, m.notes);
  if (!ok) return std::nullopt;
  std::uint64_t top = std::max(om.generation, tm.generation);
  m.generation = top == std::numeric_limits<std::uint64_t>::max() ? top : top + 1;

  // Plan fields merge by entry, the way a store write merges them with a
  // store.meta that moved on disk: the store's own merge sees "ours" as the
  // write and "theirs" as the file, all other fields already settled.
  StoreMeta b = out, o = out, t = out;
  b.plan = base.plan, b.named_plans = base.named_plans;
  o.plan = ours.plan, o.named_plans = ours.named_plans;
  t.plan = theirs.plan, t.named_plans = theirs.named_plans;
  if (auto merged = merge_store_meta(b, o, t)) {
    out.plan = merged->plan;
    out.named_plans = merged->named_plans;
    return out;
  }
  if (prefer == git::MergePreference::None) return std::nullopt;
  const StoreMeta& winner = prefer == git::MergePreference::Ours ? ours : theirs;
  out.plan = winner.plan;
  out.named_plans = winner.named_plans;
  return out;
}

git::StoreMergeHook store_merge_hook() {
  git::StoreMergeHook hook;
  hook.handles = [](std::string_view path) { return path == kStoreMetaPath; };
  hook.merge = [](std::string_view, const std::optional<std::string>& base, const std::optional<std::string>& ours,
                  const std::optional<std::string>& theirs,
                  git::MergePreference prefer) -> std::optional<std::string> {
    auto b = decode(base), o = decode(ours), t = decode(theirs);
    // A side that cannot be read is never silently replaced.
    if (!o || !t) return std::nullopt;
    auto merged = merge_store_meta_versions(b ? *b : StoreMeta{}, *o, *t, prefer);
    if (!merged) return std::nullopt;
    auto bytes = encode_store_meta_file(std::string(kStoreMetaPath), *merged);
    if (!bytes) return std::nullopt;
    return *bytes;
  };
  return hook;
}

core::Result<git::StoreSyncOutcome> sync_store(const std::string& root) {
  return git::sync_store_ref(root, store_merge_hook());
}

core::Result<std::vector<std::string>> preview_store_resolution(const std::string& root) {
  return git::store_resolution_preview(root, store_merge_hook());
}

core::Result<git::StoreResolution> resolve_store(const std::string& root, git::StoreResolutionSide side) {
  return git::resolve_store_divergence(root, side, store_merge_hook());
}

}  // namespace model
