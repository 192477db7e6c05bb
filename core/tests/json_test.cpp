#include "core/debug_text.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"

#include <string>

#include <gtest/gtest.h>

TEST(Json, PrintsMembersSortedByKey) {
  auto v = core::parse_json(R"({"b": 1, "a": [true, null], "c": {"z": "ü", "y": 2}})");
  ASSERT_TRUE(v);
  EXPECT_EQ(core::to_compact_json(*v), R"({"a":[true,null],"b":1,"c":{"y":2,"z":"ü"}})");
  EXPECT_EQ(core::to_pretty_json(core::Json::parse(R"({"b":[],"a":{}})")), "{\n  \"a\": {},\n  \"b\": []\n}");
}

TEST(Json, SyntaxErrorsNameLineAndColumn) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {"[1, 2", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\": x}", "expected value at line 1 column 7"},
      {"[1] [2]", "trailing characters at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = core::parse_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(JsonWriter, EscapesQuotesBackslashesAndControlBytesAndKeepsTheRest) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01x\x1f", R"("\u0001x\u001f")"},
      {"nul\0end"s, R"("nul\u0000end")"},
      {"ü é \x7f", "\"ü é \x7f\""},
      {"\"", R"("\"")"},
      {"end\\", R"("end\\")"},
  };
  for (const auto& c : cases) {
    core::JsonWriter w;
    w.string(c.text);
    EXPECT_EQ(w.text(), c.written) << c.text;
  }
  core::JsonWriter w;
  w.begin_object();
  w.key("k\"ey");
  w.string("v");
  w.end_object();
  EXPECT_EQ(w.text(), "{\n  \"k\\\"ey\": \"v\"\n}");
}

// Found strings are named as a debug print shows them, by the JSON and TOML
// readers' errors and by status lines alike.
TEST(DebugText, QuotesWithDebugEscapes) {
  struct Case {
    std::string text;
    const char* quoted;
  } cases[] = {
      {"plain ü", "\"plain ü\""},
      {"a \"b\" \\ c", "\"a \\\"b\\\" \\\\ c\""},
      {"l1\nl2\r\tend", "\"l1\\nl2\\r\\tend\""},
      {std::string("nul\0", 4), "\"nul\\0\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(core::debug_quoted(c.text), c.quoted) << c.text;
}
