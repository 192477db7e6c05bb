// The durability event log: a machine-local journal of what a coordination
// cycle did to make a workspace's work durable (fetch, fast-forward, store
// reconciliation, atomic push), one compact JSON object per line in
// .kavel/durability-events.local.jsonl. Only history: every failure to read
// or write it is silent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/store_remote.hpp"

namespace git {

enum class DurabilityStep { Fetch, FastForwardMain, ReconcileStore, AtomicPush };
enum class DurabilityState { Started, Ok, Skipped, Refused, Failed };

struct DurabilityEvent {
  std::uint64_t cycle_id = 0;
  std::uint32_t seq = 0;
  DurabilityStep step = DurabilityStep::Fetch;
  DurabilityState state = DurabilityState::Started;
  std::string at;
  std::optional<std::string> ref_name;
  std::optional<std::string> from_sha;
  std::optional<std::string> to_sha;
  std::optional<std::string> detail;
  friend bool operator==(const DurabilityEvent&, const DurabilityEvent&) = default;
};

struct DurabilityEventTexts {
  std::optional<std::string> ref_name;
  std::optional<std::string> from_sha;
  std::optional<std::string> to_sha;
  std::optional<std::string> detail;
  DurabilityEventTexts& with_ref(std::string_view text) { ref_name = std::string(text); return *this; }
  DurabilityEventTexts& with_detail(std::string_view text) { detail = std::string(text); return *this; }
};

// One cycle's writer: its events share `cycle_id` and are ordered by `seq`.
struct DurabilityRecorder {
  std::filesystem::path root;
  std::uint64_t cycle_id = 0;
  std::uint32_t seq = 0;
  // A recorder for a cycle starting now (Unix milliseconds).
  [[nodiscard]] static DurabilityRecorder start(std::filesystem::path root);
};

inline constexpr std::size_t kDurabilityLogLimit = 200;

[[nodiscard]] std::filesystem::path durability_log_path(const std::filesystem::path& root);
void append_durability_event(DurabilityRecorder& recorder, DurabilityStep step, DurabilityState state,
                             DurabilityEventTexts texts);
[[nodiscard]] std::vector<DurabilityEvent> read_all_durability_events(const std::filesystem::path& root);
// The newest `limit` readable events, oldest first: the log is read from its
// end only as far as they reach. An unreadable line is skipped.
[[nodiscard]] std::vector<DurabilityEvent> read_durability_events(const std::filesystem::path& root, std::size_t limit);
// The compact JSON line of an event (no line feed), and its reverse.
[[nodiscard]] std::string durability_event_line(const DurabilityEvent& event);
[[nodiscard]] std::optional<DurabilityEvent> parse_durability_event(std::string_view line);

// The closing state and detail of a store step from the sync's result.
[[nodiscard]] std::pair<DurabilityState, std::string> store_step_closing(const core::Result<StoreSyncOutcome>& outcome);

}  // namespace git
