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

// The pretty text of one array element as it stands inside the top-level
// array: every line after the first moves in by one level. Escaped strings
// hold no raw line break, so every "\n" of the element text is a layout one.
template <class T>
void append_element(std::string& out, const T& value) {
  core::JsonWriter w;
  core::json_write_value(w, value);
  const std::string text = w.take();
  std::size_t from = 0;
  for (auto nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    out.append(text, from, nl + 1 - from);
    out += "  ";
    from = nl + 1;
  }
  out.append(text, from, std::string::npos);
}

// The same bytes as core::to_pretty_json_text(items), with the elements
// written on several threads: the symbol and file lists of a large tree run
// to many megabytes.
template <class T>
std::string pretty_json_array(const std::vector<T>& items) {
  if (items.empty()) return "[]";
  constexpr std::size_t per_chunk = 256;
  const std::size_t chunks = (items.size() + per_chunk - 1) / per_chunk;
  std::vector<std::string> parts(chunks);
  auto write_chunk = [&](std::size_t c) {
    std::string& out = parts[c];
    const std::size_t end = std::min(items.size(), (c + 1) * per_chunk);
    for (std::size_t i = c * per_chunk; i < end; ++i) {
      out += i == 0 ? "\n  " : ",\n  ";
      append_element(out, items[i]);
    }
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
