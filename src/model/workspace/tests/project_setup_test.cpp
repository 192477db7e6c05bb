// Project set-up on real folders and real git repositories: history
// choices, store outcomes and the project library entry.
#include "model/workspace/project_setup.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "git/runner.hpp"
#include "model/workspace/project_library.hpp"
#include "model/workspace/store_init.hpp"

namespace model::workspace {
namespace {

namespace fs = std::filesystem;
using H = SetupHistory::Kind;
using S = StoreSetupOutcome::Kind;
using L = LibraryOutcome::Kind;

// Gives each test its own base folder for both the projects and the library, so entries cannot
// leak from one test into another. Members are public because the lambdas in the case table reach
// them through a ProjectSetup reference. The git identity comes from the environment, so commits
// work on machines where none is configured.
class ProjectSetup : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so it needs a string it can modify.
    std::string pattern = (fs::temp_directory_path() / "kavel-setup-XXXXXX").string();
    // The temporary folder may be reached through a symbolic link. Resolving it here keeps the
    // string comparisons with reported folders and library paths exact.
    base_ = fs::canonical(::mkdtemp(pattern.data()));
    fs::create_directories(base_ / "data");
    ::setenv("KAVEL_DATA_DIR", (base_ / "data").c_str(), 1);
    ::setenv("GIT_AUTHOR_NAME", "Build Bot", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bot@example.invalid", 1);
    ::setenv("GIT_COMMITTER_NAME", "Build Bot", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bot@example.invalid", 1);
  }
  void TearDown() override {
    ::unsetenv("KAVEL_DATA_DIR");
    // Passing an error code keeps a failed clean-up from throwing out of the tear-down.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path folder(const std::string& name) {
    fs::create_directories(base_ / name);
    return base_ / name;
  }

  // The parent folder must exist already: a stream does not create it, and nothing here reports a
  // failed open.
  static void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  // Compares whole paths, so dir must be in the resolved form that paths below base_ have.
  static bool in_library(const fs::path& dir) {
    for (const auto& entry : recent_projects())
      if (entry.path == dir) return true;
    return false;
  }

  fs::path base_;
};

// The one agent file result expected from every set-up that ends with a git repository; set-ups
// without git expect an empty list.
const std::vector<AgentFileResult> kStandIn{{"agent tool files", "not available in this build"}};

// Runs a table of folders through the set-up and compares the report with what is really on disk.
// All cases share one base folder and one library, so each needs a folder name of its own.
TEST_F(ProjectSetup, Outcomes) {
  struct Case {
    std::string name;
    std::function<fs::path(ProjectSetup&)> prepare;  // gives the folder to set up
    // As the tests use it: 0 and 3 create a repository without a commit, 1 adds a first commit, 2
    // accepts only an existing repository, and 4 and 7 do without git.
    SetupHistoryChoice choice;
    bool force_new_store;
    // Maps the prepared folder to the one the report must name; they differ when the set-up moves
    // up to the repository root.
    std::function<fs::path(const fs::path&)> expected_folder;
    H history;
    S store;
    L library;
    bool agent_files;
  };
  const auto same = [](const fs::path& p) { return p; };
  // The branch name is given explicitly so that the result does not depend on the machine's git
  // settings.
  const auto repo = [](ProjectSetup& t, const std::string& name) {
    fs::path dir = t.folder(name);
    EXPECT_TRUE(git::git_run(dir.string(), {"init", "-q", "-b", "main"}));
    return dir;
  };
  const std::vector<Case> cases = {
      {"inside a repository: its root, any choice",
       [&](ProjectSetup& t) {
         fs::path dir = repo(t, "outer");
         // Two levels down, so the expected folder is the parent's parent: outer/sub/deeper leads
         // back to outer.
         fs::create_directories(dir / "sub" / "deeper");
         return dir / "sub" / "deeper";
       },
       2, false, [](const fs::path& p) { return p.parent_path().parent_path(); }, H::AlreadyRepository, S::Created,
       L::Saved, true},
      {"new repository, nothing committed", [](ProjectSetup& t) { return t.folder("plain0"); }, 0, false, same,
       H::Initialized, S::Created, L::Saved, true},
      {"choice 3 is choice 0", [](ProjectSetup& t) { return t.folder("plain3"); }, 3, false, same, H::Initialized,
       S::Created, L::Saved, true},
      {"a remote that may hold the store",
       [&](ProjectSetup& t) {
         // The remote path is never created, so the set-up cannot find out whether a store exists
         // there. It then creates none and leaves the project out of the library.
         fs::path dir = repo(t, "cloned");
         EXPECT_TRUE(git::git_run(dir.string(), {"remote", "add", "origin", (t.base_ / "nowhere.git").string()}));
         return dir;
       },
       0, false, same, H::AlreadyRepository, S::RemoteUnreachable, L::NotSaved, true},
      {"a new store with the person's consent",
       [&](ProjectSetup& t) {
         // The same unreachable remote as in the case before; only force_new_store differs, and it
         // turns the outcome into a created store and a saved entry.
         fs::path dir = repo(t, "cloned-forced");
         EXPECT_TRUE(git::git_run(dir.string(), {"remote", "add", "origin", (t.base_ / "nowhere.git").string()}));
         return dir;
       },
       0, true, same, H::AlreadyRepository, S::Created, L::Saved, true},
      {"without git", [](ProjectSetup& t) { return t.folder("nogit"); }, 4, false, same, H::NoRepository, S::Created,
       L::Saved, false},
      {"without git, store already there",
       [](ProjectSetup& t) {
         fs::path dir = t.folder("nogit-store");
         fs::create_directories(dir / ".kavel");
         // An empty store.meta is enough for the store to count as present.
         write(dir / ".kavel" / "store.meta", "");
         return dir;
       },
       7, false, same, H::NoRepository, S::AlreadyPresent, L::Saved, false},
  };
  for (const auto& c : cases) {
    const fs::path dir = c.prepare(*this);
    const SetupOutcome outcome = setup_project_folder(dir, c.force_new_store, c.choice);
    // A null pointer means another outcome was returned. The message asks for the error text only
    // when SetupFailed is held, because std::get throws on any other alternative.
    const auto* report = std::get_if<SetupReport>(&outcome);
    ASSERT_NE(report, nullptr) << c.name
                               << (std::holds_alternative<SetupFailed>(outcome)
                                       ? ": " + std::get<SetupFailed>(outcome).error
                                       : std::string());
    const fs::path expected = c.expected_folder(dir);
    EXPECT_EQ(report->folder, expected.string()) << c.name;
    EXPECT_EQ(report->history.kind, c.history) << c.name;
    EXPECT_EQ(report->store.kind, c.store) << c.name << ": " << report->store.detail;
    if (c.store == S::Created) {
      EXPECT_EQ(report->store.detail, expected.string()) << c.name;
    }
    EXPECT_EQ(report->library.kind, c.library) << c.name << ": " << report->library.error;
    // The library is read back as well, so a report of "saved" without an entry fails, and so does
    // an entry the report denies.
    EXPECT_EQ(in_library(expected), c.library == L::Saved) << c.name;
    EXPECT_EQ(report->agent_files, c.agent_files ? kStandIn : std::vector<AgentFileResult>{}) << c.name;
    // Created and AlreadyPresent both leave a store on disk; the unreachable remote is the one
    // case without.
    EXPECT_EQ(store_root_has_store(expected), c.store != S::RemoteUnreachable) << c.name;
    EXPECT_EQ(fs::exists(expected / ".git"), c.history != H::NoRepository) << c.name;
    // Matters for the sub-folder case, where dir and expected differ; elsewhere they are equal and
    // a .git there is fine.
    EXPECT_FALSE(fs::exists(dir / ".git") && dir != expected) << c.name << ": git init ran in a sub-folder";
  }
}

// Choice 2 succeeds inside a repository, as the table shows; outside one it must stop before
// creating .git, a store or a library entry.
TEST_F(ProjectSetup, OutsideARepositoryChoiceTwoChangesNothing) {
  const fs::path dir = folder("untouched");
  const SetupOutcome outcome = setup_project_folder(dir, false, 2);
  ASSERT_TRUE(std::holds_alternative<NotInRepository>(outcome));
  EXPECT_EQ(std::get<NotInRepository>(outcome).folder, dir.string());
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(in_library(dir));
}

TEST_F(ProjectSetup, FirstCommit) {
  const fs::path dir = folder("first");
  write(dir / "README.md", "hello\n");
  const SetupOutcome outcome = setup_project_folder(dir, false, 1);
  const auto* report = std::get_if<SetupReport>(&outcome);
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->history.kind, H::Committed) << report->history.detail;
  auto head = git::git_output_bounded(dir.string(), {"log", "-1", "--format=%h %s"});
  ASSERT_TRUE(head);
  // The detail of a committed history is the abbreviated hash, so "%h %s" must print that hash
  // followed by the fixed subject.
  EXPECT_EQ(*head, report->history.detail + " Initial commit");
  auto files = git::git_output_bounded(dir.string(), {"ls-tree", "-r", "--name-only", "HEAD"});
  ASSERT_TRUE(files);
  EXPECT_NE(files->find("README.md"), std::string::npos);
  // The listing is recursive with full paths, so any committed store file would show up with this
  // folder in its name.
  EXPECT_EQ(files->find(".kavel/"), std::string::npos) << *files;
}

TEST_F(ProjectSetup, FirstCommitRefusedWhenTheStoreIsReincluded) {
  const fs::path dir = folder("reincluded");
  write(dir / "README.md", "hello\n");
  // In a .gitignore the last matching pattern wins, so the second line cancels the first and the
  // store would be swept into the first commit.
  write(dir / ".gitignore", ".kavel/\n!.kavel/\n");
  const SetupOutcome outcome = setup_project_folder(dir, false, 1);
  const auto* report = std::get_if<SetupReport>(&outcome);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->history, (SetupHistory{H::CommitFailed, std::string(kStoreReincludedText)}));
  EXPECT_TRUE(store_root_has_store(dir));
  // On a branch without commits HEAD does not resolve and the command fails. The refusal therefore
  // stops the commit only; the repository and the store remain.
  EXPECT_FALSE(git::git_output_bounded(dir.string(), {"rev-parse", "--verify", "-q", "HEAD"}));
}

TEST_F(ProjectSetup, FailuresEndTheJob) {
  // Even the parents are missing, so the job ends at git init and the message must carry that
  // step's name.
  const SetupOutcome missing = setup_project_folder(base_ / "no" / "such" / "folder", false, 0);
  ASSERT_TRUE(std::holds_alternative<SetupFailed>(missing));
  EXPECT_TRUE(std::get<SetupFailed>(missing).error.starts_with("git init failed: ")) << std::get<SetupFailed>(missing).error;
}

}  // namespace
}  // namespace model::workspace
