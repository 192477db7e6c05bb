// Handlers of the issue editing, people and lint commands.
#pragma once

#include <filesystem>
#include <string>

#include "cli/records.hpp"

namespace main_dispatch {

// Declares the entry points for the commands that edit, move, link and check issues, one function
// per command. Each takes the workspace root first and returns an int marked nodiscard, so a
// caller that drops the result draws a compiler warning. Commands with few inputs take plain
// strings, flags or paths, while the others receive a record from the cli namespace.
[[nodiscard]] int handle_shelve(const std::filesystem::path& root, const std::string& id, const std::string& reason);
[[nodiscard]] int handle_decline(const std::filesystem::path& root, const std::string& id, const std::string& reason);
// The id, the replacement and the reason share one type, so swapped arguments still compile;
// callers must keep this order.
[[nodiscard]] int handle_supersede(const std::filesystem::path& root, const std::string& id,
                                   const std::string& replacement, const std::string& reason);
[[nodiscard]] int handle_delete(const std::filesystem::path& root, const std::string& id, bool force);
// The old id comes before the new one, and the compiler cannot catch a swap.
[[nodiscard]] int handle_rename_id(const std::filesystem::path& root, const std::string& old_id,
                                   const std::string& new_id);
[[nodiscard]] int handle_comment(const std::filesystem::path& root, const cli::CommentArgs& args);
[[nodiscard]] int handle_people(const std::filesystem::path& root, const cli::PeopleArgs& args);
[[nodiscard]] int handle_lint(const std::filesystem::path& root, bool strict);
[[nodiscard]] int handle_edit(const std::filesystem::path& root, const cli::cmd::Edit& args);
[[nodiscard]] int handle_decompose(const std::filesystem::path& root, const cli::cmd::Decompose& args);
[[nodiscard]] int handle_link(const std::filesystem::path& root, const cli::cmd::Link& args);
[[nodiscard]] int handle_relink(const std::filesystem::path& root, const std::string& key,
                                 const std::filesystem::path& path);
[[nodiscard]] int handle_backup(const std::filesystem::path& root, const cli::BackupArgs& args);
[[nodiscard]] int handle_doctor(const std::filesystem::path& root, bool fix);
[[nodiscard]] int handle_move(const std::filesystem::path& root, const cli::cmd::Move& args);
[[nodiscard]] int handle_new(const std::filesystem::path& root, const cli::cmd::New& args);

}  // namespace main_dispatch
