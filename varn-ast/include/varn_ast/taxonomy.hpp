// The project taxonomy: built-in rules plus the project's own rules from
// <root>/lorvex-taxonomy.yaml, turned into role, domain and mechanism badges.
//
// A ProjectTaxonomy is immutable once loaded and may be shared read-only by
// any number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "varn_ast/facts.hpp"

namespace re2 {
class RE2;
}

namespace varn_ast {

struct TaxonomyRoleRule {
  std::string badge;
  std::vector<std::string> exports_contain;
  std::vector<std::string> param_type_contains;
  std::vector<std::string> annotation_contains;
  std::uint64_t order = 0;
  std::uint8_t weight = 0;
};

struct TaxonomyPatternRule {
  std::string badge;
  std::string pattern;  // regular-expression source, or the import prefix
  std::uint64_t order = 0;
  std::uint8_t weight = 0;
  // Compiled domain pattern; shared so the taxonomy stays copyable.
  std::shared_ptr<const re2::RE2> compiled;
};

struct ProjectTaxonomy {
  std::vector<TaxonomyRoleRule> roles;
  std::vector<TaxonomyPatternRule> domains;
  std::vector<TaxonomyPatternRule> mechanisms;
};

struct FunctionBehavior {
  std::string name;
  std::vector<std::string> behaviors;
  std::vector<std::string> coupling;
  std::vector<std::string> surfaces;
  DefinitionLocation location;
  friend bool operator==(const FunctionBehavior&, const FunctionBehavior&) = default;
};

struct IntegrationFacts {
  std::vector<std::string> roles;
  std::vector<std::string> mechanisms;
  std::vector<std::string> behaviors;
  std::vector<std::string> coupling;
  std::vector<std::string> surfaces;
  std::vector<FunctionBehavior> function_behaviors;
  std::optional<std::string> domain;
  friend bool operator==(const IntegrationFacts&, const IntegrationFacts&) = default;
};

// Limits on lorvex-taxonomy.yaml: the file comes from the analysed
// repository, so its size and its alias-expanded node count are capped; a
// file over either limit is treated like a malformed one.
inline constexpr std::size_t kTaxonomyMaxBytes = 1 << 20;
inline constexpr std::size_t kTaxonomyMaxNodes = 100000;

[[nodiscard]] ProjectTaxonomy default_project_taxonomy();
// Never fails: any problem with the file yields the built-in rules alone.
// A domain pattern that does not compile drops that one rule; its text is
// appended to `warnings` when given.
[[nodiscard]] ProjectTaxonomy load_project_taxonomy(const std::filesystem::path& root,
                                                    std::vector<std::string>* warnings = nullptr);
[[nodiscard]] ProjectTaxonomy parse_project_taxonomy(std::string_view yaml_text,
                                                     std::vector<std::string>* warnings = nullptr);
[[nodiscard]] IntegrationFacts apply_project_taxonomy(const ProjectTaxonomy& taxonomy, const FileContext& context);

// Integration and entry-point detection for one file, over its memoised facts.
[[nodiscard]] IntegrationFacts detect_integrations(const ProjectTaxonomy& taxonomy, std::string_view path,
                                                   std::string_view source, const FileContext& context);
// The same over facts the caller already holds for the file (the optional
// lists need not be harvested); `context` is the context the taxonomy
// reads, with the file's exported names in place.
[[nodiscard]] IntegrationFacts detect_integrations(const ProjectTaxonomy& taxonomy, std::string_view path,
                                                   std::string_view source, const FileFacts& facts,
                                                   const FileContext& context);
[[nodiscard]] std::vector<FunctionBehavior> classify_function_behaviors(std::string_view path, std::string_view source);
[[nodiscard]] FunctionBehavior function_behavior_tags(const FunctionDef& function, std::string_view source,
                                                      const std::vector<ErrorSite>& error_sites,
                                                      const std::vector<ConcurrencySite>& concurrency_sites);
[[nodiscard]] bool passes_config_name_test(std::string_view word);

}  // namespace varn_ast
