/*
 * Reads how one checkout stands against its upstream and turns that into a suggested action, with
 * a question for a person when unsaved work and newer shared commits meet. Branch, upstream and
 * status are gathered at once; the ahead and behind counts come after, since they need the
 * upstream's name. The action is then chosen from those counts and the dirty flag. A git question
 * that fails leaves its field unset rather than failing the whole call. The git commands listed in
 * the options are only text for the caller: none of them is run here.
 */
#include "git/sync_choices.hpp"

#include <sstream>

#include "core/worker_pool.hpp"
#include "git/runner.hpp"
#include "refs_in_process.hpp"

namespace git {

namespace {

// The answer trimmed, or as git wrote it: a porcelain listing starts with
// its status columns, which a trim would eat into the first path.
std::optional<std::string> stdout_in(const std::filesystem::path& dir, std::vector<std::string> args,
                                     bool trim = true) {
  GitCommand c = plain_git();
  c.args = {"-C", dir.string()};
  c.args.insert(c.args.end(), args.begin(), args.end());
  CommandRun run = run_command_with_timeout(std::move(c), local_git_timeout());
  // A failed run gives nullopt, while a run that succeeds and prints nothing gives an empty
  // string, so callers test for both.
  if (!run.succeeded()) return std::nullopt;
  return trim ? trimmed(run.out) : run.out;
}

// Accepts digits with at most one leading '+'; an empty word, another character or a value above
// 32 bits gives nullopt.
std::optional<std::uint32_t> count_of(const std::string& word) {
  std::string_view t(word);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Ten digits are enough for 4294967295 and keep the 64-bit sum below from overflowing;
  // 4294967296 also has ten and is turned away by the range check after the loop.
  if (t.empty() || t.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xffffffffULL) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

const SyncOption kStashPull{"stash_pull_reapply",
                            "Set my changes aside, get the latest, then put my changes back on top",
                            "Your changes are preserved and replayed on top of the newest shared work. If they touch "
                            "the same lines, you may need to resolve a conflict.",
                            {"git stash push -u", "git pull --ff-only", "git stash pop"}};
const SyncOption kStashCombine{"stash_then_combine", "Set my changes aside, then combine the two histories",
                               "Your local commits and the shared commits are merged together and your unsaved "
                               "changes are restored on top. Because both sides moved, this is the most likely to "
                               "need you to resolve a conflict.",
                               {"git stash push -u", "git merge @{u}", "git stash pop"}};
const SyncOption kLeave{"leave_as_is", "Do nothing for now",
                        "Nothing changes. Your unsaved work stays here and the other changes stay separate until you "
                        "decide later.",
                        {}};

}  // namespace

CodeBranchSync sync_conflict_choices(const std::optional<std::filesystem::path>& dir) {
  CodeBranchSync out;
  if (!dir) return out;
  // The branch and its upstream are read in the process where they can be
  // (git answers them from the same files); the questions left do not
  // depend on each other: asked at once, each on a thread of its own (or
  // on this one when none starts).
  struct Question {
    std::vector<std::string> args;
    // The outer optional is empty until the question is answered; the inner one is empty when the
    // answer is that there is none.
    std::optional<std::optional<std::string>> answer;
    std::optional<core::Beside> asking;
  };
  // The order matters: the answers are picked out below by index, branch first, then upstream.
  Question questions[] = {{{"rev-parse", "--abbrev-ref", "HEAD"}, in_process::head_branch(dir->string()), {}},
                          {{"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"},
                           in_process::head_upstream(dir->string()),
                           {}}};
  // Each task writes into its own element by reference, so no answer may be read before the waits
  // below. Even a failed run fills the outer optional, which makes the later dereference valid.
  for (auto& q : questions)
    if (!q.answer) q.asking.emplace([&dir, &q] { q.answer.emplace(stdout_in(*dir, q.args)); });
  auto status = stdout_in(*dir, {"status", "--porcelain", "--untracked-files=all"}, false);
  for (auto& q : questions)
    if (q.asking) q.asking->wait();
  const auto& branch = *questions[0].answer;
  const auto& upstream = *questions[1].answer;
  // Git prints "HEAD" for a detached checkout, which is not a branch name, so the branch stays
  // unset.
  if (branch && !branch->empty() && *branch != "HEAD") out.branch = branch;
  if (upstream && !upstream->empty()) out.upstream = upstream;
  if (status) {
    std::istringstream in(*status);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Two status columns and a space come before the path: " M src/a.cpp" gives "src/a.cpp".
      std::string path = line.size() > 3 ? trimmed(line.substr(3)) : std::string();
      if (!path.empty() && path.rfind(".kavel/", 0) != 0) {
        out.dirty = true;
        // Every path is counted, but only the first kDirtyPathsShown are kept.
        if (out.dirty_count++ < kDirtyPathsShown) out.dirty_paths.push_back(std::move(path));
      }
    }
  }
  out.clean = !out.dirty;
  if (out.upstream) {
    // The upstream is on the left of the range, so its count comes first: "2 3" means 2 behind and
    // 3 ahead. Both must parse, or neither is set.
    if (auto counts = stdout_in(*dir, {"rev-list", "--left-right", "--count", *out.upstream + "...HEAD"})) {
      std::istringstream in(*counts);
      std::string behind, ahead;
      in >> behind >> ahead;
      auto b = count_of(behind), a = count_of(ahead);
      if (a && b) {
        out.behind_by = b;
        out.ahead_by = a;
      }
    }
  }
  out.diverged = out.ahead_by && out.behind_by && *out.ahead_by > 0 && *out.behind_by > 0;
  bool behind = out.behind_by && *out.behind_by > 0;
  if (out.ahead_by.value_or(0) == 0 && out.clean) {
    if (!out.upstream) out.agent_action = "investigate";
    else if (behind) {
      out.agent_action = "fast_forward";
      out.fast_forward_possible = true;
    } else {
      out.agent_action = "none";
    }
  } else if (out.upstream && behind && out.dirty) {
    out.agent_action = "ask_human";
    // With local commits as well, `git pull --ff-only` would refuse, so the diverged case offers a
    // merge instead. For example, 1 ahead and 2 behind gives kStashCombine, 0 ahead and 2 behind
    // gives kStashPull.
    if (out.diverged)
      out.decision = SyncDecision{"You have unsaved changes here, and both this copy and the shared copy have new work "
                                  "the other does not. How do you want to handle it?",
                                  "leave_as_is",
                                  {kStashCombine, kLeave}};
    else
      out.decision = SyncDecision{"You have unsaved changes here, and the shared copy has newer work you do not have "
                                  "yet. How do you want to combine them?",
                                  "stash_pull_reapply",
                                  {kStashPull, kLeave}};
  } else {
    // What is left includes local commits in a clean tree, even when diverged, and unsaved changes
    // with nothing known to be newer upstream.
    out.agent_action = "investigate";
  }
  return out;
}

}  // namespace git
