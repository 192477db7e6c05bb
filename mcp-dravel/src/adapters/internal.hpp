// Helpers shared by the adapter modules: reading a host's file as text,
// writing one whole file, and the Codex text forms.
#pragma once

#include <filesystem>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "toml/value.hpp"

namespace mcp_dravel::adapters {

enum class ReadState { Ok, Missing, Unreadable };

struct TextRead {
  ReadState state = ReadState::Missing;
  std::string text;   // ReadState::Ok
  std::string error;  // ReadState::Unreadable: the system's error text
};

// The file as UTF-8 text. Missing means nothing (or a non-folder ancestor)
// is at the path; a file that cannot be opened or read, or whose bytes are
// not valid UTF-8, is Unreadable and must never be taken for a missing one.
[[nodiscard]] TextRead read_text(const std::filesystem::path& path);

// Creates the parent folder with its ancestors ("failed to create {}: {}")
// and replaces the file with `bytes` ("failed to write {}: {}"). An existing
// file keeps its permission bits; a new one gets `new_mode`. A symbolic link
// is followed, so the file it names is rewritten and the link stays.
[[nodiscard]] core::Status write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                                            unsigned new_mode = 0644);
// "failed to create {}: {}" unless `dir` and its ancestors exist afterwards.
[[nodiscard]] core::Status create_folder(const std::filesystem::path& dir);

// The two document writers with the mode a new file gets: the user-level
// files hold bearer tokens, so they are created readable by their owner only.
[[nodiscard]] core::Status write_json_document(const std::filesystem::path& path, const core::Json& value,
                                               unsigned new_mode);
[[nodiscard]] core::Status write_toml_document(const std::filesystem::path& path, const toml::Value& table,
                                               unsigned new_mode);

// Text forms of the Codex tables.
[[nodiscard]] std::string codex_quote(std::string_view text);
[[nodiscard]] std::string codex_key(std::string_view name);
[[nodiscard]] std::string codex_approval_table_text(std::string_view name, std::string_view tool);

// Edits a Codex document as text: for each (server name, tables text) pair
// the server's tables are replaced in place by the text (an empty text
// removes them) or, when the file has none of its headers, the text is
// appended. The result must read back as `expected`; when it does not (a
// server written inline or under another header form), nothing is returned
// and the caller rewrites the document whole instead.
[[nodiscard]] std::optional<std::string> edit_codex_text(
    std::string_view text, const std::vector<std::pair<std::string, std::string>>& tables,
    const toml::Value& expected);

// Trimmed of Unicode white space at both ends.
[[nodiscard]] bool is_blank(std::string_view text);

}  // namespace mcp_dravel::adapters
