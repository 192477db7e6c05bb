// Version configuration (`version_config`) and version history
// (`version_history`): values of `store.meta` and of the legacy whole-store
// document, both left out there when unset or empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "toml/record.hpp"

namespace model::records {

enum class VersionSourceKind : std::uint8_t { Cargo, Npm, PlainText };

struct VersionConfig {
  // Exactly as the user gave it; relative paths are taken from the workspace
  // root.
  std::string source_file;
  VersionSourceKind source_kind = VersionSourceKind::Cargo;

  friend bool operator==(const VersionConfig&, const VersionConfig&) = default;
};

struct VersionHistoryEntry {
  std::string version;
  std::string subject_kind;  // free text, shown unchanged
  std::string subject_id;
  std::string subject_name;
  std::string recorded_at;

  friend bool operator==(const VersionHistoryEntry&, const VersionHistoryEntry&) = default;
};

struct VersionHistoryStore {
  std::vector<VersionHistoryEntry> entries;

  friend bool operator==(const VersionHistoryStore&, const VersionHistoryStore&) = default;
};

// "Cargo", "Npm", "PlainText": the names the project export prints.
[[nodiscard]] std::string_view version_source_kind_display_name(VersionSourceKind kind);

// The command line's kind words: trimmed, ASCII case folded; "cargo", "npm",
// "plaintext", "plain_text", "plain-text". Else
// "Unknown version source kind '<kind>'; expected: cargo, npm, plaintext".
[[nodiscard]] core::Result<VersionSourceKind> parse_version_source_kind(std::string_view text);

// Where the version file lives. `source_file` comes from a shared record, so
// a path that leaves the workspace root (by "..", or an absolute path outside
// it) or holds a NUL byte is refused: a bump would otherwise rewrite any file
// the user can write.
[[nodiscard]] core::Result<std::filesystem::path> version_source_path(const std::filesystem::path& workspace_root,
                                                                      std::string_view source_file);

}  // namespace model::records

template <>
struct toml::EnumNames<model::records::VersionSourceKind> {
  static constexpr std::array values{
      std::pair{model::records::VersionSourceKind::Cargo, std::string_view{"cargo"}},
      std::pair{model::records::VersionSourceKind::Npm, std::string_view{"npm"}},
      std::pair{model::records::VersionSourceKind::PlainText, std::string_view{"plain_text"}},
  };
};

template <>
struct toml::RecordTraits<model::records::VersionConfig> {
  using R = model::records::VersionConfig;
  static constexpr std::string_view name = "VersionConfig";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("source_file", &R::source_file),  //
                                          toml::required("source_kind", &R::source_kind));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::VersionHistoryEntry> {
  using R = model::records::VersionHistoryEntry;
  static constexpr std::string_view name = "VersionHistoryEntry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("version", &R::version),            //
                                          toml::required("subject_kind", &R::subject_kind),  //
                                          toml::required("subject_id", &R::subject_id),      //
                                          toml::required("subject_name", &R::subject_name),  //
                                          toml::required("recorded_at", &R::recorded_at));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::VersionHistoryStore> {
  using R = model::records::VersionHistoryStore;
  static constexpr std::string_view name = "VersionHistoryStore";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("entries", &R::entries).skip_empty());
    return f;
  }
};
