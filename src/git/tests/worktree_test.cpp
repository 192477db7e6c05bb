// Execution worktrees in real repositories: creation and re-attachment,
// careful and forced teardown, the commits that keep uncommitted work, and
// the fences that keep ids and deletions inside .kavel/worktrees.
#include "git/worktree.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

namespace {

// A repository with one commit on main and git's identity in the process
// environment (the library runs git itself).
struct Repo {
  // Members are built in this order and destroyed in reverse, so env outlives repo. The variables
  // are set in the constructor body, which runs once repo exists: they reach the git runs of the
  // tests, not the building of repo itself.
  testkit::ScopedEnv env;
  testkit::TempRepo repo;
  Repo() {
    for (const auto& [name, value] : testkit::git_environment()) env.set(name, value);
  }
  const fs::path& root() const { return repo.path(); }
  std::string git(const std::vector<std::string>& args) const { return repo.git(args); }
  void write(const fs::path& relative, std::string_view text) const { repo.write(relative, text); }
  // A name under refs/ goes to for-each-ref as a pattern, which also matches whatever lies below
  // it. Pass the full name of one ref: refs/heads/kavel would give the hashes of several branches,
  // joined by newlines. The trailing newline is cut here, while output taken straight from git()
  // still has it.
  std::string ref(const std::string& name) const {
    // Full ref names are listed (an absent one gives ""), others resolved.
    std::string out = name.starts_with("refs/") ? git({"for-each-ref", "--format=%(objectname)", name})
                                                : git({"rev-parse", "--verify", "--quiet", name});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns one. A failed creation is therefore recorded, the test goes on, and the
  // caller gets an empty path.
  fs::path start(const std::string& id) const {
    auto created = git::create_issue_worktree(root(), id);
    EXPECT_TRUE(created) << (created ? "" : created.error().message);
    return created ? created->path : fs::path();
  }
};

// Takes a whole path, for files in worktrees and beside the repository, where Repo::write takes
// one relative to the repository. An existing file is replaced, and binary mode keeps the bytes as
// given.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as "", so comparing with non-empty text also checks that the
// file is there.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(WorktreeIds, OnlyPlainNamesBecomeFoldersOrRefs) {
  for (std::string_view ok : {"ISS-01", "FIX-100", "a_b"}) EXPECT_TRUE(git::worktree_id_is_safe(ok)) << ok;
  // An id serves both as a folder name and as the last part of the branch kavel/<id>. Some of
  // these would climb or split the path, some break git's rules for ref names (a..b, x.lock, a:b,
  // a@{1}, blanks), and -x could be taken for an option.
  for (std::string_view bad :
       {"", ".", "..", "../x", "a/b", "a\\b", "-x", ".hidden", "a..b", "a b", "x.lock", "a:b", "a@{1}", "a\tb"})
    EXPECT_FALSE(git::worktree_id_is_safe(bad)) << bad;

  Repo r;
  for (std::string_view bad : {"../x", "a/b", "..", "-f"}) {
    auto created = git::create_issue_worktree(r.root(), bad);
    ASSERT_FALSE(created) << bad;
    EXPECT_EQ(created.error().message, "issue id '" + std::string(bad) + "' cannot name an execution worktree or branch");
    // For a plain id without a worktree both calls succeed, as later tests show. A failure here
    // thus comes from the id itself, not from the missing worktree.
    EXPECT_FALSE(git::remove_issue_worktree(r.root(), bad, false));
    EXPECT_FALSE(git::preserve_worktree_changes(r.root(), bad));
  }
  EXPECT_EQ(r.git({"branch", "--list", "kavel/*"}), "");
  EXPECT_FALSE(fs::exists(r.root().parent_path() / "x"));
}

TEST(Worktree, CreatedOnItsBranchThenReattachedWithItsBuildConfig) {
  Repo r;
  fs::path wt = r.start("ISS-01");
  EXPECT_EQ(wt, r.root() / ".kavel" / "worktrees" / "ISS-01");
  EXPECT_EQ(git::symbolic_head_branch(wt), "kavel/ISS-01");
  // A new issue branch starts at the commit the primary checkout has as HEAD.
  EXPECT_EQ(r.ref("refs/heads/kavel/ISS-01"), r.ref("HEAD"));
  EXPECT_NE(read(wt / ".cargo" / "config.toml").find("target-dir = \"" + (r.root() / "target/kavel-worktrees/ISS-01").string() + "\""),
            std::string::npos);
  // Cargo also reads the configuration of the folders above the one it runs in, so this file in
  // the container is seen by builds in each worktree below it, beside the worktree's own file.
  EXPECT_NE(read(r.root() / ".kavel/worktrees/.cargo/config.toml").find("FIX-110"), std::string::npos);
  // The build configuration never shows as work of the issue.
  EXPECT_EQ(r.git({"-C", wt.string(), "status", "--porcelain"}), "");

  // The file is untracked, so git could not bring it back: it survives the second call only if the
  // existing folder is attached again and not rebuilt.
  write(wt / "kept.txt", "work\n");
  auto again = git::create_issue_worktree(r.root(), "ISS-01");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->path, wt);
  EXPECT_EQ(read(wt / "kept.txt"), "work\n");

  // From inside the worktree, the worktree of another issue still goes
  // under the primary checkout.
  auto nested = git::create_issue_worktree(wt, "ISS-02");
  ASSERT_TRUE(nested) << nested.error().message;
  // canonical fails on a path that does not exist, so this checks both that the folder was made
  // and that the two spellings lead to the same place.
  EXPECT_EQ(fs::canonical(nested->path), fs::canonical(r.root() / ".kavel/worktrees/ISS-02"));
}

TEST(Worktree, ExistingBranchIsReusedAndLeftoverFoldersAreJudged) {
  Repo r;
  r.git({"branch", "kavel/ISS-03"});
  // Puts main one commit ahead of the existing branch. A reused branch then has main^ as its HEAD;
  // one made afresh would have main.
  r.git({"commit", "-q", "--allow-empty", "-m", "later"});
  fs::path wt = r.start("ISS-03");
  EXPECT_EQ(r.git({"-C", wt.string(), "rev-parse", "HEAD"}), r.git({"rev-parse", "main^"}));

  fs::create_directories(r.root() / ".kavel/worktrees/ISS-04");
  r.start("ISS-04");  // an empty leftover is cleared and replaced
  EXPECT_TRUE(fs::exists(r.root() / ".kavel/worktrees/ISS-04/.git"));

  // One file is enough to make the leftover folder differ from the empty one of ISS-04: creation
  // must refuse it and leave its contents alone.
  write(r.root() / ".kavel/worktrees/ISS-05/notes.txt", "mine\n");
  auto refused = git::create_issue_worktree(r.root(), "ISS-05");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("exists but is not a git worktree"), std::string::npos);
  EXPECT_EQ(read(r.root() / ".kavel/worktrees/ISS-05/notes.txt"), "mine\n");
}

TEST(Worktree, CarefulRemovalKeepsWorkAndForcedRemovalDeletes) {
  Repo r;
  fs::path wt = r.start("ISS-01");
  write(wt / "new.txt", "x\n");
  write(wt / "README.md", "changed\n");
  // With true as the last argument, finding uncommitted work is no error: the call succeeds with
  // kind Dirty and the file names. Callers must look at kind, since success alone does not mean
  // that the worktree is gone.
  auto kept = git::remove_issue_worktree(r.root(), "ISS-01", true);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->kind, git::WorktreeRemoval::Kind::Dirty);
  EXPECT_EQ(kept->files, (std::vector<std::string>{"README.md", "new.txt"}));
  EXPECT_EQ(read(wt / "new.txt"), "x\n");

  auto forced = git::remove_issue_worktree(r.root(), "ISS-01", false);
  ASSERT_TRUE(forced) << forced.error().message;
  EXPECT_EQ(forced->kind, git::WorktreeRemoval::Kind::Removed);
  EXPECT_FALSE(fs::exists(wt));
  // The branch outlives its worktree.
  EXPECT_FALSE(r.ref("refs/heads/kavel/ISS-01").empty());

  // Removing a worktree that is already gone counts as Removed, so the call can be repeated.
  auto gone = git::remove_issue_worktree(r.root(), "ISS-01", true);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->kind, git::WorktreeRemoval::Kind::Removed);
}

TEST(Worktree, DeletionNeverLeavesTheContainer) {
  testkit::TempDir dir;
  const fs::path container = dir.path() / "repo/.kavel/worktrees";
  const fs::path outside = dir.path() / "precious";
  dir.write("precious/file.txt", "keep\n");
  fs::create_directories(container);
  // By its spelling this path lies in the container, but it leads to precious. The next check does
  // the same without a link: the three ".." climb out of worktrees, .kavel and repo, back to the
  // folder that holds precious.
  fs::create_directory_symlink(outside, container / "ISS-09");
  EXPECT_FALSE(git::remove_dir_with_retry(container / "ISS-09", container));
  EXPECT_FALSE(git::remove_dir_with_retry(container / ".." / ".." / ".." / "precious", container));
  // The container itself is refused too; what may be deleted lies strictly below it.
  EXPECT_FALSE(git::remove_dir_with_retry(container, container));
  EXPECT_EQ(dir.read("precious/file.txt"), "keep\n");
  dir.write("repo/.kavel/worktrees/ISS-10/a.txt", "x");
  EXPECT_TRUE(git::remove_dir_with_retry(container / "ISS-10", container));
  EXPECT_FALSE(fs::exists(container / "ISS-10"));
}

TEST(Worktree, APathThatLeadsToAnotherCheckoutNeverReachesGit) {
  // Another linked worktree of the repository, outside .kavel, with work of
  // its own. The issue's worktree path is a link to it (ISS-02), or lies in
  // a .kavel/worktrees that is a link to the folder holding it (ISS-03).
  struct World {
    Repo r;
    fs::path other;
    std::string tip;
    World(const std::string& id, bool link_the_folder) {
      const fs::path outside = r.repo.dir().path() / "outside";
      // Named after the id so that one layout serves both cases: when .kavel/worktrees is a link
      // to outside, .kavel/worktrees/ISS-03 resolves to outside/ISS-03, which is this checkout.
      other = outside / id;
      r.git({"worktree", "add", "-q", "-b", "other", other.string()});
      write(other / "theirs.txt", "not mine\n");
      tip = r.ref("refs/heads/other");
      fs::create_directories(r.root() / ".kavel");
      // In the first case .kavel/worktrees must not exist yet, as it becomes the link itself; in
      // the second it is a real folder and the entry named after the id is the link.
      if (link_the_folder) {
        fs::create_directory_symlink(outside, r.root() / ".kavel/worktrees");
      } else {
        fs::create_directories(r.root() / ".kavel/worktrees");
        fs::create_directory_symlink(other, r.root() / ".kavel/worktrees" / id);
      }
    }
  };
  const std::string aside = "; move it aside and retry (its contents are never deleted automatically)";
  for (const auto& [id, link_the_folder] : {std::pair{"ISS-02", false}, std::pair{"ISS-03", true}}) {
    SCOPED_TRACE(id);
    World w(id, link_the_folder);
    const fs::path path = w.r.root() / ".kavel/worktrees" / id;
    // The reason depends on where the link sits. A linked container makes the path resolve outside
    // it, and the message names the target; a link in the place of the worktree itself is reported
    // as not being a git worktree.
    const std::string refusal =
        link_the_folder ? "worktree path " + path.string() + " leads to " + fs::canonical(w.other).string() +
                              ", outside " + (w.r.root() / ".kavel/worktrees").string() + aside
                        : "worktree path " + path.string() + " exists but is not a git worktree" + aside;
    EXPECT_EQ(git::check_worktree_location(w.r.root(), id).error().message, refusal);
    auto preserved = git::preserve_worktree_changes(w.r.root(), id);
    ASSERT_FALSE(preserved);
    EXPECT_EQ(preserved.error().message, refusal);
    // Forced removal is refused as well: giving up the work of an issue does not extend to a
    // checkout reached through a link.
    for (bool keep_dirty : {true, false}) {
      auto removed = git::remove_issue_worktree(w.r.root(), id, keep_dirty);
      ASSERT_FALSE(removed);
      EXPECT_EQ(removed.error().message, refusal);
    }
    auto created = git::create_issue_worktree(w.r.root(), id);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, refusal);
    // The other checkout keeps its branch, its work and its registration.
    EXPECT_EQ(w.r.ref("refs/heads/other"), w.tip);
    EXPECT_EQ(w.r.git({"-C", w.other.string(), "status", "--porcelain"}), "?? theirs.txt\n");
    EXPECT_NE(w.r.git({"worktree", "list"}).find(fs::canonical(w.other).string()), std::string::npos);
    EXPECT_EQ(w.r.ref("refs/heads/kavel/" + std::string(id)), "");
  }
  // A plain path passes, absent or holding the issue's worktree.
  Repo r;
  EXPECT_TRUE(git::check_worktree_location(r.root(), "ISS-04"));
  r.start("ISS-04");
  EXPECT_TRUE(git::check_worktree_location(r.root(), "ISS-04"));
}

TEST(PreserveWork, CleanWorktreeAndNoWorktreeCommitNothing) {
  Repo r;
  // The result has two layers: the outer one tells whether the call worked, the inner one holds a
  // commit if there was something to save. No worktree and a clean worktree both give success with
  // an empty inner value.
  auto none = git::preserve_worktree_changes(r.root(), "ISS-01");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  fs::path wt = r.start("ISS-01");
  const std::string before = r.ref("refs/heads/kavel/ISS-01");
  auto clean = git::preserve_worktree_changes(r.root(), "ISS-01");
  ASSERT_TRUE(clean) << clean.error().message;
  EXPECT_FALSE(*clean);
  EXPECT_EQ(r.ref("refs/heads/kavel/ISS-01"), before);
}

TEST(PreserveWork, ChangesBecomeOneCommitOnTheBranchAndLaterStopsBuildOnIt) {
  Repo r;
  // Committed before the worktree is made, so that the worktree checks it out and removing it
  // there is a tracked deletion. The commit below then covers a changed, a deleted and a new file.
  r.write("gone.txt", "bye\n");
  r.git({"add", "gone.txt"});
  r.git({"commit", "-qm", "two"});
  fs::path wt = r.start("ISS-01");
  write(wt / "new.txt", "n\n");
  write(wt / "README.md", "m\n");
  fs::remove(wt / "gone.txt");
  auto first = git::preserve_worktree_changes(r.root(), "ISS-01");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->reference, "kavel/ISS-01");
  EXPECT_EQ((*first)->recover_hint, "kavel start ISS-01");
  EXPECT_EQ((*first)->files, (std::vector<std::string>{"README.md", "gone.txt", "new.txt"}));
  EXPECT_EQ((*first)->file_count, 3U);
  EXPECT_EQ(r.ref("refs/heads/kavel/ISS-01"), (*first)->commit);
  EXPECT_EQ(r.git({"log", "-1", "--format=%s", (*first)->commit}), "wip(ISS-01): preserve uncommitted work at stop\n");
  EXPECT_NE(r.git({"log", "-1", "--format=%b", (*first)->commit}).find("Kavel committed 3 uncommitted file(s)"),
            std::string::npos);

  write(wt / "more.txt", "m\n");
  auto second = git::preserve_worktree_changes(r.root(), "ISS-01");
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(r.git({"rev-parse", (*second)->commit + "^"}), (*first)->commit + "\n");
}

TEST(PreserveWork, DivergedBranchKeepsEveryPreservedTip) {
  Repo r;
  fs::path wt = r.start("ISS-01");
  r.git({"-C", wt.string(), "checkout", "-q", "--detach"});
  // The branch moves elsewhere while the worktree is detached.
  r.git({"update-ref", "refs/heads/kavel/ISS-01", r.ref("HEAD")});
  r.git({"commit", "-q", "--allow-empty", "-m", "elsewhere"});
  // The branch now stands at the "elsewhere" commit while the worktree's HEAD is still its parent.
  // A commit made in the worktree is a sibling of the branch tip, so moving the branch to it would
  // drop "elsewhere"; the work goes to a ref of its own instead.
  r.git({"update-ref", "refs/heads/kavel/ISS-01", r.ref("HEAD")});
  write(wt / "a.txt", "1\n");
  auto first = git::preserve_worktree_changes(r.root(), "ISS-01");
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().message);
  EXPECT_EQ((*first)->reference, "refs/kavel/preserved/ISS-01");
  EXPECT_EQ((*first)->recover_hint,
            "git -C " + r.root().string() + " switch -c recover-ISS-01 " + (*first)->commit);
  EXPECT_EQ(r.ref("refs/heads/kavel/ISS-01"), r.ref("main"));

  // A second stop must not drop the first one's commit.
  r.git({"-C", wt.string(), "checkout", "-q", "--detach", r.ref("main^")});
  write(wt / "b.txt", "2\n");
  auto second = git::preserve_worktree_changes(r.root(), "ISS-01");
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(r.ref("refs/kavel/preserved/ISS-01"), (*second)->commit);
  EXPECT_EQ(r.ref("refs/kavel/preserved-history/ISS-01/" + (*first)->commit), (*first)->commit);
}

TEST(CommitValidatedTree, RefusesAChangedStageAndSkipsAnEmptyCommit) {
  Repo r;
  const std::string head = r.ref("HEAD");
  auto tree = git::stage_all_and_write_tree(r.root());
  ASSERT_TRUE(tree);
  // Nothing differs from HEAD, so the staged tree equals that of the parent and the call succeeds
  // with an empty value instead of making an empty commit.
  auto nothing = git::commit_validated_tree(r.root(), "m", *tree, head);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(r.ref("HEAD"), head);

  r.write("x.txt", "x\n");
  auto staged = git::stage_all_and_write_tree(r.root());
  ASSERT_TRUE(staged);
  r.write("y.txt", "y\n");
  // Staged after the tree was written, so the index no longer matches *staged. The commit must
  // hold what was validated, and y.txt was not.
  r.git({"add", "y.txt"});
  auto changed = git::commit_validated_tree(r.root(), "m", *staged, head);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message.rfind("staged tree changed after validation (expected " + *staged, 0), 0U);
  // write-tree prints the hash and a newline; the first 40 characters are the hash. This tree
  // matches the index as it is now, which leaves the parent as the one thing wrong.
  auto bad_parent = git::commit_validated_tree(r.root(), "m", r.git({"write-tree"}).substr(0, 40), "nope");
  ASSERT_FALSE(bad_parent);
  EXPECT_EQ(bad_parent.error().message, "could not resolve expected parent nope");
}

// The code map's outputs and kavel's folder keep HEAD's state in the staged
// tree, wherever they lie and whether or not they were staged before.
TEST(StageAllAndWriteTree, LeavesKavelAndCodeMapOutputsOut) {
  Repo r;
  r.write("LORVEX.md", "map as committed\n");
  r.git({"add", "LORVEX.md"});
  r.git({"commit", "-qm", "tracked map"});
  r.write("LORVEX.md", "map regenerated\n");
  r.write(".lorvex/files.json", "[]\n");
  r.write("sub/.lorvex/symbols.json", "[]\n");
  r.write("sub/LORVEX.md", "map\n");
  r.write(".kavel/cache/agent-guard.state", "x\n");
  r.write("src/a.cpp", "int a;\n");
  // Staged beforehand, with -f so that ignore rules cannot prevent it: leaving these paths out of
  // a later add would not be enough, they must also be taken back out of the index.
  r.git({"add", "-f", ".lorvex/files.json", "sub/LORVEX.md"});
  auto tree = git::stage_all_and_write_tree(r.root());
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(r.git({"diff", "--name-only", "HEAD", *tree}), "src/a.cpp\n");
}

TEST(BranchNames, KavelPrefix) {
  EXPECT_EQ(git::strip_kavel_branch_prefix("kavel/ISS-01"), (std::pair<std::string, std::string>{"kavel/ISS-01", "ISS-01"}));
  // The bare prefix is accepted and gives an empty id, which worktree_id_is_safe refuses.
  EXPECT_EQ(git::strip_kavel_branch_prefix("kavel/"), (std::pair<std::string, std::string>{"kavel/", ""}));
  EXPECT_FALSE(git::strip_kavel_branch_prefix("main"));
  EXPECT_FALSE(git::strip_kavel_branch_prefix("x/kavel/ISS-01"));
}

TEST(MergedBranch, DeletedOnlyWhenMainHasIt) {
  Repo r;
  r.start("ISS-01");
  // The worktree goes first because git does not delete a branch that is checked out in one.
  ASSERT_TRUE(git::remove_issue_worktree(r.root(), "ISS-01", false));
  EXPECT_TRUE(git::delete_branch_if_merged(r.root(), "ISS-01"));
  EXPECT_EQ(r.ref("refs/heads/kavel/ISS-01"), "");

  fs::path wt = r.start("ISS-02");
  write(wt / "w.txt", "w\n");
  // This commit is on the issue's branch and not on main, so deleting the branch would lose w.txt.
  ASSERT_TRUE(git::preserve_worktree_changes(r.root(), "ISS-02"));
  ASSERT_TRUE(git::remove_issue_worktree(r.root(), "ISS-02", true));
  EXPECT_FALSE(git::delete_branch_if_merged(r.root(), "ISS-02"));
  EXPECT_NE(r.ref("refs/heads/kavel/ISS-02"), "");
}

TEST(SiblingLinks, PathDependenciesBesideTheRepositoryResolveFromWorktrees) {
  Repo r;
  const fs::path parent = r.root().parent_path();
  write(parent / "shared/Cargo.toml", "[dependencies]\nutil = { path = \"../util\" }\n");
  fs::create_directories(parent / "util");
  fs::create_directories(parent / "array-dep");
  // Of these paths, "../shared/crate" gets a link, made for the sibling folder shared and not for
  // crate. "sub" stays inside the repository, "../../x" climbs two levels, and the entry in an
  // array is not followed although array-dep exists. util is found through shared's own manifest.
  r.write("Cargo.toml",
          "[dependencies]\nshared = { path = \"../shared/crate\" }\nlocal = { path = \"sub\" }\n"
          "twice = { path = \"../../x\" }\n[patch]\nlist = [{ path = \"../array-dep\" }]\n");
  fs::path wt = r.start("ISS-01");
  const fs::path worktrees = r.root() / ".kavel/worktrees";
  EXPECT_EQ(fs::canonical(worktrees / "shared"), fs::canonical(parent / "shared"));
  EXPECT_EQ(fs::canonical(worktrees / "util"), fs::canonical(parent / "util"));
  // symlink_status looks at the link itself. A plain exists follows it and would report a dangling
  // link, such as one to the missing x, as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(worktrees / "array-dep")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(worktrees / "x")));
  // Seen from the worktree, the manifest's relative path now resolves.
  EXPECT_TRUE(fs::exists(wt / "../shared/Cargo.toml"));

  // Removes the link, not the folder it leads to. A real folder then takes its place, and linking
  // must report it rather than replace it.
  fs::remove(worktrees / "util");
  fs::create_directories(worktrees / "util");
  auto taken = git::link_sibling_path_deps(r.root());
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().message.find("path already points to"), std::string::npos);

  r.write("Cargo.toml", "[dependencies\n");
  auto broken = git::link_sibling_path_deps(r.root());
  ASSERT_FALSE(broken);
  // Only the start is compared, because the parser's own words follow the colon.
  EXPECT_EQ(broken.error().message.rfind("Failed to parse " + (r.root() / "Cargo.toml").string() + ": ", 0), 0U);
}
