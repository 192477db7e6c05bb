// The one field-edit operation behind the `edit` command and the agent edit
// and resolve tools: explicit field options for one issue, references checked
// against the workspace, the change applied through update_issue and the
// owner through set_issue_owner, then one save.
//
// Text options may come from files only on the command line: an agent tool
// call that names a file is refused, so a remote caller can never make the
// program read a path of its choosing.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::commands {

enum class EditSurface : unsigned char { CommandLine, AgentTool };

// Every field optional; list options are comma-separated texts.
struct EditOptions {
  std::optional<std::string> title;
  std::optional<std::filesystem::path> title_file;
  std::optional<std::string> status;
  std::optional<std::string> labels;
  std::optional<std::string> files;
  std::optional<std::string> links;
  std::optional<std::string> depends_on;
  std::optional<std::string> decisions;
  std::optional<std::string> description;
  std::optional<std::filesystem::path> description_file;
  std::optional<std::string> resolution;
  std::optional<std::filesystem::path> resolution_file;
  std::optional<std::string> file;
  std::optional<std::string> owner;  // empty clears the owner
};

struct EditOutcome {
  std::string id;
  std::vector<std::string> warnings;
  bool tier_invalidated = false;
  // Labels the store's registry lacks, left out of the edit as filing
  // leaves them out.
  std::vector<std::string> stripped_labels;
  friend bool operator==(const EditOutcome&, const EditOutcome&) = default;
};

// Inline text or the whole file (command line only); `warn` gets the
// literal-\n warning.
[[nodiscard]] core::Result<std::optional<std::string>> read_text_field_arg(
    std::string_view field, const std::optional<std::string>& inline_text,
    const std::optional<std::filesystem::path>& file, EditSurface surface, std::ostream& warn);

// Changes the workspace and saves it, on success only.
[[nodiscard]] core::Result<EditOutcome> cli_edit(workspace::Workspace& workspace, std::string_view id,
                                                 const EditOptions& options, EditSurface surface, std::ostream& warn);

// {"id", "warnings" (left out when empty), "tier_invalidated",
// "stripped_labels" (left out when empty)}.
[[nodiscard]] core::Json edit_result_json(const EditOutcome& outcome);

}  // namespace model::commands
