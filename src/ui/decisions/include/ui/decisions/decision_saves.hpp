// The decision page's changes to the store. Each one goes through the
// store's owner on the records as they are at the write (so an agent's
// change in between is neither lost nor overwritten, and a new decision's
// id is allocated there, never one another writer just took), then commits
// the store ref. Whatever the outcome, the result carries the decision list
// as stored, which the page shows next.
// UI thread; blocks for the write and the commit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/decisions/decision_draft.hpp"

namespace ui::decisions {

inline constexpr const char* kDecisionCommitMessage = "chore(kavel): commit UI store mutation";

struct DecisionSaveResult {
  // Refused or failed: nothing was written.
  std::optional<std::string> error;
  // The error is a refusal of the change itself (its own text is the
  // message), not a failure to read or write the store.
  bool refused = false;
  // Written, but the store ref was not committed.
  std::optional<std::string> commit_error;
  // Committed here but not on origin yet: why.
  std::optional<std::string> publish_note;
  // The decision the save is about (a created one's new id).
  std::string id;
  // The decisions as the store holds them after the attempt (none when the
  // store could not be read).
  std::optional<std::vector<Decision>> stored;
  [[nodiscard]] bool saved() const { return !error; }
};

// The toast of an outcome: the success text, a refusal's own text, "Save
// failed: {}" when the store could not be read or written, or, when only the
// commit failed, "{success} — saved locally, not committed: {}".
[[nodiscard]] std::string decision_save_message(const DecisionSaveResult& result, const std::string& success);

[[nodiscard]] DecisionSaveResult create_decision_from_form(const std::filesystem::path& root,
                                                           const DecisionDraft& draft);
// `base` is the decision as the page showed it when editing began: a stored
// record that differs from it was changed elsewhere, and the save is
// refused rather than overwriting that change. The status superseded needs
// the replacement link ("Link Supersession"), so it is refused here for a
// decision that has none.
[[nodiscard]] DecisionSaveResult save_decision_edit(const std::filesystem::path& root, const Decision& base,
                                                    const DecisionDraft& draft);
[[nodiscard]] DecisionSaveResult accept_decision_from_ui(const std::filesystem::path& root, const std::string& id);
// `newer` supersedes the draft's supersede_id, for the draft's reason.
[[nodiscard]] DecisionSaveResult supersede_decision_from_ui(const std::filesystem::path& root,
                                                            const std::string& newer, const DecisionDraft& draft);

struct ExportResult {
  std::vector<std::filesystem::path> written;
  // Files that exist with other content: left as they are.
  std::vector<std::filesystem::path> kept;
  std::optional<std::string> error;
};
// One Markdown file per decision in `<root>/docs/decisions`, named
// "<id>-<slug>.md" (slug of [a-z0-9-]). A file already there is rewritten
// only when it holds what would be written anyway.
[[nodiscard]] ExportResult export_decisions(const std::filesystem::path& root, const std::vector<Decision>& decisions);
[[nodiscard]] std::string export_message(const ExportResult& result, const std::filesystem::path& folder);
// The file name slug: the title's slug with anything outside [a-z0-9-]
// dropped, runs of "-" folded, no outer "-"; "decision" when empty.
[[nodiscard]] std::string export_slug(std::string_view title);

}  // namespace ui::decisions
