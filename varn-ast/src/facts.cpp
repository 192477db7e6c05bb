// The per-file harvest and the per-thread facts memo in front of it.
#include "varn_ast/facts.hpp"

#include <algorithm>
#include <deque>
#include <tuple>
#include <set>

#include "extractors.hpp"
#include "first_per_name.hpp"
#include "lang_group.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/language.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"
#include "text_probe.hpp"
#include "walk_steps.hpp"
#include "functions/extract_common.hpp"

namespace varn_ast {

std::string display_name(const FunctionDef& function) {
  return function.owning_type ? *function.owning_type + "::" + function.name : function.name;
}

namespace {

// Paths compare component by component: repeated separators and "."
// components after the first make no difference.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty() && !(part == "." && !(parts.empty() && start == 0))) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

struct FactsMemo {
  std::string path;
  std::string extension;
  std::string source;
  std::optional<FileFacts> facts;
  FactLists lists;  // the lists `facts` holds
  // The doc links the harvest made on the way to the facts' digests; none
  // when the file did not parse (no definitions were linked) or once taken.
  std::optional<std::vector<DocLink>> links;
};
thread_local FactsMemo facts_memo;

// The last harvested tree and its pre-order list. Holding the tree means
// its address cannot be taken by another tree while the list exists.
struct ListedTree {
  std::optional<SyntaxTree> tree;
  FlatTree flat;
};
thread_local ListedTree listed;
thread_local std::uint64_t harvest_count = 0;

FileFacts harvest_facts_and_links(std::string_view path, std::string_view source, std::string_view extension,
                                  std::optional<std::vector<DocLink>>& links, const FactLists& lists = {});

// The memo's facts for the file, harvested when the memo holds another one
// or lacks a list asked for.
const FileFacts& memo_facts(std::string_view path, std::string_view source, std::string_view extension,
                            const FactLists& lists = {}) {
  if (facts_memo.facts && facts_memo.lists.covers(lists) && facts_memo.extension == extension &&
      facts_memo.source == source && path_components(facts_memo.path) == path_components(path))
    return *facts_memo.facts;
  facts_memo.facts.reset();  // a half-updated memo never answers
  facts_memo.links.reset();
  std::optional<std::vector<DocLink>> links;
  FileFacts facts = harvest_facts_and_links(path, source, extension, links, lists);
  facts_memo.path.assign(path);
  facts_memo.extension.assign(extension);
  facts_memo.source.assign(source);
  facts_memo.facts = std::move(facts);
  facts_memo.lists = lists;
  facts_memo.links = std::move(links);
  return *facts_memo.facts;
}

FileFacts cached_file_facts(std::string_view path, std::string_view source, std::string_view extension) {
  return memo_facts(path, source, extension);
}

}  // namespace

const FileFacts& memoized_file_facts(std::string_view path, std::string_view source, const FactLists& lists) {
  return memo_facts(path, source, path_extension(path), lists);
}

std::uint64_t thread_harvest_count() { return harvest_count; }

const FlatTree* listed_tree_for(const TSTree* tree) {
  if (!listed.tree || listed.tree->raw() != tree || listed.flat.nodes().empty()) return nullptr;
  return &listed.flat;
}

void release_thread_harvest(std::size_t keep_bytes) {
  facts_memo.facts.reset();
  facts_memo.links.reset();
  facts_memo.path.clear();
  facts_memo.extension.clear();
  std::string().swap(facts_memo.source);  // frees the copy; assigning "" would keep its buffer
  listed.flat.release(keep_bytes);
  listed.tree.reset();
  forget_parsed_source();
}

FileFacts harvest_file_facts(std::string_view path, std::string_view source, std::string_view extension) {
  std::optional<std::vector<DocLink>> links;
  return harvest_facts_and_links(path, source, extension, links);
}

namespace {

// Which per-node steps of the harvest's walk may answer for a node, by its
// symbol: a step whose rules look at a short list of kinds does nothing for
// a listed node of another kind.
enum : std::uint8_t {
  kTypeStep = 1,
  kErrorStep = 2,
  kFlowStep = 4,
  kConcurrencyStep = 8,
  kStaticStep = 16,
  kContextStep = 32,
  kEveryStep = 63,
};

const std::vector<std::uint8_t>& step_bits_by_symbol(const TSLanguage* language, LangGroup group) {
  thread_local std::deque<std::tuple<const TSLanguage*, LangGroup, std::vector<std::uint8_t>>> tables;
  for (const auto& [known, known_group, table] : tables)
    if (known == language && known_group == group) return table;
  // One entry per symbol of the grammar, and a last one for the symbols past
  // it (the runtime's own, ERROR): only the steps that look at every node.
  const std::size_t count = kind_names(language).names.size();
  std::vector<std::uint8_t> table(count + 1, 0);
  const std::pair<const std::vector<bool>*, std::uint8_t> steps[] = {
      {type_def_symbols(language, group), kTypeStep},
      {error_site_symbols(language, group), kErrorStep},
      {control_flow_symbols(language, group), kFlowStep},
      {concurrency_site_symbols(language, group), kConcurrencyStep},
      {static_def_symbols(language, group), kStaticStep},
      {context_step_symbols(language, group), kContextStep}};
  for (std::size_t symbol = 0; symbol <= count; ++symbol)
    for (const auto& [symbols, bit] : steps)
      if (symbols == nullptr || (symbol < symbols->size() && (*symbols)[symbol])) table[symbol] |= bit;
  tables.emplace_back(language, group, std::move(table));
  return std::get<2>(tables.back());
}

// The harvest; `links` receives the doc links behind the digests when the
// file parses.
FileFacts harvest_facts_and_links(std::string_view path, std::string_view source, std::string_view extension,
                                  std::optional<std::vector<DocLink>>& links, const FactLists& lists) {
  ++harvest_count;
  FileFacts facts;
  // 1. Parse.
  auto tree = parse_source(extension, source);
  if (!tree) {
    facts.context.token_count = count_words(source);
    return facts;
  }
  TSNode root = tree->root();
  // Every pass below, and the subtree scans inside them, read one pre-order
  // list of the tree built here. The list stays with its tree (and keeps the
  // tree alive) until the next harvest on this thread, for the later walks
  // over the same file; its storage is reused.
  listed.flat.clear();
  listed.tree.reset();
  listed.flat.build(root);
  listed.tree = *tree;
  ActiveFlatTree active(listed.flat);
  // 2-3. Functions and method counts.
  facts.functions = function_defs_from_tree(root, source, extension);
  auto counts = methods_per_owner(extension, facts.functions);
  // 9 starts with the async seeds; the walk appends the tree's own sites.
  for (const auto& function : facts.functions)
    if (auto seed = async_function_site(function)) facts.concurrency_sites.push_back(std::move(*seed));
  // 4-7, 9, 15 and the tree part of 20 in one pre-order walk: each list
  // gets its entries in the order its own walk would give them.
  auto group = lang_group(extension);
  // A tree without error or missing nodes anywhere has nothing to report.
  bool report_syntax = syntax_errors_reported(extension) && ts_node_has_error(root);
  SyntaxFilter syntax_filter(source, extension, path);
  ContextHarvest harvest;
  TextProbe probe(source);
  struct Inherited {
    std::uint64_t nesting = 0;
    bool exposed = false;
    bool call_walk_entered = false;  // the node's own: whether the call walk entered it
  };
  // What each open node hands its children, and its kind.
  std::vector<Inherited> inherited_stack;
  std::vector<std::string_view> kind_stack;
  // 5. Statics: the walk of the statics does not look inside a node that
  // holds them; from that node's depth on it stays out until the walk
  // leaves the node.
  constexpr std::size_t kStaticsInside = static_cast<std::size_t>(-1);
  std::size_t statics_outside_from = group == LangGroup::None ? 0 : kStaticsInside;
  std::size_t depth = 0;
  // 6. Calls; the field accesses are collected on the same walk. The types
  // are gathered on the walk too, so type uses are resolved after it.
  bool test_file = is_test_path(path);
  DefinitionIndex function_index = functions_by_name(facts.functions);
  std::vector<std::size_t> pending_type_uses;
  CallAccumulator calls;
  calls.index = &function_index;
  calls.field_accesses = lists.field_accesses ? &facts.field_accesses : nullptr;
  calls.in_test_file = test_file;
  calls.pending_type_uses = &pending_type_uses;
  CallWalk call_walk(root, source, extension, calls);
  // The steps that look at a few kinds only are not called for a listed
  // node of another kind (they would do nothing for it).
  const std::vector<std::uint8_t>& step_bits = step_bits_by_symbol(ts_tree_language(root.tree), group);
  extract::walk_enter_leave(
      root,
      [&](TSNode node) {
        // The steps' own subtree scans replace the visited node's listed
        // kind; each stage starts from it again.
        const CurrentKind visited = current_kind;
        const std::string_view kind = node_kind(node);
        const std::string_view parent_kind = kind_stack.empty() ? std::string_view{} : kind_stack.back();
        const Inherited inherited = inherited_stack.empty() ? Inherited{} : inherited_stack.back();
        Inherited next = inherited;
        const FlatNode* listed_entry = visited.entry != nullptr && is_current_node(node) ? visited.entry : nullptr;
        // A node off the list goes through every step; a listed one through
        // those whose bit its symbol has (none past the table).
        const std::uint8_t steps = listed_entry == nullptr
                                       ? std::uint8_t{kEveryStep}
                                       : step_bits[std::min<std::size_t>(listed_entry->symbol, step_bits.size() - 1)];
        auto may_answer = [&](std::uint8_t step) { return (steps & step) != 0; };
        if (group != LangGroup::None) {
          if (may_answer(kTypeStep))
            if (auto type = extract_type_defs(node, source, path, extension, counts))
              facts.types.push_back(std::move(*type));
          if (may_answer(kErrorStep)) error_site_step(node, probe, extension, facts.functions, facts.error_sites);
          if (may_answer(kFlowStep))
            next.nesting = control_flow_step(node, parent_kind, inherited.nesting, source, extension, group,
                                             facts.control_flow);
          if (may_answer(kConcurrencyStep))
            concurrency_site_step(node, probe, extension, facts.functions, facts.concurrency_sites);
        }
        // The list tells error and missing nodes apart without a look at the tree.
        if (report_syntax && listed_error_or_missing(node) != false)
          if (auto error = syntax_error_record(node, source))
            if (syntax_filter.keep(*error)) facts.syntax_errors.push_back(std::move(*error));
        // Below an exposed node, a node of no kind the context step reads
        // is exposed and adds nothing.
        if (!inherited.exposed || may_answer(kContextStep))
          next.exposed = harvest_context_step(node, parent_kind, inherited.exposed, probe, harvest, group);
        // The call walk keeps its scopes over the nodes it enters, which
        // must take in every node one of its rules answers for.
        next.call_walk_entered = call_walk.may_answer(listed_entry);
        inherited_stack.push_back(next);
        kind_stack.push_back(kind);
        ++depth;
        if (statics_outside_from == kStaticsInside && may_answer(kStaticStep)) {
          current_kind = visited;
          if (!static_defs_step(node, source, group, facts.statics)) statics_outside_from = depth;
        }
        if (next.call_walk_entered) {
          current_kind = visited;
          call_walk.enter(node);
        }
        return true;
      },
      [&](TSNode) {
        if (inherited_stack.back().call_walk_entered) call_walk.leave();
        if (statics_outside_from == depth) statics_outside_from = kStaticsInside;
        --depth;
        inherited_stack.pop_back();
        kind_stack.pop_back();
      });
  // Only the first C/C++ type of each name stays.
  if (is_cpp_extension(extension)) keep_first_per_name(facts.types);
  // Type uses are resolved against the file's type names, when there are any.
  if (!pending_type_uses.empty()) {
    std::set<std::string> type_names;
    for (const auto& type : facts.types) type_names.insert(type.name);
    resolve_type_uses(calls, pending_type_uses, type_names);
  }
  facts.calls = condense_calls(std::move(calls));
  // 8. Control-flow totals.
  for (const auto& site : facts.control_flow) {
    facts.max_nesting_depth = std::max(facts.max_nesting_depth, site.nesting);
    switch (site.kind) {
      case ControlFlowKind::ElseIf:
      case ControlFlowKind::Else: facts.cognitive_complexity += 1; break;
      case ControlFlowKind::Return:
      case ControlFlowKind::Break:
      case ControlFlowKind::Continue:
      case ControlFlowKind::Defer:
      case ControlFlowKind::ErrorPropagation:
      case ControlFlowKind::Goto: break;
      default: facts.cognitive_complexity += site.nesting + 1; break;
    }
  }
  // 10-13.
  facts.activation = activation_facts(source, extension, facts.functions, facts.calls);
  facts.guard_sites = guard_sites(source, facts.functions);
  if (lists.fingerprints) facts.fingerprints = collect_function_fingerprints(source, facts.functions);
  // Split only when there is a function to look at (most headers hold none).
  if (lists.thin_wrappers && !facts.functions.empty()) {
    auto lines = split_lines(source);
    for (const auto& function : facts.functions)
      if (auto wrapper = thin_wrapper_for(lines, function)) facts.thin_wrappers.push_back(std::move(*wrapper));
  }
  // 14. Documentation digests (public flags at the end). Nothing below
  // changes the definitions, so the links stay those of the returned facts.
  links = link_doc_comments(path, source, facts.functions, facts.types, facts.statics);
  if (lists.doc_digests)
    for (const auto& link : *links)
      if (auto digest = doc_link_digest(link)) facts.doc_digests.push_back(std::move(*digest));
  // 16.
  if (extension == "rs") rust_test_regions(root, source, facts.test_regions);
  // 17-19.
  TestContext test_context{test_file, &facts.test_regions};
  if (lists.effect_calls)
    for (const auto& site : facts.calls.sites)
      if (auto effect = classify_effect_call(test_context, site)) facts.effect_calls.push_back(std::move(*effect));
  // 20. Context.
  facts.context = context_from_harvest(std::move(harvest), source, extension);
  // 21. Public targets.
  if (!facts.doc_digests.empty()) {
    // The names stay with their records, which nothing changes from here on.
    std::vector<std::string_view> public_names;
    for (const auto& f : facts.functions)
      if (f.visibility == DefinitionVisibility::Public) public_names.emplace_back(f.name);
    for (const auto& t : facts.types)
      if (t.visibility == DefinitionVisibility::Public) public_names.emplace_back(t.name);
    for (const auto& s : facts.statics)
      if (s.visibility == DefinitionVisibility::Public) public_names.emplace_back(s.name);
    std::sort(public_names.begin(), public_names.end());
    for (auto& digest : facts.doc_digests)
      digest.public_target = std::binary_search(public_names.begin(), public_names.end(), digest.target);
  }
  return facts;
}

}  // namespace

FileFacts file_facts(std::string_view path, std::string_view source) {
  return cached_file_facts(path, source, path_extension(path));
}
FileFacts take_file_facts(std::string_view path, std::string_view source, const FactLists& lists) {
  (void)memo_facts(path, source, path_extension(path), lists);
  FileFacts facts = std::move(*facts_memo.facts);
  facts_memo.facts.reset();
  facts_memo.links.reset();
  return facts;
}
std::optional<std::vector<DocLink>> take_file_doc_links(std::string_view path, std::string_view source,
                                                        const FactLists& lists) {
  (void)memo_facts(path, source, path_extension(path), lists);
  std::optional<std::vector<DocLink>> links = std::move(facts_memo.links);
  facts_memo.links.reset();
  return links;
}
std::vector<FunctionDef> file_function_defs(std::string_view path, std::string_view source) {
  return std::move(file_facts(path, source).functions);
}
std::vector<TypeDef> file_type_defs(std::string_view path, std::string_view source) {
  return std::move(file_facts(path, source).types);
}
std::vector<StaticDef> file_static_defs(std::string_view path, std::string_view source) {
  return std::move(file_facts(path, source).statics);
}
CallFacts file_call_sites(std::string_view path, std::string_view source) {
  return std::move(file_facts(path, source).calls);
}
std::vector<ConcurrencySite> file_concurrency_sites(std::string_view path, std::string_view source) {
  return std::move(file_facts(path, source).concurrency_sites);
}
std::vector<ErrorSite> file_error_sites(std::string_view path, std::string_view source) {
  return std::move(file_facts(path, source).error_sites);
}
FileContext file_context_facts(std::string_view path, std::string_view source, std::string_view extension) {
  return std::move(cached_file_facts(path, source, extension).context);
}

}  // namespace varn_ast
