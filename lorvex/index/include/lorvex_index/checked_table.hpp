// What the binary tables beside the index (the look-up table, the term
// index) share: their large arrays are checked a block at a time, when a
// reader first touches a block, against a sum kept among their small
// sections, which are checked whole when a table opens; and a table is
// written whole to a new file that replaces the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lorvex {

inline constexpr std::size_t kTableBlock = std::size_t{64} << 10;

// A writer of a table's large arrays: calls its sink with their bytes in
// order, as often as it is called.
using TableEmitter = std::function<void(const std::function<void(std::string_view)>&)>;

// The sums of the blocks of what `emit` gives.
[[nodiscard]] std::vector<std::uint64_t> table_block_sums(const TableEmitter& emit);

// Writes `head` (the header and the small sections), then what `emit`
// gives, to `path` through a new file that replaces it; false (and nothing
// replaced) unless `total` bytes were written and committed.
[[nodiscard]] bool write_table_file(const std::filesystem::path& path, std::string_view head, const TableEmitter& emit,
                                    std::size_t total);

}  // namespace lorvex
