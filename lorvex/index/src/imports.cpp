/*
 * Finds the project files that a Python source or an HTML page refers to, by scanning the text
 * rather than parsing it. Each reference becomes one or more candidate paths, and add_if_known
 * keeps those found in `known`, so a reference to anything else yields nothing. python_imports
 * goes line by line and sends imports with leading dots through python_relative_import, while
 * html_asset_imports reads script and link tags and normalises their paths before the lookup. The
 * same file can appear more than once in a result.
 */
#include "lorvex_index/imports.hpp"

#include <algorithm>
#include <optional>

#include "core/text.hpp"

namespace lorvex {

namespace {

constexpr std::string_view kTrimmed = " \t\r\n";

// An empty base stands for the root and adds no slash, so join("", "a.py") stays "a.py" and can
// match a root-relative path.
std::string join(std::string_view base, std::string_view rest) {
  if (base.empty()) return std::string(rest);
  return std::string(base) + "/" + std::string(rest);
}

// Empty for a file at the root, which join and the climb over leading dots both take as the root
// itself.
std::string dirname(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string dots_to_slashes(std::string_view module) {
  std::string out(module);
  std::replace(out.begin(), out.end(), '.', '/');
  return out;
}

void add_if_known(std::vector<RawImport>& out, const std::string& candidate, const KnownFiles& known) {
  if (known.contains(candidate)) out.push_back({candidate, GraphEdgeKind::Import});
}

// Drops a trailing " as alias" and surrounding blanks.
std::string_view strip_alias(std::string_view name) {
  name = core::trim(name, kTrimmed);
  auto as = name.find(" as ");
  if (as != std::string_view::npos) name = core::trim(name.substr(0, as), kTrimmed);
  return name;
}

// Every candidate is tried, not just the first that matches: "a.b" looks for a/b.py,
// a/b/__init__.py, src/a/b.py and src/a/b/__init__.py.
void absolute_module(std::vector<RawImport>& out, std::string_view module, const KnownFiles& known) {
  const std::string path = dots_to_slashes(module);
  for (const char* prefix : {"", "src/"}) {
    add_if_known(out, prefix + path + ".py", known);
    add_if_known(out, prefix + path + "/__init__.py", known);
  }
}

}  // namespace

// Resolves "." and ".." by text alone, without touching the disk: "a/./b//../c.js" gives "a/c.js".
// None when ".." would climb above the root; an empty string when nothing is left, as for "a/..".
std::optional<std::string> normalize_relative_path(std::string_view path) {
  std::vector<std::string> parts;
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::size_t i = 0;
  // `<=` lets the last segment through; i then becomes size + 1, which ends the loop.
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string seg = p.substr(i, j - i);
    if (seg == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& s : parts) out += (out.empty() ? "" : "/") + s;
  return out;
}

// Looks each imported name up as a module file in `base`: "a, b as c" in "pkg" tries pkg/a.py and
// pkg/b.py. A function or class usually has no such file and drops out.
std::vector<RawImport> python_import_resolve(std::string_view names, std::string_view base, const KnownFiles& known) {
  std::vector<RawImport> out;
  std::size_t i = 0;
  while (i <= names.size()) {
    auto j = names.find(',', i);
    if (j == std::string_view::npos) j = names.size();
    auto name = strip_alias(names.substr(i, j - i));
    // A trailing comma leaves an empty piece, which must not become the candidate ".py".
    if (!name.empty()) add_if_known(out, join(base, std::string(name) + ".py"), known);
    i = j + 1;
  }
  return out;
}

std::vector<RawImport> python_relative_import(std::string_view module, std::string_view names, std::string_view base,
                                              const KnownFiles& known) {
  // In "from . import a" the names are themselves the modules; in "from .m import x" only the file
  // of m is looked up.
  if (module.empty()) return python_import_resolve(names, base, known);
  std::vector<RawImport> out;
  add_if_known(out, join(base, dots_to_slashes(module) + ".py"), known);
  return out;
}

std::vector<RawImport> python_imports(std::string_view text, std::string_view path, const KnownFiles& known) {
  std::vector<RawImport> out;
  const std::string file_dir = dirname(path);
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = core::trim(line, kTrimmed);
    if (line.starts_with("import ")) {
      auto rest = line.substr(7);
      std::size_t i = 0;
      while (i <= rest.size()) {
        auto j = rest.find(',', i);
        if (j == std::string_view::npos) j = rest.size();
        auto module = strip_alias(rest.substr(i, j - i));
        if (!module.empty()) absolute_module(out, module, known);
        i = j + 1;
      }
    } else if (line.starts_with("from ")) {
      auto imp = line.find(" import ");
      if (imp == std::string_view::npos) continue;
      std::string_view module = core::trim(line.substr(5, imp - 5), kTrimmed);
      std::string names(core::trim(line.substr(imp + 8), kTrimmed));
      // A parenthesised list may run over several lines.
      if (names.starts_with('(')) {
        names.erase(0, 1);
        // Moves `pos` past the lines it takes, so the outer loop does not read them again as
        // statements. Without a closing bracket it stops at the end of the text.
        while (names.find(')') == std::string::npos && pos < text.size()) {
          auto nl2 = text.find('\n', pos);
          std::string_view more = text.substr(pos, nl2 == std::string_view::npos ? std::string_view::npos : nl2 - pos);
          pos = nl2 == std::string_view::npos ? text.size() : nl2 + 1;
          if (auto hash = more.find('#'); hash != std::string_view::npos) more = more.substr(0, hash);
          // Stands in for the line break, so "a as" and "b" on two lines do not run together.
          names += " ";
          names += more;
        }
        if (auto close = names.find(')'); close != std::string::npos) names.erase(close);
      }
      if (module.starts_with('.')) {
        std::size_t dots = 0;
        while (dots < module.size() && module[dots] == '.') ++dots;
        std::string base = file_dir;
        bool above_root = false;
        // The first dot means the file's own folder, so counting starts at 1. In pkg/sub/m.py,
        // "from ..x import y" has two dots: base goes from pkg/sub to pkg, and pkg/x.py is tried.
        for (std::size_t k = 1; k < dots; ++k) {
          if (base.empty()) {
            above_root = true;
            break;
          }
          auto slash = base.rfind('/');
          base = slash == std::string::npos ? std::string() : base.substr(0, slash);
        }
        if (above_root) continue;
        auto rel = python_relative_import(module.substr(dots), names, base, known);
        out.insert(out.end(), rel.begin(), rel.end());
      } else {
        // In "from a.b import c", c may be defined in a/b or be the module a/b/c.py, so both
        // readings are tried.
        absolute_module(out, module, known);
        const std::string base = dots_to_slashes(module);
        for (const char* prefix : {"", "src/"}) {
          auto sub = python_import_resolve(names, prefix + base, known);
          out.insert(out.end(), sub.begin(), sub.end());
        }
      }
    }
  }
  return out;
}

std::vector<RawImport> html_asset_imports(std::string_view text, std::string_view path, const KnownFiles& known) {
  // Offsets found in this copy are used in `text` as well, so the two must stay equal in length.
  // Values are cut from `text` to keep their case.
  const std::string lower = core::ascii_lower(text);
  const std::string page_dir = dirname(path);
  std::vector<RawImport> out;
  // The value of `attr` inside the tag that starts at `at`.
  auto attribute = [&](std::size_t at, std::size_t end, std::string_view attr) -> std::optional<std::string> {
    std::size_t i = at;
    while (i < end) {
      auto hit = lower.find(attr, i);
      if (hit == std::string::npos || hit >= end) return std::nullopt;
      // A blank must come before the name, or "data-src" would pass for "src".
      bool boundary = hit > 0 && (lower[hit - 1] == ' ' || lower[hit - 1] == '\t' || lower[hit - 1] == '\n' ||
                                  lower[hit - 1] == '\r');
      std::size_t k = hit + attr.size();
      while (k < end && (lower[k] == ' ' || lower[k] == '\t')) ++k;
      if (boundary && k < end && lower[k] == '=') {
        ++k;
        while (k < end && (lower[k] == ' ' || lower[k] == '\t')) ++k;
        if (k >= end) return std::nullopt;
        char q = text[k];
        if (q == '"' || q == '\'') {
          auto close = text.find(q, k + 1);
          if (close == std::string_view::npos || close > end) return std::nullopt;
          return std::string(text.substr(k + 1, close - k - 1));
        }
        auto stop = k;
        while (stop < end && text[stop] != ' ' && text[stop] != '>' && text[stop] != '\t') ++stop;
        return std::string(text.substr(k, stop - k));
      }
      i = hit + attr.size();
    }
    return std::nullopt;
  };
  auto resolve = [&](std::string ref) {
    ref = std::string(core::trim(ref, kTrimmed));
    // "app.js?v=3" is looked up as "app.js", and a bare "#top" becomes empty and is dropped below.
    if (auto cut = ref.find_first_of("?#"); cut != std::string::npos) ref.erase(cut);
    if (ref.empty() || ref.starts_with("//") || ref.find(':') != std::string::npos) return;
    // A leading slash counts from the root, anything else from the page's folder: in
    // docs/index.html, "../js/app.js" becomes docs/../js/app.js and then js/app.js.
    std::string joined = ref.starts_with('/') ? ref.substr(1) : join(page_dir, ref);
    auto norm = normalize_relative_path(joined);
    if (norm) add_if_known(out, *norm, known);
  };
  std::size_t i = 0;
  while ((i = lower.find('<', i)) != std::string::npos) {
    auto end = lower.find('>', i);
    if (end == std::string::npos) break;
    if (lower.compare(i + 1, 6, "script") == 0) {
      if (auto src = attribute(i, end, "src")) resolve(*src);
    } else if (lower.compare(i + 1, 4, "link") == 0) {
      if (auto href = attribute(i, end, "href")) resolve(*href);
    }
    i = end;
  }
  return out;
}

}  // namespace lorvex
