// Control-flow kinds per language, function body metrics and the file's
// control-flow site list. The walks hand the nesting level down through the
// heap-held walker state, so deep trees cannot exhaust the stack.
#include "kind_filter.hpp"
#include "lang_group.hpp"
#include "walk_steps.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

namespace {

using CF = ControlFlowKind;

// An if that continues an else chain comes back as a plain If here; the callers turn to is_else_if
// with the parent's kind to tell it apart.
std::optional<CF> rust_kind(TSNode node, std::string_view kind) {
  if (kind == "if_expression") return CF::If;
  if (kind == "else_clause") {
    // For "else if" the clause only wraps the next if, which is reported itself, so the clause is
    // dropped to keep the branch from counting twice. In "if a {} else if b {} else {}" the kinds
    // are If, If and Else.
    if (has_child_of_kind(node, "if_expression")) return std::nullopt;
    return CF::Else;
  }
  if (kind == "match_expression") return CF::Switch;
  if (kind == "for_expression") return CF::For;
  if (kind == "while_expression") return CF::While;
  if (kind == "loop_expression") return CF::Loop;
  if (kind == "return_expression") return CF::Return;
  if (kind == "break_expression") return CF::Break;
  if (kind == "continue_expression") return CF::Continue;
  // This node is Rust's "?" operator, an early exit rather than a block, so it has a jump kind and
  // never raises the nesting.
  if (kind == "try_expression") return CF::ErrorPropagation;
  return std::nullopt;
}

std::optional<CF> python_kind(std::string_view kind) {
  if (kind == "if_statement") return CF::If;
  if (kind == "elif_clause") return CF::ElseIf;
  if (kind == "else_clause") return CF::Else;
  if (kind == "match_statement") return CF::Switch;
  // A comprehension holds its for_in_clause as a child, so "[x for x in xs]" yields two kinds: a
  // Comprehension and, one level deeper, a For.
  if (kind == "for_statement" || kind == "for_in_clause") return CF::For;
  if (kind == "while_statement") return CF::While;
  // Handlers are children of the try statement and nest below it. A top-level try with one except
  // therefore counts as two constructs, with cognitive complexity 1 + 2 = 3 and depth 2.
  if (kind == "try_statement" || kind == "except_clause" || kind == "except_group_clause") return CF::Try;
  if (kind == "with_statement") return CF::With;
  if (kind == "list_comprehension" || kind == "set_comprehension" || kind == "dictionary_comprehension" ||
      kind == "generator_expression")
    return CF::Comprehension;
  if (kind == "return_statement") return CF::Return;
  if (kind == "break_statement") return CF::Break;
  if (kind == "continue_statement") return CF::Continue;
  return std::nullopt;
}

// There is no else kind here: a chained if sits directly under the outer if_statement, where
// is_else_if finds it, and a plain else adds nothing.
std::optional<CF> go_kind(std::string_view kind) {
  if (kind == "if_statement") return CF::If;
  if (kind == "expression_switch_statement" || kind == "type_switch_statement") return CF::Switch;
  if (kind == "for_statement") return CF::For;
  if (kind == "select_statement") return CF::Select;
  if (kind == "defer_statement") return CF::Defer;
  if (kind == "return_statement") return CF::Return;
  if (kind == "break_statement") return CF::Break;
  if (kind == "continue_statement") return CF::Continue;
  return std::nullopt;
}

// A kind added here must also go into kTypeScriptFlowKinds or kCppFlowKinds, whichever the flag
// selects. The walks consult those tables first, so a kind missing there is passed over before
// this function is asked.
std::optional<CF> typescript_kind(TSNode node, std::string_view kind, bool cpp) {
  if (kind == "if_statement") return CF::If;
  if (kind == "else_clause") {
    if (has_child_of_kind(node, "if_statement")) return std::nullopt;
    return CF::Else;
  }
  if (kind == "switch_statement") return CF::Switch;
  if (kind == "for_statement") return CF::For;
  if (!cpp && kind == "for_in_statement") return CF::For;
  if (kind == "while_statement" || kind == "do_statement") return CF::While;
  if (kind == "try_statement" || kind == "catch_clause") return CF::Try;
  if (kind == "return_statement") return CF::Return;
  if (kind == "break_statement") return CF::Break;
  if (kind == "continue_statement") return CF::Continue;
  if (cpp) {
    if (kind == "for_range_loop") return CF::For;
    if (kind == "conditional_expression") return CF::If;
    if (kind == "goto_statement") return CF::Goto;
  }
  return std::nullopt;
}

std::optional<CF> swift_kind(TSNode node, std::string_view kind, std::string_view source) {
  if (kind == "if_statement" || kind == "guard_statement" || kind == "ternary_expression") return CF::If;
  if (kind == "switch_statement") return CF::Switch;
  if (kind == "for_statement") return CF::For;
  if (kind == "while_statement" || kind == "repeat_while_statement") return CF::While;
  if (kind == "catch_block") return CF::Try;
  // One node kind covers several jump statements, so the leading keyword in the source text
  // decides. A statement with another keyword, such as throw, has no control-flow kind.
  if (kind == "control_transfer_statement") {
    auto text = node_text_view(node, source);
    if (text.starts_with("return")) return CF::Return;
    if (text.starts_with("break")) return CF::Break;
    if (text.starts_with("continue")) return CF::Continue;
  }
  return std::nullopt;
}

// Else and ElseIf fall to the default on purpose: they lie inside an If that has already raised
// the level, and raising it again would make each link of a chain look deeper.
bool is_nesting(CF kind) {
  switch (kind) {
    case CF::If: case CF::Switch: case CF::For: case CF::While: case CF::Loop: case CF::Try: case CF::Select:
    case CF::With: case CF::Comprehension:
      return true;
    default:
      return false;
  }
}

// body_metrics leaves these kinds out of all its measures, while control_flow_step still lists
// them as sites.
bool is_jump(CF kind) {
  return kind == CF::Return || kind == CF::Break || kind == CF::Continue || kind == CF::Defer ||
         kind == CF::ErrorPropagation || kind == CF::Goto;
}

// Tells a chained if from one nested in a branch by the direct parent alone. In Go, an if inside a
// body has the block as its parent, so only the chained one has an if_statement there. Python
// needs no test, having its own elif kind.
bool is_else_if(std::string_view parent_kind, LangGroup group) {
  if (parent_kind.empty()) return false;
  switch (group) {
    case LangGroup::Rust: case LangGroup::TypeScript: case LangGroup::Cpp: return parent_kind == "else_clause";
    case LangGroup::Go: case LangGroup::Swift: return parent_kind == "if_statement";
    default: return false;
  }
}

// Every kind typescript_kind gives a control-flow kind for (outside C++).
constexpr std::string_view kTypeScriptFlowKinds[] = {
    "if_statement",   "else_clause",   "switch_statement", "for_statement",    "for_in_statement",
    "while_statement", "do_statement", "try_statement",    "catch_clause",     "return_statement",
    "break_statement", "continue_statement"};

// Every kind typescript_kind gives a control-flow kind for in C/C++.
constexpr std::string_view kCppFlowKinds[] = {
    "if_statement",    "else_clause",        "switch_statement", "for_statement",  "while_statement",
    "do_statement",    "try_statement",      "catch_clause",     "return_statement", "break_statement",
    "continue_statement", "for_range_loop", "conditional_expression", "goto_statement"};

// For a TypeScript/JavaScript or C/C++ tree: its grammar's table of those
// kinds; null for the other languages (every node is asked).
const std::vector<bool>* flow_symbols_for(TSNode root, LangGroup group) {
  // The grammar is read from the node's tree, which a null node does not have.
  if (ts_node_is_null(root)) return nullptr;
  // control_flow_step keeps this address between calls, so the table must stay in place for as
  // long as the thread may use it.
  if (group == LangGroup::TypeScript) return &symbols_of_kinds(ts_tree_language(root.tree), kTypeScriptFlowKinds);
  if (group == LangGroup::Cpp) return &symbols_of_kinds(ts_tree_language(root.tree), kCppFlowKinds);
  return nullptr;
}

}  // namespace

// Looks at the node and, for some kinds, its children or text, but not at its parent. Hence an
// else-if of a brace language is still If here. An extension of no known group gives no kind.
std::optional<ControlFlowKind> control_flow_kind(TSNode node, std::string_view source, std::string_view extension) {
  auto kind = node_kind(node);
  switch (lang_group(extension)) {
    case LangGroup::Rust: return rust_kind(node, kind);
    case LangGroup::Python: return python_kind(kind);
    case LangGroup::Go: return go_kind(kind);
    case LangGroup::TypeScript: return typescript_kind(node, kind, false);
    case LangGroup::Cpp: return typescript_kind(node, kind, true);
    case LangGroup::Swift: return swift_kind(node, kind, source);
    case LangGroup::None: break;
  }
  return std::nullopt;
}

// Measures one body up to end_byte. Each nesting construct costs 1 plus the depth it stands at: an
// if holding a for holding another if costs 1 + 2 + 3 = 6 and reaches depth 3.
BodyMetrics body_metrics(TSNode body, std::string_view source, std::string_view extension, std::uint32_t end_byte) {
  BodyMetrics metrics;
  auto group = lang_group(extension);
  if (group == LangGroup::None) return metrics;
  const std::vector<bool>* flow_symbols = flow_symbols_for(body, group);
  // One walk serves both measures: nesting depth and cognitive nesting move
  // together except that an else-if raises neither.
  auto visit = [&](TSNode node, std::string_view parent_kind, std::uint64_t depth) {
    if (flow_symbols && listed_kind_outside(node, *flow_symbols)) return depth;
    // Only the start is compared: a construct that begins before the bound counts even if it runs
    // past it.
    if (ts_node_start_byte(node) >= end_byte) return depth;
    auto kind = control_flow_kind(node, source, extension);
    // A jump is not counted, but its children are still walked at the same depth, so a conditional
    // expression inside a C++ return is measured.
    if (!kind || is_jump(*kind)) return depth;
    metrics.control_flow_count += 1;
    // An else costs a flat 1. The depth it passes on was already raised by its if, so the contents
    // of both branches stand at the same level.
    if (*kind == CF::ElseIf || *kind == CF::Else) {
      metrics.cognitive_complexity += 1;
      return depth;
    }
    // "if (a) {} else if (b) {}" costs 1 + 1 = 2 with depth 1. Without this case the second if
    // would cost 2 and push the depth to 2, and long chains would grow steeply.
    if (*kind == CF::If && is_else_if(parent_kind, group)) {
      metrics.cognitive_complexity += 1;
      return depth;
    }
    metrics.cognitive_complexity += 1 + depth;
    metrics.max_nesting_depth = std::max(metrics.max_nesting_depth, depth + 1);
    return depth + 1;
  };
  // Over a listed body, a node of no control-flow kind hands its children
  // the depth it got, so only the nodes of those kinds are visited; the
  // others just carry their parent's depth down. Each function's body is
  // measured on its own, nested ones again inside their parents', so this
  // walk sees the bulk of a file's nodes more than once.
  if (flow_symbols != nullptr)
    if (FlatRange range = flat_range(body); range.first != FlatTree::npos) {
      // Kept per thread: every function's body is measured, most of them small.
      thread_local std::vector<std::uint64_t> handed;  // handed[level]: the depth the open node at that level hands down
      thread_local std::vector<std::size_t> open;      // open[level]: that node's place in the list
      // The vectors still hold the entries of the body measured before; clearing drops these but
      // keeps the memory.
      handed.clear();
      open.clear();
      for (std::size_t i = range.first; i < range.end; ++i) {
        // The list runs in order of start bytes: past the bound, no node counts.
        if (range.nodes[i].context[0] >= end_byte) break;
        const std::size_t level = range.nodes[i].depth - range.base_depth;
        if (handed.size() <= level) {
          handed.resize(level + 1);
          open.resize(level + 1);
        }
        // A parent precedes its children in the list, so the slot one level up was last written by
        // this node's parent. The body itself has no parent in the range and starts from 0.
        const std::uint64_t inherited = level == 0 ? 0 : handed[level - 1];
        std::uint64_t next = inherited;
        const TSSymbol symbol = range.nodes[i].symbol;
        // Tree-sitter gives error nodes the highest symbol value, 65535, so the size must be
        // tested before the table is indexed.
        if (symbol < flow_symbols->size() && (*flow_symbols)[symbol]) {
          if (level == 0) range.visiting(i);
          else range.visiting(i, open[level - 1]);
          next = visit(range.node(i), level == 0 ? std::string_view{} : range.kind(open[level - 1]), inherited);
        }
        // Written for unlisted nodes too; otherwise their children would inherit the depth left by
        // an earlier node at this level.
        handed[level] = next;
        open[level] = i;
      }
      clear_current_kind();
      return metrics;
    }
  walk_with_state(body, std::uint64_t{0}, visit);
  return metrics;
}

// Handles one node of a walk: appends its site, if it has one, and returns the nesting its
// children must be given. The caller has to pass that value down and not on to siblings.
std::uint64_t control_flow_step(TSNode node, std::string_view parent_kind, std::uint64_t nesting,
                                std::string_view source, std::string_view extension, LangGroup group,
                                std::vector<ControlFlowSite>& out) {
  if (group == LangGroup::TypeScript || group == LangGroup::Cpp) {
    thread_local const TSLanguage* known_language = nullptr;
    thread_local LangGroup known_group = LangGroup::None;
    thread_local const std::vector<bool>* flow_symbols = nullptr;
    // The table is looked up again only when the grammar or group changes, not for every node.
    // Both form the key, since the group chooses which list of kinds applies.
    if (const TSLanguage* language = ts_tree_language(node.tree); language != known_language || group != known_group) {
      flow_symbols = flow_symbols_for(node, group);
      known_language = language;
      known_group = group;
    }
    if (flow_symbols && listed_kind_outside(node, *flow_symbols)) return nesting;
  }
  auto kind = control_flow_kind(node, source, extension);
  if (!kind) return nesting;
  // Must come before the site is stored and the return value chosen. In "if (a) {} else if (b) {}
  // else if (c) {}" the sites have nesting 0, 1 and 1; left as If, the third would get 2.
  if (*kind == CF::If && is_else_if(parent_kind, group)) kind = CF::ElseIf;
  // The nesting stored is that of the surroundings, before this construct adds its own level.
  out.push_back(ControlFlowSite{nesting, start_line(node), end_line(node), *kind});
  return is_nesting(*kind) ? nesting + 1 : nesting;
}

// Serves callers that hold a grammar but no node. Null does not mean that no kind matches; it
// means there is no table and each node has to be asked.
const std::vector<bool>* control_flow_symbols(const TSLanguage* language, LangGroup group) {
  if (group == LangGroup::TypeScript) return &symbols_of_kinds(language, kTypeScriptFlowKinds);
  if (group == LangGroup::Cpp) return &symbols_of_kinds(language, kCppFlowKinds);
  return nullptr;
}

std::vector<ControlFlowSite> collect_control_flow_sites(TSNode root, std::string_view source,
                                                        std::string_view extension) {
  std::vector<ControlFlowSite> sites;
  auto group = lang_group(extension);
  if (group == LangGroup::None) return sites;
  // A construct's site comes before those inside it, because its nesting must be known before its
  // children are visited.
  walk_with_state(root, std::uint64_t{0}, [&](TSNode node, std::string_view parent_kind, std::uint64_t nesting) {
    return control_flow_step(node, parent_kind, nesting, source, extension, group, sites);
  });
  return sites;
}

}  // namespace varn_ast
