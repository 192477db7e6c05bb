// Which project a store belongs to, and its store-wide bookkeeping.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "toml/record.hpp"

namespace model::records {

inline constexpr std::string_view kDefaultIssueCategory = "ISS";

struct ProjectIdentity {
  std::string project_id;
  std::string key;
  std::string title;
  std::string created_at;
  std::string updated_at;
  std::string default_issue_category;
  friend bool operator==(const ProjectIdentity&, const ProjectIdentity&) = default;
};

// `generation` is unsigned 64-bit in memory but TOML integers stop at the
// signed maximum, so it never rises past kMaxGeneration: a store at the top
// stays writable instead of failing every write.
inline constexpr std::uint64_t kMaxGeneration = 9223372036854775807ULL;

struct StoreMetadata {
  std::uint64_t generation = 0;
  std::optional<std::string> content_hash;
  std::optional<std::string> last_export_at;
  std::optional<std::string> last_export_hash;
  std::optional<std::string> current_focus_issue_id;
  std::optional<std::string> notes;
  // When the focus was last set or cleared (RFC 3339 UTC): of two clones
  // that both moved it, the later move stands.
  std::optional<std::string> current_focus_set_at;
  // Per issue id prefix, the highest number this store has ever given an
  // issue, deleted and renamed ones included, so that no number is handed
  // out twice.
  std::map<std::string, std::uint32_t> issue_id_high_water;
  friend bool operator==(const StoreMetadata&, const StoreMetadata&) = default;
};

// Raises the high-water mark of the id's prefix to the id's number (ids
// that do not parse are ignored).
void note_issue_id_used(StoreMetadata& metadata, std::string_view issue_id);

// The generation a whole-store write stores after `loaded`.
[[nodiscard]] constexpr std::uint64_t next_generation(std::uint64_t loaded) {
  return loaded >= kMaxGeneration ? kMaxGeneration : loaded + 1;
}

// Key and title from the last name of the workspace path: every character
// that is not an ASCII letter or digit becomes "-", hyphens are trimmed from
// both ends, and the key is lower-cased. A path without a usable last name
// (".", "/", not UTF-8, nothing left after cleaning) gives "project".
[[nodiscard]] std::string project_title_for_path(std::string_view workspace_path);
[[nodiscard]] std::string project_key_for_path(std::string_view workspace_path);

// The identity of a store created at `now` (RFC 3339 UTC) for the workspace:
// project id "project-<key>-<letters and digits of now, lower case>".
[[nodiscard]] ProjectIdentity new_project_identity(std::string_view workspace_path, std::string_view now);

// Sets the focus to the trimmed id; clears it only when it names `issue_id`.
void set_focus_issue(StoreMetadata& metadata, std::string_view issue_id);
void clear_focus_issue(StoreMetadata& metadata, std::string_view issue_id);

// The slug of a project name: ASCII letters lower-cased, digits kept, every
// other character a '-', outer '-' trimmed.
[[nodiscard]] std::string slugify(std::string_view text);
// "project-<slug>-<stamp>" with the stamp's ASCII letters and digits only.
[[nodiscard]] std::string project_slug(std::string_view created_at, std::string_view name);

}  // namespace model::records

template <>
struct toml::RecordTraits<model::records::ProjectIdentity> {
  static constexpr std::string_view name = "ProjectIdentity";
  static const auto& fields() {
    using model::records::ProjectIdentity;
    static const auto f = std::make_tuple(toml::required("project_id", &ProjectIdentity::project_id),
                                          toml::required("key", &ProjectIdentity::key),
                                          toml::required("title", &ProjectIdentity::title),
                                          toml::required("created_at", &ProjectIdentity::created_at),
                                          toml::required("updated_at", &ProjectIdentity::updated_at),
                                          toml::required("default_issue_category",
                                                         &ProjectIdentity::default_issue_category));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::StoreMetadata> {
  static constexpr std::string_view name = "StoreMetadata";
  static const auto& fields() {
    using model::records::StoreMetadata;
    static const auto f = std::make_tuple(
        toml::defaulted("generation", &StoreMetadata::generation, std::uint64_t{0}).skip_default(),
        toml::optional("content_hash", &StoreMetadata::content_hash),
        toml::optional("last_export_at", &StoreMetadata::last_export_at),
        toml::optional("last_export_hash", &StoreMetadata::last_export_hash),
        toml::optional("current_focus_issue_id", &StoreMetadata::current_focus_issue_id),
        toml::optional("notes", &StoreMetadata::notes),
        // Added after format 2: a format 2 checksum leaves them out, so
        // that readers which do not know them still verify the rest.
        toml::defaulted("current_focus_set_at", &StoreMetadata::current_focus_set_at),
        toml::defaulted("issue_id_high_water", &StoreMetadata::issue_id_high_water).skip_empty());
    return f;
  }
};
