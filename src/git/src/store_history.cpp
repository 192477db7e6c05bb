/*
 * Asks git log for the deletions along the store ref's history under one folder and reduces the
 * printed paths to a sorted set of bare names.
 */
#include "git/store_history.hpp"

#include <set>
#include <sstream>

#include "git/repo.hpp"
#include "git/runner.hpp"

namespace git {

core::Result<std::vector<std::string>> store_ref_removed_names(const std::string& root, const std::string& folder) {
  // Without the ref git log would fail; no ref means nothing was removed.
  if (!rev_parse_verify_git(root, std::string(kStoreRef))) return std::vector<std::string>{};
  GitCommand command = plain_git();
  // With --no-renames a renamed file counts as a deletion of its old name.
  command.args = {"-C", root, "log", "--format=", "--name-only", "--no-renames", "--diff-filter=D",
                  std::string(kStoreRef), "--", folder + "/"};
  CORE_TRY_ASSIGN(run, run_git_bounded(std::move(command), "log"));
  if (run.exit_code != 0) return core::fail("git log of " + std::string(kStoreRef) + " failed: " + trimmed(run.err));
  std::set<std::string> names;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    if (line.empty()) continue;
    // "a/b/c.md" gives "c.md"; without a slash, npos + 1 wraps to 0 and keeps the whole line.
    names.insert(line.substr(line.rfind('/') + 1));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace git
