// Whether the running program was built from the current tip of its source
// repository's main branch. Agents run the program from wherever it was
// installed while the source keeps moving; a stale program is named with
// how far behind it is and how to replace it.
#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/text.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "main_dispatch/status_report.hpp"
#include "model/workspace/store_doctor.hpp"

#if __has_include("kavel_build_info.hpp")
#include "kavel_build_info.hpp"
#endif
#ifndef KAVEL_BUILD_COMMIT
#define KAVEL_BUILD_COMMIT ""
#endif
#ifndef KAVEL_BUILD_SOURCE_DIR
#define KAVEL_BUILD_SOURCE_DIR ""
#endif

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// Git answers through its exit status: 0 for an ancestor, 1 for none, another value for an error.
// False therefore also covers a commit that the repository does not hold. A commit counts as its
// own ancestor.
bool git_is_ancestor_in(const fs::path& dir, std::string_view older, std::string_view newer) {
  return git::run_git_in(dir.string(), git::git_command(),
                         {"merge-base", "--is-ancestor", std::string(older), std::string(newer)})
      .succeeded();
}

// /proc/self/exe is a Linux link to the running program. Where it cannot be read the result is
// empty, which costs the shown path and the specific remedy but not the comparison of commits.
std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

}  // namespace

std::string_view build_commit() { return KAVEL_BUILD_COMMIT; }
std::string_view build_source_path() { return KAVEL_BUILD_SOURCE_DIR; }

BinaryCurrency unknown_binary_currency(std::string build_commit, std::optional<std::string> binary_path,
                                       std::string reason, std::optional<std::string> source_tip) {
  BinaryCurrency c;
  c.state = "unknown";
  c.build_commit = std::move(build_commit);
  c.binary_path = std::move(binary_path);
  c.reason = std::move(reason);
  c.source_tip = std::move(source_tip);
  return c;
}

// Infers the kind of installation from whole path components, compared in lower case wherever they
// stand in the path. The first match wins: /home/a/.cargo/bin/x gives the reinstall command,
// /src/target/debug/x the cargo build, and /opt/x the general advice with its path.
std::string binary_remedy(const std::optional<fs::path>& executable) {
  if (!executable) return "replace this binary with a build of the current source";
  std::vector<std::string> parts;
  for (const auto& part : *executable) parts.push_back(core::ascii_lower(part.string()));
  auto has = [&](std::string_view name) { return std::ranges::find(parts, name) != parts.end(); };
  if (has(".cargo") && has("bin")) return "kavel reinstall";
  if (has("target") && (has("release") || has("debug"))) return "cargo build --release";
  if (has("programs") && has("kavel")) return "install the current release over it (run the Kavel installer again)";
  return "replace " + executable->string() + " with a build of the current source";
}

// Each check relies on the ones before it. Whatever cannot be established ends as "unknown" with a
// reason, so "behind" is reported only together with a count that git gave.
BinaryCurrency binary_currency_of(std::string_view commit, const fs::path& source_path,
                                  const std::optional<fs::path>& executable) {
  std::optional<std::string> shown_path;
  if (executable) shown_path = executable->string();
  const std::string build(commit);
  if (build.empty() || build == "unknown")
    return unknown_binary_currency(build, shown_path, "the source commit was not available when this binary was built",
                                   std::nullopt);
  std::error_code ec;
  if (source_path.empty() || !fs::is_directory(source_path, ec))
    return unknown_binary_currency(build, shown_path, "build source path is unreachable: " + source_path.string(),
                                   std::nullopt);
  // The full ref name picks the local branch even if a tag is also called main. Nothing is fetched
  // here, so the tip is only as recent as the local repository.
  auto tip = git::rev_parse_verify_git(source_path.string(), "refs/heads/main");
  if (!tip)
    return unknown_binary_currency(
        build, shown_path,
        "build source path is not a readable git repository with a main branch: " + source_path.string(),
        std::nullopt);
  if (*tip == build) {
    BinaryCurrency c;
    c.state = "current";
    c.build_commit = build;
    c.source_tip = *tip;
    c.behind_by = 0;
    c.binary_path = shown_path;
    return c;
  }
  // Must precede the count, because rev-list also counts for histories that have split. If main
  // gained 4 commits after the split, the answer would be 4, although the build holds commits that
  // main lacks.
  if (!git_is_ancestor_in(source_path, build, *tip))
    return unknown_binary_currency(build, shown_path, "the build commit is not an ancestor of the source main tip", tip);
  // The range a..b selects commits reachable from b but not from a. With main at A-B-C-D and a
  // build of B, it counts C and D and gives 2.
  auto counted = model::workspace::git_stdout_in(source_path, {"rev-list", "--count", build + ".." + *tip});
  std::optional<std::uint32_t> behind = counted ? core::parse_plus_u32(*counted) : std::nullopt;
  if (!behind)
    return unknown_binary_currency(build, shown_path, "git could not count commits between the build and source tip",
                                   tip);
  BinaryCurrency c;
  c.state = "behind";
  c.build_commit = build;
  c.source_tip = *tip;
  c.behind_by = *behind;
  c.remedy = binary_remedy(executable);
  c.binary_path = shown_path;
  return c;
}

BinaryCurrency current_binary_currency() {
  return binary_currency_of(build_commit(), fs::path(std::string(build_source_path())), running_executable());
}

}  // namespace main_dispatch
