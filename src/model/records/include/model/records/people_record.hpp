// People of a project: one record a shard (`.kavel/records/people/`), or the
// `entries` of the `people` registry in the legacy whole-store document.
//
// `user_id` is outside input once read from a shared record: it names the
// person's shard and avatar file, so any use of it in a file name goes
// through `checked_person_file_stem`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "toml/record.hpp"

namespace model::records {

struct PersonRecord {
  std::string user_id;
  std::string name;
  // None, "stored:<extension>" (the image at `.kavel/avatars/<user_id>.<ext>`)
  // or, in memory only, a data URL.
  std::optional<std::string> avatar;
  std::optional<std::string> title;
  std::optional<std::string> bio;

  friend bool operator==(const PersonRecord&, const PersonRecord&) = default;
};

struct PeopleRegistry {
  std::vector<PersonRecord> entries;

  friend bool operator==(const PeopleRegistry&, const PeopleRegistry&) = default;
};

[[nodiscard]] toml::ReadResult<PersonRecord> deserialize_person_record(const toml::Value& item);
[[nodiscard]] toml::ReadResult<PersonRecord> person_record_from_content(const toml::Value& value);
[[nodiscard]] toml::ReadResult<PeopleRegistry> deserialize_people_registry(const toml::Value& item);

[[nodiscard]] std::string serialize_person_record(const PersonRecord& record);
[[nodiscard]] toml::Value person_record_to_toml_value(const PersonRecord& record);
[[nodiscard]] toml::Value serialize_people_registry(const PeopleRegistry& registry);

// A user id as a file-name stem: non-empty ASCII letters, digits, '-' and
// '_' only, so it can never leave the folder it is joined onto.
[[nodiscard]] core::Result<std::string> checked_person_file_stem(std::string_view user_id);
// The extension of a "stored:<ext>" avatar, accepted only for the image kinds
// written (png, jpg, gif, webp); none for any other avatar text.
[[nodiscard]] core::Result<std::string> stored_avatar_extension(std::string_view avatar);

}  // namespace model::records

template <>
struct toml::RecordTraits<model::records::PersonRecord> {
  using R = model::records::PersonRecord;
  static constexpr std::string_view name = "PersonRecord";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("user_id", &R::user_id),  //
                                          toml::required("name", &R::name),        //
                                          toml::defaulted("avatar", &R::avatar),   //
                                          toml::defaulted("title", &R::title),     //
                                          toml::defaulted("bio", &R::bio));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::PeopleRegistry> {
  using R = model::records::PeopleRegistry;
  static constexpr std::string_view name = "PeopleRegistry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("entries", &R::entries).skip_empty());
    return f;
  }
};
