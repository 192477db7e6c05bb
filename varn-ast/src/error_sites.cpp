// Where a file handles errors, and how.
#include <optional>

#include "lang_group.hpp"
#include "text_probe.hpp"
#include "walk_steps.hpp"
#include "kind_filter.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

namespace {

using Site = std::optional<std::pair<ErrorSiteKind, std::string_view>>;

// Decides by text alone, with a list chosen by key. Keys other than "cpp", "py" and "swift" use
// the last list, which is how the "ts" key passed by classify is served.
template <class Text>
bool logs(const Text& text, std::string_view key) {
  if (key == "cpp") return contains_any(text, {"log(", "logger.", "std::cerr"});
  if (key == "py") return contains_any(text, {"logging.", "logger."});
  if (key == "swift") return contains_any(text, {"print(", "os.log", "Logger("});
  return contains_any(text, {"console.", "logger.", "log.", "tracing::"});
}

// The id is kept as a view, not a copy. The ids given here are string literals, which outlive the
// result; an id built at run time would dangle.
Site site(ErrorSiteKind kind, std::string_view id) { return std::make_pair(kind, id); }

// Takes the first direct child that is a block under one of the names the supported grammars use.
// No result means that no such block was found, and the callers then report neither an empty nor a
// logging handler.
std::optional<TSNode> handler_body(TSNode node) {
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    auto kind = node_kind(child);
    if (kind == "block" || kind == "statements" || kind == "code_block" || kind == "statement_block" ||
        kind == "compound_statement")
      return child;
  }
  return std::nullopt;
}

// Braces are unnamed nodes, so "{}" has a named count of 0. A comment is a named node in these
// grammars, so a block holding just a comment is not empty.
bool handler_is_empty(TSNode node) {
  auto body = handler_body(node);
  return body && ts_node_named_child_count(*body) == 0;
}

// Requires logging text and no statement that throws, raises or returns in the body. A block with
// console.log(e) qualifies; adding "return;" or "throw e;" after it makes the result false, since
// control then leaves the handler.
bool handler_logs_and_continues(TSNode node, TextProbe& source, std::string_view key) {
  auto body = handler_body(node);
  if (!body) return false;
  if (!logs(node_text_view(*body, source), key)) return false;
  return !subtree_has_kind(*body, "throw_statement") && !subtree_has_kind(*body, "raise_statement") &&
         !subtree_has_kind(*body, "return_statement");
}

// The "?" operator is known by its node kind, while calls and macros are told apart by their text.
// A call whose text holds both ".unwrap(" and ".expect(" is reported as rust.unwrap, because that
// test comes first.
Site rust_site(TSNode node, TextProbe& source) {
  auto kind = node_kind(node);
  if (kind == "try_expression") return site(ErrorSiteKind::PropagatedError, "rust.question_mark");
  if (kind == "call_expression" || kind == "method_call_expression") {
    auto text = node_text_view(node, source);
    if (contains(text, ".unwrap(")) return site(ErrorSiteKind::PanicOnError, "rust.unwrap");
    if (contains(text, ".expect(")) return site(ErrorSiteKind::PanicOnError, "rust.expect");
    return std::nullopt;
  }
  if (kind == "macro_invocation") {
    auto t = node_text_view(node, source);
    if (t.starts_with("panic!(") || t.starts_with("panic !(")) return site(ErrorSiteKind::PanicOnError, "rust.panic_macro");
    for (std::string_view prefix : {"assert!(", "assert_eq!(", "assert_ne!(", "todo!(", "unimplemented!(", "unreachable!("})
      if (t.starts_with(prefix)) return site(ErrorSiteKind::PanicOnError, "rust.assert_macro");
  }
  return std::nullopt;
}

// The tests run from the strongest sign to the weakest and the first hit is the whole answer. A
// clause that logs and also holds a pass statement is therefore python.except_pass, not
// python.logged_continue.
Site python_site(TSNode node, TextProbe& source) {
  auto kind = node_kind(node);
  if (kind != "except_clause" && kind != "except_group_clause") return std::nullopt;
  if (subtree_has_kind(node, "pass_statement")) return site(ErrorSiteKind::SwallowedError, "python.except_pass");
  std::string_view text = node_text_view(node, source);
  // For a clause on one line, find returns npos and substr keeps the whole text, so no separate
  // case is needed.
  auto first_line = text.substr(0, text.find('\n'));
  if (first_line.ends_with('\r')) first_line.remove_suffix(1);
  if (trim_start(first_line).starts_with("except:")) return site(ErrorSiteKind::SwallowedError, "python.bare_except");
  if (subtree_has_kind(node, "raise_statement")) return site(ErrorSiteKind::ExplicitRecover, "python.except_reraise");
  if (handler_logs_and_continues(node, source, "py"))
    return site(ErrorSiteKind::LoggedAndContinued, "python.logged_continue");
  return std::nullopt;
}

// Shared by the TypeScript and C++ groups, which differ in the log key and the ids passed in. A
// catch that neither is empty nor logs and continues, such as one that rethrows, gives no site.
Site catch_site(TSNode node, TextProbe& source, std::string_view key, std::string_view empty_id,
                std::string_view logged_id) {
  if (!kind_is(node, "catch_clause")) return std::nullopt;
  if (handler_is_empty(node)) return site(ErrorSiteKind::SwallowedError, empty_id);
  if (handler_logs_and_continues(node, source, key)) return site(ErrorSiteKind::LoggedAndContinued, logged_id);
  return std::nullopt;
}

// The Swift grammar has no throw_statement kind: a throw is a
// control_transfer_statement holding a throw_keyword. Without this a
// rethrowing catch block could never be recognised.
bool swift_subtree_throws(TSNode node) {
  if (subtree_has_kind(node, "throw_statement")) return true;
  bool found = false;
  walk_preorder(node, [&](TSNode n, std::uint32_t) {
    // Returning false prunes a node's children but does not end the walk, so later siblings still
    // arrive here. This test turns them away once a throw has been found.
    if (found) return false;
    if (kind_is(n, "control_transfer_statement") && has_child_of_kind(n, "throw_keyword")) found = true;
    return !found;
  });
  return found;
}

// A catch block is judged in order: no statements, then a throw, then logging. Try expressions are
// sorted by their opening text, with plain "try" as what remains once "try!" and "try?" are ruled
// out.
Site swift_site(TSNode node, TextProbe& source) {
  auto kind = node_kind(node);
  if (kind == "catch_block") {
    std::optional<TSNode> statements;
    uint32_t count = ts_node_named_child_count(node);
    for (uint32_t i = 0; i < count && !statements; ++i) {
      TSNode child = ts_node_named_child(node, i);
      if (kind_is(child, "statements")) statements = child;
    }
    if (!statements) return site(ErrorSiteKind::SwallowedError, "swift.empty_catch");
    if (swift_subtree_throws(node)) return site(ErrorSiteKind::ExplicitRecover, "swift.catch_rethrow");
    // A return is also a control_transfer_statement in this grammar, so a block that prints and
    // then returns is not reported as logged and continued.
    if (logs(node_text_view(*statements, source), "swift") &&
        !subtree_has_kind(*statements, "throw_statement") && !subtree_has_kind(*statements, "control_transfer_statement"))
      return site(ErrorSiteKind::LoggedAndContinued, "swift.logged_continue");
    return std::nullopt;
  }
  if (kind == "try_expression") {
    auto t = node_text_view(node, source);
    if (t.starts_with("try!")) return site(ErrorSiteKind::PanicOnError, "swift.try_forced");
    if (t.starts_with("try?")) return site(ErrorSiteKind::ReturnedNil, "swift.try_optional");
    return site(ErrorSiteKind::PropagatedError, "swift.try_propagated");
  }
  return std::nullopt;
}

// Error checks are found by the variable name err in the text, so "err != nil && retry" counts and
// "e != nil" does not. The walk visits nested nodes too: "if err != nil { return err }" gives
// go.if_err_return for the if and go.return_err for the return.
Site go_error_site(TSNode node, TextProbe& source) {
  auto kind = node_kind(node);
  if (kind == "if_statement") {
    auto condition = field_child(node, "condition");
    if (!condition) return std::nullopt;
    auto text = node_text_view(*condition, source);
    if (!contains(text, "err != nil") && !contains(text, "nil != err")) return std::nullopt;
    auto consequence = field_child(node, "consequence");
    if (!consequence) return std::nullopt;
    if (subtree_has_kind(*consequence, "return_statement"))
      return site(ErrorSiteKind::PropagatedError, "go.if_err_return");
    return site(ErrorSiteKind::PropagatedError, "go.if_err_handled");
  }
  if (kind == "call_expression") {
    auto t = node_text_view(node, source);
    if (t.starts_with("panic(")) return site(ErrorSiteKind::PanicOnError, "go.panic");
    if (t.starts_with("recover(")) return site(ErrorSiteKind::LoggedAndContinued, "go.recover");
    return std::nullopt;
  }
  if (kind == "return_statement") {
    auto t = node_text_view(node, source);
    // The patterns cover err alone, last, in the middle, or as the last argument of a call:
    // "return nil, err" matches by its ending, and a return of fmt.Errorf("read: %w", err) matches
    // by " err)".
    if (t == "return err" || (t.size() >= 5 && t.ends_with(", err")) || contains(t, ", err,") || contains(t, " err)"))
      return site(ErrorSiteKind::PropagatedError, "go.return_err");
    return std::nullopt;
  }
  if (kind == "assignment_statement" || kind == "short_var_declaration") {
    if (contains(node_text_view(node, source), "_ = err"))
      return site(ErrorSiteKind::SwallowedError, "go.blank_err_assign");
  }
  return std::nullopt;
}

// The plain name of the first function (in list order) whose lines enclose.
template <class Record>
void fill_function(Record& record, const std::vector<FunctionDef>& functions) {
  // Both ends are inclusive, so a one-line function encloses a site on its own line. If no
  // function encloses the record, its function field is left as it was.
  for (const auto& function : functions) {
    if (function.location.start_line <= record.start_line && function.location.end_line >= record.end_line) {
      record.function = function.name;
      return;
    }
  }
}

}  // namespace

bool mentions_logging(std::string_view text, std::string_view key) { return logs(text, key); }

namespace {
// Picks the rules by language group. An extension without a group yields no site.
Site classify(TSNode node, TextProbe& source, std::string_view extension) {
  switch (lang_group(extension)) {
    case LangGroup::Rust: return rust_site(node, source);
    case LangGroup::Python: return python_site(node, source);
    case LangGroup::TypeScript:
      return catch_site(node, source, "ts", "typescript.empty_catch", "typescript.logged_continue");
    case LangGroup::Cpp: return catch_site(node, source, "cpp", "cpp.empty_catch", "cpp.logged_continue");
    case LangGroup::Swift: return swift_site(node, source);
    case LangGroup::Go: return go_error_site(node, source);
    case LangGroup::None: break;
  }
  return std::nullopt;
}
}  // namespace

// Classifies a single node with a probe of its own; collect_error_sites instead shares one probe
// over its whole walk.
std::optional<std::pair<ErrorSiteKind, std::string_view>> error_sites_for_node(TSNode node, std::string_view source,
                                                                               std::string_view extension) {
  TextProbe probe(source);
  return classify(node, probe, extension);
}

namespace {
// The one kind catch_site looks at (TypeScript/JavaScript and C/C++).
constexpr std::string_view kCatchKinds[] = {"catch_clause"};
}  // namespace

// Gives the grammar symbols worth classifying where a single node kind matters. Null means that
// the group has no such list, so the caller must not filter nodes by symbol.
const std::vector<bool>* error_site_symbols(const TSLanguage* language, LangGroup group) {
  if (group == LangGroup::TypeScript || group == LangGroup::Cpp) return &symbols_of_kinds(language, kCatchKinds);
  return nullptr;
}

void error_site_step(TSNode node, TextProbe& source, std::string_view extension,
                     const std::vector<FunctionDef>& functions, std::vector<ErrorSite>& out) {
  // Nearly all nodes in these two groups are not catch clauses, so they are turned away by symbol
  // before any kind names are compared. The table is remembered per thread for the last language
  // seen; the pointer and the language must change together, or a node would be tested against
  // another grammar's symbols.
  if (const LangGroup group = lang_group(extension); group == LangGroup::TypeScript || group == LangGroup::Cpp) {
    thread_local const TSLanguage* known_language = nullptr;
    thread_local const std::vector<bool>* catch_symbols = nullptr;
    if (const TSLanguage* language = ts_tree_language(node.tree); language != known_language) {
      catch_symbols = &symbols_of_kinds(language, kCatchKinds);
      known_language = language;
    }
    if (listed_kind_outside(node, *catch_symbols)) return;
  }
  auto found = classify(node, source, extension);
  if (!found) return;
  ErrorSite record;
  record.fact_id = std::string(found->second);
  record.start_byte = ts_node_start_byte(node);
  record.end_byte = ts_node_end_byte(node);
  record.start_line = start_line(node);
  record.end_line = end_line(node);
  record.kind = found->first;
  // Reads the record's line range, so it has to run after start_line and end_line are set.
  fill_function(record, functions);
  out.push_back(std::move(record));
}

// The callback returns true for each node, so handlers nested in other handlers are reported as
// well, outer before inner. An extension without a group returns before the tree is walked.
void collect_error_sites(TSNode root, std::string_view source, std::string_view extension,
                         const std::vector<FunctionDef>& functions, std::vector<ErrorSite>& out) {
  if (lang_group(extension) == LangGroup::None) return;
  TextProbe probe(source);
  walk_preorder(root, [&](TSNode node, std::uint32_t) {
    error_site_step(node, probe, extension, functions, out);
    return true;
  });
}

}  // namespace varn_ast
