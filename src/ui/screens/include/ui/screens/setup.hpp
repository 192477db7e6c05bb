// The project set-up as the set-up screen runs and reports it: the history
// choice, the agent-host registration the desktop uses (the repository's
// agent tool files as `kavel enable` writes them, and the store found,
// fetched from the remote or created), the job on a worker thread, and the
// outcome as one-sentence lines, one per step, in the order they ran.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/workspace/project_setup.hpp"

namespace ui::screens {

struct AskHistory {};
struct CreateRepository {
  bool commit_existing = false;
  // What the first commit takes (shown before it is made).
  std::vector<std::string> first_commit;
};
struct WithoutHistory {};
using HistoryChoice = std::variant<AskHistory, CreateRepository, WithoutHistory>;

struct SetupScreenReport {
  std::vector<std::string> lines;
  std::optional<std::filesystem::path> project_folder;
  std::optional<std::string> error;
  friend bool operator==(const SetupScreenReport&, const SetupScreenReport&) = default;
};

inline constexpr const char* kSetupLost = "setup did not finish";

[[nodiscard]] SetupScreenReport build_setup_report(const model::workspace::SetupOutcome& outcome);

// `kavel enable`'s repository files and the store step after it.
class EnableAgentHost final : public model::workspace::AgentHostRegistration {
 public:
  [[nodiscard]] core::Result<std::vector<model::workspace::AgentFileResult>> enable_repository(
      const std::filesystem::path& repository) override;
  [[nodiscard]] model::workspace::StoreSetupOutcome resolve_adapter_root(const std::filesystem::path& folder) override;
};

// The set-up itself (runs git and writes files: call it off the UI thread).
[[nodiscard]] model::workspace::SetupOutcome run_project_setup(const std::filesystem::path& folder,
                                                               bool create_anyway, const HistoryChoice& choice);

// The store of a folder opened without one, looked for before anything is
// offered: here, brought in from the remote, none, or a remote that could
// not give it. Runs git: off the UI thread.
struct StoreFound {};
struct NoStore {};
struct StoreUnreachable {
  std::string message;
};
using ProjectCheckResult = std::variant<StoreFound, NoStore, StoreUnreachable>;
[[nodiscard]] ProjectCheckResult check_project_store(const std::filesystem::path& folder);

}  // namespace ui::screens
