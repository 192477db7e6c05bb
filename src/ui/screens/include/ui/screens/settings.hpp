// What the settings dialog says: the person it shows, the text of its
// identity button, and its two durability rows (publication of ordinary
// changes, confirmation of ownership changes), from the project's publish
// facts alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/people_record.hpp"
#include "model/workspace/store_sync_background.hpp"

namespace ui::screens {

// local (no shared remote), synced, behind, unverified.
enum class StorePublishState : std::uint8_t { Local, Synced, Behind, Unverified };

struct SettingsPerson {
  model::records::PersonRecord person;
  bool is_you = false;
};

struct StatusRow {
  std::string tone;  // ok, local, pending, attention
  std::string label;
  std::string detail;
  friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

// The person named by `current_id` when listed, else the first flagged as
// this computer's, else none.
[[nodiscard]] const SettingsPerson* shown_person(const std::vector<SettingsPerson>& people,
                                                 const std::optional<std::string>& current_id);
[[nodiscard]] std::string_view manage_identity_text(StorePublishState state);
[[nodiscard]] StatusRow publication_row(const model::workspace::PublishHealth& health, std::uint32_t unpublished,
                                        StorePublishState state);
[[nodiscard]] StatusRow ownership_row(StorePublishState state);

}  // namespace ui::screens
