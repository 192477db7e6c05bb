// Next-work candidates for a lens phrase: the first `top` live hits of a
// concept search for the lens plus every live issue labelled "safety" or
// "breaking" (the anchors, which stay candidates when the concept search is
// unavailable), minus the ones with unfinished dependencies. The rest are
// ranked by 0.8 x concept score + 0.2 x a TF-IDF score of the lens terms
// over each candidate's own fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::services::issues {

struct Candidate {
  std::string id;
  std::string title;
  std::vector<std::string> labels;
  std::optional<float> concept_score;  // present exactly when by_concept
  float rank_score = 0.0F;
  bool by_concept = false;
  bool by_anchor = false;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

struct CandidateSet {
  std::string lens;
  std::vector<Candidate> candidates;         // best first, every unblocked candidate
  std::vector<std::string> dropped_blocked;  // workspace order
  std::optional<std::string> note;           // why concept recall is reduced
  std::uint64_t total_live = 0;
  std::uint64_t concept_hits = 0;  // blocked ones included
  bool concept_search_ran = false;
};

using TermWeights = std::unordered_map<std::string, float>;

// The only error is the workspace load's; a failed concept search leaves
// the anchors and says why in the note.
[[nodiscard]] core::Result<CandidateSet> gather_candidates(const std::filesystem::path& workspace,
                                                           std::string_view lens, std::uint64_t top);
// The same among the issues of a workspace already loaded (the resident
// owner's store).
[[nodiscard]] CandidateSet gather_candidates_among(const std::filesystem::path& workspace,
                                                   const std::vector<records::WorkspaceIssue>& issues,
                                                   std::string_view lens, std::uint64_t top);

// The ASCII letter-and-digit runs of the text, lower-cased (single characters kept).
[[nodiscard]] std::unordered_set<std::string> collect_terms(std::string_view text);
// Terms of three or more bytes that are not stop words.
[[nodiscard]] std::unordered_set<std::string> lens_terms(const std::unordered_set<std::string>& terms);
// Every term of `text` gets `weight`, or keeps a larger weight it already has.
void term_weights(TermWeights& weights, std::string_view text, float weight);

}  // namespace model::services::issues
