/*
 * Feeds single request lines to handle_request_line and compares the complete answer text, so key
 * order, spacing and error wording are all part of what is checked. base_server supplies a fixed
 * set of tools that succeed, fail or throw; a test may add hooks, resources or tools to it and
 * then shares it through into_shared_server. run_table sends the rows of a table in turn and also
 * covers requests that must stay unanswered. A process-wide counter in the first echo handler
 * shows whether a request was really executed.
 */
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

#include "mcp_dravel/server.hpp"

namespace {

using mcp_dravel::Json;
using mcp_dravel::McpError;

// Shared by all tests in the process, so a test compares it with a value taken just before its
// request and never with a fixed number.
std::atomic<int> g_handler_runs{0};

// Tools are listed in the order they are added here, and a test below relies on both that order
// and the total of seven. with_tool takes the server by value and hands it back, so each step has
// to assign the result again.
mcp_dravel::McpServer base_server() {
  auto server = mcp_dravel::new_server("demo", "1.2.3", "/work/repo");
  server = mcp_dravel::with_tool(
      std::move(server), mcp_dravel::read_only_tool("echo", "Echo the arguments.", Json{{"type", "object"}},
                                                    [](const mcp_dravel::ToolContext& ctx, const Json& args) {
                                                      ++g_handler_runs;
                                                      // Returns the arguments it was given, which lets a
                                                      // test see what the server passes on when they are
                                                      // missing or not an object.
                                                      return mcp_dravel::ToolOutcome(Json{{"app", ctx.app}, {"args", args}});
                                                    }));
  // A second tool under the same name: it is listed, but a call to echo reaches the first one. Its
  // different result would show up at once in the tables.
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::read_only_tool("echo", "Second echo.", Json::object(),
                                                            [](const auto&, const Json&) {
                                                              return mcp_dravel::ToolOutcome(Json("second"));
                                                            }));
  server = mcp_dravel::with_tool(
      std::move(server), mcp_dravel::mutating_tool("write", "Write.", Json::object(), [](const auto&, const Json&) {
        return mcp_dravel::ToolOutcome(Json{{"written", true}});
      }));
  // Returns a bare number, to cover a mutation warning on a result that has no object to hold it.
  server = mcp_dravel::with_tool(
      std::move(server), mcp_dravel::mutating_tool("write_scalar", "Write.", Json::object(),
                                                   [](const auto&, const Json&) { return mcp_dravel::ToolOutcome(5); }));
  server = mcp_dravel::with_tool(
      std::move(server), mcp_dravel::read_only_tool("fail", "Fail.", Json::object(), [](const auto&, const Json&) {
        // The error carries a kind and its own data; the answer merges both into one data object,
        // {"field":"n","kind":"invalid_input"}.
        return mcp_dravel::ToolOutcome(std::unexpected(McpError{-32602, "bad value: 3", "invalid_input", Json{{"field", "n"}}}));
      }));
  // The return type is spelled out because a lambda that only throws would otherwise deduce void
  // and not fit a tool handler.
  server = mcp_dravel::with_tool(
      std::move(server), mcp_dravel::read_only_tool("boom", "Throw.", Json::object(),
                                                    [](const auto&, const Json&) -> mcp_dravel::ToolOutcome {
                                                      throw std::runtime_error("kaboom");
                                                    }));
  // Throws something not derived from std::exception, so there is no message to quote and the
  // answer says "unknown panic".
  server = mcp_dravel::with_tool(
      std::move(server), mcp_dravel::read_only_tool("boom_int", "Throw.", Json::object(),
                                                    [](const auto&, const Json&) -> mcp_dravel::ToolOutcome { throw 42; }));
  // Reports a failure after every mutation. The returned text becomes the reason in
  // mutation_warning, while the call itself still counts as a success. Calls to the read-only echo
  // carry no such warning, although the hook is installed for the whole server.
  server.after_mutation_hook = std::make_shared<const mcp_dravel::AfterMutationHook>(
      [](const auto&, std::string_view, const Json&) -> std::optional<std::string> { return "commit failed"; });
  return server;
}

struct Case {
  std::string request;
  // No value means the server must give no answer at all, which is different from answering with
  // an error.
  std::optional<std::string> expected;
};

// Rows run in order against one server. A silent row that gets an answer is reported and the loop
// goes on, whereas a missing answer ends the table.
void run_table(const mcp_dravel::SharedServer& server, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto answer = mcp_dravel::handle_request_line(server, c.request);
    if (!c.expected) {
      EXPECT_FALSE(answer) << c.request << " answered " << answer.value_or("");
    } else {
      // ASSERT is needed because the next line dereferences the answer. It leaves only this
      // function, so the calling test continues after it.
      ASSERT_TRUE(answer) << c.request;
      EXPECT_EQ(*answer, *c.expected) << c.request;
    }
  }
}

// JSON text pasted unchanged into the expected answers, so the order of the versions matters as
// much as the set.
const char* kSupported = R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"])";

// Answers are compact JSON with sorted keys, which is why error or id comes first. An id of null
// still counts as an id and is answered with null, while a ping with no id gets silence. A method
// that is not a string is answered even without an id, and notifications/cancelled stays silent
// even with one.
TEST(RequestHandling, RoutingAndErrorsByteForByte) {
  auto server = mcp_dravel::into_shared_server(base_server());
  // The two entries that a request in the newer style must carry. A _meta without the
  // protocolVersion key, such as one with only a progressToken, leaves ping in the older style.
  // server/discover insists on the newer one.
  const std::string meta_ok =
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
  // Added to successful results of newer-style requests, together with resultType. Error answers
  // to such requests do not carry it.
  const std::string server_info = R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"demo","version":"1.2.3"}})";
  // The stray byte in the UTF-8 row is at offset 24 because the text before it is 24 bytes long.
  // initialize returns any version string it is sent, even 1999-01-01, and falls back to
  // 2025-06-18 when the version is missing or a number. In _meta, 2025-06-18 is refused although
  // the supported list names it. Missing arguments reach the handler as {}, and [1] goes through
  // unchanged. A warning joins an object result as one more key, but the scalar 5 is first wrapped
  // as {"value":5} and gets no recovery text.
  run_table(server, {
      {R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", R"({"error":{"code":-32600,"data":{"kind":"invalid_input"},"message":"Invalid Request: batches are not supported; send one request object"},"id":null,"jsonrpc":"2.0"})"},
      {"{not json", R"({"error":{"code":-32700,"data":{"kind":"invalid_input"},"message":"Parse error: expected value at line 1 column 3"},"id":null,"jsonrpc":"2.0"})"},
      {"", R"({"error":{"code":-32700,"data":{"kind":"invalid_input"},"message":"Parse error: EOF while parsing a value at line 1 column 0"},"id":null,"jsonrpc":"2.0"})"},
      {"{\"id\":1,\"method\":\"ping\"}\xff", R"({"error":{"code":-32700,"data":{"kind":"invalid_input"},"message":"Parse error: invalid UTF-8 at byte 24"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3})", R"({"error":{"code":-32600,"data":{"kind":"invalid_input"},"message":"Invalid Request: missing method"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":5})", R"({"error":{"code":-32600,"data":{"kind":"invalid_input"},"message":"Invalid Request: missing method"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":5})", R"({"error":{"code":-32600,"data":{"kind":"invalid_input"},"message":"Invalid Request: missing method"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"Ping"})", R"({"error":{"code":-32601,"data":{"kind":"invalid_input","method":"Ping"},"message":"Method not found: Ping"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"notifications/cancelled"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})", R"({"id":5,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"1999-01-01","serverInfo":{"name":"demo","version":"1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":3}})", R"({"id":5,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"demo","version":"1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"initialize"})", R"({"id":5,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"demo","version":"1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":{)" + meta_ok + "}}", R"({"error":{"code":-32601,"data":{"kind":"invalid_input","method":"initialize"},"message":"Method not found: initialize"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"server/discover"})", R"({"error":{"code":-32602,"message":"Missing modern request metadata"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"server/discover"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":8,"method":"server/discover","params":{"_meta":{}}})", R"({"error":{"code":-32602,"message":"Missing io.modelcontextprotocol/protocolVersion"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}}})", std::string(R"({"error":{"code":-32022,"data":{"requested":"2025-06-18","supported":)") + kSupported + R"(},"message":"Unsupported protocol version"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})", R"({"error":{"code":-32602,"message":"Missing io.modelcontextprotocol/clientCapabilities"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"c"}}}})", R"({"error":{"code":-32602,"message":"Invalid io.modelcontextprotocol/clientInfo"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{)" + meta_ok + "}}", R"({"id":9,"jsonrpc":"2.0","result":{)" + server_info + R"(,"resultType":"complete"}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"server/discover","params":{)" + meta_ok + "}}", R"({"id":9,"jsonrpc":"2.0","result":{)" + server_info + R"(,"cacheScope":"private","capabilities":{"tools":{}},"resultType":"complete","supportedVersions":)" + kSupported + R"(,"ttlMs":0}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"nope","params":{)" + meta_ok + "}}", R"({"error":{"code":-32601,"data":{"kind":"invalid_input","method":"nope"},"message":"Method not found: nope"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"_meta":{"progressToken":1}}})", R"({"id":9,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call"})", R"({"error":{"code":-32602,"data":{"kind":"invalid_input"},"message":"Missing tool name in params"},"id":10,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":1}})", R"({"error":{"code":-32602,"data":{"kind":"invalid_input"},"message":"Missing tool name in params"},"id":10,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":"Echo"}})", R"({"error":{"code":-32602,"data":{"kind":"invalid_input","tool":"Echo"},"message":"Unknown tool: Echo"},"id":10,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"echo"}})", R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"app\": \"demo\",\n  \"args\": {}\n}","type":"text"}],"isError":false,"structuredContent":{"app":"demo","args":{}}}})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"echo","arguments":[1]}})", R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"app\": \"demo\",\n  \"args\": [\n    1\n  ]\n}","type":"text"}],"isError":false,"structuredContent":{"app":"demo","args":[1]}}})"},
      {R"({"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"fail"}})", R"({"error":{"code":-32602,"data":{"field":"n","kind":"invalid_input"},"message":"bad value: 3"},"id":12,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"boom"}})", R"({"error":{"code":-32603,"data":{"kind":"internal","tool":"boom"},"message":"Tool 'boom' panicked while executing: kaboom"},"id":13,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":13,"method":"tools/call","params":{"name":"boom_int"}})", R"({"error":{"code":-32603,"data":{"kind":"internal","tool":"boom_int"},"message":"Tool 'boom_int' panicked while executing: unknown panic"},"id":13,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"write"}})", R"({"id":14,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"mutation_warning\": {\n    \"reason\": \"commit failed\",\n    \"recovery\": \"The tool handler completed. Do not blindly retry unless your app-level result says the operation is idempotent.\",\n    \"state\": \"failed_after_success\"\n  },\n  \"written\": true\n}","type":"text"}],"isError":false,"structuredContent":{"mutation_warning":{"reason":"commit failed","recovery":"The tool handler completed. Do not blindly retry unless your app-level result says the operation is idempotent.","state":"failed_after_success"},"written":true}}})"},
      {R"({"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":"write_scalar"}})", R"({"id":15,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"mutation_warning\": {\n    \"reason\": \"commit failed\",\n    \"state\": \"failed_after_success\"\n  },\n  \"value\": 5\n}","type":"text"}],"isError":false,"structuredContent":{"mutation_warning":{"reason":"commit failed","state":"failed_after_success"},"value":5}}})"},
      {R"({"jsonrpc":"2.0","id":16,"method":"resources/read","params":{"uri":"x"}})", R"({"error":{"code":-32601,"data":{"kind":"invalid_input","method":"resources/read"},"message":"Method not found: resources/read"},"id":16,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":16,"method":"resources/list"})", R"({"error":{"code":-32601,"data":{"kind":"invalid_input","method":"resources/list"},"message":"Method not found: resources/list"},"id":16,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":17,"method":"activity/list"})", R"({"id":17,"jsonrpc":"2.0","result":{"activities":[]}})"},
  });
}

// What is not a JSON-RPC 2.0 request object gets "Invalid Request", with a
// null id unless the request carries a usable one, and is never served.
TEST(RequestHandling, WhatIsNotARequestObjectIsAnsweredInvalidRequest) {
  auto server = mcp_dravel::into_shared_server(base_server());
  // Inserts both parts as raw JSON text: the id is 5 or null without quotes, and a message must
  // already have its inner quotes escaped.
  auto invalid = [](const std::string& id, const std::string& message) {
    return R"({"error":{"code":-32600,"data":{"kind":"invalid_input"},"message":")" + message + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})";
  };
  // A raw string, so the backslashes stay in the text, just as they appear in the serialized
  // answer.
  const std::string no_version = R"(Invalid Request: \"jsonrpc\" must be \"2.0\")";
  // The limit covers the id as JSON text, quotes included. With the 1024 named in the message,
  // 1023 letters plus two quotes make 1025 and are refused, while 1022 letters make exactly 1024
  // and pass.
  const std::string long_id(mcp_dravel::kMaxRequestIdBytes - 1, 'x');  // quoted: one byte past the limit
  const std::string longest_id(mcp_dravel::kMaxRequestIdBytes - 2, 'x');
  // The version is checked before the method, so {} is told about "jsonrpc" and not about a
  // missing method. A usable id such as 5 comes back even in a refusal, but an overlong one is
  // replaced by null. A notification without the version is answered too, since it is not yet
  // accepted as a notification.
  run_table(server, {
      {"[]", invalid("null", "Invalid Request: batches are not supported; send one request object")},
      {"{}", invalid("null", no_version)},
      {R"("x")", invalid("null", "Invalid Request: expected a JSON object")},
      {"1", invalid("null", "Invalid Request: expected a JSON object")},
      {"null", invalid("null", "Invalid Request: expected a JSON object")},
      {R"({"jsonrpc":"2.0"})", invalid("null", "Invalid Request: missing method")},
      {R"({"id":5,"method":"ping"})", invalid("5", no_version)},
      {R"({"jsonrpc":"1.0","id":5,"method":"ping"})", invalid("5", no_version)},
      {R"({"jsonrpc":2,"id":5,"method":"ping"})", invalid("5", no_version)},
      {R"({"method":"notifications/initialized"})", invalid("null", no_version)},
      {R"({"jsonrpc":"2.0","id":")" + long_id + R"(","method":"ping"})",
       invalid("null", "Invalid Request: id longer than 1024 bytes")},
      {R"({"jsonrpc":"2.0","id":")" + longest_id + R"(","method":"ping"})",
       R"({"id":")" + longest_id + R"(","jsonrpc":"2.0","result":{}})"},
  });
  int before = g_handler_runs;
  // This call would reach echo if it had the "jsonrpc" member. It must be answered, and the
  // unchanged counter proves that the refusal came before the handler.
  EXPECT_TRUE(mcp_dravel::handle_request_line(server, R"({"id":1,"method":"tools/call","params":{"name":"echo"}})"));
  EXPECT_EQ(g_handler_runs, before);
}

TEST(RequestHandling, RequestsWithoutIdAreNeverExecuted) {
  auto server = mcp_dravel::into_shared_server(base_server());
  int before = g_handler_runs;
  // The missing id means more than a suppressed answer: the tool must not run, because nobody
  // could be told the outcome.
  EXPECT_FALSE(mcp_dravel::handle_request_line(server, R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})"));
  EXPECT_EQ(g_handler_runs, before);
  // The same call with an id runs the handler exactly once, which shows that the unchanged counter
  // above was not down to a broken tool call.
  EXPECT_TRUE(mcp_dravel::handle_request_line(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})"));
  EXPECT_EQ(g_handler_runs, before + 1);
}

TEST(RequestHandling, ListsToolsInRegistrationOrderWithDuplicates) {
  auto server = mcp_dravel::into_shared_server(base_server());
  auto answer = mcp_dravel::handle_request_line(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  ASSERT_TRUE(answer);
  // Comparing parsed JSON keeps this test to the list itself; the exact text is checked for the
  // first tool only.
  Json tools = Json::parse(*answer)["result"]["tools"];
  // Stops here on a wrong count, so the indexing below stays within the array. Both echo entries
  // are part of the seven.
  ASSERT_EQ(tools.size(), 7u);
  EXPECT_EQ(tools[0].dump(), R"({"annotations":{"readOnlyHint":true},"description":"Echo the arguments.","inputSchema":{"type":"object"},"name":"echo"})");
  EXPECT_EQ(tools[1]["description"], "Second echo.");
  // Index 2 is write, the first mutating tool, as the two echo entries come before it.
  EXPECT_EQ(tools[2]["annotations"]["readOnlyHint"], false);
}

TEST(RequestHandling, PreCallHookReplacesTheHandler) {
  // Kept unshared at first, because hooks are set on the plain server before into_shared_server
  // takes it over.
  auto raw = base_server();
  // The hook chooses between three paths: a returned outcome stands in for the handler's, an
  // exception ends the call, and no value lets the handler run.
  raw.pre_call_hook = std::make_shared<const mcp_dravel::PreCallHook>(
      [](const auto&, std::string_view tool, const Json& args) -> std::optional<mcp_dravel::ToolOutcome> {
        // The error has no data of its own, so the answer's data holds the kind alone.
        if (tool == "echo" && args.contains("deny"))
          return mcp_dravel::ToolOutcome(std::unexpected(McpError{-32001, "denied", "policy", std::nullopt}));
        // An exception from the hook is reported exactly like one from the handler, under the name
        // of the tool being called.
        if (tool == "echo" && args.contains("throw")) throw std::runtime_error("hook broke");
        // Reached by the third row, whose arguments have neither key; the normal echo answer
        // proves that the handler ran.
        return std::nullopt;
      });
  auto server = mcp_dravel::into_shared_server(std::move(raw));
  run_table(server, {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"deny":1}}})", R"({"error":{"code":-32001,"data":{"kind":"policy"},"message":"denied"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"throw":1}}})", R"({"error":{"code":-32603,"data":{"kind":"internal","tool":"echo"},"message":"Tool 'echo' panicked while executing: hook broke"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}})", R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"app\": \"demo\",\n  \"args\": {\n    \"a\": 1\n  }\n}","type":"text"}],"isError":false,"structuredContent":{"app":"demo","args":{"a":1}}}})"},
  });
}

TEST(RequestHandling, InitializeAnnouncesResourcesAndInstructions) {
  auto raw = base_server();
  raw.instructions = "Use echo.";
  // Having a provider is what counts, not what it returns: with an empty list, initialize still
  // announces resources and resources/list answers [] where a server without a provider says
  // "Method not found".
  raw.resource_provider = std::make_shared<const mcp_dravel::ResourceProvider>(
      [](const mcp_dravel::ToolContext&) { return std::vector<mcp_dravel::McpResource>{}; });
  auto server = mcp_dravel::into_shared_server(std::move(raw));
  // A uri made only of spaces is treated as missing. An unknown uri gets the same code, but its
  // error has no data member.
  run_table(server, {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})", R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"resources":{},"tools":{}},"instructions":"Use echo.","protocolVersion":"2025-11-25","serverInfo":{"name":"demo","version":"1.2.3"}}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})", R"({"id":2,"jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"   "}})", R"({"error":{"code":-32602,"data":{"kind":"invalid_input"},"message":"Missing resource uri in params"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"doc://x"}})", R"({"error":{"code":-32602,"message":"unknown resource uri: doc://x"},"id":4,"jsonrpc":"2.0"})"},
  });
}

TEST(RequestHandling, RequestIsMutationUsesNullForMissingArguments) {
  auto raw = base_server();
  // Classifies a call as mutating only when it sees null, so the classifier's result reveals which
  // value it was given for missing arguments.
  raw = mcp_dravel::with_tool(std::move(raw), mcp_dravel::argument_classified_tool(
                                                  "by_args", "d", Json::object(),
                                                  [](const Json& args) { return args.is_null(); },
                                                  [](const auto&, const Json& args) { return mcp_dravel::ToolOutcome(args); }));
  auto server = mcp_dravel::into_shared_server(std::move(raw));
  // No arguments member reaches the classifier as null and gives true, whereas the explicit {} in
  // the next check gives false.
  EXPECT_TRUE(mcp_dravel::request_is_mutation(*server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"by_args"}})"));
  EXPECT_FALSE(mcp_dravel::request_is_mutation(*server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"by_args","arguments":{}}})"));
  // The missing id plays no part here: the call is classified by its tool, even though
  // handle_request_line would not execute it.
  EXPECT_TRUE(mcp_dravel::request_is_mutation(*server, R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"write"}})"));
  EXPECT_FALSE(mcp_dravel::request_is_mutation(*server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"));
  // Text that cannot be parsed counts as no mutation, so a caller gets a plain false and no error.
  EXPECT_FALSE(mcp_dravel::request_is_mutation(*server, "nope"));
  // The handler sees {} while the classifier above saw null.
  auto answer = mcp_dravel::handle_request_line(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"by_args"}})");
  // The handler returns its arguments, so the {} in this result is the very value it received.
  EXPECT_EQ(*answer, R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"}],"isError":false,"structuredContent":{}}})");
}

TEST(Resources, ListAndReadTextAndFiles) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("mcp-res-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "map.md";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any request reads it.
  std::ofstream(file) << "# Map\n";
  auto raw = base_server();
  // The path is captured by value, so the provider holds its own copy for as long as the server
  // keeps it.
  raw.resource_provider = std::make_shared<const mcp_dravel::ResourceProvider>([file](const mcp_dravel::ToolContext&) {
    return std::vector<mcp_dravel::McpResource>{
        {"doc://a", "A", "first", "text/plain", {mcp_dravel::ResourceContent::Text{"alpha"}}},
        {"doc://a", "A2", "shadowed", "text/plain", {mcp_dravel::ResourceContent::Text{"shadow"}}},
        {"doc://map", "Map", "the map", "text/markdown", {mcp_dravel::ResourceContent::File{file}}},
    };
  });
  auto server = mcp_dravel::into_shared_server(std::move(raw));
  run_table(server, {
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", R"({"id":1,"jsonrpc":"2.0","result":{"resources":[{"description":"first","mimeType":"text/plain","name":"A","uri":"doc://a"},{"description":"shadowed","mimeType":"text/plain","name":"A2","uri":"doc://a"},{"description":"the map","mimeType":"text/markdown","name":"Map","uri":"doc://map"}]}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/read","params":{"uri":"doc://a"}})", R"({"id":2,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"text/plain","text":"alpha","uri":"doc://a"}]}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"doc://MAP"}})", R"({"error":{"code":-32602,"message":"unknown resource uri: doc://MAP"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"doc://map"}})", R"({"id":4,"jsonrpc":"2.0","result":{"contents":[{"mimeType":"text/markdown","text":"# Map\n","uri":"doc://map"}]}})"},
  });
  // Deleting the file after a successful read shows that its content is fetched again for each
  // read and not kept from the first.
  std::filesystem::remove(file);
  // The resource is still offered by the provider, so the failure comes from opening the file, and
  // the answer names the path and the system's reason.
  run_table(server, {{R"({"jsonrpc":"2.0","id":5,"method":"resources/read","params":{"uri":"doc://map"}})",
                      R"({"error":{"code":-32602,"message":"failed to read )" + file.string() +
                          R"(: No such file or directory"},"id":5,"jsonrpc":"2.0"})"}});
  std::filesystem::remove_all(dir);
}

}  // namespace
