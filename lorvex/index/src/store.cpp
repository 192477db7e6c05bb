#include "lorvex_index/store.hpp"

#include "core/fs.hpp"
#include "core/json_read.hpp"

namespace lorvex {

core::Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  // The index is regenerable, so the rename alone is enough: no fsync.
  return core::write_file_atomic(path, bytes, {.mode = 0644, .sync = false});
}

std::string symbols_to_pretty_json(const std::vector<SymbolEntry>& symbols) {
  return core::to_pretty_json_text(symbols);
}

std::string project_index_to_pretty_json(const ProjectIndex& project) { return core::to_pretty_json_text(project); }

}  // namespace lorvex
