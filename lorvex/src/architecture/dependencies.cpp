// File-level edges lifted to dependencies between subsystems, and the
// findings over them: high fan-in, cycles, boundary violations against the
// declared directions, the references left out, and the package
// dependencies of the root's manifests.
#include <algorithm>
#include <functional>

#include "architecture/architecture.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/regular_file.hpp"
#include "toml/parser.hpp"

namespace lorvex::architecture {
namespace {

using Evidence = ArchitectureDependencyEvidence;

// Null for a file in no subsystem and for one in several, since an edge from a shared file cannot
// be laid to one side. The pointer leads into `membership` and lasts as long as that entry is
// unchanged.
const std::string* single_subsystem(const Membership& membership, const std::string& path) {
  auto it = membership.find(path);
  if (it == membership.end() || it->second.size() != 1) return nullptr;
  return &it->second.front();
}

// A file without a recorded digest gives an empty value, so its edge still appears as evidence.
std::optional<std::string> hash_of(const FileHashes& hashes, const std::string& path) {
  auto it = hashes.find(path);
  if (it == hashes.end()) return std::nullopt;
  return it->second;
}

// The fields are filled by position. The caller picks the classification, and one edge can carry
// different ones: "architecture-candidate" in a dependency record, "implementation-import" in a
// boundary violation.
Evidence evidence_from_edge(const EdgeRecord& edge, const FileHashes& hashes, std::string classification) {
  return Evidence{edge.from,
                  hash_of(hashes, edge.from),
                  edge.to,
                  hash_of(hashes, edge.to),
                  std::string(core::json_enum_text(edge.kind)),
                  std::string(kComputed),
                  edge.annotation && *edge.annotation == kIntraPackage,
                  std::move(classification)};
}

bool facade_edge(const EdgeRecord& e) { return is_module_facade_path(e.from) || is_module_facade_path(e.to); }

// The source and target subsystems of an edge counted as an implementation
// import between two subsystems: an import, not through a module facade,
// between files outside the tests that each belong to one subsystem, and
// not the same one.
std::optional<std::pair<const std::string*, const std::string*>> counted_import(const EdgeRecord& edge,
                                                                                const Membership& membership) {
  // The one definition of a counted edge, used by both analyze_dependencies and
  // subsystem_dependencies so that their counts agree. The pointers returned lead into
  // `membership`.
  if (edge.kind != EdgeKind::Import || facade_edge(edge)) return std::nullopt;
  if (is_architecture_test_path(edge.from) || is_architecture_test_path(edge.to)) return std::nullopt;
  const std::string* from = single_subsystem(membership, edge.from);
  const std::string* to = single_subsystem(membership, edge.to);
  // Compares the names, not the pointers: two files of one subsystem each hold their own copy of
  // its name.
  if (!from || !to || *from == *to) return std::nullopt;
  return std::pair{from, to};
}

// The strongly connected group of each node, the nodes numbered 0..n-1 and
// `arcs[i]` the nodes node i has an arc to: two nodes share a group when
// each reaches the other. Explicit stacks: the graph may be long and thin.
std::vector<std::size_t> strong_groups(const std::vector<std::vector<std::size_t>>& arcs) {
  // Two passes, one along the arcs and one against them. With arcs 0 to 1, 1 to 0 and 1 to 2, the
  // first pass finishes 2, 1, 0. The second starts at 0 and gathers 1, then finds 2 on its own,
  // giving groups {0, 0, 1}.
  const std::size_t n = arcs.size();
  std::vector<std::vector<std::size_t>> back(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j : arcs[i]) back[j].push_back(i);
  // The nodes in the order their walks along the arcs finish.
  std::vector<std::size_t> finished;
  finished.reserve(n);
  std::vector<char> seen(n, 0);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // node, next arc
  for (std::size_t s = 0; s < n; ++s) {
    if (seen[s]) continue;
    seen[s] = 1;
    stack.emplace_back(s, 0);
    while (!stack.empty()) {
      const std::size_t v = stack.back().first;
      if (stack.back().second < arcs[v].size()) {
        // The counter moves on before the push, because afterwards back() is the new node's entry.
        const std::size_t w = arcs[v][stack.back().second++];
        if (!seen[w]) {
          seen[w] = 1;
          stack.emplace_back(w, 0);
        }
      } else {
        // A node is finished once its last arc has been tried, so it comes after the nodes first
        // reached through it.
        finished.push_back(v);
        stack.pop_back();
      }
    }
  }
  // Against the arcs, last finished first: each walk gathers one group.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> group(n, kNone);
  std::size_t groups = 0;
  std::vector<std::size_t> todo;
  // This order keeps the groups apart: an arc coming in from another group starts in one whose
  // last node finished later, and that group has its number already, so the backward walk stops
  // there.
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
    if (group[*it] != kNone) continue;
    group[*it] = groups;
    todo.push_back(*it);
    while (!todo.empty()) {
      const std::size_t v = todo.back();
      todo.pop_back();
      for (std::size_t w : back[v])
        if (group[w] == kNone) {
          group[w] = groups;
          todo.push_back(w);
        }
    }
    // Numbers run from 0 without gaps and there are at most n of them, so the caller can index a
    // list of n entries by group.
    ++groups;
  }
  return group;
}

}  // namespace

// Matches a whole folder name at any depth, or a marker inside a name: `src/tests/a.rs` and
// `a.spec.ts` count, while `src/latest/a.ts` does not. The comparison is case-sensitive.
bool is_architecture_test_path(std::string_view path) {
  return path.starts_with("tests/") || path.find("/tests/") != std::string_view::npos || path.starts_with("test/") ||
         path.find("/test/") != std::string_view::npos || path.find(".test.") != std::string_view::npos ||
         path.find(".spec.") != std::string_view::npos;
}

// The slash in the endings keeps names such as `src/mylib.rs` out.
bool is_module_facade_path(std::string_view path) {
  return path == "lib.rs" || path == "mod.rs" || path.ends_with("/lib.rs") || path.ends_with("/mod.rs");
}

// The grouped imports come first, because fan-in and cycles are both derived from them. Exclusions
// and boundary violations come from a second walk over the raw edges. Lists are sorted by content,
// so the result does not hang on the order of `edges`.
DependencyAnalysis analyze_dependencies(const fs::path& root, const std::vector<EdgeRecord>& edges,
                                        const Membership& membership, const FileHashes& hashes) {
  DependencyAnalysis out;
  // Counted imports, grouped by (source, target).
  std::map<std::pair<std::string, std::string>, std::vector<Evidence>> groups;
  for (const EdgeRecord& edge : edges)
    if (const auto counted = counted_import(edge, membership))
      groups[{*counted->first, *counted->second}].push_back(evidence_from_edge(edge, hashes, "architecture-candidate"));
  for (auto& [pair, evidence] : groups) {
    std::sort(evidence.begin(), evidence.end());
    // The size is read before the vector is moved from, because a braced list is evaluated left to
    // right; putting the evidence ahead of the count would break that.
    out.by_subsystem[pair.first].push_back(
        {pair.second, "implementation-import", evidence.size(), std::string(kComputed), std::move(evidence)});
  }

  const std::vector<std::string> rules = declared_dependency_rules(root);
  out.declared = load_declared_subsystems(root);

  ArchitectureDependencyAnalysis& a = out.analysis;
  a.provenance = kComputed;
  a.high_fan_in_threshold = kHighFanInThreshold;
  a.declared_dependency_rules = rules;

  // A set of sources per target, so fan-in counts distinct subsystems. Three imports from A to C
  // and two from B to C make two dependents and an edge total of five.
  std::map<std::string, std::set<std::string>> dependents;
  std::map<std::string, std::uint64_t> edge_totals;
  for (const auto& [source, records] : out.by_subsystem)
    for (const ArchitectureDependency& d : records) {
      dependents[d.to_subsystem].insert(source);
      edge_totals[d.to_subsystem] += d.edge_count;
    }
  // The threshold applies to the number of dependents; the edge total is merely reported beside
  // it.
  for (const auto& [target, sources] : dependents)
    if (sources.size() >= kHighFanInThreshold)
      a.high_fan_in.push_back({target, sources.size(), edge_totals[target], std::string(kComputed)});

  const std::set<std::string> rule_set(rules.begin(), rules.end());
  for (const EdgeRecord& edge : edges) {
    // Tested before membership, so these references are listed even when their files belong to no
    // subsystem, and they do not go on to the boundary check.
    if (edge.annotation && *edge.annotation == kIntraPackage) {
      a.excluded_same_package_references.push_back(evidence_from_edge(edge, hashes, "same-package-reference"));
      continue;
    }
    const std::string* from = single_subsystem(membership, edge.from);
    const std::string* to = single_subsystem(membership, edge.to);
    // Edges inside one subsystem, or with an end that has no single subsystem, are dropped without
    // appearing in any list.
    if (!from || !to || *from == *to) continue;
    const bool from_test = is_architecture_test_path(edge.from), to_test = is_architecture_test_path(edge.to);
    // Repeats the conditions of counted_import so that the reason for leaving an edge out can be
    // recorded. The two must change together, or an edge could be both counted and listed as
    // excluded.
    if (edge.kind != EdgeKind::Import || facade_edge(edge) || from_test || to_test) {
      // The first match wins: a call from `tests/a.rs` to `src/lib.rs` is a "module-facade", not a
      // test or call reference.
      std::string classification = is_module_facade_path(edge.from) || is_module_facade_path(edge.to) ? "module-facade"
                                   : from_test || to_test                                               ? "test-reference"
                                   : edge.kind == EdgeKind::Call                                       ? "call-reference"
                                   : edge.kind == EdgeKind::Trait                                      ? "trait-reference"
                                                                                                       : "import-reference";
      a.excluded_reference_references.push_back(evidence_from_edge(edge, hashes, std::move(classification)));
      continue;
    }
    // No declared rules means no violations at all. Otherwise a rule allows one direction:
    // `ui->core` permits ui to import core, while core importing ui is still a violation.
    if (!rule_set.empty() && !rule_set.contains(*from + "->" + *to))
      a.boundary_violations.push_back({*from, *to, evidence_from_edge(edge, hashes, "implementation-import"),
                                       "computed-against-authored-policy"});
  }
  std::sort(a.boundary_violations.begin(), a.boundary_violations.end(),
            [](const ArchitectureBoundaryViolation& x, const ArchitectureBoundaryViolation& y) {
              return std::tie(x.from_subsystem, x.to_subsystem, x.evidence) <
                     std::tie(y.from_subsystem, y.to_subsystem, y.evidence);
            });
  std::sort(a.excluded_same_package_references.begin(), a.excluded_same_package_references.end());
  std::sort(a.excluded_reference_references.begin(), a.excluded_reference_references.end());

  // Cycles: every strongly connected group of two or more subsystems, once,
  // in the order of its smallest member.
  std::map<std::string, std::set<std::string>> arcs;
  // Targets are added as well as sources, since a subsystem that imports nothing has no record of
  // its own but still needs a number.
  std::set<std::string> nodes;
  for (const auto& [source, records] : out.by_subsystem)
    for (const ArchitectureDependency& d : records) {
      arcs[source].insert(d.to_subsystem);
      nodes.insert(source);
      nodes.insert(d.to_subsystem);
    }
  // The set hands the names over sorted, so number order is name order and the binary search below
  // finds the exact place of a target. Each target is in the list, having been inserted above.
  const std::vector<std::string> names(nodes.begin(), nodes.end());
  std::vector<std::vector<std::size_t>> numbered(names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (auto it = arcs.find(names[i]); it != arcs.end())
      for (const std::string& to : it->second)
        numbered[i].push_back(static_cast<std::size_t>(
            std::lower_bound(names.begin(), names.end(), to) - names.begin()));
  const std::vector<std::size_t> group = strong_groups(numbered);
  // Each group's members in name order; a group is taken at its first.
  std::vector<std::vector<std::string>> by_group(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) by_group[group[i]].push_back(names[i]);
  std::vector<char> taken(names.size(), 0);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (taken[group[i]]) continue;
    taken[group[i]] = 1;
    const std::vector<std::string>& component = by_group[group[i]];
    // A lone subsystem is no cycle: counted_import drops edges from a subsystem to itself, so a
    // group of one holds no arc.
    if (component.size() < 2) continue;
    const std::set<std::string> members(component.begin(), component.end());
    // Members stand in name order, not in the order of the path: a to c to b to a is reported as
    // a, b, c.
    ArchitectureDependencyCycle cycle{component, {}, std::string(kComputed)};
    for (const std::string& source : component) {
      auto it = out.by_subsystem.find(source);
      if (it == out.by_subsystem.end()) continue;
      // Records leading out of the group are left out, so the evidence shows just the imports that
      // hold the cycle together. It is copied, because by_subsystem is returned as well.
      for (const ArchitectureDependency& d : it->second)
        if (members.contains(d.to_subsystem))
          cycle.evidence.insert(cycle.evidence.end(), d.evidence.begin(), d.evidence.end());
    }
    std::sort(cycle.evidence.begin(), cycle.evidence.end());
    a.cycles.push_back(std::move(cycle));
  }

  a.external_dependencies = external_dependencies(root);
  return out;
}

// The counts without the evidence. A null `only` takes every source; otherwise it filters by
// source, so imports into that subsystem from others are not counted.
std::map<std::string, std::vector<ArchitectureDependency>> subsystem_dependencies(
    const std::vector<EdgeRecord>& edges, const Membership& membership, const std::string* only) {
  // The keys are views of the names inside `membership`, which outlives this map; they become
  // strings of their own in the result.
  std::map<std::pair<std::string_view, std::string_view>, std::uint64_t> counts;
  for (const EdgeRecord& edge : edges)
    if (const auto counted = counted_import(edge, membership); counted && (!only || *counted->first == *only))
      ++counts[{*counted->first, *counted->second}];
  std::map<std::string, std::vector<ArchitectureDependency>> out;
  for (const auto& [pair, count] : counts)
    out[std::string(pair.first)].push_back(
        {std::string(pair.second), "implementation-import", count, std::string(kComputed), {}});
  return out;
}

// ---- package manifests ------------------------------------------------------------

namespace {

// Lines split at "\n", a "\r" before it dropped; a final line break leaves
// an empty last line, which never holds a name.
std::vector<std::string_view> manifest_lines(std::string_view text) {
  // The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a", "b" and "",
  // and empty text gives one empty line.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

// Turns a zero-based index into a one-based line, stopping at the largest 32-bit value instead of
// wrapping to 0.
std::uint32_t line_number(std::size_t index) {
  return index + 1 > 0xffffffffull ? 0xffffffffu : static_cast<std::uint32_t>(index + 1);
}

// What a reader reports: the line is still zero-based and the name may be empty.
// external_dependencies drops empty names and converts the line.
struct Found {
  std::string name;
  std::size_t line = 0;
};

// Takes every double quote off both ends, so a quoted key such as `"serde"` matches the bare name
// in the parsed table.
std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Reads the text twice: the line scan supplies names and positions, the parsed document tells
// which entries are local. If parsing fails, the scan still reports its names, with no local ones
// filtered out.
std::vector<Found> cargo_dependencies(std::string_view text) {
  auto doc = toml::parse_document(text);
  const toml::Value* table = doc ? doc->find("dependencies") : nullptr;
  if (table && !table->is_table()) table = nullptr;
  std::vector<Found> out;
  bool in_section = false;
  const auto lines = manifest_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = core::trim_unicode_whitespace(lines[i]);
    if (line.empty()) continue;
    if (line.front() == '[') {
      // Any other header, such as `[dev-dependencies]`, closes the section again.
      in_section = line == "[dependencies]";
      continue;
    }
    if (!in_section || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(strip_quotes(core::trim_unicode_whitespace(line.substr(0, eq))));
    if (doc && table) {
      const toml::Value* dep = table->find(name);
      // `util = { path = "../util" }` is skipped here, while `serde = "1"` is a plain string and
      // is kept.
      if (dep && dep->is_table() && dep->find("path")) continue;  // a local path dependency
    }
    out.push_back({std::move(name), i});
  }
  return out;
}

std::size_t first_line_holding(const std::vector<std::string_view>& lines, std::string_view needle) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(needle) != std::string_view::npos) return i;
  return 0;
}

std::vector<Found> package_json_dependencies(std::string_view text) {
  auto doc = core::parse_json(text);
  // Malformed JSON, or dependencies that are not an object, gives an empty list and no error.
  if (!doc || !doc->is_object()) return {};
  auto it = doc->find("dependencies");
  if (it == doc->end() || !it->is_object()) return {};
  const auto lines = manifest_lines(text);
  std::vector<Found> out;
  // The search includes the quotes, so `"react"` does not stop at a line holding `"react-dom"`.
  for (const auto& [key, value] : it->items()) out.push_back({key, first_line_holding(lines, "\"" + key + "\"")});
  return out;
}

// Plain ASCII ranges, so the locale has no say and a byte of a multi-byte character ends the name.
bool python_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

std::vector<Found> pyproject_dependencies(std::string_view text) {
  auto doc = toml::parse_document(text);
  if (!doc) return {};
  const toml::Value* project = doc->find("project");
  const toml::Value* deps = project && project->is_table() ? project->find("dependencies") : nullptr;
  if (!deps || !deps->is_array()) return {};
  const auto lines = manifest_lines(text);
  std::vector<Found> out;
  for (const toml::Value& item : deps->items) {
    if (item.kind != toml::Kind::String) continue;
    // The name is the leading run of name bytes: `requests>=2.0` gives `requests`, and
    // `uvicorn[standard]` gives `uvicorn`. The line is looked up with the whole requirement text,
    // which is more distinctive than the name.
    std::size_t n = 0;
    while (n < item.text.size() && python_name_byte(item.text[n])) ++n;
    out.push_back({item.text.substr(0, n), first_line_holding(lines, item.text)});
  }
  return out;
}

std::string_view first_word(std::string_view s) {
  s = core::trim_unicode_whitespace(s);
  std::size_t i = 0;
  while (i < s.size()) {
    // Preset to one byte. Where decoding yields no character, the loop does not break, so the
    // bytes stay part of the word.
    std::size_t len = 1;
    auto cp = core::decode_utf8(s, i, len);
    if (cp && core::is_unicode_whitespace(*cp)) break;
    i += len;
  }
  return s.substr(0, i);
}

// Takes both forms: lines between `require (` and `)`, and a single `require mod/x v1.2.0`. Just
// the first word is kept, so the version falls away. A blank line inside the block gives an empty
// name, which the caller drops.
std::vector<Found> go_mod_dependencies(std::string_view text) {
  std::vector<Found> out;
  bool in_block = false;
  const auto lines = manifest_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = core::trim_unicode_whitespace(lines[i]);
    std::optional<std::string_view> candidate;
    if (!in_block && line == "require (") {
      in_block = true;
    } else if (in_block && line == ")") {
      in_block = false;
    } else if (in_block) {
      candidate = line;
    } else if (line.starts_with("require ")) {
      // Eight is the length of "require " with its space.
      candidate = line.substr(8);
    }
    if (candidate) out.push_back({std::string(first_word(*candidate)), i});
  }
  return out;
}

}  // namespace

std::vector<ArchitectureExternalDependency> external_dependencies(const fs::path& root) {
  using Reader = std::vector<Found> (*)(std::string_view);
  const std::pair<const char*, Reader> manifests[] = {{"Cargo.toml", cargo_dependencies},
                                                      {"package.json", package_json_dependencies},
                                                      {"pyproject.toml", pyproject_dependencies},
                                                      {"go.mod", go_mod_dependencies}};
  std::vector<ArchitectureExternalDependency> out;
  for (const auto& [name, reader] : manifests) {
    auto read = read_regular_file(root / name);
    // A manifest with no text to read is passed over, so a root without any of the four gives an
    // empty list.
    if (!read.text) continue;
    // One digest of the whole manifest, shared by every dependency found in it.
    const std::string hash = sha256_hex(*read.text);
    for (Found& f : reader(*read.text)) {
      if (f.name.empty()) continue;
      const std::uint32_t line = line_number(f.line);
      out.push_back({std::move(f.name), {name, line, line, hash}, std::string(kComputed)});
    }
  }
  // Brings equal names from one file together, lowest line first. The unique step below needs them
  // adjacent and keeps the first.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return std::tie(a.name, a.source.file, a.source.start_line) < std::tie(b.name, b.source.file, b.source.start_line);
  });
  auto same = [](const auto& a, const auto& b) { return a.name == b.name && a.source.file == b.source.file; };
  out.erase(std::unique(out.begin(), out.end(), same), out.end());
  return out;
}

}  // namespace lorvex::architecture
