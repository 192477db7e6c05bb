// After a successful mutating call: the store commit on the call's thread,
// the push in the background, and the "publish" report in the result.
#include "git/store_doctor.hpp"
#include "git/store_snapshot.hpp"
#include "mcp/registration.hpp"
#include "mcp_serve/server.hpp"
#include "model/workspace/store_init.hpp"

namespace mcp_serve {

namespace fs = std::filesystem;

Json publish_report(const core::Result<git::StoreSyncOutcome>& outcome) {
  using Kind = git::StoreSyncOutcome::Kind;
  Json report = Json::object();
  report["store_ref"] = "refs/kavel/store";
  if (!outcome) {
    report["state"] = "failed";
    report["reason"] = outcome.error().text();
    // A refused commit wrote nothing to the ref: there is nothing to leave
    // for a later one to include.
    const bool refused = outcome.error().text().starts_with(git::kZeroByteRefusal);
    report["recovery"] = std::string(refused ? kRefusedRecoveryText : kRecoveryText);
    return report;
  }
  switch (outcome->kind) {
    case Kind::NoRemote: report["state"] = "no_remote"; break;
    case Kind::UpToDate: report["state"] = "up_to_date"; break;
    case Kind::Pushed: report["state"] = "pushed"; break;
    case Kind::Queued:
      report["state"] = "queued";
      report["detail"] = "recorded locally; publishing to the remote in the background";
      break;
    case Kind::Pulled: report["state"] = "pulled"; break;
    case Kind::Deferred:
      report["state"] = "deferred";
      report["reason"] = outcome->reason;
      break;
    case Kind::Conflict: {
      report["state"] = "conflict";
      Json paths = Json::array();
      for (const auto& p : outcome->paths) paths.push_back(p);
      report["paths"] = std::move(paths);
      break;
    }
  }
  return report;
}

void attach_publish_report(Json& result, const core::Result<git::StoreSyncOutcome>& outcome) {
  mcp::set_result_member(result, "publish", publish_report(outcome));
}

Json publish_report(const core::Result<model::store::StorePublish>& published) {
  if (!published) return publish_report(core::Result<git::StoreSyncOutcome>(std::unexpected(published.error())));
  Json report = publish_report(core::Result<git::StoreSyncOutcome>(published->outcome));
  if (!published->notes.empty()) {
    Json notes = Json::array();
    for (const auto& note : published->notes) notes.push_back(note);
    report["notes"] = std::move(notes);
  }
  return report;
}

Json commit_and_publish(const fs::path& repository, std::string_view tool) {
  const std::string message = "chore(kavel): mcp " + std::string(tool) + " mutation";
  const fs::path issue_root = model::workspace::resolve_issue_root(repository);
  return publish_report(model::store::commit_after_mutation(issue_root, message, model::store::PublishMode::Background));
}

std::optional<std::string> after_mutation_hook(const mcp_dravel::ToolContext& context, std::string_view tool,
                                               Json& result) {
  fs::path repository = context.root;
  // A tool that publishes what it did itself (a restore) keeps its own
  // `publish`; the store's commit is then reported beside it.
  std::string_view key = "publish";
  if (result.is_object()) {
    auto target = result.find("target");
    if (target != result.end() && target->is_object()) {
      auto root = target->find("root");
      if (root != target->end() && root->is_string()) repository = root->get<std::string>();
    }
    if (result.contains("publish")) key = "store_publish";
  }
  mcp::set_result_member(result, key, commit_and_publish(repository, tool));
  return std::nullopt;
}

}  // namespace mcp_serve
