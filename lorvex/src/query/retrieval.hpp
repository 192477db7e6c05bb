// The concept matching shared by context and find: doc sentences, weighted
// query terms, coverage and the best sentence, and the stored embeddings.
#pragma once

#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex::query {

struct DocSentence {
  std::string sentence;
  std::optional<std::string> name;  // the documented symbol; none for a file description
  std::set<std::string> terms;
};

struct WeightedTerm {
  std::string term;
  float weight = 0.0f;
};

struct SentenceMatch {
  std::string sentence;
  std::optional<std::string> name;
  float score = 0.0f;
};

// The first sentence of a doc text, with its full stop; none when empty.
[[nodiscard]] std::optional<std::string> first_doc_sentence(std::string_view doc);
[[nodiscard]] std::optional<DocSentence> retrieval_candidates(const std::optional<std::string>& name,
                                                              std::string_view doc);
// The terms of retrieval_tokens as a set.
[[nodiscard]] std::set<std::string> token_set(std::string_view text);
[[nodiscard]] float weighted_term_coverage(const std::set<std::string>* terms, const std::vector<WeightedTerm>& query,
                                           float total);
[[nodiscard]] std::optional<SentenceMatch> best_concept_match(const std::vector<DocSentence>& sentences,
                                                              const std::vector<WeightedTerm>& query, float total);

// path -> vector from <dir>/embeddings.bin; empty on any fault.
[[nodiscard]] std::map<std::string, std::vector<float>> load_embedding_vectors(const std::filesystem::path& dir);
// The vector of one text from the embedding helper; none when it is missing
// or fails.
[[nodiscard]] std::optional<std::vector<float>> embed_query_text(std::string_view text);

// The total order of single-precision values (NaN above everything).
[[nodiscard]] int float_order(float a, float b);
// The same order as integers: float_order(a, b) is the order of the keys.
[[nodiscard]] inline std::int32_t float_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace lorvex::query
