// `kavel setup --user` in this process, with a temporary home and its XDG
// folders, stand-in hubs on free ports, and stand-ins for `systemctl` and
// `lorvex` on PATH; the real user's files and services are never touched.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "core/json.hpp"
#include "mcp_serve/server.hpp"
#include "mcp_serve/setup.hpp"
#include "stand_in_hub.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

namespace {

using mcp_serve_test::hub_answering;
using mcp_serve_test::StandInHub;

// The wait that `run` passes to setup; HubsThatDoNotAnswer passes zero instead.
constexpr std::chrono::milliseconds kShortWait{1200};

class SetupUser : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    bin_ = tmp_.path() / "bin";
    // Both folders must exist before `manager` and `lorvex` run below: std::ofstream creates no
    // folders, and `program` does not check the stream.
    fs::create_directories(home_);
    fs::create_directories(bin_);
    env_.set("HOME", home_.string());
    env_.set("XDG_CONFIG_HOME", (home_ / ".config").string());
    env_.set("XDG_DATA_HOME", (home_ / ".local/share").string());
    env_.set("XDG_CACHE_HOME", (home_ / ".cache").string());
    env_.set("KAVEL_DATA_DIR", (home_ / "data").string());
    // Values inherited from the developer's shell would change the results: the tests expect the
    // Codex files under `home_`, and the SSH test needs SSH_AUTH_SOCK to start out unset.
    env_.unset("CODEX_HOME");
    env_.unset("USERPROFILE");
    env_.unset("SSH_AUTH_SOCK");
    // `bin_` comes first so that its `systemctl` wins over the system's. The system folders stay
    // for the tools the scripts and tests need, so the case without `lorvex` relies on neither of
    // them holding one.
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
    // The probe needs the hubs' tokens; any will do for the stand-ins.
    tmp_.write(home_ / ".config/kavel/serve-token", "k\n");
    // The two tokens differ so that a mix-up would show; kavel's comes back as "Bearer k", without
    // the line break.
    tmp_.write(home_ / ".config/lorvex/serve-token", "l\n");
    manager("exit 0");
    lorvex("exit 0");
  }

  // Writes a shell script that logs its arguments and then runs `body`, whose exit status becomes
  // its own. Logging comes first, so a body of "exit 3" still leaves a line. A second call with
  // the same name replaces the script but not its log, which lies outside `bin_` and is only
  // appended to.
  void program(const std::string& name, const std::string& body) {
    const fs::path path = bin_ / name;
    // The stream is a temporary, closed at the end of this statement; a script still open for
    // writing could not be executed.
    std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << (tmp_.path() / (name + ".calls")).string() << "'\n"
                        << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // The stand-in manager: `answer` decides every call.
  void manager(const std::string& answer) { program("systemctl", answer); }
  void lorvex(const std::string& answer) { program("lorvex", answer); }
  std::string calls(const std::string& name) const { return tmp_.read(tmp_.path() / (name + ".calls")); }

  // Only the port numbers are handed over, so both hubs must stay alive until this returns.
  mcp_serve::SetupText run(const StandInHub& kavel, const StandInHub& code_map) const {
    mcp_serve::SetupTargets targets{kavel.port(), code_map.port(), kShortWait};
    return mcp_serve::render_setup_report(mcp_serve::setup_user(tmp_.path(), targets));
  }

  // A hub giving this version counts as the installed build. The part after the plus is what
  // reports show as the build: "2.0+abc" reads "build abc".
  const std::string build_ = "0.8.0+" + std::string(mcp_serve::build_commit());
  testkit::TempDir tmp_{"kavel-setup"};
  testkit::ScopedEnv env_;
  fs::path home_, bin_;
};

// Splits at each LF and drops it, keeping empty lines: "a\n\nb\n" gives "a", "" and "b". Blank
// separator lines therefore count in the indexes the tests use.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto lf = text.find('\n', start);
    out.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

// Without a service manager kavel's hub cannot be supervised; setup says so
// once and still probes and registers.
TEST_F(SetupUser, WithoutAServiceManagerEverythingElseStillRuns) {
  manager("echo 'Failed to connect to bus: No medium found' >&2; exit 1");
  StandInHub kavel(hub_answering(31, build_));
  StandInHub code_map(hub_answering(33, "2.0+abc"));
  auto out = run(kavel, code_map);
  EXPECT_EQ(out.code, 1);
  auto text = lines(out.text);
  // Stops the test here, since the checks below index up to text[7].
  ASSERT_GE(text.size(), 8u) << out.text;
  // Only the start is compared, because the build that follows depends on the commit this program
  // was built from.
  EXPECT_TRUE(text[0].starts_with("kavel   NOT supervised (no user service manager answers); answering (31 tools, build "))
      << text[0];
  EXPECT_EQ(text[1], "lorvex  supervised; answering (33 tools, build abc)");
  EXPECT_EQ(text[3],
            "No user service manager answers here (systemctl --user: Failed to connect to bus: No medium found), so "
            "the hubs cannot be kept running as services; run `kavel serve` and `lorvex serve` yourself, or run setup "
            "again in a session that has one.");
  EXPECT_EQ(text[5], "Registered Kavel and LORVEX with:");
  EXPECT_EQ(text[6], "  " + (home_ / ".codex/config.toml").string());
  EXPECT_EQ(text[7], "  " + (home_ / ".claude.json").string());
  EXPECT_EQ(text.back(),
            "Both servers answer, so your agent can reach them now. But kavel is not supervised, so it may not come "
            "back after a reboot.");
  // Compares the whole log, so a second install call would fail the test too.
  EXPECT_EQ(calls("lorvex"), "serve --install-service\n");
  // The registration went to the temporary home.
  auto claude = core::parse_json(tmp_.read(home_ / ".claude.json"));
  ASSERT_TRUE(claude);
  EXPECT_EQ((*claude)["mcpServers"]["kavel"]["headers"]["Authorization"], "Bearer k");
}

TEST_F(SetupUser, HowTheCodeMapHubsInstallIsReported) {
  StandInHub kavel(hub_answering(31, build_));
  StandInHub code_map(hub_answering(33, "2.0+abc"));
  struct Case {
    std::optional<std::string> lorvex;  // none: no lorvex on PATH
    std::string line;
  };
  // The message for a missing `lorvex` names the running executable, which here is this test
  // program.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // The detail in parentheses is the last line of stderr with trailing blanks and CR removed, so
  // "first" is dropped and "last words  \r" becomes "last words". A silent failure reads "no
  // detail", and a program that cannot be found is "supervisor failed" instead of "NOT
  // supervised".
  const std::vector<Case> cases = {
      {"exit 3", "lorvex  NOT supervised (no detail); answering (33 tools, build abc)"},
      {"printf 'first\\nlast words  \\r\\n' >&2; exit 1",
       "lorvex  NOT supervised (last words); answering (33 tools, build abc)"},
      {std::nullopt, "lorvex  supervisor failed (no `lorvex` beside " + self.string() +
                         " or on PATH); answering (33 tools, build abc)"},
  };
  for (const auto& c : cases) {
    // Clears the script of the case before, so that a case without one really finds none in
    // `bin_`.
    fs::remove(bin_ / "lorvex");
    if (c.lorvex) lorvex(*c.lorvex);
    auto out = run(kavel, code_map);
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(lines(out.text).at(1), c.line);
  }
}

// A hub answering with another build is restarted through the manager and
// probed again; kavel's own install fails here (no stavik beside this test
// program), which its line says.
TEST_F(SetupUser, AStaleHubIsRestartedAndProbedAgain) {
  manager("exit 0");
  StandInHub kavel(hub_answering(31, "0.8.0+0123456789abcdef0123456789abcdef01234567"));
  StandInHub code_map(hub_answering(33, "2.0+abc"));
  auto out = run(kavel, code_map);
  EXPECT_EQ(out.code, 1);
  auto text = lines(out.text);
  EXPECT_TRUE(text[0].starts_with("kavel   supervisor failed (hub supervisor is missing at ")) << text[0];
  EXPECT_NE(text[0].find("; answering, but it is build 0123456789ab \u2014 NOT the "), std::string::npos) << text[0];
  EXPECT_NE(out.text.find("\nRestarted kavel-serve.service: it was serving a different build than the one installed.\n"),
            std::string::npos)
      << out.text;
  EXPECT_NE(calls("systemctl").find("--user restart kavel-serve.service\n"), std::string::npos);
  // kavel is listed although it answers, because a wrong build counts as not reachable; lorvex is
  // left out.
  EXPECT_TRUE(out.text.ends_with(
      "Setup did NOT finish: an agent cannot reach every server.\n  kavel \u2014 run: kavel serve --install-service\n"))
      << out.text;
}

TEST_F(SetupUser, ARegistrationThatFailsIsTheVerdict) {
  StandInHub kavel(hub_answering(31, build_));
  StandInHub code_map(hub_answering(33, "2.0+abc"));
  // A plain file at this path makes creating the folder fail, while both hubs still answer. The
  // verdict is then about the registration, not about supervision.
  tmp_.write(home_ / ".codex", "a file where the Codex folder goes");
  auto out = run(kavel, code_map);
  EXPECT_EQ(out.code, 1);
  EXPECT_NE(out.text.find("\nAgent host registration FAILED: failed to create " + (home_ / ".codex").string()),
            std::string::npos)
      << out.text;
  const std::string verdict =
      "Setup did NOT finish: the servers were set up, but your agent tools were not told about them, so nothing can "
      "reach them. Fix the problem above, then run: kavel setup --user\n";
  // Counts the literal above with its final LF, so a change to the wording must change this number
  // as well.
  EXPECT_EQ(verdict.size(), 173u);
  EXPECT_TRUE(out.text.ends_with("\n\n" + verdict)) << out.text;
  EXPECT_EQ(tmp_.read(home_ / ".codex"), "a file where the Codex folder goes");
}

TEST_F(SetupUser, HubsThatDoNotAnswer) {
  // Nothing is expected to listen on port 1, and the zero wait keeps the test quick. Setup is
  // called directly so that the probes can be counted before rendering.
  auto report = mcp_serve::setup_user(tmp_.path(), {1, 1, std::chrono::milliseconds(0)});
  ASSERT_EQ(report.probes.size(), 2u);
  auto out = mcp_serve::render_setup_report(report);
  EXPECT_EQ(out.code, 1);
  EXPECT_TRUE(out.text.ends_with("Setup did NOT finish: an agent cannot reach every server.\n"
                                 "  kavel \u2014 run: kavel serve --install-service\n"
                                 "  lorvex \u2014 run: lorvex serve --install-service\n"))
      << out.text;
}

// The verdicts that need both hubs supervised, from reports made by hand.
TEST(SetupReportText, Verdicts) {
  using mcp_serve::HubInstallOutcome;
  // The "u" and "h" are fillers that appear in none of the texts expected below.
  auto answering = [](std::string name) {
    return mcp_serve::HubProbe{"u", {mcp_serve::ProbeOutcome::Answering{"b", 3}}, std::move(name), "h"};
  };
  mcp_serve::SetupReport report;
  report.hubs = {{{HubInstallOutcome::Supervised{}}, "kavel-serve.service", "kavel"},
                 {{HubInstallOutcome::Supervised{}}, "lorvex-serve.service", "lorvex"}};
  report.probes = {answering("kavel"), answering("lorvex")};
  report.registration = std::vector<std::string>{"/h/.codex/config.toml"};
  auto complete = mcp_serve::render_setup_report(report);
  EXPECT_EQ(complete.code, 0);
  EXPECT_EQ(complete.text,
            "kavel   supervised; answering (3 tools, build b)\nlorvex  supervised; answering (3 tools, build b)\n\n"
            "Registered Kavel and LORVEX with:\n  /h/.codex/config.toml\n\n"
            "Setup complete. Both servers answer, and they come back after a reboot.\n");

  // Both kinds of failed install lead to the same closing sentence while the probes still answer.
  report.hubs[0].outcome = {HubInstallOutcome::NotSupervised{"enabled=enabled, active=failed"}};
  report.hubs[1].outcome = {HubInstallOutcome::Failed{"x"}};
  auto unsupervised = mcp_serve::render_setup_report(report);
  EXPECT_EQ(unsupervised.code, 1);
  EXPECT_TRUE(unsupervised.text.ends_with(
      "But kavel and lorvex is not supervised, so it may not come back after a reboot.\n"));

  // An empty list is a registration that succeeded but wrote nothing, unlike an error. The report
  // is reused, so the hub outcomes set above still hold.
  report.registration = std::vector<std::string>{};
  report.backups = {"/h/.kavel/backups/s/h__.claude.json"};
  auto nothing = mcp_serve::render_setup_report(report);
  EXPECT_NE(nothing.text.find("\nNo agent host configuration was written, so no agent has been told these servers "
                              "exist.\n\nYour configuration was copied first (INST-03):\n  /h/.kavel/backups/s/h__.claude.json\n"),
            std::string::npos)
      << nothing.text;
  EXPECT_EQ(nothing.code, 1);
}

// kavel's service definition carries SSH_AUTH_SOCK only when a known project
// pushes over SSH.
TEST_F(SetupUser, TheServiceKeepsTheSshAgentWhenAProjectNeedsIt) {
  testkit::TempRepo repo;
  // Without a remote no agent is needed, so the unset SSH_AUTH_SOCK is no error.
  auto spec = mcp_serve::kavel_hub_service_spec(repo.path());
  ASSERT_TRUE(spec) << spec.error().message;
  EXPECT_TRUE(spec->environment.empty());

  // This short remote form has no scheme but still counts as SSH; with the socket unset, the
  // definition is refused.
  repo.git({"remote", "add", "origin", "git@example.com:team/repo.git"});
  auto refused = mcp_serve::kavel_hub_service_spec(repo.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "a known project's push remote uses SSH but SSH_AUTH_SOCK is not set; start your SSH agent and reinstall "
            "the service");

  env_.set("SSH_AUTH_SOCK", "/tmp/ssh-x/agent.1");
  // With no runtime folder to be relative to, the socket is stored as an absolute path.
  env_.unset("XDG_RUNTIME_DIR");
  spec = mcp_serve::kavel_hub_service_spec(repo.path());
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->environment, (std::vector<std::pair<std::string, std::string>>{{"SSH_AUTH_SOCK", "/tmp/ssh-x/agent.1"}}));

  env_.set("XDG_RUNTIME_DIR", "/run/user/1000");
  // The socket now lies below the runtime folder, so only the rest of the path is kept, with the
  // "." removed: "keyring/ssh". It moves to `runtime_environment`, and `environment` stays empty.
  env_.set("SSH_AUTH_SOCK", "/run/user/1000/./keyring/ssh");
  spec = mcp_serve::kavel_hub_service_spec(repo.path());
  ASSERT_TRUE(spec);
  EXPECT_TRUE(spec->environment.empty());
  EXPECT_EQ(spec->runtime_environment, (std::vector<std::pair<std::string, std::string>>{{"SSH_AUTH_SOCK", "keyring/ssh"}}));
}

}  // namespace
