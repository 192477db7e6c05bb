// Seeded mutations of valid requests through the two readers of outside
// input: the JSON-RPC request handler and the HTTP request reader. Every
// answer must be one well-formed line; nothing may crash (the sanitizer build
// runs this too).
#include <gtest/gtest.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "mcp_dravel/http.hpp"
#include "mcp_dravel/server.hpp"

namespace {

using mcp_dravel::Json;

// Applies one to four random edits to a copy of the text. The generator is passed by reference, so
// each call continues the sequence and a failure depends on the calls before it.
std::string mutate(std::string text, std::mt19937& rng) {
  static constexpr char kBytes[] = "{}[]\":,\\\n\r\t \x00\xff\xc3\xa9-+0e.";
  // The explicit length keeps the zero byte in the middle, where a plain C string would end, and
  // leaves out the terminator.
  static const std::string kInteresting(kBytes, sizeof kBytes - 1);
  std::uniform_int_distribution<int> op(0, 4);
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    // An earlier edit may have emptied the text, and a remainder by zero would be undefined, hence
    // the fixed 0.
    std::size_t at = text.empty() ? 0 : rng() % text.size();
    char c = kInteresting[rng() % kInteresting.size()];
    switch (op(rng)) {
      case 0: if (!text.empty()) text[at] = c; break;
      case 1: text.insert(at, 1, c); break;
      case 2: if (!text.empty()) text.erase(at, 1 + rng() % 8); break;
      case 3: text.resize(at); break;
      // A run of up to 200 equal bytes; "]" is turned into "[" so that some runs go past the
      // parser's limit of 128 levels.
      case 4: text.insert(at, std::string(1 + rng() % 200, c == ']' ? '[' : c)); break;
    }
  }
  return text;
}

// The last entry has no id, being a notification, so a missing answer is legitimate.
const char* kCorpus[] = {
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":[1,2,{"b":"c"}]}}})",
    R"({"jsonrpc":"2.0","id":"x","method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
    R"({"jsonrpc":"2.0","id":2,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})",
    R"({"jsonrpc":"2.0","id":null,"method":"resources/read","params":{"uri":"doc://a"}})",
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
};

TEST(Robustness, MutatedRequestLinesGetOneWellFormedAnswerOrNone) {
  auto raw = mcp_dravel::new_server("fuzz", "1", "/");
  // The echo tool returns its arguments, which carries mutated bytes through to the printed
  // answer.
  raw = mcp_dravel::with_tool(std::move(raw), mcp_dravel::read_only_tool("echo", "Echo.", Json::object(),
                                                                         [](const auto&, const Json& a) {
                                                                           return mcp_dravel::ToolOutcome(a);
                                                                         }));
  raw.resource_provider = std::make_shared<const mcp_dravel::ResourceProvider>([](const mcp_dravel::ToolContext&) {
    return std::vector<mcp_dravel::McpResource>{{"doc://a", "a", "d", "text/plain", {mcp_dravel::ResourceContent::Text{"x"}}}};
  });
  auto server = mcp_dravel::into_shared_server(std::move(raw));
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    // 3000 rounds over five entries give each entry 600 mutations.
    std::string line = mutate(kCorpus[i % std::size(kCorpus)], rng);
    auto answer = mcp_dravel::handle_request_line(server, line);
    if (!answer) continue;
    // A raw line feed would split one answer into two lines for the client.
    ASSERT_EQ(answer->find('\n'), std::string::npos) << line;
    auto parsed = core::parse_json(*answer);
    ASSERT_TRUE(parsed) << line;
    ASSERT_EQ((*parsed)["jsonrpc"], "2.0") << line;
    // Comparing the two booleans with != demands exactly one of result and error.
    ASSERT_TRUE(parsed->contains("result") != parsed->contains("error")) << line;
  }
}

TEST(Robustness, MutatedHttpRequestsAreReadOrRefusedWithAText) {
  const std::string body = kCorpus[0];
  // Content-Length is computed before the mutation, so edits in the body can make it disagree with
  // the bytes sent.
  const std::string request = "POST /mcp?root=%2Fa HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer tok\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::mt19937 rng(777);
  for (int i = 0; i < 500; ++i) {
    std::string raw = mutate(request, rng);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Sending on a second thread keeps a full socket buffer from blocking the reader. The shutdown
    // signals end of input, so a request cut short does not leave the reader waiting for more.
    std::thread writer([&] {
      (void)!::send(pair[0], raw.data(), raw.size(), MSG_NOSIGNAL);
      ::shutdown(pair[0], SHUT_WR);
    });
    auto outcome = mcp_dravel::read_http_message(pair[1]);
    // The thread uses raw and pair by reference, so it must end before the sockets are closed and
    // raw goes out of scope.
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    if (auto* error = std::get_if<std::string>(&outcome)) {
      // A refusal must say why.
      EXPECT_FALSE(error->empty());
    }
    if (auto* req = std::get_if<mcp_dravel::HttpRequest>(&outcome)) {
      EXPECT_LE(req->body.size(), mcp_dravel::kMaxBodyBytes);
    }
  }
}

}  // namespace
