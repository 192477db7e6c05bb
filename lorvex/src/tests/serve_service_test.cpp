// `lorvex serve --install-service` / `--uninstall-service` through the built
// program, with a temporary home and its XDG folders. A stand-in `systemctl`
// first on PATH plays the user's service manager and really starts the
// unit's stavik (beside lorvex in the build), so the real user's manager,
// home and network are never touched.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/json.hpp"
#include "testkit/stand_in_systemctl.hpp"
#include "tests/run.hpp"

namespace fs = std::filesystem;

namespace {

using lorvex_test::run_lorvex;

// A loopback port nothing listens on right now.
std::uint16_t free_port() {
  // Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
  // closed before returning, so the port is free but not reserved.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Stays 0 if either call fails, which the caller has to check.
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Signal 0 only asks whether the process can be signalled. The check on pid comes first because
// kill treats 0 and negative numbers as process groups, and hub_pid gives 0 when there is no host.
bool process_alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// Polls for up to 200 x 25 ms = 5 seconds, since a stopped process may take a moment to go. A pid
// of 0 counts as ended at once.
bool ends_within(pid_t pid) {
  for (int i = 0; i < 200 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return !process_alive(pid);
}

// Installs and starts but never reports the unit running.
constexpr std::string_view kManagerThatNeverRuns = R"sh(#!/bin/sh
[ "$1" = --user ] && shift
case "$1" in
  show) echo Version=252 ;;
  is-enabled) echo enabled ;;
  is-active) echo failed; exit 3 ;;
esac
exit 0
)sh";

// Gives each test its own home, configuration folder and service manager. The tests drive lorvex
// through lorvex(), the systemctl script in bin_ answers it and keeps its state in state_, and
// hub_pid() reads from there which host is running. A test can swap the manager with
// write_manager() before a run.
class ServeService : public ::testing::Test {
 protected:
  // config_ is not created here, so whatever appears under it was put there by lorvex.
  void SetUp() override {
    for (const auto& dir : {home_, bin_, state_}) fs::create_directories(dir);
    write_manager(testkit::kStandInSystemctl);
  }
  // The pid is read before the units are stopped, so the wait does not depend on the pid file
  // outlasting the stop. Waiting here lets the host end before the temporary folder goes.
  void TearDown() override {
    const pid_t host = hub_pid();
    testkit::stop_stand_in_units(state_);
    ends_within(host);
  }

  // Replaces the script for the runs that follow; without the execute bit it could not be started.
  void write_manager(std::string_view text) const {
    lorvex_test::write(bin_ / "systemctl", std::string(text));
    ::chmod((bin_ / "systemctl").c_str(), 0755);
  }

  // Every folder lorvex could derive from the environment points into the temporary tree, and bin_
  // leads a short fixed PATH so that the script is found before the real systemctl. LORVEX_CLI is
  // removed, so the switch found later in the written configuration cannot have come from the
  // caller.
  lorvex_test::Run lorvex(const std::vector<std::string>& args) const {
    return run_lorvex(args,
                      {{"HOME", home_.string()},
                       {"XDG_CONFIG_HOME", config_.string()},
                       {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                       {"XDG_CACHE_HOME", (home_ / ".cache").string()},
                       {"XDG_RUNTIME_DIR", std::nullopt},
                       {"LORVEX_CLI", std::nullopt},
                       {"STAND_IN_STATE", state_.string()},
                       {"PATH", bin_.string() + ":/usr/bin:/bin"}},
                      home_);
  }

  // A missing or unreadable file leaves 0, which process_alive takes as not running.
  pid_t hub_pid() const {
    std::ifstream in(state_ / "lorvex-serve.service.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  std::string installed_text(std::uint16_t port) const {
    return "\nInstalled lorvex-serve.service\n  unit:    " + unit_.string() +
           "\n  enabled: enabled\n  active:  active\n  serving: http://127.0.0.1:" + std::to_string(port) + "/mcp\n";
  }

  // Has to stay the first member: the paths below are initialised from it in the order of
  // declaration, and unit_ and config_file_ in turn need config_.
  lorvex_test::TempDir tmp_;
  fs::path home_ = tmp_.path() / "home";
  fs::path bin_ = tmp_.path() / "bin";
  fs::path state_ = tmp_.path() / "manager";
  fs::path config_ = tmp_.path() / "config";
  fs::path unit_ = config_ / "systemd" / "user" / "lorvex-serve.service";
  fs::path config_file_ = config_ / "lorvex" / "lorvex-serve.json";
};

// One test in a fixed order, because each step starts from what the previous one left: the second
// install needs a running host, and the last removal needs an empty place.
TEST_F(ServeService, InstalledTwiceThenRemovedThenNothingToRemove) {
  const std::uint16_t port = free_port();
  ASSERT_NE(port, 0);
  // Resolved to an absolute path without links, the form in which the configuration names the
  // program.
  const fs::path lorvex_exe = fs::canonical(LORVEX_BINARY);
  const std::string supervised = "\nThe hub now survives reboots and restarts if it ever crashes.\n";

  auto installed = lorvex({"serve", "--install-service", "--port", std::to_string(port)});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  EXPECT_EQ(installed.out, installed_text(port) + supervised);
  // A warning is accepted because it depends on the machine, but no other text may come first.
  EXPECT_TRUE(installed.err.empty() || installed.err.starts_with("\nwarning: the unit will start ")) << installed.err;

  // The unit runs the stavik beside lorvex on the configuration, which
  // names the running program, the port, the home folder and the operator
  // switch the hub serves under; only the user may change it.
  const std::string unit_text = lorvex_test::slurp(unit_);
  EXPECT_NE(unit_text.find("Description=lorvex MCP hub (loopback HTTP)\n"), std::string::npos) << unit_text;
  EXPECT_NE(unit_text.find("ExecStart=\"" + (lorvex_exe.parent_path() / "stavik").string() + "\" \"" +
                           config_file_.string() + "\"\n"),
            std::string::npos)
      << unit_text;
  auto written = core::parse_json(lorvex_test::slurp(config_file_));
  // The parse result is dereferenced below, so a failure has to end the test here and show the
  // text.
  ASSERT_TRUE(written) << lorvex_test::slurp(config_file_);
  EXPECT_EQ((*written)["executable"], lorvex_exe.string());
  EXPECT_EQ((*written)["arguments"], core::Json::parse("[\"serve\", \"--port\", \"" + std::to_string(port) + "\"]"));
  EXPECT_EQ((*written)["working_directory"], home_.string());
  // The environment is a list of name and value pairs, not an object.
  EXPECT_EQ((*written)["environment"], core::Json::parse(R"([["LORVEX_CLI", "1"]])"));
  struct stat st{};
  ASSERT_EQ(::stat(config_file_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Kept now, because after the second install the pid file names the new host.
  const pid_t first = hub_pid();
  EXPECT_TRUE(process_alive(first));

  // A second install rewrites the same unit and restarts its host.
  auto again = lorvex({"serve", "--install-service", "--port", std::to_string(port)});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, installed_text(port) + supervised);
  EXPECT_EQ(lorvex_test::slurp(unit_), unit_text);
  EXPECT_TRUE(ends_within(first)) << "the first host was replaced";
  const pid_t second = hub_pid();
  EXPECT_TRUE(process_alive(second));

  auto removed = lorvex({"serve", "--uninstall-service"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed " + unit_.string() + "\n");
  EXPECT_EQ(removed.err, "");
  EXPECT_TRUE(ends_within(second)) << "the host stopped with its unit";
  // Removal takes the configuration along with the unit.
  EXPECT_FALSE(fs::exists(unit_));
  EXPECT_FALSE(fs::exists(config_file_));

  auto nothing = lorvex({"serve", "--uninstall-service"});
  // Removing what is not there counts as success, so the command can be repeated.
  EXPECT_EQ(nothing.code, 0) << nothing.err;
  EXPECT_EQ(nothing.out, "No unit at " + unit_.string() + " \u2014 nothing to remove\n");
  EXPECT_EQ(nothing.err, "");
}

TEST_F(ServeService, AUnitThatIsNotRunningIsReportedAsUnsupervised) {
  write_manager(kManagerThatNeverRuns);
  // A fixed port will do, since this manager starts nothing that would listen on it.
  auto run = lorvex({"serve", "--install-service", "--port", "9000"});
  // The exit code reports the failure although the install report is still printed in full and the
  // unit stays on disk, as the last check confirms.
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "\nInstalled lorvex-serve.service\n  unit:    " + unit_.string() +
                         "\n  enabled: enabled\n  active:  failed\n  serving: http://127.0.0.1:9000/mcp\n");
  EXPECT_TRUE(run.err.ends_with("\nThe supervisor was written but reports enabled=enabled, active=failed, so the hub "
                                "is not being supervised.\n"))
      << run.err;
  EXPECT_TRUE(fs::exists(unit_));
}

TEST_F(ServeService, RefusalsLeaveNothingBehind) {
  {
    SCOPED_TRACE("no manager answers");
    // Fails every call, so lorvex gives up at its first question; the script's error text has to
    // reappear inside the message.
    write_manager("#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n");
    auto run = lorvex({"serve", "--install-service"});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "lorvex serve: no user service manager answers (systemctl --user: Failed to connect to bus: No medium "
              "found), so the hub cannot be installed as a service\n");
  }
  // A working manager again, so that the refusals below can only come from the arguments.
  write_manager(testkit::kStandInSystemctl);
  // Both orders, since the conflict must not depend on which flag is read first.
  for (const auto& args : std::vector<std::vector<std::string>>{{"serve", "--install-service", "--uninstall-service"},
                                                                {"serve", "--uninstall-service", "--install-service"}}) {
    SCOPED_TRACE(args[1]);
    auto run = lorvex(args);
    // A usage error gives 2, while the missing manager above gave 1.
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot be used with"), std::string::npos) << run.err;
  }
  // Checked once after all three refusals, so a leftover from any of them shows. The whole systemd
  // folder is tested, which also catches an empty directory.
  EXPECT_FALSE(fs::exists(config_file_));
  EXPECT_FALSE(fs::exists(config_ / "systemd"));
  EXPECT_FALSE(fs::exists(state_ / "lorvex-serve.service.enabled"));
}

}  // namespace
