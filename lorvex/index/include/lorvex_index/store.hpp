// Writing index files. Readers (queries, MCP tools, kavel) may run while the
// generator or the incremental refresh rewrites the index, so every file is
// replaced in one rename: a reader sees the old file or the new one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex {

// Writes `bytes` to a new temporary file in the target's folder (created
// exclusively, never through a link) and renames it over `path`. On failure
// the temporary file is removed and the target is untouched; the folder must
// exist.
[[nodiscard]] core::Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// The text of symbols.json, files.json and project.json: two-space pretty
// JSON, no newline after the last bracket.
[[nodiscard]] std::string symbols_to_pretty_json(const std::vector<SymbolEntry>& symbols);
[[nodiscard]] std::string file_entries_to_pretty_json(const std::vector<FileEntry>& entries);
[[nodiscard]] std::string project_index_to_pretty_json(const ProjectIndex& project);

// Writes symbols_to_pretty_json(symbols) to `path` as write_file_atomic
// does, putting each part of the text into the file as soon as it is
// serialised: the file's writing overlaps its serialisation, and the whole
// text is never held in memory at once.
[[nodiscard]] core::Status write_symbols_file(const std::filesystem::path& path,
                                              const std::vector<SymbolEntry>& symbols);
// The same for records kept elsewhere, listed in order.
[[nodiscard]] core::Status write_symbols_file(const std::filesystem::path& path,
                                              const std::vector<SymbolEntry*>& symbols);
// files.json, streamed the same way.
[[nodiscard]] core::Status write_file_entries_file(const std::filesystem::path& path,
                                                   const std::vector<FileEntry>& entries);

// Rewrites the symbols.json at `path` without the entries whose `file` is
// one of `files` and with `added` appended after the rest, as the refresh of
// a few files does: the kept entries keep their order and their bytes. The
// file is never parsed when it is laid out as write_symbols_file writes it
// (its entries are found by their "file" lines and copied over as they
// stand); otherwise it is read, filtered and written whole, with the same
// text. Failures: "Cannot read symbols.json: <error>", "Cannot parse
// symbols.json: <error>", "Cannot write symbols.json: <error>".
[[nodiscard]] core::Status replace_symbols_of_files(const std::filesystem::path& path,
                                                    const std::vector<std::string>& files,
                                                    const std::vector<SymbolEntry>& added);

}  // namespace lorvex
