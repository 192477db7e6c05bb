/*
 * Prepares issue rows for a filterable list and narrows both rows and plain string lists.
 * make_issue_row computes the badge and a lowercase search text once, and lowercase_filter_text
 * then tests the rows against query, labels and status without folding them again. The remaining
 * functions take a list of strings by value and return the entries that pass, in their old order,
 * through keep_items.
 */
#include "model/render/list_filters.hpp"

#include <algorithm>

#include "core/join.hpp"
#include "git/change_sets.hpp"
#include "model/services/issues/service_filters.hpp"
#include "model/records/service_text.hpp"

namespace model::render {

using namespace records;
using namespace services::issues;

namespace {

// `keep` sees the item before it is moved out, so it must not hold on to the reference.
template <class Keep>
std::vector<std::string> keep_items(std::vector<std::string> items, Keep keep) {
  std::vector<std::string> out;
  for (auto& item : items)
    if (keep(item)) out.push_back(std::move(item));
  return out;
}

bool has_label(const WorkspaceIssue& issue, std::string_view label) {
  return std::any_of(issue.labels.begin(), issue.labels.end(),
                     [&](const std::string& l) { return ascii_iequals(l, label); });
}

bool labels_pass(const WorkspaceIssue& issue, const std::vector<std::string>& chosen, bool any_label) {
  // Needed for the any-label mode: any_of over an empty choice is false and would hide each row
  // when no label is chosen.
  if (chosen.empty()) return true;
  auto carried = [&](const std::string& label) { return has_label(issue, label); };
  return any_label ? std::any_of(chosen.begin(), chosen.end(), carried)
                   : std::all_of(chosen.begin(), chosen.end(), carried);
}

}  // namespace

// Joins the fields into one lowercase string, so a single find covers them all. The badge text is
// included, which lets a query match the status as it is shown.
std::string issue_search_text(const WorkspaceIssue& issue, std::string_view badge_text) {
  std::string text;
  for (std::string_view part : {std::string_view(issue.title), std::string_view(issue.id),
                                std::string_view(issue.description), std::string_view(issue.resolution),
                                std::string_view(issue.retire_reason),
                                issue.superseded_by ? std::string_view(*issue.superseded_by) : std::string_view(),
                                std::string_view(issue.source_file), badge_text}) {
    // The space keeps neighbouring fields apart: title "fix" and id "ISS-3" become "fix iss-3",
    // and "fixiss" finds nothing.
    text += part;
    text += ' ';
  }
  text += core::join(issue.labels, " ");
  return ascii_lower(text);
}

IssueRow make_issue_row(WorkspaceIssue issue, bool document_form) {
  IssueRow row;
  row.badge = status_badge_text(issue, document_form);
  row.search_text = issue_search_text(issue, row.badge.text);
  // Must come last, since the badge and the search text are read from the issue before it is moved
  // away.
  row.issue = std::move(issue);
  return row;
}

std::vector<IssueRow> lowercase_filter_text(const std::vector<IssueRow>& rows, std::string_view query,
                                            const std::vector<std::string>& chosen_labels, bool any_label,
                                            std::optional<IssueStatus> status) {
  // Folded to match search_text, which is already in lower case. A blank query trims to nothing
  // and lets every row past this test.
  const std::string needle = ascii_lower(trim_text(query));
  std::vector<IssueRow> out;
  for (const auto& row : rows) {
    if (!needle.empty() && row.search_text.find(needle) == std::string::npos) continue;
    if (!labels_pass(row.issue, chosen_labels, any_label)) continue;
    if (status && row.issue.status != *status) continue;
    out.push_back(row);
  }
  return out;
}

// Trims first and drops empties afterwards, so an item of blanks alone disappears: " a " and "  "
// leave just "a".
std::vector<std::string> next_trimmed_item(std::vector<std::string> items) {
  for (auto& item : items) item = std::string(trim_text(item));
  return keep_items(std::move(items), [](const std::string& item) { return !item.empty(); });
}

// Peels the wrapping from both ends: "$(ls)" becomes "ls", and an item such as "$()" ends up empty
// and is dropped.
std::vector<std::string> strip_command_substitution(std::vector<std::string> items) {
  for (auto& item : items) {
    std::string_view t = item;
    while (t.starts_with("$(")) t.remove_prefix(2);
    while (t.starts_with('(')) t.remove_prefix(1);
    while (t.ends_with(')')) t.remove_suffix(1);
    // `t` points into `item`, so its text is copied into a new string before `item` is
    // overwritten.
    item = std::string(t);
  }
  return keep_items(std::move(items), [](const std::string& item) { return !item.empty(); });
}

// The set must hold lowercase entries, because only the item is folded: "CAT" passes when the set
// has "cat", and it is returned in its own case.
std::vector<std::string> next_item_in_lowercase_set(std::vector<std::string> items,
                                                    const std::set<std::string, std::less<>>& set) {
  return keep_items(std::move(items), [&](const std::string& item) { return set.contains(ascii_lower(item)); });
}

std::vector<std::string> next_source_path(std::vector<std::string> items,
                                          const std::set<std::string, std::less<>>& excluded,
                                          const std::filesystem::path& root, const std::string& base,
                                          const std::string& head) {
  return keep_items(std::move(items), [&](const std::string& path) {
    // The order saves work: git is asked only about source paths that are not excluded. A path
    // stays when its change between `base` and `head` is whitespace only.
    return is_source_path(path) && !excluded.contains(path) && git::diff_is_whitespace_only(root, base, head, path);
  });
}

// Compares exactly, unlike next_item_in_lowercase_set: with "cat" in the set, "CAT" is kept.
std::vector<std::string> next_item_not_in_set(std::vector<std::string> items,
                                              const std::set<std::string, std::less<>>& set) {
  return keep_items(std::move(items), [&](const std::string& item) { return !set.contains(item); });
}

}  // namespace model::render
