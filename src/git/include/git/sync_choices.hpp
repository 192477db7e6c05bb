// The code branch beside the store: clean or not, ahead or behind its
// upstream, and what should happen next. An agent may fast-forward on its
// own; when unsaved work meets newer shared work the decision is a
// person's, offered as plain-language options with the git steps each
// stands for. Nothing here runs those steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace git {

struct SyncOption {
  std::string id;
  std::string label;
  std::string consequence;
  std::vector<std::string> git_steps;
  friend bool operator==(const SyncOption&, const SyncOption&) = default;
};

struct SyncDecision {
  std::string question;
  std::string recommended;
  std::vector<SyncOption> options;
  friend bool operator==(const SyncDecision&, const SyncDecision&) = default;
};

struct CodeBranchSync {
  std::optional<std::string> branch;
  std::optional<std::string> upstream;
  bool clean = true;
  bool dirty = false;
  // What makes the tree dirty: the first kDirtyPathsShown paths git status
  // names outside .kavel/, in its order, and how many there are in all.
  std::vector<std::string> dirty_paths;
  std::size_t dirty_count = 0;
  std::optional<std::uint32_t> ahead_by;
  std::optional<std::uint32_t> behind_by;
  bool diverged = false;
  bool fast_forward_possible = false;
  std::string agent_action = "none";  // none, fast_forward, investigate, ask_human
  std::optional<SyncDecision> decision;
};

inline constexpr std::size_t kDirtyPathsShown = 25;

[[nodiscard]] CodeBranchSync sync_conflict_choices(const std::optional<std::filesystem::path>& dir);

}  // namespace git
