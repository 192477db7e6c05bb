// lorvex in a repository that tries to run code through git: an fsmonitor
// program and hooks that leave a mark when git runs them, with changes in
// the working tree so that any git call that refreshes the index would
// reach the fsmonitor program. Neither the commands nor a tool call run them.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json.hpp"
#include "mcp/server.hpp"
#include "mcp_dravel/server.hpp"
#include "tests/run.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex_test::run_lorvex;
using Env = std::map<std::string, std::optional<std::string>>;

const Env kOperator{{"LORVEX_CLI", "1"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};

class UntrustedRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("Cargo.toml", "[package]\nname = \"counter\"\nversion = \"0.1.0\"\n");
    repo_.write("src/lib.rs", "/// Adds one.\npub fn bump(n: u32) -> u32 { n + 1 }\n");
    repo_.write("src/main.rs", "fn main() { println!(\"{}\", counter::bump(1)); }\n");
    repo_.git({"add", "-A"});
    repo_.git({"commit", "-qm", "counter"});
    const fs::path hooks = repo_.path() / ".git" / "hooks";
    fs::create_directories(hooks);
    for (const char* hook : {"pre-commit", "post-commit", "post-checkout", "post-index-change", "reference-transaction",
                             "pre-auto-gc"}) {
      const fs::path file = hooks / hook;
      std::ofstream(file) << "#!/bin/sh\necho " << hook << " >> '" << marks().string() << "'\n";
      fs::permissions(file, fs::perms::owner_all);
    }
    const fs::path monitor = repo_.path() / ".git" / "monitor.sh";
    std::ofstream(monitor) << "#!/bin/sh\necho fsmonitor >> '" << marks().string() << "'\n";
    fs::permissions(monitor, fs::perms::owner_all);
    repo_.git({"config", "core.fsmonitor", monitor.string()});
    // A change in the working tree, tracked and untracked.
    repo_.write("src/lib.rs", "/// Adds one.\npub fn bump(n: u32) -> u32 { n + 1 }\npub fn two() -> u32 { 2 }\n");
    repo_.write("src/extra.rs", "pub fn extra() {}\n");
  }

  fs::path marks() const { return repo_.dir().path() / "marks.txt"; }
  std::string caught() const { return repo_.dir().read(marks()); }

  testkit::TempRepo repo_;
};

TEST_F(UntrustedRepo, GitThatReadsTheWorkingTreeWouldRunTheTraps) {
  repo_.git({"status", "--porcelain"});
  EXPECT_NE(caught().find("fsmonitor"), std::string::npos) << caught();
}

TEST_F(UntrustedRepo, CommandsAndToolCallsRunNothingOfTheRepository) {
  // No index yet: every command first asks git for the worktree list.
  auto generated = run_lorvex({"generate", "--purpose", "A tiny counter"}, kOperator, repo_.path());
  ASSERT_EQ(generated.code, 0) << generated.err;
  EXPECT_EQ(caught(), "");
  // A second commit, made with the traps off, for the ranges below.
  repo_.git({"-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "commit", "-qam", "two"});
  repo_.write("src/lib.rs", "pub fn bump(n: u32) -> u32 { n + 2 }\n");

  auto summary = run_lorvex({"summary"}, kOperator, repo_.path());
  EXPECT_EQ(summary.code, 0) << summary.err;
  auto impact = run_lorvex({"diff-impact", "HEAD~1"}, kOperator, repo_.path());
  EXPECT_EQ(impact.code, 0) << impact.err;
  EXPECT_NE(impact.out.find("src/lib.rs"), std::string::npos) << impact.out;

  auto server = mcp_dravel::into_shared_server(lorvex::mcp::build_mcp_server(repo_.path().string(), false, {}));
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, core::Json>>{
           {"lorvex_diff_impact", {{"git_ref", "HEAD~1"}}}, {"lorvex_summary", core::Json::object()}}) {
    core::Json line{{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", arguments}}}};
    auto reply = mcp_dravel::handle_request_line(server, line.dump());
    ASSERT_TRUE(reply.has_value()) << tool;
    EXPECT_FALSE(core::Json::parse(*reply).contains("error")) << tool << ": " << *reply;
  }
  EXPECT_EQ(caught(), "");
}

}  // namespace
