// The calls stage: runs the call walk and condenses its result.
#include <set>

#include "extractors.hpp"
#include "varn_ast/stages.hpp"

namespace varn_ast {

namespace {

CallFacts run_calls_stage(TSNode root, std::string_view source, std::string_view extension,
                          const std::vector<FunctionDef>& functions, const std::vector<TypeDef>& types,
                          std::vector<FieldAccess>* field_accesses, bool in_test_file) {
  // The accumulator only borrows index and type_names by address, so both locals have to outlive
  // run_call_walk. condense_calls reads neither; it takes just the site lists.
  DefinitionIndex index = functions_by_name(functions);
  std::set<std::string> type_names;
  for (const auto& type : types) type_names.insert(type.name);
  CallAccumulator accumulator;
  accumulator.index = &index;
  accumulator.type_names = &type_names;
  accumulator.field_accesses = field_accesses;
  accumulator.in_test_file = in_test_file;
  run_call_walk(root, source, extension, accumulator);
  return condense_calls(std::move(accumulator));
}

}  // namespace

// Consumes the accumulator: both site lists are moved out, so the caller must not read them
// afterwards.
CallFacts condense_calls(CallAccumulator&& accumulator) {
  CallFacts facts;
  facts.sites = std::move(accumulator.sites);
  facts.macro_sites = std::move(accumulator.macro_sites);
  facts.macro_count = facts.macro_sites.size();
  // The set only filters repeats; macro_names keeps the order in which each text first appeared.
  std::set<std::string> seen;
  for (const auto& site : facts.macro_sites)
    if (seen.insert(site.text).second) facts.macro_names.push_back(site.text);
  auto total = facts.sites.size() + facts.macro_count;
  // With 9 sites and 3 macro sites the ratio is 3 / 12 = 0.25. Two empty lists give 0 instead of a
  // division by zero.
  facts.macro_ratio = total == 0 ? 0.0f : std::min(1.0f, static_cast<float>(facts.macro_count) / static_cast<float>(total));
  for (const auto& site : facts.sites)
    if (!site.unresolved) ++facts.resolved_calls;
  // sites also holds type, argument and value uses, so these counts and the rate cover them too: 6
  // resolved out of 8 give 0.75.
  facts.unresolved_calls = facts.sites.size() - facts.resolved_calls;
  facts.resolution_rate =
      facts.sites.empty() ? 0.0f : static_cast<float>(facts.resolved_calls) / static_cast<float>(facts.sites.size());
  return facts;
}

CallFacts calls_stage(TSNode root, std::string_view source, std::string_view extension,
                      const std::vector<FunctionDef>& functions, const std::vector<TypeDef>& types) {
  // The null pointer turns the field-access rule off for the whole walk.
  return run_calls_stage(root, source, extension, functions, types, nullptr, false);
}

// Field accesses are appended to the caller's vector during the same walk, and only for families
// that field_accesses_collected accepts.
CallFacts calls_and_field_accesses(TSNode root, std::string_view source, std::string_view extension,
                                   const std::vector<FunctionDef>& functions, const std::vector<TypeDef>& types,
                                   bool in_test_file, std::vector<FieldAccess>& field_accesses) {
  return run_calls_stage(root, source, extension, functions, types, &field_accesses, in_test_file);
}

}  // namespace varn_ast
