/*
 * Turns decision forms into stored changes, and writes decisions out as markdown files. Each save
 * passes a callback to write(), which runs it on the workspace held by the store owner, commits,
 * and rereads the store, so the caller gets the outcome together with the current list. Checks
 * made on the form alone return before write(), leaving the store untouched and the returned list
 * unset. The export half works from the list it is given and does not go through write().
 */
#include "ui/decisions/decision_saves.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/fs.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "model/store/store_sync.hpp"
#include "model/services/decisions/adr.hpp"
#include "model/services/decisions/decision_service.hpp"
#include "model/workspace/workspace_ops.hpp"

namespace ui::decisions {

namespace fs = std::filesystem;
namespace services = model::services::decisions;
using model::workspace::Workspace;

namespace {

// The pointer goes into the vector, so it holds only until the list grows or is rearranged. An
// unknown id gives null.
Decision* find(std::vector<Decision>& list, std::string_view id) {
  auto it = std::ranges::find(list, id, &Decision::decision_id);
  return it == list.end() ? nullptr : &*it;
}

// An unset result means the workspace could not be opened, which is different from an opened
// workspace holding no decisions.
std::optional<std::vector<Decision>> stored_decisions(const fs::path& root) {
  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  if (!ws) return std::nullopt;
  return std::move(ws->decisions);
}

// Writes through the store owner, commits, and reads back what is stored.
DecisionSaveResult write(const fs::path& root, std::string id,
                         const std::function<core::Status(Workspace&, std::string&)>& change) {
  DecisionSaveResult result;
  // The id is captured by reference, so a change can fill it in; a creation starts with an empty
  // id and learns it here.
  auto written = model::workspace::change_workspace(root, [&](Workspace& fresh) {
    auto status = change(fresh, id);
    // Separates a change that was turned down from a failure of the store itself. Both end up in
    // error, but only the latter gets the "Save failed: " prefix in the message.
    if (!status) result.refused = true;
    return status;
  });
  if (!written) {
    // A commit is tried only once the change is stored. Its failure therefore goes to commit_error
    // and not to error: the data is saved even though the commit is not.
    result.error = written.error().text();
  } else if (auto committed = model::store::commit_after_mutation(root, kDecisionCommitMessage,
                                                                  model::store::PublishMode::Foreground);
             !committed) {
    result.commit_error = committed.error().text();
  } else {
    result.publish_note = model::store::unpublished_reason(*committed);
  }
  result.id = std::move(id);
  // Runs after failures too, so a caller whose edit was refused can still show what the store
  // holds now.
  result.stored = stored_decisions(root);
  return result;
}

}  // namespace

// The fields are tested from worst to mildest. With success "Saved" and a commit error "locked",
// the text is "Saved — saved locally, not committed: locked".
std::string decision_save_message(const DecisionSaveResult& result, const std::string& success) {
  if (result.error) return result.refused ? *result.error : "Save failed: " + *result.error;
  if (result.commit_error) return success + " \xe2\x80\x94 saved locally, not committed: " + *result.commit_error;
  if (result.publish_note) return success + " \xe2\x80\x94 saved here, not published: " + *result.publish_note;
  return success;
}

DecisionSaveResult create_decision_from_form(const fs::path& root, const DecisionDraft& draft) {
  auto status = parse_decision_status(draft.status);
  if (!status) return {.error = status.error().text(), .refused = true, .commit_error = {}, .publish_note = {}, .id = {}, .stored = {}};
  services::NewDecision input;
  copy_draft_fields(draft, input);
  input.status = *status;
  return write(root, {}, [&](Workspace& fresh, std::string& id) -> core::Status {
    // The id is counted from the decisions as stored at this write.
    CORE_TRY_ASSIGN(record, services::decision_new(fresh, input, core::now_rfc3339()));
    // The id has to be copied before the record is moved into the list on the next line.
    id = record.decision_id;
    fresh.decisions.push_back(std::move(record));
    return {};
  });
}

// base is the record as the form opened it. It serves as the reference for detecting a change made
// in the meantime.
DecisionSaveResult save_decision_edit(const fs::path& root, const Decision& base, const DecisionDraft& draft) {
  auto status = parse_decision_status(draft.status);
  if (!status)
    return {.error = status.error().text(), .refused = true, .commit_error = {}, .publish_note = {}, .id = base.decision_id, .stored = {}};
  services::DecisionEdit edit;
  copy_draft_fields(draft, edit);
  const DecisionStatus wanted = *status;
  return write(root, base.decision_id, [&](Workspace& fresh, std::string& id) -> core::Status {
    Decision* stored = find(fresh.decisions, id);
    if (!stored) return core::fail("Decision " + id + " not found");
    // If the stored record no longer equals base, saving would overwrite someone else's change, so
    // the edit is refused.
    if (*stored != base)
      return core::fail("Decision " + id + " was changed elsewhere since it was opened; reopen it to see the change.");
    // A decision that already names its replacement passes this test, so its other fields can
    // still be edited while it stays superseded.
    if (wanted == DecisionStatus::Superseded && !stored->superseded_by)
      return core::fail("Decision " + id +
                        " cannot be marked superseded without its replacement; link the newer decision with "
                        "\"Link Supersession\".");
    CORE_TRY(services::decision_edit(fresh.decisions, id, edit));
    // Looked up again because decision_edit was handed the list itself. The dereference relies on
    // the record still being there under the same id.
    find(fresh.decisions, id)->status = wanted;
    return {};
  });
}

// Takes no base record, so the acceptance applies to the decision as stored at the moment of the
// write.
DecisionSaveResult accept_decision_from_ui(const fs::path& root, const std::string& id) {
  return write(root, id, [](Workspace& fresh, std::string& which) {
    return services::accept_decision(fresh.decisions, which);
  });
}

// newer is the decision that replaces; the older one comes from the draft's text field. The result
// carries the newer id.
DecisionSaveResult supersede_decision_from_ui(const fs::path& root, const std::string& newer, const DecisionDraft& draft) {
  const std::string older(core::trim_unicode_whitespace(draft.supersede_id));
  const std::string reason(core::trim_unicode_whitespace(draft.supersede_reason));
  auto refused = [&](std::string text) {
    return DecisionSaveResult{.error = std::move(text), .refused = true, .commit_error = {}, .publish_note = {}, .id = newer, .stored = {}};
  };
  if (older.empty()) return refused("Enter the older decision ID to supersede.");
  if (reason.empty()) return refused("Enter a reason for the supersession (why the older decision is replaced).");
  return write(root, newer, [&](Workspace& fresh, std::string& which) {
    return services::supersede_decision_with_reason(fresh.decisions, older, which, reason);
  });
}

// ---- export ----

std::string export_slug(std::string_view title) {
  // Runs of other characters collapse into one hyphen, and none is left at either end: "a--b_c-"
  // from adr_slug becomes "a-b-c". Slashes and dots therefore cannot reach the file name.
  std::string slug;
  for (char c : services::adr_slug(title)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      slug += c;
    else if (!slug.empty() && slug.back() != '-')
      slug += '-';
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? "decision" : slug;
}

namespace {

// Binary mode keeps line endings as they are, since the text is compared byte for byte with a
// fresh rendering.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Stops at the first error. Files written before it stay on disk and remain listed in written.
ExportResult export_decisions(const fs::path& root, const std::vector<Decision>& decisions) {
  ExportResult result;
  const fs::path folder = root / "docs" / "decisions";
  for (const auto& decision : decisions) {
    // The id becomes part of a path below, so it must pass this check first.
    if (auto ok = services::check_decision_id(decision.decision_id); !ok) {
      result.error = ok.error().text();
      return result;
    }
    const fs::path path = folder / (decision.decision_id + "-" + export_slug(decision.title) + ".md");
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    if (fs::exists(fs::symlink_status(path, ec))) {
      auto existing = read_file(path);
      // A link, an unreadable file or differing content is left alone and reported. A file that
      // already equals the rendering is simply written again.
      if (fs::is_symlink(fs::symlink_status(path, ec)) || !existing ||
          *existing != services::decision_adr_markdown(decision)) {
        result.kept.push_back(path);
        continue;
      }
    }
    // Reached only when there is something to write, so an empty list creates no folder. An
    // existing folder is not an error.
    fs::create_directories(folder, ec);
    if (ec) {
      result.error = "Failed to create ADR directory: " + ec.message();
      return result;
    }
    auto written = core::write_file_atomic(path, services::decision_adr_markdown(decision), {.mode = 0644});
    if (!written) {
      result.error = "Failed to write " + path.string() + ": " + written.error().message;
      return result;
    }
    result.written.push_back(path);
  }
  return result;
}

// An error replaces the whole message, so files written or kept before it are not mentioned.
std::string export_message(const ExportResult& result, const fs::path& folder) {
  if (result.error) return *result.error;
  if (!result.kept.empty()) {
    std::string names;
    for (const auto& p : result.kept) names += (names.empty() ? "" : ", ") + p.filename().string();
    return "Exported ADR markdown to " + folder.string() + "; not overwritten (changed on disk): " + names;
  }
  return "Exported ADR markdown to " + folder.string();
}

}  // namespace ui::decisions
