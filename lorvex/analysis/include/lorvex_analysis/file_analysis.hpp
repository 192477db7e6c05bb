// One source file condensed into its files.json entry: its kind by path, its
// description (authored documentation first, then the documentation of its
// main type or function), its exports and its primitive counts. The layer,
// subsystem, role, tags, fan-in and risk are the generator's to fill.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lorvex_index/records.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/taxonomy.hpp"

namespace lorvex {

// The ten summaries of a file's facts. Error sites inside the file's test
// regions are not counted. `undocumented_public` is the number of public
// names without documentation.
[[nodiscard]] FileAnalysis file_analysis_from_facts(const varn_ast::FileFacts& facts,
                                                    std::uint64_t documented_symbols,
                                                    std::uint64_t undocumented_public);

// The documentation attached to the file's main function: the one named
// "main", else the one named like the file, else the first public function
// with documentation, else the first documented one.
[[nodiscard]] std::optional<std::string> main_function_doc(std::string_view path,
                                                           const std::vector<varn_ast::FunctionDef>& functions,
                                                           const std::vector<varn_ast::DocLink>& links);
// The same for types: the one named like the file (case and "_"/"-" ignored),
// else the first public documented type, else the first documented one.
[[nodiscard]] std::optional<std::string> main_type_doc(std::string_view path,
                                                       const std::vector<varn_ast::TypeDef>& types,
                                                       const std::vector<varn_ast::DocLink>& links);

[[nodiscard]] std::optional<std::string> describe_function_from_facts(std::string_view path, std::string_view text);
[[nodiscard]] std::optional<std::string> describe_type_from_facts(std::string_view path, std::string_view text);
// The first of the two that gives a text, from one parse of the file.
[[nodiscard]] std::optional<std::string> describe_function_or_type_from_facts(std::string_view path,
                                                                            std::string_view text);

// The entry of `<root>/<rel_path>` (rel_path with forward slashes). A file
// in none of the seven languages gets no analysis; its description is empty
// unless authored. Fails only when the file cannot be read.
[[nodiscard]] core::Result<FileEntry> analyze_file(const std::filesystem::path& root, std::string_view rel_path,
                                                   const varn_ast::ProjectTaxonomy* taxonomy = nullptr);
// The same over text already read. With a taxonomy, the file's integration
// findings also give its role and surface tags.
[[nodiscard]] FileEntry analyze_source(std::string_view rel_path, std::string_view text,
                                       const varn_ast::ProjectTaxonomy* taxonomy = nullptr);

// Role (the first role word that names a FileRole) and surface tags (each
// surface word that names a SurfaceTag, in order, once) from a file's
// integration findings; other words are not index tags and are left out.
void apply_integration_facts(FileEntry& entry, const varn_ast::IntegrationFacts& facts);

// The integration findings of a file over facts already harvested: the
// taxonomy reads the context with the file's exported names in place.
[[nodiscard]] varn_ast::IntegrationFacts file_integrations(const varn_ast::ProjectTaxonomy& taxonomy,
                                                           std::string_view rel_path, std::string_view text,
                                                           const varn_ast::FileFacts& facts,
                                                           const NameList& exports);

// The behaviour tags of a file's integration findings, each once in the
// order of the index's tag list (the detector's "panic-on-error" is the
// index's "panics-on-error").
[[nodiscard]] std::vector<BehaviorTag> behavior_tags_of(const varn_ast::IntegrationFacts& facts);

// The quality signals of a file's analysis, in the order of the index's tag
// list: undocumented (a public name without documentation), complex-flow (a
// function of cognitive complexity 15 or more), error-boundary (8 or more
// error-handling sites outside tests), concurrency-heavy (two or more of
// async code, locks and spawned work) and syntax-degraded (a parse error or
// a missing node).
[[nodiscard]] std::vector<QualityTag> quality_tags_of(const FileAnalysis& analysis);
inline constexpr std::uint64_t kComplexFlowComplexity = 15;
inline constexpr std::uint64_t kErrorBoundarySites = 8;

}  // namespace lorvex
