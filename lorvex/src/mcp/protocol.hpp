// The fixed texts agents read: the server's instructions, the navigation
// protocol that lorvex_brief hands out with a statement of whether this
// program is current with its source, and the navigation-ladder snippet that
// `lorvex install-protocol` and lorvex_install_protocol print.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/output.hpp"

namespace lorvex::mcp {

[[nodiscard]] std::string_view server_instructions();
[[nodiscard]] std::string_view navigation_protocol();
[[nodiscard]] std::string_view navigation_ladder_snippet();

// The commit this program was built from (40 hex digits; empty outside
// git) and the folder of that source tree.
[[nodiscard]] std::string_view build_commit();
[[nodiscard]] std::string_view build_source_path();
// "0.6.0+" and the build commit.
[[nodiscard]] std::string server_version();

struct BinaryCurrency {
  enum class Status : std::uint8_t { Current, Behind, Unknown } status = Status::Unknown;
  std::string build_commit;
  std::optional<std::string> main_tip;
  std::uint32_t commit_count = 0;  // Behind: how far the tip is ahead
  std::string remedy;              // Behind: how to replace the program
  std::string reason;              // Unknown: why nothing could be compared
};

// Compares the build commit with the source checkout's `main` branch
// through git (each call bounded in time).
[[nodiscard]] BinaryCurrency check_binary_currency(const std::filesystem::path& source, std::string_view build_commit);
// The trimmed standard output of `git -C <dir> <args...>`; none when git
// cannot start, fails, or says nothing.
[[nodiscard]] std::optional<std::string> git_output(const std::filesystem::path& dir,
                                                    const std::vector<std::string>& args);
// The protocol followed by the binary-currency section.
[[nodiscard]] std::string brief_text(const BinaryCurrency& currency);
// The brief for this program.
[[nodiscard]] std::string current_brief();

// `lorvex install-protocol`: the snippet, unchanged.
void run_install_protocol(Output& out);

}  // namespace lorvex::mcp
