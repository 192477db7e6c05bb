// store.meta merged with the one another writer saved since this writer's
// load: only the plan fields may differ, plan entries merge by entry and
// named plans field by field.
#include "model/store/sharded_store.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace model::store {

using namespace records;

namespace {

template <class T>
std::optional<T> merge_value(const T& b, const T& c, const T& d) {
  if (c == b) return d;
  if (d == b) return c;
  if (c == d) return d;
  return std::nullopt;
}

// Plan entries merge by entry: what one side added or removed is applied to
// the other side's list, provided at most one side reordered the entries
// both kept. Positions are renumbered in the merged order.
std::optional<std::vector<PlanEntryStore>> merge_plan_entries(std::vector<PlanEntryStore> b,
                                                              std::vector<PlanEntryStore> c,
                                                              std::vector<PlanEntryStore> d) {
  if (auto trivial = merge_value(b, c, d)) return trivial;
  for (auto* list : {&b, &c, &d}) std::ranges::stable_sort(*list, {}, &PlanEntryStore::sort_order);
  auto key = [](const PlanEntryStore& e) { return e.project_key + '\n' + e.issue_id; };
  auto keys = [&](const std::vector<PlanEntryStore>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(key(e));
    return out;
  };
  auto has = [](const std::vector<std::string>& list, const std::string& k) {
    return std::find(list.begin(), list.end(), k) != list.end();
  };
  const auto kb = keys(b), kc = keys(c), kd = keys(d);
  // The order of the entries `side` kept, against the base's order of them.
  auto reordered = [&](const std::vector<std::string>& side) {
    std::vector<std::string> in_base, in_side;
    for (const auto& k : kb)
      if (has(side, k)) in_base.push_back(k);
    for (const auto& k : side)
      if (has(kb, k)) in_side.push_back(k);
    return in_base != in_side;
  };
  // Applies what `changer` added and removed against the base to `onto`.
  auto apply = [&](const std::vector<PlanEntryStore>& onto, const std::vector<PlanEntryStore>& changer,
                   const std::vector<std::string>& kchanger) {
    std::vector<PlanEntryStore> out;
    std::vector<std::string> kout;
    for (const auto& e : onto)
      if (!(has(kb, key(e)) && !has(kchanger, key(e)))) {
        out.push_back(e);
        kout.push_back(key(e));
      }
    for (const auto& e : changer)
      if (!has(kb, key(e)) && !has(kout, key(e))) {
        out.push_back(e);
        kout.push_back(key(e));
      }
    return out;
  };
  std::vector<PlanEntryStore> merged;
  if (!reordered(kc)) merged = apply(d, c, kc);
  else if (!reordered(kd)) merged = apply(c, d, kd);
  else return std::nullopt;
  for (std::size_t i = 0; i < merged.size(); ++i) merged[i].sort_order = static_cast<std::uint32_t>(i);
  return merged;
}

// A named plan changed on both sides: its fields merge one by one, its
// entries by entry.
std::optional<NamedPlanRecord> merge_named_plan(const NamedPlanRecord& b, const NamedPlanRecord& c,
                                                const NamedPlanRecord& d) {
  NamedPlanRecord out = d;
  auto name = merge_value(b.name, c.name, d.name);
  auto archived = merge_value(b.archived, c.archived, d.archived);
  auto milestone = merge_value(b.milestone_id, c.milestone_id, d.milestone_id);
  auto entries = merge_plan_entries(b.entries, c.entries, d.entries);
  if (!name || !archived || !milestone || !entries) return std::nullopt;
  out.name = *name;
  out.archived = *archived;
  out.milestone_id = *milestone;
  out.entries = std::move(*entries);
  return out;
}

const NamedPlanRecord* find_plan(const std::vector<NamedPlanRecord>& plans, const std::string& id) {
  for (const auto& p : plans)
    if (p.plan_id == id) return &p;
  return nullptr;
}

std::optional<std::vector<NamedPlanRecord>> merge_named_plans(const std::vector<NamedPlanRecord>& b,
                                                              const std::vector<NamedPlanRecord>& c,
                                                              const std::vector<NamedPlanRecord>& d) {
  std::vector<std::string> ids;
  auto collect = [&](const std::vector<NamedPlanRecord>& plans) {
    for (const auto& p : plans)
      if (std::find(ids.begin(), ids.end(), p.plan_id) == ids.end()) ids.push_back(p.plan_id);
  };
  collect(d);
  collect(c);
  collect(b);
  std::vector<NamedPlanRecord> out;
  for (const auto& id : ids) {
    const NamedPlanRecord* pb = find_plan(b, id);
    const NamedPlanRecord* pc = find_plan(c, id);
    const NamedPlanRecord* pd = find_plan(d, id);
    if (pb) {
      if (pc && *pc == *pb) {
        if (pd) out.push_back(*pd);
      } else if (pc) {
        if (!pd) return std::nullopt;
        if (*pd == *pb) out.push_back(*pc);
        else if (*pd == *pc) out.push_back(*pd);
        else if (auto merged = merge_named_plan(*pb, *pc, *pd)) out.push_back(std::move(*merged));
        else return std::nullopt;
      } else if (pd && !(*pd == *pb)) {
        return std::nullopt;
      }
    } else if (pc) {
      if (!pd) out.push_back(*pc);
      else if (*pd == *pc) out.push_back(*pd);
      else return std::nullopt;
    } else if (pd) {
      out.push_back(*pd);
    }
  }
  return out;
}

StoreMeta without_plan_fields(StoreMeta meta) {
  meta.plan.entries.clear();
  meta.named_plans.plans.clear();
  meta.named_plans.active_plan_id.reset();
  meta.metadata.generation = 0;
  meta.metadata.issue_id_high_water.clear();
  return meta;
}

// The highest number given per prefix only grows: both writers' marks are
// kept, the larger of the two for a prefix both moved.
std::map<std::string, std::uint32_t> merged_high_water(const std::map<std::string, std::uint32_t>& current,
                                                      const std::map<std::string, std::uint32_t>& on_disk) {
  std::map<std::string, std::uint32_t> out = on_disk;
  for (const auto& [prefix, mark] : current) {
    auto& kept = out[prefix];
    kept = std::max(kept, mark);
  }
  return out;
}

}  // namespace

StoreMeta store_meta_from_store(const ProjectStore& store) { return store_meta_from_project_store(store); }

std::optional<StoreMeta> merge_store_meta(const StoreMeta& base, const StoreMeta& current, const StoreMeta& on_disk) {
  if (!(without_plan_fields(base) == without_plan_fields(current))) return std::nullopt;
  StoreMeta out = on_disk;
  auto entries = merge_plan_entries(base.plan.entries, current.plan.entries, on_disk.plan.entries);
  if (!entries) return std::nullopt;
  out.plan.entries = std::move(*entries);
  auto plans = merge_named_plans(base.named_plans.plans, current.named_plans.plans, on_disk.named_plans.plans);
  if (!plans) return std::nullopt;
  out.named_plans.plans = std::move(*plans);
  auto active = merge_value(base.named_plans.active_plan_id, current.named_plans.active_plan_id,
                            on_disk.named_plans.active_plan_id);
  if (!active) return std::nullopt;
  out.named_plans.active_plan_id = std::move(*active);
  out.metadata.issue_id_high_water =
      merged_high_water(current.metadata.issue_id_high_water, on_disk.metadata.issue_id_high_water);
  return out;
}

}  // namespace model::store
