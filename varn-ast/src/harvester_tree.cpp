// One walk over a file's tree collecting its imports, annotations, exposed
// signature types, string literals, comments and import aliases.
#include <deque>

#include "kind_filter.hpp"
#include "lang_group.hpp"
#include "text_probe.hpp"
#include "walk_steps.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

namespace {

// Slices that trim down to nothing are dropped here, so callers can pass the result of a split or
// strip unchecked. The target is a set, so repeats collapse.
void insert_nonempty(std::set<std::string>& set, std::string_view text) {
  if (!text.empty()) set.emplace(text);
}

// A missing field adds nothing, which is the normal case for a function without a declared result
// or return type.
void type_refs_of(TSNode node, std::string_view field, std::string_view source, std::set<std::string>& out) {
  if (auto child = field_child(node, field)) collect_type_references(*child, source, out);
}

// `@app.route("/x")` gives `app.route`: the marker goes first, then everything from the first
// parenthesis. The second trim removes space left before that parenthesis, and a name that ends up
// empty gives nullopt.
std::optional<std::string> decorator_name_text(TSNode node, std::string_view source) {
  auto text = trim(node_text_view(node, source));
  while (text.starts_with('@')) text.remove_prefix(1);
  auto paren = text.find('(');
  if (paren != std::string_view::npos) text = text.substr(0, paren);
  text = trim(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Single quotes are tried when the text holds no double quote at all, so `import a from './b'`
// gives `./b`. An empty pair of quotes gives an empty string and not nullopt, which is why the
// caller tests for both.
std::optional<std::string> quoted_module_specifier(std::string_view text) {
  auto open = text.find('"');
  char quote = '"';
  if (open == std::string_view::npos) {
    open = text.find('\'');
    quote = '\'';
  }
  if (open == std::string_view::npos) return std::nullopt;
  auto close = text.find(quote, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(open + 1, close - open - 1));
}

// The two halves are stored differently: the declarator is searched for the types it refers to,
// while the return type goes in as one piece of text, so `std::vector<int> f(Foo x)` records
// `std::vector<int>` whole.
void declaration_type_refs(TSNode node, std::string_view source, ContextHarvest& harvest) {
  type_refs_of(node, "declarator", source, harvest.parameter_types);
  if (auto type = field_child(node, "type")) insert_nonempty(harvest.return_types, trim(node_text_view(*type, source)));
}

// Reads annotations as text and not through collect_type_references. For `x: int` the part after
// the first colon, `int`, is kept; a bare `x` is a plain identifier whose kind lacks "parameter",
// so it is passed over.
void signature_type_refs(TSNode node, std::string_view source, ContextHarvest& harvest) {
  if (auto parameters = field_child(node, "parameters")) {
    uint32_t count = ts_node_child_count(*parameters);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(*parameters, i);
      if (!contains(node_kind(child), "parameter")) continue;
      auto text = node_text_view(child, source);
      auto colon = text.find(':');
      if (colon == std::string_view::npos) continue;
      insert_nonempty(harvest.parameter_types, trim(strip_suffix_all(trim(text.substr(colon + 1)), ",")));
    }
  }
  if (auto ret = field_child(node, "return_type")) {
    auto text = trim(strip_prefix_all(trim(node_text_view(*ret, source)), "->"));
    insert_nonempty(harvest.return_types, text);
  }
}

// `Foo as Bar` is stored as {Bar, Foo}, alias first, the order the other alias helpers use too.
// The split needs the spaces around `as`, so that a name merely containing those letters is not
// cut.
void import_clause_text(TSNode node, std::string_view source, ContextHarvest& harvest) {
  auto text = node_text_view(node, source);
  auto at = text.find(" as ");
  if (at == std::string_view::npos) return;
  auto alias = trim(text.substr(at + 4));
  auto target = trim(text.substr(0, at));
  if (!alias.empty() && !target.empty()) harvest.import_aliases.push_back({std::string(alias), std::string(target)});
}

// `import numpy as np` gives {np, numpy}. A specifier without a rename has no alias field and adds
// nothing, so import_aliases holds real renames from here and not plain imports.
void alias_pair(TSNode node, std::string_view source, ContextHarvest& harvest) {
  auto name = field_child(node, "name");
  auto alias = field_child(node, "alias");
  if (!name || !alias) return;
  auto name_text = node_text_view(*name, source);
  auto alias_text = node_text_view(*alias, source);
  if (!name_text.empty() && !alias_text.empty())
    harvest.import_aliases.push_back({std::string(alias_text), std::string(name_text)});
}

// Fires for `export { a } from "./b"`, which records `./b`. An export of something local has no
// source field and is left out.
void import_source_field(TSNode node, std::string_view source, ContextHarvest& harvest) {
  auto child = field_child(node, "source");
  if (!child) return;
  auto text = strip_char_both(strip_char_both(trim(node_text_view(*child, source)), '"'), '\'');
  insert_nonempty(harvest.reexports, text);
}

// `f "fmt"` gives {f, fmt}. The names `.` and `_` are skipped because in Go neither binds a
// package name that later code could use as a qualifier.
void import_name_field(TSNode node, std::string_view source, ContextHarvest& harvest) {
  auto name = field_child(node, "name");
  if (!name) return;
  auto text = node_text_view(*name, source);
  if (text.empty() || text == "." || text == "_") return;
  if (auto path = string_literal_value(node, source)) harvest.import_aliases.push_back({std::string(text), *path});
}

// Go exports a name by its first letter, which may lie outside ASCII, so one whole code point is
// decoded. Unicode has no uppercase letter between 0x80 and 0xbf, so the table lookup starts at
// 0xc0.
bool starts_upper(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  char32_t c = decode_utf8(text, pos);
  return (c >= 'A' && c <= 'Z') || (c >= 0xc0 && is_uppercase(c));
}

// Judges the node by itself; what an ancestor passes down is joined in by the callers. C++ looks
// for "static " in the whole node text, Go and Python go by the name, and Rust and TypeScript by
// the leading keyword. Swift and unknown languages fall to the default, so there exposure can come
// only from outside.
bool compute_exposed(TSNode node, std::string_view text, std::string_view parent_kind, LangGroup group,
                     std::string_view source, TextProbe& probe) {
  switch (group) {
    case LangGroup::Cpp: return !probe.contains(text, "static ");
    case LangGroup::Go: {
      auto name = field_child(node, "name");
      return name && starts_upper(node_text_view(*name, source));
    }
    case LangGroup::Rust: return trim_start(text).starts_with("pub ");
    case LangGroup::Python: {
      auto name = field_child(node, "name");
      if (!name) return false;
      auto name_text = trim_start(node_text_view(*name, source));
      return name_text.empty() || !name_text.starts_with('_');
    }
    case LangGroup::TypeScript:
      return trim_start(text).starts_with("export ") || parent_kind == "export_statement";
    default: return false;
  }
}

// `#[derive(Debug, Clone)]` is first cut to `derive(Debug, Clone)`, then to `Debug, Clone`, and
// yields two annotations. Other attributes keep just their name: `#[cfg(test)]` gives `cfg` and
// `#[inline]` gives `inline`.
void rust_attribute(std::string_view text, ContextHarvest& harvest) {
  auto rest = strip_suffix_all(strip_prefix_all(trim(text), "#["), "]");
  if (rest.starts_with("derive(")) {
    rest = strip_suffix_all(rest.substr(7), ")");
    std::size_t start = 0;
    for (;;) {
      auto comma = rest.find(',', start);
      // A trailing comma leaves an empty last piece, which insert_nonempty drops.
      insert_nonempty(harvest.annotations, trim(rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return;
  }
  auto paren = rest.find('(');
  if (paren != std::string_view::npos) {
    harvest.annotations.emplace(trim(rest.substr(0, paren)));
  } else {
    insert_nonempty(harvest.annotations, rest);
  }
}

// `exposed` gates signature types and Rust re-exports; imports, annotations and aliases are taken
// whatever its value. A kind added to the TypeScript or C++ branch must also go into that group's
// context kind list, or harvest_context_step will pass over its nodes.
void language_step(TSNode node, std::string_view kind, std::string_view text, std::string_view source,
                   ContextHarvest& harvest, bool exposed, LangGroup group) {
  switch (group) {
    case LangGroup::Go:
      if (kind == "import_spec") {
        if (auto path = string_literal_value(node, source)) harvest.imports.insert(*path);
        import_name_field(node, source, harvest);
      } else if (kind == "field_declaration") {
        if (auto tag = field_child(node, "tag")) insert_nonempty(harvest.annotations, trim(node_text_view(*tag, source)));
      } else if ((kind == "method_declaration" || kind == "function_declaration") && exposed) {
        type_refs_of(node, "parameters", source, harvest.parameter_types);
        type_refs_of(node, "result", source, harvest.return_types);
      }
      break;
    case LangGroup::Cpp:
      if (kind == "preproc_include") {
        // The keyword has to go before the delimiters, which are stripped from the ends. `#include
        // <vector>` and `#include "vector"` both end as `vector` and share one entry.
        auto t = trim(strip_prefix_all(trim(text), "#include"));
        t = strip_char_both(strip_char_both(strip_char_both(t, '"'), '<'), '>');
        insert_nonempty(harvest.imports, t);
      } else if (kind == "function_definition" && exposed) {
        declaration_type_refs(node, source, harvest);
      }
      break;
    case LangGroup::Rust:
      if (kind == "use_as_clause") {
        import_clause_text(node, source, harvest);
      } else if (kind == "function_item" && exposed) {
        type_refs_of(node, "parameters", source, harvest.parameter_types);
        type_refs_of(node, "return_type", source, harvest.return_types);
      } else if (kind == "attribute_item") {
        rust_attribute(text, harvest);
      } else if (kind == "use_declaration") {
        // The strips run from the inside out: `pub use a::b;` loses the semicolon, then `pub `,
        // and only then does `use ` stand at the front to be removed, leaving `a::b`.
        auto t = trim(strip_prefix_all(strip_prefix_all(strip_suffix_all(trim(text), ";"), "pub "), "use "));
        if (!t.empty()) {
          harvest.imports.emplace(t);
          // `exposed` may be inherited, so a plain `use` below an exposed node counts as a
          // re-export as well.
          if (exposed) harvest.reexports.emplace(t);
        }
      }
      break;
    case LangGroup::Python:
      if (kind == "decorator") {
        if (auto name = decorator_name_text(node, source)) harvest.annotations.insert(*name);
      } else if (kind == "aliased_import") {
        alias_pair(node, source, harvest);
      } else if (kind == "import_statement") {
        // `import os, sys as system` gives the entries `os` and `sys as system`. The rename itself
        // is recorded separately, when the aliased_import node is visited.
        auto rest = trim(strip_prefix_all(trim(text), "import "));
        std::size_t start = 0;
        for (;;) {
          auto comma = rest.find(',', start);
          insert_nonempty(harvest.imports,
                          trim(rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start)));
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
      } else if (kind == "function_definition" && exposed) {
        signature_type_refs(node, source, harvest);
      } else if (kind == "import_from_statement") {
        auto t = trim(text);
        if (t.starts_with("from ")) {
          auto rest = trim_start(t.substr(5));
          std::size_t end = 0;
          // `end` moves past a character only after it proves not to be white space, so the slice
          // stops before the gap and never splits a multi-byte character. `from .pkg import a`
          // gives `.pkg`.
          while (end < rest.size()) {
            std::size_t next = end;
            if (is_white_space(decode_utf8(rest, next))) break;
            end = next;
          }
          insert_nonempty(harvest.imports, rest.substr(0, end));
        }
      }
      break;
    case LangGroup::TypeScript:
      if (kind == "decorator") {
        if (auto name = decorator_name_text(node, source)) harvest.annotations.insert(*name);
      } else if (kind == "import_statement") {
        if (auto spec = quoted_module_specifier(text); spec && !spec->empty()) harvest.imports.insert(*spec);
      } else if (kind == "import_specifier") {
        alias_pair(node, source, harvest);
      } else if (kind == "export_statement") {
        import_source_field(node, source, harvest);
      } else if ((kind == "method_definition" || kind == "function_declaration") && exposed) {
        type_refs_of(node, "parameters", source, harvest.parameter_types);
        type_refs_of(node, "return_type", source, harvest.return_types);
      }
      break;
    case LangGroup::Swift:
      if (kind == "import_declaration") {
        auto t = trim(text);
        // The first word after the keyword is the module: `import Foundation` gives `Foundation`.
        // The scan is the same as for Python's `from`.
        if (t.starts_with("import")) {
          auto rest = trim_start(t.substr(6));
          std::size_t end = 0;
          while (end < rest.size()) {
            std::size_t next = end;
            if (is_white_space(decode_utf8(rest, next))) break;
            end = next;
          }
          insert_nonempty(harvest.imports, rest.substr(0, end));
        }
      }
      break;
    case LangGroup::None: break;
  }
}

// Per grammar and symbol: whether the kind name holds "comment" (bit 0)
// or "string" (bit 1). Asked for every node of the harvest, so read off a
// table for the listed node being visited instead of two searches.
enum : std::uint8_t { kCommentKind = 1, kStringKind = 2 };
const std::vector<std::uint8_t>& text_kind_bits(const KindNames& names) {
  // Asked for every node: the table of the last grammar is kept at hand
  // (the tables stay put for the thread's life).
  thread_local const TSLanguage* last_language = nullptr;
  thread_local const std::vector<std::uint8_t>* last_table = nullptr;
  if (last_table != nullptr && last_language == names.language) return *last_table;
  // A deque and not a vector: adding at its end leaves existing elements where they are, and both
  // last_table and the returned references point into it. Being per thread, it needs no lock.
  thread_local std::deque<std::pair<const TSLanguage*, std::vector<std::uint8_t>>> tables;
  for (const auto& [language, table] : tables)
    if (language == names.language) {
      // Reached when the walk switches back to a grammar seen earlier; refreshing the shortcut
      // spares the following nodes this scan.
      last_language = language;
      last_table = &table;
      return table;
    }
  // Indexed by grammar symbol. `line_comment` gets 1, `interpreted_string_literal` gets 2, and a
  // name holding both words would get 3.
  std::vector<std::uint8_t> table(names.names.size(), 0);
  for (std::size_t symbol = 0; symbol < names.names.size(); ++symbol) {
    if (contains(names.names[symbol], "comment")) table[symbol] |= kCommentKind;
    if (contains(names.names[symbol], "string")) table[symbol] |= kStringKind;
  }
  tables.emplace_back(names.language, std::move(table));
  last_language = names.language;
  // `table` has been moved from by now, so the pointer must be taken from the stored element.
  last_table = &tables.back().second;
  return tables.back().second;
}

// The language steps' kinds of TypeScript/JavaScript and C/C++.
constexpr std::string_view kTypeScriptContextKinds[] = {"decorator", "import_statement", "import_specifier",
                                                        "export_statement", "method_definition",
                                                        "function_declaration"};
// Both lists must name each kind that language_step tests for their group. A kind missing here is
// treated as having nothing to harvest, and its branch in language_step would not be reached
// during the walk.
constexpr std::string_view kCppContextKinds[] = {"preproc_include", "function_definition"};

std::uint8_t text_kind(TSNode node, std::string_view kind) {
  // current_kind describes just the node being visited, so for another node its symbol would be
  // the wrong one.
  if (is_current_node(node) && current_kind.entry != nullptr && current_kind.names != nullptr) {
    const auto& table = text_kind_bits(*current_kind.names);
    TSSymbol symbol = current_kind.entry->symbol;
    // Tree-sitter's ERROR symbol is 65535, far past the end of the table; such a node falls
    // through to the searches on its kind name.
    if (symbol < table.size()) return table[symbol];
  }
  return static_cast<std::uint8_t>((contains(kind, "comment") ? kCommentKind : 0) |
                                   (contains(kind, "string") ? kStringKind : 0));
}

}  // namespace

// Looks at direct children only and returns the first that unquotes; a child whose kind fits but
// whose text does not unquote is passed over and the search goes on. A Go import_spec for `"fmt"`
// gives `fmt`.
std::optional<std::string> string_literal_value(TSNode node, std::string_view source) {
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    if (!contains(node_kind(child), "string")) continue;
    if (auto value = unquote_text(node_text_view(child, source))) return value;
  }
  return std::nullopt;
}

// Null means the group has no table and its nodes cannot be filtered, so a caller must not read it
// as an empty table. The pointer refers to thread-local storage: it stays valid through later
// calls but must not outlive the thread.
const std::vector<bool>* context_step_symbols(const TSLanguage* language, LangGroup group) {
  if (group != LangGroup::TypeScript && group != LangGroup::Cpp) return nullptr;
  thread_local std::deque<std::pair<std::pair<const TSLanguage*, LangGroup>, std::vector<bool>>> tables;
  // The group is part of the key because it, and not the grammar, decides which list of kinds is
  // marked.
  const std::pair<const TSLanguage*, LangGroup> key{language, group};
  for (const auto& [known, table] : tables)
    if (known == key) return &table;
  std::vector<bool> table = group == LangGroup::TypeScript ? symbols_of_kinds(language, kTypeScriptContextKinds)
                                                           : symbols_of_kinds(language, kCppContextKinds);
  // Comments and strings are harvested in both groups, so their symbols are marked along with the
  // language step's kinds. Without this the shortcut would drop them from the harvest.
  const auto& text_kinds = text_kind_bits(kind_names(language));
  for (std::size_t symbol = 0; symbol < table.size() && symbol < text_kinds.size(); ++symbol)
    if (text_kinds[symbol] != 0) table[symbol] = true;
  tables.emplace_back(key, std::move(table));
  return &tables.back().second;
}

namespace {
// Whether `node` is the listed node being visited and of no kind the
// language step or the comment and string rules read: then only its
// exposure is left to settle.
bool listed_outside_context_kinds(TSNode node, LangGroup group) {
  // False is the cautious answer here: it sends the node through the full rules. These are also
  // the two groups for which context_step_symbols returns a table, so last_table is not null when
  // it is read below.
  if (group != LangGroup::TypeScript && group != LangGroup::Cpp) return false;
  if (current_kind.entry == nullptr || current_kind.names == nullptr || !is_current_node(node)) return false;
  // Asked for nearly every node: the last grammar's table is kept at hand.
  thread_local const TSLanguage* last_language = nullptr;
  thread_local LangGroup last_group = LangGroup::None;
  thread_local const std::vector<bool>* last_table = nullptr;
  const TSLanguage* language = current_kind.names->language;
  // Both parts of the key are compared, and last_table is null on a thread's first call.
  if (last_table == nullptr || last_language != language || last_group != group) {
    last_table = context_step_symbols(language, group);
    last_language = language;
    last_group = group;
  }
  const TSSymbol symbol = current_kind.entry->symbol;
  // A symbol beyond the table, such as that of an ERROR node, gives false and takes the full path.
  return symbol < last_table->size() && !(*last_table)[symbol];
}
}  // namespace

namespace {
// The steps for a node the language, comment or string rules may read; kept
// out of line, so the usual node (of none of those kinds) does not pay for
// this one's frame.
[[gnu::noinline]] bool context_rules_step(TSNode node, std::string_view parent_kind, bool inherited,
                                          TextProbe& probe, ContextHarvest& harvest, LangGroup group) {
  std::string_view source = probe.source();
  auto kind = node_kind(node);
  auto text = node_text_view(node, source);
  // Settled before language_step, which needs it to decide on signature types and re-exports.
  // Inherited exposure skips the test, so once a node is exposed everything below it is too.
  bool here = inherited || compute_exposed(node, text, parent_kind, group, source, probe);
  std::uint8_t text_kinds = text_kind(node, kind);
  language_step(node, kind, text, source, harvest, here, group);
  // Comments go into a list and keep their repeats, while string literals go into a set, and only
  // if unquote_text yields a value.
  if (text_kinds & kCommentKind) harvest.comments.emplace_back(trim(text));
  if (text_kinds & kStringKind)
    if (auto value = unquote_text(text)) harvest.string_literals.insert(*value);
  return here;
}
}  // namespace

// Returns the exposure of `node`, which the walk hands to its children as `inherited`. The short
// path must give the same answer as context_rules_step, since it differs only in skipping harvest
// work that would find nothing.
bool harvest_context_step(TSNode node, std::string_view parent_kind, bool inherited, TextProbe& probe,
                          ContextHarvest& harvest, LangGroup group) {
  if (!listed_outside_context_kinds(node, group))
    return context_rules_step(node, parent_kind, inherited, probe, harvest, group);
  // Nothing is left to collect for this node, and its exposure is already known.
  if (inherited) return true;
  std::string_view source = probe.source();
  // A TypeScript node exposes itself only by a text starting with
  // "export ": one that starts with another ASCII letter or sign cannot.
  if (group == LangGroup::TypeScript && node.context[0] < source.size()) {
    // compute_exposed trims before it looks for the keyword, so a leading blank (space or 0x09 to
    // 0x0d) or a byte from 0x80 up, which may begin a Unicode space, still needs the full test. A
    // node starting with `f` is settled by its parent's kind alone; one starting with `e`, be it
    // `export` or `else`, goes on.
    const auto first = static_cast<unsigned char>(source[node.context[0]]);
    if (first != 'e' && first < 0x80 && first != ' ' && (first < 0x09 || first > 0x0d))
      return parent_kind == "export_statement";
  }
  return compute_exposed(node, node_text_view(node, source), parent_kind, group, source, probe);
}

// Adds to `harvest` without clearing it, so results from several subtrees can gather in one
// object. `exposed` is the state the root inherits: passing true makes the whole subtree count as
// exposed. With an extension of no known group, comments and string literals are still collected.
void harvest_tree_context(TSNode root, std::string_view source, ContextHarvest& harvest, std::string_view extension,
                          bool exposed) {
  auto group = lang_group(extension);
  TextProbe probe(source);
  walk_with_state(root, exposed, [&](TSNode node, std::string_view parent_kind, bool inherited) {
    return harvest_context_step(node, parent_kind, inherited, probe, harvest, group);
  });
}

// Yields at most one tag, and a mutable static outranks constants. The separate loops ensure that:
// for a constant followed by a mutable one, a single pass would stop at the constant and answer
// `owns-const-state`.
std::vector<std::string> state_ownership_tags(const std::vector<StaticDef>& statics) {
  for (const auto& s : statics)
    if (s.mutable_) return {"owns-state"};
  for (const auto& s : statics)
    if (s.const_only) return {"owns-const-state"};
  return {};
}

// Matches whole path segments: the prefix `net` accepts `net` and `net/http` but not `network`.
// The size test comes first so that the index of the following character is in range.
bool any_import_matches_prefix(const std::vector<std::string>& texts, const std::vector<std::string_view>& prefixes) {
  for (const auto& text : texts)
    for (auto prefix : prefixes) {
      if (text == prefix) return true;
      if (text.size() > prefix.size() && text.starts_with(prefix) && text[prefix.size()] == '/') return true;
    }
  return false;
}

}  // namespace varn_ast
