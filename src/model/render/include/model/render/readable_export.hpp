// The readable export: a one-way, human-readable Markdown copy of a
// project's work, written outside the project as a ZIP file, a folder, or
// a single issues or ADR file. Nothing exported is ever read back, every
// file says so in its first line, nothing existing is overwritten, and a
// job that fails after creating its destination removes it again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.hpp"
#include "model/records/plan_records.hpp"
#include "model/records/project_store.hpp"
#include "model/workspace/workspace.hpp"

namespace model::render {

// The first line of every exported file (72 bytes, no line break).
inline constexpr std::string_view kReadableExportHeader =
    "<!-- Readable Kavel export. Editing this copy does not change Kavel. -->";

enum class ExportKind : unsigned char { Zip, Folder, IssuesFile, AdrFile };

struct ExportFile {
  std::string name;  // README.md, issues.md, adrs.md, project.md
  std::string content;
  friend bool operator==(const ExportFile&, const ExportFile&) = default;
};

// The four jobs: (project folder, destination chosen by the user).
[[nodiscard]] core::Status export_zip(const std::filesystem::path& project, const std::filesystem::path& destination);
[[nodiscard]] core::Status export_folder(const std::filesystem::path& project,
                                         const std::filesystem::path& destination);
[[nodiscard]] core::Status export_issues_file(const std::filesystem::path& project,
                                              const std::filesystem::path& destination);
[[nodiscard]] core::Status export_adr_file(const std::filesystem::path& project,
                                           const std::filesystem::path& destination);
[[nodiscard]] core::Status run_export(ExportKind kind, const std::filesystem::path& project,
                                      const std::filesystem::path& destination);

// Loads the project's snapshot (refusing a store with unreadable records)
// and renders README.md, issues.md, adrs.md and project.md in that order.
[[nodiscard]] core::Result<std::vector<ExportFile>> render_project_export(const std::filesystem::path& project);
[[nodiscard]] std::string render_readme_export();
[[nodiscard]] std::string render_issues_export(const workspace::Workspace& snapshot);
[[nodiscard]] std::string render_adrs_export(const workspace::Workspace& snapshot);
// Charter, plans, milestones, roadmap, version, people and epics; the plan
// and the charter come from the store the snapshot was read with.
[[nodiscard]] std::string render_project_details_export(const workspace::Workspace& snapshot,
                                                        const records::ProjectStore& store);

// Refuses a destination inside the project folder or inside the folder that
// owns its store (the primary checkout of a linked worktree), judged at the
// destination's nearest existing ancestor with every link resolved.
[[nodiscard]] core::Status check_export_outside_project(const std::filesystem::path& project,
                                                        const std::filesystem::path& destination);
// Writes a new file atomically; an existing file is refused, never replaced.
[[nodiscard]] core::Status write_export_file(const std::filesystem::path& destination, std::string_view label,
                                             std::string_view content);
[[nodiscard]] std::string export_create_error(std::string_view label, const std::filesystem::path& destination,
                                              std::error_code error);

void export_field_line(std::string& out, std::string_view label, std::string_view value);
void export_section(std::string& out, std::string_view title, std::string_view text);
void plan_entry_lines(std::string& out, const std::vector<records::PlanEntryStore>& entries);

// <home>/.kavel/backups; not created here.
[[nodiscard]] core::Result<std::filesystem::path> backups_dir();

}  // namespace model::render
