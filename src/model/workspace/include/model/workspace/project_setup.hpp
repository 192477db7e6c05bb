// Project set-up: turns a folder a person picked into a project kavel can
// open. It makes sure of a git repository (or, when asked, does without),
// writes the repository's agent tool files, makes sure of an issue store,
// optionally makes the first commit, and saves the folder in the person's
// project library. It prints nothing and asks nothing: every choice is an
// argument and every result, failures included, comes back in the outcome.
// Steps already done stay done after a later failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace model::workspace {

// What to do about history when the folder is not inside a repository:
// 0 and 3 make a repository and commit nothing, 1 makes one and commits
// everything as "Initial commit", 2 changes nothing, 4 and above set the
// project up without git. Ignored inside an existing repository.
using SetupHistoryChoice = std::uint32_t;

struct SetupHistory {
  enum class Kind : std::uint8_t { Committed, Initialized, CommitFailed, AlreadyRepository, NoRepository };
  Kind kind = Kind::NoRepository;
  std::string detail;  // Committed: the short hash; CommitFailed: why

  friend bool operator==(const SetupHistory&, const SetupHistory&) = default;
};

struct StoreSetupOutcome {
  enum class Kind : std::uint8_t { AlreadyPresent, Created, Failed, RemoteUnreachable };
  Kind kind = Kind::AlreadyPresent;
  std::string detail;  // Created: the folder; Failed / RemoteUnreachable: the error

  friend bool operator==(const StoreSetupOutcome&, const StoreSetupOutcome&) = default;
};

struct LibraryOutcome {
  enum class Kind : std::uint8_t { Saved, NotSaved, Failed };
  Kind kind = Kind::Saved;
  std::string error;

  friend bool operator==(const LibraryOutcome&, const LibraryOutcome&) = default;
};

// One file the agent registration wrote or left, and what happened to it.
struct AgentFileResult {
  std::string file;
  std::string outcome;

  friend bool operator==(const AgentFileResult&, const AgentFileResult&) = default;
};

struct SetupReport {
  SetupHistory history;
  std::string folder;
  std::vector<AgentFileResult> agent_files;  // empty without a repository
  LibraryOutcome library;
  StoreSetupOutcome store;

  friend bool operator==(const SetupReport&, const SetupReport&) = default;
};

struct NotInRepository {
  std::string folder;
};
struct SetupFailed {
  std::string error;
};
using SetupOutcome = std::variant<NotInRepository, SetupFailed, SetupReport>;

// The agent-host registration the job relies on.
class AgentHostRegistration {
 public:
  virtual ~AgentHostRegistration() = default;
  // Writes the repository's agent tool files; the per-file results.
  [[nodiscard]] virtual core::Result<std::vector<AgentFileResult>> enable_repository(
      const std::filesystem::path& repository) = 0;
  // Makes sure a store exists for the folder, fetching the store ref from
  // the remote before starting a new one.
  [[nodiscard]] virtual StoreSetupOutcome resolve_adapter_root(const std::filesystem::path& folder) = 0;
};

// What this build has: it writes no agent files and reports so in the
// file list, and starts no store it cannot first look for on the remote:
// a folder that already has a store is AlreadyPresent, any other is Failed
// with the not-available text (a forced new store is still possible).
class UnavailableAgentHost final : public AgentHostRegistration {
 public:
  static constexpr std::string_view kNotAvailable = "not available in this build";
  [[nodiscard]] core::Result<std::vector<AgentFileResult>> enable_repository(
      const std::filesystem::path& repository) override;
  [[nodiscard]] StoreSetupOutcome resolve_adapter_root(const std::filesystem::path& folder) override;
};

inline constexpr std::string_view kStoreReincludedText =
    "this folder's .gitignore re-includes .kavel/, and Kavel's store must never be committed, so nothing was "
    "committed. Remove that rule and make the first commit yourself.";

// The folder as canonical text when the file system can make it so, else
// unchanged; never with a verbatim prefix.
[[nodiscard]] std::string new_project_folder(const std::filesystem::path& path);
[[nodiscard]] LibraryOutcome record_setup_in_library(const std::filesystem::path& folder,
                                                     const StoreSetupOutcome& store);
[[nodiscard]] SetupOutcome register_new_project(const std::filesystem::path& repository_root, bool force_new_store,
                                                SetupHistory history, AgentHostRegistration& agents);
// With `first_commit` and choice 1, the first commit takes exactly those
// files (see first_commit_preview) instead of everything in the folder.
[[nodiscard]] SetupOutcome setup_project_folder(const std::filesystem::path& folder, bool force_new_store,
                                                SetupHistoryChoice choice, AgentHostRegistration& agents,
                                                const std::vector<std::string>* first_commit = nullptr);
// What a first commit of a folder outside every repository would hold, to
// show before it is made: the files git would add (nothing its ignore rules
// leave out, nothing under .kavel/), and the .gitignore the set-up writes.
[[nodiscard]] core::Result<std::vector<std::string>> first_commit_preview(const std::filesystem::path& folder);
// With the registration this build has.
[[nodiscard]] SetupOutcome setup_project_folder(const std::filesystem::path& folder, bool force_new_store,
                                                SetupHistoryChoice choice);

}  // namespace model::workspace
