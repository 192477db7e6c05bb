// The language-server pass of `callers --lsp`: rust-analyzer is asked for the
// references of a symbol's Rust definitions, and the caller candidates it
// confirms come back as (path, line) pairs. It runs only when asked, never
// fails and prints nothing: a missing, slow or unhelpful server gives a
// smaller or empty set.
//
// The server is an outside program working on a repository that may not be
// trusted, so it is started with build scripts, procedural macros and the
// check on save turned off (none of the project's own code runs), each
// message it sends is capped in size, and every wait has a time limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lorvex_index/symbols.hpp"

namespace lorvex::query {

using LineKey = std::pair<std::string, std::uint64_t>;

// The largest message body read from the server.
inline constexpr std::size_t kMaxLspMessage = 64u << 20;

[[nodiscard]] std::set<LineKey> resolve_callers_with_lsp(const std::filesystem::path& root, const std::string& symbol,
                                                         const std::vector<const SymbolEntry*>& seeds,
                                                         const std::set<LineKey>& candidates);

// "file://" and the canonical path, spaces written as "%20"; empty when the
// path cannot be canonicalised.
[[nodiscard]] std::string file_uri(const std::filesystem::path& path);

}  // namespace lorvex::query
