// Discovery and per-file analysis of the generate run: the source walk, one
// analysis per file on a pool of workers, and the cards grouped by layer.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "core/fs.hpp"
#include "lorvex_analysis/file_analysis.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/describe.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/regular_file.hpp"
#include "core/worker_pool.hpp"
#include "pipeline/analysis_cache.hpp"
#include "pipeline/pipeline.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/symbols.hpp"
#include "varn_ast/taxonomy.hpp"

namespace lorvex::pipeline {
namespace {

std::string_view file_name(std::string_view p) {
  auto s = p.rfind('/');
  return s == std::string_view::npos ? p : p.substr(s + 1);
}
std::string_view file_stem(std::string_view p) {
  auto n = file_name(p);
  auto d = n.rfind('.');
  return d == std::string_view::npos || d == 0 ? n : n.substr(0, d);
}

bool has_component(std::string_view path, std::initializer_list<std::string_view> names) {
  std::size_t start = 0;
  while (start < path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) break;  // the file name itself is not a folder
    auto comp = path.substr(start, end - start);
    for (auto n : names)
      if (comp == n) return true;
    start = end + 1;
  }
  return false;
}

// The legend of the map: what each card tag means.
std::vector<LegendEntry> default_legend() {
  return {{"ENTRY", "Application entry point"},
          {"CORE", "Core domain logic"},
          {"TYPE", "Type and data definitions"},
          {"UTIL", "Shared utility"}};
}

KeptHeapHooks kept_hooks;

// Moves `values` into the thread's kept heap (as copies made there) when
// one is installed.
// The original is destroyed and the copy moved into its place: a move
// assignment would leave a string's buffer where the copy is short enough
// to be held in place.
template <class T>
void copy_in_place(T& value) {
  auto kept = value;
  std::destroy_at(&value);
  std::construct_at(&value, std::move(kept));
}

template <class... T>
void move_to_kept_heap(T&... values) {
  if (!kept_hooks.enter) return;
  kept_hooks.enter();
  (copy_in_place(values), ...);
  kept_hooks.leave();
}

// The same for a record, with its text and calls in the thread's brief heap
// when there is one.
template <class... T>
void move_record_to_kept_heap(FileRecord& record, T&... values) {
  if (!kept_hooks.enter) return;
  PackedText text = std::move(record.packed);
  KeptCalls calls = std::move(record.kept_calls);
  record.packed = PackedText();
  record.kept_calls = KeptCalls();
  move_to_kept_heap(record, values...);
  if (kept_hooks.enter_brief) kept_hooks.enter_brief();
  else kept_hooks.enter();
  copy_in_place(text);
  copy_in_place(calls);
  kept_hooks.leave();
  record.packed = std::move(text);
  record.kept_calls = std::move(calls);
}

}  // namespace

void set_kept_heap_hooks(const KeptHeapHooks& hooks) { kept_hooks = hooks; }

void collect_freed_memory() {
  if (!kept_hooks.collect) return;
  kept_hooks.collect();
  core::run_on_every_worker(kept_hooks.collect);
}

void collect_own_freed_memory() {
  if (kept_hooks.collect) kept_hooks.collect();
}

PagesHandedBackAtOnce::PagesHandedBackAtOnce() {
  if (kept_hooks.hand_back_at_once) kept_hooks.hand_back_at_once(true);
}

PagesHandedBackAtOnce::~PagesHandedBackAtOnce() {
  if (kept_hooks.hand_back_at_once) kept_hooks.hand_back_at_once(false);
}

std::string layer_name(std::uint8_t number) {
  switch (number) {
    case 0: return "Config";
    case 1: return "Domain (Engine)";
    case 2: return "Adapters / Infra";
    case 3: return "App / Entrypoints";
    default: return "Tests";
  }
}

std::uint8_t layer_for_path(std::string_view rel) {
  switch (classify_file_kind(rel)) {
    case PathClass::Test: return 4;
    case PathClass::Docs:
    case PathClass::Lockfile:
    case PathClass::Script:
    case PathClass::Asset:
    case PathClass::Generated: return 0;
    default: break;
  }
  auto stem = file_stem(rel);
  if (stem == "main" || stem == "index" || stem == "app" || stem == "cli" || stem == "__main__" ||
      has_component(rel, {"bin", "cmd", "app", "apps"}))
    return 3;
  if (has_component(rel, {"adapters", "adapter", "infra", "io", "net", "http", "db", "platform", "api", "ui", "server",
                          "client", "storage", "drivers", "arch"}))
    return 2;
  return 1;
}

std::size_t longest_line_bytes(std::string_view text) {
  std::size_t longest = 0;
  for (std::size_t at = 0; at < text.size();) {
    const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    longest = std::max(longest, end - at);
    at = end + 1;
  }
  return longest;
}

const core::FileStamp* WalkStamps::find(std::string_view path) const {
  const auto it = std::lower_bound(paths.begin(), paths.end(), path);
  if (it == paths.end() || *it != path) return nullptr;
  const auto& stamp = stamps[static_cast<std::size_t>(it - paths.begin())];
  return stamp ? &*stamp : nullptr;
}

FileEntriesResult build_file_entries(const std::filesystem::path& root, const Config& config, unsigned threads,
                                     const Progress& progress, bool pack_symbols, const KeptAnalyses& kept) {
  FileEntriesResult out;
  out.document.project_name = config.project_name;
  out.document.purpose = config.purpose;
  out.document.legend = default_legend();
  // The project's taxonomy, loaded once for the run, gives each file its
  // role, surface and behaviour tags.
  const varn_ast::ProjectTaxonomy taxonomy = varn_ast::load_project_taxonomy(root);
  // The stamps the last run recorded are read while the tree is walked:
  // on a large tree parsing their tens of thousands of lines would
  // otherwise follow the walk.
  std::future<std::shared_ptr<const RecordedStamps>> recorded_stamps;
  if (pack_symbols) recorded_stamps = core::run_beside([&root] { return read_recorded_stamps(root); });
  auto discovered = discover_sized_source_files(root, config);
  std::vector<std::string> paths;
  std::vector<std::optional<core::FileStamp>> walk_stamps;
  paths.reserve(discovered.size());
  walk_stamps.reserve(discovered.size());
  for (auto& file : discovered) {
    paths.push_back(std::move(file.path));
    walk_stamps.push_back(file.stamp);
  }

  // What a worker makes of one file: its card and layer ready to be moved
  // into the document. Its record and extras are made in place in their map
  // nodes, which exist from the start (the paths come sorted, so each goes
  // in at the end): the maps never change shape while the workers fill the
  // nodes, and the nodes of files that gave nothing are dropped at the end.
  // (The card is made by the worker too: a slot holds little until then.)
  struct Slot {
    std::unique_ptr<FileCard> card;
    std::uint8_t layer = 0;
    bool has_record = false;
    FactsTable::iterator record_node;
    CardExtrasTable::iterator extras_node;
    FileRecord* record = nullptr;
    CardExtras* extras = nullptr;
    std::string warning;  // printed once every file is done, in path order
  };
  std::vector<Slot> slots(paths.size());
  // The nodes are made on the pool, a range of paths at a time in tables of
  // their own, then moved into the result's in path order: on a large tree
  // making them (fresh pages of tens of megabytes) is most of what this
  // takes.
  {
    constexpr std::size_t kPathsInARange = 2048;
    const std::size_t ranges = (paths.size() + kPathsInARange - 1) / kPathsInARange;
    std::vector<FactsTable> records(ranges);
    std::vector<CardExtrasTable> extras(ranges);
    core::parallel_for(ranges, [&](std::size_t r) {
      const std::size_t end = std::min(paths.size(), (r + 1) * kPathsInARange);
      for (std::size_t i = r * kPathsInARange; i < end; ++i) {
        records[r].try_emplace(records[r].end(), paths[i]);
        extras[r].try_emplace(extras[r].end(), paths[i]);
      }
    });
    // Each range's nodes are in path order, so the next one to move is
    // always its table's first; the two tables are filled side by side.
    core::parallel_for(2, [&](std::size_t table) {
      for (std::size_t r = 0, i = 0; r < ranges; ++r) {
        const std::size_t end = std::min(paths.size(), (r + 1) * kPathsInARange);
        for (; i < end; ++i) {
          Slot& slot = slots[i];
          if (table == 0) {
            slot.record_node = out.facts.insert(out.facts.end(), records[r].extract(records[r].begin()));
            slot.record = &slot.record_node->second;
          } else {
            slot.extras_node = out.extras.insert(out.extras.end(), extras[r].extract(extras[r].begin()));
            slot.extras = &slot.extras_node->second;
          }
        }
      }
    });
  }
  // Largest files first (by the sizes the walk saw): a large file picked up
  // last would leave the other workers idle while it is analysed. Results
  // land in their own slots, so the order of work never shows in the output.
  // (Sorted as pairs of the size and the place, which gives the order of a
  // stable sort by size without reaching into the walk's list per step.)
  std::vector<std::size_t> order(paths.size());
  {
    std::vector<std::pair<std::uint64_t, std::size_t>> by_size(paths.size());
    for (std::size_t i = 0; i < by_size.size(); ++i) by_size[i] = {discovered[i].size, i};
    std::sort(by_size.begin(), by_size.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = by_size[i].second;
  }
  std::atomic<std::size_t> done{0}, reused{0}, unread{0}, analysed{0};
  if (kept.ready.valid()) kept.ready.wait();
  const AnalysisCache* previous = pack_symbols ? kept.previous : nullptr;
  AnalysisCacheWriter* next = pack_symbols ? kept.next : nullptr;
  // The hashes the index's stamps vouch for: a file still as they found it
  // (by the stamp the walk just took of it) is looked up by its hash without
  // being read.
  const std::shared_ptr<const RecordedStamps> recorded =
      recorded_stamps.valid() ? recorded_stamps.get() : std::shared_ptr<const RecordedStamps>();
  const std::vector<std::string> stamped = previous && previous->size() > 0 && recorded
                                               ? stamped_hashes(root, *recorded, paths, walk_stamps)
                                               : std::vector<std::string>();
  // The kept analysis of a file whose text (of `size` bytes) has `hash`, its
  // record holding the text packed as slim_record leaves it, and its
  // extras the text's count and hash.
  auto reuse = [&](std::size_t i, std::string_view hash, std::uint64_t size) -> bool {
    if (!previous || !language_name_for_path(paths[i])) return false;
    const auto entry = previous->find(paths[i], hash);
    if (!entry) return false;
    // Made in the thread's kept heaps as it is read, as a fresh analysis is
    // once copied there (below).
    auto analysis = AnalysisCache::decode(*entry, kept_hooks.enter ? &kept_hooks : nullptr);
    if (!analysis || analysis->record.packed.size() != size) return false;
    Slot& slot = slots[i];
    slot.extras->line_count = analysis->line_count;
    slot.extras->content_hash = std::string(hash);
    *slot.record = std::move(analysis->record);
    slot.has_record = true;
    slot.card = std::make_unique<FileCard>(std::move(analysis->card));
    slot.extras->description_authored = analysis->description_authored;
    if (next) next->add_entry(*entry);
    reused.fetch_add(1, std::memory_order_relaxed);
    return true;
  };
  auto work = [&](std::size_t i) {
    const auto& rel = paths[i];
    // A file past the limits is left out of the map, as one that cannot be
    // read is, with a warning that names it.
    bool taken = false;
    RegularRead read = [&]() -> RegularRead {
      if (discovered[i].size > kMaxSourceFileBytes) {
        slots[i].warning = "warning: skipping " + rel + ": " + std::to_string(discovered[i].size) +
                           " bytes is more than the " + std::to_string(kMaxSourceFileBytes) +
                           " bytes one source file may hold\n";
        return {};
      }
      if (!stamped.empty() && !stamped[i].empty() && reuse(i, stamped[i], discovered[i].size)) {
        taken = true;
        unread.fetch_add(1, std::memory_order_relaxed);
        return {};
      }
      RegularRead got = read_regular_file(root / rel);
      // A file that went away since the walk is no longer part of the tree;
      // one that is there and cannot be read is said once.
      if (!got.text) {
        if (got.failure != ReadFailure::Missing)
          slots[i].warning = "warning: cannot read " + rel + ": " + core::error_text(got.error) + "\n";
        return got;
      }
      const std::string& text = *got.text;
      if (const std::size_t longest = longest_line_bytes(text); longest > kMaxSourceLineBytes) {
        slots[i].warning = "warning: skipping " + rel + ": a line of " + std::to_string(longest) +
                           " bytes is more than the " + std::to_string(kMaxSourceLineBytes) +
                           " bytes one source line may hold (minified or generated code)\n";
        return {};
      }
      // The line count and hash of the bytes read, taken before the record
      // packs them: the hash is also what a kept analysis is looked up by.
      slots[i].extras->line_count = counted_lines(text);
      slots[i].extras->content_hash = content_hash_of(text);
      if (reuse(i, *slots[i].extras->content_hash, text.size())) {
        taken = true;
        return {};
      }
      return got;
    }();
    if (taken) {
      Slot& slot = slots[i];
      slot.layer = layer_for_path(rel);
      CardExtras& extras = *slot.extras;
      if (slot.layer == 3 && classify_file_kind(rel) == PathClass::Source) extras.legend_tag = "ENTRY";
      // The record and card were made in the kept heaps as they were read.
      move_to_kept_heap(extras);
    } else if (read.text) {
      // The per-file analysis, with the facts and doc links computed once
      // and kept for the later stages.
      const std::string& text = *read.text;
      FileEntry e;
      std::vector<BehaviorTag> behavior_tags;
      e.path = rel;
      if (auto authored = describe_file_by_language(rel, text)) {
        e.description = *authored;
        e.description_authored = true;
      }
      if (language_name_for_path(rel)) {
        // The facts are harvested into the thread's memo, which the exports
        // read; the record then takes them out of it rather than copying.
        // Nothing here reads the facts' optional lists (field accesses,
        // effect calls, fingerprints, thin wrappers, doc digests), so they
        // are not harvested.
        constexpr varn_ast::FactLists lists = varn_ast::kNoOptionalLists;
        (void)varn_ast::memoized_file_facts(rel, text, lists);
        // Each name once, in order of first mention; a header may export
        // thousands of names.
        const auto exports = varn_ast::extract_exports(rel, text);
        std::unordered_set<std::string_view> seen(exports.size());
        for (const auto& ex : exports)
          if (seen.insert(ex.name).second) e.exports.push_back(ex.name);
        FileRecord& rec = *slots[i].record;
        auto links = varn_ast::take_file_doc_links(rel, text, lists);  // the harvest linked them already
        rec.facts = varn_ast::take_file_facts(rel, text, lists);
        rec.links = links ? std::move(*links)
                          : varn_ast::link_doc_comments(rel, text, rec.facts.functions, rec.facts.types,
                                                        rec.facts.statics);
        if (e.description.empty()) {
          if (auto d = main_type_doc(rel, rec.facts.types, rec.links)) e.description = *d;
          else if (auto f = main_function_doc(rel, rec.facts.functions, rec.links)) e.description = *f;
          e.description_authored = !e.description.empty();
        }
        std::uint64_t documented = 0;
        for (const auto& l : rec.links)
          if (l.target) ++documented;
        rec.undocumented =
            varn_ast::undocumented_public_names(rec.facts.functions, rec.facts.types, rec.facts.statics, rec.links)
                .size();
        e.analysis = file_analysis_from_facts(rec.facts, documented, rec.undocumented);
        e.quality_tags = quality_tags_of(*e.analysis);
        const varn_ast::IntegrationFacts integrations = file_integrations(taxonomy, rel, text, rec.facts, e.exports);
        apply_integration_facts(e, integrations);
        behavior_tags = behavior_tags_of(integrations);
        // Nothing below reads the tree: it is not held while the symbols
        // are built, nor while the worker's next file is parsed.
        varn_ast::release_thread_harvest();
        rec.text = std::move(*read.text);
        if (pack_symbols) rec.packed_symbols = pipeline::pack_symbols(build_symbol_index(rel, rec));
        else rec.symbols = build_symbol_index(rel, rec);
        slim_record(rec);
        slots[i].has_record = true;
      }
      Slot& slot = slots[i];
      slot.card = std::make_unique<FileCard>();
      FileCard& card = *slot.card;
      card.path = rel;
      card.description = std::move(e.description);
      card.exports = std::move(e.exports);
      card.role = e.role;
      card.behavior_tags = std::move(behavior_tags);
      card.surface_tags = std::move(e.surface_tags);
      card.quality_tags = std::move(e.quality_tags);
      card.analysis = std::move(e.analysis);
      card.evidence_lines = std::move(e.evidence_lines);
      card.semantic_summary = std::move(e.semantic_summary);
      slot.layer = layer_for_path(rel);
      CardExtras& extras = *slot.extras;
      extras.description_authored = e.description_authored;
      if (slot.layer == 3 && classify_file_kind(rel) == PathClass::Source) extras.legend_tag = "ENTRY";
      if (slot.has_record) {
        analysed.fetch_add(1, std::memory_order_relaxed);
        if (next)
          next->add(rel, *extras.content_hash, extras.line_count, card, extras.description_authored, *slot.record);
      }
      if (slot.has_record) move_record_to_kept_heap(*slot.record, card, extras);
      else move_to_kept_heap(card, extras);
    }
    done.fetch_add(1);
  };
  // The largest files analysed at once hold several hundred megabytes each
  // while they are (a generated header of registers, say): the files taken
  // from the front of the order, the largest, are let in only while their
  // sizes together stay within a budget, one always, and a worker whose
  // next large file does not fit takes the smallest file left instead.
  // Each call of the body analyses one file, so every file is taken once.
  constexpr std::uint64_t kLargeBytesInFlight = std::uint64_t{64} << 20;
  std::mutex schedule;
  std::size_t front = 0, back = order.size();
  std::uint64_t large_in_flight = 0;
  const std::function<void(std::size_t)> body = [&](std::size_t) {
    std::size_t i = 0;
    bool large = false;
    {
      std::lock_guard lock(schedule);
      const std::uint64_t size = discovered[order[front]].size;
      large = large_in_flight == 0 || large_in_flight + size <= kLargeBytesInFlight;
      if (large) {
        i = order[front++];
        large_in_flight += size;
      } else {
        i = order[--back];
      }
    }
    work(i);
    bool last = false;
    {
      std::lock_guard lock(schedule);
      if (large) large_in_flight -= discovered[i].size;
      last = front == back;
    }
    // The worker's buffers for the analysis go once no file is left for it.
    if (last) varn_ast::release_thread_harvest(0);
  };
  if (progress) {
    std::thread watcher;
    std::atomic<bool> stop{false};
    watcher = std::thread([&] {
      std::size_t last = static_cast<std::size_t>(-1);
      while (!stop.load()) {
        auto d = done.load();
        if (d != last) progress(d, paths.size());
        last = d;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    core::parallel_for(paths.size(), body, std::max(1u, threads));
    stop = true;
    watcher.join();
    progress(paths.size(), paths.size());
  } else {
    core::parallel_for(paths.size(), body, std::max(1u, threads));
  }

  for (const Slot& slot : slots)
    if (!slot.warning.empty()) (void)std::fwrite(slot.warning.data(), 1, slot.warning.size(), stderr);
  // Each card's place in its layer (in path order) is counted first; the
  // layers are then made at their full size and the cards moved to their
  // places on the pool, where what each was made in is freed too: one by
  // one on this thread, tens of thousands of cards are most of what is left
  // of the stage once the files are done.
  std::map<std::uint8_t, LayerSection> layers;
  std::vector<std::size_t> place(paths.size());
  {
    std::map<std::uint8_t, std::size_t> cards_of_layer;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      Slot& slot = slots[i];
      if (!slot.has_record) out.facts.erase(slot.record_node);
      if (!slot.card) out.extras.erase(slot.extras_node);
      if (slot.card) place[i] = cards_of_layer[slot.layer]++;
    }
    for (const auto& [layer, count] : cards_of_layer) {
      LayerSection& section = layers[layer];
      section.number = layer;
      section.name = layer_name(layer);
      core::resize_on_pool(section.entries, count);
    }
  }
  {
    std::array<std::vector<FileCard>*, 256> entries_of{};
    for (auto& [layer, section] : layers) entries_of[layer] = &section.entries;
    core::parallel_for_ranges(paths.size(), 1024, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        Slot& slot = slots[i];
        if (!slot.card) continue;
        (*entries_of[slot.layer])[place[i]] = std::move(*slot.card);
        slot.card.reset();
      }
    });
  }
  for (auto& [_, section] : layers) out.document.layers.push_back(std::move(section));
  out.reused = reused.load();
  out.unread = unread.load();
  out.analysed = analysed.load();
  out.walked.paths = std::move(paths);
  out.walked.stamps = std::move(walk_stamps);
  if (out.document.project_name.empty()) {
    out.document.project_name = std::filesystem::absolute(root).lexically_normal().filename().string();
    if (out.document.project_name.empty())
      out.document.project_name =
          std::filesystem::absolute(root).lexically_normal().parent_path().filename().string();
  }
  return out;
}

}  // namespace lorvex::pipeline
