// Query words as the retrieval commands match them: split, stemmed, stop
// words dropped, and widened by three fixed concept groups.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex::retrieval {

// The byte-based stem of one lower-case word.
[[nodiscard]] std::string stem_term(std::string_view word);
// Every piece between non-alphanumeric characters, split into its words and
// stemmed, in text order with repeats; nothing is dropped.
[[nodiscard]] std::vector<std::string> retrieval_tokens(std::string_view text);
// The tokens of at least two bytes that are not stop words.
[[nodiscard]] std::set<std::string> query_terms(std::string_view text);
[[nodiscard]] std::set<std::string> expand_query_synonyms(std::string_view text);

}  // namespace lorvex::retrieval
