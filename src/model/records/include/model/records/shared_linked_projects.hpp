// The committed registry of projects linked to this one, carried in the store
// so plan rows can record the project id behind a plan key.
//
// `repo_url` and `portable_hint` come from a store that travels between
// machines and may have been written by hand. Reading keeps them unchanged
// (checksums cover them); what leaves this system for display goes through
// redact_url_credentials, and a store written by this system never keeps a
// user:password part (strip_linked_project_credentials).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/project_identity.hpp"
#include "toml/record.hpp"

namespace model::records {

struct SharedLinkedProject {
  std::string project_id;
  std::string key;
  std::string label;
  std::optional<std::string> portable_hint;
  std::optional<std::string> repo_url;
  std::optional<std::string> last_known_export_path;
  friend bool operator==(const SharedLinkedProject&, const SharedLinkedProject&) = default;
};

struct LinkedProjectRegistryStore {
  std::vector<SharedLinkedProject> entries;
  friend bool operator==(const LinkedProjectRegistryStore&, const LinkedProjectRegistryStore&) = default;
};

// The project id a plan row records for `project_key`: "local" or the
// project's own key give its own id, else the first entry with that key, else
// the empty text.
[[nodiscard]] std::string plan_project_id(const ProjectIdentity& self, const LinkedProjectRegistryStore& registry,
                                          std::string_view project_key);

// "scheme://user:secret@host/x" -> "scheme://host/x". Only a user-info part
// that carries a password is removed; "ssh://git@host" and texts that are not
// URLs come back unchanged.
[[nodiscard]] std::string redact_url_credentials(std::string_view url);

// Applies redact_url_credentials to every entry's repo_url and portable_hint.
// Returns whether anything changed.
bool strip_linked_project_credentials(LinkedProjectRegistryStore& registry);

}  // namespace model::records

template <>
struct toml::RecordTraits<model::records::SharedLinkedProject> {
  static constexpr std::string_view name = "SharedLinkedProject";
  static const auto& fields() {
    using model::records::SharedLinkedProject;
    static const auto f =
        std::make_tuple(toml::required("project_id", &SharedLinkedProject::project_id),
                        toml::required("key", &SharedLinkedProject::key),
                        toml::required("label", &SharedLinkedProject::label),
                        toml::optional("portable_hint", &SharedLinkedProject::portable_hint),
                        toml::optional("repo_url", &SharedLinkedProject::repo_url),
                        toml::optional("last_known_export_path", &SharedLinkedProject::last_known_export_path));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::LinkedProjectRegistryStore> {
  static constexpr std::string_view name = "LinkedProjectRegistryStore";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(toml::defaulted("entries", &model::records::LinkedProjectRegistryStore::entries).skip_empty());
    return f;
  }
};
