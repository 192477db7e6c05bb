// The command handlers. Each takes the workspace root (or, for the commands
// that run before a workspace is chosen, the raw path) and its parsed
// arguments, prints its results itself and returns the exit code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/records.hpp"
#include "core/error.hpp"
#include "model/store/store_sync.hpp"

namespace main_dispatch {

// A command whose service is not part of this build: one error line, exit 1.
[[nodiscard]] int not_available(std::string_view word);

[[nodiscard]] int handle_help(const cli::HelpArgs& args);
[[nodiscard]] int handle_init(const std::filesystem::path& path);
[[nodiscard]] int handle_reinstall(const std::filesystem::path& package);
[[nodiscard]] int handle_resolve_store(const std::filesystem::path& root, const std::optional<std::string>& side);
[[nodiscard]] int handle_migrate_stores(const std::filesystem::path& root, bool all, bool yes);

// The commit of the working store after a store change, and its publishing
// (the gate's notes are printed); a failed commit is handed back unprinted,
// for the caller to say what it means for its change.
[[nodiscard]] core::Result<model::store::StorePublish> commit_store_mutation(const std::filesystem::path& root);
// What publishing a change came to, when it is not simply published: one
// line, after the notes of the renumberings made meanwhile.
void report_store_publish(const model::store::StorePublish& published);

// Routes a command that needs a workspace to its handler.
[[nodiscard]] int dispatch_command(const std::filesystem::path& root, const cli::CliCommand& command);

}  // namespace main_dispatch
