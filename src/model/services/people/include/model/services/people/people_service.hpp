// The people registry's content rules (add, merge, the desktop form), the
// machine-local current person, the acting person of lifecycle verbs, the
// display label of a person and the owner option of `edit`.
//
// Person ids are entered trimmed and ASCII lower-cased; a registered id holds
// only ASCII letters, digits, '-' and '_'. Nothing here saves the workspace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/services/people/current_person.hpp"
#include "model/records/people_record.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::services::people {

struct PersonMergeReport {
  std::vector<std::string> conflicts;  // "name", "avatar", "title", "bio", byte order
  std::uint64_t owner_refs = 0;
  std::uint64_t completed_by_refs = 0;
  bool current_person_was_source = false;
  friend bool operator==(const PersonMergeReport&, const PersonMergeReport&) = default;
};

enum class MergePreference : unsigned char { Source, Survivor };

struct PersonForm {
  std::string user_id;
  std::string name;
  std::string title;
  std::string bio;
  std::string avatar;
};

[[nodiscard]] std::string normalize_person_id(std::string_view id);

// The normalised record to append; the registry itself is not changed.
[[nodiscard]] core::Result<records::PersonRecord> add_person(const std::vector<records::PersonRecord>& people,
                                                             const records::PersonRecord& candidate);
[[nodiscard]] core::Result<records::PersonRecord> add_person(const workspace::Workspace& workspace,
                                                             const records::PersonRecord& candidate);

// Folds `source` into `survivor` (people and issue owner / completer refs).
// On error nothing has changed.
[[nodiscard]] core::Result<PersonMergeReport> merge_people(workspace::Workspace& workspace, std::string_view source,
                                                           std::string_view survivor, bool prefer_source);

struct PeopleFormResult {
  std::vector<records::PersonRecord> people;
  std::string user_id;
};
[[nodiscard]] core::Result<PeopleFormResult> add_person_from_form(const std::vector<records::PersonRecord>& people,
                                                                  const PersonForm& form);

// The machine-local current person is read and selected through
// load_current_person / set_current_person (model/services/people/current_person.hpp).

// The person acting on this machine: the selected registered person, else
// the one registered person whom this checkout's git identity names (bound
// as the current person), else a person registered from
// `git -C <root> config user.name` (bounded in time) on an empty registry.
// Registered people whom the identity does not name are never bound: a
// second clone must not act as someone else by accident.
[[nodiscard]] core::Result<std::string> resolve_acting_person(workspace::Workspace& workspace);
// The registered person whom the checkout's git identity names, read
// without binding anyone: user.email (whole, or its part before "@") or
// user.name equal to a person's id or name (ASCII case folded), or a name
// that forms the person's id; none unless exactly one person matches.
[[nodiscard]] std::optional<std::string> person_named_by_git_identity(const workspace::Workspace& workspace);
// The id derived from a git user name: ASCII lower-cased, every other
// character "-", hyphens stripped at both ends, "you" when empty.
[[nodiscard]] std::string person_id_from_name(std::string_view name);

// "Name (id)", "id" (no name or name == id), "id (unregistered)", or none.
[[nodiscard]] std::optional<std::string> person_display_label(const std::vector<records::PersonRecord>& people,
                                                              const std::optional<std::string>& person_id);

// The owner option of `edit`: a registered owner (exact id) or none to clear.
[[nodiscard]] core::Status set_issue_owner(workspace::Workspace& workspace, std::string_view issue_id,
                                           const std::optional<std::string>& new_owner);

}  // namespace model::services::people
