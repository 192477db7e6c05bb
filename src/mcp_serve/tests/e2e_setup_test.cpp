// The hub service and `kavel setup --user` through the built program, with
// a temporary home and its XDG folders. A stand-in `systemctl` on PATH plays
// the user's service manager: it keeps its state in the test's folder and
// really starts each unit's ExecStart= (stavik, beside kavel in the build,
// running `kavel serve`), so the unit is installed, started, probed and
// removed without the real user's manager ever being asked.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "kavel_fixture.hpp"
#include "platform/command.hpp"
#include "stand_in_hub.hpp"
#include "testkit/stand_in_systemctl.hpp"

namespace fs = std::filesystem;

namespace {

std::uint16_t free_port() {
  mcp_serve_test::StandInHub probe([](const std::string&) { return std::string(); });
  return probe.port();
}

bool process_alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class HubServiceE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = repo_.base / "home";
    bin_ = repo_.base / "bin";
    state_ = repo_.base / "manager";
    for (const auto& dir : {home_, bin_, state_}) fs::create_directories(dir);
    write_program("systemctl", testkit::kStandInSystemctl);
    write_program("lorvex", "#!/bin/sh\n[ \"$*\" = 'serve --install-service' ] || exit 9\nexit 0\n");
  }
  // Whatever the test did, no hub it started outlives it.
  void TearDown() override { testkit::stop_stand_in_units(state_); }

  void write_program(const std::string& name, std::string_view text) const {
    std::ofstream(bin_ / name) << text;
    ::chmod((bin_ / name).c_str(), 0755);
  }

  KavelRun kavel(std::vector<std::string> args) const {
    return repo_.kavel(std::move(args), std::nullopt,
                       {{"HOME", home_.string()},
                        {"XDG_CONFIG_HOME", config_.string()},
                        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                        {"CODEX_HOME", std::nullopt},
                        {"USERPROFILE", std::nullopt},
                        {"SSH_AUTH_SOCK", std::nullopt},
                        {"XDG_RUNTIME_DIR", std::nullopt},
                        {"STAND_IN_STATE", state_.string()},
                        {"PATH", bin_.string() + ":/usr/bin:/bin"}});
  }

  pid_t hub_pid() const {
    std::ifstream in(state_ / "kavel-serve.service.pid");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  // The kavel line of `serve --check`.
  std::string probe_line(std::uint16_t port) const {
    auto check = kavel({"serve", "--check", "--port", std::to_string(port)});
    return check.out.substr(0, check.out.find('\n'));
  }
  // The same once the hub answers, or the last one.
  std::string probe_until_answering(std::uint16_t port) const {
    std::string line;
    for (int i = 0; i < 100; ++i) {
      line = probe_line(port);
      if (line.find("  answering (") != std::string::npos) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return line;
  }

  KavelRepo repo_;
  fs::path home_, bin_, state_;
  fs::path config_ = repo_.base / "config";
};

TEST_F(HubServiceE2e, InstalledStartedProbedAndRemoved) {
  const std::uint16_t port = free_port();
  ASSERT_NE(port, 0);
  const fs::path unit = config_ / "systemd" / "user" / "kavel-serve.service";
  const fs::path config = config_ / "kavel" / "kavel-serve.json";
  const fs::path kavel_exe = fs::canonical(KAVEL_BINARY);

  auto installed = kavel({"serve", "--install-service", "--port", std::to_string(port)});
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  EXPECT_EQ(installed.out, "Installed kavel-serve.service\n  unit:    " + unit.string() +
                               "\n  enabled: enabled\n  active:  active\n  serving: http://127.0.0.1:" +
                               std::to_string(port) + "/mcp\n\nThe hub now survives reboots and restarts if it ever "
                               "crashes.\n");
  EXPECT_TRUE(installed.err.empty() || installed.err.starts_with("\nwarning: the unit will start ")) << installed.err;

  // The unit runs stavik beside kavel on the configuration, which names the
  // running program, the port and the home folder.
  const std::string unit_text = repo_.read(unit);
  EXPECT_NE(unit_text.find("ExecStart=\"" + (kavel_exe.parent_path() / "stavik").string() + "\" \"" +
                           config.string() + "\"\n"),
            std::string::npos)
      << unit_text;
  EXPECT_NE(unit_text.find("\nWantedBy=default.target\n"), std::string::npos);
  auto written = core::parse_json(repo_.read(config));
  ASSERT_TRUE(written) << repo_.read(config);
  EXPECT_EQ((*written)["executable"], kavel_exe.string());
  EXPECT_EQ((*written)["arguments"], core::Json::parse("[\"serve\", \"--port\", \"" + std::to_string(port) + "\"]"));
  EXPECT_EQ((*written)["working_directory"], home_.string());
  EXPECT_EQ((*written)["environment"], core::Json::array());
  struct stat st{};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The hub the manager started answers over its transport.
  const std::string line = probe_until_answering(port);
  EXPECT_TRUE(line.starts_with("kavel   http://127.0.0.1:" + std::to_string(port) + "/mcp  answering (31 tools, build "))
      << line;
  const pid_t host = hub_pid();
  ASSERT_TRUE(process_alive(host));

  auto removed = kavel({"serve", "--uninstall-service"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed kavel-serve.service (" + unit.string() +
                             ")\n`kavel serve` no longer starts automatically.\n");
  for (int i = 0; i < 100 && process_alive(host); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(process_alive(host)) << "the hub stopped with its unit";
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_FALSE(fs::exists(config));
  EXPECT_NE(probe_line(port).find("not running (nothing is listening"), std::string::npos);

  auto again = kavel({"serve", "--uninstall-service"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, "No kavel-serve.service was installed (" + unit.string() +
                           ")\n`kavel serve` no longer starts automatically.\n");
}

TEST_F(HubServiceE2e, AManagerThatDoesNotAnswerInstallsNothing) {
  write_program("systemctl", "#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n");
  auto run = kavel({"serve", "--install-service", "--port", "0"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kavel serve: no user service manager answers (systemctl --user: Failed to connect to bus: No medium "
            "found), so the hub cannot be installed as a service\n");
  EXPECT_FALSE(fs::exists(config_ / "kavel" / "kavel-serve.json"));
  EXPECT_FALSE(fs::exists(config_ / "systemd"));
}

// The whole setup on the hubs' fixed ports: kavel's hub installed and
// started through the manager, a stand-in code-map hub, both registered.
TEST_F(HubServiceE2e, SetupUserFinishesWhenBothHubsAnswer) {
  {
    mcp_serve_test::StandInHub kavel_port([](const std::string&) { return std::string(); }, 7977);
    if (kavel_port.port() == 0) GTEST_SKIP() << "port 7977 is in use on this machine";
  }
  mcp_serve_test::StandInHub code_map(mcp_serve_test::hub_answering(33, "2.0+abc"), 7978);
  if (code_map.port() == 0) GTEST_SKIP() << "port 7978 is in use on this machine";
  repo_.write((config_ / "lorvex" / "serve-token").string(), "lorvex-token\n");

  auto run = kavel({"setup", "--user"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.starts_with("kavel   supervised; answering (31 tools, build ")) << run.out;
  EXPECT_NE(run.out.find("\nlorvex  supervised; answering (33 tools, build abc)\n\nRegistered Kavel and LORVEX with:\n  " +
                         (home_ / ".codex/config.toml").string() + "\n  " + (home_ / ".claude.json").string() + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("\nSetup complete. Both servers answer, and they come back after a reboot.\n"))
      << run.out;
  auto claude = core::parse_json(repo_.read(home_ / ".claude.json"));
  ASSERT_TRUE(claude);
  EXPECT_EQ((*claude)["mcpServers"]["lorvex"]["headers"]["Authorization"], "Bearer lorvex-token");

  ASSERT_EQ(kavel({"serve", "--uninstall-service"}).code, 0);
}

// No manager answers, so neither hub can be installed: setup says so in
// its lines (for the code-map hub in that tool's own words), installs
// nothing, still registers both servers and ends short of complete. Whatever may listen on the fixed ports, the
// probe's words are not looked at.
TEST_F(HubServiceE2e, SetupUserWithoutAManagerStillRegisters) {
  write_program("systemctl", "#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n");
  write_program("lorvex",
                "#!/bin/sh\necho 'lorvex serve: no user service manager answers (systemctl --user: Failed to connect "
                "to bus: No medium found), so the hub cannot be installed as a service' >&2\nexit 1\n");

  auto run = kavel({"setup", "--user"});
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with("kavel   NOT supervised (no user service manager answers); ")) << run.out;
  EXPECT_NE(run.out.find("\nlorvex  NOT supervised (lorvex serve: no user service manager answers (systemctl --user: "
                         "Failed to connect to bus: No medium found), so the hub cannot be installed as a service); "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n\nNo user service manager answers here (systemctl --user: Failed to connect to bus: No "
                         "medium found), so the hubs cannot be kept running as services; run `kavel serve` and "
                         "`lorvex serve` yourself, or run setup again in a session that has one.\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n\nRegistered Kavel and LORVEX with:\n  " + (home_ / ".codex/config.toml").string() +
                         "\n  " + (home_ / ".claude.json").string() + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Setup complete."), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(config_ / "systemd"));
  EXPECT_FALSE(fs::exists(config_ / "kavel" / "kavel-serve.json"));

  // The registration carries the hub tokens setup made, 0600 in a 0700 folder.
  const fs::path token = config_ / "kavel" / "serve-token";
  struct stat st{};
  ASSERT_EQ(::stat(token.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(token.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string token_text = repo_.read(token);
  while (!token_text.empty() && token_text.back() == '\n') token_text.pop_back();
  auto claude = core::parse_json(repo_.read(home_ / ".claude.json"));
  ASSERT_TRUE(claude);
  EXPECT_EQ((*claude)["mcpServers"]["kavel"]["headers"]["Authorization"], "Bearer " + token_text);
  ASSERT_EQ(::stat((home_ / ".claude.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Run again, setup copies the files it is about to edit first and leaves
  // their current registrations as they are.
  const std::string claude_bytes = repo_.read(home_ / ".claude.json");
  const std::string codex_bytes = repo_.read(home_ / ".codex/config.toml");
  auto again = kavel({"setup", "--user"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.out.find("\nYour configuration was copied first (INST-03):\n  " + (home_ / ".kavel/backups").string()),
            std::string::npos)
      << again.out;
  EXPECT_EQ(repo_.read(home_ / ".claude.json"), claude_bytes);
  EXPECT_EQ(repo_.read(home_ / ".codex/config.toml"), codex_bytes);
}

TEST_F(HubServiceE2e, SetupNeedsUser) {
  auto run = kavel({"setup"});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("kavel setup: pass --user."), std::string::npos) << run.err;
}

}  // namespace
