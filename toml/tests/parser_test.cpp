/*
 * Checks what the parser accepts, how it words and places its errors, and where it stops nesting.
 * Most tests are tables of inputs run through one of two helpers: reparsed gives the compact text
 * written back, and failure gives the rendered error report. Both return a string in either
 * outcome, so an unexpected result shows up in the comparison instead of being dereferenced. The
 * nesting tests also write accepted documents out and read them again.
 */
#include "toml/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toml/emitter.hpp"

namespace {

// The "ERROR: " prefix makes a refused input differ from its expected text and puts the parser's
// report into the test output.
std::string reparsed(std::string_view text) {
  auto doc = toml::parse_document(text);
  if (!doc) return "ERROR: " + toml::render_report(doc.error(), text);
  return toml::emit_document(*doc, toml::Layout::Compact);
}

// Accepted input yields "parsed", which the nesting tests compare against to assert success.
std::string failure(std::string_view text) {
  auto doc = toml::parse_document(text);
  if (doc) return "parsed";
  return toml::render_report(doc.error(), text);
}

}  // namespace

// The written form shows how the input was understood. A leading byte order mark is dropped, and
// dotted keys and inline tables come back as headers, with a table's own values ahead of its
// subtables. Fractions of a second are cut to nine digits and lose trailing zeros, so .500 becomes
// .5 and .0000000001 disappears. In the string closed by four quotes, the first one is content and
// is written back escaped.
TEST(Parser, ReadsTomlForms) {
  struct Case {
    const char* input;
    const char* written;  // the document written back in the compact layout
  } cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF" "a = 1\n", "a = 1\n"},
      {"a = 1 # comment\r\nb = 'x'\r\n", "a = 1\nb = \"x\"\n"},
      {"a.b.c = 1\na.d = 2\n", "[a]\nd = 2\n\n[a.b]\nc = 1\n"},
      {"x = { y = 1, z.w = 'v' }\n", "[x]\ny = 1\n\n[x.z]\nw = \"v\"\n"},
      {"[[t]]\nn = 1\n[[t]]\nn = 2\n[t.sub]\nk = true\n", "[[t]]\nn = 1\n\n[[t]]\nn = 2\n\n[t.sub]\nk = true\n"},
      {"[a.b]\nx = 1\n[a]\ny = 2\n", "[a]\ny = 2\n\n[a.b]\nx = 1\n"},
      {"n = [1, 2,\n  # comment\n  3,]\n", "n = [1, 2, 3]\n"},
      {"i = [0xDEAD_beef, 0o17, 0b101, -17, +5, 1_000]\n",
       "i = [3735928559, 15, 5, -17, 5, 1000]\n"},
      {"f = [1.5, -0.0, 6e-1, 1E2, 3_1.4_1, inf, -inf, nan]\n", "f = [1.5, -0.0, 0.6, 100.0, 31.41, inf, -inf, nan]\n"},
      {"d = [1979-05-27T07:32:00Z, 1979-05-27 07:32:00.500+01:00, 1979-05-27t00:32:00.999999999z, 1979-05-27, "
       "07:32:00.1200, 1979-05-27T07:32:00.0000000001Z]\n",
       "d = [1979-05-27T07:32:00Z, 1979-05-27T07:32:00.5+01:00, 1979-05-27T00:32:00.999999999Z, 1979-05-27, "
       "07:32:00.12, 1979-05-27T07:32:00Z]\n"},
      {"s = \"\"\"\nfirst \\\n   second\r\nthird\"\"\"\"\n", "s = \"\"\"\nfirst second\nthird\\\"\"\"\"\n"},
      {"s = '''\nC:\\path\n'''\n", "s = '''\nC:\\path\n'''\n"},
      {"s = \"\\u00e9\\U0001F600\\t\"\n", "s = \"é😀\\t\"\n"},
      {"\"quoted key\" = 1\n'lit.key' = 2\n", "\"quoted key\" = 1\n\"lit.key\" = 2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(reparsed(c.input), c.written) << c.input;
}

TEST(Parser, KeepsKeysInTextOrderWithPositions) {
  std::string_view text = "zeta = 1\nalpha = 'x'\n";
  auto doc = toml::parse_document(text);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->entries.size(), 2u);
  EXPECT_EQ(doc->entries[0].key, "zeta");
  // A span is half-open, from begin up to but not including end, and covers the value's quotes as
  // well.
  EXPECT_EQ(text.substr(doc->entries[1].value.span.begin,
                        doc->entries[1].value.span.end - doc->entries[1].value.span.begin),
            "'x'");
  // The conversion works on a copy, so doc keeps its text order while the tree is sorted and alpha
  // moves ahead of zeta.
  auto tree = toml::to_value_tree(*doc);
  EXPECT_EQ(tree.entries[0].key, "alpha");
}

// Marks cover the offending key or value: one caret for `a`, three for `key`. A repeated [t] is
// marked at column 2, on the name and not the bracket. The message names the table that holds the
// duplicate, or the document root.
TEST(Parser, ReportsErrorsWithSourceLineAndMarks) {
  struct Case {
    const char* input;
    const char* report;
  } cases[] = {
      {"a = 1\na = 2\n",
       "TOML parse error at line 2, column 1\n  |\n2 | a = 2\n  | ^\nduplicate key `a` in document root"},
      {"[t.u]\nkey = 1\nkey = 2\n",
       "TOML parse error at line 3, column 1\n  |\n3 | key = 2\n  | ^^^\nduplicate key `key` in table `t.u`"},
      {"[t]\n[t]\n", "TOML parse error at line 2, column 2\n  |\n2 | [t]\n  |  ^\nduplicate key `t` in document root"},
      {"x = { a = 1, a = 2 }\n",
       "TOML parse error at line 1, column 14\n  |\n1 | x = { a = 1, a = 2 }\n  |              ^\n"
       "duplicate key `a` in table `x`"},
      {"n = \"Ärger\"\nv = tru\n",
       "TOML parse error at line 2, column 5\n  |\n2 | v = tru\n  |     ^^^\ninvalid value"},
      {"k = { name = \"Ärger\", n = 5 }\nn = 99999999999999999999\n",
       "TOML parse error at line 2, column 5\n  |\n2 | n = 99999999999999999999\n  |     ^^^^^^^^^^^^^^^^^^^^\n"
       "number too large to fit in target type"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.input), c.report) << c.input;
}

TEST(Parser, ReportColumnsCountCharacters) {
  // "Ä" takes two bytes in UTF-8 but counts as one column, so `tru` starts at column 27 where a
  // byte count would give 28.
  auto out = failure("k = { name = \"Ärger\", n = tru }\n");
  EXPECT_NE(out.find("line 1, column 27"), std::string::npos) << out;
}

// Several cases sit right at a limit. 9223372036854775808 is one above the largest 64-bit integer
// and -9223372036854775809 one below the smallest, 1979 was not a leap year, and U+D800 is a
// surrogate. The table cases show that a value, an inline table or a table opened by a dotted key
// cannot be reopened by a later header.
TEST(Parser, RefusesMalformedInput) {
  struct Case {
    const char* input;
    const char* message;  // last line of the report
  } cases[] = {
      {"a = 1 b = 2\n", "expected newline, `#`"},
      {"a\n", "expected `.`, `=`"},
      {"= 1\n", "invalid key"},
      {"a = \"open\n", "expected `\"`"},
      {"a = 'x\x01'\n", "invalid literal string"},
      {"a = \"\\q\"\n", "invalid escape sequence"},
      {"a = \"\\uD800\"\n", "invalid unicode escape: not a unicode scalar value"},
      {"a = 01\n", "invalid integer"},
      {"a = 1__0\n", "invalid integer"},
      {"a = 9223372036854775808\n", "number too large to fit in target type"},
      {"a = -9223372036854775809\n", "number too large to fit in target type"},
      {"a = 1e400\n", "invalid floating-point number"},
      {"a = .5\n", "invalid floating-point number"},
      {"a = yes\n", "invalid value"},
      {"a = 1979-02-29\n", "invalid datetime"},
      {"a = 1979-05-27T25:00:00Z\n", "invalid datetime"},
      {"a = [1 2]\n", "expected `,`, `]`"},
      {"a = { b = 1,\n c = 2 }\n", "invalid key"},
      {"a = { b = 1, }\n", "invalid key"},
      {"a = 1\na.b = 2\n", "dotted key `a` attempted to extend non-table type (integer)"},
      {"a = [1]\n[[a]]\n", "duplicate key `a` in document root"},
      {"a = {}\n[a.b]\n", "duplicate key `a` in document root"},
      {"[a]\nb.c = 1\n[a.b]\n", "duplicate key `b` in table `a`"},
      {"[a.b]\n[a]\nb.c = 1\n", "duplicate key `b` in table `a`"},
      {"# bad \x7f comment\n", "invalid comment character"},
      {"a = 'x\xff'\n", "invalid utf-8 sequence"},
      {"a = \"\xed\xa0\x80\"\n", "invalid utf-8 sequence"},
      {"a = 1\r", "expected newline, `#`"},
  };
  for (const auto& c : cases) {
    auto out = failure(c.input);
    // If there is no newline, rfind gives npos and adding 1 wraps to 0, so the whole text is
    // compared. An input that was wrongly accepted thus shows up as "parsed".
    auto last = out.substr(out.rfind('\n') + 1);
    EXPECT_EQ(last, c.message) << c.input << "\n" << out;
  }
}

TEST(Parser, BoundsNestingWithoutExhaustingTheStack) {
  std::string arrays = "a = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
  std::string tables = "a = ";
  // The braces are never closed, so the expected message also shows that the depth limit is hit
  // before the missing ends are noticed.
  for (int i = 0; i < 20000; ++i) tables += "{ b = ";
  std::string dotted = "a";
  for (int i = 0; i < 50000; ++i) dotted += ".b";
  dotted += " = 1\n";
  std::string header = "[a";
  for (int i = 0; i < 50000; ++i) header += ".b";
  header += "]\n";
  // Nested arrays, inline tables, dotted keys and header parts must all stop at the same limit
  // with the same message.
  for (const std::string& text : {arrays, tables, dotted, header}) {
    auto out = failure(text);
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), "exceeded maximum nesting depth of 128");
  }
  // Exactly 128 levels are still accepted.
  std::string deep_ok = "a = " + std::string(128, '[') + std::string(128, ']') + "\n";
  EXPECT_EQ(failure(deep_ok), "parsed");
}

// Every level counts alike however it is written (header parts, dotted
// parts, inline tables, arrays), so what is read at the limit is written back
// as text that reads again, in both layouts, and one level more is refused.
TEST(Parser, CountsEveryLevelAsTheWriterWritesIt) {
  // Builds a key with the given number of parts, so dotted(3) is "k.k.k".
  auto dotted = [](int parts) {
    std::string key = "k";
    for (int i = 1; i < parts; ++i) key += ".k";
    return key;
  };
  struct Case {
    std::string text;
    bool accepted;
  };
  // The last part of a dotted key names the value and opens no table. In the first case two
  // arrays, the inline table and 125 tables from 126 parts make 128, and one more part makes 129.
  // An array of tables counts twice, for the array and its element: [[a]] uses 2, and 125 further
  // parts add 124 tables plus 2, again 128.
  const std::vector<Case> cases = {
      // Two arrays and an inline table: a dotted key inside it opens the rest.
      {"a = [[{" + dotted(126) + " = 1}]]\n", true},
      {"a = [[{" + dotted(127) + " = 1}]]\n", false},
      {"[" + dotted(127) + "]\nx.y = 1\n", true},
      {"[" + dotted(128) + "]\nx.y = 1\n", false},
      {"[" + dotted(128) + "]\nx = 1\n", true},
      {"[" + dotted(128) + "]\nx = []\n", false},
      {"[" + dotted(127) + "]\nx = { y = 1 }\n", true},
      {"[" + dotted(127) + "]\nx = { y = { z = 1 } }\n", false},
      {"[[" + dotted(127) + "]]\n", true},
      // Through an array of tables: the array and its element.
      {"[[a]]\n[[a." + dotted(125) + "]]\n", true},
      {"[[a]]\n[[a." + dotted(126) + "]]\n", false},
  };
  for (const auto& c : cases) {
    // The keys run to hundreds of characters, so a failure shows just the start of the text.
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto out = failure(c.text);
    if (!c.accepted) {
      EXPECT_EQ(out.substr(out.rfind('\n') + 1), "exceeded maximum nesting depth of 128");
      continue;
    }
    ASSERT_EQ(out, "parsed");
    auto document = toml::parse_document(c.text);
    for (auto layout : {toml::Layout::Compact, toml::Layout::Pretty}) {
      const std::string written = toml::emit_document(*document, layout);
      auto again = toml::parse_document(written);
      ASSERT_TRUE(again) << toml::render_report(again.error(), written);
      // Equality ignores entry order and source positions, both of which may change when the
      // document is written out.
      EXPECT_EQ(toml::to_value_tree(*again), toml::to_value_tree(*document));
    }
  }
}

TEST(Report, ValuePathNamesTheKeyPath) {
  // This error carries a key path and an empty span, and is rendered without source text, so the
  // report names the path in place of a line and column.
  toml::ReadError e{"invalid type: integer `5`, expected a string", {"record", "comments", "text"}, {}};
  EXPECT_EQ(toml::render_report(e), "invalid type: integer `5`, expected a string\nin `record.comments.text`");
  // With no keys the "in" line is left out altogether.
  e.keys.clear();
  EXPECT_EQ(toml::render_report(e), "invalid type: integer `5`, expected a string");
}
