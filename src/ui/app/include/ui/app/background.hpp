// The two store writes that run on threads of their own so the window never
// waits for them: the commit of a plan pick (only the newest pick of quick
// successive ones is written) and the one-time repair of issue timestamps
// when a dashboard opens. Both own copies of what they write.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/workspace/workspace.hpp"
#include "ui/app/dashboard_state.hpp"

namespace ui::app {

// Lines for standard error, or for the toast of the window that asked.
using CommitReport = std::function<void(std::string)>;

// The pick counter: every pick takes the next value.
[[nodiscard]] std::uint64_t next_plan_pick();
// Thread body: under the process-wide pick lock, and only while `pick` is
// still the newest, makes `active_plan_id` (none: the Backlog root) the
// active plan of the stored plan state as it is now, and commits. Only the
// choice is written, so plan edits made meanwhile by others are kept.
// Failures: "Plan picker save failed: {}", "Plan picker store commit failed: {}".
void commit_plan_picker_change(const std::filesystem::path& root, std::optional<std::string> active_plan_id,
                               std::uint64_t pick, const CommitReport& report);

// The issues `issues` would change when stamped with `now` (ids, in order).
[[nodiscard]] std::vector<std::string> issues_needing_timestamps(
    const std::vector<model::records::WorkspaceIssue>& issues, const std::string& now);
// Thread body: stamps exactly the listed issues, each as the store holds it
// now, with `now`, and commits; an issue that no longer needs it (or is
// gone) is left alone. "Timestamp repair failed: {}" on a failure.
void commit_normalized_issues(const std::filesystem::path& root, const std::vector<std::string>& issue_ids,
                              const std::string& now, const CommitReport& report);

// The dashboard's effect: once per dashboard, stamps the issues missing
// their times in the window at once and writes them in the background.
void normalize_timestamps_effect(const Dashboard& d, const CommitReport& report);

// Starts `body` on a detached thread that the process keeps count of.
void run_background_commit(std::function<void()> body);
// Waits until every background commit started so far has ended, up to
// `limit`; true when none is left (tests and the window's close).
bool wait_for_background_commits(std::chrono::milliseconds limit);

}  // namespace ui::app
