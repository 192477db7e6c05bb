// The table registered with the serving library: the tools/list answer byte
// for byte, the per-call root routing, the typed errors of malformed calls
// as the agent receives them, and when the after-mutation hook runs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "mcp/registration.hpp"
#include "mcp/workspace.hpp"
#include "mcp_dravel/registry.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using core::Json;

// A git repository in a fresh temporary folder, removed afterwards; with a
// store marker unless asked not to.
class TempRepo {
 public:
  // The folder is a real git repository, and the store marker alone separates a usable target from
  // a refused one: the Routing test expects a "has no Kavel store" answer for a folder built with
  // false.
  explicit TempRepo(bool with_store = true) {
    std::string pattern = (fs::temp_directory_path() / "kavel-mcp-XXXXXX").string();
    // mkdtemp overwrites the six X characters in the buffer it is given, so it needs the mutable
    // string. The result is canonicalized because a temporary directory can sit behind a symlink,
    // and the tests compare resolved roots with path() exactly.
    path_ = fs::canonical(::mkdtemp(pattern.data()));
    // The single quotes keep a temporary path containing spaces as one shell argument.
    std::string command = "git init -q '" + path_.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    if (with_store) {
      fs::create_directories(path_ / ".kavel");
      // The unnamed stream is destroyed at the end of the statement, so the marker is flushed and
      // closed before a test looks for it.
      std::ofstream(path_ / ".kavel" / "store.meta") << "marker\n";
    }
  }
  ~TempRepo() {
    // The error_code overload reports a failed removal instead of throwing; an exception leaving a
    // destructor would terminate the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would have its destructor delete the same folder while the first object still uses it.
  TempRepo(const TempRepo&) = delete;
  TempRepo& operator=(const TempRepo&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

using mcp_test::parse;

// Registration takes the server by move and hands it back, so settings such as require_owner go in
// first and sharing comes last. The given root becomes the launch repository that calls without
// their own root fall back to.
mcp_dravel::SharedServer table_server(const fs::path& root, mcp::RegistrationOptions options = {}) {
  auto server = mcp_dravel::new_server("kavel", "0.8.0+test", root);
  server.require_owner = false;
  return mcp_dravel::into_shared_server(mcp::register_tool_table(std::move(server), options));
}

// Arguments are pasted in unescaped, so they must already be valid JSON text, and the tool name
// must need no escaping. The request id is fixed at 9, which error_line repeats. If the server
// returns no line, the placeholder makes the comparison fail readably instead of throwing.
std::string call(const mcp_dravel::SharedServer& server, std::string_view tool, std::string_view arguments) {
  std::string request = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":")" + std::string(tool) +
                        R"(","arguments":)" + std::string(arguments) + "}}";
  return mcp_dravel::handle_request_line(server, request).value_or("<no answer>");
}

// Builds the complete expected answer for a failed call. For code -32602 and message "x" that is
// {"error":{"code":-32602,"message":"x"},"id":9,"jsonrpc":"2.0"}, so a comparison also pins the
// member order and the echoed id.
std::string error_line(std::int32_t code, std::string_view message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  return core::to_compact_json(Json({{"error", error}, {"id", 9}, {"jsonrpc", "2.0"}}));
}

TEST(ToolsList, MatchesTheGoldenFileByteForByte) {
  TempRepo repo;
  auto server = table_server(repo.path());
  auto line = mcp_dravel::handle_request_line(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  ASSERT_TRUE(line);
  Json response = parse(*line);
  const std::string pretty = core::to_pretty_json(response["result"]) + "\n";
  // In update mode the file is rewritten and the test stops here as skipped, so the checks below
  // need a second run without the variable.
  if (mcp_test::update_golden("tools_list.json", pretty)) GTEST_SKIP() << "rewrote tools_list.json";
  const std::string golden = mcp_test::read_file(mcp_test::golden_path("tools_list.json"));
  EXPECT_EQ(golden, pretty);
  // Parsing the answer above discarded its spacing, so this compares the raw line itself: the
  // golden content is compacted again and wrapped in the envelope.
  EXPECT_EQ(*line, R"({"id":1,"jsonrpc":"2.0","result":)" + core::to_compact_json(parse(golden)) + "}");

  const Json& tools = response["result"]["tools"];
  // Must be an ASSERT, because front() and back() below are not valid on an empty array.
  ASSERT_EQ(tools.size(), 31u);
  EXPECT_EQ(tools.front()["name"], "kavel_status");
  EXPECT_EQ(tools.back()["name"], "kavel_decision");
  // Collected in list order, so the comparison below pins the order as well as the names. A tool
  // whose class depends on its arguments, such as kavel_plan, is not advertised as read-only even
  // though some of its ops only read.
  std::vector<std::string> read_only;
  for (const auto& tool : tools) {
    EXPECT_EQ(tool.size(), 4u) << "annotations, description, inputSchema, name";
    if (tool["annotations"]["readOnlyHint"] == true) read_only.push_back(tool["name"]);
    // The schema builders leave root out; it has to be present once the tool is published.
    EXPECT_TRUE(tool["inputSchema"]["properties"].contains("root")) << tool["name"];
  }
  EXPECT_EQ(read_only, (std::vector<std::string>{"kavel_status", "kavel_brief", "kavel_people_whoami", "kavel_show",
                                                 "kavel_list", "kavel_candidates"}));
}

// Asks the registered tools two questions about the same arguments, whether the call mutates and
// which lane it takes, and requires the answers to agree: exclusive exactly when it mutates.
TEST(Registration, ClassesDecideLanes) {
  TempRepo repo;
  auto server = table_server(repo.path());
  struct Case {
    const char* tool;
    const char* arguments;
    bool mutates;
  };
  // Doubtful input counts as mutating: null arguments, or "NEXT", which does not match the
  // lower-case op. An unknown tool is the exception and counts as not mutating. An extra root
  // member does not change the class.
  const Case cases[] = {
      {"kavel_people_use", R"({"user_id":"ana","root":"/x"})", false},
      {"kavel_people_use", "null", true},
      {"kavel_plan", R"({"op":"next","root":"/x"})", false},
      {"kavel_plan", R"({"op":"NEXT"})", true},
      {"kavel_admin", R"({"op":"lint"})", false},
      {"kavel_admin", R"({"op":"doctor","fix":true,"root":"/x"})", true},
      {"kavel_admin", R"({"op":"gc"})", true},
      {"kavel_admin", R"({"op":"takeover","id":"A-1"})", true},
      {"kavel_show", R"({"id":"A-1"})", false},
      {"kavel_hero_signal", "{}", true},
      {"no_such_tool", "{}", false},
  };
  for (const auto& c : cases) {
    Json arguments = parse(c.arguments);
    EXPECT_EQ(mcp_dravel::tool_call_mutates(server->tools, c.tool, arguments), c.mutates)
        << c.tool << " " << c.arguments;
    // The lane comparison yields a bool that is matched against the expected class, so a reading
    // call passes in any lane other than the exclusive one.
    EXPECT_EQ(mcp_dravel::tool_lane(server->tools, c.tool, arguments) == mcp_dravel::ToolLane::exclusive(),
              c.mutates)
        << c.tool << " " << c.arguments;
  }
}

// Compares whole answer lines, so the wording, the code and the envelope are all fixed. Each
// failure must come back as a JSON-RPC error rather than as a result.
TEST(MalformedCalls, AnswerTheTypedError) {
  TempRepo repo;
  auto server = table_server(repo.path());
  struct Case {
    const char* tool;
    const char* arguments;
    std::int32_t code;
    std::string message;
  };
  // An op of the wrong type, such as 1, is reported like a missing one, while an unknown string is
  // quoted back with the allowed ops in table order. A root that is present but null, a number or
  // blank is an error, not the same as leaving it out. The received keys omit op: the restore call
  // sends op and id, yet only id is listed.
  const Case cases[] = {
      {"kavel_plan", "{}", -32602, "kavel_plan requires an `op` field"},
      {"kavel_plan", R"({"op":"NEXT"})", -32602,
       "kavel_plan: unknown op 'NEXT'; expected one of "
       "next/show/list/use/set/add/move/remove/clear/populate/new/rename/deactivate/archive/delete/drop/milestone"},
      {"kavel_project", R"({"key":"k"})", -32602, "project requires an `op` field"},
      {"kavel_verification", R"({"op":1})", -32602, "verification requires an `op` field"},
      {"kavel_verification", R"({"op":"Configure","id":"X"})", -32602,
       "verification: unknown op 'Configure'; expected one of configure/record/waive"},
      {"kavel_admin", R"({"op":"Doctor"})", -32602,
       "kavel_admin: unknown op 'Doctor'; expected one of inventory/lint/preflight/doctor/takeover/gc/resolve-store"},
      {"kavel_decision", R"({"op":"show","root":null})", -32602, "root must be a non-empty repository path"},
      {"kavel_decision", R"({"op":"show","root":7})", -32602, "root must be a non-empty repository path"},
      {"kavel_decision", R"({"op":"show","root":"   "})", -32602, "root must be a non-empty repository path"},
      {"kavel_done", "{}", -32602, "missing required field 'id' (received keys: none)"},
      {"kavel_restore", R"({"op":"apply","id":"A-1"})", -32602,
       "missing required field 'expected_head' (received keys: id)"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(server, c.tool, c.arguments), error_line(c.code, c.message)) << c.tool;
}

// Calls the resolver directly with a launch folder, the arguments, the hub flag and the tool name.
// On success it gives the root to work in and, where a repository was chosen, a target; the cases
// vary one input at a time.
TEST(CallRoot, Routing) {
  TempRepo repo;
  TempRepo bare(false);
  // Two levels below the top, so the first case proves that a folder inside the repository
  // resolves to the repository itself.
  fs::create_directories(repo.path() / "src" / "deep");
  const fs::path launch = repo.path();

  auto in_sub = mcp::resolve_call_root(launch, Json({{"root", (repo.path() / "src" / "deep").string()}}), false,
                                       "kavel_show");
  ASSERT_TRUE(in_sub);
  EXPECT_EQ(in_sub->root, repo.path());
  EXPECT_EQ(in_sub->target, repo.path());

  auto implicit = mcp::resolve_call_root(launch, Json::object(), false, "kavel_show");
  ASSERT_TRUE(implicit);
  EXPECT_EQ(implicit->target, repo.path());

  // Discovery through the hub is allowed without a root even from a folder that has no store. It
  // runs in the launch folder and names no target, hence the unset value.
  auto hub_discover = mcp::resolve_call_root(bare.path(), Json({{"op", "discover"}}), true, "kavel_project");
  ASSERT_TRUE(hub_discover);
  EXPECT_EQ(hub_discover->root, bare.path());
  EXPECT_FALSE(hub_discover->target);

  // Returns the message of an expected refusal. If the call resolves after all, the placeholder is
  // returned, because reading the error of a successful result would be invalid.
  auto error = [&](const fs::path& launch_root, const Json& arguments, bool hub, std::string_view tool) {
    auto result = mcp::resolve_call_root(launch_root, arguments, hub, tool);
    EXPECT_FALSE(result);
    return result ? std::string("<resolved>") : result.error().message;
  };
  const std::string hub_message =
      "Universal Kavel hub calls require an explicit repository `root`; only `kavel_project` with `op: "
      "\"discover\"` may omit it.";
  // The launch folder has a store here, so the refusal comes from hub mode alone. Both the tool
  // and the op must match the exemption: kavel_project with list is refused too.
  EXPECT_EQ(error(launch, Json::object(), true, "kavel_brief"), hub_message);
  EXPECT_EQ(error(launch, Json({{"op", "list"}}), true, "kavel_project"), hub_message);
  const std::string missing = (repo.path() / "nope").string();
  EXPECT_EQ(error(launch, Json({{"root", missing}}), false, "kavel_show"),
            "Cannot resolve Kavel target '" + missing + "': No such file or directory");
  const std::string no_store =
      "Repository '" + bare.path().string() +
      "' has no Kavel store (.kavel/) yet. Ask the human to run `kavel enable` there — it materializes the host "
      "adapters and initializes the store — or `kavel init` for the store alone, then retry. No fallback write was "
      "attempted.";
  EXPECT_EQ(error(bare.path(), Json::object(), false, "kavel_show"), no_store);
  // The exemptions hold only without an explicit root.
  EXPECT_TRUE(mcp::resolve_call_root(bare.path(), Json::object(), false, "kavel_brief"));
  EXPECT_TRUE(mcp::resolve_call_root(bare.path(), Json({{"op", "discover"}}), false, "kavel_project"));
  // The launch repository has a store, yet naming the bare one still fails: an explicit root is
  // judged on its own and does not fall back.
  EXPECT_EQ(error(launch, Json({{"root", bare.path().string()}}), false, "kavel_brief"), no_store);
  EXPECT_EQ(error(launch, Json({{"root", bare.path().string()}, {"op", "discover"}}), true, "kavel_project"),
            no_store);
}

// Handlers of the probe rows below: plain functions, as the table's are.
mcp::ToolResult echo_handler(const mcp::ToolCall& call) {
  call.warn("echo ran");
  return Json({{"arguments", call.arguments}, {"root", call.root.string()}});
}
mcp::ToolResult array_handler(const mcp::ToolCall&) { return Json::array({1, 2}); }

// Runs invoke_tool without a server, on copied table rows with substitute handlers, to show what
// it adds around a handler: root removal, the target stamp and the warnings.
TEST(InvokeTool, StripsRootStampsTargetAndRoutesWarnings) {
  TempRepo repo;
  std::vector<std::string> warnings;
  mcp::RegistrationOptions options;
  options.warnings = [&](std::string_view line) { warnings.emplace_back(line); };

  // The row is copied, so replacing its handler leaves the shared table unchanged for other tests.
  mcp::ToolTableRow echo = *mcp::find_tool_row("kavel_show");
  echo.handler = echo_handler;
  // The launch path plays no part because the arguments name a root. The handler receives only id,
  // with the resolved root passed separately in the call.
  auto result = mcp::invoke_tool(echo, "/elsewhere", Json({{"root", repo.path().string()}, {"id", "A-1"}}), options);
  ASSERT_TRUE(result);
  // A handler's warning goes to the operator's sink and into the result.
  EXPECT_EQ(*result, Json({{"arguments", {{"id", "A-1"}}},
                           {"root", repo.path().string()},
                           {"target", {{"root", repo.path().string()}}},
                           {"warnings", Json::array({"echo ran"})}}));
  EXPECT_EQ(warnings, std::vector<std::string>{"echo ran"});

  // This handler gives no warning, so the result has no warnings member. An array cannot hold a
  // target, so it is placed under "value" beside one, and the target is stamped although the root
  // came from the launch path.
  mcp::ToolTableRow array = echo;
  array.handler = array_handler;
  auto wrapped = mcp::invoke_tool(array, repo.path(), Json::object(), options);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(core::to_compact_json(*wrapped),
            R"({"target":{"root":")" + repo.path().string() + R"("},"value":[1,2]})");

  // A row without a handler answers before its root is even looked at.
  mcp::ToolTableRow missing = echo;
  missing.handler = nullptr;
  auto refused = mcp::invoke_tool(missing, "/elsewhere", Json({{"root", 7}}), options);
  ASSERT_FALSE(refused);
  // The bad root, 7, would give -32602, so this code proves that the missing handler was noticed
  // first.
  EXPECT_EQ(refused.error().code, -32001);
}

// Only the handlers are replaced, so ops such as gc and takeover do no real work while the rows
// keep their own mutation rules, which decide whether the hook runs.
TEST(InvokeTool, AfterMutationHookFollowsTheClass) {
  TempRepo repo;
  mcp::ToolTableRow admin = *mcp::find_tool_row("kavel_admin");
  admin.handler = echo_handler;
  mcp::ToolTableRow status = *mcp::find_tool_row("kavel_status");
  status.handler = echo_handler;
  const std::array rows{admin, status};

  auto server = mcp_dravel::new_server("kavel", "0.8.0+test", repo.path());
  server.require_owner = false;
  // Static storage lets the hook use the counter without capturing it. It also outlives one run of
  // the test, so it is reset below in case the test is repeated in the same process.
  static std::atomic<int> hooks{0};
  hooks = 0;
  server.after_mutation_hook = std::make_shared<const mcp_dravel::AfterMutationHook>(
      [](const mcp_dravel::ToolContext&, std::string_view, const Json&) -> std::optional<std::string> {
        ++hooks;
        return std::nullopt;
      });
  auto shared = mcp_dravel::into_shared_server(mcp::register_tool_rows(std::move(server), rows, {}));

  // The numbers are running totals, not counts per call. Doctor and inventory leave 0, doctor with
  // fix makes 1, gc 2 and takeover 3; resolve-store stays at 3 without a side and reaches 4 with
  // one.
  const std::pair<const char*, int> steps[] = {
      {R"({"op":"doctor"})", 0},        {R"({"op":"inventory"})", 0},         {R"({"op":"doctor","fix":true})", 1},
      {R"({"op":"gc"})", 2},            {R"({"op":"takeover","id":"A"})", 3}, {R"({"op":"resolve-store"})", 3},
      {R"({"op":"resolve-store","side":"newest"})", 4},
  };
  for (const auto& [arguments, expected] : steps) {
    std::string answer = call(shared, "kavel_admin", arguments);
    EXPECT_NE(answer.find("\"result\""), std::string::npos) << answer;
    EXPECT_EQ(hooks.load(), expected) << arguments;
  }
  (void)call(shared, "kavel_status", "{}");
  EXPECT_EQ(hooks.load(), 4);
  // A refused call never runs the hook.
  EXPECT_NE(call(shared, "kavel_admin", R"({"op":"gc","root":"   "})").find("\"error\""), std::string::npos);
  // A gc call that ran would have made this 5; the blank root stopped it before the hook.
  EXPECT_EQ(hooks.load(), 4);
}

// A git repository without a store cannot be loaded as a workspace. Only the prefix of the message
// is pinned, leaving the underlying cause free to vary.
TEST(CallWorkspace, RefusalNamesTheCause) {
  TempRepo bare(false);
  auto workspace = mcp::load_call_workspace(bare.path());
  ASSERT_FALSE(workspace);
  EXPECT_EQ(workspace.error().code, -32602);
  EXPECT_TRUE(workspace.error().message.starts_with("could not load workspace: ")) << workspace.error().message;
}

}  // namespace
