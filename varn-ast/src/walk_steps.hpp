// Per-node steps of the tree stages. Each stage's own collect_* function
// walks the tree with its step; the harvest runs all steps in one fused
// walk, which gives the same lists in the same (pre-)order at a fraction of
// the cursor cost.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "lang_group.hpp"
#include "varn_ast/stages.hpp"

namespace varn_ast {

class TextProbe;

void error_site_step(TSNode node, TextProbe& probe, std::string_view extension,
                     const std::vector<FunctionDef>& functions, std::vector<ErrorSite>& out);
void concurrency_site_step(TSNode node, TextProbe& probe, std::string_view extension,
                           const std::vector<FunctionDef>& functions, std::vector<ConcurrencySite>& out);
// The symbols of `language` each step below can answer for, when its rules
// look at a short list of kinds; null when they look at every node. A step
// does nothing for a listed node outside its table.
const std::vector<bool>* error_site_symbols(const TSLanguage* language, LangGroup group);
const std::vector<bool>* concurrency_site_symbols(const TSLanguage* language, LangGroup group);
const std::vector<bool>* control_flow_symbols(const TSLanguage* language, LangGroup group);
const std::vector<bool>* type_def_symbols(const TSLanguage* language, LangGroup group);
// Returns the nesting the node's children get.
std::uint64_t control_flow_step(TSNode node, std::string_view parent_kind, std::uint64_t nesting,
                                std::string_view source, std::string_view extension, LangGroup group,
                                std::vector<ControlFlowSite>& out);
// The raw error or missing node, before the false-alarm filters.
std::optional<SyntaxError> syntax_error_record(TSNode node, std::string_view source);
bool syntax_errors_reported(std::string_view extension);
class SyntaxSourceIndex;
// The false-alarm filters for one file; builds its source index on the
// first error it is asked about.
class SyntaxFilter {
 public:
  SyntaxFilter(std::string_view source, std::string_view extension, std::string_view path);
  ~SyntaxFilter();
  bool keep(const SyntaxError& error);

 private:
  std::string_view source_, extension_, path_;
  std::unique_ptr<SyntaxSourceIndex> index_;
};
// The symbols for which harvest_context_step does more than hand down an
// exposed parent's flag (its language kinds, comments and strings), for
// TypeScript/JavaScript and C/C++; else null.
const std::vector<bool>* context_step_symbols(const TSLanguage* language, LangGroup group);
// Returns whether the node's subtree is exposed.
bool harvest_context_step(TSNode node, std::string_view parent_kind, bool inherited, TextProbe& probe,
                          ContextHarvest& harvest, LangGroup group);
FileContext context_from_harvest(ContextHarvest harvest, std::string_view source, std::string_view extension);

}  // namespace varn_ast
