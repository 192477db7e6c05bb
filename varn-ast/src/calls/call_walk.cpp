// The call-site walk: scopes, calls, name uses, type uses and opaque sites
// in one pre-order pass, plus the Rust macro-argument and serde-path rules.
#include <algorithm>
#include <deque>
#include <tuple>

#include "../extractors.hpp"
#include "../functions/extract_common.hpp"
#include "../kind_filter.hpp"
#include "call_rules.hpp"

namespace varn_ast {

namespace {

using namespace extract;

bool module_level_language(std::string_view extension) {
  return kind_in(extension, {"py", "ts", "js", "tsx", "jsx", "mjs"});
}

CallSite make_site(std::string caller, CalleeName name, TSNode node, CallKind kind, const CallAccumulator& acc) {
  CallSite site;
  site.caller = std::move(caller);
  site.callee = std::move(name.callee);
  site.receiver = std::move(name.receiver);
  site.qualified = name.qualified;
  site.span = node_span(node);
  site.kind = static_cast<std::uint8_t>(kind);
  if (acc.index) site.resolved = resolve_callee_by_name(site.callee, site.receiver, site.qualified, *acc.index);
  site.unresolved = !site.resolved;
  return site;
}

// Callers for steps that fall back from the function scope to the type
// scope and then to the module.
std::string fallback_caller(const CallAccumulator& acc) {
  if (!acc.function_stack.empty()) return acc.function_stack.back();
  if (!acc.type_stack.empty()) return acc.type_stack.back();
  return module_caller_name();
}

void placeholder_names(std::string_view literal, std::vector<std::string>& names) {
  auto ident_run = [](std::string_view text) -> std::string_view {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return {};
    std::size_t end = 0;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
    return text.substr(0, end);
  };
  std::size_t i = 0;
  while (i < literal.size()) {
    if (literal.compare(i, 2, "{{") == 0 || literal.compare(i, 2, "}}") == 0) {
      i += 2;
      continue;
    }
    if (literal[i] != '{') {
      ++i;
      continue;
    }
    auto close = literal.find('}', i + 1);
    auto inner = literal.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
    i = close == std::string_view::npos ? literal.size() : close + 1;
    auto colon = inner.find(':');
    auto argument = trim(inner.substr(0, colon));
    if (auto name = ident_run(argument); !name.empty()) names.emplace_back(name);
    if (colon == std::string_view::npos) continue;
    auto spec = inner.substr(colon + 1);
    for (std::size_t d = 0; d < spec.size(); ++d) {
      if (spec[d] != '$') continue;
      std::size_t start = d;
      while (start > 0 && (std::isalnum(static_cast<unsigned char>(spec[start - 1])) || spec[start - 1] == '_'))
        --start;
      if (auto name = ident_run(spec.substr(start, d - start)); !name.empty() && name.size() == d - start)
        names.emplace_back(name);
    }
  }
}

void scan_macro_arguments(TSNode invocation, std::string_view source, CallAccumulator& acc) {
  auto tree = child_kind_scan(invocation, "token_tree");
  if (!tree) return;
  bool formatting = is_formatting_macro(invocation, source);
  std::string caller = fallback_caller(acc);
  // Depth-first over nested token trees with an explicit frame stack, so
  // records come out in source order at any nesting depth.
  struct Frame {
    TSNode node;
    uint32_t next = 0;
  };
  std::vector<Frame> frames{{*tree, 0}};
  while (!frames.empty()) {
    Frame& frame = frames.back();
    uint32_t count = ts_node_child_count(frame.node);
    if (frame.next >= count) {
      frames.pop_back();
      continue;
    }
    uint32_t i = frame.next++;
    TSNode child = ts_node_child(frame.node, i);
    auto kind = node_kind(child);
    if (kind == "identifier" && i + 1 < count && kind_is(ts_node_child(frame.node, i + 1), "token_tree")) {
      auto text = node_text(child, source);
      if (!text.empty()) acc.sites.push_back(make_site(caller, {text, std::nullopt, false}, child, CallKind::Call, acc));
    } else if (kind == "token_tree") {
      frames.push_back({child, 0});
    } else if (kind == "string_literal" && formatting) {
      std::vector<std::string> names;
      placeholder_names(node_text_view(child, source), names);
      names.erase(std::unique(names.begin(), names.end()), names.end());
      for (auto& name : names)
        acc.sites.push_back(make_site(caller, {std::move(name), std::nullopt, false}, child, CallKind::ValueUse, acc));
    }
  }
}

void serde_paths(TSNode attribute_item, std::string_view source, CallAccumulator& acc) {
  auto attribute = child_kind_scan(attribute_item, "attribute");
  if (!attribute) return;
  auto ident = child_kind_scan(*attribute, "identifier");
  if (!ident || node_text_view(*ident, source) != "serde") return;
  auto tree = child_kind_scan(*attribute, "token_tree");
  if (!tree) return;
  std::string caller = fallback_caller(acc);
  uint32_t count = ts_node_child_count(*tree);
  for (uint32_t i = 0; i + 2 < count; ++i) {
    auto key = node_text_view(ts_node_child(*tree, i), source);
    if (!kind_in(key, {"with", "getter", "default", "serialize_with", "deserialize_with", "skip_serializing_if"}))
      continue;
    TSNode eq = ts_node_child(*tree, i + 1);
    TSNode literal = ts_node_child(*tree, i + 2);
    if (node_text_view(eq, source) != "=" || !kind_is(literal, "string_literal")) continue;
    std::string_view path = node_text_view(literal, source);
    while (path.starts_with('"')) path.remove_prefix(1);
    while (path.ends_with('"')) path.remove_suffix(1);
    auto sep = path.rfind("::");
    auto last = sep == std::string_view::npos ? path : path.substr(sep + 2);
    if (last.empty()) continue;
    acc.sites.push_back(make_site(caller, {std::string(last), std::nullopt, false}, literal, CallKind::ArgumentUse, acc));
  }
}

// Which of the walk's rules can answer for a node, by kind. Each rule
// answers nothing for kinds outside its own short list, so a node whose
// symbol is known only goes through the rules listed for it.
enum : std::uint8_t {
  kFieldRule = 1,
  kTypeScopeRule = 2,
  kFunctionScopeRule = 4,
  kOpaqueRule = 8,
  kCallRule = 16,
  kNameUseRule = 32,
  kTypeUseRule = 64,
  kEveryRule = 127,
};

struct KindRules {
  std::string_view kind;
  std::uint8_t rules;
};

// Every kind a TypeScript/JavaScript rule of the walk looks at (scopes,
// opaque sites, calls, name and type uses, field accesses). The other nodes
// of a tree (punctuation, literals, statements; most of it) only open a
// scope level, which the listed walk settles from the node's symbol.
constexpr KindRules kTypeScriptRuleKinds[] = {
    {"class", kTypeScopeRule},
    {"class_declaration", kTypeScopeRule},
    {"abstract_class_declaration", kTypeScopeRule},
    {"method_definition", kFunctionScopeRule},
    {"variable_declarator", kFunctionScopeRule},
    {"public_field_definition", kFunctionScopeRule},
    {"field_definition", kFunctionScopeRule},
    {"function_declaration", kFunctionScopeRule},
    {"generator_function_declaration", kFunctionScopeRule},
    {"pair", kFunctionScopeRule},
    {"jsx_element", kOpaqueRule},
    {"jsx_self_closing_element", kOpaqueRule},
    {"call_expression", kOpaqueRule | kCallRule},
    {"new_expression", kCallRule},
    {"identifier", kNameUseRule},
    {"property_identifier", kNameUseRule},
    {"private_property_identifier", kNameUseRule},
    {"type_identifier", kTypeUseRule},
    {"member_expression", kFieldRule},
    {"pair_pattern", kFieldRule},
    {"shorthand_property_identifier_pattern", kFieldRule}};

// The same for C/C++: type scopes, function scopes, macro definitions,
// calls and type uses. No C/C++ name counts as a use and field accesses are
// not collected there, so the other kinds take no rule at all.
constexpr KindRules kCppRuleKinds[] = {
    {"class_specifier", kTypeScopeRule},
    {"struct_specifier", kTypeScopeRule},
    {"namespace_definition", kTypeScopeRule},
    {"function_definition", kFunctionScopeRule},
    {"preproc_function_def", kOpaqueRule},
    {"call_expression", kCallRule},
    {"type_identifier", kTypeUseRule}};

// The rules of each symbol of a grammar for one family's kind list, built
// once per grammar, family and thread.
template <std::size_t N>
const std::vector<std::uint8_t>& rules_by_symbol(const TSLanguage* language, LangGroup family,
                                                 const KindRules (&kinds)[N]) {
  // A deque: a table handed out stays put when another grammar's is added.
  thread_local std::deque<std::tuple<const TSLanguage*, LangGroup, std::vector<std::uint8_t>>> tables;
  for (const auto& [known, known_family, table] : tables)
    if (known == language && known_family == family) return table;
  const KindNames& names = kind_names(language);
  std::vector<std::uint8_t> table(names.names.size(), 0);
  for (std::size_t symbol = 0; symbol < names.names.size(); ++symbol)
    for (const auto& entry : kinds)
      if (entry.kind == names.names[symbol]) table[symbol] = entry.rules;
  tables.emplace_back(language, family, std::move(table));
  return std::get<2>(tables.back());
}

// The rule table of the walk's family, or null when every node goes
// through every rule.
const std::vector<std::uint8_t>* rules_table_for(const TSLanguage* language, LangGroup family) {
  switch (family) {
    case LangGroup::TypeScript: return &rules_by_symbol(language, family, kTypeScriptRuleKinds);
    case LangGroup::Cpp: return &rules_by_symbol(language, family, kCppRuleKinds);
    default: return nullptr;
  }
}

// The rules that may answer for `node`: read off its symbol when it is the
// listed node being visited, every rule otherwise.
std::uint8_t rules_for(TSNode node, const std::vector<std::uint8_t>* table) {
  if (table == nullptr || current_kind.entry == nullptr || !is_current_node(node)) return kEveryRule;
  TSSymbol symbol = current_kind.entry->symbol;
  return symbol < table->size() ? (*table)[symbol] : std::uint8_t{0};
}

}  // namespace

CallWalk::CallWalk(TSNode root, std::string_view source, std::string_view extension, CallAccumulator& acc)
    : acc_(acc),
      source_(source),
      family_(call_family(extension)),
      rust_(family_ == LangGroup::Rust),
      module_level_(module_level_language(extension)),
      module_name_(module_caller_name()) {
  if (family_ == LangGroup::None) return;
  field_accesses_ = field_accesses_collected(family_) ? acc.field_accesses : nullptr;
  rules_table_ = rules_table_for(ts_tree_language(root.tree), family_);
  if (field_accesses_ == nullptr) rule_mask_ = static_cast<std::uint8_t>(kEveryRule & ~kFieldRule);
}

void CallWalk::enter(TSNode node) {
  ++depth_;
  if (family_ == LangGroup::None) return;
  const std::uint8_t rules = rules_for(node, rules_table_) & rule_mask_;
  if (rules == 0) return;
  CallAccumulator& acc = acc_;
  const std::string_view source = source_;
  const LangGroup family = family_;
  // First, while the node's listed kind is still at hand (the call rules'
  // own subtree scans replace it).
  if (field_accesses_ && (rules & kFieldRule)) field_access_step(node, source, family, acc.in_test_file, *field_accesses_);
  if (rules & kTypeScopeRule) {
    if (auto scope = type_scope_name(node, source, family)) {
      acc.type_stack.push_back(std::move(*scope));
      type_depths_.push_back(depth_);
    }
  }
  if (rules & kFunctionScopeRule) {
    if (auto name = function_scope_name(node, source, family)) {
      acc.function_stack.push_back(acc.type_stack.empty() ? std::move(*name) : acc.type_stack.back() + "::" + *name);
      function_depths_.push_back(depth_);
      std::pair<std::uint32_t, std::uint32_t> parameters{0, 0};
      if (family == LangGroup::Python)
        if (auto list = field_child(node, "parameters"))
          parameters = {ts_node_start_byte(*list), ts_node_end_byte(*list)};
      parameter_bytes_.push_back(parameters);
    }
  }
  if (auto label = (rules & kOpaqueRule) ? opaque_site_label(node, source, family) : std::nullopt) {
    MacroSite site;
    site.text = std::move(*label);
    if (!acc.function_stack.empty()) site.caller = acc.function_stack.back();
    site.span = node_span(node);
    acc.macro_sites.push_back(std::move(site));
  }
  // The caller of a site is copied only when a site is recorded, not for
  // every node of the tree.
  const std::string* caller = nullptr;
  std::size_t open_functions = acc.function_stack.size();
  // A call in a Python parameter's default value runs when the `def` does.
  if (open_functions > 0 && family == LangGroup::Python) {
    const auto [begin, end] = parameter_bytes_.back();
    if (const std::uint32_t at = ts_node_start_byte(node); at >= begin && at < end) --open_functions;
  }
  if (open_functions > 0) caller = &acc.function_stack[open_functions - 1];
  else if (module_level_) caller = &module_name_;
  if (caller) {
    if ((rules & kCallRule) && is_call_node(node, family)) {
      if (auto callee = extract_callee(node, source, family))
        acc.sites.push_back(make_site(*caller, std::move(*callee), node, CallKind::Call, acc));
    } else if (auto use = (rules & kNameUseRule) ? name_use_kind(node, family) : std::nullopt) {
      if (auto name = reference_name(node, source)) acc.sites.push_back(make_site(*caller, std::move(*name), node, *use, acc));
    }
  }
  if (auto type = (rules & kTypeUseRule) ? type_use_name(node, source, family) : std::nullopt; type && !type->empty()) {
    const std::string* type_caller = nullptr;
    if (!acc.function_stack.empty()) type_caller = &acc.function_stack.back();
    else if (!acc.type_stack.empty()) type_caller = &acc.type_stack.back();
    else if (module_level_) type_caller = &module_name_;
    if (type_caller) {
      CallSite site;
      site.caller = *type_caller;
      if (acc.pending_type_uses) acc.pending_type_uses->push_back(acc.sites.size());
      else if (acc.type_names && acc.type_names->contains(*type)) site.resolved = *type;
      site.callee = std::move(*type);
      site.span = node_span(node);
      site.kind = static_cast<std::uint8_t>(CallKind::TypeUse);
      site.unresolved = !site.resolved;
      acc.sites.push_back(std::move(site));
    }
  }
  if (rust_ && kind_is(node, "macro_invocation") && is_transparent_macro(node, source))
    scan_macro_arguments(node, source, acc);
  if (rust_ && kind_is(node, "attribute_item")) serde_paths(node, source, acc);
}

void CallWalk::leave() {
  if (!function_depths_.empty() && function_depths_.back() == depth_) {
    acc_.function_stack.pop_back();
    function_depths_.pop_back();
    parameter_bytes_.pop_back();
  }
  if (!type_depths_.empty() && type_depths_.back() == depth_) {
    acc_.type_stack.pop_back();
    type_depths_.pop_back();
  }
  --depth_;
}

void resolve_type_uses(CallAccumulator& acc, const std::vector<std::size_t>& type_uses,
                       const std::set<std::string>& type_names) {
  for (std::size_t index : type_uses) {
    CallSite& site = acc.sites[index];
    if (type_names.contains(site.callee)) site.resolved = site.callee;
    site.unresolved = !site.resolved;
  }
}

void run_call_walk(TSNode root, std::string_view source, std::string_view extension, CallAccumulator& acc) {
  if (call_family(extension) == LangGroup::None) return;
  CallWalk walk(root, source, extension, acc);
  walk_enter_leave(
      root,
      [&](TSNode node) {
        walk.enter(node);
        return true;
      },
      [&](TSNode) { walk.leave(); });
}

}  // namespace varn_ast
