// The screens shown where no project dashboard can be: the welcome screen
// of a folder without a store (after a check for one here or on the
// remote), the store-load error screen, the project set-up screen with its
// job, and the project library. Their git and disk work runs on the
// blocking pool; everything else on the UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "ui/app/file_dialogs.hpp"
#include "ui/screens/setup.hpp"
#include "ui/view/element.hpp"
#include "ui/view/reactive.hpp"

namespace ui::app {

// The folder as the screens show it: canonical when it can be, for people.
[[nodiscard]] std::string setup_target_path(const std::filesystem::path& folder);

// ---- welcome ----
struct CheckingStore {
  friend bool operator==(const CheckingStore&, const CheckingStore&) = default;
};
struct FreshFolder {
  friend bool operator==(const FreshFolder&, const FreshFolder&) = default;
};
struct StoreUnreachableState {
  std::string message;
  friend bool operator==(const StoreUnreachableState&, const StoreUnreachableState&) = default;
};
struct SettingUp {
  bool create_anyway = false;
  friend bool operator==(const SettingUp&, const SettingUp&) = default;
};
using ProjectCheck = std::variant<CheckingStore, FreshFolder, StoreUnreachableState, SettingUp>;
inline constexpr const char* kProjectCheckLost = "the project check did not finish";

[[nodiscard]] view::Node first_run_screen(const std::string& key, const std::filesystem::path& path,
                                          std::function<void()> on_ready);
[[nodiscard]] view::Node store_load_error_screen(const std::filesystem::path& path, const std::string& error,
                                                 std::function<void()> on_retry);

// ---- set-up ----
struct SetupConfirm {
  friend bool operator==(const SetupConfirm&, const SetupConfirm&) = default;
};
struct SetupNeedsHistory {
  // What a first commit would take, or why that could not be listed.
  std::vector<std::string> first_commit;
  std::string preview_error;
  friend bool operator==(const SetupNeedsHistory&, const SetupNeedsHistory&) = default;
};
struct SetupRunning {
  friend bool operator==(const SetupRunning&, const SetupRunning&) = default;
};
struct SetupDone {
  screens::SetupScreenReport report;
  friend bool operator==(const SetupDone&, const SetupDone&) = default;
};
using SetupPhase = std::variant<SetupConfirm, SetupNeedsHistory, SetupRunning, SetupDone>;

[[nodiscard]] view::Node project_setup_screen(const std::string& key, const std::filesystem::path& path,
                                              bool create_anyway,
                                              std::function<void(const std::filesystem::path&)> on_open,
                                              std::function<void()> on_cancel);

// ---- library ----
// Reads the selection and the last project from the context of the app root.
[[nodiscard]] view::Node library_screen(const std::string& key, FileDialogs* dialogs);

}  // namespace ui::app
