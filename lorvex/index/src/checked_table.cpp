#include "lorvex_index/checked_table.hpp"

#include <algorithm>

#include "core/fnv.hpp"
#include "core/fs.hpp"

namespace lorvex {

std::vector<std::uint64_t> table_block_sums(const TableEmitter& emit) {
  std::vector<std::uint64_t> sums;
  std::string block;
  block.reserve(kTableBlock);
  emit([&](std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t take = std::min(bytes.size(), kTableBlock - block.size());
      block.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (block.size() == kTableBlock) {
        sums.push_back(core::fnv1a64_words(block));
        block.clear();
      }
    }
  });
  if (!block.empty()) sums.push_back(core::fnv1a64_words(block));
  return sums;
}

bool write_table_file(const std::filesystem::path& path, std::string_view head, const TableEmitter& emit,
                      std::size_t total) {
  auto file = core::AtomicFile::create(path, {.mode = 0644, .sync = false, .exchange = true});
  if (!file) return false;
  std::size_t written = 0;
  auto write = [&](std::string_view bytes) {
    if (written == SIZE_MAX) return;
    if (file->write(bytes)) written += bytes.size();
    else written = SIZE_MAX;
  };
  write(head);
  emit(write);
  return written == total && file->commit();
}

}  // namespace lorvex
