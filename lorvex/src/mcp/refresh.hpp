// The pre-call hook: the hub's `root` rule, then an index brought up to date
// before a tool reads it, so no agent is answered from an index that lags
// behind the sources. A few changed files are re-indexed in place; anything
// more (new or removed files, a changed lorvex.toml) is a full generate.
// Refreshes of one root are serialised, within the process and across
// processes, and the freshness is asked again once the lock is held, so two
// calls never both rewrite the index and a refresh never records a hash
// for bytes other than those it extracted the symbols from.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lorvex_index/symbols.hpp"
#include "mcp/tool_call.hpp"

namespace lorvex::mcp {

inline constexpr std::string_view kHubRootMissing =
    "Universal LORVEX hub calls require an explicit absolute directory `root`; lorvex_brief may omit it.";
inline constexpr std::string_view kHubRootInvalid = "root must be an existing absolute directory path";

// What one server keeps between calls to spare the check of the index
// against the tree: a watch on each root it checked (a few at most), and
// whether the root was found fresh since the watch last heard a change. A
// call on a root whose watch heard nothing since then walks nothing. Where
// no watch can be made (the kernel's watches ran out, a network file
// system), every call checks the tree as before.
class FreshnessWatches {
 public:
  FreshnessWatches();
  ~FreshnessWatches();
  FreshnessWatches(const FreshnessWatches&) = delete;
  FreshnessWatches& operator=(const FreshnessWatches&) = delete;

 private:
  friend std::optional<ToolError> before_tool_call(bool, const fs::path&, std::string_view, const Json&,
                                                   FreshnessWatches*);
  struct Root;
  Root* root(const fs::path& root);
  struct State;
  std::unique_ptr<State> state_;
};

// None to let the tool run; else the answer that replaces it (-32602 for the
// hub rule, -32603 for a failed refresh). With `watches`, a root unchanged
// since its last check is not checked again.
[[nodiscard]] std::optional<ToolError> before_tool_call(bool hub, const fs::path& default_root, std::string_view tool,
                                                        const Json& arguments, FreshnessWatches* watches = nullptr);

// The whole generate, as lorvex_generate runs it with no arguments.
[[nodiscard]] core::Status regenerate_index_captured(const fs::path& root);

}  // namespace lorvex::mcp
