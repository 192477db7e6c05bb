// The project's public version in its version source file (a Cargo
// manifest, an npm manifest or a plain text file): reading it, checking and
// comparing versions, and the release bump.
//
// Reader and writer find the version line with one matcher, so a bump
// rewrites exactly the line `version get` reported. Every file a bump
// writes lies inside the workspace, and each is replaced atomically.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/version_records.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::releases {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const SemVer&) const = default;
};

struct LockfileUpdate {
  std::filesystem::path path;
  std::string snapshot;
  std::string new_text;
};

// The value of the version line `line` holds for the kind, or nothing.
// The one rule both the reader and the rewriter use.
[[nodiscard]] std::optional<std::string> match_version_line(records::VersionSourceKind kind, std::string_view line);

[[nodiscard]] core::Status set_version_source(workspace::Workspace& workspace, std::string_view source_file,
                                              std::string_view kind);
// The version source inside the workspace; a path leaving it, also through
// a symbolic link, is refused.
[[nodiscard]] core::Result<std::filesystem::path> resolve_version_source(const std::filesystem::path& root,
                                                                         std::string_view source_file);
[[nodiscard]] core::Result<std::string> load_version_config(const workspace::Workspace& workspace);
[[nodiscard]] core::Result<std::string> read_current_version(const std::filesystem::path& path,
                                                             records::VersionSourceKind kind);
[[nodiscard]] core::Result<SemVer> check_semver(std::string_view text);
[[nodiscard]] std::optional<std::vector<std::uint64_t>> parse_version_numbers(std::string_view text);
[[nodiscard]] core::Result<std::string> rewrite_version_text(const std::filesystem::path& path,
                                                             records::VersionSourceKind kind,
                                                             std::string_view new_version, std::string_view bytes);
[[nodiscard]] core::Result<std::string> cargo_package_name(std::string_view manifest);
[[nodiscard]] std::optional<std::string> rewrite_lock_entry(std::string_view lock, std::string_view package,
                                                            std::string_view current, std::string_view next);
[[nodiscard]] core::Result<std::optional<LockfileUpdate>> update_cargo_lockfile(const std::filesystem::path& source,
                                                                                records::VersionSourceKind kind,
                                                                                std::string_view current,
                                                                                std::string_view next);
[[nodiscard]] core::Result<std::string> version_bump(const workspace::Workspace& workspace, std::string_view target,
                                                     bool dry_run);

}  // namespace model::services::releases
