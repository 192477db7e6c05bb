// Outside evidence that may accompany a land, and is never a gate: the
// change-verification tool's artifact `pellisk-verification.json` in an
// execution worktree, and a verification signal an external verifier left
// for one tree at `.kavel/verification/<tree id>.json`. Every failure to read
// either becomes a state or an absence, never an error.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace model::services::lifecycle {

enum class PelliskStamp : unsigned char { Cleared, Findings, NotRun };
enum class PelliskFamilyStatus : unsigned char { Ran, Skipped, Error };

struct PelliskFamilyEvidence {
  PelliskFamilyStatus status = PelliskFamilyStatus::Ran;
  std::uint64_t finding_count = 0;
  friend bool operator==(const PelliskFamilyEvidence&, const PelliskFamilyEvidence&) = default;
};

// newly_dead, blast_radius, contract_drift, surface_delta, policy_ratchet.
inline constexpr std::array<std::string_view, 5> kPelliskFamilyNames{"newly_dead", "blast_radius", "contract_drift",
                                                                     "surface_delta", "policy_ratchet"};
using PelliskFamilies = std::array<PelliskFamilyEvidence, 5>;

inline constexpr std::string_view kPelliskSchemaV1 = "pellisk.verification.v1";
inline constexpr std::string_view kPelliskArtifactName = "pellisk-verification.json";

// The verdict on one read: Recorded {schema_version, stamp, families},
// Missing, Malformed {detail} or UnsupportedVersion {schema_version}.
struct PelliskVerification {
  enum class State : unsigned char { Recorded, Missing, Malformed, UnsupportedVersion };
  State state = State::Missing;
  std::string schema_version;  // Recorded, UnsupportedVersion
  PelliskStamp stamp = PelliskStamp::Cleared;
  PelliskFamilies families{};
  std::string detail;  // Malformed
  friend bool operator==(const PelliskVerification&, const PelliskVerification&) = default;
};

[[nodiscard]] std::string_view pellisk_state_word(PelliskVerification::State state);

// The artifact of `folder` (Missing without one).
[[nodiscard]] PelliskVerification read_completion_evidence(const std::optional<std::filesystem::path>& folder);
// "pellisk cleared: newly_dead=0 ... (advisory)", "pellisk missing: advisory
// evidence gap", ...
[[nodiscard]] std::string completion_evidence_line(const PelliskVerification& verdict);
// The stored form: compact, "state" first, then the variant's fields.
[[nodiscard]] std::string completion_evidence_json(const PelliskVerification& verdict);
// The same members as a JSON value (for the MCP results).
[[nodiscard]] core::Json completion_evidence_value(const PelliskVerification& verdict);
// Reads a stored form back; anything unreadable is Malformed "recorded
// completion evidence is malformed".
[[nodiscard]] PelliskVerification parse_completion_evidence(std::string_view text);

// The tree of the folder's HEAD, or none.
[[nodiscard]] std::optional<std::string> head_tree_id(const std::filesystem::path& folder);

struct VerificationSignal {
  std::string verdict;
  std::string verifier;
  std::string tree_sha;
  std::optional<std::string> recorded_at;
  std::optional<std::string> detail;
  friend bool operator==(const VerificationSignal&, const VerificationSignal&) = default;
};

// The signal recorded for the current HEAD tree of `checkout`, read from the
// workspace's `.kavel/verification/`; a record for another tree is stale and
// ignored.
[[nodiscard]] std::optional<VerificationSignal> verification_signal_for_head(
    const std::optional<std::filesystem::path>& checkout, const std::optional<std::filesystem::path>& workspace_root);

}  // namespace model::services::lifecycle
