// The ripgrep shell guard: shim in the user's shim folder, PATH block in the
// login profile, and the report of both.
#include <gtest/gtest.h>

#include <functional>

#include "adapters_fixture.hpp"
#include "mcp_dravel/shell_guard.hpp"
#include "model/enable/adapters.hpp"

namespace {
using namespace adapters_test;
namespace ad = mcp_dravel::adapters;

class ShellGuard : public UserSandbox {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since it provides the folders and the environment used
    // below.
    UserSandbox::SetUp();
    make_executable(bin_ / "kavel", "#!/bin/sh\nexit 0\n");
    rg_dir_ = tmp_.path() / "rg-bin";
    make_executable(rg_dir_ / "rg", "#!/bin/sh\necho real rg\n");
    // The real system folders stay on PATH behind the sandbox ones, so the rg in the sandbox is
    // found before an installed one.
    env_.set("PATH", bin_.string() + ":" + rg_dir_.string() + ":/usr/bin:/bin");
    shim_dir_ = home_ / ".local/share/kavel/shims";
    shim_ = shim_dir_ / "rg";
    profile_ = home_ / ".profile";
    // The login shell decides which profiles are written. Fixing it to sh keeps the reports below
    // to the shim and ~/.profile, whatever shell the developer uses.
    env_.set("SHELL", "/bin/sh");
  }

  // Builds an expected entry; labels in these reports are full paths, not names relative to the
  // home folder.
  static ad::FileChange change(const fs::path& label, ad::ChangeKind kind, std::string message = {}) {
    return {label.string(), kind, std::move(message)};
  }

  fs::path rg_dir_, shim_dir_, shim_, profile_;
};

TEST_F(ShellGuard, InstallWritesShimAndProfileBlockOnce) {
  spit(profile_, "export EDITOR=vi\n");
  auto first = model::enable::install_shell_guard();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->files, (std::vector<ad::FileChange>{change(shim_, ad::ChangeKind::Created),
                                                       change(profile_, ad::ChangeKind::Updated)}));
  // The expected text comes from the library's own renderers, so these tests check where it is put
  // and not how it is worded.
  auto expected_shim = mcp_dravel::render_sh_shim("kavel", (bin_ / "kavel").string());
  ASSERT_TRUE(expected_shim.has_value());
  EXPECT_EQ(slurp(shim_), *expected_shim);
  auto block = mcp_dravel::render_profile_path_block("kavel", shim_dir_.string());
  ASSERT_TRUE(block.has_value());
  // An empty line separates the user's text from the block. Removal has to take that line out as
  // well to get the old file back.
  EXPECT_EQ(slurp(profile_), "export EDITOR=vi\n\n" + *block);

  // A second run must recognise its own shim and block; appending again would lengthen PATH with
  // every install.
  auto second = model::enable::install_shell_guard();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->files, (std::vector<ad::FileChange>{change(shim_, ad::ChangeKind::Unchanged),
                                                        change(profile_, ad::ChangeKind::Unchanged)}));
}

// bash reads its own profile instead of ~/.profile when it has one, and zsh
// reads ~/.zprofile only: the block goes wherever those shells look.
TEST_F(ShellGuard, BashAndZshProfilesGetTheBlockToo) {
  // The bash profile is picked up because it exists, although the login shell is zsh. The zsh
  // profile is created because of SHELL alone.
  spit(home_ / ".bash_login", "# bash\n");
  env_.set("SHELL", "/usr/bin/zsh");
  auto report = model::enable::install_shell_guard();
  ASSERT_TRUE(report.has_value()) << report.error().text();
  EXPECT_EQ(report->files, (std::vector<ad::FileChange>{change(shim_, ad::ChangeKind::Created),
                                                       change(profile_, ad::ChangeKind::Created),
                                                       change(home_ / ".bash_login", ad::ChangeKind::Updated),
                                                       change(home_ / ".zprofile", ad::ChangeKind::Created)}));
  auto block = mcp_dravel::render_profile_path_block("kavel", shim_dir_.string());
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(slurp(home_ / ".bash_login"), "# bash\n\n" + *block);
  EXPECT_EQ(model::enable::profile_readers(home_ / ".zprofile"), "zsh login shells");

  // Removal cleans every profile that may hold the block, whatever the
  // login shell is now.
  env_.set("SHELL", "/bin/sh");
  auto removed = model::enable::remove_shell_guard();
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  // The shim and three profiles. .zprofile is still visited although SHELL no longer points to
  // zsh.
  ASSERT_EQ(removed->files.size(), 4u);
  EXPECT_EQ(slurp(home_ / ".bash_login"), "# bash\n");
  EXPECT_EQ(slurp(home_ / ".zprofile").find("kavel"), std::string::npos);
}

TEST_F(ShellGuard, WithoutRipgrepNoShimButThePathBlock) {
  env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
  auto report = model::enable::install_shell_guard();
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // The missing shim still has its place in the report, as a message, and does not keep the
  // profile block from being written.
  EXPECT_EQ(report->files,
            (std::vector<ad::FileChange>{
                change(shim_, ad::ChangeKind::Message,
                       "rg is not installed or not on PATH \u2014 nothing to guard, so no shim was written"),
                change(profile_, ad::ChangeKind::Created)}));
  EXPECT_FALSE(fs::exists(shim_));
}

TEST_F(ShellGuard, RemoveDeletesShimAndBlock) {
  spit(profile_, "export EDITOR=vi\n");
  ASSERT_TRUE(model::enable::install_shell_guard().has_value());
  auto removed = model::enable::remove_shell_guard();
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  // A deleted shim is reported as Updated; the kinds used here do not set deletion apart.
  EXPECT_EQ(removed->files, (std::vector<ad::FileChange>{change(shim_, ad::ChangeKind::Updated),
                                                         change(profile_, ad::ChangeKind::Updated)}));
  EXPECT_FALSE(fs::exists(shim_dir_)) << "an emptied shim folder goes too";
  // The separating empty line is gone too, so installing and removing leaves the profile byte for
  // byte as it was.
  EXPECT_EQ(slurp(profile_), "export EDITOR=vi\n");

  // Removing twice is no error. The shim gives a message, whereas the profile, which still exists,
  // is simply Unchanged.
  auto again = model::enable::remove_shell_guard();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->files, (std::vector<ad::FileChange>{change(shim_, ad::ChangeKind::Message, "no shim installed"),
                                                       change(profile_, ad::ChangeKind::Unchanged)}));
}

TEST_F(ShellGuard, RefusalsChangeNothing) {
  // The guard is installed first, so that a removal which went ahead in spite of the refusal would
  // have something to destroy.
  ASSERT_TRUE(model::enable::install_shell_guard().has_value());
  const std::string shim_before = slurp(shim_), profile_before = slurp(profile_);
  struct Case {
    const char* name;
    std::function<void(ScopedEnv&)> setup;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"kavel not on PATH", [&](ScopedEnv& e) { e.set("PATH", rg_dir_.string()); },
       "cannot find `kavel` on PATH for the shell-guard shim"},
      {"no HOME", [](ScopedEnv& e) { e.unset("HOME"); }, "HOME is not set"},
  };
  for (const auto& c : cases) {
    // Removal is refused under the same conditions as installation: it also needs kavel on PATH
    // and a HOME.
    for (bool remove : {false, true}) {
      // A new scope for every run; the rows rely on it to put the variables back before the next
      // one starts.
      ScopedEnv scoped;
      c.setup(scoped);
      auto result = remove ? model::enable::remove_shell_guard() : model::enable::install_shell_guard();
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().text(), c.error) << c.name;
    }
    // Compared after both directions have run, so neither the installation nor the removal may
    // have touched the files.
    EXPECT_EQ(slurp(shim_), shim_before) << c.name;
    EXPECT_EQ(slurp(profile_), profile_before) << c.name;
  }
}

}  // namespace
