/*
 * Pins the exact text that the response builders produce, since callers compare and forward whole
 * JSON strings, not parsed values. Builders that return a string are compared directly, while
 * those that return a Json value are printed with compact_json first. The later tests feed raw
 * text back in: metadata added to a finished envelope, the id picked out of a request line, and
 * the nesting limit of the parser. No state is shared between the tests, so they can run in any
 * order.
 */
#include "mcp_dravel/response.hpp"
#include "mcp_dravel/tool_answer.hpp"

#include <gtest/gtest.h>

namespace {

using mcp_dravel::Json;
using mcp_dravel::McpError;

// One table row. The builder call runs while the table is being built, so actual already holds the
// finished text, and label is printed to tell which row failed.
struct EnvelopeCase {
  const char* label;
  std::string actual;
  const char* expected;
};

TEST(Response, EnvelopesAreCompactSortedAndByteExact) {
  // The rows fix how data is shaped. An object is merged with the kind, and the kind argument wins
  // over a "kind" inside it, so "other" disappears. A non-object goes under "details".
  // Json(nullptr) counts as data and gives "details":null, whereas std::nullopt means no data;
  // without a kind as well, "data" is left out.
  const EnvelopeCase cases[] = {
      {"success", mcp_dravel::success_response(1, Json::object()), R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"success null id", mcp_dravel::success_response(nullptr, Json{{"b", 1}, {"a", "é"}}),
       "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{\"a\":\"\xC3\xA9\",\"b\":1}}"},
      {"plain error", mcp_dravel::error_response("x", -32600, "bad\nline"),
       R"({"error":{"code":-32600,"message":"bad\nline"},"id":"x","jsonrpc":"2.0"})"},
      {"kind only",
       mcp_dravel::error_response_with_kind("a", -32602, "Missing tool name in params", "invalid_input", std::nullopt),
       R"({"error":{"code":-32602,"data":{"kind":"invalid_input"},"message":"Missing tool name in params"},"id":"a","jsonrpc":"2.0"})"},
      {"kind replaces data kind",
       mcp_dravel::error_response_with_kind("a", -32602, "Missing tool name in params", "invalid_input",
                                            Json{{"tool", "x"}, {"kind", "other"}}),
       R"({"error":{"code":-32602,"data":{"kind":"invalid_input","tool":"x"},"message":"Missing tool name in params"},"id":"a","jsonrpc":"2.0"})"},
      {"array data under details",
       mcp_dravel::error_response_with_kind(2, -1, "m", "k", Json::array({1, 2})),
       R"({"error":{"code":-1,"data":{"details":[1,2],"kind":"k"},"message":"m"},"id":2,"jsonrpc":"2.0"})"},
      {"text data under details, no kind",
       mcp_dravel::error_response_with_kind(2, -1, "m", std::nullopt, Json("t")),
       R"({"error":{"code":-1,"data":{"details":"t"},"message":"m"},"id":2,"jsonrpc":"2.0"})"},
      {"null data under details", mcp_dravel::error_response_with_kind(2, -1, "m", std::nullopt, Json(nullptr)),
       R"({"error":{"code":-1,"data":{"details":null},"message":"m"},"id":2,"jsonrpc":"2.0"})"},
      {"neither kind nor data", mcp_dravel::error_to_response(3, McpError{-5, "plain", {}, {}}),
       R"({"error":{"code":-5,"message":"plain"},"id":3,"jsonrpc":"2.0"})"},
      {"object id echoed", mcp_dravel::success_response(Json{{"z", 1}, {"a", true}}, 5),
       R"({"id":{"a":true,"z":1},"jsonrpc":"2.0","result":5})"},
  };
  // EXPECT instead of ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.label;
}

TEST(Response, ToolCallResultCarriesTextAndStructuredForms) {
  // A string becomes the text as it stands, without added quotes and without structuredContent.
  EXPECT_EQ(mcp_dravel::compact_json(mcp_dravel::tool_call_result("done")),
            R"({"content":[{"text":"done","type":"text"}],"isError":false})");
  // Other values appear twice: indented by two spaces inside the text, and as real JSON under
  // structuredContent.
  Json object = mcp_dravel::tool_call_result(Json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(object["content"][0]["text"], "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(mcp_dravel::compact_json(object),
            R"({"content":[{"text":"{\n  \"a\": 2,\n  \"b\": 1\n}","type":"text"}],"isError":false,"structuredContent":{"a":2,"b":1}})");
  // Empty containers stay on one line even in the indented form, at the top level as well as
  // nested.
  EXPECT_EQ(mcp_dravel::tool_call_result(Json::object())["content"][0]["text"], "{}");
  EXPECT_EQ(mcp_dravel::tool_call_result(Json{{"l", Json::array()}})["content"][0]["text"], "{\n  \"l\": []\n}");
  EXPECT_EQ(mcp_dravel::compact_json(mcp_dravel::tool_call_result(nullptr)),
            R"({"content":[{"text":"null","type":"text"}],"isError":false,"structuredContent":null})");
}

// The answer written in one pass is the envelope of the tool result.
TEST(Response, ToolCallResponseIsTheEnvelopeOfTheToolResult) {
  // The object id has its keys out of order, so both ways of writing must arrange them alike.
  const Json ids[] = {1, "x", nullptr, Json{{"z", 1}, {"a", true}}};
  // \xFF is not valid UTF-8, so both ways must treat broken text the same. The parsed object holds
  // a quote, a backslash, a line feed and a control character, which get escaped twice: once in
  // the printed JSON, and again because that print is itself a JSON string.
  const Json values[] = {
      "done",
      "text with \"quotes\", a\nnewline and \xFF",
      nullptr,
      Json::object(),
      Json::array(),
      7,
      Json::parse(R"({"issues":[{"id":"A-1","title":"t\"\\\n\u0001é","labels":[]}],"stats":{"total":1},"x":0.5})"),
  };
  for (const auto& id : ids)
    for (const auto& value : values) {
      // The two-step path serves as the reference, so a change to tool_call_result must be matched
      // in tool_call_response.
      const std::string expected = mcp_dravel::success_response(id, mcp_dravel::tool_call_result(value));
      EXPECT_EQ(mcp_dravel::tool_call_response(id, value), expected)
          << mcp_dravel::compact_json(id) << " " << mcp_dravel::compact_json(value);
      // The same value handed over printed, as a large answer is.
      if (value.is_object()) {
        // The input here is compact, yet the text in the answer must still be the indented form.
        EXPECT_EQ(mcp_dravel::tool_call_response(id, mcp_dravel::ToolAnswer::printed(mcp_dravel::compact_json(value))),
                  expected)
            << mcp_dravel::compact_json(value);
      }
    }
}

TEST(Response, ResultMetadata) {
  const std::string ok = R"({"id":1,"jsonrpc":"2.0","result":{"tools":[]}})";
  // The flag true adds cacheScope and ttlMs 0 around the existing "tools", in sorted position.
  EXPECT_EQ(mcp_dravel::with_result_meta(ok, "srv", "1.0", true),
            R"({"id":1,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"srv","version":"1.0"}},"cacheScope":"private","resultType":"complete","tools":[],"ttlMs":0}})");
  // Fields already in the result win: "partial" and 9 survive. With the flag false, no cacheScope
  // is added.
  EXPECT_EQ(mcp_dravel::with_result_meta(R"({"id":1,"jsonrpc":"2.0","result":{"resultType":"partial","ttlMs":9}})",
                                         "srv", "1.0", false),
            R"({"id":1,"jsonrpc":"2.0","result":{"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"srv","version":"1.0"}},"resultType":"partial","ttlMs":9}})");
  // A _meta that is not an object is kept as it is, so the server info is dropped rather than
  // overwriting the 7.
  EXPECT_EQ(mcp_dravel::with_result_meta(R"({"id":1,"jsonrpc":"2.0","result":{"_meta":7}})", "s", "v", false),
            R"({"id":1,"jsonrpc":"2.0","result":{"_meta":7,"resultType":"complete"}})");
  const std::string err = R"({"error":{"code":-1,"message":"m"},"id":1,"jsonrpc":"2.0"})";
  // Text without a result, be it an error envelope or no JSON at all, comes back unchanged.
  EXPECT_EQ(mcp_dravel::with_result_meta(err, "s", "v", true), err);
  EXPECT_EQ(mcp_dravel::with_result_meta("not json", "s", "v", true), "not json");
}

TEST(Response, MutationWarning) {
  // A value that is not an object cannot take another key, so it is wrapped under "value".
  EXPECT_EQ(mcp_dravel::compact_json(mcp_dravel::mutation_warning(5, "push failed")),
            R"({"mutation_warning":{"reason":"push failed","state":"failed_after_success"},"value":5})");
  // An object gets the warning as a key of its own, which replaces the 1 already there, and this
  // form also carries the recovery text.
  EXPECT_EQ(mcp_dravel::compact_json(mcp_dravel::mutation_warning(Json{{"ok", true}, {"mutation_warning", 1}}, "r")),
            R"({"mutation_warning":{"reason":"r","recovery":"The tool handler completed. Do not blindly retry unless your app-level result says the operation is idempotent.","state":"failed_after_success"},"ok":true})");
}

TEST(Response, RequestIdOf) {
  // Null is the fallback for broken text, for a top-level array and for a missing id. An id of any
  // shape, even a nested array, is returned unchanged.
  const std::pair<const char*, Json> cases[] = {
      {R"({"jsonrpc":"2.0","id":"abc","method":"ping"})", "abc"},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", 7},
      {R"({"id":[1,{"a":null}]})", Json::array({1, Json{{"a", nullptr}}})},
      {"not json", nullptr},
      {"[1,2]", nullptr},
      {R"({"method":"ping"})", nullptr},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(mcp_dravel::request_id_of(text), id) << text;
}

TEST(Response, ParserLimitsNestingTo128Levels) {
  // 128 open brackets are the deepest accepted input; one more is refused at the bracket that
  // crosses the limit, hence column 129, counted from 1.
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(mcp_dravel::parse_request_json(ok));
  std::string deep = std::string(129, '[') + std::string(129, ']');
  auto parsed = mcp_dravel::parse_request_json(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "recursion limit exceeded at line 1 column 129");
  // Brackets inside strings do not count.
  EXPECT_TRUE(mcp_dravel::parse_request_json("\"" + deep + "\""));
  // Only whitespace may follow the value: in "{} x" the x is the fourth character, so the error
  // names column 4.
  auto trailing = mcp_dravel::parse_request_json("{} x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message, "trailing characters at line 1 column 4");
  EXPECT_TRUE(mcp_dravel::parse_request_json(" {} \r\n\t"));
}

}  // namespace
