/*
 * Runs the issue search and the candidate gathering, and turns their results into text for
 * standard output and standard error. Each handler calls the model, prints a refusal and returns 1
 * if it fails, and otherwise passes the result to a report function. The report functions only
 * build strings, so the wording can be checked without capturing output; the handlers print the
 * notes first and the results after them.
 */
#include "handlers_search.hpp"

#include <cstdio>
#include <string>

#include "main_dispatch/output.hpp"

namespace main_dispatch {

namespace {

using model::search::EmbeddingBacklog;

// `format` must hold exactly one floating-point conversion, since it goes to snprintf with a
// single double. A score of 0.5 gives " 50.0" with "%5.1f" and "50.0" with "%.1f". Longer text
// would be cut at 63 characters.
std::string one_decimal(float score, const char* format) {
  const float percent = score * 100.0F;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, static_cast<double>(percent));
  return buffer;
}

std::string count(std::uint64_t n) { return std::to_string(n); }

}  // namespace

std::string percent_field(float score) { return one_decimal(score, "%5.1f"); }

// Where the state of the embeddings is reported depends on the hits. With hits it is a note in
// `err`, so `out` holds nothing but result lines; without hits it is the answer itself and goes to
// `out`. The fallback note goes to `err` in both cases.
SearchReport search_report(const model::search::IssueSearchOutcome& outcome) {
  SearchReport report;
  const auto& backlog = outcome.embedding_backlog;
  const std::string cached = count(backlog.cached);
  const std::string missing = count(backlog.missing);
  const std::string total = count(backlog.total);
  if (outcome.fallback_reason)
    report.err += "note: semantic issue search fell back to simple keyword matching: " + *outcome.fallback_reason + "\n";
  // A Complete backlog matches none of the branches below and adds no note.
  if (!outcome.hits.empty()) {
    if (backlog.kind == EmbeddingBacklog::Kind::OwnerCatchingUp)
      report.err += "note: " + missing + " of " + total + " issue embeddings are missing (cached " + cached +
                    "); the resident owner is embedding them now — results are partial\n";
    else if (backlog.kind == EmbeddingBacklog::Kind::ModelMissing)
      report.err += "note: " + missing + " of " + total + " issue embeddings are missing (cached " + cached +
                    ") and nothing embeds them: " + backlog.model_failure + "\n";
    else if (backlog.kind == EmbeddingBacklog::Kind::NoOwner)
      report.err += "note: " + missing + " of " + total + " issue embeddings are missing (cached " + cached +
                    ") and no resident owner is running — results may lag until a Kavel session embeds them\n";
    for (const auto& hit : outcome.hits)
      report.out += percent_field(hit.score) + "%  " + hit.id + "  " + hit.title + "\n";
    return report;
  }
  switch (backlog.kind) {
    case EmbeddingBacklog::Kind::Complete:
      // With every embedding present and no fallback, an empty result is put down to there being
      // no issues at all.
      report.out += outcome.fallback_reason ? "No keyword fallback matches.\n" : "No issues to search.\n";
      break;
    case EmbeddingBacklog::Kind::OwnerCatchingUp:
      report.out += std::string(outcome.fallback_reason ? "No keyword fallback matches. "
                                                         : "No cached semantic matches yet. ") +
                    cached + " of " + total + " issues embedded (" + missing +
                    " missing); the resident owner is embedding them now.\n";
      break;
    case EmbeddingBacklog::Kind::ModelMissing:
      report.out += std::string(outcome.fallback_reason ? "No keyword fallback matches. " : "No cached semantic matches. ") +
                    cached + " of " + total + " issues embedded (" + missing + " missing); nothing embeds them: " +
                    backlog.model_failure + "\n";
      break;
    case EmbeddingBacklog::Kind::NoOwner:
      report.out += "No matches. " + cached + " of " + total +
                    " issues embedded; no resident owner is running, so results may lag " + missing +
                    " issue(s) until a Kavel session (MCP or desktop) embeds them.\n";
      break;
  }
  return report;
}

SearchReport candidates_report(const model::services::issues::CandidateSet& set) {
  SearchReport report;
  if (set.note) report.err += "note: " + *set.note + "\n";
  report.out += "Lens: " + set.lens + "\n";
  // The suffix tells a concept search that did not run from one that ran and found nothing; both
  // can show zero hits.
  report.out += "Candidates: " + count(set.candidates.size()) + " of " + count(set.total_live) +
                " live issues (concept hits: " + count(set.concept_hits) +
                (set.concept_search_ran ? "" : ", concept search OFF") + ")\n";
  for (const auto& candidate : set.candidates) {
    std::string score = percent_field(candidate.rank_score) + "%";
    if (score.size() < 6) score.insert(0, 6 - score.size(), ' ');
    // Says why the candidate was chosen. A concept score of 0.5 together with an anchor gives
    // "concept 50.0%+safety/breaking"; either one alone stands without the plus sign, and neither
    // leaves the brackets empty.
    std::string tags;
    if (candidate.concept_score) tags += "concept " + one_decimal(*candidate.concept_score, "%.1f") + "%";
    if (candidate.by_anchor) tags += (tags.empty() ? "" : "+") + std::string("safety/breaking");
    report.out += score + "  " + candidate.id + "  " + candidate.title + "  [" + tags + "]\n";
  }
  if (!set.dropped_blocked.empty()) {
    std::string ids;
    for (const auto& id : set.dropped_blocked) ids += (ids.empty() ? "" : ", ") + id;
    report.out += "Dropped (blocked): " + ids + "\n";
  }
  return report;
}

int handle_search_issues(const std::filesystem::path& root, const cli::cmd::SearchIssues& args) {
  auto outcome = model::search::search_issues(root, args.query, args.top);
  if (!outcome) {
    err_line("search-issues: " + outcome.error().text());
    return 1;
  }
  const auto report = search_report(*outcome);
  // Each note ends in a line break and err_line adds another, so the last one is cut off: "note:
  // a\nnote: b\n" is passed without its final character. The emptiness test avoids printing a
  // blank line when there are no notes.
  if (!report.err.empty()) err_line(std::string_view(report.err).substr(0, report.err.size() - 1));
  out(report.out);
  return 0;
}

int handle_candidates(const std::filesystem::path& root, const cli::cmd::Candidates& args) {
  auto set = model::services::issues::gather_candidates(root, args.lens, args.top);
  if (!set) {
    err_line("candidates: " + set.error().text());
    return 1;
  }
  const auto report = candidates_report(*set);
  // Same trimming as in handle_search_issues; `out` below keeps its line breaks because out() adds
  // none.
  if (!report.err.empty()) err_line(std::string_view(report.err).substr(0, report.err.size() - 1));
  out(report.out);
  return 0;
}

}  // namespace main_dispatch
