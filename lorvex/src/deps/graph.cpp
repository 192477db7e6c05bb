// The file dependency graph: per-language import extraction from text, the
// Go and Swift export wiring, call edges from the syntax facts, and the
// removal of repeated edges. Every table is ordered by path text so that the
// same tree gives the same edge order.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "lorvex_analysis/doc_links.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/regular_file.hpp"
#include "deps/node_graph.hpp"
#include "pipeline/open_table.hpp"
#include "pipeline/pipeline.hpp"
#include "varn_ast/symbols.hpp"
#include "core/fnv.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"

namespace lorvex::pipeline {
namespace {

std::string dir_of(std::string_view p) {
  auto s = p.rfind('/');
  return s == std::string_view::npos ? std::string{} : std::string(p.substr(0, s));
}
std::string ext_of(std::string_view p) {
  auto name = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
  auto d = name.rfind('.');
  if (d == std::string_view::npos || d == 0) return {};
  return std::string(name.substr(d + 1));
}
std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  return std::string(a) + "/" + std::string(b);
}
constexpr std::string_view kTrimmed = " \t\r\n";

// Like normalize_relative_path, but ".." above the top is dropped rather than
// refused, as the import resolvers expect. Either slash separates.
std::string normalize_lenient(std::string_view p) {
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i <= p.size();) {
    std::size_t j = i;
    while (j < p.size() && p[j] != '/' && p[j] != '\\') ++j;
    const std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::size_t size = 0;
  for (const auto& part : parts) size += part.size() + 1;
  std::string out;
  out.reserve(size);
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

void dedup_raw_imports(std::vector<RawImport>& v) { v.erase(std::unique(v.begin(), v.end()), v.end()); }

std::vector<std::string> workspace_package_dirs(const KnownFiles& known) {
  std::set<std::string> dirs;
  for (const auto& k : known) {
    if (!k.starts_with("packages/")) continue;
    auto rest = std::string_view(k).substr(9);
    auto s = rest.find('/');
    if (s == std::string_view::npos || s == 0) continue;
    dirs.insert("packages/" + std::string(rest.substr(0, s)));
  }
  return {dirs.begin(), dirs.end()};
}

std::optional<std::string> resolve_package_import(std::string_view spec, const std::vector<std::string>& pkgs,
                                                  const KnownFiles& known) {
  std::string s(spec);
  if (s.starts_with("@")) {
    auto slash = s.find('/');
    if (slash == std::string::npos) return std::nullopt;
    s = s.substr(slash + 1);
  }
  static const char* exts[] = {"ts", "tsx", "js", "jsx", "mjs"};
  for (const auto& dir : pkgs) {
    auto last = dir.substr(dir.rfind('/') + 1);
    if (!s.starts_with(last)) continue;
    std::string rest = s.substr(last.size());
    while (rest.starts_with("/")) rest.erase(0, 1);
    for (const char* sub : {"/src", "/lib", "/dist", ""}) {
      std::string base = dir + sub + (rest.empty() ? "" : "/" + rest);
      for (auto e : exts)
        if (known.contains(base + "." + e)) return base + "." + e;
      for (auto e : exts)
        if (known.contains(base + "/index." + e)) return base + "/index." + e;
    }
  }
  return std::nullopt;
}

std::vector<RawImport> fallback_imports(std::string_view text, std::string_view path, const KnownFiles& known) {
  // Any quoted text that names a project file, relative to the file or the root.
  std::vector<RawImport> out;
  std::string dir = dir_of(path);
  // The next quote of each kind at or after the scan, each found by one
  // search and searched again only once the scan has passed it.
  constexpr auto npos = std::string_view::npos;
  std::size_t next_single = text.find('\''), next_double = text.find('"');
  for (std::size_t i = 0;;) {
    if (next_single != npos && next_single < i) next_single = text.find('\'', i);
    if (next_double != npos && next_double < i) next_double = text.find('"', i);
    i = std::min(next_single, next_double);
    if (i == npos) break;
    const char q = text[i];
    auto end = text.find(q, i + 1);
    if (end == npos) break;
    auto inner = text.substr(i + 1, end - i - 1);
    if (!inner.empty() && inner.size() < 256 && inner.find('\n') == npos && inner.find('.') != npos) {
      for (const auto& cand : {normalize_lenient(join(dir, inner)), normalize_lenient(inner)})
        if (known.contains(cand)) {
          out.push_back({cand, GraphEdgeKind::Import});
          break;
        }
    }
    i = end + 1;
  }
  return out;
}

// The specifiers of the import forms (`from `, `require(`, `import(`,
// `import ` followed by blanks and a quoted text closed on its line), in the
// order a search line by line finds them: on each line every match of one
// form comes before any match of the next form. Every specifier is quoted,
// so the scan jumps from quote to quote (one search per quote kind, as in
// fallback_imports) and looks back from each quote for a form ending there:
// lines without a quote cost nothing, and no line is searched once per form.
std::vector<std::string_view> script_specifiers(std::string_view text) {
  struct Match {
    std::size_t line_end;  // the line: the position of its newline (or the text's end)
    unsigned form;
    std::string_view specifier;
  };
  std::vector<Match> found;
  constexpr auto npos = std::string_view::npos;
  auto ends_with = [&](std::size_t end, std::string_view form) {
    return end >= form.size() && text.substr(end - form.size(), form.size()) == form;
  };
  std::size_t line_end = 0;
  bool line_known = false;
  std::size_t next_single = text.find('\''), next_double = text.find('"');
  for (std::size_t i = 0;;) {
    if (next_single != npos && next_single < i) next_single = text.find('\'', i);
    if (next_double != npos && next_double < i) next_double = text.find('"', i);
    const std::size_t q = std::min(next_single, next_double);
    if (q == npos) break;
    i = q + 1;
    // The blanks before the quote start at `b`; a form ends there, and a
    // form that ends with a space takes the first blank.
    std::size_t b = q;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r')) --b;
    const bool space = b < q && text[b] == ' ';
    unsigned form;
    if (space && ends_with(b, "from")) form = 0;
    else if (ends_with(b, "require(")) form = 1;
    else if (ends_with(b, "import(")) form = 2;
    else if (space && ends_with(b, "import")) form = 3;
    else continue;
    const std::size_t close = text.find(text[q], q + 1);
    if (close == npos) continue;
    const std::string_view specifier = text.substr(q + 1, close - q - 1);
    if (specifier.find('\n') != npos) continue;  // not closed on its line
    if (specifier.empty() || specifier.starts_with("node:")) continue;
    if (!line_known || q > line_end) {
      line_end = std::min(text.find('\n', q), text.size());
      line_known = true;
    }
    found.push_back({line_end, form, specifier});
  }
  // Found in text order; within a line, by form.
  std::stable_sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
    return a.line_end != b.line_end ? a.line_end < b.line_end : a.form < b.form;
  });
  std::vector<std::string_view> out;
  out.reserve(found.size());
  for (const auto& m : found) out.push_back(m.specifier);
  return out;
}

std::vector<std::string> rust_use_names_for(std::string_view text, const std::string& prefix, bool alternatives) {
  std::vector<std::string> plain, grouped;
  try {
    std::regex p(alternatives ? "use\\s+(?:" + prefix + "|super|self)::(\\w+)" : "use\\s+" + prefix + "::(\\w+)");
    for (std::cregex_iterator it(text.data(), text.data() + text.size(), p), end; it != end; ++it)
      plain.push_back((*it)[1].str());
    std::regex g("use\\s+" + prefix + "::\\{([^}]+)\\}");
    for (std::cregex_iterator it(text.data(), text.data() + text.size(), g), end; it != end; ++it) {
      std::string inner = (*it)[1].str();
      std::stringstream ss(inner);
      std::string piece;
      while (std::getline(ss, piece, ',')) {
        std::string t(core::trim(piece, kTrimmed));
        if (auto c = t.find("::"); c != std::string::npos) t = std::string(core::trim(t.substr(0, c), kTrimmed));
        if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') grouped.push_back(t);
      }
    }
  } catch (const std::regex_error&) {
    return {};
  }
  plain.insert(plain.end(), grouped.begin(), grouped.end());
  return plain;
}

}  // namespace

std::vector<std::string> workspace_module_roots(const std::filesystem::path& root) {
  std::set<std::string> out;
  auto dash = [](std::string s) {
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
  };
  if (auto cargo = read_regular_file(root / "Cargo.toml"); cargo.text) {
    std::istringstream in(*cargo.text);
    std::string line, section;
    bool first_name = false, lib_name = false;
    static const std::regex name_re(R"re(^\s*name\s*=\s*"([^"]*)")re");
    while (std::getline(in, line)) {
      std::string t(core::trim(line, kTrimmed));
      if (t.starts_with("[")) section = t;
      std::smatch m;
      if (std::regex_search(line, m, name_re)) {
        if (!first_name) {
          out.insert(dash(m[1].str()));
          first_name = true;
        }
        if (section == "[lib]" && !lib_name) {
          out.insert(dash(m[1].str()));
          lib_name = true;
        }
      }
    }
  }
  if (auto gomod = read_regular_file(root / "go.mod"); gomod.text) {
    std::istringstream in(*gomod.text);
    std::string line;
    while (std::getline(in, line)) {
      std::string t(core::trim(line, kTrimmed));
      if (t.starts_with("module ") || t.starts_with("module\t")) {
        std::string m(core::trim(t.substr(7), kTrimmed));
        if (m.size() >= 2 && m.front() == '"' && m.back() == '"') m = m.substr(1, m.size() - 2);
        if (!m.empty()) out.insert(m);
        break;
      }
    }
  }
  return {out.begin(), out.end()};
}

std::vector<RawImport> script_imports(std::string_view text, std::string_view path, const KnownFiles& known) {
  const std::vector<std::string_view> specs = script_specifiers(text);
  std::vector<RawImport> out;
  std::string dir = dir_of(path);
  std::optional<std::vector<std::string>> pkgs;
  static const std::map<std::string, std::vector<std::string>> replacements{
      {"js", {"ts", "tsx", "mts", "cts"}},
      {"jsx", {"tsx", "ts", "jsx", "js"}},
      {"mjs", {"mts", "ts", "tsx"}},
      {"cjs", {"cts", "ts", "tsx"}}};
  for (const auto& spec : specs) {
    std::optional<std::string> target;
    if (spec.starts_with(".") || spec.starts_with("/")) {
      std::string s(spec.substr(0, spec.find_first_of("?#")));
      std::string joined = s.starts_with("/") ? s : join(dir, s);
      std::string ext = ext_of(joined);
      if (!ext.empty()) {
        std::string n = normalize_lenient(joined);
        if (known.contains(n)) {
          target = n;
        } else if (auto r = replacements.find(ext); r != replacements.end()) {
          std::string base = joined.substr(0, joined.size() - ext.size());
          for (const auto& rep : r->second) {
            std::string c = normalize_lenient(base + rep);
            if (known.contains(c)) {
              target = c;
              break;
            }
          }
        }
      } else {
        for (const char* e : {"ts", "tsx", "js", "jsx", "mjs", "css"}) {
          std::string c = normalize_lenient(joined + "." + e);
          if (known.contains(c)) {
            target = c;
            break;
          }
        }
        if (!target)
          for (const char* e : {"ts", "tsx", "js", "jsx", "mjs", "css"}) {
            std::string c = normalize_lenient(joined + "/index." + e);
            if (known.contains(c)) {
              target = c;
              break;
            }
          }
      }
    } else {
      if (!pkgs) pkgs = workspace_package_dirs(known);
      target = resolve_package_import(spec, *pkgs, known);
    }
    if (target) out.push_back({*target, GraphEdgeKind::Import});
  }
  return out;
}

NameIndex::NameIndex(const KnownFiles& known) {
  entries_.reserve(known.size());
  for (const auto& k : known) entries_.push_back({name_hash(file_name_of(k)), &k});
  // The paths of one file name keep the set's order.
  std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
}

NameIndex index_by_file_name(const KnownFiles& known) { return NameIndex(known); }

std::vector<RawImport> c_include_imports(std::string_view text, std::string_view path, const KnownFiles& known,
                                         const NameIndex* names) {
  std::optional<NameIndex> own;
  if (!names) names = &own.emplace(index_by_file_name(known));
  std::vector<RawImport> out;
  std::string dir = dir_of(path);
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\f' || line[i] == '\v')) ++i;
    if (i >= line.size() || line[i] != '#') continue;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (line.substr(i, 7) != "include") continue;
    i += 7;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] != '"') continue;
    auto close = line.find('"', i + 1);
    if (close == std::string_view::npos || close == i + 1) continue;
    auto inc = line.substr(i + 1, close - i - 1);
    std::string a = normalize_lenient(inc);
    std::string b = normalize_lenient(join(dir, inc));
    // A quoted include is found beside the including file first, as the
    // compiler looks: `#include "common.h"` in src/ is src/common.h, not
    // every common.h of the tree as well.
    if (known.contains(b)) {
      out.push_back({b, GraphEdgeKind::Import});
      continue;
    }
    std::set<std::string> found;
    if (known.contains(a)) found.insert(a);
    std::string suffix = "/" + a;
    std::string base = a.substr(a.rfind('/') == std::string::npos ? 0 : a.rfind('/') + 1);
    names->each_named(base, [&](const std::string& k) {
      if (k.size() > suffix.size() && k.ends_with(suffix)) found.insert(k);
    });
    for (const auto& f : found) out.push_back({f, GraphEdgeKind::Import});
  }
  return out;
}

std::vector<RawImport> rust_imports(std::string_view text, std::string_view path,
                                    const std::vector<std::string>& module_roots) {
  std::vector<std::string> names = rust_use_names_for(text, "crate", true);
  for (const auto& r : module_roots) {
    if (r.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
      continue;  // a Go module path is no Rust crate name
    auto more = rust_use_names_for(text, r, false);
    names.insert(names.end(), more.begin(), more.end());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<RawImport> out;
  std::string p(path);
  std::string first = p.substr(0, p.find('/'));
  if (p.find('/') == std::string::npos) first = p;
  std::string base = first.empty() ? "src" : first;
  for (const auto& n : names) {
    out.push_back({base + "/" + n + ".rs", GraphEdgeKind::Import});
    out.push_back({base + "/" + n + "/mod.rs", GraphEdgeKind::Import});
  }
  try {
    static const std::regex mod_re(R"(mod\s+(\w+);)");
    std::string dir = dir_of(path);
    std::string name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    std::string mbase = dir;
    if (name != "main.rs" && name != "lib.rs" && name != "mod.rs") {
      auto stem = name.substr(0, name.rfind('.'));
      mbase = join(dir, stem);
    }
    for (std::cregex_iterator it(text.data(), text.data() + text.size(), mod_re), end; it != end; ++it) {
      std::string m = (*it)[1].str();
      out.push_back({join(mbase, m + ".rs"), GraphEdgeKind::Import});
      out.push_back({join(mbase, m + "/mod.rs"), GraphEdgeKind::Import});
    }
  } catch (const std::regex_error&) {
  }
  std::stable_sort(out.begin(), out.end(), [](const RawImport& a, const RawImport& b) { return a.target < b.target; });
  dedup_raw_imports(out);
  return out;
}

std::vector<RawImport> go_imports(std::string_view text, std::string_view path,
                                  const std::optional<std::string>& module_path, const KnownFiles& known) {
  (void)path;
  std::vector<std::string> specs;
  static const std::regex single(R"re(^\s*import\s+(?:[\w.]+\s+)?"([^"]+)")re");
  static const std::regex item(R"re(^\s*(?:[\w.]+\s+)?"([^"]+)")re");
  std::istringstream in{std::string(text)};
  std::string line;
  bool in_block = false;
  while (std::getline(in, line)) {
    std::smatch m;
    if (in_block) {
      if (core::trim(line, kTrimmed).starts_with(")")) {
        in_block = false;
        continue;
      }
      if (std::regex_search(line, m, item)) specs.push_back(m[1].str());
      continue;
    }
    std::string t(core::trim(line, kTrimmed));
    if (t.starts_with("import (") || t == "import(") {
      in_block = true;
      continue;
    }
    if (std::regex_search(line, m, single)) specs.push_back(m[1].str());
  }
  std::vector<RawImport> out;
  for (const auto& s : specs) {
    std::string dir;
    if (module_path && (s == *module_path || s.starts_with(*module_path + "/")))
      dir = s.size() > module_path->size() ? s.substr(module_path->size() + 1) : "";
    else if (!module_path)
      dir = s;
    else
      continue;
    std::string prefix = dir.empty() ? "" : dir + "/";
    for (auto it = known.lower_bound(prefix); it != known.end() && it->starts_with(prefix); ++it) {
      std::string_view rest = std::string_view(*it).substr(prefix.size());
      if (rest.find('/') == std::string_view::npos && rest.ends_with(".go") && !rest.ends_with("_test.go"))
        out.push_back({*it, GraphEdgeKind::Import});
    }
  }
  return out;
}

bool contains_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  auto is_word = [](unsigned char c) { return c < 0x80 && (std::isalnum(c) || c == '_'); };
  std::size_t pos = 0;
  while ((pos = text.find(word, pos)) != std::string_view::npos) {
    bool before = pos == 0 || !is_word(static_cast<unsigned char>(text[pos - 1]));
    std::size_t after_i = pos + word.size();
    bool after = after_i >= text.size() || !is_word(static_cast<unsigned char>(text[after_i]));
    if (before && after) return true;
    auto c = static_cast<unsigned char>(text[pos]);
    pos += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  }
  return false;
}

bool is_precompiled_header(std::string_view path) {
  // The file name: after the last separator, either kind.
  const auto sep = path.find_last_of("/\\");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  return name.starts_with("pch.") || name == "stdafx.h" || name.starts_with("stdafx.") || name == "resource.h" ||
         name == "framework.h" || name == "targetver.h" || name.find("precomp") != std::string_view::npos;
}

namespace {
// Names from which the tables of exported names are built on the pool.
constexpr std::size_t kParallelNames = 8192;
// Items too small a task each to be taken from the pool alone (a hash, a
// look-up, a copy) are taken in runs of this many.
constexpr std::size_t kSmallTasks = 512;

// The key of one card's exports: its path, and its list's bytes and name
// ends, each digested in one pass.
std::uint64_t card_exports_key(const FileCard& card) {
  const NameList& names = *card.exports;
  const std::vector<std::uint32_t>& ends = names.ends();
  std::uint64_t key = kept_key_mix(name_hash(card.path), names.size());
  key = kept_key_mix(key, core::fnv1a64_words(names.chars()));
  return kept_key_mix(
      key, core::fnv1a64_words({reinterpret_cast<const char*>(ends.data()), ends.size() * sizeof(std::uint32_t)}));
}

// The names some cards export, counted across every card's list in card
// order (no name is copied). Their key folds each card's key in card
// order: the one `known` gives for a card (when not 0: the caller proved
// the card's list is the one that key was taken of), else a digest of its
// list's bytes. Each name's own hash is taken, once, only for the table of
// every first exporter. On a large tree both go over the cards on the pool.
class HashedExports {
 public:
  HashedExports(std::vector<const FileCard*> cards, std::vector<std::uint64_t> known)
      : cards_(std::move(cards)), offsets_(cards_.size() + 1, 0), card_keys_(std::move(known)) {
    for (std::size_t c = 0; c < cards_.size(); ++c) offsets_[c + 1] = offsets_[c] + cards_[c]->exports->size();
    card_keys_.resize(cards_.size(), 0);
    std::vector<std::size_t> unknown;
    for (std::size_t c = 0; c < cards_.size(); ++c)
      if (card_keys_[c] == 0) unknown.push_back(c);
    // A few cards (those whose text changed) are keyed here.
    auto take = [&](std::size_t k) { card_keys_[unknown[k]] = card_exports_key(*cards_[unknown[k]]); };
    if (unknown.size() <= 64) {
      for (std::size_t k = 0; k < unknown.size(); ++k) take(k);
    } else {
      run(unknown.size(), take);
    }
    key_ = cards_.size();
    for (const std::uint64_t k : card_keys_) key_ = kept_key_mix(key_, k);
  }

  // A key of the exports the cards give, in card order: what the tables
  // answer from.
  [[nodiscard]] std::uint64_t key() const { return key_; }
  // The key card c's exports gave.
  [[nodiscard]] std::uint64_t card_key(std::size_t c) const { return card_keys_[c]; }
  [[nodiscard]] std::size_t size() const { return offsets_.back(); }
  [[nodiscard]] bool parallel() const { return size() >= kParallelNames; }
  // Runs body(0) .. body(count - 1): on the pool when the names are many.
  void run(std::size_t count, const std::function<void(std::size_t)>& body) const {
    if (parallel()) for_each_index(count, body);
    else
      for (std::size_t i = 0; i < count; ++i) body(i);
  }
  // Takes every name's hash, for hash(); freed by drop_hashes().
  void hash_names() {
    // Left unset until written, so that its pages are first touched on the
    // workers rather than zeroed here.
    hashes_.reset(new std::uint64_t[size()]);
    run(cards_.size(), [&](std::size_t c) {
      const auto& names = *cards_[c]->exports;
      for (std::size_t j = 0; j < names.size(); ++j) hashes_[offsets_[c] + j] = name_hash(names[j]);
    });
  }
  void drop_hashes() { hashes_.reset(); }
  [[nodiscard]] std::uint64_t hash(std::size_t e) const { return hashes_[e]; }
  [[nodiscard]] const std::vector<const FileCard*>& cards() const { return cards_; }
  // Where card c's exports start among all of them.
  [[nodiscard]] std::size_t first_of(std::size_t c) const { return offsets_[c]; }
  // The card whose list holds export `e`.
  [[nodiscard]] std::size_t card_of(std::size_t e) const {
    return static_cast<std::size_t>(std::upper_bound(offsets_.begin(), offsets_.end(), e) - offsets_.begin()) - 1;
  }
  [[nodiscard]] std::string_view name_at(std::size_t e) const {
    const std::size_t c = card_of(e);
    return (*cards_[c]->exports)[e - offsets_[c]];
  }

 private:
  std::vector<const FileCard*> cards_;
  std::vector<std::size_t> offsets_;  // of each card's first export; the total last
  std::vector<std::uint64_t> card_keys_;
  std::unique_ptr<std::uint64_t[]> hashes_;
  std::uint64_t key_ = 0;
};

// The first card, in card order, to export each name. A tree of C headers
// exports tens of thousands of names; such a table is built on the pool:
// the names are grouped by shard (the high bits of the hash) keeping card
// order, then each shard is built from its own group. A shard sees its
// names in the same order as one pass over every card would, so it keeps
// the same first exporter; and when the pool's workers are busy elsewhere
// and the caller builds every shard itself, it still reads each name once
// rather than once per shard.
// A smaller table is one shard built here, as a dispatch to the pool would
// cost more than it saves. Entries are numbers of exports, counted across
// every card's list in card order. The table reads `exports`, which must
// outlive it.
class FirstExporters {
 public:
  // With `firsts`, sets it to each name's first export, by rising hash
  // (every distinct name once, so two names of one hash are two entries).
  explicit FirstExporters(HashedExports& exports, std::vector<KeptExporters::First>* firsts = nullptr)
      : exports_(exports) {
    exports.hash_names();
    const std::size_t total = exports_.size();
    shard_bits_ = exports_.parallel() ? 4 : 0;
    shards_.resize(std::size_t{1} << shard_bits_);
    if (shards_.size() == 1) {
      OpenTable& table = shards_[0].emplace(total);
      const auto& cards = exports_.cards();
      for (std::size_t c = 0, i = 0; c < cards.size(); ++c) {
        const auto& names = *cards[c]->exports;
        for (std::size_t j = 0; j < names.size(); ++j, ++i)
          if (table.find_or_add(exports_.hash(i), i, [&](std::size_t e) { return exports_.name_at(e) == names[j]; }) ==
                  OpenTable::kNone &&
              firsts)
            firsts->push_back({exports_.hash(i), static_cast<std::uint32_t>(i)});
      }
      if (firsts) sort_firsts(*firsts);
      exports.drop_hashes();
      return;
    }
    // The exports grouped by shard, each group in card order (one counting
    // pass, one placing pass), so that each shard reads its own names only.
    // Both passes go over runs of cards on the pool: a run's names land in
    // each shard's group after those of the runs before it, so every group
    // still holds its names in card order.
    const std::size_t shard_count = shards_.size();
    const std::size_t card_count = exports_.cards().size();
    const std::size_t runs = std::min<std::size_t>(card_count, 64);
    auto first_export = [&](std::size_t run) { return exports_.first_of(card_count * run / runs); };
    std::vector<std::size_t> counts(runs * shard_count, 0);  // per run, per shard
    exports_.run(runs, [&](std::size_t r) {
      for (std::size_t i = first_export(r), end = first_export(r + 1); i < end; ++i)
        ++counts[r * shard_count + shard_of(exports_.hash(i))];
    });
    std::vector<std::size_t> begin(shard_count + 1, 0);
    std::vector<std::size_t> at(runs * shard_count, 0);  // where each run's names of a shard start
    for (std::size_t k = 0, placed = 0; k < shard_count; ++k) {
      begin[k] = placed;
      for (std::size_t r = 0; r < runs; ++r) {
        at[r * shard_count + k] = placed;
        placed += counts[r * shard_count + k];
      }
      begin[k + 1] = placed;
    }
    std::unique_ptr<std::uint32_t[]> grouped(new std::uint32_t[total]);
    exports_.run(runs, [&](std::size_t r) {
      std::size_t* next = at.data() + r * shard_count;
      for (std::size_t i = first_export(r), end = first_export(r + 1); i < end; ++i)
        grouped[next[shard_of(exports_.hash(i))]++] = static_cast<std::uint32_t>(i);
    });
    // Each shard's first exports, by rising hash: the shards go by the
    // high bits, so one after another they rise too.
    std::vector<std::vector<KeptExporters::First>> shard_firsts(firsts ? shard_count : 0);
    exports_.run(shards_.size(), [&](std::size_t s) {
      // About half the names a large tree exports repeat another card's.
      OpenTable& table = shards_[s].emplace((begin[s + 1] - begin[s] + 1) / 2);
      for (std::size_t k = begin[s]; k < begin[s + 1]; ++k) {
        const std::size_t i = grouped[k];
        const std::string_view name = exports_.name_at(i);
        if (table.find_or_add(exports_.hash(i), i, [&](std::size_t e) { return exports_.name_at(e) == name; }) ==
                OpenTable::kNone &&
            firsts)
          shard_firsts[s].push_back({exports_.hash(i), static_cast<std::uint32_t>(i)});
      }
      if (firsts) sort_firsts(shard_firsts[s]);
    });
    if (firsts) {
      std::size_t count = 0;
      for (const auto& shard : shard_firsts) count += shard.size();
      firsts->reserve(count);
      for (auto& shard : shard_firsts) {
        firsts->insert(firsts->end(), shard.begin(), shard.end());
        shard = {};
      }
    }
    exports.drop_hashes();
  }

  // The path of the first card exporting `name`; null when no card does.
  [[nodiscard]] const std::string* find(std::string_view name) const {
    const std::uint64_t hash = name_hash(name);
    const std::size_t e =
        shards_[shard_of(hash)]->find(hash, [&](std::size_t k) { return exports_.name_at(k) == name; });
    return e == OpenTable::kNone ? nullptr : &exports_.cards()[exports_.card_of(e)]->path;
  }

 private:
  static void sort_firsts(std::vector<KeptExporters::First>& firsts) {
    std::sort(firsts.begin(), firsts.end(), [](const KeptExporters::First& a, const KeptExporters::First& b) {
      return a.hash < b.hash;
    });
  }
  // The table picks slots by the low bits of a hash; shards go by the high ones.
  [[nodiscard]] std::size_t shard_of(std::uint64_t hash) const {
    return shard_bits_ == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - shard_bits_));
  }
  const HashedExports& exports_;
  unsigned shard_bits_ = 0;
  std::vector<std::optional<OpenTable>> shards_;
};

// The first card, in card order, to export each name, as the kept table of
// the same exports (see KeptExporters) gives it: the half of a name's hash
// leads to the first exports of the names of that half, and the one that
// is the name is its first. It answers as FirstExporters does, and reads
// `exports` and `table`, which must outlive it.
class KeptFirstExporters {
 public:
  KeptFirstExporters(const HashedExports& exports, const KeptExporterTable& table, LanguageFamily family)
      : exports_(exports), table_(table), family_(static_cast<std::uint8_t>(family)) {}

  [[nodiscard]] const std::string* find(std::string_view name) const {
    const KeptExporterTable::Candidates found = table_.candidates(family_, name_hash(name));
    for (std::size_t k = 0; k < found.size(); ++k)
      if (const std::uint32_t e = found.number(k); e < exports_.size() && exports_.name_at(e) == name)
        return &exports_.cards()[exports_.card_of(e)]->path;
    return nullptr;
  }

 private:
  const HashedExports& exports_;
  const KeptExporterTable& table_;
  std::uint8_t family_;
};

// While kept call edges serve, the nodes whose calls are looked up again
// find their callees in the first exporters the last run kept (a search by
// halves, a few cache misses a name) when there are no more of them than
// this; more (or all, when none serve) build the table of every exported
// name.
constexpr std::size_t kFewCallingNodes = 256;

// The graph keeps the first edge of each (from, to, kind): every import edge
// of every node, then every call edge. All the edges of one node start at
// that node, so it drops its own repeats, imports first, on its own worker.
void drop_repeated_edges(std::vector<GraphEdge>& imports, std::vector<GraphEdge>& calls) {
  if (imports.size() + calls.size() < 2) return;
  std::set<std::pair<std::string_view, GraphEdgeKind>> seen;
  std::vector<char> keep_imports(imports.size()), keep_calls(calls.size());
  for (std::size_t i = 0; i < imports.size(); ++i) keep_imports[i] = seen.emplace(imports[i].to, imports[i].kind).second;
  for (std::size_t i = 0; i < calls.size(); ++i) keep_calls[i] = seen.emplace(calls[i].to, calls[i].kind).second;
  // Compacted only once every mark is made: the marks read views of the edges.
  auto compact = [](std::vector<GraphEdge>& edges, const std::vector<char>& keep) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < edges.size(); ++i)
      if (keep[i]) {
        if (kept != i) edges[kept] = std::move(edges[i]);
        ++kept;
      }
    edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(kept), edges.end());
  };
  compact(imports, keep_imports);
  compact(calls, keep_calls);
}

// Frees what `held` holds on a thread of its own, so that a caller done
// with tables of tens of thousands of small heap blocks goes on at once
// (they are freed here when no thread can be started).
template <class... Held>
void free_beside(Held&&... held) {
  auto bundle = std::make_shared<std::tuple<std::decay_t<Held>...>>(std::move(held)...);
  try {
    std::thread([bundle]() mutable { bundle.reset(); }).detach();
  } catch (const std::system_error&) {
  }
}

bool is_c_family(std::string_view ext) {
  return ext == "c" || ext == "h" || ext == "cc" || ext == "hh" || ext == "cpp" || ext == "cxx" || ext == "hpp" ||
         ext == "hxx";
}
}  // namespace

std::vector<GraphNode> dependency_nodes(const MapDocument& document, std::vector<std::uint32_t>* card_nodes) {
  // A card path listed twice is one node, in the place of its first card,
  // with the layer of its last.
  std::vector<const FileCard*> cards;
  std::vector<std::uint8_t> layer_of;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) {
      cards.push_back(&card);
      layer_of.push_back(layer.number);
    }
  // Each path's hash, and whether the graph leaves it out (a folder card
  // is none; 2 marks a path left out), are each path's own question, asked
  // on the pool in runs of cards: a whole tree has tens of thousands of
  // them, each too small a task to be taken alone.
  constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  std::vector<std::uint64_t> hashes(cards.size());
  std::vector<char> left_out(cards.size(), 0);
  core::parallel_for_ranges(cards.size(), kSmallTasks, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::string& path = cards[i]->path;
      if (path.ends_with("/")) {
        left_out[i] = 1;
        continue;
      }
      hashes[i] = name_hash(path);
      left_out[i] = excluded_from_dependency_graph(path) ? 2 : 0;
    }
  });
  // The first card of each path, found by hash in one flat table.
  std::vector<std::uint32_t> first(cards.size(), kNone);
  std::vector<std::uint8_t> layer = layer_of;  // a first card's: the layer of its path's last card
  std::vector<std::uint32_t> firsts;           // the first cards, in card order
  OpenTable table(cards.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (left_out[i] == 1) continue;
    const std::size_t seen =
        table.find_or_add(hashes[i], i, [&](std::size_t e) { return cards[e]->path == cards[i]->path; });
    if (seen == OpenTable::kNone) {
      first[i] = static_cast<std::uint32_t>(i);
      firsts.push_back(static_cast<std::uint32_t>(i));
    } else {
      first[i] = static_cast<std::uint32_t>(seen);
      layer[seen] = layer_of[i];
    }
  }
  std::vector<std::uint32_t> node_of_first(cards.size(), kNone);
  std::vector<std::uint32_t> kept_firsts;
  kept_firsts.reserve(firsts.size());
  for (std::size_t k = 0; k < firsts.size(); ++k)
    if (!left_out[firsts[k]]) {
      node_of_first[firsts[k]] = static_cast<std::uint32_t>(kept_firsts.size());
      kept_firsts.push_back(firsts[k]);
    }
  // The paths are copied on the pool, each into its own node.
  std::vector<GraphNode> nodes(kept_firsts.size());
  core::parallel_for_ranges(kept_firsts.size(), kSmallTasks, [&](std::size_t begin, std::size_t end) {
    for (std::size_t n = begin; n < end; ++n) nodes[n] = {cards[kept_firsts[n]]->path, layer[kept_firsts[n]]};
  });
  if (card_nodes) {
    card_nodes->assign(cards.size(), kNone);
    for (std::size_t i = 0; i < cards.size(); ++i)
      if (first[i] != kNone) (*card_nodes)[i] = node_of_first[first[i]];
  }
  return nodes;
}

ModuleRoots module_roots_at(const std::filesystem::path& root) {
  ModuleRoots out;
  out.roots = workspace_module_roots(root);
  for (const auto& r : out.roots)
    if (r.find_first_of("./") != std::string::npos) out.go_module = r;
  if (!out.go_module && std::filesystem::exists(root / "go.mod") && !out.roots.empty())
    out.go_module = out.roots.front();
  return out;
}

DependencyGraph graph_of_nodes(const std::filesystem::path& root, std::vector<GraphNode> graph_nodes,
                               const ModuleRoots& modules, const NodeGraphSources& sources) {
  auto warn = [&](std::string line) {
    if (sources.warnings) sources.warnings->push_back(std::move(line));
  };
  DependencyGraph graph;
  std::vector<std::string> nodes;
  nodes.reserve(graph_nodes.size());
  for (const auto& n : graph_nodes) nodes.push_back(n.path);
  graph.nodes = std::move(graph_nodes);
  const FactsTable* facts = sources.facts;
  // The nodes whose kept edges stand. The Go and Swift files are wired to
  // each other by their exports: once one of them is read, all are.
  std::vector<char> fresh(nodes.size(), 0);
  if (sources.kept && sources.fresh) fresh = *sources.fresh;
  auto go_or_swift = [](std::string_view p) { return p.ends_with(".go") || p.ends_with(".swift"); };
  bool wiring_read = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) wiring_read = wiring_read || (!fresh[i] && go_or_swift(nodes[i]));
  if (wiring_read)
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (go_or_swift(nodes[i])) fresh[i] = 0;
  const bool any_read = std::find(fresh.begin(), fresh.end(), char{0}) != fresh.end();
  KnownFiles own_known;
  if (!sources.known && (any_read || facts)) own_known = KnownFiles(nodes.begin(), nodes.end());
  const KnownFiles& known = sources.known ? *sources.known : own_known;
  // Each node's analysis record, when it has one.
  std::vector<const FileRecord*> records(nodes.size(), nullptr);
  if (facts)
    core::parallel_for_ranges(nodes.size(), kSmallTasks, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i)
        if (auto it = facts->find(nodes[i]); it != facts->end()) records[i] = &it->second;
    });
  // Three whole-tree tables of the pass over the nodes below are each made
  // on a thread of its own while the exports are keyed and looked up on the
  // pool: the index by file name (when a C or C++ node is read), the number
  // of each node (for the edges kept by number), and the order the nodes
  // are taken in (the largest texts first, so that no large file starts
  // last and holds up the stage alone).
  std::future<std::optional<NameIndex>> name_index_made = core::run_beside([&]() -> std::optional<NameIndex> {
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (!fresh[i] && is_c_family(ext_of(nodes[i]))) return index_by_file_name(known);
    return std::nullopt;
  });
  std::future<std::unordered_map<std::string_view, std::uint32_t>> number_of_made = core::run_beside([&] {
    std::unordered_map<std::string_view, std::uint32_t> number_of;
    if (sources.keep) {
      number_of.reserve(nodes.size());
      for (std::size_t i = 0; i < nodes.size(); ++i) number_of.emplace(nodes[i], static_cast<std::uint32_t>(i));
    }
    return number_of;
  });
  std::future<std::vector<std::size_t>> order_made = core::run_beside([&] {
    std::vector<std::size_t> order(nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto size_of = [&](std::size_t i) {
      if (!records[i]) return std::size_t{0};
      return records[i]->slimmed ? records[i]->packed.size() : records[i]->text.size();
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return size_of(a) > size_of(b); });
    return order;
  });
  const auto& roots = modules.roots;
  const auto& go_module = modules.go_module;

  // The text of a node: the one read by the per-file analysis when there is
  // one, else read now into `own`.
  auto text_of = [&](std::size_t node, std::optional<std::string>& own) -> const std::string* {
    if (records[node]) {
      if (!records[node]->slimmed) return &records[node]->text;
      own = records[node]->packed.unpack();
      return &*own;
    }
    own = read_regular_file(root / nodes[node]).text;
    return own ? &*own : nullptr;
  };

  // Exported names of Go and Swift files; the last file to export a name owns it.
  std::map<std::string, std::string> go_exports, swift_exports;
  for (std::size_t i = 0; i < nodes.size() && wiring_read; ++i) {
    const std::string& p = nodes[i];
    bool go = p.ends_with(".go"), swift = p.ends_with(".swift");
    if (!go && !swift) continue;
    std::optional<std::string> own;
    const std::string* t = text_of(i, own);
    if (!t) continue;
    // The names the file exports (a method as "Type.Method"), not every
    // name it declares: a method `Run` of one file does not make each
    // sibling that says "Run" depend on it.
    auto names = doc_link_targets(p, *t);
    if (!names) continue;
    for (const auto& name : *names) (go ? go_exports : swift_exports)[name] = p;
  }

  // Call edges: calls whose callee another file of the same language
  // family exports (a Rust call never reaches a TypeScript export of the
  // same name); a name belongs to the first card of the family that exports
  // it.
  // The call edges of a node whose text is the one calls.cache kept for
  // it stand while the nodes and the exports are the ones they were found
  // for; only the other nodes' calls are looked up. When those are few,
  // only the names they call are looked up in the exports.
  const bool keeping_calls = facts && sources.keep;
  std::vector<std::uint64_t> text_keys;
  std::uint64_t nodes_key = 0, exported_key = 0;
  const bool keyed = facts && (keeping_calls || sources.kept_calls);
  if (keyed) {
    text_keys.assign(nodes.size(), 0);
    // Each path is hashed on the pool beside its text's key; the hashes are
    // then mixed in node order.
    std::vector<std::uint64_t> path_hashes(nodes.size());
    core::parallel_for_ranges(nodes.size(), kSmallTasks, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        if (records[i]) text_keys[i] = record_text_key(*records[i]) | 1;  // never 0, which is no record
        path_hashes[i] = name_hash(nodes[i]);
      }
    });
    nodes_key = nodes.size();
    for (const std::uint64_t h : path_hashes) nodes_key = kept_key_mix(nodes_key, h);
  }
  // The key of a node's card's exports that calls.cache kept stands while
  // the nodes are the same and the node's text is the one kept: the card's
  // list is made from its path and text alone (by this build, which wrote
  // calls.cache).
  const KeptCallEdges* kept_calls = sources.kept_calls;
  const bool export_keys_stand = keyed && kept_calls && kept_calls->nodes_key == nodes_key &&
                                 kept_calls->text_keys.size() == nodes.size() &&
                                 kept_calls->export_keys.size() == nodes.size();
  // Each family's exported names are hashed once, for the key of the
  // exports and for the table the calls are looked up in.
  std::map<LanguageFamily, HashedExports> exporting;
  std::vector<std::uint64_t> export_keys;  // per node, as calls.cache keeps them
  if (facts && sources.document) {
    constexpr std::uint32_t kNoNode = static_cast<std::uint32_t>(-1);
    const std::vector<std::uint32_t>* card_nodes = sources.card_nodes;
    std::size_t card_count = 0;
    for (const auto& layer : sources.document->layers) card_count += layer.entries.size();
    if (card_nodes && card_nodes->size() != card_count) card_nodes = nullptr;
    std::vector<const FileCard*> all;
    all.reserve(card_count);
    for (const auto& layer : sources.document->layers)
      for (const auto& card : layer.entries) all.push_back(&card);
    // The family of each card that exports names and is a node (its number,
    // when the caller gave each card's; else asked of the set), kNotTaken
    // for any other card: each card's own question, asked on the pool in
    // runs of cards (a whole tree has tens of thousands of them).
    constexpr std::uint8_t kNotTaken = 0xff;
    std::vector<std::uint8_t> family_of(all.size(), kNotTaken);
    core::parallel_for_ranges(all.size(), kSmallTasks, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        const FileCard& card = *all[k];
        if (!card.exports || card.exports->empty()) continue;
        if (card_nodes ? (*card_nodes)[k] != kNoNode : known.contains(card.path))
          family_of[k] = static_cast<std::uint8_t>(language_family(card.path));
      }
    });
    // A node with more than one exporting card keeps no key of its own.
    std::vector<std::uint8_t> cards_of_node(card_nodes ? nodes.size() : 0, 0);
    if (card_nodes)
      for (std::size_t k = 0; k < all.size(); ++k)
        if (family_of[k] != kNotTaken && cards_of_node[(*card_nodes)[k]] < 2) ++cards_of_node[(*card_nodes)[k]];
    auto single = [&](std::size_t k) { return card_nodes && cards_of_node[(*card_nodes)[k]] == 1; };
    // The key calls.cache kept of each such card's exports, when it stands.
    std::vector<std::uint64_t> known_of(export_keys_stand ? all.size() : 0, 0);
    if (export_keys_stand)
      core::parallel_for_ranges(all.size(), kSmallTasks, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          if (family_of[k] == kNotTaken || !single(k)) continue;
          const std::uint32_t n = (*card_nodes)[k];
          if (text_keys[n] != 0 && kept_calls->text_keys[n] == text_keys[n]) known_of[k] = kept_calls->export_keys[n];
        }
      });
    struct FamilyCards {
      std::vector<const FileCard*> cards;
      std::vector<std::uint32_t> nodes;
      std::vector<std::uint64_t> known;
    };
    std::map<LanguageFamily, FamilyCards> by_family;
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (family_of[k] == kNotTaken) continue;
      FamilyCards& family = by_family[static_cast<LanguageFamily>(family_of[k])];
      family.cards.push_back(all[k]);
      family.nodes.push_back(single(k) ? (*card_nodes)[k] : kNoNode);
      family.known.push_back(export_keys_stand ? known_of[k] : 0);
    }
    if (keeping_calls) export_keys.assign(nodes.size(), 0);
    for (auto& [family, list] : by_family) {
      const HashedExports& exports =
          exporting.try_emplace(family, std::move(list.cards), std::move(list.known)).first->second;
      if (keeping_calls)
        for (std::size_t c = 0; c < list.nodes.size(); ++c)
          if (list.nodes[c] != kNoNode && text_keys[list.nodes[c]] != 0) export_keys[list.nodes[c]] = exports.card_key(c);
    }
  }
  if (keyed) {
    exported_key = exporting.size();
    for (const auto& [family, exports] : exporting)
      exported_key = kept_key_mix(kept_key_mix(exported_key, static_cast<std::uint64_t>(family)), exports.key());
  }
  if (kept_calls && !(kept_calls->nodes_key == nodes_key && kept_calls->exports_key == exported_key &&
                      kept_calls->text_keys.size() == nodes.size()))
    kept_calls = nullptr;
  std::vector<char> calls_kept(nodes.size(), 0);
  std::size_t calls_looked_up = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!records[i]) continue;
    calls_kept[i] = kept_calls && kept_calls->text_keys[i] == text_keys[i] ? 1 : 0;
    calls_looked_up += calls_kept[i] ? 0 : 1;
  }
  if (sources.calls_looked_up) {
    if (kept_calls) *sources.calls_looked_up = calls_looked_up;
    else sources.calls_looked_up->reset();
  }
  std::map<LanguageFamily, FirstExporters> first_exporters;
  std::map<LanguageFamily, KeptFirstExporters> kept_first_exporters;
  // The first exporters the last run kept serve when they were made for
  // the exports there are now (every family of them).
  const bool few = kept_calls && calls_looked_up <= kFewCallingNodes;
  const KeptExporterTable* kept_table = few && keyed && sources.kept_exporters ? sources.kept_exporters() : nullptr;
  if (kept_table && kept_table->exports_key() != exported_key) kept_table = nullptr;
  for (const auto& [family, exports] : exporting)
    if (kept_table && !kept_table->holds(static_cast<std::uint8_t>(family))) kept_table = nullptr;
  if (sources.exporters_kept) *sources.exporters_kept = few && kept_table;
  KeptExporters made_exporters;
  if (few && kept_table) {
    for (const auto& [family, exports] : exporting) kept_first_exporters.try_emplace(family, exports, *kept_table, family);
  } else {
    // The table of every exported name, kept for the next run (made anew
    // when the kept one is missing, damaged or of other exports).
    made_exporters.write = keeping_calls ? KeptExporters::Write::Families : KeptExporters::Write::Leave;
    made_exporters.exports_key = exported_key;
    for (auto& [family, exports] : exporting) {
      std::vector<KeptExporters::First>* firsts = nullptr;
      if (keeping_calls) {
        KeptExporters::Family& kept = made_exporters.families.emplace_back();
        kept.family = static_cast<std::uint8_t>(family);
        firsts = &kept.firsts;
      }
      first_exporters.emplace(std::piecewise_construct, std::forward_as_tuple(family),
                              std::forward_as_tuple(exports, firsts));
    }
  }
  auto exporter_of = [&](std::string_view name, LanguageFamily family) -> const std::string* {
    if (auto it = kept_first_exporters.find(family); it != kept_first_exporters.end()) return it->second.find(name);
    auto it = first_exporters.find(family);
    return it == first_exporters.end() ? nullptr : it->second.find(name);
  };

  // Each node's import and call edges are its own work, done on the pool and
  // gathered in node order: every import edge first, then every call edge.
  std::optional<NameIndex> name_index = name_index_made.get();
  std::unordered_map<std::string_view, std::uint32_t> number_of = number_of_made.get();
  struct NodeEdges {
    std::vector<GraphEdge> imports, calls;
    std::vector<KeptEdge> kept;
    std::vector<std::uint32_t> kept_calls;  // the calls' targets, by number
    bool unreadable = false;
  };
  std::vector<NodeEdges> per_node(nodes.size());
  const std::vector<std::size_t> order = order_made.get();
  if (sources.read) *sources.read = static_cast<std::size_t>(std::count(fresh.begin(), fresh.end(), char{0}));
  for_each_index(nodes.size(), [&](std::size_t k) {
    const std::size_t i = order[k];
    const std::string& p = nodes[i];
    NodeEdges& out = per_node[i];
    if (fresh[i]) {
      const KeptImports& kept = *sources.kept;
      const auto first = kept.edges.begin() + kept.begin[i], last = kept.edges.begin() + kept.begin[i + 1];
      if (!records[i]) {
        // Kept without repeats, and with no calls of a record to add.
        if (sources.keep) out.kept.assign(first, last);
        if (sources.want_graph)
          for (auto e = first; e != last; ++e) out.imports.push_back({p, nodes[e->to], e->kind, e->intra_package});
        return;
      }
      if (calls_kept[i] && keeping_calls) {
        // Both its kept imports and its kept calls stand: its edges are
        // taken by number, dropping repeats as drop_repeated_edges does
        // (each node is one path, so a number stands for its path), and
        // what is kept goes on as it was.
        const std::uint32_t calls_begin = kept_calls->begin[i], calls_end = kept_calls->begin[i + 1];
        out.kept_calls.assign(kept_calls->targets.begin() + calls_begin, kept_calls->targets.begin() + calls_end);
        // The edges taken are marked by target, a bit per kind, in this
        // worker's marks, which are cleared again once the node is done.
        static thread_local std::vector<std::uint8_t> marks;
        if (marks.size() < nodes.size()) marks.assign(nodes.size(), 0);
        auto first_time = [&](std::uint32_t to, GraphEdgeKind kind) {
          const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
          if (marks[to] & bit) return false;
          marks[to] |= bit;
          return true;
        };
        out.kept.reserve(static_cast<std::size_t>(last - first));
        if (sources.want_graph) out.imports.reserve(static_cast<std::size_t>(last - first));
        for (auto e = first; e != last; ++e)
          if (first_time(e->to, e->kind)) {
            out.kept.push_back(*e);
            if (sources.want_graph) out.imports.push_back({p, nodes[e->to], e->kind, e->intra_package});
          }
        out.calls.reserve(calls_end - calls_begin);
        for (std::uint32_t c = calls_begin; c < calls_end; ++c)
          if (first_time(kept_calls->targets[c], GraphEdgeKind::Call))
            out.calls.push_back({p, nodes[kept_calls->targets[c]], GraphEdgeKind::Call, false});
        for (auto e = first; e != last; ++e) marks[e->to] = 0;
        for (std::uint32_t c = calls_begin; c < calls_end; ++c) marks[kept_calls->targets[c]] = 0;
        return;
      }
      for (auto e = first; e != last; ++e) out.imports.push_back({p, nodes[e->to], e->kind, e->intra_package});
    } else {
      std::optional<std::string> own;
      const std::string* t = text_of(i, own);
      if (!t) {
        out.unreadable = true;
      } else {
        std::string ext = ext_of(p);
        std::vector<RawImport> raw;
        if (ext == "rs") raw = rust_imports(*t, p, roots);
        else if (ext == "ts" || ext == "js" || ext == "tsx" || ext == "jsx" || ext == "mjs") raw = script_imports(*t, p, known);
        else if (ext == "py") raw = python_imports(*t, p, known);
        else if (ext == "go") raw = go_imports(*t, p, go_module, known);
        else if (is_c_family(ext)) raw = c_include_imports(*t, p, known, &*name_index);
        else if (ext == "htm" || ext == "html") raw = html_asset_imports(*t, p, known);
        if (raw.empty()) raw = fallback_imports(*t, p, known);
        auto& file_edges = out.imports;
        for (const auto& r : raw)
          if (r.target != p && known.contains(r.target)) file_edges.push_back({p, r.target, r.kind, false});
        if (ext == "go") {
          std::string dir = dir_of(p);
          std::set<std::string> imported;
          for (const auto& e : file_edges)
            if (e.kind == GraphEdgeKind::Import) imported.insert(e.to);
          for (const auto& [name, owner] : go_exports) {
            if (owner == p) continue;
            bool same = dir_of(owner) == dir;
            if (!same && !imported.contains(owner)) continue;
            if (contains_word(*t, name)) file_edges.push_back({p, owner, GraphEdgeKind::Call, same});
          }
        } else if (ext == "swift") {
          for (const auto& [name, owner] : swift_exports)
            if (owner != p && contains_word(*t, name)) file_edges.push_back({p, owner, GraphEdgeKind::Call, false});
        }
      }
    }
    if (records[i] && calls_kept[i]) {
      for (std::uint32_t k = kept_calls->begin[i]; k < kept_calls->begin[i + 1]; ++k)
        out.calls.push_back({p, nodes[kept_calls->targets[k]], GraphEdgeKind::Call, false});
    } else if (records[i]) {
      std::set<std::string_view> called;
      const LanguageFamily family = language_family(p);
      for (const CallRef& site : calls_of(*records[i])) {  // calls only: a name used as a value is none
        const std::string* owner = exporter_of(site.callee, family);
        if (owner && *owner != p && called.insert(*owner).second)
          out.calls.push_back({p, *owner, GraphEdgeKind::Call, false});
      }
    }
    if (keeping_calls) {
      out.kept_calls.reserve(out.calls.size());
      for (const auto& e : out.calls) out.kept_calls.push_back(number_of.find(e.to)->second);
    }
    drop_repeated_edges(out.imports, out.calls);
    if (sources.keep) {
      out.kept.reserve(out.imports.size());
      for (const auto& e : out.imports) out.kept.push_back({number_of.find(e.to)->second, e.kind, e.intra_package});
      if (!sources.want_graph) out.imports = {};
    }
  });
  // Where each node's import and call edges go in the graph: every node's
  // import edges, then every node's call edges. The edge list is made (its
  // edges constructed and its pages touched) on a thread of its own while
  // the tables below are freed and the kept lists are filled.
  std::vector<std::size_t> import_at, call_at;
  std::future<std::vector<GraphEdge>> edges_made;
  if (sources.want_graph) {
    import_at.assign(nodes.size() + 1, 0);
    call_at.assign(nodes.size() + 1, 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) import_at[i + 1] = import_at[i] + per_node[i].imports.size();
    call_at[0] = import_at[nodes.size()];
    for (std::size_t i = 0; i < nodes.size(); ++i) call_at[i + 1] = call_at[i] + per_node[i].calls.size();
    edges_made = core::run_beside([count = call_at[nodes.size()]] { return std::vector<GraphEdge>(count); });
  }
  // Every call is looked up: the tables of the exported names (on a large
  // tree, the largest thing the graph builds) go before the edges are
  // gathered.
  first_exporters.clear();
  kept_first_exporters.clear();
  exporting.clear();
  if (sources.keep) {
    KeptImports& keep = *sources.keep;
    keep.nodes.resize(nodes.size());
    core::parallel_for_ranges(nodes.size(), kSmallTasks, [&](std::size_t begin, std::size_t end) {
      std::copy(nodes.begin() + static_cast<std::ptrdiff_t>(begin), nodes.begin() + static_cast<std::ptrdiff_t>(end),
                keep.nodes.begin() + static_cast<std::ptrdiff_t>(begin));
    });
    keep.module_roots = modules.roots;
    keep.go_module = modules.go_module;
    keep.stamps.clear();
    keep.stamped.clear();
    keep.begin.assign(nodes.size() + 1, 0);
    keep.read.assign(nodes.size(), 0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      keep.begin[i + 1] = keep.begin[i] + static_cast<std::uint32_t>(per_node[i].kept.size());
      keep.read[i] = per_node[i].unreadable ? 0 : 1;
    }
    // Each node's kept edges (and below, its calls' targets) are copied
    // into their own slots, and freed, on the pool.
    keep.edges.assign(keep.begin.back(), KeptEdge{});
    core::parallel_for_ranges(nodes.size(), kSmallTasks, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        std::copy(per_node[i].kept.begin(), per_node[i].kept.end(), keep.edges.begin() + keep.begin[i]);
        per_node[i].kept = {};
      }
    });
    keep.exporters = std::move(made_exporters);
    KeptCallEdges& calls = keep.calls;
    calls = {};
    if (keeping_calls) {
      calls.nodes_key = nodes_key;
      calls.exports_key = exported_key;
      calls.text_keys = std::move(text_keys);
      calls.export_keys = std::move(export_keys);
      calls.begin.assign(nodes.size() + 1, 0);
      for (std::size_t i = 0; i < nodes.size(); ++i)
        calls.begin[i + 1] = calls.begin[i] + static_cast<std::uint32_t>(per_node[i].kept_calls.size());
      calls.targets.assign(calls.begin.back(), 0);
      core::parallel_for_ranges(nodes.size(), kSmallTasks, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          std::copy(per_node[i].kept_calls.begin(), per_node[i].kept_calls.end(), calls.targets.begin() + calls.begin[i]);
          per_node[i].kept_calls = {};
        }
      });
    }
  }
  if (!sources.want_graph) return graph;
  // Each node's edges are moved into their own slots on the pool.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (per_node[i].unreadable) warn("warning: skipping " + nodes[i] + ": could not read the file as text");
  graph.edges = edges_made.get();
  core::parallel_for_ranges(nodes.size(), kSmallTasks, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::move(per_node[i].imports.begin(), per_node[i].imports.end(), graph.edges.begin() + static_cast<std::ptrdiff_t>(import_at[i]));
      std::move(per_node[i].calls.begin(), per_node[i].calls.end(), graph.edges.begin() + static_cast<std::ptrdiff_t>(call_at[i]));
      per_node[i] = {};
    }
  });
  if (nodes.size() >= 2 && graph.edges.empty())
    warn("warning: 0 dependency edges extracted for " + root.string() + " (" + std::to_string(nodes.size()) +
         " files). Check that imports use supported syntax.");
  // The look-up tables go with the node paths they point into.
  free_beside(std::move(number_of), std::move(name_index), std::move(nodes));
  return graph;
}

DependencyGraph build_dependency_graph(const std::filesystem::path& root, const MapDocument& document,
                                       const FactsTable* facts, std::vector<std::string>* warnings,
                                       KeptImports* kept, std::optional<std::size_t>* read_again,
                                       std::optional<std::size_t>* calls_again, const WalkStamps* walked,
                                       bool* exporters_kept) {
  NodeGraphSources sources;
  sources.document = &document;
  sources.facts = facts;
  sources.warnings = warnings;
  sources.keep = kept;
  // imports.bin is read (and its seal checked) on a thread of its own while
  // the nodes are found.
  std::future<KeptImportsBytes> imports_read;
  if (read_again) imports_read = core::run_beside([&root] { return read_kept_imports_bytes(root); });
  std::vector<std::uint32_t> card_nodes;
  std::vector<GraphNode> nodes = dependency_nodes(document, &card_nodes);
  sources.card_nodes = &card_nodes;
  // The set of every node's path is made on a thread of its own while the
  // kept edges are read and checked here.
  std::future<KnownFiles> known_made = core::run_beside([&nodes] {
    KnownFiles known;
    for (const auto& n : nodes) known.insert(known.end(), n.path);
    return known;
  });
  // The kept call edges and first exporters are read on threads of their
  // own too (only a run that looks up a few nodes' calls again takes the
  // exporters).
  std::future<std::optional<KeptCallEdges>> calls_read;
  if (calls_again && facts) calls_read = core::run_beside([&root] { return read_kept_call_edges(root); });
  std::future<std::optional<KeptExporterTable>> exporters_read;
  if (calls_again && facts && kept)
    exporters_read = core::run_beside([&root] { return KeptExporterTable::read(root); });
  const ModuleRoots modules = module_roots_at(root);
  std::optional<KeptNodeEdges> before;
  if (read_again) {
    read_again->reset();
    const KeptImportsBytes bytes = imports_read.get();
    before = kept_node_edges(root, nodes, modules, walked, &bytes);
    if (before) {
      sources.kept = &before->kept;
      sources.fresh = &before->fresh;
    }
  }
  std::size_t read = 0;
  sources.read = &read;
  std::optional<KeptCallEdges> kept_calls;
  if (calls_read.valid()) {
    kept_calls = calls_read.get();
    sources.kept_calls = kept_calls ? &*kept_calls : nullptr;
    sources.calls_looked_up = calls_again;
  }
  if (calls_again) calls_again->reset();
  KnownFiles known = known_made.get();
  sources.known = &known;
  // Taken from the thread that reads them once they are asked for.
  std::optional<KeptExporterTable> kept_exporters;
  if (exporters_read.valid())
    sources.kept_exporters = [&]() -> const KeptExporterTable* {
      if (exporters_read.valid()) kept_exporters = exporters_read.get();
      return kept_exporters ? &*kept_exporters : nullptr;
    };
  if (exporters_kept) *exporters_kept = false;
  sources.exporters_kept = exporters_kept;
  DependencyGraph graph = graph_of_nodes(root, std::move(nodes), modules, sources);
  if (read_again && before) *read_again = read;
  // The stamps the unchanged nodes were found with go with what is kept,
  // so that writing it needs no second look at their files.
  if (kept && before) {
    kept->stamps = std::move(before->stamps);
    kept->stamped = std::move(before->fresh);
  }
  // With the kept exporters, or the thread still reading them when none asked.
  free_beside(std::move(known), std::move(before), std::move(kept_calls), std::move(kept_exporters),
              std::move(exporters_read));
  return graph;
}

}  // namespace lorvex::pipeline
