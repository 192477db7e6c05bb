// Issue and decision ids: "<PREFIX>-<number>", the number with at least two
// digits. A new id follows the highest number the workspace already uses for
// its prefix; within one process a per-workspace counter keeps ids handed out
// before their issues reach the store from repeating, and across processes
// the allocation also counts the issue shards on disk under the workspace
// save lock (the save then refuses an id that another process stored first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace model {

struct Workspace;

// ASCII letters of `category`, upper-cased, the first four; "ISS" when none.
[[nodiscard]] std::string default_issue_category(std::string_view category);

// Trimmed text split at its first '-': one to four ASCII upper-case letters,
// then ASCII digits fitting in 32 bits. A leading '+' before the digits is
// accepted. None otherwise.
[[nodiscard]] std::optional<std::pair<std::string, std::uint32_t>> parse_issue_id(std::string_view text);

// "ISS-01", "ISS-100".
[[nodiscard]] std::string format_issue_id(std::string_view prefix, std::uint32_t number);

// The next issue id for `category`. Fails with "Failed to lock session ID
// counters" when the counter table is unusable, and with "No issue number
// left for prefix <P>" once every 32-bit number is taken.
[[nodiscard]] core::Result<std::string> next_issue_id(const Workspace& workspace, std::string_view category);

// The next "DEC-NN" after the workspace's decisions.
[[nodiscard]] std::string next_decision_id(const Workspace& workspace);

}  // namespace model
