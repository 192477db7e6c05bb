// Moving the integration branch to an execution branch, and the execution
// branches themselves. The default branch moves only by fast-forward and is
// pushed only together with the store ref; nothing here forces anything.
#include <algorithm>
#include <charconv>

#include "core/text.hpp"
#include "git/integration_publish.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/worktree.hpp"

namespace git {

namespace {

// A plain `git -C <root> <args>`: the completed run, whatever its status.
CommandRun plain_in(const std::string& root, std::vector<std::string> args) {
  // The run comes back however it ended, so a caller has to check succeeded() itself and choose
  // what a failure means for it.
  GitCommand c = plain_git();
  c.args = {"-C", root};
  c.args.insert(c.args.end(), args.begin(), args.end());
  return run_command_with_timeout(std::move(c), local_git_timeout());
}

// `git -C <root> <args>` with the repository's own line endings, under the
// local limit.
core::Result<CommandRun> native_in(const std::string& root, std::vector<std::string> args, std::string_view label) {
  GitCommand c = git_command_native_eol();
  c.args.insert(c.args.end(), {"-C", root});
  c.args.insert(c.args.end(), args.begin(), args.end());
  return run_git_bounded(std::move(c), label);
}

// After one optional leading '+', the whole field must be a number that fits 32 bits: "+3" gives
// 3, while "3x", an empty field or an overflowing number gives 0. A caller cannot tell a malformed
// count from a real zero.
std::uint32_t count_field(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return 0;
  return value;
}

// The fields are views into `text`, so the text must outlive them. Runs of white space give no
// empty fields: "4\t2\n" gives "4" and "2".
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

}  // namespace

// symbolic-ref fails when HEAD names a commit and not a branch, so a detached HEAD gives none, as
// does a git that could not run.
std::optional<std::string> current_branch(const std::string& root) {
  CommandRun run = plain_in(root, {"symbolic-ref", "--short", "HEAD"});
  if (!run.succeeded()) return std::nullopt;
  std::string branch = trimmed(run.out);
  if (branch.empty()) return std::nullopt;
  return branch;
}

// Counts the commits reachable from `tip` but not from `base`. A failed count gives false, so an
// unknown state never passes for "nothing beyond".
bool no_commits_beyond(const std::string& root, const std::string& tip, const std::string& base) {
  CommandRun run = plain_in(root, {"rev-list", "--count", base + ".." + tip});
  return run.succeeded() && trimmed(run.out) == "0";
}

// The pair is in the reverse of git's order. Git prints the commits only `a` has, then those only
// `b` has; with output "2\t5" the result is {5, 2}. A failed run gives {0, 0}, the same as two
// equal branches.
std::pair<std::uint32_t, std::uint32_t> left_right_count(const std::string& root, const std::string& a,
                                                         const std::string& b) {
  CommandRun run = plain_in(root, {"rev-list", "--left-right", "--count", a + "..." + b});
  if (!run.succeeded()) return {0, 0};
  auto fields = fields_of(run.out);
  const std::uint32_t left = fields.size() > 0 ? count_field(fields[0]) : 0;
  const std::uint32_t right = fields.size() > 1 ? count_field(fields[1]) : 0;
  return {right, left};
}

// Asks the remote itself and not the local tracking ref, which may be out of date. ls-remote
// prints "<id>\t<ref>", so the first field is the tip; no output means the remote has no such
// branch, and that gives false.
bool remote_confirms_branch_tip(const std::string& root, const std::string& branch, const std::string& commit) {
  GitCommand c = git_command();
  c.args.insert(c.args.end(), {"-C", root, "ls-remote", "origin", "refs/heads/" + branch});
  apply_git_auth_env(root, c);
  CommandRun run = run_command_with_timeout(std::move(c), store_push_timeout());
  if (!run.succeeded()) return false;
  auto fields = fields_of(run.out);
  return !fields.empty() && fields.front() == commit;
}

// Moves whichever branch is checked out at `root`, so the caller must make sure that it is the
// intended one.
core::Status merge_ff_only(const std::string& root, const std::string& revision) {
  CORE_TRY_ASSIGN(run, native_in(root, {"merge", "--ff-only", revision}, "merge --ff-only"));
  if (run.exit_code != 0) return core::fail("fast-forward to " + revision + " failed: " + trimmed(run.err));
  return {};
}

// Works in the order check, merge, push. Refusals come back as errors or as NotFastForward before
// the target branch moves; once the merge is done, a failed push is no error and shows only as
// push_confirmed being false. A second call then finds both tips equal and tries the push again.
core::Result<IntegrationOutcome> integrate_into_primary(const std::string& root, std::string_view id) {
  const std::string branch = execution_branch(id);
  if (!worktree_id_is_safe(id)) return core::fail("execution branch " + branch + " has no commit to integrate");
  auto tip = rev_parse_verify_git(root, "refs/heads/" + branch + "^{commit}");
  if (!tip) return core::fail("execution branch " + branch + " has no commit to integrate");
  const std::string target = default_branch(root);
  auto current = current_branch(root);
  if (!current)
    return core::fail("integration refused because the primary checkout has a detached HEAD; switch it to '" + target +
                      "' and retry");
  // The merge below moves the checked-out branch, so on another branch it would fast-forward the
  // wrong one.
  if (*current != target)
    return core::fail("integration refused because the primary checkout is on '" + *current +
                      "', but the integration target is '" + target + "'; switch to '" + target + "' and retry");
  auto target_tip = rev_parse_verify_git(root, "refs/heads/" + target + "^{commit}");
  if (!target_tip) return core::fail("branch " + target + " has no commit");
  IntegrationOutcome outcome;
  if (*target_tip == *tip) {
    // A land retried after its push failed finds main already moved: main
    // still goes out with the store when the remote lacks it.
    outcome.kind = IntegrationOutcome::Kind::AlreadyIntegrated;
    outcome.target_branch = target;
    // Without an origin there is nothing to push to, and the integration counts as confirmed.
    if (!has_origin_remote(root) || remote_confirms_branch_tip(root, target, *tip)) {
      outcome.push_confirmed = true;
      return outcome;
    }
    auto pushed = push_main_and_store_atomic(root, target, store_push_timeout());
    // A push reported as done is not enough: the remote must also show the tip when asked
    // afterwards.
    outcome.pushed_now = pushed && pushed->kind == StoreSyncOutcome::Kind::Pushed &&
                         remote_confirms_branch_tip(root, target, *tip);
    outcome.push_confirmed = outcome.pushed_now;
    return outcome;
  }
  auto ancestry = native_in(root, {"merge-base", "--is-ancestor", *target_tip, *tip}, "merge-base --is-ancestor");
  // Exit code 0 alone means that the target's tip is an ancestor. A check that could not run ends
  // here too, so no merge is tried on an unknown ancestry.
  if (!ancestry || ancestry->exit_code != 0) {
    outcome.kind = IntegrationOutcome::Kind::NotFastForward;
    return outcome;
  }
  (void)native_in(root, {"update-index", "-q", "--refresh"}, "update-index --refresh");
  // The checkout rewrites files from the index and would discard edits, so it runs only when diff
  // has exited with 0, meaning no tracked content differs from HEAD. A failed diff skips it.
  if (auto clean = native_in(root, {"diff", "--quiet", "HEAD"}, "diff --quiet HEAD"); clean && clean->exit_code == 0)
    (void)native_in(root, {"checkout", "--", "."}, "checkout -- .");
  // The full ref name keeps a tag with the same short name from being merged in place of the
  // branch.
  CORE_TRY_ASSIGN(merged, native_in(root, {"merge", "--ff-only", "refs/heads/" + branch}, "merge --ff-only"));
  if (merged.exit_code != 0)
    return core::fail("fast-forward of " + target + " to " + branch + " failed: " + trimmed(merged.err));
  outcome.target_branch = target;
  auto pushed = push_main_and_store_atomic(root, target, store_push_timeout());
  outcome.push_confirmed = pushed && pushed->kind == StoreSyncOutcome::Kind::Pushed &&
                           remote_confirms_branch_tip(root, target, *tip);
  return outcome;
}

// ---- execution branches ------------------------------------------------------------------

core::Status delete_branch(const std::string& root, const std::string& branch) {
  // With -d, and not -D, git itself refuses to delete a branch whose commits are not merged.
  return git_run(root, {"branch", "-d", branch});
}

// A branch that does not exist counts as integrated, since it has nothing left to merge; an id
// that fails the check does not.
bool branch_integration_state(const std::string& root, std::string_view id) {
  if (!worktree_id_is_safe(id)) return false;
  auto tip = rev_parse_verify_git(root, "refs/heads/" + execution_branch(id) + "^{commit}");
  if (!tip) return true;
  return no_commits_beyond(root, *tip, "refs/heads/" + default_branch(root));
}

// Compares trees and not commits, so a branch whose commit differs but whose files are identical
// still matches.
bool branch_tip_matches(const std::string& root, std::string_view id, const std::string& tree) {
  if (!worktree_id_is_safe(id)) return false;
  auto tip_tree = rev_parse_verify_git(root, "refs/heads/" + execution_branch(id) + "^{tree}");
  return tip_tree && *tip_tree == tree;
}

// Lines without the prefix are skipped without an error. Sorting the pairs makes the order
// independent of the order of the input.
std::vector<std::pair<std::string, std::string>> execution_branches_from_output(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> branches;
  for (std::string_view raw : core::split_lines(text)) {
    std::string line = trimmed(raw);
    if (line.empty()) continue;
    if (auto pair = strip_kavel_branch_prefix(line)) branches.push_back(std::move(*pair));
  }
  std::sort(branches.begin(), branches.end());
  return branches;
}

core::Result<std::vector<std::pair<std::string, std::string>>> list_execution_branches(const std::string& root) {
  CommandRun run = plain_in(root, {"for-each-ref", "--format=%(refname:short)", "refs/heads/kavel/"});
  // Only a git that could not be started is an error; any other failure gives an empty list, just
  // as a repository without such branches does.
  if (run.kind == CommandRun::Kind::SpawnFailed)
    return core::fail("Failed to list execution branches: " + run.spawn_error);
  if (!run.succeeded()) return std::vector<std::pair<std::string, std::string>>{};
  return execution_branches_from_output(run.out);
}

}  // namespace git
