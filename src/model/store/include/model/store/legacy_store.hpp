// The legacy single-file store .kavel/project.kavel: a header and a snapshot
// of the whole store. This system reads such a file to convert it into
// shards and never writes one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "model/records/project_store.hpp"
#include "toml/record.hpp"

namespace model::store {

inline constexpr std::string_view kLegacyStoreMagic = "kavel-project-store";
inline constexpr std::uint32_t kLegacyStoreFormat = 1;

struct StoreFileHeader {
  std::string magic;
  std::uint32_t format_version = 0;
  std::uint32_t schema_version = 0;
  std::string snapshot_checksum;
  friend bool operator==(const StoreFileHeader&, const StoreFileHeader&) = default;
};

struct ProjectStoreFile {
  StoreFileHeader header;
  records::ProjectStore snapshot;
};

// Reads the file record from its parsed document (document path).
[[nodiscard]] toml::ReadResult<ProjectStoreFile> deserialize_project_store_file(const toml::Value& document);

// Parses decoded file text: "Malformed project store {}: {}" with the
// reader's report.
[[nodiscard]] core::Result<ProjectStoreFile> parse_project_store_file(std::string_view text,
                                                                      std::string_view display_path);

// Checks a read file in the legacy loader's order (magic, header/schema
// version, snapshot checksum with the `agenda` fallback, format version,
// reader versions) and lifts a schema-version-0 snapshot to version 1.
// `recovery_hint` ends the "Malformed project store" messages; `now` stamps
// the bootstrap migration.
[[nodiscard]] core::Result<ProjectStoreFile> verify_legacy_store(ProjectStoreFile file, std::string_view display_path,
                                                                 std::string_view recovery_hint, std::string_view now);

}  // namespace model::store

template <>
struct toml::RecordTraits<model::store::StoreFileHeader> {
  static constexpr std::string_view name = "StoreFileHeader";
  static const auto& fields() {
    using R = model::store::StoreFileHeader;
    static const auto f = std::make_tuple(toml::required("magic", &R::magic),
                                          toml::required("format_version", &R::format_version),
                                          toml::required("schema_version", &R::schema_version),
                                          toml::required("snapshot_checksum", &R::snapshot_checksum));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::ProjectStoreFile> {
  static constexpr std::string_view name = "ProjectStoreFile";
  static const auto& fields() {
    using R = model::store::ProjectStoreFile;
    static const auto f =
        std::make_tuple(toml::required("header", &R::header), toml::required("snapshot", &R::snapshot));
    return f;
  }
};
