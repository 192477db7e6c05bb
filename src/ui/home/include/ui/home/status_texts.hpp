// The plain words the Home page uses for how safe a project is: where its
// history lives, what an agent must do when this computer cannot simply
// catch up, the durability chip of the top bar, the texts of the update
// details overlay, the footer's agent setup word, and the page script that
// copies a message to the clipboard. Pure: no disk, no network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/store_remote.hpp"
#include "git/sync_choices.hpp"
#include "model/services/lifecycle/coordination.hpp"
#include "model/store/local_files.hpp"
#include "model/workspace/store_sync_background.hpp"

namespace ui::home {

// 0 NoHistory, 1 NotBackedUp, 2 NotBackedUpYet, 3 BackupUnconfirmed,
// 4 BackedUp; every value of 4 or more has nothing to report.
enum class BackupKind : std::uint8_t { NoHistory, NotBackedUp, NotBackedUpYet, BackupUnconfirmed, BackedUp };
inline constexpr std::uint8_t kBackupKindUnknown = 255;  // before the first refresh

using CodeBranchFacts = git::CodeBranchSync;

// The Home page's durability snapshot, as the refresh task last read it.
struct HomeDurability {
  std::string state = "unverified";  // local, behind, pending, unverified, or any other word (current)
  CodeBranchFacts code_branch;
  model::workspace::PublishHealth publish_problem;  // Deferred: retrying {reason, attempts, stuck}
  std::uint8_t backup_kind = kBackupKindUnknown;
  std::vector<model::store::ProjectEntry> projects;
  std::uint32_t publication_count = 0;
  std::uint8_t publication_state = 3;
  friend bool operator==(const HomeDurability&, const HomeDurability&);
};

[[nodiscard]] std::string backup_status_text(BackupKind kind, std::string_view location);
[[nodiscard]] std::string sync_state_message(const CodeBranchFacts& facts);

enum class ChipTone : std::uint8_t { Ok, Pending, Attention };
[[nodiscard]] std::string_view chip_tone_word(ChipTone tone);  // "ok", "pending", "attention"
struct DurabilityChip {
  std::string label;
  ChipTone tone = ChipTone::Pending;
  std::string summary;
  friend bool operator==(const DurabilityChip&, const DurabilityChip&) = default;
};
[[nodiscard]] DurabilityChip durability_chip(const HomeDurability& durability);

// The update details overlay for the outcome of one update run.
struct UpdateDetailsText {
  std::string title;
  std::string summary;  // "{files}. {board}."
  std::string explain;
  friend bool operator==(const UpdateDetailsText&, const UpdateDetailsText&) = default;
};
[[nodiscard]] UpdateDetailsText update_details_text(const model::services::lifecycle::CoordinationOutcome& outcome);

// The project status overlay's advice when catching up is blocked.
[[nodiscard]] std::string_view blocked_reason(const CodeBranchFacts& facts);
[[nodiscard]] std::string_view agent_copy_text(const CodeBranchFacts& facts);

// The footer's word for the agent setup entries.
struct AgentSetupEntry {
  std::string scope;  // user, repository, both
  bool healthy = false;
  friend bool operator==(const AgentSetupEntry&, const AgentSetupEntry&) = default;
};
[[nodiscard]] std::string_view agent_setup_word(const std::vector<AgentSetupEntry>& entries);

// The page script that copies `text` to the clipboard. The text enters the
// script only as a JSON string literal that can neither end the string nor
// the script element (U+2028, U+2029 and "</" are escaped too).
[[nodiscard]] std::string clipboard_copy_script(std::string_view text);

// The result of the update-project run for the footer's status line.
struct BoardStatus {
  std::string text;
  std::optional<model::services::lifecycle::CoordinationOutcome> outcome;
};
// Finds the repository of `root` and runs one coordination pass there. Runs
// git: call it off the interface thread.
[[nodiscard]] BoardStatus board_status_task(const std::string& root);

}  // namespace ui::home
