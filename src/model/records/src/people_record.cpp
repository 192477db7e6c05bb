/*
 * Converts person records and the people registry to and from TOML, and checks two strings that
 * relate to stored files: a person id and an avatar reference. The readers differ in whether the
 * value comes from a parsed document or from a value tree, and the caller must pick the one that
 * fits.
 */
#include "model/records/people_record.hpp"

#include <array>

namespace model::records {

toml::ReadResult<PersonRecord> deserialize_person_record(const toml::Value& item) {
  return toml::from_value<PersonRecord>(item, toml::Path::Document);
}

toml::ReadResult<PersonRecord> person_record_from_content(const toml::Value& value) {
  return toml::from_value<PersonRecord>(value, toml::Path::ValueTree);
}

toml::ReadResult<PeopleRegistry> deserialize_people_registry(const toml::Value& item) {
  return toml::from_value<PeopleRegistry>(item, toml::Path::Document);
}

std::string serialize_person_record(const PersonRecord& record) {
  return toml::to_toml(record, toml::Layout::Compact);
}

toml::Value person_record_to_toml_value(const PersonRecord& record) { return toml::to_tree(record); }

toml::Value serialize_people_registry(const PeopleRegistry& registry) { return toml::to_value(registry); }

// Accepts 1 to 128 bytes of ASCII letters, digits, hyphens and underscores and returns the id
// unchanged. Dots and slashes are refused, so the result is a single path component and cannot be
// "..".
core::Result<std::string> checked_person_file_stem(std::string_view user_id) {
  bool ok = !user_id.empty() && user_id.size() <= 128;
  for (char c : user_id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) ok = false;
  }
  if (!ok)
    return core::fail("Person id '" + std::string(user_id) +
                      "' cannot name a file: use letters, digits, hyphens and underscores only.");
  return std::string(user_id);
}

// Maps "stored:png" to "png". The prefix and the extension must match exactly, so "stored:PNG", a
// bare "stored:" and other avatar texts all give the error.
core::Result<std::string> stored_avatar_extension(std::string_view avatar) {
  static constexpr std::string_view kPrefix = "stored:";
  static constexpr std::array<std::string_view, 4> kExtensions{"png", "jpg", "gif", "webp"};
  if (avatar.starts_with(kPrefix)) {
    const std::string_view ext = avatar.substr(kPrefix.size());
    for (auto known : kExtensions)
      if (ext == known) return std::string(ext);
  }
  return core::fail("Avatar '" + std::string(avatar) + "' names no stored image (png, jpg, gif or webp).");
}

}  // namespace model::records
