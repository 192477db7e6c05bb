// The shell guard: ripgrep shims that ask the agent guard before running the
// real rg, and the managed profile block that puts the shim folder first on
// PATH. Paths written into these scripts are quoted for their shell; a path
// that cannot be quoted safely (a line break, or a double quote in rg.cmd) is
// refused.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/error.hpp"

namespace mcp_dravel {

struct ShimInstalled {
  std::filesystem::path shim;
  std::filesystem::path real_ripgrep;
};
struct ShimNotFound {
  std::string program;  // "rg" or "rg.exe"
};
// Installed, not found, or an error text.
using ShimOutcome = std::variant<ShimInstalled, ShimNotFound, std::string>;

[[nodiscard]] core::Result<std::string> render_sh_shim(std::string_view app, std::string_view guard);
[[nodiscard]] core::Result<std::string> render_cmd_shim(std::string_view app, std::string_view guard);
[[nodiscard]] core::Result<std::string> render_profile_path_block(std::string_view app, std::string_view shim_dir);

// Byte range [begin, end) of the app's managed block, with the line feed
// after the end marker when there is one.
[[nodiscard]] std::optional<std::pair<std::size_t, std::size_t>> find_managed_block(std::string_view text,
                                                                                   std::string_view app);

// Rewrites the profile atomically (a symbolic link is followed, so the file
// it names is rewritten) and keeps the previous content beside it as
// "<file>.<app>-shell-guard.bak".
[[nodiscard]] core::Status install_profile_path_block(const std::filesystem::path& profile, std::string_view app,
                                                      std::string_view shim_dir);
[[nodiscard]] core::Status remove_profile_path_block(const std::filesystem::path& profile, std::string_view app);

// `path_value` is a PATH text (":"-separated); empty entries and entries
// naming the shim folder are skipped.
[[nodiscard]] std::optional<std::filesystem::path> find_real_ripgrep(std::optional<std::string_view> path_value,
                                                                     const std::filesystem::path& shim_dir,
                                                                     std::string_view program);

[[nodiscard]] ShimOutcome write_sh_shim(const std::filesystem::path& shim_dir, std::string_view app,
                                        const std::filesystem::path& guard);
[[nodiscard]] ShimOutcome write_cmd_shim(const std::filesystem::path& shim_dir, std::string_view app,
                                         const std::filesystem::path& guard);
[[nodiscard]] core::Status remove_sh_shim(const std::filesystem::path& shim_dir);
[[nodiscard]] core::Status remove_cmd_shim(const std::filesystem::path& shim_dir);

}  // namespace mcp_dravel
