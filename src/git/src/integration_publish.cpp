#include "git/integration_publish.hpp"

#include "git/remote_probe.hpp"
#include "git/repo.hpp"

namespace git {

namespace {

// A plain `git -C <root> rev-parse --verify --quiet <ref>`: the commit id, or
// none when the ref does not exist or git cannot run.
std::optional<std::string> verified(const std::string& root, const std::string& ref) {
  auto out = git_command_bare({"-C", root, "rev-parse", "--verify", "--quiet", ref + "^{commit}"});
  if (!out) return std::nullopt;
  std::string id = trimmed(*out);
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace

std::string default_branch(const std::string& root) {
  if (verified(root, "refs/heads/main")) return "main";
  if (verified(root, "refs/heads/master")) return "master";
  return "main";
}

core::Result<StoreSyncOutcome> push_main_and_store_atomic(const std::string& root, const std::string& branch,
                                                          std::chrono::milliseconds timeout) {
  if (!has_origin_remote(root)) return StoreSyncOutcome::of(StoreSyncOutcome::Kind::NoRemote);
  const std::string head = "refs/heads/" + branch;
  return push_refs_atomic(root, {head + ":" + head, std::string(kStorePushRefspec)}, timeout).result;
}

core::Result<StoreSyncOutcome> publish_main_and_store(const std::string& root, const std::string& branch) {
  if (!has_origin_remote(root)) return StoreSyncOutcome::of(StoreSyncOutcome::Kind::NoRemote);
  const auto local = verified(root, "refs/heads/" + branch);
  const auto remote = verified(root, "refs/remotes/origin/" + branch);
  // A checkout whose integration branch is missing has no branch to publish;
  // pairing it would make every pass fail and the store would never leave.
  if (!local || (remote && git_is_ancestor(root, *local, *remote)))
    return push_store_ref_with_retry(root, store_push_timeout());
  return push_main_and_store_atomic(root, branch, store_push_timeout());
}

}  // namespace git
