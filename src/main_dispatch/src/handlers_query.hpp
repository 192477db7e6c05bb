// Handlers of the read-only issue listings and the bulk document moves.
#pragma once

#include <filesystem>
#include <string>

#include "cli/records.hpp"

namespace main_dispatch {

[[nodiscard]] int handle_list(const std::filesystem::path& root, const cli::cmd::List& args);
[[nodiscard]] int handle_show(const std::filesystem::path& root, const std::string& id);
[[nodiscard]] int handle_refs(const std::filesystem::path& root, cli::RefKind kind);
[[nodiscard]] int handle_files(const std::filesystem::path& root);
[[nodiscard]] int handle_labels(const std::filesystem::path& root);
[[nodiscard]] int handle_heatmap(const std::filesystem::path& root);
// `split` and `archive`: a move chosen by the bulk query alone.
[[nodiscard]] int handle_split_or_archive(const std::filesystem::path& root, const cli::BulkQueryArgs& query,
                                          const std::string& to, bool archive);

}  // namespace main_dispatch
