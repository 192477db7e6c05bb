// The per-node classifiers and per-file stages of the harvest. Exposed so
// that the symbol extractors and the tests can call each stage alone.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "varn_ast/facts.hpp"

namespace varn_ast {

// --- error-handling sites ---
[[nodiscard]] std::optional<std::pair<ErrorSiteKind, std::string_view>> error_sites_for_node(
    TSNode node, std::string_view source, std::string_view extension);
[[nodiscard]] bool mentions_logging(std::string_view text, std::string_view key);
// Needs the file's definitions first, because each ErrorSite carries the name of its enclosing
// function. The results arrive through `out`, not as a return value.
void collect_error_sites(TSNode root, std::string_view source, std::string_view extension,
                         const std::vector<FunctionDef>& functions, std::vector<ErrorSite>& out);

// --- concurrency sites ---
[[nodiscard]] std::optional<std::pair<ConcurrencySiteKind, std::string_view>> concurrency_sites_for_call(
    TSNode node, std::string_view source, std::string_view extension);
[[nodiscard]] bool is_waitgroup_call(std::string_view text);
// Like the error stage, it depends on finished definitions for the enclosing function names. Kinds
// that belong to a definition instead of a call have their own entry point in async_function_site.
void collect_concurrency_sites(TSNode root, std::string_view source, std::string_view extension,
                               const std::vector<FunctionDef>& functions, std::vector<ConcurrencySite>& out);
// Sees only the record, neither tree nor source, so whatever marks a function as asynchronous must
// already have been stored in the FunctionDef.
[[nodiscard]] std::optional<ConcurrencySite> async_function_site(const FunctionDef& function);

// --- control flow ---
[[nodiscard]] std::optional<ControlFlowKind> control_flow_kind(TSNode node, std::string_view source,
                                                               std::string_view extension);
// The same three numbers that FunctionDef stores for each function; the all-zero default describes
// a body without control flow.
struct BodyMetrics {
  std::uint64_t max_nesting_depth = 0;
  std::uint64_t control_flow_count = 0;
  std::uint64_t cognitive_complexity = 0;
};
// Only the nodes starting before `end_byte` count: a body the grammar could
// not close holds later definitions that are not its function's own text.
[[nodiscard]] BodyMetrics body_metrics(TSNode body, std::string_view source, std::string_view extension,
                                       std::uint32_t end_byte = UINT32_MAX);
[[nodiscard]] std::vector<ControlFlowSite> collect_control_flow_sites(TSNode root, std::string_view source,
                                                                      std::string_view extension);

// --- syntax errors ---
[[nodiscard]] std::vector<SyntaxError> syntax_errors(TSNode root, std::string_view source,
                                                     std::string_view extension, std::string_view path);
// Judges a finished SyntaxError against the source text without needing the tree, so the record's
// positions must come from that same source.
[[nodiscard]] bool is_ts_false_syntax_error(const SyntaxError& error, std::string_view source, std::string_view path);
[[nodiscard]] bool is_rust_false_syntax_error(const SyntaxError& error, std::string_view source);

// --- guard sites, fingerprints, thin wrappers ---
[[nodiscard]] std::vector<GuardSite> guard_sites(std::string_view source, const std::vector<FunctionDef>& functions);
// Returns a string of its own, so the result stays valid after the text passed in is gone.
[[nodiscard]] std::string normalize_code_shape(std::string_view text);
// Works without a tree: a function's text can be reached only through the positions in its
// location. Source and definitions must therefore come from the same text, or the ranges cut out
// the wrong bytes.
[[nodiscard]] std::vector<FunctionFingerprint> collect_function_fingerprints(
    std::string_view source, const std::vector<FunctionDef>& functions);
[[nodiscard]] std::optional<ThinWrapper> thin_wrapper_for(const std::vector<std::string_view>& lines,
                                                          const FunctionDef& function);
[[nodiscard]] std::uint64_t body_token_count(std::string_view text);

// --- effect calls ---
struct TestContext {
  bool is_test_file = false;
  // Borrowed, not owned: the vector must outlive every use of this context. Null, the default,
  // means no list was supplied.
  const std::vector<TestRegion>* test_regions = nullptr;
};
// Works from a CallSite, so the calls stage has to run first. An empty result means the call is
// not recorded as an effect.
[[nodiscard]] std::optional<EffectCall> classify_effect_call(const TestContext& context, const CallSite& site);

// --- activation ---
[[nodiscard]] ActivationFacts activation_facts(std::string_view source, std::string_view extension,
                                               const std::vector<FunctionDef>& functions, const CallFacts& calls);
[[nodiscard]] std::optional<std::string> innermost_function_name(const std::vector<FunctionDef>& functions,
                                                                 std::uint64_t line);

// --- tree harvester and file context ---
struct ContextHarvest {
  // Vectors keep order and repeats, which the sets below do not.
  std::vector<std::string> comments;
  std::vector<ImportAlias> import_aliases;
  // A set drops repeats and iterates in sorted order: inserting `b`, `a`, `a` yields `a`, `b`.
  // Lists copied from these sets are therefore the same whatever order the tree was visited in.
  std::set<std::string> imports;
  std::set<std::string> annotations;
  std::set<std::string> parameter_types;
  std::set<std::string> return_types;
  std::set<std::string> string_literals;
  std::set<std::string> reexports;
};
// Writes into the caller's `harvest` and returns nothing, so one ContextHarvest can gather from
// several nodes.
void harvest_tree_context(TSNode node, std::string_view source, ContextHarvest& harvest,
                          std::string_view extension, bool exposed);
// The optional separates a node that gives no value from a literal whose value is the empty text,
// so test for presence, not for emptiness.
[[nodiscard]] std::optional<std::string> string_literal_value(TSNode node, std::string_view source);
[[nodiscard]] std::vector<std::string> state_ownership_tags(const std::vector<StaticDef>& statics);
[[nodiscard]] bool any_import_matches_prefix(const std::vector<std::string>& texts,
                                             const std::vector<std::string_view>& prefixes);
[[nodiscard]] FileContext build_file_context(TSNode root, std::string_view source, std::string_view extension);
// Takes no extension, so choosing Rust sources is up to the caller. TestContext refers to such a
// list by pointer, so fill it before effect calls are classified against it.
void rust_test_regions(TSNode root, std::string_view source, std::vector<TestRegion>& out);

// --- calls ---
[[nodiscard]] CallFacts calls_stage(TSNode root, std::string_view source, std::string_view extension,
                                    const std::vector<FunctionDef>& functions, const std::vector<TypeDef>& types);

// --- Python ---
[[nodiscard]] std::vector<Export> python_export_walker(std::string_view path, std::string_view source);
[[nodiscard]] std::optional<FunctionDef> lambda_definition(TSNode lambda, std::string_view source,
                                                           const std::vector<std::string>& enclosing_classes);

}  // namespace varn_ast
