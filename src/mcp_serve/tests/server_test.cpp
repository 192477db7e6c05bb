// kavel's server value and its after-mutation commit and publish, driven
// in-process through the library's request handling against real
// repositories and bare remotes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "mcp/tool_table.hpp"
#include "mcp_dravel/registry.hpp"
#include "mcp_serve/server.hpp"
#include "model/workspace/store_init.hpp"
#include "support.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using mcp_serve::Json;
using namespace std::chrono_literals;

// The store commits the after-mutation hook makes in this process take their
// identity from the environment, never from the machine's git configuration.
class GitIdentity : public ::testing::Environment {
 public:
  // The test framework runs this once before the first test, and git processes started later
  // inherit the values.
  void SetUp() override {
    for (const auto& [name, value] : testkit::git_environment()) env_.set(name, value);
  }

 private:
  // A member rather than a local of SetUp, so the variables stay set while the tests run.
  testkit::ScopedEnv env_;
};
// Registration happens during static initialization, ahead of the test run. The framework takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto* const kGitIdentity = ::testing::AddGlobalTestEnvironment(new GitIdentity);

TEST(KavelServer, IdentityNoticeFallbackAndTools) {
  // The path need not be a repository: building the server value succeeds without a store there.
  auto server = mcp_serve::build_kavel_server("/nowhere", false);
  EXPECT_EQ(server.name, "kavel");
  // The version is the release, a plus and a full 40-digit commit. This is the form from which the
  // hub probe reads a build.
  EXPECT_TRUE(std::regex_match(server.version, std::regex(R"(0\.8\.0\+[0-9a-f]{40})"))) << server.version;
  ASSERT_TRUE(server.instructions);
  // The length is pinned exactly, so rewording the instructions fails here unless the size stays
  // at 512 bytes.
  EXPECT_EQ(server.instructions->size(), 512u);
  EXPECT_TRUE(server.instructions->starts_with("This repository is managed by Kavel"));
  EXPECT_EQ(server.env_prefix, "KAVEL");
  EXPECT_EQ(server.owner_source, "mcp_transport");
  EXPECT_EQ(server.local_fallback_tools, std::vector<std::string>{"kavel_status"});
  EXPECT_EQ(server.owner_unavailable_notice.message,
            "store service unavailable \xE2\x80\x94 write refused; no changes were made.");
  EXPECT_EQ(server.owner_unavailable_notice.label, "resident store owner");
  EXPECT_EQ(server.owner_unavailable_notice.hint, "Restart Kavel (or run `kavel --path . mcp-owner`)");
  EXPECT_EQ(server.owner_unavailable_notice.code, -32010);
  EXPECT_TRUE(server.after_mutation_hook);
  // Building the value attaches no owner.
  EXPECT_FALSE(server.owner);

  const auto table = mcp::build_tool_table();
  // Fatal on a mismatch, because the loop below indexes the server's tools by the table's size.
  ASSERT_EQ(server.tools.size(), table.size());
  auto hub = mcp_serve::build_kavel_server("/nowhere", true);
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Compared index by index, so the order of the tools is pinned along with their names.
    EXPECT_EQ(server.tools[i].name, table[i].name);
    EXPECT_TRUE(server.tools[i].input_schema["properties"].contains("root")) << table[i].name;
    // Every surface lists the same tools and schemas.
    EXPECT_EQ(mcp_dravel::tool_descriptor_json(server.tools[i]), mcp_dravel::tool_descriptor_json(hub.tools[i]));
  }
}

TEST(PublishReport, EveryOutcomeAndTheWrappedResult) {
  using K = git::StoreSyncOutcome::Kind;
  // The reports are compared as dumped text, with keys in alphabetical order: "detail" comes
  // before "state", and "state" before "store_ref". A deferred publish carries only a reason,
  // while a failed result also carries the recovery text. A conflict lists its paths.
  const std::pair<core::Result<git::StoreSyncOutcome>, std::string> cases[] = {
      {git::StoreSyncOutcome::of(K::NoRemote), R"({"state":"no_remote","store_ref":"refs/kavel/store"})"},
      {git::StoreSyncOutcome::of(K::UpToDate), R"({"state":"up_to_date","store_ref":"refs/kavel/store"})"},
      {git::StoreSyncOutcome::of(K::Pushed), R"({"state":"pushed","store_ref":"refs/kavel/store"})"},
      {git::StoreSyncOutcome::of(K::Pulled), R"({"state":"pulled","store_ref":"refs/kavel/store"})"},
      {git::StoreSyncOutcome::of(K::Queued),
       R"({"detail":"recorded locally; publishing to the remote in the background","state":"queued","store_ref":"refs/kavel/store"})"},
      {git::StoreSyncOutcome::deferred("remote busy"),
       R"({"reason":"remote busy","state":"deferred","store_ref":"refs/kavel/store"})"},
      {git::StoreSyncOutcome::conflict({"a.rec", "b.rec"}),
       R"({"paths":["a.rec","b.rec"],"state":"conflict","store_ref":"refs/kavel/store"})"},
      {core::fail("ref moved"), R"({"reason":"ref moved","recovery":")" + std::string(mcp_serve::kRecoveryText) +
                                    R"(","state":"failed","store_ref":"refs/kavel/store"})"},
  };
  for (const auto& [outcome, text] : cases) EXPECT_EQ(mcp_serve::publish_report(outcome).dump(), text);

  // An array has no room for a named key, so it is wrapped: [1,2] moves under "value" and the
  // report sits beside it.
  Json array = Json::array({1, 2});
  mcp_serve::attach_publish_report(array, git::StoreSyncOutcome::of(K::NoRemote));
  EXPECT_EQ(array.dump(), R"({"publish":{"state":"no_remote","store_ref":"refs/kavel/store"},"value":[1,2]})");
  // An object takes the report in place. A "publish" key the tool had already set is overwritten,
  // and the other keys stay.
  Json object = Json{{"publish", "old"}, {"id", "A-01"}};
  mcp_serve::attach_publish_report(object, git::StoreSyncOutcome::of(K::UpToDate));
  EXPECT_EQ(object.dump(), R"({"id":"A-01","publish":{"state":"up_to_date","store_ref":"refs/kavel/store"}})");
}

// The kavel server plus two test tools: one that writes into the store of
// the repository it is given, one that only reads.
mcp_dravel::SharedServer server_with_test_tools(const fs::path& launch_root) {
  // Starting from the real server keeps its after-mutation hook, which is what the tests below
  // exercise.
  auto server = mcp_serve::build_kavel_server(launch_root, false);
  server = mcp_dravel::with_tool(
      std::move(server),
      mcp_dravel::mutating_tool("test_touch", "Write a store file.", Json::object(),
                                [](const mcp_dravel::ToolContext& context, const Json& args) -> mcp_dravel::ToolOutcome {
                                  // Without a "repo" argument the tool writes into the root the
                                  // call was given.
                                  fs::path repo = args.value("repo", context.root.string());
                                  // Opening the stream truncates the file, so writing the same
                                  // text twice leaves the same bytes and nothing new to commit.
                                  // The temporary stream closes at the end of the statement, which
                                  // puts the text on disk before the tool returns and the hook
                                  // runs. The stream creates no directories, so the store has to
                                  // be initialized first.
                                  std::ofstream(repo / ".kavel" / "note.txt") << args.value("text", "x");
                                  Json result = Json{{"written", true}};
                                  // The stamp tells the hook which repository was changed. It is
                                  // added only when the caller names one; otherwise the commit
                                  // goes to the launch repository.
                                  if (args.contains("repo")) result["target"] = Json{{"root", repo.string()}};
                                  return result;
                                }));
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::read_only_tool("test_read", "Read.", Json::object(),
                                                            [](const auto&, const Json&) -> mcp_dravel::ToolOutcome {
                                                              return Json{{"read", true}};
                                                            }));
  return mcp_dravel::into_shared_server(std::move(server));
}

// Sends one tools/call request through the library's line handler and returns the structured
// content of the reply, including any publish report the hook attached. The checks are non-fatal
// because a fatal assertion cannot be used in a function that returns a value.
Json call(const mcp_dravel::SharedServer& server, const std::string& tool, const Json& args) {
  Json request = Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                      {"params", Json{{"name", tool}, {"arguments", args}}}};
  auto answer = mcp_dravel::handle_request_line(server, request.dump());
  EXPECT_TRUE(answer);
  auto parsed = Json::parse(*answer);
  EXPECT_TRUE(parsed.contains("result")) << *answer;
  return parsed["result"]["structuredContent"];
}

TEST(AfterMutation, CommitsTheStoreRefAndReportsThePublish) {
  ServeRepo repo;
  ASSERT_TRUE(model::workspace::init_store(repo.root));
  // The store is initialized before this point, as the touch tool writes into an existing .kavel
  // directory.
  auto server = server_with_test_tools(repo.root);

  // No remote: committed locally, reported as such.
  auto first = call(server, "test_touch", Json{{"text", "one"}});
  EXPECT_EQ(first["publish"].dump(), R"({"state":"no_remote","store_ref":"refs/kavel/store"})");
  // The commit subject carries the name of the tool that made the change.
  EXPECT_EQ(repo.git("log -1 --format=%s refs/kavel/store"), "chore(kavel): mcp test_touch mutation\n");
  EXPECT_EQ(repo.git("show refs/kavel/store:.kavel/note.txt"), "one");
  // Nothing changed since: up to date, no new commit.
  auto count = repo.git("rev-list --count refs/kavel/store");
  // The text equals the last one written, so the store's content is unchanged and the commit count
  // must not move.
  EXPECT_EQ(call(server, "test_touch", Json{{"text", "one"}})["publish"]["state"], "up_to_date");
  EXPECT_EQ(repo.git("rev-list --count refs/kavel/store"), count);
  // A read-only tool never publishes.
  EXPECT_FALSE(call(server, "test_read", Json::object()).contains("publish"));

  // With a bare remote: queued, and the push arrives in the background.
  auto remote = repo.add_bare_remote();
  // The same server value is used before and after the remote is added, so the remote has to be
  // noticed at call time.
  auto queued = call(server, "test_touch", Json{{"text", "two"}});
  EXPECT_EQ(queued["publish"]["state"], "queued");
  EXPECT_EQ(queued["publish"]["detail"], "recorded locally; publishing to the remote in the background");
  // The local ref is read as soon as the call returns: the commit is made by then, and only the
  // push is still pending.
  const auto local_tip = repo.git("rev-parse refs/kavel/store");
  std::string remote_tip;
  // Polls for up to 200 rounds of 50 ms, about ten seconds, and stops as soon as the remote holds
  // the local tip.
  for (int i = 0; i < 200 && remote_tip != local_tip; ++i) {
    std::this_thread::sleep_for(50ms);
    platform::CommandSpec spec;
    spec.program = "git";
    // With --verify and -q, git prints nothing while the ref is absent, so the output stays empty
    // and the loop goes on. Plain rev-parse would echo the name back.
    spec.args = {"-C", remote.string(), "rev-parse", "--verify", "-q", "refs/kavel/store"};
    remote_tip = platform::run_command(spec).out;
  }
  EXPECT_EQ(remote_tip, local_tip);
}

TEST(AfterMutation, CommitsTheRepositoryTheResultIsStampedWith) {
  ServeRepo launch;
  ServeRepo other;
  ASSERT_TRUE(model::workspace::init_store(launch.root));
  ASSERT_TRUE(model::workspace::init_store(other.root));
  auto server = server_with_test_tools(launch.root);
  // The server was launched for one repository and the tool writes into another, so the commit has
  // to follow the stamped target and not the launch root.
  auto result = call(server, "test_touch", Json{{"repo", other.root.string()}, {"text", "elsewhere"}});
  EXPECT_EQ(result["publish"]["state"], "no_remote");
  EXPECT_EQ(other.git("show refs/kavel/store:.kavel/note.txt"), "elsewhere");
  EXPECT_EQ(other.git("log -1 --format=%s refs/kavel/store"), "chore(kavel): mcp test_touch mutation\n");
  // The launch repository was not committed by this call.
  platform::CommandSpec spec;
  spec.program = "git";
  // The note was never written in the launch repository, so git show has to fail here; a success
  // would mean the hook had committed to the wrong store.
  spec.args = {"-C", launch.root.string(), "show", "refs/kavel/store:.kavel/note.txt"};
  EXPECT_FALSE(platform::run_command(spec).succeeded());
}

TEST(OwnerConfig, OneOwnerPerRepository) {
  ServeRepo repo;
  ASSERT_TRUE(model::workspace::init_store(repo.root));
  fs::create_directories(repo.root / "src" / "deep");
  auto top = mcp_serve::owner_config_for(repo.root);
  // A path deep inside the repository must resolve to the same root and cache directory. Otherwise
  // two starting directories would lead to two owners for one store.
  auto sub = mcp_serve::owner_config_for(repo.root / "src" / "deep");
  EXPECT_EQ(top.root, sub.root);
  EXPECT_EQ(top.cache_dir, repo.root / ".kavel" / "cache");
  EXPECT_EQ(sub.cache_dir, top.cache_dir);
  // The owner is started with the resolved repository root, not with the directory the caller
  // happened to be in.
  EXPECT_EQ(top.args, (std::vector<std::string>{"--path", repo.root.string(), "mcp-owner"}));
  EXPECT_EQ(top.watch_dir, repo.root / ".kavel");
  EXPECT_EQ(top.idle_timeout_env, "KAVEL_OWNER_IDLE_TIMEOUT_MS");
  // This is the bare release number, unlike the server's own version, which has the commit
  // appended.
  EXPECT_EQ(top.version, "0.8.0");
  EXPECT_EQ(top.program, "kavel");
  EXPECT_TRUE(top.exit_hook);
  // A healthy process answers ready without a detail.
  auto health = mcp_dravel::owner_health_report(top);
  EXPECT_EQ(health.state, mcp_dravel::OwnerHealthState::Ready);
  EXPECT_FALSE(health.detail);
  // No owner was ever registered: nothing to shut down.
  EXPECT_EQ(mcp_serve::shutdown_workspace_owner(repo.root), false);
}

// A loopback listener standing in for an owner: the probe only connects.
class Listener {
 public:
  // The port is left at zero, so the kernel picks a free one on bind, and getsockname reads it
  // back for use in the address.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // No accept is needed: the kernel completes connections on a listening socket and queues them.
    // The backlog of 4 covers the two connections the test makes to the live listener, one for
    // each checkout.
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(); }
  // Can be called more than once. Resetting the descriptor keeps the destructor from closing a
  // number the process may have reused since.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The port is kept after closing, so the address can still be formed then.
  [[nodiscard]] std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

TEST(OwnerConfig, TheOwnerIsReachableFromEveryCheckoutOfItsStore) {
  ServeRepo repo;
  ASSERT_TRUE(model::workspace::init_store(repo.root));
  const fs::path linked = repo.base / "linked";
  // The linked worktree gets a branch of its own, since git does not check out one branch in two
  // worktrees by default.
  repo.git("worktree add -q -b side " + linked.string());
  Listener live;
  // Both listeners are open at the same time, so their ports differ. Closing this one leaves a
  // well-formed address where nothing answers.
  Listener gone;
  const std::string gone_addr = gone.addr();
  gone.close();
  auto endpoint = [](const std::string& addr) {
    // The records differ only in their address, so the address alone decides between the last
    // three cases.
    return R"({"addr":")" + addr + R"(","token":"t","pid":1,"fingerprint":"f","response_timeout_ms":1,"generation":"g"})";
  };
  // An absent file, text that is not JSON and a record without an address all read as unreachable
  // and not as an error. A complete record is not enough either: the closed listener's gives
  // false, and only the live one gives true.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false},
      {"not json", false},
      {R"({"token":"t"})", false},
      {endpoint("localhost:1"), false},
      {endpoint(gone_addr), false},
      {endpoint(live.addr()), true},
  };
  const fs::path file = repo.root / ".kavel" / "cache" / "mcp-owner.json";
  for (const auto& [text, answers] : cases) {
    SCOPED_TRACE(text.value_or("<absent>"));
    // Clears what the previous case wrote; removing a file that is not there is no error, so the
    // first case passes through too.
    fs::remove(file);
    // The record is written in the primary checkout only, so the linked worktree can give the same
    // answer only by finding its way there.
    if (text) repo.write(".kavel/cache/mcp-owner.json", *text);
    EXPECT_EQ(mcp_serve::workspace_owner_reachable(repo.root), answers);
    // A linked worktree of the repository has the primary checkout's owner.
    EXPECT_EQ(mcp_serve::workspace_owner_reachable(linked), answers);
  }
}

}  // namespace
