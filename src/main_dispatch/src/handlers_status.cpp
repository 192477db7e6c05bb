#include "handlers_status.hpp"

#include <iostream>

#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/look_read_blobs.hpp"
#include "main_dispatch/agent_brief.hpp"
#include "main_dispatch/status_report.hpp"
#include "main_dispatch/workspace_root.hpp"
#include "main_dispatch/output.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

int handle_status(const fs::path& root) {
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
  if (auto look = model::workspace::load_workspace_for_look(root, LoadMode::ReadOnly, *read); look && *look) {
    static auto* const kept = new model::workspace::IssueLook(std::move(**look));
    StoreFacts facts{std::move(kept->unreadable), std::move(kept->focus_issue_id), read};
    StatusCard card = status_report(root, kept->workspace, facts, &checkout);
    out_line(status_card_text(card, std::chrono::system_clock::now()));
    return 0;
  }
  auto workspace = model::workspace::load_workspace(root, LoadMode::ReadOnly);
  if (!workspace) {
    error_line(workspace.error().text());
    return 1;
  }
  StatusCard card = status_report(root, std::move(*workspace), &checkout);
  out_line(status_card_text(card, std::chrono::system_clock::now()));
  return 0;
}

int handle_brief(const fs::path& path) {
  out(agent_brief(resolve_issue_root(path)));
  return 0;
}

}  // namespace main_dispatch
