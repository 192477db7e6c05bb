// The activity rail: the recent update cycles of this computer from its
// durability log, newest first, each step once with its final state, and
// the button that runs an update cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "git/durability.hpp"
#include "ui/view/element.hpp"

namespace ui::home {

struct ActivityRow {
  std::string tone;  // run, ok, skip, held, fail
  std::string glyph;
  std::string label;
  std::string detail;
  std::string when;
  friend bool operator==(const ActivityRow&, const ActivityRow&) = default;
};
struct ActivityCycle {
  std::uint64_t cycle_id = 0;
  std::string when;
  std::vector<ActivityRow> rows;
  friend bool operator==(const ActivityCycle&, const ActivityCycle&) = default;
};

// The age from `from` to `to`: "now", "{m}m", "{h}h", "{d}d"; empty when
// either does not read. A negative difference counts as 0.
[[nodiscard]] std::string compact_elapsed(std::string_view from, std::string_view to);
[[nodiscard]] std::string_view activity_label(git::DurabilityStep step, git::DurabilityState state);
[[nodiscard]] std::string activity_detail(const git::DurabilityEvent& event);
// Runs of one cycle id, newest run first, with ages against `now`.
[[nodiscard]] std::vector<ActivityCycle> activity_cycles(const std::vector<git::DurabilityEvent>& events,
                                                         std::string_view now);

// The rail panel. It reads no file: the shell hands it the cycles it last
// read off the interface thread.
[[nodiscard]] view::Element activity_rail(const std::vector<ActivityCycle>& cycles, bool updating,
                                          const std::function<void()>& on_update);

}  // namespace ui::home
