// The seam to the per-language symbol extractors (function, type, static,
// call, field-access and export walkers, documentation block readers).
//
// The harvest calls exactly these functions; each per-language extractor
// lives in its own folder (functions/, types/, calls/, fields/, exports/,
// docs/) and fills the records of facts.hpp. Until a language's walker is
// in place its entry point returns an empty result, and every later stage
// of the harvest works on whatever the walkers returned.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "lang_group.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

using MethodCounts = std::unordered_map<std::string, std::uint64_t>;

// The facts of a file from this thread's memo (harvested when the memo holds
// another file), without a copy. The reference stays valid until the next
// facts call on this thread.
[[nodiscard]] const FileFacts& memoized_file_facts(std::string_view path, std::string_view source,
                                                   const FactLists& lists);

// functions/
[[nodiscard]] std::vector<FunctionDef> function_defs_from_tree(TSNode root, std::string_view source,
                                                               std::string_view extension);
[[nodiscard]] FunctionDef build_function_def(std::string name, TSNode definition, std::string_view source,
                                             std::string_view extension, std::uint64_t parameter_count,
                                             DefinitionVisibility visibility, std::optional<TSNode> body,
                                             std::optional<std::string> owning_type,
                                             std::map<std::string, std::string> metadata,
                                             std::optional<ReturnType> return_type,
                                             std::vector<Parameter> parameters);
[[nodiscard]] std::uint64_t parameter_count(TSNode parameters);
// Appends the field of every field expression read through `self`.
void self_field_names(TSNode body, std::string_view source, std::vector<std::string>& out);
[[nodiscard]] std::map<std::string, std::string> single_entry_metadata(std::string key, std::string value);

// types/
[[nodiscard]] std::optional<TypeDef> extract_type_defs(TSNode node, std::string_view source, std::string_view path,
                                                       std::string_view extension, const MethodCounts& counts);
[[nodiscard]] std::vector<StaticDef> static_defs_from_tree(TSNode root, std::string_view source,
                                                           std::string_view extension);
// The statics walk's step for one node of a walk_enter_leave walk: appends
// the node's statics and returns whether the walk looks inside the node.
bool static_defs_step(TSNode node, std::string_view source, LangGroup group, std::vector<StaticDef>& out);
// The symbols of `language` static_defs_step looks at, when it looks at a
// short list of kinds (it descends into any other node and adds nothing);
// else null.
const std::vector<bool>* static_def_symbols(const TSLanguage* language, LangGroup group);

// calls/
struct CallAccumulator {
  std::vector<std::string> function_stack;  // display names; the innermost is the caller
  std::vector<std::string> type_stack;
  std::vector<CallSite> sites;
  std::vector<MacroSite> macro_sites;
  const DefinitionIndex* index = nullptr;
  const std::set<std::string>* type_names = nullptr;
  // When set, the walk also collects the field accesses (see fields/), so
  // the harvest visits the tree once for both.
  std::vector<FieldAccess>* field_accesses = nullptr;
  bool in_test_file = false;
  // When set, type uses are recorded unresolved and their indices in
  // `sites` appended here, for resolve_type_uses once the file's types are
  // known (a walk that gathers the types on the way).
  std::vector<std::size_t>* pending_type_uses = nullptr;
};
void run_call_walk(TSNode root, std::string_view source, std::string_view extension, CallAccumulator& accumulator);
// The call walk's steps, for a pre-order enter/leave walk over the whole
// tree from `root` (walk_enter_leave): enter(node) on entering each node,
// while it is the node being visited, and leave() after its subtree.
class CallWalk {
 public:
  CallWalk(TSNode root, std::string_view source, std::string_view extension, CallAccumulator& accumulator);
  CallWalk(const CallWalk&) = delete;
  CallWalk& operator=(const CallWalk&) = delete;
  void enter(TSNode node);
  void leave();
  // Whether a rule can answer for the listed node `entry` (null: a node
  // off the list, which may be anything). A walk may pass the others by
  // without enter() and leave(): their depth opens no scope.
  [[nodiscard]] bool may_answer(const FlatNode* entry) const {
    if (family_ == LangGroup::None) return false;
    if (rules_table_ == nullptr || entry == nullptr) return true;
    return entry->symbol < rules_table_->size() && ((*rules_table_)[entry->symbol] & rule_mask_) != 0;
  }

 private:
  CallAccumulator& acc_;
  std::string_view source_;
  LangGroup family_;
  bool rust_;
  bool module_level_;
  std::string module_name_;
  std::vector<FieldAccess>* field_accesses_ = nullptr;
  const std::vector<std::uint8_t>* rules_table_ = nullptr;
  // The rules this walk runs: all but the field-access rule when no field
  // accesses are collected.
  std::uint8_t rule_mask_ = 0xff;
  // The depth of the node that opened each type and function scope: most
  // nodes open none, so nothing is recorded for them.
  std::vector<std::size_t> type_depths_;
  std::vector<std::size_t> function_depths_;
  // For each open function scope, the bytes of a Python function's
  // parameter list: its default values are evaluated where the `def` runs,
  // so their calls belong to the scope around the function.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> parameter_bytes_;
  std::size_t depth_ = 0;
};
// Resolves the type uses a walk left pending against the file's type names.
void resolve_type_uses(CallAccumulator& accumulator, const std::vector<std::size_t>& type_uses,
                       const std::set<std::string>& type_names);
// The calls stage's record of a finished walk.
[[nodiscard]] CallFacts condense_calls(CallAccumulator&& accumulator);
// calls_stage, with the file's field accesses appended to `field_accesses`
// on the same walk.
[[nodiscard]] CallFacts calls_and_field_accesses(TSNode root, std::string_view source, std::string_view extension,
                                                 const std::vector<FunctionDef>& functions,
                                                 const std::vector<TypeDef>& types, bool in_test_file,
                                                 std::vector<FieldAccess>& field_accesses);

// fields/
void walk_field_accesses(TSNode root, std::string_view source, std::string_view extension, bool in_test_file,
                         std::vector<FieldAccess>& out);
// Whether the field-access walk covers files of `group`.
[[nodiscard]] bool field_accesses_collected(LangGroup group);
// The field-access walk's step for one node of a walk_enter_leave walk.
void field_access_step(TSNode node, std::string_view source, LangGroup group, bool in_test_file,
                       std::vector<FieldAccess>& out);

// docs/
[[nodiscard]] std::vector<CommentBlock> doc_comment_blocks(std::string_view source, std::string_view extension);
[[nodiscard]] std::optional<DocMarker> doc_marker_for_line(std::string_view line);


}  // namespace varn_ast
