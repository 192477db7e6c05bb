// Comments on an issue, addressed by their 0-based position, and removal of
// a whole issue by id. In memory only; a failure changes nothing.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::services::issues {

[[nodiscard]] core::Result<records::CommentRecord> add_comment_by_id(std::vector<records::WorkspaceIssue>& issues,
                                                                     std::string_view id, std::string_view author,
                                                                     std::string_view text);
// Same, stamping the comment with `at` (the production overload uses now).
[[nodiscard]] core::Result<records::CommentRecord> add_comment_by_id(std::vector<records::WorkspaceIssue>& issues,
                                                                     std::string_view id, std::string_view author,
                                                                     std::string_view text, std::string_view at);
[[nodiscard]] core::Result<records::CommentRecord> edit_comment_by_id(std::vector<records::WorkspaceIssue>& issues,
                                                                      std::string_view id, std::size_t index,
                                                                      std::string_view text);
[[nodiscard]] core::Result<records::CommentRecord> remove_comment_by_id(std::vector<records::WorkspaceIssue>& issues,
                                                                        std::string_view id, std::size_t index);
[[nodiscard]] core::Result<records::WorkspaceIssue> take_issue_by_id(std::vector<records::WorkspaceIssue>& issues,
                                                                     std::string_view id);

}  // namespace model::services::issues
