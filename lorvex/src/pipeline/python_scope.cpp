/*
 * Works out from Python source text, line by line and without a syntax tree, which module a name
 * stands for. python_import_bindings turns import statements into records of bound name, absolute
 * module, member and line. PythonScope builds those records once, marks each as module-level or
 * inside a function, and answers its lookups from the two parallel vectors. python_local_names
 * stands apart and lists the names that a function's own text binds. Names and members are views
 * into the source text, so that text must outlive the records, the scope and the returned lists.
 */
#include "pipeline/python_scope.hpp"

#include <algorithm>
#include <optional>

#include "query/common.hpp"

namespace lorvex::pipeline {
namespace {

// A newline is absent because callers split at it first; `\r` is there so that CRLF lines trim to
// the same words.
constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Bytes from 0x80 up count as name bytes, so an identifier with UTF-8 letters stays in one piece.
// The cast is needed because plain char may be signed, which would make those bytes negative.
bool name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool dotted_name(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return name_byte(c) || c == '.'; });
}

bool plain_name(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), name_byte); }

// The package a file's relative imports start from, as a dotted path:
// a/b/c.py and a/b/__init__.py are both in "a.b".
std::string package_of(std::string_view path) {
  // A file with no directory in its path has the empty package, from which `.x` resolves to plain
  // "x".
  const auto slash = path.rfind('/');
  std::string out(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
  std::replace(out.begin(), out.end(), '/', '.');
  return out;
}

// `..x` from package "a.b.c" is "a.b.x"; empty when it climbs above the root.
std::optional<std::string> absolute_module(std::string_view module, std::string_view package) {
  // The first dot means the package itself and each further dot drops one component. From package
  // "a", `..x` therefore gives "x", while `...x` finds nothing left to drop and gives nullopt. An
  // empty string is a valid result and differs from nullopt.
  std::size_t dots = 0;
  while (dots < module.size() && module[dots] == '.') ++dots;
  if (dots == 0) return std::string(module);
  std::string base(package);
  for (std::size_t k = 1; k < dots; ++k) {
    if (base.empty()) return std::nullopt;
    const auto dot = base.rfind('.');
    base.resize(dot == std::string::npos ? 0 : dot);
  }
  const std::string_view rest = module.substr(dots);
  if (base.empty()) return std::string(rest);
  if (rest.empty()) return base;
  return base + "." + std::string(rest);
}

// Splits `a as b, c` at commas: each (name, alias) with the alias empty
// when none is given.
template <class Each>
void each_clause(std::string_view list, Each&& each) {
  // Empty clauses are skipped, so the trailing comma in `a, b,` adds nothing. For the last clause
  // j is the list's size, and j + 1 then ends the loop.
  std::size_t i = 0;
  while (i <= list.size()) {
    auto j = list.find(',', i);
    if (j == std::string_view::npos) j = list.size();
    std::string_view clause = trimmed(list.substr(i, j - i));
    std::string_view alias;
    if (const auto as = clause.find(" as "); as != std::string_view::npos) {
      alias = trimmed(clause.substr(as + 4));
      clause = trimmed(clause.substr(0, as));
    }
    if (!clause.empty()) each(clause, alias);
    i = j + 1;
  }
}

}  // namespace

std::vector<PythonImport> python_import_bindings(std::string_view text, std::string_view path) {
  std::vector<PythonImport> out;
  const std::string package = package_of(path);
  // The lines that begin inside a triple-quoted string (a triple quote
  // inside a short string, `'"""'`, opens none).
  const auto in_long_string = query::lines_inside_long_strings(path, text);
  // Lines count from 1, and each line taken from the text must raise the count, including those
  // the list loop below consumes, because records are later compared with function line ranges.
  std::uint64_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    ++number;
    if (in_long_string.contains(number)) continue;
    // The comment is cut before the names are split, so a comma or an ` as ` inside it cannot
    // produce a clause.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trimmed(line);
    // Kept apart from `number`, which moves on while a long list is read: every name of a
    // statement carries the line the statement starts on.
    const std::uint64_t at_line = number;
    if (line.starts_with("import ")) {
      each_clause(line.substr(7), [&](std::string_view module, std::string_view alias) {
        if (!dotted_name(module)) return;
        // With an alias, `import a.b as m` binds m to the whole path "a.b". The empty member marks
        // the record as a module import.
        if (!alias.empty()) {
          if (plain_name(alias)) out.push_back({alias, std::string(module), {}, at_line});
          return;
        }
        // Without an alias, `import a.b` binds just "a", as in Python; the rest of the path
        // appears again in the receiver, where module_of_receiver appends it.
        const std::string_view first = module.substr(0, module.find('.'));
        out.push_back({first, std::string(first), {}, at_line});
      });
      continue;
    }
    if (!line.starts_with("from ")) continue;
    const auto imp = line.find(" import ");
    if (imp == std::string_view::npos) continue;
    const std::string_view written = trimmed(line.substr(5, imp - 5));
    const auto module = absolute_module(written, package);
    // An empty module passes: `from . import x` in a file without a package directory yields it,
    // and module_of_receiver then uses the member alone.
    if (!module || (!module->empty() && !dotted_name(*module))) continue;
    std::string_view names = trimmed(line.substr(imp + 8));
    std::string joined;
    // A parenthesised list, or one continued with `\`, may run over several
    // lines; the names are read from the text that follows.
    if (names.starts_with('(') || names.ends_with('\\')) {
      joined.assign(names.starts_with('(') ? names.substr(1) : names.substr(0, names.size() - 1));
      const bool parens = names.starts_with('(');
      bool more = parens ? joined.find(')') == std::string::npos : true;
      // Advancing the outer `pos` makes the main loop resume after the list, so its continuation
      // lines are not read as statements of their own.
      while (more && pos < text.size()) {
        const auto next = text.find('\n', pos);
        std::string_view piece = text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
        pos = next == std::string_view::npos ? text.size() : next + 1;
        ++number;
        if (const auto hash = piece.find('#'); hash != std::string_view::npos) piece = piece.substr(0, hash);
        piece = trimmed(piece);
        if (parens) {
          more = piece.find(')') == std::string_view::npos;
        } else {
          more = piece.ends_with('\\');
          if (more) piece.remove_suffix(1);
        }
        // The space keeps words of neighbouring lines apart: `a as` followed by `b` joins to "a as
        // b", which each_clause can split.
        joined += ' ';
        joined += piece;
      }
      // Drops the closing parenthesis and whatever follows it, which would otherwise stick to the
      // last name.
      if (const auto close = joined.find(')'); close != std::string::npos) joined.erase(close);
    }
    // The names point into the text when read from one line; a list over
    // several lines is matched back to its words in the text.
    const std::string_view list = joined.empty() ? names : std::string_view(joined);
    each_clause(list, [&](std::string_view member, std::string_view alias) {
      const std::string_view bound = alias.empty() ? member : alias;
      // `*` is let through as a member although it is no name; it is stored as both name and
      // member, which is how star_imports finds it.
      if (member != "*" && !(plain_name(member) && plain_name(bound))) return;
      // A word of `joined` does not outlive this loop: find it in the text.
      auto in_text = [&](std::string_view word) -> std::string_view {
        if (joined.empty()) return word;
        // The search runs from the start of the statement to the end of the last line read. A hit
        // in the module part of the statement serves as well, since only the characters of the
        // view matter and not their position.
        const std::size_t from = static_cast<std::size_t>(line.data() - text.data());
        for (std::size_t at = text.find(word, from); at != std::string_view::npos && at < pos;
             at = text.find(word, at + 1)) {
          // Both neighbours must be non-name bytes, so looking for `a` in `(ab, a)` passes over
          // the start of "ab".
          const bool left = at == 0 || !name_byte(text[at - 1]);
          const bool right = at + word.size() >= text.size() || !name_byte(text[at + word.size()]);
          if (left && right) return text.substr(at, word.size());
        }
        return {};
      };
      const std::string_view kept_member = member == "*" ? std::string_view("*") : in_text(member);
      const std::string_view kept_bound = member == "*" ? std::string_view("*") : in_text(bound);
      if (kept_member.empty() || kept_bound.empty()) return;
      out.push_back({kept_bound, *module, kept_member, at_line});
    });
  }
  return out;
}

std::vector<std::string_view> python_local_names(std::string_view text) {
  // `shared` gathers names declared global or nonlocal; they are taken out at the end, once the
  // entire text has been read.
  std::vector<std::string_view> out, shared;
  auto names_in = [&](std::string_view list, std::vector<std::string_view>& into) {
    // `a, (b, c)` and `*rest`: every plain name of a target list.
    for (std::size_t i = 0; i < list.size();) {
      // A name starts only where the byte before is neither a name byte nor a dot, so an attribute
      // after a dot is not taken for a target.
      if (!name_byte(list[i]) || (i > 0 && (name_byte(list[i - 1]) || list[i - 1] == '.'))) {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < list.size() && name_byte(list[i])) ++i;
      // `a.b = ` and `a[i] = ` set no name.
      if (i < list.size() && (list[i] == '.' || list[i] == '[')) return;
      if (list[start] < '0' || list[start] > '9') into.push_back(list.substr(start, i - start));
    }
  };
  // The parameters: the names after `(` or `,` of the `def`'s list.
  const auto def = text.find("def ");
  // Without a `def ` in the text this stays 0 and the scan below covers the text from its start.
  std::size_t body = 0;
  if (def != std::string_view::npos) {
    const auto open = text.find('(', def);
    int depth = 0;
    bool name_next = false;
    for (std::size_t i = open == std::string_view::npos ? text.size() : open; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '(' || c == '[' || c == '{') {
        // A name is expected only just inside the outermost bracket or after a comma at depth 1.
        // In `(a, b=g(x, y), *c)` the names are a, b and c; x and y sit at depth 2 and are passed
        // over.
        name_next = ++depth == 1;
      } else if (c == ')' || c == ']' || c == '}') {
        if (--depth == 0) {
          body = i + 1;
          break;
        }
      } else if (c == ',' && depth == 1) {
        name_next = true;
      } else if (c == '*' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        continue;
      } else if (name_byte(c) && name_next) {
        const std::size_t start = i;
        while (i < text.size() && name_byte(text[i])) ++i;
        out.push_back(text.substr(start, i - start));
        name_next = false;
        // Steps back so that the loop's own increment lands on the byte that ended the name; a
        // comma or closing bracket there would otherwise be missed.
        --i;
      } else {
        name_next = false;
      }
    }
    // The body scan begins on the line after the one that closes the parameter list, so a return
    // annotation on that line is not read as a binding.
    if (const auto nl = text.find('\n', body); nl != std::string_view::npos) body = nl + 1;
    else body = text.size();
  }
  int open_brackets = 0;
  for (std::size_t pos = body; pos < text.size();) {
    const auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trimmed(line);
    // A line inside an open bracket continues a statement (`f(a,\n b=1)`
    // passes `b`, binds none).
    const bool continued = open_brackets > 0;
    // Brackets within quotes are not counted, and the quote state starts afresh on each line.
    char quote = 0;
    for (char c : line)
      if (quote) quote = c == quote ? 0 : quote;
      else if (c == '\'' || c == '"') quote = c;
      else if (c == '(' || c == '[' || c == '{') ++open_brackets;
      else if ((c == ')' || c == ']' || c == '}') && open_brackets > 0) --open_brackets;
    // `continued` was taken before this line's brackets were counted, so `x = f(a,` is still read
    // and binds x, while the next line, `b=1)`, is skipped.
    if (continued) continue;
    if (line.starts_with("async ")) line = trimmed(line.substr(6));
    auto keyword = [&](std::string_view word) {
      return line.size() > word.size() && line.starts_with(word) && (line[word.size()] == ' ' || line[word.size()] == '\t');
    };
    if (keyword("global") || keyword("nonlocal")) {
      names_in(line.substr(line.find(' ')), shared);
      continue;
    }
    if (keyword("def") || keyword("class")) {
      const std::string_view rest = trimmed(line.substr(line.find(' ')));
      std::size_t end = 0;
      while (end < rest.size() && name_byte(rest[end])) ++end;
      if (end > 0) out.push_back(rest.substr(0, end));
      continue;
    }
    if (keyword("for")) {
      const auto in = line.find(" in ");
      if (in != std::string_view::npos) names_in(line.substr(4, in - 4), out);
      continue;
    }
    // `with open(p) as f:` and `except E as e:`: the name after each ` as `.
    if (keyword("with") || keyword("except")) {
      // Repeats for each ` as `, so `with open(p) as f, open(q) as g:` yields both f and g.
      for (auto as = line.find(" as "); as != std::string_view::npos; as = line.find(" as ", as + 1)) {
        std::size_t i = as + 4;
        while (i < line.size() && (line[i] == ' ' || line[i] == '(')) ++i;
        const std::size_t start = i;
        while (i < line.size() && name_byte(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
      }
      continue;
    }
    // `a = `, `a, b = `, `a: T = `: the targets before the first `=` that is
    // no comparison, when they are all the line holds before it.
    for (std::size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // A bracket or quote before any `=` ends the search, so the `a=1` in `f(a=1)` is not taken
      // for an assignment.
      if (c == '(' || c == '[' || c == '{' || c == '\'' || c == '"') break;
      if (c != '=') continue;
      if ((i + 1 < line.size() && line[i + 1] == '=') ||
          (i > 0 && (line[i - 1] == '!' || line[i - 1] == '<' || line[i - 1] == '>' || line[i - 1] == '=')))
        break;
      std::string_view targets = line.substr(0, i);
      // An augmented assignment such as `a += 1` ends the search and adds no name.
      if (i > 0 && std::string_view("+-*/%&|^@").find(line[i - 1]) != std::string_view::npos) break;
      // Cutting at the colon keeps the annotation out: `a: T = 1` leaves "a" and not "T".
      if (const auto colon = targets.find(':'); colon != std::string_view::npos) targets = targets.substr(0, colon);
      names_in(targets, out);
      break;
    }
    // `(a := f())`: an assignment expression binds in the function too.
    for (auto walrus = line.find(":="); walrus != std::string_view::npos; walrus = line.find(":=", walrus + 2)) {
      // Walks backwards from the operator, first over spaces and then over the name, so `(n :=
      // len(s))` yields n.
      std::size_t j = walrus;
      while (j > 0 && line[j - 1] == ' ') --j;
      const std::size_t end = j;
      while (j > 0 && name_byte(line[j - 1])) --j;
      if (j < end) out.push_back(line.substr(j, end - j));
    }
  }
  // Sorting must come first, because std::unique removes only adjacent duplicates. The result is
  // in byte order, not in order of appearance.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::erase_if(out, [&](std::string_view name) {
    return std::find(shared.begin(), shared.end(), name) != shared.end();
  });
  return out;
}

PythonScope::PythonScope(std::string_view text, std::string_view path,
                         const std::vector<std::pair<std::uint64_t, std::uint64_t>>& functions)
    : imports_(python_import_bindings(text, path)) {
  // local_[i] describes imports_[i], so the two must keep the same length and order.
  local_.reserve(imports_.size());
  for (const auto& import : imports_)
    local_.push_back(std::any_of(functions.begin(), functions.end(), [&](const auto& range) {
      return import.line > range.first && import.line <= range.second;
    }));
}

// The range is that of the function the name is used in. The first matching import inside it wins
// over a module-level one; among module-level imports the last wins, since a later statement
// rebinds the name. Imports local to functions outside the range are ignored. The pointer refers
// into imports_, and is null when nothing matches.
const PythonImport* PythonScope::binding(std::string_view name, std::uint64_t first, std::uint64_t last) const {
  const PythonImport* module_level = nullptr;
  for (std::size_t i = 0; i < imports_.size(); ++i) {
    const PythonImport& import = imports_[i];
    if (import.name != name) continue;
    if (!local_[i]) module_level = &import;
    else if (import.line > first && import.line <= last) return &import;
  }
  return module_level;
}

// Star imports name nothing that binding could match, so a caller gets them here as candidates, in
// text order: the module-level ones and those within the given range.
std::vector<const PythonImport*> PythonScope::star_imports(std::uint64_t first, std::uint64_t last) const {
  std::vector<const PythonImport*> out;
  for (std::size_t i = 0; i < imports_.size(); ++i)
    if (imports_[i].member == "*" && (!local_[i] || (imports_[i].line > first && imports_[i].line <= last)))
      out.push_back(&imports_[i]);
  return out;
}

// Replaces the first part of the receiver by what it was imported as. After `from p import q`,
// "q.r" becomes "p.q.r"; after `import a.b as m`, "m.c" becomes "a.b.c". The result is a dotted
// path only: nothing here checks that it names a module rather than, say, a class.
std::optional<std::string> PythonScope::module_of_receiver(std::string_view receiver, std::uint64_t first,
                                                           std::uint64_t last) const {
  const auto dot = receiver.find('.');
  const std::string_view head = receiver.substr(0, dot);
  // The remainder keeps its leading dot, so it can be appended as it is; it is empty when the
  // receiver has no dot.
  const std::string_view rest = dot == std::string_view::npos ? std::string_view() : receiver.substr(dot);
  const PythonImport* import = binding(head, first, last);
  if (!import || import->member == "*") return std::nullopt;
  std::string module = import->module;
  if (!import->member.empty()) module = module.empty() ? std::string(import->member) : module + "." + std::string(import->member);
  return module + std::string(rest);
}

}  // namespace lorvex::pipeline
