// The lorvex.toml subsystem declarations. A missing file is silent; a file
// that is there but cannot be used yields a warning naming the offending
// value, and the caller carries on as if nothing were declared.
#include "lorvex_index/declared_subsystems.hpp"

#include <algorithm>
#include <variant>

#include "lorvex_index/architecture_decl.hpp"
#include "lorvex_index/regular_file.hpp"
#include "toml/parser.hpp"

namespace lorvex {
namespace {

std::vector<std::string_view> split_segments(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// One segment against one pattern segment where "*" is any run of
// characters. Greedy with one backtrack point: linear in practice, never
// exponential whatever the pattern.
bool segment_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string kind_word(const toml::Value& v) { return std::string(toml::kind_name(v.kind)); }

// What one [subsystem.<name>] table declares, or why it does not read (a
// read error anywhere in the table fails the whole declaration). The same
// decoder the architecture model uses, so both agree on every entry.
std::variant<SubsystemDecl, std::string> read_declaration(const toml::Value& v) {
  if (!v.is_table() && !v.is_array()) return "is a " + kind_word(v) + ", not a table";
  auto decl = deserialize_subsystem_decl(toml::to_value_tree(v));
  if (decl) return std::move(*decl);
  const toml::ReadError& e = decl.error();
  if (e.keys.empty() && e.message == "missing field `files`") return std::string("has no `files` list of path patterns");
  std::string where;
  for (const std::string& k : e.keys) where += (where.empty() ? "" : ".") + k;
  return "does not read (" + e.message + (where.empty() ? "" : " at `" + where + "`") + ")";
}

std::uint64_t line_of(std::string_view text, std::uint32_t offset) {
  if (offset > text.size()) return 0;
  return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

}  // namespace

bool subsystem_name_match(const std::vector<std::string>& patterns, std::string_view path) {
  const auto segs = split_segments(path);
  for (const auto& pattern : patterns) {
    const auto pats = split_segments(pattern);
    // reach[j]: the first j path segments are matched by the pattern
    // segments seen so far. One row per pattern segment: O(patterns x path).
    std::vector<char> reach(segs.size() + 1, 0);
    reach[0] = 1;
    for (const auto& p : pats) {
      std::vector<char> next(segs.size() + 1, 0);
      if (p == "**") {
        char any = 0;
        for (std::size_t j = 0; j <= segs.size(); ++j) {
          any = any || reach[j];
          next[j] = any;
        }
      } else {
        for (std::size_t j = 0; j < segs.size(); ++j)
          if (reach[j] && segment_match(p, segs[j])) next[j + 1] = 1;
      }
      reach = std::move(next);
    }
    if (reach[segs.size()]) return true;
  }
  return false;
}

DeclaredSubsystems resolve_declared_subsystems(const std::filesystem::path& root,
                                               const std::vector<std::string>& paths) {
  DeclaredSubsystems result;
  const auto warn = [&](std::string line) { result.warnings.push_back(std::move(line)); };
  auto read = read_regular_file(root / "lorvex.toml");
  if (!read.text) {
    std::error_code ec;
    if (read.failure != ReadFailure::Missing && std::filesystem::is_regular_file(root / "lorvex.toml", ec))
      warn("! lorvex.toml could not be read; subsystems are detected instead");
    return result;
  }
  const std::string& text = *read.text;
  auto doc = toml::parse_document(text);
  if (!doc) {
    std::string where = doc.error().span.known() ? " at line " + std::to_string(line_of(text, doc.error().span.begin)) : "";
    warn("! lorvex.toml is not valid TOML (" + doc.error().message + where +
         "); subsystems are detected instead");
    return result;
  }
  const toml::Value* table = doc->find("subsystem");
  if (!table) return result;
  if (!table->is_table()) {
    warn("! lorvex.toml: `subsystem` is a " + kind_word(*table) +
         ", not a table of [subsystem.<name>] declarations; subsystems are detected instead");
    return result;
  }
  if (table->entries.empty()) return result;

  std::vector<const toml::Entry*> entries;
  for (const auto& e : table->entries) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const toml::Entry* a, const toml::Entry* b) { return a->key < b->key; });
  std::vector<SubsystemIndex> out;
  for (const auto* entry : entries) {
    SubsystemDecl d;
    auto decl = read_declaration(entry->value);
    if (auto* why = std::get_if<std::string>(&decl))
      warn("! lorvex.toml: subsystem '" + entry->key + "' " + *why + ", so it declares no files");
    else
      d = std::move(std::get<SubsystemDecl>(decl));
    SubsystemIndex s;
    s.name = entry->key;
    s.purpose = d.purpose;
    s.interface_symbols = d.interface;
    for (const auto& p : paths)
      if (subsystem_name_match(d.files, p)) s.files.push_back(p);
    std::sort(s.files.begin(), s.files.end());
    if (s.files.empty()) warn("! lorvex.toml: subsystem '" + entry->key + "' matched no files");
    out.push_back(std::move(s));
  }
  result.subsystems = std::move(out);
  return result;
}

}  // namespace lorvex
