// `lorvex diff-impact <ref>`: what the files changed since a git revision
// touch: owning subsystem, interface changes, risk flags and direct callers.
#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "commands/query_cmds.hpp"
#include "core/utf8.hpp"
#include "platform/git_command.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"

namespace lorvex {
namespace {

using namespace query;

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    if (core::decode_utf8(s, i, len)) r.append(s.substr(i, len));
    else r += "\xEF\xBF\xBD";
    i += len;
  }
  return r;
}

struct ImpactRecord {
  std::string path;
  std::string subsystem;
  std::vector<std::string> interface_changes;
  std::vector<std::string> production_callers;
  std::vector<std::string> test_callers;
  float risk = 0.0f;  // shown scale
  bool hotspot = false;
};

// What the impact reads of the index: the entries of the changed files and
// of the files calling them, and per changed file the files of the symbols
// its symbols' call links name (the last symbol of an id, as a table of
// every symbol by id gives it).
struct ImpactRead {
  std::vector<FileEntry> files;
  std::vector<std::set<std::string>> linked;  // per changed file
};

// The same from the whole lists.
core::Result<ImpactRead> impact_from_lists(const fs::path& idx, const std::vector<std::string>& changed) {
  ImpactRead r;
  CORE_TRY_ASSIGN(files, load_list<FileEntry>(idx, "files.json"));
  CORE_TRY_ASSIGN(symbols, load_list<SymbolEntry>(idx, "symbols.json"));
  r.files = std::move(files);
  auto by_id = index_symbols_by_id(symbols);
  std::unordered_map<std::string_view, std::size_t> changed_at;
  for (std::size_t k = 0; k < changed.size(); ++k) changed_at.try_emplace(changed[k], k);
  r.linked.resize(changed.size());
  for (const auto& s : symbols) {
    auto at = changed_at.find(s.file);
    if (at == changed_at.end()) continue;
    for (const auto& id : s.callers)
      if (auto it = by_id.find(id); it != by_id.end()) r.linked[at->second].insert(it->second->file);
  }
  // A path listed twice has the same callers both times.
  for (std::size_t k = 0; k < changed.size(); ++k)
    if (auto at = changed_at.find(changed[k]); at->second != k) r.linked[k] = r.linked[at->second];
  return r;
}

// The same through the look-up table: the symbols of the changed files, the
// symbols their call links name, and then the entries of the files
// involved. None when the table cannot serve it.
std::optional<ImpactRead> impact_by_lookup(const fs::path& idx, const std::vector<std::string>& changed,
                                           const std::unordered_map<std::string_view, std::vector<std::string_view>>&
                                               importers) {
  auto lookup = open_lookup(idx);
  if (!lookup) return std::nullopt;
  const std::vector<std::string_view> changed_views(changed.begin(), changed.end());
  auto symbols = symbols_of_paths(*lookup, changed_views);
  if (!symbols) return std::nullopt;
  ImpactRead r;
  r.linked.resize(changed.size());
  std::unordered_map<std::string, std::optional<std::string>> file_of_id;
  bool failed = false;
  std::unordered_map<std::string_view, std::size_t> changed_at;
  for (std::size_t k = 0; k < changed.size(); ++k) changed_at.try_emplace(changed[k], k);
  for (const auto& s : *symbols) {
    auto at = changed_at.find(s.file);
    if (at == changed_at.end()) continue;
    for (const auto& id : s.callers) {
      auto it = file_of_id.find(id);
      if (it == file_of_id.end()) it = file_of_id.emplace(id, file_of_symbol_id(*lookup, id, failed)).first;
      if (failed) return std::nullopt;
      if (it->second) r.linked[at->second].insert(*it->second);
    }
  }
  for (std::size_t k = 0; k < changed.size(); ++k)
    if (auto at = changed_at.find(changed[k]); at->second != k) r.linked[k] = r.linked[at->second];
  std::set<std::string_view> involved(changed_views.begin(), changed_views.end());
  for (const auto& l : r.linked) involved.insert(l.begin(), l.end());
  for (const auto& path : changed_views)
    if (auto it = importers.find(path); it != importers.end()) involved.insert(it->second.begin(), it->second.end());
  auto files = files_of_paths(*lookup, {involved.begin(), involved.end()});
  if (!files || lookup->damaged()) return std::nullopt;
  r.files = std::move(*files);
  return r;
}

}  // namespace

core::Status run_diff_impact(Output& out, const Root& root, const std::string& git_ref) {
  CORE_TRY_ASSIGN(idx, require_index(root, kNoIndexDash));
  // The revision comes from a caller: --end-of-options keeps a text that
  // begins with "-" from being read as an option, and "--" keeps it from
  // being read as a path.
  platform::CommandSpec spec = platform::git_command();
  spec.args.insert(spec.args.end(), {"diff", "--name-only", "--end-of-options", git_ref + "..HEAD", "--"});
  spec.cwd = root;
  spec.timeout = std::chrono::seconds(120);
  auto run = platform::run_git(std::move(spec));
  if (run.kind == platform::CommandRun::Kind::SpawnFailed)
    return core::fail("failed to run git diff: " + run.spawn_error);
  if (run.kind == platform::CommandRun::Kind::TimedOut) return core::fail("failed to run git diff: timed out");
  if (run.exit_code != 0) return core::fail("git diff failed: " + lossy_utf8(run.err));
  std::vector<std::string> changed;
  std::string text = lossy_utf8(run.out);
  for (auto line : split_lines(text)) changed.emplace_back(line);
  // A trailing empty piece after the last line break is not a path.
  std::sort(changed.begin(), changed.end());
  if (changed.empty()) {
    out("No changed files between " + git_ref + " and HEAD.");
    return {};
  }
  CORE_TRY_ASSIGN(subsystems, load_list<SubsystemIndex>(idx, "subsystems.json"));
  CORE_TRY_ASSIGN(index_edges, IndexEdges::read(idx));
  std::unordered_map<std::string_view, std::vector<std::string_view>> importers;
  for (const auto& e : index_edges.edges()) importers[e.to].push_back(e.from);
  std::optional<ImpactRead> read = impact_by_lookup(idx, changed, importers);
  if (!read) {
    CORE_TRY_ASSIGN(whole, impact_from_lists(idx, changed));
    read = std::move(whole);
  }
  auto by_path = index_files_by_path(read->files);
  // A file's interface is its own subsystem's, read as region reads it: a
  // detected subsystem names its symbols "{file stem}.{name}", so a bare
  // export never equals one.
  std::unordered_map<std::string_view, const SubsystemIndex*> subsystem_of;
  for (const auto& s : subsystems)
    for (const auto& f : s.files) subsystem_of[f] = &s;

  out("Impact analysis: " + git_ref + "..HEAD");
  out("");
  std::vector<ImpactRecord> records;
  std::set<std::string> production_all, tests_all;
  std::size_t hotspots = 0, high = 0, interface_count = 0;
  for (std::size_t k = 0; k < changed.size(); ++k) {
    const std::string& path = changed[k];
    ImpactRecord r;
    r.path = path;
    auto entry = by_path.find(path);
    const FileEntry* e = entry == by_path.end() ? nullptr : entry->second;
    auto sub = subsystem_of.find(path);
    r.subsystem = sub == subsystem_of.end() ? "(no subsystem)" : sub->second->name;
    if (e) {
      r.hotspot = e->hotspot;
      r.risk = display_risk(e->risk_score);
      if (sub != subsystem_of.end())
        for (const auto& x : e->exports)
          if (std::ranges::any_of(sub->second->interface_symbols,
                                  [&](const std::string& symbol) { return names_export(symbol, x); }))
            r.interface_changes.emplace_back(x);
    }
    if (r.hotspot) ++hotspots;
    if (r.risk >= 0.7f) ++high;
    if (!r.interface_changes.empty()) ++interface_count;
    std::set<std::string> callers = read->linked[k];
    callers.erase(path);  // calls inside the changed file are not callers of it
    if (auto it = importers.find(path); it != importers.end())
      for (auto from : it->second)
        if (from != path) callers.emplace(from);
    for (const auto& c : callers) {
      auto ce = by_path.find(c);
      if (ce != by_path.end() && ce->second->file_kind == FileKind::Test) {
        r.test_callers.push_back(c);
        tests_all.insert(c);
      } else {
        r.production_callers.push_back(c);
        production_all.insert(c);
      }
    }
    records.push_back(std::move(r));
  }
  std::size_t without = 0;
  for (const auto& r : records) without += r.production_callers.empty() && r.test_callers.empty() ? 1 : 0;
  std::set<std::string> affected = production_all;
  affected.insert(tests_all.begin(), tests_all.end());
  out("Impact summary:");
  out("  Changed files: " + std::to_string(changed.size()));
  out("  Direct callers: " + std::to_string(production_all.size()) + " production, " + std::to_string(tests_all.size()) +
      " tests");
  out("  Files without direct callers: " + std::to_string(without));
  out("  Caller resolution: static-analysis candidates (import edges + name-matched symbol refs); no LSP type "
      "resolution applied");
  out("  Risk flags: " + std::to_string(hotspots) + " hotspots, " + std::to_string(high) + " high-risk, " +
      std::to_string(interface_count) + " interface changes");
  if (affected.empty()) out("  Affected files: none found");
  else out("  Affected files: " + join({affected.begin(), affected.end()}, ", "));
  out("");
  for (const auto& r : records) {
    std::string head = "  " + r.path;
    if (r.hotspot) head += " [HOTSPOT]";
    if (r.risk >= 0.7f) head += " [HIGH RISK]";
    else if (r.risk >= 0.4f) head += " [MEDIUM RISK]";
    out(head + "   subsystem: " + r.subsystem);
    if (!r.interface_changes.empty()) out("    [INTERFACE CHANGE] " + join(r.interface_changes, ", "));
    if (!r.production_callers.empty()) {
      out("    Callers:");
      for (const auto& c : r.production_callers) {
        auto sub = subsystem_of.find(c);
        out("      " + c + "   (" +
            (sub == subsystem_of.end() ? std::string(kEmDash) : sub->second->name) + ")");
      }
    }
    if (!r.test_callers.empty()) {
      out("    Tests covering changed path:");
      for (const auto& c : r.test_callers) out("      " + c);
    }
  }
  if (production_all.empty() && tests_all.empty()) {
    out("");
    out("No direct callers found for changed files.");
  }
  return {};
}

}  // namespace lorvex
