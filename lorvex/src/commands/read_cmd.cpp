// `lorvex read <file> --symbol <name>`: the live source of one function or
// type, parsed as the file stands now.
#include "commands/query_cmds.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/location.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"
#include "query/live_file.hpp"
#include "varn_ast/facts.hpp"

namespace lorvex {
namespace {

using namespace query;

// `first` and `last` are line numbers that start at 1, both included: 3 to 5 prints the indices 2,
// 3 and 4. A `first` of 0 is treated as the first line, and `last` is capped at the number of
// lines so the loop stays within the text. The heading shows the numbers as given, before the cap.
void print_symbol_source(Output& out, std::string_view resolved, std::string_view text, std::uint64_t first, std::uint64_t last) {
  out("// " + std::string(resolved) + ":" + std::to_string(first) + "-" + std::to_string(last));
  auto lines = split_lines(text);
  std::uint64_t start = first == 0 ? 0 : first - 1;
  std::uint64_t stop = std::min<std::uint64_t>(last, lines.size());
  for (std::uint64_t i = start; i < stop; ++i) out(lines[i]);
}

// The last part of a qualified name, after its last "::" or ".".
std::string_view last_name_part(std::string_view name) {
  const auto colons = name.rfind("::");
  const auto dot = name.rfind('.');
  // The later separator wins, whichever kind it is. In "a::B.c" the colons give 3 and the dot
  // gives 5, so "c" remains. A name without separators is returned whole.
  std::size_t cut = 0;
  if (colons != std::string_view::npos) cut = colons + 2;
  if (dot != std::string_view::npos) cut = std::max(cut, dot + 1);
  return name.substr(cut);
}

// `Type.method` or `Type::method` (the type itself possibly qualified) as
// the type's last part and the method's name; none for a bare name.
std::optional<std::pair<std::string_view, std::string_view>> split_method_name(std::string_view symbol) {
  const auto colons = symbol.rfind("::");
  const auto dot = symbol.rfind('.');
  std::size_t at = std::string_view::npos, width = 0;
  if (colons != std::string_view::npos) at = colons, width = 2;
  // Splits at the last separator of either kind. "pkg.Type::run" has its dot at 3 and its colons
  // at 8, so the cut is at 8 with width 2 and the result is "Type" and "run".
  if (dot != std::string_view::npos && (at == std::string_view::npos || dot > at)) at = dot, width = 1;
  // Both sides must be non-empty: ".run" and "Type." are refused like a bare name.
  if (at == std::string_view::npos || at == 0 || at + width >= symbol.size()) return std::nullopt;
  return std::pair{last_name_part(symbol.substr(0, at)), symbol.substr(at + width)};
}

}  // namespace

// The index serves only to complete the file name; the source and the line numbers come from
// parsing the live file. Without an index, the name is used as given. The symbol is looked for
// among the functions by bare name, then among the types, then as a method named with its type,
// and the first hit is printed.
core::Status run_read(Output& out, const Root& root, const std::string& file, const std::string& symbol, bool outside_allowed) {
  std::string resolved = file;
  fs::path dir = index_dir(root);
  std::error_code ec;
  if (fs::exists(dir / "project.json", ec)) {
    // Only the paths are read: from the look-up table when it is there.
    auto lookup = open_lookup(dir);
    // These are views into the look-up table or into `files`, so both must outlive their use
    // below.
    std::vector<std::string_view> paths;
    if (lookup) paths = file_paths(*lookup);
    std::vector<FileEntry> files;
    // Damage is checked after the paths have been read. If there is any, the paths from the table
    // are cleared and replaced by those from the JSON list.
    if (!lookup || lookup->damaged()) {
      CORE_TRY_ASSIGN(read, load_list<FileEntry>(dir, "files.json"));
      files = std::move(read);
      paths.clear();
      for (const auto& f : files) paths.push_back(f.path);
    }
    std::string norm = normalize_separators(file);
    const std::string_view* exact = nullptr;
    for (const auto& f : paths)
      if (normalize_separators(f) == norm) {
        exact = &f;
        break;
      }
    // An exact match settles the name before suffixes are tried. Otherwise "a.cpp" in the root
    // would compete with "src/a.cpp".
    if (exact) {
      resolved = *exact;
    } else {
      // The leading slash makes the suffix match whole path parts: "cmd.cpp" finds "src/cmd.cpp"
      // but not "src/read_cmd.cpp".
      std::string suffix = norm.starts_with("/") ? norm : "/" + norm;
      std::vector<std::string> matches;
      for (const auto& f : paths)
        if (normalize_separators(f).ends_with(suffix)) matches.emplace_back(f);
      if (matches.size() > 1) return core::fail("file '" + file + "' is ambiguous in index: " + join(matches, ", "));
      // With no match `resolved` keeps the caller's text, so a file that is not in the index can
      // still be read.
      if (matches.size() == 1) resolved = matches[0];
    }
  }
  fs::path full = fs::path(resolved).is_absolute() ? fs::path(resolved) : root / resolved;
  auto text = read_live_file(root, full, LiveAccess{outside_allowed, "read"});
  if (!text) return core::fail("cannot read " + full.string() + ": " + text.error().message);
  // Checked before the parse, so that the parser and the output get only valid UTF-8.
  if (!core::is_valid_utf8(*text)) return core::fail("cannot read " + full.string() + ": stream did not contain valid UTF-8");
  auto functions = varn_ast::file_function_defs(full.string(), *text);
  for (const auto& f : functions)
    if (f.name == symbol) {
      print_symbol_source(out, resolved, *text, f.location.start_line, f.location.end_line);
      return {};
    }
  auto types = varn_ast::file_type_defs(full.string(), *text);
  for (const auto& t : types)
    if (t.name == symbol) {
      print_symbol_source(out, resolved, *text, t.location.start_line, t.location.end_line);
      return {};
    }
  // A method named with its type, `Class.method` or `Class::method`: a bare
  // `__init__` is every class's.
  if (const auto method = split_method_name(symbol))
    for (const auto& f : functions)
      if (f.name == method->second && f.owning_type && last_name_part(*f.owning_type) == method->first) {
        // Owner and requested type are both compared by their last part, so "Type::run" also finds
        // a method whose owner is recorded as "ns::Type".
        print_symbol_source(out, resolved, *text, f.location.start_line, f.location.end_line);
        return {};
      }
  // The error lists the functions and then the types of the live file, so the caller can pick a
  // name that exists.
  std::vector<std::string> names;
  for (const auto& f : functions) names.push_back(f.name);
  for (const auto& t : types) names.push_back(t.name);
  return core::fail("symbol '" + symbol + "' not found in live parse of " + resolved + ". Available: " + join(names, ", "));
}

}  // namespace lorvex
