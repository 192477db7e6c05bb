#include "handlers_status.hpp"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "git/repo.hpp"
#include "git/store_remote.hpp"
#include "git/store_snapshot.hpp"
#include "main_dispatch/agent_brief.hpp"
#include "main_dispatch/status_report.hpp"
#include "main_dispatch/workspace_root.hpp"
#include "main_dispatch/output.hpp"
#include "model/store/store_sync.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// The card calls the store synced only with what origin confirms now: one
// sync pass (fetch, then nothing, fast-forward, merge or push; bounded by
// the network time-outs) and the working store brought up to the ref before
// the look. Gives why origin could not confirm it, if it could not.
std::optional<std::string> sync_with_origin(const fs::path& root) {
  auto git_root = git::find_git_root(root);
  if (!git_root) return std::nullopt;
  const fs::path store_root = git::resolve_store_root(*git_root);
  if (!git::store_root_has_store(store_root) || !git::has_origin_remote(store_root.string())) return std::nullopt;
  std::vector<std::string> notes;
  auto synced = model::store::sync_store(store_root.string(), &notes);
  for (const auto& note : notes) err_line("Note: " + note);
  std::optional<std::string> unconfirmed;
  if (!synced) unconfirmed = synced.error().text();
  else if (synced->kind == git::StoreSyncOutcome::Kind::Deferred) unconfirmed = synced->reason;
  else if (synced->kind == git::StoreSyncOutcome::Kind::Conflict)
    unconfirmed = model::store::store_conflict_advice(synced->paths);
  // What the pass brought in is read by the look below (a conflict or an
  // unreachable origin leaves the working store as it is).
  (void)model::store::reconcile_working_store(store_root);
  return unconfirmed;
}

void mark_unconfirmed(StatusCard& card, const std::optional<std::string>& unconfirmed) {
  if (!unconfirmed) return;
  for (auto& line : card.publish)
    if (line.label == "store") line.unconfirmed = unconfirmed;
}

}  // namespace

int handle_status(const fs::path& root) {
  const std::optional<std::string> unconfirmed = sync_with_origin(root);
  // A look at the workspace never changes it: the store is read as it is on
  // disk, without the repairs and reconciliation an editing command makes.
  // Kept until the process ends (taking thousands of issues apart on the
  // way out is work nobody waits for).
  using model::workspace::LoadMode;
  // The card asks libgit2 about refs and remotes once the store is read.
  git::set_up_in_process_git_beside();
  // The checkout's branch and the store's owner are asked about meanwhile.
  CheckoutQuestions checkout(root);
  // The drift check after the look takes the ids of the files it read.
  static auto* const read = new git::ReadBlobs;
  std::optional<model::workspace::LookFacts> looked;
  auto options = model::workspace::OpenOptions::look(LoadMode::ReadOnly);
  options.repair = model::workspace::StampRepair::None;
  options.read = read;
  options.looked = &looked;
  auto workspace = model::workspace::open_workspace(root, options);
  if (!workspace) {
    error_line(workspace.error().text());
    return 1;
  }
  if (looked) {
    static auto* const kept = new model::workspace::Workspace(std::move(*workspace));
    StoreFacts facts{std::move(looked->unreadable), std::move(looked->focus_issue_id), read};
    StatusCard card = status_report(root, *kept, facts, &checkout);
    mark_unconfirmed(card, unconfirmed);
    out_line(status_card_text(card, std::chrono::system_clock::now()));
    return 0;
  }
  StatusCard card = status_report(root, std::move(*workspace), &checkout);
  mark_unconfirmed(card, unconfirmed);
  out_line(status_card_text(card, std::chrono::system_clock::now()));
  return 0;
}

int handle_brief(const fs::path& path) {
  out(agent_brief(resolve_issue_root(path)));
  return 0;
}

}  // namespace main_dispatch
