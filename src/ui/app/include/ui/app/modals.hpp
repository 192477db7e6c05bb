// The dashboard's small dialogs: the labelled one-line field they share,
// the quick new-issue dialog, the re-initialise dialog, and the settings
// dialog with its readable export. Each is mounted while its parent's flag
// is true and closes by writing false into it, so every opening starts
// afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/render/readable_export.hpp"
#include "ui/app/dashboard_state.hpp"
#include "ui/app/file_dialogs.hpp"
#include "ui/screens/settings.hpp"
#include "ui/view/element.hpp"

namespace ui::app {

// A click handler that needs nothing of the event (the dialogs and the
// pre-project screens).
view::Element& on_click(view::Element& element, std::function<void()> fn);

// div.fgroup > label.flbl + input.modal-input (a controlled field).
[[nodiscard]] view::Node modal_input(std::string_view label, std::string_view placeholder, const std::string& value,
                                     std::function<void(std::string)> on_input);

// The quick new-issue dialog. It closes once the issue is written to the
// store (a refused build or write keeps it open with every text as typed).
[[nodiscard]] view::Node new_issue_modal(const std::string& key, const Signal<bool>& show, const DashboardSignals& s);

// The phrase of the re-initialise dialog, trimmed, ASCII case ignored.
[[nodiscard]] bool reinit_confirmed(std::string_view typed);
// Creates the store of the open workspace; while one is there (the usual
// case with a dashboard open) the refusal is the outcome: nothing of the
// existing store is removed.
void reinit_store_from_ui(const DashboardSignals& s, const Signal<bool>& show, bool confirmed);
[[nodiscard]] view::Node reinit_modal(const std::string& key, const Signal<bool>& show, const DashboardSignals& s);

// ---- settings and the readable export ----

struct ExportChoice {
  model::render::ExportKind kind;
  const char* title;
  const char* button;
  const char* dialog_title;
  const char* proposed;  // nullptr: a folder picker
  const char* filter_name;
  const char* extension;
  const char* success;  // "{}" is the destination
};
[[nodiscard]] const std::vector<ExportChoice>& export_choices();
inline constexpr const char* kExportLost = "The export task stopped before it finished.";

struct ExportStatus {
  std::string message;
  bool ok = false;
  friend bool operator==(const ExportStatus&, const ExportStatus&) = default;
};
// Asks where, runs the writer on the blocking pool, and writes the outcome
// (none for a cancelled dialog) into `status` once, on the UI thread. The
// job belongs to `scope`: an outcome after the scope went is dropped.
void run_export_from_ui(view::Scope scope, FileDialogs* dialogs, std::filesystem::path root, std::size_t choice,
                        Signal<std::optional<ExportStatus>> status);

struct SettingsProps {
  std::vector<screens::SettingsPerson> people;
  std::optional<std::string> current_person_id;
  model::workspace::PublishHealth publish_health;
  std::uint32_t unpublished_store_commits = 0;
  screens::StorePublishState store_publish_state = screens::StorePublishState::Local;
  std::filesystem::path root;
};
// The two siblings of the dialog: the scrim and the box. The identity
// button calls `on_manage_identity`.
[[nodiscard]] std::vector<view::Node> settings_modal(const std::string& key, const SettingsProps& props,
                                                     const Signal<bool>& open, std::function<void()> on_manage_identity,
                                                     FileDialogs* dialogs);

}  // namespace ui::app
