/*
 * Picks the active and backlog issues worth considering for a free-text lens and ranks them. An
 * issue gets in through a hit of the issue search or through a "safety" or "breaking" label, and
 * is dropped while one of its dependencies is not done. The rest are scored by blending the search
 * score with the overlap between lens terms and issue text, then sorted. gather_candidates loads
 * the issues from disk, while gather_candidates_among does the work on a list the caller already
 * holds. A failed search does not fail the gathering: it leaves a note, and the labels alone
 * select.
 */
#include "model/services/issues/candidate_gather.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "core/join.hpp"
#include "model/search/search.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::issues {

using namespace records;
using namespace workspace;

namespace fs = std::filesystem;

namespace {

// Entries must be lower case and at least three letters long, because lens_terms looks up
// lower-cased terms and drops shorter ones first.
constexpr std::array<std::string_view, 47> kStopWords = {
    "about", "after", "again", "all",   "and",   "any",   "are",   "back",  "but",   "can",   "for",   "from",
    "has",   "have",  "into",  "its",   "let",   "not",   "only",  "our",   "out",   "over",  "per",   "see",
    "set",   "should", "still", "than", "that",  "the",   "their", "then",  "there", "this",  "too",   "use",
    "using", "via",   "was",   "well",  "when",  "where", "with",  "work",  "would", "you",   "your"};

// The two shares add up to 1, so both parts at 0.5 give a rank of 0.4 + 0.1 = 0.5.
constexpr float kConceptShare = 0.8F;
constexpr float kLexicalShare = 0.2F;

// ASCII only: the bytes of a multi-byte UTF-8 character act as separators in collect_terms.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_live(IssueStatus status) { return status == IssueStatus::Active || status == IssueStatus::Backlog; }

std::uint32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits & 0x80000000U) != 0 ? ~bits : bits | 0x80000000U;
}

struct Document {
  Candidate candidate;
  std::size_t position = 0;  // in the workspace
  TermWeights weights;
};

// Finished only when the workspace's first issue with the target id is done;
// the project key of a cross-project reference plays no part.
bool has_blocker(const WorkspaceIssue& issue, const std::unordered_map<std::string_view, const WorkspaceIssue*>& first) {
  for (const auto& entry : issue.depends_on) {
    const std::string target = records::qualify_issue_ref("", entry).second;
    const auto found = first.find(target);
    // An id that is not in the workspace blocks as well, and so does a declined issue, since Done
    // is the one status that clears a dependency.
    if (found == first.end() || found->second->status != IssueStatus::Done) return true;
  }
  return false;
}

}  // namespace

// Cuts the text at every character that is not an ASCII letter or digit and lower-cases the
// pieces. "Fix-Login v2" gives "fix", "login" and "v2"; repeats collapse in the set.
std::unordered_set<std::string> collect_terms(std::string_view text) {
  std::unordered_set<std::string> terms;
  std::string piece;
  auto flush = [&] {
    if (!piece.empty()) terms.insert(piece);
    piece.clear();
  };
  for (char c : text) {
    if (is_ascii_alnum(c))
      piece += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    else
      flush();
  }
  // The last piece has no separator after it, so it has to be stored here.
  flush();
  return terms;
}

// Keeps the terms that carry meaning in a lens: "use the API v2" is left with "api" alone.
std::unordered_set<std::string> lens_terms(const std::unordered_set<std::string>& terms) {
  std::unordered_set<std::string> kept;
  for (const auto& term : terms) {
    if (term.size() < 3) continue;
    if (std::find(kStopWords.begin(), kStopWords.end(), term) != kStopWords.end()) continue;
    kept.insert(term);
  }
  return kept;
}

// Merges the terms of one field into the weights and keeps the highest weight, not the sum. A term
// in both title (1.0) and description (0.35) stays at 1.0, whichever field comes first.
void term_weights(TermWeights& weights, std::string_view text, float weight) {
  for (auto& term : collect_terms(text)) {
    auto [slot, inserted] = weights.try_emplace(term, weight);
    if (!inserted) slot->second = std::max(slot->second, weight);
  }
}

core::Result<CandidateSet> gather_candidates(const fs::path& workspace, std::string_view lens, std::uint64_t top) {
  CORE_TRY_ASSIGN(loaded, open_workspace(workspace, OpenOptions::as_stored()));
  return gather_candidates_among(workspace, loaded.issues, lens, top);
}

CandidateSet gather_candidates_among(const fs::path& workspace, const std::vector<WorkspaceIssue>& issues,
                                     std::string_view lens, std::uint64_t top) {
  CandidateSet set;
  set.lens = std::string(lens);
  for (const auto& issue : issues)
    if (is_live(issue.status)) ++set.total_live;

  std::unordered_map<std::string_view, const WorkspaceIssue*> first_by_id;
  std::unordered_map<std::string_view, const WorkspaceIssue*> last_by_id;
  // With duplicate ids the first map holds the earliest issue and the second the latest;
  // dependencies are judged by the first, search hits by the second. The keys are views into the
  // issues, so the list must not change while the maps are in use.
  for (const auto& issue : issues) {
    first_by_id.try_emplace(issue.id, &issue);
    last_by_id[issue.id] = &issue;
  }

  std::unordered_map<std::string, float> concept_set;
  // Asks for at least as many hits as there are issues, because hits on issues that are not live
  // are skipped below and would otherwise take the place of live ones. With 40 issues and a top of
  // 5, k is 40.
  const std::uint64_t k = std::max<std::uint64_t>({static_cast<std::uint64_t>(issues.size()), top, 1});
  // One load serves both the search and the scan, so they see the same issues.
  const core::Result<search::IssueSearchOutcome> searched = search::search_loaded_issues(workspace, issues, lens, k);
  if (!searched) {
    set.note = "concept search unavailable — using the safety/breaking anchor backstop only: " + searched.error().text();
  } else {
    set.concept_search_ran = true;
    if (top != 0) {
      for (const auto& hit : searched->hits) {
        // The limit counts the ids accepted so far, so skipped and repeated hits do not use it up.
        // A top of 0 leaves selection to the labels.
        if (concept_set.size() >= top) break;
        const auto found = last_by_id.find(hit.id);
        if (found == last_by_id.end() || !is_live(found->second->status)) continue;
        concept_set.try_emplace(hit.id, hit.score);
      }
    }
    std::vector<std::string> notes;
    if (searched->fallback_reason)
      notes.push_back("semantic issue search fell back to simple keyword matching: " + *searched->fallback_reason);
    // The backlog has a single kind, so at most one of the next three notes is added.
    const auto& backlog = searched->embedding_backlog;
    using Kind = search::EmbeddingBacklog::Kind;
    if (backlog.kind == Kind::OwnerCatchingUp)
      notes.push_back("semantic issue embeddings are catching up on the resident owner (" +
                      std::to_string(backlog.cached) + "/" + std::to_string(backlog.total) + " cached, " +
                      std::to_string(backlog.missing) + " missing); concept recall is partial until it drains");
    if (backlog.kind == Kind::ModelMissing)
      notes.push_back("semantic issue embeddings are missing " + std::to_string(backlog.missing) + " of " +
                      std::to_string(backlog.total) + " (" + std::to_string(backlog.cached) +
                      " cached) and nothing embeds them: " + backlog.model_failure);
    if (backlog.kind == Kind::NoOwner)
      notes.push_back("semantic issue embeddings are missing " + std::to_string(backlog.missing) + " of " +
                      std::to_string(backlog.total) + " (" + std::to_string(backlog.cached) +
                      " cached) and no resident owner is running; concept recall is partial until a Kavel "
                      "session (MCP or desktop) embeds them");
    if (!notes.empty()) set.note = core::join(notes, "; ");
  }

  std::vector<Document> documents;
  for (std::size_t position = 0; position < issues.size(); ++position) {
    const auto& issue = issues[position];
    if (!is_live(issue.status)) continue;
    const auto concept_hit = concept_set.find(issue.id);
    const bool by_concept = concept_hit != concept_set.end();
    const bool by_anchor = std::any_of(issue.labels.begin(), issue.labels.end(),
                                       [](const std::string& l) { return l == "safety" || l == "breaking"; });
    if (!by_concept && !by_anchor) continue;
    // Counted before the blocker test, so concept_hits also includes issues that end up in
    // dropped_blocked.
    if (by_concept) ++set.concept_hits;
    if (has_blocker(issue, first_by_id)) {
      set.dropped_blocked.push_back(issue.id);
      continue;
    }
    Document doc;
    doc.position = position;
    doc.candidate.id = issue.id;
    doc.candidate.title = issue.title;
    doc.candidate.labels = issue.labels;
    if (by_concept) doc.candidate.concept_score = concept_hit->second;
    doc.candidate.rank_score = doc.candidate.concept_score.value_or(0.0F);
    doc.candidate.by_concept = by_concept;
    doc.candidate.by_anchor = by_anchor;
    // Since the highest weight wins, these calls may run in any order. A path such as
    // "src/auth/login.cpp" adds "src", "auth", "login" and "cpp" at 0.8 each.
    term_weights(doc.weights, issue.id, 1.0F);
    term_weights(doc.weights, issue.title, 1.0F);
    term_weights(doc.weights, issue.description, 0.35F);
    for (const auto& label : issue.labels) term_weights(doc.weights, label, 1.0F);
    for (const auto& file : issue.files) term_weights(doc.weights, file, 0.8F);
    for (const auto& ref : issue.decision_refs) term_weights(doc.weights, ref, 0.25F);
    term_weights(doc.weights, issue.source_file, 0.5F);
    documents.push_back(std::move(doc));
  }

  const auto terms = lens_terms(collect_terms(lens));
  std::unordered_map<std::string, float> idf;
  if (!documents.empty() && !terms.empty()) {
    const auto n = static_cast<float>(documents.size());
    for (const auto& term : terms) {
      std::size_t df = 0;
      for (const auto& doc : documents)
        if (doc.weights.contains(term)) ++df;
      // Rare terms count for more: among three documents a term found in one gets ln(4/2) + 1,
      // about 1.69, and a term found in all three gets 1. A term found in none gets no entry and
      // so does not lower the scores.
      if (df >= 1) idf[term] = std::log((n + 1.0F) / (static_cast<float>(df) + 1.0F)) + 1.0F;
    }
  }
  // Field weights do not exceed 1, so this sum is the highest lexical total a document can reach,
  // and dividing by it keeps that part between 0 and 1.
  float idf_sum = 0.0F;
  for (const auto& term : terms)
    if (const auto found = idf.find(term); found != idf.end()) idf_sum += found->second;
  for (auto& doc : documents) {
    float lexical = 0.0F;
    for (const auto& term : terms) {
      const auto weight = doc.weights.find(term);
      const auto term_idf = idf.find(term);
      if (weight != doc.weights.end() && term_idf != idf.end()) lexical += weight->second * term_idf->second;
    }
    // The sum is zero when no lens term occurs in any document or the lens has no usable term; the
    // test avoids a division by zero.
    const float lexical_part = idf_sum == 0.0F ? 0.0F : (lexical / idf_sum) * kLexicalShare;
    const float concept_part = doc.candidate.concept_score ? *doc.candidate.concept_score * kConceptShare : 0.0F;
    doc.candidate.rank_score = concept_part + lexical_part;
  }

  // Highest rank first. On equal ranks, issues with a concept score go ahead, ordered by that
  // score and then by workspace position; those without one are ordered by id.
  std::stable_sort(documents.begin(), documents.end(), [](const Document& a, const Document& b) {
    const auto ka = total_order_key(a.candidate.rank_score);
    const auto kb = total_order_key(b.candidate.rank_score);
    if (ka != kb) return ka > kb;
    const auto& ca = a.candidate.concept_score;
    const auto& cb = b.candidate.concept_score;
    if (ca.has_value() != cb.has_value()) return ca.has_value();
    if (ca) {
      const auto sa = total_order_key(*ca);
      const auto sb = total_order_key(*cb);
      if (sa != sb) return sa > sb;
      return a.position < b.position;
    }
    return a.candidate.id < b.candidate.id;
  });
  set.candidates.reserve(documents.size());
  for (auto& doc : documents) set.candidates.push_back(std::move(doc.candidate));
  return set;
}

}  // namespace model::services::issues
