// `lorvex cat`: a subsystem view, a file card or a symbol's metadata.
#include <unordered_map>

#include "commands/query_cmds.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/location.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"
#include "query/live_file.hpp"

namespace lorvex {
namespace {

using namespace query;

core::Status subsystem_view(Output& out, const Root& root, const fs::path& dir, const std::string& region) {
  CORE_TRY_ASSIGN(subsystems, load_list<SubsystemIndex>(dir, "subsystems.json"));
  // Points into subsystems, which has to stay alive and unchanged until the last line is printed.
  const SubsystemIndex* found = nullptr;
  std::vector<std::string> names;
  for (const auto& s : subsystems) {
    names.push_back(s.name);
    // Every name is gathered for the failure text, while the first exact match is kept if two
    // subsystems share a name.
    if (!found && s.name == region) found = &s;
  }
  if (!found) return core::fail("subsystem '" + region + "' not found. Available: " + join(names, ", "));
  // The label depends on the names declared under root, not on the index: a subsystem that is
  // indexed but not declared there shows as [proposed].
  auto label = declared_subsystem_names(root).contains(region) ? "[authored]" : "[proposed]";
  out(found->name + " " + label + " " + std::string(kEmDash) + " " + found->purpose);
  out("[computed] Files: " + std::to_string(found->files.size()) + " | Density: " + fixed2(found->internal_edge_density));
  if (!found->hotspot_files.empty()) {
    out("");
    out("[computed] Hotspots:");
    for (const auto& h : found->hotspot_files) out("  [HOTSPOT] " + std::string(file_name(h)));
  }
  if (!found->interface_symbols.empty()) {
    out("");
    out("[computed] Interface: " + join(found->interface_symbols, ", "));
  }
  return {};
}

std::string not_in_index(const std::string& file) {
  return "'" + file + "' not found in index " + std::string(kEmDash) + " run lorvex generate first";
}

// The entry a file query names and the quality records of its path, through
// the look-up table; none when it cannot serve them.
struct CardRecords {
  // Empty here means the index was read and names no such file. That is an answer, unlike the
  // nullopt card_records_by_lookup returns when the table cannot be used.
  std::optional<FileEntry> entry;
  // The look-up path fills in the records of one file, the JSON path those of the whole index, so
  // readers have to select by path.
  std::vector<QualityEntry> qualities;
};

// Two kinds of absence must stay apart: nullopt sends card_records on to the JSON lists, while a
// value with an empty entry ends the search with "not found".
std::optional<CardRecords> card_records_by_lookup(const fs::path& dir, const std::string& file) {
  auto lookup = open_lookup(dir);
  if (!lookup) return std::nullopt;
  CardRecords r;
  auto named = file_entry_named(*lookup, file);
  if (!named) return std::nullopt;
  r.entry = std::move(*named);
  // The table answered that the file is unknown, so there are no quality records to fetch and no
  // reason to fall back.
  if (!r.entry) return r;
  auto qualities = qualities_of_paths(*lookup, {r.entry->path});
  if (!qualities) return std::nullopt;
  r.qualities = std::move(*qualities);
  return r;
}

// Tries the look-up table first and loads files.json and quality.json only when that gives
// nullopt. The quality list is not loaded for a file that has no entry.
core::Result<CardRecords> card_records(const fs::path& dir, const std::string& file) {
  if (auto r = card_records_by_lookup(dir, file)) return std::move(*r);
  CORE_TRY_ASSIGN(files, load_strict<std::vector<FileEntry>>(dir, "files.json"));
  CardRecords r;
  const FileEntry* entry = find_file_entry(file, files);
  if (!entry) return r;
  // Copied because the found pointer refers to the local files list, which is gone once this
  // returns.
  r.entry = *entry;
  CORE_TRY_ASSIGN(qualities, load_list<QualityEntry>(dir, "quality.json"));
  r.qualities = std::move(qualities);
  return r;
}

// Loads everything the card needs from the index before printing the banner, so a failure there
// leaves no partial card. The live source is read last, so a failure to read it comes after the
// card's lines have been printed.
core::Status file_card(Output& out, const Root& root, const fs::path& dir, const std::string& file, bool source,
                       bool outside_allowed) {
  CORE_TRY_ASSIGN(records, card_records(dir, file));
  const FileEntry* entry = records.entry ? &*records.entry : nullptr;
  if (!entry) return core::fail(not_in_index(file));
  // Keys and pointers both refer into records, which has to outlive this map.
  std::unordered_map<std::string_view, const QualityEntry*> quality;
  const auto& qualities = records.qualities;
  // Assignment lets the last record win when a path occurs twice.
  for (const auto& q : qualities) quality[q.file] = &q;
  CORE_TRY_ASSIGN(project, load_project_file_facts(dir, entry->path));
  print_banner(out, file_staleness(root, entry->path, project.file_hash));

  std::string tags;
  if (entry->hotspot) tags += "[HOTSPOT] ";
  // Stops at the first match, so a path listed more than once among the entry points still gets a
  // single [ENTRY] tag.
  for (const auto& e : project.entry_points)
    if (e == entry->path) {
      tags += "[ENTRY] ";
      break;
    }
  if (entry->role) tags += "[ROLE:" + std::string(core::json_enum_text(*entry->role)) + "] ";
  out(tags + std::string(file_name(entry->path)) + " " +
      std::string(provenance_label(summary_provenance(root, entry->path, entry->description))) + " " +
      std::string(kEmDash) + " " + entry->description);
  if (entry->subsystem) out("[computed] Subsystem: " + *entry->subsystem);
  if (!entry->exports.empty()) out("[computed] Exports: " + join(entry->exports.strings(), ", "));
  if (!entry->surface_tags.empty()) {
    std::vector<std::string> names;
    for (auto t : entry->surface_tags) names.emplace_back(core::json_enum_text(t));
    out("[computed] Surface: " + join(names, ", "));
  }
  if (!entry->evidence_lines.empty()) {
    out("[computed] Evidence:");
    for (const auto& l : entry->evidence_lines) out("  - " + l);
  }
  // Built with a leading space so it can follow a tag: a maximum of 12 gives " (max CC=12)". It
  // stays empty when the file has no record or its maximum is 0.
  std::string note;
  if (auto q = quality.find(entry->path); q != quality.end() && q->second->cognitive_complexity_max > 0)
    note = " (max CC=" + std::to_string(q->second->cognitive_complexity_max) + ")";
  std::string quality_text;
  // The note goes after the first tag only. Tags A and B with a maximum of 12 give "A (max CC=12),
  // B".
  for (std::size_t i = 0; i < entry->quality_tags.size(); ++i) {
    if (i) quality_text += ", ";
    quality_text += core::json_enum_text(entry->quality_tags[i]);
    if (i == 0) quality_text += note;
  }
  // With no tag to attach to, the note stands alone and substr(1) drops its leading space, leaving
  // "(max CC=12)".
  if (entry->quality_tags.empty() && !note.empty()) quality_text = note.substr(1);
  if (!quality_text.empty()) out("[computed] Quality: " + quality_text);
  // A hotspot shows its fan-in even at 0; other files need at least one.
  if (entry->hotspot || entry->fan_in > 0) {
    if (entry->weighted_fan_in)
      out("[computed] Fan-in: " + std::to_string(entry->fan_in) + " architectural, " +
          std::to_string(*entry->weighted_fan_in) + " weighted");
    else
      out("[computed] Fan-in: " + std::to_string(entry->fan_in) + " architectural, weighted unavailable; regenerate index");
  }
  if (entry->risk_score > 0.0f) {
    // The number and the level word both come from this converted value rather than the stored
    // score, so the two are judged on the same scale.
    float shown = display_risk(entry->risk_score);
    out("[computed] Risk score: " + fixed2(shown) + " (" + std::string(risk_level(shown)) + ")");
  }
  if (entry->semantic_summary) out("[computed] Semantic: \"" + *entry->semantic_summary + "\"");
  if (source) {
    // An absolute entry path is used as it stands; a relative one is taken from root, not from the
    // current directory.
    fs::path path = fs::path(entry->path).is_absolute() ? fs::path(entry->path) : root / entry->path;
    auto text = read_live_file(root, path, LiveAccess{outside_allowed, "cat"});
    if (!text) return core::fail("cannot read " + path.string() + ": " + text.error().message);
    out("---");
    out.raw(*text);
  }
  return {};
}

// What the symbol view reads: the entry a file query names, the file's
// symbols, and the file of every symbol id their call lists name (the
// file of the last symbol with that id).
struct SymbolViewRecords {
  std::optional<FileEntry> entry;
  std::vector<SymbolEntry> symbols;  // of the entry's file only, by lookup; all of them otherwise
  std::unordered_map<std::string, std::string> file_of;
};

// Collects the entry, the file's symbols and the files behind the call lists of the symbols asked
// for. Any failed look-up gives nullopt, so the caller starts again from the JSON lists rather
// than using half a result.
std::optional<SymbolViewRecords> symbol_view_by_lookup(const fs::path& dir, const std::string& file,
                                                       const std::string& symbol) {
  auto lookup = open_lookup(dir);
  if (!lookup) return std::nullopt;
  SymbolViewRecords r;
  auto named = file_entry_named(*lookup, file);
  if (!named) return std::nullopt;
  r.entry = std::move(*named);
  if (!r.entry) return r;
  auto symbols = symbols_of_paths(*lookup, {r.entry->path});
  if (!symbols) return std::nullopt;
  r.symbols = std::move(*symbols);
  // Shared by all the id look-ups below and tested once after the loop. An id that has no file but
  // raised no failure is simply left out of file_of, and the view prints it as "?".
  bool failed = false;
  for (const auto& s : r.symbols) {
    // Only the call lists of matching symbols are printed, so ids named by the others need no
    // resolving.
    if (s.name != symbol) continue;
    // Callers and callees share one map, and an id already resolved, in either list or for an
    // earlier overload, is not looked up again.
    for (const auto* ids : {&s.callers, &s.callees})
      for (const auto& id : *ids)
        if (!r.file_of.contains(id))
          if (auto f = file_of_symbol_id(*lookup, id, failed)) r.file_of.emplace(id, std::move(*f));
  }
  if (failed) return std::nullopt;
  return r;
}

// The fallback loads the symbols of every file, and symbol_view filters them by path.
core::Result<SymbolViewRecords> symbol_view_records(const fs::path& dir, const std::string& file,
                                                    const std::string& symbol) {
  if (auto r = symbol_view_by_lookup(dir, file, symbol)) return std::move(*r);
  SymbolViewRecords r;
  CORE_TRY_ASSIGN(files, load_list<FileEntry>(dir, "files.json"));
  const FileEntry* entry = find_file_entry(file, files);
  if (!entry) return r;
  r.entry = *entry;
  CORE_TRY_ASSIGN(symbols, load_list<SymbolEntry>(dir, "symbols.json"));
  r.symbols = std::move(symbols);
  // Covers every symbol in the index, since a caller or callee may live in any file.
  for (const auto& s : r.symbols) r.file_of[s.stable_id] = s.file;
  return r;
}

// Prints one block for each symbol of that name in the file, so overloads all appear. The banner
// waits until a match is known, which keeps the not-found failure free of other output.
core::Status symbol_view(Output& out, const Root& root, const fs::path& dir, const std::string& file, const std::string& symbol) {
  CORE_TRY_ASSIGN(records, symbol_view_records(dir, file, symbol));
  const FileEntry* entry = records.entry ? &*records.entry : nullptr;
  if (!entry) return core::fail(not_in_index(file));
  CORE_TRY_ASSIGN(project, load_project_file_facts(dir, entry->path));
  const auto& symbols = records.symbols;
  // Pointers into records.symbols, which is not changed after this.
  std::vector<const SymbolEntry*> matches;
  std::vector<std::string> names;
  for (const auto& s : symbols) {
    // Needed for the JSON route, where symbols holds all files. The comparison uses the entry's
    // own path, since the text the user typed may differ from it.
    if (s.file != entry->path) continue;
    names.push_back(s.name);
    // Names are collected before this test, so the failure text can list all the symbols of the
    // file.
    if (s.name == symbol) matches.push_back(&s);
  }
  if (matches.empty())
    return core::fail("symbol '" + symbol + "' not found in " + entry->path + ". Available: " + join(names, ", "));
  print_banner(out, file_staleness(root, entry->path, project.file_hash));
  const auto& file_of = records.file_of;
  CORE_TRY_ASSIGN(subsystems, load_subsystem_members(dir));
  // Views into subsystems. A file listed by two subsystems is credited to the later one.
  std::unordered_map<std::string_view, std::string_view> subsystem_of;
  for (const auto& s : subsystems)
    for (const auto& f : s.files) subsystem_of[f] = s.name;
  auto lower = [](std::string_view s) {
    std::string r(s);
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which a plain char may hold.
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
  };
  for (const auto* s : matches) {
    out(s->name + " [" + lower(core::json_enum_text(s->kind)) + "] [" + lower(core::json_enum_text(s->visibility)) +
        "] lines " + std::to_string(s->start_line) + "-" + std::to_string(s->end_line));
    if (s->cognitive_complexity > 0) out("Cognitive complexity: " + std::to_string(s->cognitive_complexity));
    if (!s->callers.empty()) {
      out("Callers: " + std::to_string(s->callers.size()));
      for (const auto& id : s->callers) {
        // Three outcomes: an unresolved id prints "?" with a dash, a file outside every subsystem
        // prints its name with a dash, and otherwise the name comes with its subsystem.
        auto f = file_of.find(id);
        std::string name = f == file_of.end() ? "?" : std::string(file_name(f->second));
        std::string sub = std::string(kEmDash);
        if (f != file_of.end())
          if (auto it = subsystem_of.find(f->second); it != subsystem_of.end()) sub = it->second;
        out("  " + name + " (" + sub + ")");
      }
    }
    if (!s->callees.empty()) {
      out("Callees: " + std::to_string(s->callees.size()));
      // Callees show the file name alone; the subsystem is given for callers only.
      for (const auto& id : s->callees) {
        auto f = file_of.find(id);
        out("  " + (f == file_of.end() ? std::string("?") : std::string(file_name(f->second))));
      }
    }
    out(std::string("Guards: ") + (s->has_guard_coverage ? "yes" : "no") +
        " | Panic sites: " + std::to_string(s->panic_sites));
  }
  return {};
}

}  // namespace

// Picks one view by precedence: region first, then symbol, then the plain file card. With a region
// the file and symbol are ignored, and source and outside_allowed have an effect only on the card.
core::Status run_cat(Output& out, const Root& root, const std::optional<std::string>& file, const std::optional<std::string>& region,
                     const std::optional<std::string>& symbol, bool source, bool outside_allowed) {
  // Checked before the index is looked for, and it is what allows *file to be read below: past the
  // region branch, file must hold a value.
  if (!region && !file) return core::fail("provide a file path or --region <subsystem>");
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexDash));
  if (region) return subsystem_view(out, root, dir, *region);
  if (symbol) return symbol_view(out, root, dir, *file, *symbol);
  return file_card(out, root, dir, *file, source, outside_allowed);
}

}  // namespace lorvex
