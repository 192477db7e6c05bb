// Backups of a project and of user configuration files.
//
// A backup bundle is one git bundle holding every ref of the repository and
// the store ref, so code history and the issue store travel in one inert
// file. Configuration-file backups keep a copy of each agent-host file
// before setup rewrites it; those files may hold tokens, so the copies are
// private to the user (files 0600 in a 0700 folder).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace model::store {

// ---- configuration-file backups ----

enum class ConfigBackupOutcome { Copied, NotPresent, Failed };

struct ConfigBackupEntry {
  std::filesystem::path source;
  ConfigBackupOutcome outcome = ConfigBackupOutcome::NotPresent;
  std::filesystem::path copy;  // Copied
  std::string message;         // Failed: "cannot read it: {}" / "cannot write the copy: {}"
};

struct ConfigBackupRun {
  std::filesystem::path folder;
  std::vector<ConfigBackupEntry> entries;
};

inline constexpr std::string_view kConfigBackupManifestHeader =
    "Kavel saved these files before writing to them.\n"
    "They are never restored automatically. To undo a change, copy a file\n"
    "back over its original by hand.\n\n";

// RFC 3339 UTC with ':' replaced by '-' (2026-01-31T09-05-07.25Z).
[[nodiscard]] std::string config_backup_stamp(std::chrono::system_clock::time_point now);

// Copies each existing file into `<base>/<stamp>/` with a MANIFEST.txt.
// Never fails as a whole.
[[nodiscard]] ConfigBackupRun backup_files_before_write(const std::filesystem::path& base,
                                                        const std::vector<std::filesystem::path>& files);
[[nodiscard]] ConfigBackupRun backup_files_before_write_at(const std::filesystem::path& base,
                                                           const std::vector<std::filesystem::path>& files,
                                                           std::chrono::system_clock::time_point now);

// ---- backup bundles ----

struct GitRun {
  std::string text;  // standard output then standard error, untrimmed
  bool success = false;
};

struct BackupReport {
  std::filesystem::path path;
  std::vector<std::string> heads;
  std::string verify_detail;
  std::uint64_t size = 0;
  bool includes_store = false;
  bool verified = false;
};

struct RestoreReport {
  std::filesystem::path path;
  std::optional<std::string> head;
  bool store_ref_present = false;
  bool store_readable = false;
};

// `git -C <dir> <args>` under the local git time-out; "git {}: {}" when git
// cannot start or runs out of time.
[[nodiscard]] core::Result<GitRun> backup_git(const std::filesystem::path& dir, const std::vector<std::string>& args);
[[nodiscard]] core::Status bundle_create_all(const std::filesystem::path& root, const std::filesystem::path& bundle,
                                             bool add_store_ref);
[[nodiscard]] core::Result<std::vector<std::string>> bundle_list_heads(const std::filesystem::path& root,
                                                                       const std::filesystem::path& bundle);
[[nodiscard]] std::pair<bool, std::string> bundle_verify(const std::filesystem::path& dir,
                                                         const std::filesystem::path& bundle);
[[nodiscard]] bool backup_store_ref_exists(const std::filesystem::path& dir);

// "<project>-<yyyy-mm-dd>.bundle", then "-2" ... "-999" before ".bundle".
[[nodiscard]] core::Result<std::filesystem::path> free_bundle_path(const std::filesystem::path& folder,
                                                                   const std::string& project,
                                                                   const std::string& date);

[[nodiscard]] core::Result<BackupReport> create_backup_bundle(const std::filesystem::path& workspace,
                                                              const std::filesystem::path& folder);
[[nodiscard]] core::Result<RestoreReport> restore_backup_bundle(const std::filesystem::path& bundle,
                                                                const std::filesystem::path& folder);

// The command line's lines for a created and a restored backup; the
// returned exit status fails a bundle that lacks the store or did not verify,
// and a restore whose store is not readable.
int print_backup_created(const BackupReport& report, std::ostream& out, std::ostream& err);
int print_backup_restored(const RestoreReport& report, std::ostream& out);

}  // namespace model::store
