// The document registry: the Markdown files of the issue projection that
// issues are filed under, each known by the document id issue records store.
//
// `export_path` is read from the store, which travels between machines, so it
// is outside input: it is carried here unchanged, and anything that writes a
// file from it must go through resolve_export_path, which keeps the result
// inside the workspace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "toml/record.hpp"

namespace model::records {

inline constexpr std::string_view kIssueDocsFolder = "docs/issues/";

struct DocumentEntry {
  std::string document_id;
  std::string key;
  std::string export_path;
  std::string title;
  std::uint32_t sort_order = 0;
  std::optional<std::string> status_hint;
  friend bool operator==(const DocumentEntry&, const DocumentEntry&) = default;
};

struct DocumentRegistry {
  std::vector<DocumentEntry> entries;
  friend bool operator==(const DocumentRegistry&, const DocumentRegistry&) = default;
};

// Active, Backlog and Done: the documents of a new store.
[[nodiscard]] DocumentRegistry builtin_document_registry();

// The display title of a document target ("issues-active.md" -> "ACTIVE"):
// trimmed, ".md" and a leading "issues-" dropped, "_" and "-" as blanks,
// ASCII letters upper-cased. May be empty.
[[nodiscard]] std::string document_target_title(std::string_view target);

// The document id to store for an issue filed under `target` (a file name
// relative to docs/issues/). The first entry whose export path, less the
// docs/issues/ prefix, equals the target wins; otherwise an entry is appended.
std::string document_id_for_target(DocumentRegistry& registry, std::string_view target);

// The target of a stored document id: the first entry with that id gives its
// export path less docs/issues/; an unknown id is its own target.
[[nodiscard]] std::string document_target_for_id(const DocumentRegistry& registry, std::string_view document_id);

// `export_path` joined to `workspace_root`, refused when it is empty,
// absolute, holds a ".." component or a NUL byte, so a crafted store can
// never make an export write outside the workspace.
[[nodiscard]] core::Result<std::filesystem::path> resolve_export_path(const std::filesystem::path& workspace_root,
                                                                      std::string_view export_path);

}  // namespace model::records

template <>
struct toml::RecordTraits<model::records::DocumentEntry> {
  static constexpr std::string_view name = "DocumentEntry";
  static const auto& fields() {
    using model::records::DocumentEntry;
    static const auto f = std::make_tuple(toml::required("document_id", &DocumentEntry::document_id),
                                          toml::required("key", &DocumentEntry::key),
                                          toml::required("export_path", &DocumentEntry::export_path),
                                          toml::required("title", &DocumentEntry::title),
                                          toml::required("sort_order", &DocumentEntry::sort_order),
                                          toml::optional("status_hint", &DocumentEntry::status_hint));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::DocumentRegistry> {
  static constexpr std::string_view name = "DocumentRegistry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("entries", &model::records::DocumentRegistry::entries));
    return f;
  }
};
