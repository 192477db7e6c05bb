/*
 * Picks the person the settings dialog shows and words its identity button and two status rows.
 * The publication row weighs unpublished changes first, then the publish health, then the store's
 * state; the ownership row depends on the state alone. All functions are pure lookups over their
 * arguments.
 */
#include "ui/screens/settings.hpp"

namespace ui::screens {

using Kind = model::workspace::PublishHealth::Kind;

// An id that is not listed falls back to the first person flagged is_you, just as a missing id
// does. The result points into `people`, so it is valid only while that vector is unchanged;
// callers must handle null.
const SettingsPerson* shown_person(const std::vector<SettingsPerson>& people,
                                   const std::optional<std::string>& current_id) {
  if (current_id)
    for (const auto& p : people)
      if (p.person.user_id == *current_id) return &p;
  for (const auto& p : people)
    if (p.is_you) return &p;
  return nullptr;
}

std::string_view manage_identity_text(StorePublishState state) {
  return state == StorePublishState::Local ? "Manage identity" : "Select, create, or link a person";
}

StatusRow publication_row(const model::workspace::PublishHealth& health, std::uint32_t unpublished,
                          StorePublishState state) {
  // Unpublished changes outrank the health: with 3 waiting and a conflict, the row still reads
  // "Waiting to publish".
  if (unpublished != 0)
    return {"pending", "Waiting to publish",
            "Your changes are safe on this computer and will publish in the background."};
  switch (health.kind) {
    case Kind::None:
      // The state matters only here, to tell a project with nowhere to publish from one whose
      // publication works.
      if (state == StorePublishState::Local)
        return {"local", "Stored on this computer", "This project has no shared publication destination."};
      return {"ok", "Background publication healthy",
              "Ordinary project changes are reaching the shared project normally."};
    case Kind::Deferred:
      return {"pending", "Publication waiting", "Reconnect to the shared project; Kavel will retry in the background."};
    // Conflict leaves the switch for the final return, which also gives a value outside the
    // enumeration a row.
    case Kind::Conflict:
      break;
  }
  return {"attention", "Publication needs attention", "Ask your agent to resolve the conflicting project records."};
}

StatusRow ownership_row(StorePublishState state) {
  const std::string prefix = "Ownership transitions: ";
  switch (state) {
    case StorePublishState::Local:
      return {"local", prefix + "Available on this computer",
              "Ownership changes are confirmed by this project's local authority."};
    case StorePublishState::Synced:
      return {"ok", prefix + "Available for this shared project",
              "The shared project is current, so ownership changes can be confirmed."};
    case StorePublishState::Behind:
      return {"attention", prefix + "Update required", "Update the project before changing who owns work."};
    // Unverified shares the closing return, so a state that isn't recognised reads as not
    // confirmed rather than available.
    case StorePublishState::Unverified:
      break;
  }
  return {"pending", prefix + "Not confirmed yet",
          "Connect and update the project to confirm ownership changes are available."};
}

}  // namespace ui::screens
