// Handlers of the read-only issue listings and the bulk document moves, and
// the conversion of their parsed query options into the model's issue query.
#pragma once

#include <filesystem>
#include <string>

#include "cli/records.hpp"
#include "model/render/issue_query.hpp"

namespace main_dispatch {

// Every option copied into the axis of the same meaning; each status word
// read with issue_status_marker, in the order given. Never fails.
[[nodiscard]] model::render::IssueQuery issue_query_from_args(const cli::IssueQueryArgs& args);
// The text, both label lists, the statuses and the document; every other
// axis left empty.
[[nodiscard]] model::render::IssueQuery bulk_query_from_args(const cli::BulkQueryArgs& args);

[[nodiscard]] int handle_list(const std::filesystem::path& root, const cli::cmd::List& args);
[[nodiscard]] int handle_show(const std::filesystem::path& root, const std::string& id);
[[nodiscard]] int handle_refs(const std::filesystem::path& root, cli::RefKind kind);
[[nodiscard]] int handle_files(const std::filesystem::path& root);
[[nodiscard]] int handle_labels(const std::filesystem::path& root);
[[nodiscard]] int handle_heatmap(const std::filesystem::path& root);
// `split` and `archive`: a move chosen by the bulk query alone; a bare
// `archive` selects the done issues.
[[nodiscard]] int handle_split_or_archive(const std::filesystem::path& root, const cli::BulkQueryArgs& query,
                                          const std::string& to, bool archive);

}  // namespace main_dispatch
