// The user service manager layer against a stand-in `systemctl` on PATH that
// records every call and answers as the test tells it; the user's own
// manager is never asked.
#include "platform/user_services.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder, environment and call log, so calls recorded by one test never
// show up in another.
class UserServices : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = tmp_.path() / "bin";
    fs::create_directories(bin_);
    log_ = tmp_.path() / "calls";
    env_.set("XDG_CONFIG_HOME", (tmp_.path() / "config").string());
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    stand_in("");
  }

  // `body` runs before the default answers; "$*" is the call.
  void stand_in(const std::string& body) {
    // Writing the file again replaces the previous script, while the log is only appended to. A
    // body that exits never reaches the default answers. With an empty body, calls such as enable
    // or restart match no case and succeed silently.
    const fs::path program = bin_ / "systemctl";
    std::ofstream(program) << "#!/bin/sh\necho \"$*\" >> '" << log_.string() << "'\n" << body
                           << "case \"$2\" in\n  is-enabled) echo enabled ;;\n  is-active) echo active ;;\n"
                              "  show) echo Version=252 ;;\nesac\nexit 0\n";
    ::chmod(program.c_str(), 0755);
  }
  std::string calls() const { return tmp_.read(log_); }

  // Declared before env_, so it is destroyed after it: the variables are restored before the
  // folder they point to goes away.
  testkit::TempDir tmp_{"user-services"};
  testkit::ScopedEnv env_;
  fs::path bin_, log_;
};

TEST_F(UserServices, UnitFolderFollowsTheConfigFolder) {
  EXPECT_EQ(platform::user_unit_dir(), tmp_.path() / "config" / "systemd" / "user");
}

TEST_F(UserServices, AManagerThatDoesNotAnswerSaysWhy) {
  EXPECT_TRUE(platform::user_service_manager_answers());
  stand_in("echo 'Failed to connect to bus: No medium found' >&2; exit 1\n");
  auto answers = platform::user_service_manager_answers();
  ASSERT_FALSE(answers);
  EXPECT_EQ(answers.error().message, "systemctl --user: Failed to connect to bus: No medium found");
  // This folder holds bin but no systemctl of its own, so the program cannot be found at all,
  // which is a different failure from one that runs and exits 1.
  env_.set("PATH", tmp_.path().string());
  answers = platform::user_service_manager_answers();
  ASSERT_FALSE(answers);
  EXPECT_TRUE(answers.error().message.starts_with("systemctl --user: cannot run systemctl: ")) << answers.error().message;
}

TEST_F(UserServices, InstallWritesReloadsEnablesAndRestarts) {
  auto state = platform::install_user_service("x-serve.service", "[Service]\nExecStart=/bin/true\n");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(state->enabled, "enabled");
  EXPECT_EQ(state->active, "active");
  EXPECT_TRUE(state->running());
  EXPECT_EQ(tmp_.read(platform::user_unit_dir() / "x-serve.service"),
            "[Service]\nExecStart=/bin/true\n");
  // The order matters: the manager must reload to see the new file before it can enable and
  // restart it. The last two calls fetch the state that was returned.
  EXPECT_EQ(calls(),
            "--user daemon-reload\n--user enable x-serve.service\n--user restart x-serve.service\n"
            "--user is-enabled x-serve.service\n--user is-active x-serve.service\n");
}

TEST_F(UserServices, AFailedStepIsNamed) {
  // $1 is --user, so the verb is $2. Reload and enable still succeed, which makes restart the step
  // to be named.
  stand_in("[ \"$2\" = restart ] && { echo 'Job failed.' >&2; exit 1; }\n");
  auto state = platform::install_user_service("x-serve.service", "[Service]\n");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message, "systemctl --user restart x-serve.service failed: Job failed.");
}

TEST_F(UserServices, StatesAreTheManagersWords) {
  // A nonzero exit with a word on the output is an answer, not an error: the word "failed" is kept
  // although the call exits 3.
  stand_in("[ \"$2\" = is-active ] && { echo failed; exit 3; }\n");
  auto state = platform::user_service_state("x.service");
  EXPECT_EQ(state.active, "failed");
  EXPECT_FALSE(state.running());
}

TEST_F(UserServices, RemoveDeletesTheUnitOnceEvenWithoutAManager) {
  ASSERT_TRUE(platform::install_user_service("x-serve.service", "[Service]\n"));
  // From here every call to the manager fails, yet the unit file must still be deleted.
  stand_in("echo 'Failed to connect to bus' >&2; exit 1\n");
  auto removed = platform::remove_user_service("x-serve.service");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(fs::exists(platform::user_unit_dir() / "x-serve.service"));
  auto again = platform::remove_user_service("x-serve.service");
  ASSERT_TRUE(again);
  // Removing a unit that is already gone succeeds and reports false, so repeating the removal does
  // no harm.
  EXPECT_FALSE(*again);
}

}  // namespace
