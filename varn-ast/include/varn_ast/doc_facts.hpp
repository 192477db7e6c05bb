// Documentation facts built from names and prose: one-line descriptions
// synthesised from identifiers, and the concepts (sections and vocabulary)
// of Markdown, reStructuredText and plain-text files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varn_ast {

// Descriptions: the first word of a name is read as a verb, the rest as its
// object; every sentence ends with a full stop.
[[nodiscard]] std::string verb_phrase_description(std::string_view verb, std::string_view object);
[[nodiscard]] std::string describe_function_name(std::string_view name);
[[nodiscard]] std::string describe_single_name(std::string_view name);
[[nodiscard]] std::string describe_name_group(const std::vector<std::string>& names);
[[nodiscard]] bool is_weak_object_phrase(std::string_view phrase);
[[nodiscard]] std::uint8_t group_verb_rank(std::string_view verb);

struct DocSection {
  std::string heading;
  std::vector<std::string> terms;  // distinct, lower-case, sorted
  std::uint64_t level = 1;         // number of "#"
  friend bool operator==(const DocSection&, const DocSection&) = default;
};

struct DocConcept {
  std::string path;
  std::vector<DocSection> sections;
  std::vector<std::string> terms;             // distinct, lower-case, sorted
  std::vector<std::string> identifier_words;  // distinct, sorted
  friend bool operator==(const DocConcept&, const DocConcept&) = default;
};

// Prose files: the extensions md, mkd, rst, txt, mdown and markdown, exactly.
[[nodiscard]] bool is_doc_concept_source(std::string_view path);
[[nodiscard]] DocConcept doc_concept_entry(std::string_view path, std::string_view text);

}  // namespace varn_ast
