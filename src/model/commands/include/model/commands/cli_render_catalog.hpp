// Read-only catalogs of what the issues name (labels, files, references),
// each with its count, and the one-screen overview of the linked projects.
// Everything is printed to the caller's stream; nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/workspace_issue.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::commands {

struct CatalogEntry {
  std::string name;
  std::uint64_t count = 0;
  friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;
};

enum class RefList : unsigned char { Links, DependsOn };
enum class RefKind : unsigned char { Links, DependsOn, All };

// "<name> (<count>)" per entry, or `empty_message` when there is none.
void catalog_line(std::ostream& out, const std::vector<CatalogEntry>& entries, std::string_view empty_message);
// The title, then "  <name> (<count>)" per entry, or "  None".
void refs_section(std::ostream& out, std::string_view title, const std::vector<CatalogEntry>& entries);

// Every occurrence counted, in byte order of the name: labels ASCII
// lower-cased, file paths and references exactly as written.
[[nodiscard]] std::vector<CatalogEntry> collect_labels(std::span<const records::WorkspaceIssue> issues);
[[nodiscard]] std::vector<CatalogEntry> collect_files(std::span<const records::WorkspaceIssue> issues);
[[nodiscard]] std::vector<CatalogEntry> collect_refs(std::span<const records::WorkspaceIssue> issues, RefList which);

void cli_labels(std::ostream& out, const workspace::Workspace& workspace);
void cli_files(std::ostream& out, const workspace::Workspace& workspace);
void cli_refs(std::ostream& out, const workspace::Workspace& workspace, RefKind kind);

// Per linked project, in registry order: its counts and open work, or a
// notice when it cannot be loaded. A remote-only project is brought up to
// date in the cache clone first; a pull that failed is a line on `warnings`
// and the previous clone is read. Never fails; the projects are only read.
void cli_list_linked(std::ostream& out, std::ostream& warnings, const std::filesystem::path& root);

}  // namespace model::commands
