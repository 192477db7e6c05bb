// The built `kavel mcp` fed raw JSON-RPC lines in repositories with a bare
// `origin`: what the after-mutation commit does with a truncated record, and
// what each call's publish report says about the store and about main.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "mcp_dravel/sidecar.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using core::Json;

constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";
constexpr std::string_view kResolution = "**What changed:** a\n**Why:** b\n**Verification:** c\n**Handoff:** d\n";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A repository whose `origin` is a bare remote holding main and the store,
// with alice chosen and ISS-01 filed through the command line.
struct PublishRepo : ServeRepo {
  fs::path remote;
  PublishRepo() {
    remote = add_bare_remote();
    EXPECT_EQ(kavel({"init"}).code, 0);
    git("add -A && git -c user.name=t -c user.email=t@example.com commit -qm 'store rules'");
    git("push -q origin main");
    std::ofstream(base / "scope.md") << kScope;
    std::ofstream(base / "resolution.md") << kResolution;
    EXPECT_EQ(kavel({"people", "add", "alice", "Alice"}).code, 0);
    EXPECT_EQ(kavel({"people", "use", "alice"}).code, 0);
    auto filed = kavel({"new", "First", "--plan", "new:\"alpha\"", "--decisions", "none", "--depends-on", "none",
                        "--description-file", (base / "scope.md").string(), "--labels", "feat"});
    EXPECT_EQ(filed.code, 0) << filed.err;
  }
  ~PublishRepo() {
    // The resident owner the fronts started goes with the test.
    auto config = mcp_dravel::owner_config_new("kavel", root, root / ".kavel" / "cache");
    config.args.clear();
    if (auto endpoint = mcp_dravel::read_owner_endpoint(config)) mcp_dravel::request_owner_shutdown(*endpoint);
  }

  std::string rev(const std::string& where, const std::string& name) const {
    return trimmed(git(where + " rev-parse --verify --quiet " + name + " || true"));
  }
  std::string blob_on(const std::string& where, const std::string& path) const {
    return rev(where, "refs/kavel/store:" + path);
  }

  // Each call's structured result (or its error) by request id, from one
  // `kavel mcp` session fed `calls` as tools/call lines.
  std::vector<Json> mcp(const std::vector<Json>& calls) const {
    std::string input =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n";
    for (std::size_t i = 0; i < calls.size(); ++i) {
      Json line = {{"jsonrpc", "2.0"}, {"id", i + 1}, {"method", "tools/call"}, {"params", calls[i]}};
      input += line.dump() + "\n";
    }
    auto run = kavel({"mcp"}, input, {{"KAVEL_OWNER_IDLE_TIMEOUT_MS", "60000"}});
    std::vector<Json> answers(calls.size());
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      auto parsed = Json::parse(line, nullptr, false);
      if (!parsed.is_object() || !parsed.contains("id") || !parsed["id"].is_number()) continue;
      const auto id = parsed["id"].get<std::size_t>();
      if (id == 0 || id > calls.size()) continue;
      answers[id - 1] = parsed.contains("result") ? parsed["result"]["structuredContent"] : parsed["error"];
    }
    for (std::size_t i = 0; i < calls.size(); ++i)
      EXPECT_FALSE(answers[i].is_null()) << "no answer to " << calls[i].dump() << "\n" << run.err;
    return answers;
  }
};

Json tool(const std::string& name, Json arguments) { return {{"name", name}, {"arguments", std::move(arguments)}}; }

}  // namespace

TEST(McpPublish, AnEmptiedRecordIsNeitherCommittedNorPublished) {
  PublishRepo repo;
  const std::string record = ".kavel/records/issues/ISS-01.rec";
  const std::string good = repo.blob_on("", record);
  ASSERT_FALSE(good.empty());
  ASSERT_EQ(repo.blob_on("-C " + repo.remote.string(), record), good);
  const std::string tip = repo.rev("", "refs/kavel/store");
  repo.write(record, "");

  // The heals refuse, and the commit after them refuses too.
  const auto healed = repo.mcp({tool("kavel_admin", {{"op", "doctor"}, {"fix", true}}), tool("kavel_admin", {{"op", "gc"}})});
  for (const Json& answer : healed) {
    ASSERT_TRUE(answer.contains("publish")) << answer.dump();
    EXPECT_EQ(answer["publish"]["state"], "failed") << answer.dump();
    EXPECT_TRUE(answer["publish"]["reason"].get<std::string>().starts_with(
        "DOCTOR_ZERO_BYTE_REGRESSION: refusing to snapshot zero-byte record(s) over non-empty refs/kavel/store "
        "predecessors: .kavel/records/issues/ISS-01.rec (predecessor "))
        << answer.dump();
    EXPECT_NE(answer["publish"]["recovery"].get<std::string>().find("nothing was committed or published"),
              std::string::npos);
  }
  EXPECT_EQ(healed[0]["heal"]["publish"], "not attempted: zero-byte store regression refused");

  // Calls that only read are not followed by a commit at all.
  const auto looked = repo.mcp({tool("kavel_admin", {{"op", "doctor"}}), tool("kavel_admin", {{"op", "lint"}}),
                                tool("kavel_admin", {{"op", "inventory"}}), tool("kavel_admin", {{"op", "preflight"}})});
  for (const Json& answer : looked) EXPECT_FALSE(answer.contains("publish")) << answer.dump();

  EXPECT_EQ(repo.rev("", "refs/kavel/store"), tip);
  EXPECT_EQ(repo.blob_on("", record), good);
  EXPECT_EQ(repo.blob_on("-C " + repo.remote.string(), record), good);
  EXPECT_EQ(repo.read(record), "");
}

TEST(McpPublish, ARestoreKeepsItsOwnPublishAndTheStoreIsReportedBesideIt) {
  PublishRepo repo;
  // ISS-01 lands from its worktree, then main moves on past it.
  ASSERT_EQ(repo.kavel({"start", "ISS-01"}).code, 0);
  repo.run_git(repo.root / ".kavel" / "worktrees" / "ISS-01", "commit -q --allow-empty -m work");
  ASSERT_EQ(repo.kavel({"edit", "ISS-01", "--resolution-file", (repo.base / "resolution.md").string()}).code, 0);
  repo.kavel({"done", "ISS-01"});  // freezes the candidate
  auto done = repo.kavel({"done", "ISS-01"});
  ASSERT_EQ(done.code, 0) << done.err;
  repo.write("later.txt", "later\n");
  repo.git("add later.txt && git -c user.name=t -c user.email=t@example.com commit -qm later && git push -q origin main");
  const std::string head = repo.rev("", "HEAD");

  // A store change made while origin cannot be reached stays local.
  repo.git("remote set-url origin /nonexistent/remote.git");
  ASSERT_EQ(repo.kavel({"comment", "add", "ISS-01", "noted offline"}).code, 0);
  const std::string store_tip = repo.rev("", "refs/kavel/store");
  ASSERT_NE(store_tip, repo.rev("-C " + repo.remote.string(), "refs/kavel/store"));

  const auto answers =
      repo.mcp({tool("kavel_restore", {{"op", "apply"}, {"id", "ISS-01"}, {"expected_head", head}})});
  const Json& restored = answers[0];
  ASSERT_EQ(restored["status"], "RESTORED") << restored.dump();
  // The restore's own sentence about main stays as it wrote it.
  ASSERT_TRUE(restored["publish"].is_string()) << restored.dump();
  EXPECT_TRUE(restored["publish"].get<std::string>().starts_with("restore recorded locally; publish failed: "))
      << restored.dump();
  // The store is not on origin: its report does not say it is.
  ASSERT_TRUE(restored["store_publish"].is_object()) << restored.dump();
  EXPECT_NE(restored["store_publish"]["state"], "up_to_date") << restored.dump();
  EXPECT_EQ(restored["store_publish"]["state"], "queued") << restored.dump();
  EXPECT_EQ(repo.rev("-C " + repo.remote.string(), "refs/heads/main"), head);
}
