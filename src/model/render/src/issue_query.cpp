/*
 * Selects and orders issues for list displays. matching_issue_rows runs issue_query_matches over
 * the issues, gives the matches a sort key from issue_id_sort_key and sorts them with row_less,
 * the same order compare_issue_rows exposes for two single issues. issue_list wraps that result
 * together with the status counts. Text comparison ignores ASCII case by folding the needle once
 * and the searched text byte by byte.
 */
#include "model/render/issue_query.hpp"

#include <algorithm>
#include <charconv>

#include "core/text.hpp"
#include "model/workspace/issue_ids.hpp"
#include "model/services/issues/service_filters.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::render {

using namespace records;
using namespace workspace;
using namespace services::issues;

namespace {

// Plain ASCII comparison: it does not depend on the locale and takes a negative char, which
// std::isdigit does not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool any_equal_ignoring_case(std::string_view wanted, const std::vector<std::string>& have) {
  return std::any_of(have.begin(), have.end(), [&](const std::string& h) { return ascii_iequals(wanted, h); });
}

// At least one wanted entry equals one of the issue's entries; an issue
// without entries never passes.
bool any_of_listed(const std::vector<std::string>& wanted, const std::vector<std::string>& have) {
  if (have.empty()) return false;
  return std::any_of(wanted.begin(), wanted.end(),
                     [&](const std::string& w) { return any_equal_ignoring_case(w, have); });
}

// A stamp whose eleventh byte continues a multi-byte character has no
// readable day in front of it: it counts as missing.
bool within_window(const std::optional<std::string>& stamp, const std::optional<std::string>& after,
                   const std::optional<std::string>& before) {
  // With no bound set the stamp is not looked at, so an issue that has no closed_at still passes a
  // query without closing dates.
  if (!after && !before) return true;
  if (stamp && stamp->size() > 10 && (static_cast<unsigned char>((*stamp)[10]) & 0xC0) == 0x80) return false;
  return date_within_bounds(stamp, after, before);
}

// `folded` must already be in ASCII lower case, since only the issue's side is folded during the
// search. One hit in one field is enough.
bool text_matches(const std::string& folded, const WorkspaceIssue& issue) {
  auto hit = [&](std::string_view field) { return contains_ignore_ascii_case(folded, field); };
  if (hit(issue.id) || hit(issue.title) || hit(issue.description) || hit(issue.resolution) ||
      hit(issue.retire_reason))
    return true;
  if (issue.superseded_by && hit(*issue.superseded_by)) return true;
  return std::any_of(issue.files.begin(), issue.files.end(), hit) ||
         std::any_of(issue.labels.begin(), issue.labels.end(), hit);
}

// The order of status groups is the numeric order of the enumerators, so renumbering IssueStatus
// reorders the lists.
int status_rank(IssueStatus status) { return static_cast<int>(status); }

// Borrows the issue, so a Row must not outlive the storage the issue sits in.
struct Row {
  const WorkspaceIssue* issue;
  IssueSortKey key;
};

// Grouped by document, the source file decides first and status plays no part. Otherwise status
// decides first. The id key settles what is left, so two issues of one group are ordered by id.
bool row_less(bool group_by_document, const Row& a, const Row& b) {
  if (group_by_document) {
    if (const int c = a.issue->source_file.compare(b.issue->source_file); c != 0) return c < 0;
  } else if (a.issue->status != b.issue->status) {
    return status_rank(a.issue->status) < status_rank(b.issue->status);
  }
  return a.key < b.key;
}

}  // namespace

bool contains_ignore_ascii_case(std::string_view folded_needle, std::string_view haystack) {
  // An empty needle matches even an empty field, so a query whose text is empty filters nothing
  // out.
  if (folded_needle.empty()) return true;
  if (folded_needle.size() > haystack.size()) return false;
  const auto found = std::search(haystack.begin(), haystack.end(), folded_needle.begin(), folded_needle.end(),
                                 [](char h, char n) { return core::ascii_lower(h) == n; });
  return found != haystack.end();
}

// The criteria are joined by "and", and one that is unset or empty lets the issue through. Inside
// a criterion it differs: `labels` must all be carried, while one match is enough for
// `any_labels`, `touches_file`, `links_to`, `depends_on` and `statuses`.
bool issue_query_matches(const IssueQuery& query, const WorkspaceIssue& issue) {
  if (query.text && !text_matches(ascii_lower(*query.text), issue)) return false;
  if (!query.labels.empty()) {
    if (issue.labels.empty()) return false;
    for (const auto& label : query.labels)
      if (!any_equal_ignoring_case(label, issue.labels)) return false;
  }
  if (!query.any_labels.empty() && !any_of_listed(query.any_labels, issue.labels)) return false;
  if (!query.touches_file.empty()) {
    // A wanted file is a substring of a path, not a whole path: "src/ui" touches
    // "lib/SRC/UI/main.cpp".
    const bool touches = std::any_of(query.touches_file.begin(), query.touches_file.end(), [&](const std::string& f) {
      const std::string needle = ascii_lower(f);
      return std::any_of(issue.files.begin(), issue.files.end(),
                         [&](const std::string& path) { return contains_ignore_ascii_case(needle, path); });
    });
    if (!touches) return false;
  }
  if (!query.links_to.empty() && !any_of_listed(query.links_to, issue.links)) return false;
  if (!query.depends_on.empty() && !any_of_listed(query.depends_on, issue.depends_on)) return false;
  if (!within_window(issue.recorded_at, query.recorded_after, query.recorded_before)) return false;
  if (!within_window(issue.closed_at, query.closed_after, query.closed_before)) return false;
  if (!query.statuses.empty() &&
      std::find(query.statuses.begin(), query.statuses.end(), issue.status) == query.statuses.end())
    return false;
  if (!document_target_matches(query.document, issue.source_file)) return false;
  return id_prefix_filter(query.categories, issue.id);
}

// Matches parts of words, and the first test that hits wins: "Descoped" gives Done, "superseded"
// gives Declined, and a word with both DONE and BACKLOG gives Done. An empty or unknown word falls
// through to Active.
IssueStatus issue_status_marker(std::string_view word) {
  const std::string upper = ascii_upper(word);
  auto has = [&](std::string_view part) { return upper.find(part) != std::string::npos; };
  if (has("DONE") || has("DESCOP")) return IssueStatus::Done;
  if (has("DECLIN") || has("SUPERSED")) return IssueStatus::Declined;
  if (has("BACKLOG")) return IssueStatus::Backlog;
  return IssueStatus::Active;
}

IssueSortKey issue_id_sort_key(std::string_view id) {
  if (auto parsed = parse_issue_id(id)) return {std::move(parsed->first), parsed->second, std::string(id)};
  // The untrimmed text read as an unsigned number, one '+' allowed in front.
  std::string_view digits = id;
  // std::from_chars takes no leading '+', so it is removed here. A second one stays and fails the
  // digit test.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit)) {
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A number too large for 32 bits, such as 4294967296, makes from_chars report an error, and
    // the id goes on to the split below.
    if (ec == std::errc() && end == digits.data() + digits.size()) return {"ISS", n, std::string(id)};
  }
  auto [category, number_text] = split_issue_ref(id);
  return {std::move(category), 0, std::move(number_text)};
}

// Works out both keys on each call; for a whole list matching_issue_rows does less work.
bool compare_issue_rows(bool group_by_document, const WorkspaceIssue& a, const WorkspaceIssue& b) {
  return row_less(group_by_document, Row{&a, issue_id_sort_key(a.id)}, Row{&b, issue_id_sort_key(b.id)});
}

// The returned pointers lead into `issues` and hold only as long as that storage does.
std::vector<const WorkspaceIssue*> matching_issue_rows(std::span<const WorkspaceIssue> issues, const IssueQuery& query,
                                                       bool group_by_document) {
  // Keys are computed once per match rather than once per comparison.
  std::vector<Row> rows;
  for (const auto& issue : issues)
    if (issue_query_matches(query, issue)) rows.push_back(Row{&issue, issue_id_sort_key(issue.id)});
  // Stable, so rows that compare equal, such as two records with the same id and status, keep
  // their input order.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& a, const Row& b) { return row_less(group_by_document, a, b); });
  std::vector<const WorkspaceIssue*> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.issue);
  return out;
}

IssueListView issue_list(const Workspace& workspace, const IssueQuery& query, bool group_by_document) {
  IssueListView view;
  // Counts the whole workspace, not just the matches, so the totals stay the same whatever the
  // query is.
  view.stats = count_issue_statuses(workspace.issues);
  for (const WorkspaceIssue* issue : matching_issue_rows(workspace.issues, query, group_by_document))
    view.issues.push_back(*issue);
  return view;
}

}  // namespace model::render
