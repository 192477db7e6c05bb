/*
 * Adds, edits and removes comments on issues in a list, and takes whole issues out of it. The
 * operations check the id's form, then any new text, then look up the issue and any comment index,
 * and change the list only after all of these pass. They return copies or moved-out values, so a
 * result stays valid when the list changes later.
 */
#include "model/services/issues/service_comments.hpp"

#include <algorithm>

#include "core/time.hpp"
#include "model/records/service_text.hpp"
#include "model/services/issues/contract.hpp"

namespace model::services::issues {

using namespace records;

namespace {

core::Status check_id(std::string_view id) {
  if (!is_issue_ref(id)) return core::fail("Malformed issue id '" + std::string(id) + "'");
  return {};
}

// The iterator points into the caller's vector and is good until an issue is added or removed.
core::Result<std::vector<WorkspaceIssue>::iterator> find(std::vector<WorkspaceIssue>& issues, std::string_view id) {
  const auto it = std::find_if(issues.begin(), issues.end(), [&](const WorkspaceIssue& i) { return i.id == id; });
  if (it == issues.end()) return core::fail("Issue " + std::string(id) + " not found");
  return it;
}

// Length is measured after trimming, so outer whitespace does not count toward the limit. The
// subtraction in the message cannot wrap because it is reached only when n exceeds the limit.
core::Result<std::string> comment_text(std::string_view text) {
  const std::string_view t = trim_text(text);
  if (t.empty()) return core::fail("Comment text must not be empty");
  if (const std::size_t n = char_count(t); n > kCommentCharLimit)
    return core::fail(fill("comment is {} chars; limit is {} (over by {}). Trim it and retry.",
                           {num(n), num(kCommentCharLimit), num(n - kCommentCharLimit)}));
  return std::string(t);
}

// Indexes start at zero, so an issue without comments rejects every index.
core::Status check_index(const WorkspaceIssue& issue, std::size_t index, std::string_view id) {
  if (index >= issue.comments.size())
    return core::fail(fill("Comment index {} out of range for {}", {num(index), id}));
  return {};
}

}  // namespace

// The author is trimmed and the time stored as given; the overload without a time stamps the
// comment with the current one.
core::Result<CommentRecord> add_comment_by_id(std::vector<WorkspaceIssue>& issues, std::string_view id,
                                              std::string_view author, std::string_view text, std::string_view at) {
  CORE_TRY(check_id(id));
  CORE_TRY_ASSIGN(body, comment_text(text));
  CORE_TRY_ASSIGN(it, find(issues, id));
  CommentRecord comment{std::string(trim_text(author)), std::string(at), std::move(body)};
  it->comments.push_back(comment);
  return comment;
}

core::Result<CommentRecord> add_comment_by_id(std::vector<WorkspaceIssue>& issues, std::string_view id,
                                              std::string_view author, std::string_view text) {
  return add_comment_by_id(issues, id, author, text, core::now_rfc3339());
}

core::Result<CommentRecord> edit_comment_by_id(std::vector<WorkspaceIssue>& issues, std::string_view id,
                                               std::size_t index, std::string_view text) {
  CORE_TRY(check_id(id));
  CORE_TRY_ASSIGN(body, comment_text(text));
  CORE_TRY_ASSIGN(it, find(issues, id));
  CORE_TRY(check_index(*it, index, id));
  // Author and time stay as they were; editing leaves no new stamp on the comment.
  it->comments[index].text = std::move(body);
  return it->comments[index];
}

core::Result<CommentRecord> remove_comment_by_id(std::vector<WorkspaceIssue>& issues, std::string_view id,
                                                 std::size_t index) {
  CORE_TRY(check_id(id));
  CORE_TRY_ASSIGN(it, find(issues, id));
  CORE_TRY(check_index(*it, index, id));
  // Moved out before the erase destroys the slot. Later comments shift down: after removing index
  // 1 of three, the former index 2 is index 1, so a caller must not reuse old indexes.
  CommentRecord removed = std::move(it->comments[index]);
  it->comments.erase(it->comments.begin() + static_cast<std::ptrdiff_t>(index));
  return removed;
}

// Hands the issue to the caller and removes it from the list. Iterators and pointers to it or to
// issues behind it are invalid afterwards.
core::Result<WorkspaceIssue> take_issue_by_id(std::vector<WorkspaceIssue>& issues, std::string_view id) {
  CORE_TRY(check_id(id));
  CORE_TRY_ASSIGN(it, find(issues, id));
  WorkspaceIssue issue = std::move(*it);
  issues.erase(it);
  return issue;
}

}  // namespace model::services::issues
