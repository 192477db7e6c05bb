#include "lorvex_index/store.hpp"

#include <algorithm>

#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "lorvex_index/worker_pool.hpp"

namespace lorvex {

core::Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  // The index is regenerable, so the rename alone is enough: no fsync.
  return core::write_file_atomic(path, bytes, {.mode = 0644, .sync = false});
}

namespace {

// The same bytes as core::to_pretty_json_text(items), with the elements
// written on several threads: the symbol and file lists of a large tree run
// to many megabytes. Each run of elements is written by a writer of its own
// inside an array it never closes, so the elements sit one level deep as in
// the whole document: the run's text is the document's from its first
// element on, with "[" for the run's separator.
template <class T>
std::string pretty_json_array(const std::vector<T>& items) {
  if (items.empty()) return "[]";
  constexpr std::size_t per_chunk = 256;
  const std::size_t chunks = (items.size() + per_chunk - 1) / per_chunk;
  std::vector<std::string> parts(chunks);
  auto write_chunk = [&](std::size_t c) {
    core::JsonWriter w;
    w.begin_array();
    const std::size_t end = std::min(items.size(), (c + 1) * per_chunk);
    for (std::size_t i = c * per_chunk; i < end; ++i) core::json_write_value(w, items[i]);
    parts[c] = w.take();  // "[\n  first,\n  second..."
    if (c == 0) parts[c].erase(0, 1);
    else parts[c][0] = ',';
  };
  parallel_for(chunks, write_chunk);
  std::size_t size = 3;
  for (const auto& p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& p : parts) out += p;
  out += "\n]";
  return out;
}

}  // namespace

std::string symbols_to_pretty_json(const std::vector<SymbolEntry>& symbols) { return pretty_json_array(symbols); }

std::string file_entries_to_pretty_json(const std::vector<FileEntry>& entries) { return pretty_json_array(entries); }

std::string project_index_to_pretty_json(const ProjectIndex& project) { return core::to_pretty_json_text(project); }

}  // namespace lorvex
