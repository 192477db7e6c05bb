#include "query/doc_staleness.hpp"

#include <algorithm>
#include <chrono>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "platform/git_command.hpp"
#include "query/common.hpp"
#include "query/live_file.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/facts.hpp"

namespace lorvex::query {
namespace {

constexpr std::chrono::milliseconds kGitTimeout{120000};

platform::CommandRun git(const fs::path& root, std::vector<std::string> args) {
  platform::CommandSpec spec = platform::git_command();
  spec.args.insert(spec.args.end(), {"-C", root.string()});
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.timeout = kGitTimeout;
  return platform::run_git(std::move(spec));
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string extension_of(std::string_view path) { return varn_ast::path_extension(path); }

bool one_of(std::string_view e, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), e) != set.end();
}

bool outer_triple_slash(std::string_view t) { return t.starts_with("///") && (t.size() == 3 || t[3] != '/'); }

// The last line (from 1) of the documentation block that starts on line
// `start`, read by the rules the block reader of the language uses; none
// when no block of that language starts there.
std::optional<std::uint64_t> doc_span_end(const std::vector<std::string>& lines, std::uint64_t start,
                                          std::string_view ext) {
  if (start == 0 || start > lines.size()) return std::nullopt;
  auto trimmed = [&](std::uint64_t n) { return core::trim_unicode_whitespace(lines[n - 1]); };
  // A run of consecutive lines the test accepts, from `start`.
  auto run = [&](auto accepts) -> std::optional<std::uint64_t> {
    if (!accepts(trimmed(start))) return std::nullopt;
    std::uint64_t end = start;
    while (end < lines.size() && accepts(trimmed(end + 1))) ++end;
    return end;
  };
  if (ext == "rs") {
    const bool inner = trimmed(start).starts_with("//!") || trimmed(start).starts_with("#![doc = \"");
    return run([&](std::string_view t) {
      if (inner) return t.starts_with("//!") || (t.starts_with("#![doc = \"") && t.ends_with("\"]"));
      return outer_triple_slash(t) || (t.starts_with("#[doc = \"") && t.ends_with("\"]"));
    });
  }
  if (ext == "go") return run([](std::string_view t) { return t.starts_with("//"); });
  if (ext == "swift") return run([](std::string_view t) { return t.starts_with("///"); });
  if (ext == "py") {
    auto t = trimmed(start);
    if (t.starts_with("rb") || t.starts_with("br")) t.remove_prefix(2);
    else if (t.starts_with('b') || t.starts_with('r') || t.starts_with('f')) t.remove_prefix(1);
    std::string_view delimiter = t.starts_with("\"\"\"") ? "\"\"\"" : t.starts_with("'''") ? "'''" : "";
    if (delimiter.empty() || t.size() <= 2) return std::nullopt;
    auto after = t.substr(3);
    if (after.size() >= 3 && after.ends_with(delimiter)) return start;
    for (std::uint64_t n = start + 1; n <= lines.size(); ++n)
      if (trimmed(n).ends_with(delimiter)) return n;
    return std::nullopt;
  }
  const bool script = one_of(ext, {"ts", "tsx", "js", "jsx", "mjs", "cjs"});
  const bool cpp = one_of(ext, {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"});
  if (!script && !cpp) return std::nullopt;
  auto t = trimmed(start);
  if (t.starts_with("/**") || t.starts_with("/*!")) {
    auto rest = core::trim_unicode_whitespace(t.substr(3));
    if (rest.size() >= 2 && rest.ends_with("*/")) return start;
    for (std::uint64_t n = start + 1; n <= lines.size(); ++n)
      if (trimmed(n).ends_with("*/")) return n;
    return std::nullopt;
  }
  if (cpp) return run(outer_triple_slash);
  return std::nullopt;
}

int kind_code(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Function: return 0;
    case SymbolKind::Type:
    case SymbolKind::Trait:
    case SymbolKind::Interface: return 1;
    case SymbolKind::Static:
    case SymbolKind::Constant: return 2;
    case SymbolKind::Module:
    case SymbolKind::Macro: return -1;
  }
  return -1;
}

}  // namespace

std::optional<std::string> parse_blame_commit_line(std::string_view line) {
  auto pieces = split_white_space(line);
  if (pieces.size() < 3 || pieces[0].size() != 40) return std::nullopt;
  for (char c : pieces[0])
    if (core::hex_digit_value(c) < 0) return std::nullopt;
  if (!is_digits(pieces[1]) || !is_digits(pieces[2])) return std::nullopt;
  return std::string(pieces[0]);
}

DocStalenessReader::DocStalenessReader(std::filesystem::path root) : root_(std::move(root)) {
  // Without a commit to blame every file fails alike; that is told once,
  // not by one git run per file.
  has_head_ = git(root_, {"rev-parse", "--verify", "-q", "HEAD^{commit}"}).succeeded();
  if (!has_head_) return;
  auto log = git(root_, {"log", "--format=%H", "HEAD"});
  history_ok_ = log.succeeded();
  std::size_t rank = 0;
  for (auto line : core::split_lines(log.out))
    if (auto id = core::trim(line); !id.empty()) rank_.emplace(std::string(id), rank++);
}

core::Result<DocStalenessData> DocStalenessReader::doc_staleness(std::string_view file) const {
  auto text = read_live_text(root_, std::string(file), kInsideRootOnly);
  if (!text) return core::fail("source unavailable: " + text.error().text());
  if (!has_head_) return core::fail("git blame failed for indexed source");
  auto blame = git(root_, {"blame", "--line-porcelain", "HEAD", "--", std::string(file)});
  if (!blame.succeeded()) return core::fail("git blame failed for indexed source");
  if (!history_ok_) return core::fail("git history failed for indexed source");

  DocStalenessData data;
  data.path = std::string(file);
  for (auto line : core::split_lines(blame.out))
    if (!line.starts_with("\t"))
      if (auto id = parse_blame_commit_line(line)) data.line_commits.push_back(std::move(*id));
  for (auto line : split_lines(*text)) data.lines.emplace_back(line);
  const auto functions = varn_ast::file_function_defs(file, *text);
  const auto types = varn_ast::file_type_defs(file, *text);
  const auto statics = varn_ast::file_static_defs(file, *text);
  data.links = varn_ast::link_doc_comments(file, *text, functions, types, statics);
  for (const auto& f : functions) data.starts[0].push_back(f.location.start_line);
  for (const auto& t : types) data.starts[1].push_back(t.location.start_line);
  for (const auto& s : statics) data.starts[2].push_back(s.location.start_line);
  for (auto& s : data.starts) std::sort(s.begin(), s.end());
  data.python = extension_of(file) == "py";
  return data;
}

core::Result<DocFreshness> DocStalenessReader::doc_form_check(const DocStalenessData& data,
                                                              const SymbolEntry& symbol) const {
  const int kind = kind_code(symbol.kind);
  if (kind < 0) return core::fail("symbol form has no doc attachment contract");
  std::vector<const varn_ast::DocLink*> matches;
  for (const auto& l : data.links)
    if (l.target && *l.target == symbol.name && l.target_kind == kind && symbol.doc_comment && l.text == *symbol.doc_comment)
      matches.push_back(&l);
  if (matches.empty()) return core::fail("extraction could not reproduce the indexed doc attachment");
  if (matches.size() > 1) {
    // Namesakes with the same comment: the one attached to this definition
    // (the first definition at or after the comment; in Python the last one
    // starting before it).
    const auto& starts = data.starts[kind];
    std::vector<const varn_ast::DocLink*> own;
    for (const auto* l : matches) {
      auto it = std::lower_bound(starts.begin(), starts.end(), l->line);
      std::uint64_t owner = 0;
      if (data.python) owner = it == starts.begin() ? 0 : *(it - 1);
      else owner = it == starts.end() ? 0 : *it;
      if (owner == symbol.start_line) own.push_back(l);
    }
    if (own.size() != 1) return core::fail("multiple extracted docs ambiguously match this symbol");
    matches = own;
  }
  const std::uint64_t doc_start = matches.front()->line;
  auto doc_end = doc_span_end(data.lines, doc_start, extension_of(data.path));
  if (!doc_end) return core::fail("attached documentation form has no proven exact span");

  // The newest commit of a set of lines: the lowest place in the history;
  // unknown when a line has no commit the history holds.
  struct Newest {
    bool known = true;
    std::optional<std::size_t> rank;
  };
  auto newest = [&](std::uint64_t from, std::uint64_t to, bool skip_doc) {
    Newest best;
    for (std::uint64_t n = from; n <= to; ++n) {
      if (skip_doc && n >= doc_start && n <= *doc_end) continue;
      auto it = n == 0 || n > data.line_commits.size() ? rank_.end() : rank_.find(data.line_commits[n - 1]);
      if (it == rank_.end()) return Newest{false, std::nullopt};
      if (!best.rank || it->second < *best.rank) best.rank = it->second;
    }
    return best;
  };
  const Newest docs = newest(doc_start, *doc_end, false);
  if (!docs.known || !docs.rank) return core::fail("documentation history is unavailable");
  const Newest source = newest(symbol.start_line, symbol.end_line, true);
  if (!source.known) return core::fail("symbol source history is unavailable");
  if (!source.rank) return DocFreshness::Fresh;
  return *source.rank < *docs.rank ? DocFreshness::Stale : DocFreshness::Fresh;
}

}  // namespace lorvex::query
