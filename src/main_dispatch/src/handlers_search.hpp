// Handlers of the concept search over issues and of the next-work candidate
// set. Neither opens a workspace itself: the model operations load what they
// need, and their refusals are printed after the command's name.
#pragma once

#include <filesystem>
#include <string>

#include "cli/records.hpp"
#include "model/services/issues/candidate_gather.hpp"
#include "model/search/search.hpp"

namespace main_dispatch {

// The score as a percentage with one decimal, right-aligned in five
// characters: 0.875 gives " 87.5", 1.0 gives "100.0".
[[nodiscard]] std::string percent_field(float score);

// The lines `search-issues` prints for an outcome, stdout and stderr apart.
struct SearchReport {
  std::string out;
  std::string err;
};
[[nodiscard]] SearchReport search_report(const model::search::IssueSearchOutcome& outcome);
[[nodiscard]] SearchReport candidates_report(const model::services::issues::CandidateSet& set);

[[nodiscard]] int handle_search_issues(const std::filesystem::path& root, const cli::cmd::SearchIssues& args);
[[nodiscard]] int handle_candidates(const std::filesystem::path& root, const cli::cmd::Candidates& args);

}  // namespace main_dispatch
