/*
 * Checks the JSON readers, the JSON writers and the quoting of text for messages. Where several
 * ways lead to the same output, one is held against another byte for byte: the appending forms and
 * CompactObject against the printed forms, JsonWriter against escapes written by hand. Invalid
 * UTF-8 is replaced on the way out, so expected texts that may hold stray bytes pass through
 * replace_invalid_utf8 first. Reader errors are compared as whole messages, line and column
 * included.
 */
#include "core/debug_text.hpp"
#include "core/json.hpp"
#include "core/json_append.hpp"
#include "core/json_read.hpp"
#include "core/utf8.hpp"

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

TEST(Json, PrintsMembersSortedByKey) {
  auto v = core::parse_json(R"({"b": 1, "a": [true, null], "c": {"z": "ü", "y": 2}})");
  ASSERT_TRUE(v);
  // Sorting applies at each depth: y comes before z inside "c" as well. Array order is data and
  // stays as it was.
  EXPECT_EQ(core::to_compact_json(*v), R"({"a":[true,null],"b":1,"c":{"y":2,"z":"ü"}})");
  EXPECT_EQ(core::to_pretty_json(core::Json::parse(R"({"b":[],"a":{}})")), "{\n  \"a\": {},\n  \"b\": []\n}");
}

// The appending forms write what the printed forms print, byte for byte,
// after whatever the buffer already holds.
namespace {

// Looks for a binary value at any depth. Iterating over an object gives its values, so arrays and
// objects take the same path. The caller uses it to leave out the form that works from compact
// text, where a binary value is printed as an ordinary object and can no longer be told apart.
bool holds_binary(const core::Json& value) {
  if (value.is_binary()) return true;
  if (value.is_structured())
    for (const auto& item : value)
      if (holds_binary(item)) return true;
  return false;
}

}  // namespace

TEST(Json, AppendedFormsAreThePrintedOnes) {
  using namespace std::string_literals;
  // Numbers sit at the edges of their types: the largest unsigned 64-bit value and the smallest
  // signed one, written as a subtraction because its positive part does not fit long long. NaN and
  // infinity have no JSON form and are printed as null. The s suffix keeps the text behind a NUL.
  const core::Json values[] = {
      nullptr,
      true,
      -7,
      18446744073709551615ull,
      0.1,
      1e300,
      "plain",
      "say \"hi\"\\ \b\f\n\r\t \x01\x1f \x7f \xC3\xA9 \xE2\x80\x94"s,
      "nul\0end"s,
      "bad \xFF and \xE2\x82 cut",
      core::Json::object(),
      core::Json::array(),
      core::Json::parse(R"({"b":[1,{"z":"\n","a":[]}],"a":{"q":"\"\\"},"c":null,"d":2.5})"),
      core::Json{{"bad\xC3", core::Json::array({"x\xF0\x9F\x98", "\xF0\x9F\x98\x80"})}},
      core::Json::array({2.0, -0.0, 1e-7, 123456789.125, std::nan(""), -INFINITY, -9223372036854775807ll - 1}),
      core::Json{{"k", core::Json::binary({1, 2, 3})}, {"e", core::Json::array({core::Json::object(), core::Json::array()})}},
      core::Json::array({core::Json::array({core::Json::array({"deep\n"})}), core::Json{{"\"key\"", "v"}}}),
      // Brackets, commas and colons inside strings are no structure.
      core::Json{{"a {b} [c], d: e", core::Json::array({"{}", "[]", ",", ":", "\\", "\\\"", "x\\"})},
                 {"{", core::Json{{"}", "]"}}}},
  };
  for (const auto& value : values) {
    const std::string label = core::to_compact_json(value);
    // The buffers start with text in them, so a form that clears or overwrites its target instead
    // of appending is caught.
    std::string out = "kept";
    core::append_compact_json(out, value);
    EXPECT_EQ(out, "kept" + core::to_compact_json(value)) << label;
    std::string text = "kept", compact = "also";
    // One call fills two buffers: the first gets the pretty form as a quoted JSON string, its line
    // breaks and quotes escaped, the second the bare compact form.
    core::append_pretty_quoted_and_compact(text, compact, value);
    EXPECT_EQ(text, "kept" + core::json_quoted(core::to_pretty_json(value))) << label;
    EXPECT_EQ(compact, "also" + core::to_compact_json(value)) << label;
    if (!holds_binary(value)) {
      text = "kept";
      // Here the layout is rebuilt from the compact text alone, without the value. That is why
      // some values above carry brackets, commas and escaped quotes inside their strings.
      core::append_pretty_quoted_of_compact(text, core::to_compact_json(value));
      EXPECT_EQ(text, "kept" + core::json_quoted(core::to_pretty_json(value))) << label;
    }
    // Only a string can be read through get_ref as std::string; on another type it throws.
    if (value.is_string()) {
      out = "kept";
      core::append_json_quoted(out, value.get_ref<const std::string&>());
      EXPECT_EQ(out, "kept" + core::json_quoted(value.get_ref<const std::string&>())) << label;
    }
  }
}

TEST(Json, ACompactObjectHasTheBytesOfItsValuePrinted) {
  std::string out = "kept";
  {
    // No call ends the object: its closing brace is written when it goes out of scope, so out is
    // complete only after this block. The keys are given in sorted order to match the printed
    // value.
    core::CompactObject object(out);
    object.string("a", "caf\xC3\xA9 \"q\" \xFF");
    // A missing optional is written as null; the key is not left out.
    object.optional_string("b", std::nullopt);
    object.optional_string("c", "x");
    object.strings("d", {});
    object.strings("e", {"1", "\n"});
    {
      // The inner object needs its own scope: it must be closed before the next member of the
      // outer one is written.
      core::CompactObject inner(object.key("f"));
    }
    object.value("g", core::Json{{"z", 1}, {"y", core::Json::array({true, nullptr})}});
  }
  // Braces become an object when each element is a pair that starts with a string. The list {"1",
  // "\n"} holds bare strings, so it becomes an array.
  const core::Json value{{"a", "caf\xC3\xA9 \"q\" \xFF"}, {"b", nullptr}, {"c", "x"}, {"d", core::Json::array()},
                         {"e", {"1", "\n"}}, {"f", core::Json::object()},
                         {"g", core::Json{{"z", 1}, {"y", core::Json::array({true, nullptr})}}}};
  EXPECT_EQ(out, "kept" + core::to_compact_json(value));
}

TEST(Json, SyntaxErrorsNameLineAndColumn) {
  // For input that ends early the column is the number of characters read on the last line, 0
  // right after a line break. For an unexpected character it is that character's own place,
  // counted from 1: the x in {"a": x} is the seventh.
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
  // A NUL byte ends nothing: what follows a value is still read.
  using namespace std::string_view_literals;
  // The sv suffix takes the length from the literal; a view made from a bare pointer would stop at
  // the first NUL and hide the bytes under test. {"id":5} has 8 characters, so the NUL after it is
  // column 9.
  const std::pair<std::string_view, const char*> nul_cases[] = {
      {"{\"id\":5}\0\0\xfc"sv, "trailing characters at line 1 column 9"},
      {"[1]\n\0"sv, "trailing characters at line 2 column 1"},
  };
  for (const auto& [text, message] : nul_cases) {
    auto r = core::parse_json(text);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().message, message);
  }
}

TEST(JsonRecord, APairIsAnArrayOfExactlyTwoValues) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  auto read = core::json_from_text<Pairs>(R"([["a", "b"], ["", "c d"]])");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, (Pairs{{"a", "b"}, {"", "c d"}}));
  EXPECT_EQ(core::to_pretty_json_text(*read), "[\n  [\n    \"a\",\n    \"b\"\n  ],\n  [\n    \"\",\n    \"c d\"\n  ]\n]");

  // Too few values are reported at the closing bracket, with the count found. After a second value
  // and a comma the next character decides: another value gives "trailing characters", a bracket
  // "trailing comma", both at column 11 here. A string of the wrong type is reported at its
  // closing quote, column 5 for "ab".
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"[[]]", "invalid length 0, expected a tuple of size 2 at line 1 column 3"},
      {"[[\"a\"]]", "invalid length 1, expected a tuple of size 2 at line 1 column 6"},
      {"[[\"a\",\"b\",\"c\"]]", "trailing characters at line 1 column 11"},
      {"[[\"a\",\"b\",]]", "trailing comma at line 1 column 11"},
      {"[\"ab\"]", "invalid type: string \"ab\", expected a tuple of size 2 at line 1 column 5"},
      {"[[\"a\",1]]", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {"[[\"a\"", "EOF while parsing a list at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = core::json_from_text<Pairs>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.message) << c.text;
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
      // Escapes on either side of eight-byte words, and bytes above 0x7f
      // next to them (a borrow across bytes must neither hide nor invent one).
      {"1234567\"89abcdef\\", R"("1234567\"89abcdef\\")"},
      {"12345678\n2345678\t", R"("12345678\n2345678\t")"},
      {"\xff\xff\xff\xff\xff\xff\xff\x1f", "\"\xff\xff\xff\xff\xff\xff\xff\\u001f\""},
      {"\x1f\xff\xff\xff\xff\xff\xff\xff", "\"\\u001f\xff\xff\xff\xff\xff\xff\xff\""},
      {"\x80\x80\x80\x80\x80\x80\x80\x80 !#[]^~\x7f", "\"\x80\x80\x80\x80\x80\x80\x80\x80 !#[]^~\x7f\""},
      {"\x21\x21\x21\x21\x21\x21\x21\x21\x5b\x5d\x23\x20\x20\x20\x20\x5b", "\"!!!!!!!![]#    [\""},
      {"a long line of plain text with one \"quote\" in the middle of it", R"("a long line of plain text with one \"quote\" in the middle of it")"},
  };
  // Stray bytes above 0x7f are written as U+FFFD, which keeps bytes above
  // 0x7f next to the escapes.
  for (const auto& c : cases) {
    core::JsonWriter w;
    w.string(c.text);
    // The expected text is escaped by hand first and repaired afterwards. Escapes are plain ASCII,
    // so the repair leaves them alone.
    EXPECT_EQ(w.text(), core::replace_invalid_utf8(c.written)) << c.text;
  }
  // One byte of each kind at every place of a string of neighbours that
  // need no escape, against the escape written out by hand.
  for (unsigned char odd : {0x00, 0x1f, 0x22, 0x5c, 0x20, 0x21, 0x23, 0x5b, 0x5d, 0x7f, 0x80, 0xff})
    for (unsigned char fill : {0x20, 0x7e, 0x80, 0xff})
      for (std::size_t at = 0; at < 17; ++at) {
        // 17 bytes are two eight-byte words and one byte more, so the odd byte visits each place
        // of both words and the tail.
        std::string text(17, static_cast<char>(fill));
        text[at] = static_cast<char>(odd);
        // The byte starts out standing for itself, and just four of the odd bytes get an escape.
        // The others, such as 0x20, 0x21, 0x23, 0x5b and 0x5d, are direct neighbours of those and
        // catch a comparison that is off by one.
        std::string escaped(1, static_cast<char>(odd));
        if (odd == 0x22) escaped = "\\\"";
        if (odd == 0x5c) escaped = "\\\\";
        if (odd == 0x00) escaped = "\\u0000";
        if (odd == 0x1f) escaped = "\\u001f";
        const std::string quoted =
            core::replace_invalid_utf8("\"" + text.substr(0, at) + escaped + text.substr(at + 1) + "\"");
        core::JsonWriter w;
        w.string(text);
        EXPECT_EQ(w.text(), quoted) << "byte " << int(odd) << " at " << at << " among " << int(fill);
        core::JsonWriter keyed;  // the same text as a key
        keyed.begin_object();
        keyed.key(text);
        keyed.null();
        keyed.end_object();
        EXPECT_EQ(keyed.text(), "{\n  " + quoted + ": null\n}") << "key byte " << int(odd) << " at " << at;
      }
  // Keys at any depth, short and long: deeper than the one-piece path
  // indents, and longer than it takes.
  for (const std::string& name : {std::string("k"), std::string(70, 'x')}) {
    // Each key's value is the next object, down to a 7 at the bottom. The indent grows by two
    // spaces a level, so the key at level 39 stands behind 80 spaces.
    core::JsonWriter deep;
    std::string expected;
    constexpr int kLevels = 40;
    for (int level = 0; level < kLevels; ++level) {
      deep.begin_object();
      deep.key(name);
      expected += "{\n" + std::string(2 * (level + 1), ' ') + "\"" + name + "\": ";
    }
    deep.unsigned_integer(7);
    expected += "7";
    // Runs from level 39 down to 0. A closing brace is indented like the line that opened its
    // object: 78 spaces for the innermost, none for the outermost.
    for (int level = kLevels; level-- > 0;) {
      deep.end_object();
      expected += "\n" + std::string(2 * level, ' ') + "}";
    }
    EXPECT_EQ(deep.text(), expected) << name.size();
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

TEST(DebugText, ShortensLongValuesAtACharacterBoundary) {
  EXPECT_EQ(core::shorten_for_message("abc", 3), "abc");
  EXPECT_EQ(core::shorten_for_message("abcd", 3), "abc... (4 bytes)");
  // The limit counts characters but the note counts bytes: of three two-byte characters, two are
  // kept and the full 6 bytes are reported.
  EXPECT_EQ(core::shorten_for_message("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9... (6 bytes)");
  EXPECT_EQ(core::shorten_for_message("", 0), "");
  const std::string title(core::kMessageValueChars, 'T');
  EXPECT_EQ(core::shorten_for_message(title), title);
  // The default limit is kMessageValueChars. One character more than that drops the last T and
  // adds the note; its 301 bytes tie this line to a limit of 300, so the two change together.
  EXPECT_EQ(core::shorten_for_message(title + "T").size(), title.size() + std::string("... (301 bytes)").size());
}

// Every writer gives invalid UTF-8 the same U+FFFD replacements, and what
// it writes reads back.
TEST(JsonWriter, InvalidUtf8FollowsTheOneReplacementRule) {
  // Besides stray and cut sequences, the list holds forms that look complete but are not allowed:
  // overlong ones (E0 80 80, C0 AF), a surrogate (ED A0 80) and the start of a code point past
  // U+10FFFF (F4 90 80). Some are followed by good text, which must survive.
  const std::string cases[] = {
      "plain",        "caf\xC3\xA9",     "\xFF",           "a\x80z",         "\xC3",
      "\xE2\x82",     "\xE2\x82z",       "\xE0\x80\x80",   "\xED\xA0\x80",   "\xF0\x9F\x98",
      "\xF4\x90\x80", "\xC0\xAF",        "\xF0\x9F\x98\x80\xFF", "ok\xE2\x82\xACok\xE2",
  };
  for (const auto& text : cases) {
    const std::string compact = core::json_quoted(text);  // nlohmann's replacing dump
    EXPECT_EQ(compact, '"' + core::replace_invalid_utf8(text) + '"') << core::debug_quoted(text);
    EXPECT_EQ(compact, core::to_compact_json(core::Json(text)));

    core::JsonWriter w;
    w.begin_object();
    w.key(text);
    w.string(text);
    w.end_object();
    // What reads back is the repaired text, not the original bytes, and it must be the same as key
    // and as value.
    auto back = core::json_from_text<std::map<std::string, std::string>>(w.text());
    ASSERT_TRUE(back) << core::debug_quoted(w.text());
    const std::string fixed = core::replace_invalid_utf8(text);
    EXPECT_EQ(*back, (std::map<std::string, std::string>{{fixed, fixed}})) << core::debug_quoted(text);
    EXPECT_TRUE(core::is_valid_utf8(w.text()));
  }
}
