/*
 * Pins down the exact text the emitter writes for strings, keys, floats and whole documents.
 * String cases are also parsed back to show that the chosen quoting loses nothing. The layout
 * tests share sample_record, which builds the same content in insertion order or key order, so one
 * fixture covers both table kinds and both layouts. Expected texts are compared byte for byte,
 * including blank lines and indentation.
 */
#include "toml/emitter.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "toml/parser.hpp"

// A backslash favours the literal form, as in 'C:\dir', because nothing needs escaping there. A
// single quote inside moves it to triple quotes. Text ending in a single quote, containing three
// in a row or holding a control character other than tab or newline falls back to an escaped basic
// string. Without a backslash the basic form is used, over several lines if there is a newline.
TEST(Emitter, ChoosesLiteralOrBasicStrings) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"C:\\dir", "'C:\\dir'"},
      {"it's C:\\", "'''it's C:\\'''"},
      {"a\\b\nc", "'''\na\\b\nc'''"},
      {"ends\\'", "\"ends\\\\'\""},
      {"run'''\\", "\"run'''\\\\\""},
      {"tab\\\there", "'tab\\\there'"},
      {"back\\slash\x01", "\"back\\\\slash\\u0001\""},
      {"tab\there", "\"tab\\there\""},
      {"line\nbreak", "\"\"\"\nline\nbreak\"\"\""},
      {"cr\r\nlf", "\"\"\"\ncr\\r\nlf\"\"\""},
      {"\x01\x1b\x7f", "\"\\u0001\\u001B\\u007F\""},
      {"\b\f", "\"\\b\\f\""},
      {"q\"uote", "\"q\\\"uote\""},
      {"Ärger 😀", "\"Ärger 😀\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toml::emit_string(c.text), c.written) << c.text;
    // Whatever form is chosen reads back as the same text.
    std::string doc = "k = " + toml::emit_string(c.text) + "\n";
    auto parsed = toml::parse_document(doc);
    ASSERT_TRUE(parsed) << doc << toml::render_report(parsed.error(), doc);
    EXPECT_EQ(parsed->find("k")->text, c.text);
  }
}

// Keys stay on one line and use the basic form when quoted: the newline is escaped, and C:\x gets
// doubled backslashes although the same kind of text as a value would be literal. An empty key has
// to be quoted to be visible at all.
TEST(Emitter, QuotesKeysThatAreNotBare) {
  EXPECT_EQ(toml::emit_key("issue_id-2"), "issue_id-2");
  EXPECT_EQ(toml::emit_key("a.b"), "\"a.b\"");
  EXPECT_EQ(toml::emit_key(""), "\"\"");
  EXPECT_EQ(toml::emit_key("é"), "\"é\"");
  EXPECT_EQ(toml::emit_key("a\nb"), "\"a\\nb\"");
  EXPECT_EQ(toml::emit_key("C:\\x"), "\"C:\\\\x\"");
}

// No exponent is written, so 1e21 is spelled out in full, and whole numbers keep ".0" so that they
// read back as floats rather than integers. The signs of zero and NaN are kept.
TEST(Emitter, WritesShortestPlainFloats) {
  struct Case {
    double value;
    const char* written;
  } cases[] = {
      {960, "960.0"},
      {-7.5, "-7.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {1e21, "1000000000000000000000.0"},
      {1e-7, "0.0000001"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
  };
  // The comparison is on text, which tells -0.0 from 0.0 and can check NaN, where comparing
  // doubles could not.
  for (const auto& c : cases) EXPECT_EQ(toml::emit_float(c.value), c.written);
}

namespace {

toml::Value sample_record(bool sorted) {
  using toml::Value;
  auto table = [&] { return sorted ? Value::make_sorted_table() : Value::make_table(); };
  Value root = table();
  root.insert("title", Value::make_string("Fix it"));
  Value nested = table();
  nested.insert("kind", Value::make_string("bug"));
  // insert takes its value by copy here, so nested has to be complete before this call; later
  // changes to it would not reach root.
  root.insert("shape", nested);
  Value labels = Value::make_array();
  labels.items = {Value::make_string("ui"), Value::make_string("api")};
  root.insert("labels", labels);
  // This table holds nothing but a subtable, so the expected output has [outer.deep] and no
  // [outer] header.
  Value only_sub = table();
  Value deep = table();
  deep.insert("x", Value::make_integer(1));
  only_sub.insert("deep", deep);
  root.insert("outer", only_sub);
  Value comments = Value::make_array();
  Value c1 = table();
  c1.insert("author", Value::make_string("ana"));
  Value meta = table();
  meta.insert("edited", Value::make_boolean(true));
  c1.insert("meta", meta);
  comments.items.push_back(c1);
  Value c2 = table();
  c2.insert("author", Value::make_string("bo"));
  comments.items.push_back(c2);
  root.insert("comments", comments);
  root.insert("empty", table());
  root.insert("files", Value::make_array());
  Value one = Value::make_array();
  one.items = {Value::make_string("a")};
  root.insert("one", one);
  // Added after the tables on purpose of order: a plain value written below a header would belong
  // to that table, so the emitter has to move it up.
  root.insert("count", Value::make_integer(3));
  return root;
}

}  // namespace

// Plain values come first in insertion order, then the tables in theirs. Pretty layout splits the
// two labels over lines but keeps the single-element array on one.
TEST(Emitter, DeclaredOrderLayout) {
  EXPECT_EQ(toml::emit_document(sample_record(false), toml::Layout::Pretty),
            "title = \"Fix it\"\n"
            "labels = [\n    \"ui\",\n    \"api\",\n]\n"
            "files = []\n"
            "one = [\"a\"]\n"
            "count = 3\n"
            "\n[shape]\nkind = \"bug\"\n"
            "\n[outer.deep]\nx = 1\n"
            "\n[[comments]]\nauthor = \"ana\"\n"
            "\n[comments.meta]\nedited = true\n"
            "\n[[comments]]\nauthor = \"bo\"\n"
            "\n[empty]\n");
}

// Key order now applies inside each group, and the compact layout keeps labels on one line.
TEST(Emitter, SortedTreeGroupsPlainThenArraysOfTablesThenTables) {
  EXPECT_EQ(toml::emit_document(sample_record(true), toml::Layout::Compact),
            "count = 3\n"
            "files = []\n"
            "labels = [\"ui\", \"api\"]\n"
            "one = [\"a\"]\n"
            "title = \"Fix it\"\n"
            "\n[[comments]]\nauthor = \"ana\"\n"
            "\n[comments.meta]\nedited = true\n"
            "\n[[comments]]\nauthor = \"bo\"\n"
            "\n[empty]\n"
            "\n[outer.deep]\nx = 1\n"
            "\n[shape]\nkind = \"bug\"\n");
}

TEST(Emitter, MixedArraysStayInlineAndHeadersQuoteKeys) {
  using toml::Value;
  Value root = Value::make_table();
  Value mixed = Value::make_array();
  Value inline_table = Value::make_table();
  inline_table.insert("a", Value::make_integer(2));
  // The leading integer means this is not an array of tables, so its tables are written inline,
  // the empty one as {}.
  mixed.items = {Value::make_integer(1), inline_table, Value::make_table()};
  root.insert("mixed", mixed);
  Value odd = Value::make_table();
  odd.insert("v", Value::make_datetime("1979-05-27T07:32:00Z"));
  root.insert("odd key", odd);
  EXPECT_EQ(toml::emit_document(root, toml::Layout::Pretty),
            "mixed = [\n    1,\n    { a = 2 },\n    {},\n]\n\n[\"odd key\"]\nv = 1979-05-27T07:32:00Z\n");
}
