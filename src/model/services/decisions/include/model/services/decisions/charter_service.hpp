// The project charter: what the project is for, who it serves, what success
// means and what it will not do. One record of the store-wide metadata.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "model/records/charter.hpp"

namespace model::services::decisions {

struct CharterFields {
  std::optional<std::string> purpose = std::nullopt;
  std::optional<std::string> audience = std::nullopt;
  std::optional<std::string> success = std::nullopt;
  std::optional<std::string> non_goals = std::nullopt;
};

inline constexpr std::size_t kCharterFieldLimit = 1000;

[[nodiscard]] core::Result<std::optional<std::string>> read_charter_field(const std::optional<std::string>& text,
                                                                          const std::optional<std::filesystem::path>& file,
                                                                          std::string_view name);
[[nodiscard]] core::Result<std::string> check_charter_field_length(std::string_view name, std::string_view text);
[[nodiscard]] core::Result<records::Charter> check_charter(std::string_view purpose, std::string_view audience,
                                                           std::string_view success, std::string_view non_goals,
                                                           const std::string& now);
// Both write through the store owner against the store as loaded; nothing
// is written before every check has passed.
[[nodiscard]] core::Status charter_set(const std::filesystem::path& root, const CharterFields& fields);
[[nodiscard]] core::Status charter_update(const std::filesystem::path& root, const CharterFields& fields);
[[nodiscard]] core::Result<std::optional<records::Charter>> load_charter(const std::filesystem::path& root);
[[nodiscard]] std::string charter_markdown(const records::Charter& charter);

}  // namespace model::services::decisions
