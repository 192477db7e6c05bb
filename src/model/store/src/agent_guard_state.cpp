#include "model/store/agent_guard_state.hpp"

#include "core/fs.hpp"
#include "model/store/store_files.hpp"
#include "toml/emitter.hpp"

namespace model::store {

namespace fs = std::filesystem;

namespace {

std::string_view status_word(records::IssueStatus status) {
  switch (status) {
    case records::IssueStatus::Active: return "ACTIVE";
    case records::IssueStatus::Backlog: return "BACKLOG";
    case records::IssueStatus::Done: return "DONE";
    case records::IssueStatus::Declined: return "DECLINED";
  }
  return "UNKNOWN";
}

std::string state_text(std::string_view id, std::string_view status) {
  return "version = 1\nfocus_id = " + toml::emit_string(id) + "\nfocus_status = " + toml::emit_string(status) + "\n";
}

}  // namespace

std::string agent_guard_state_text(const records::ProjectStore& store) {
  const std::string id = store.metadata.current_focus_issue_id.value_or("");
  if (id.empty()) return state_text(id, "NONE");
  for (const auto& issue : store.issues.entries)
    if (issue.issue_id == id) return state_text(id, status_word(issue.status));
  return state_text(id, "UNKNOWN");
}

namespace {

// A write of the store-wide part only (the focus moving) carries no issue
// records: the focus issue's own shard, as this write left it, tells.
std::string state_text_on_disk(const fs::path& store_dir, const records::ProjectStore& store) {
  const std::string id = store.metadata.current_focus_issue_id.value_or("");
  for (const auto& issue : store.issues.entries)
    if (issue.issue_id == id) return agent_guard_state_text(store);
  if (!id.empty()) {
    const fs::path shard = shard_record_path(store_dir, RecordKind::Issues, id);
    std::error_code ec;
    if (fs::is_regular_file(shard, ec))
      if (auto issue = read_issue_shard_envelope(shard); issue && issue->issue_id == id)
        return state_text(id, status_word(issue->status));
  }
  return agent_guard_state_text(store);
}

}  // namespace

void write_agent_guard_state(const fs::path& store_dir, const records::ProjectStore& store) {
  const fs::path cache = store_dir / "cache";
  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return;
  const std::string text = state_text_on_disk(store_dir, store);
  // Most writes leave the focus as it was: the file then stays as it is.
  if (const auto held = core::read_file(cache / "agent-guard.state"); held && *held == text) return;
  // A reader sees the previous state or this one, never a part.
  (void)core::write_file_atomic(cache / "agent-guard.state", text);
}

}  // namespace model::store
