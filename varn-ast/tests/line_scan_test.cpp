// The C-family name scans against the line patterns they stand in for: the
// type and function names must be exactly what the patterns capture, on
// hand-picked lines and on many generated ones (ASCII and past it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../src/regex.hpp"
#include "test_support.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/symbols.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {
namespace {

constexpr std::string_view kTypePattern =
    R"((?m)^\s*(?:class|struct|enum(?:\s+class)?|namespace)\s+([A-Za-z_]\w*)(\s*=)?)";
constexpr std::string_view kFunctionPattern =
    R"((?:inline\s+|constexpr\s+|extern\s+|virtual\s+|friend\s+|template\s*<[^>]+>\s*)*(?:[A-Za-z_]\w*|[A-Za-z_]\w*::[A-Za-z_]\w*|auto|const|unsigned|signed|short|long|void|bool|char|float|double)[^\n;{}=]*?\b([A-Za-z_]\w*)\s*\()";

// The names as the patterns alone give them (Unicode classes throughout).
NameSet pattern_type_names(std::string_view source) {
  static const auto re = compile_unicode_pattern(kTypePattern);
  NameSet names;
  // Each search goes on from the last match's end within the whole text, so
  // that a line start is still told from the text's start.
  re2::StringPiece input(source.data(), source.size()), match[3];
  for (std::size_t pos = 0; pos <= source.size();) {
    if (!re->Match(input, pos, source.size(), RE2::UNANCHORED, match, 3)) break;
    if (match[2].data() == nullptr) names.emplace(match[1].data(), match[1].size());  // not an alias
    pos = static_cast<std::size_t>(match[0].data() - source.data()) + match[0].size();
  }
  return names;
}

NameSet pattern_function_names(std::string_view source, bool is_header) {
  static const auto re = compile_unicode_pattern(kFunctionPattern);
  NameSet names;
  std::int64_t depth = 0;
  for (auto raw : split_lines(source)) {
    auto line = trim(raw);
    if (line.empty()) continue;
    re2::StringPiece name;
    if (depth == 0 && !line.starts_with("static ") && !line.starts_with("#") &&
        RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re, &name)) {
      std::string_view candidate(name.data(), name.size());
      bool dropped = contains(line, "::");
      for (std::string_view prefix : {"On", "PreCreate", "DoDataExchange", "AssertValid", "Dump", "WindowProc"})
        dropped = dropped || candidate.starts_with(prefix);
      if (!dropped && (is_header || contains(line, "{"))) names.emplace(candidate);
    }
    for (char c : line) {
      if (c == '{') ++depth;
      if (c == '}') depth = std::max<std::int64_t>(0, depth - 1);
    }
  }
  return names;
}

void expect_same_names(const std::string& source) {
  EXPECT_EQ(cpp_type_names(source), pattern_type_names(source)) << source;
  EXPECT_EQ(cpp_function_names(source, true), pattern_function_names(source, true)) << source;
  EXPECT_EQ(cpp_function_names(source, false), pattern_function_names(source, false)) << source;
}

TEST(LineScan, HandPickedLinesGiveThePatternsNames) {
  for (const char* source : {
           "int main(int argc, char** argv) {\n",
           "namespace fs = std::filesystem;\nnamespace a\n=\nclass B;\nstruct C=\nenum class D {};\n",
           "inline int f(int a);\ninline g(x);\ninline\tinline h (y);\ninlinex k(z);\n",
           "inline foo (bar baz(x);\nextern const char *name(void);\nvirtual void run() = 0;\n",
           "template<int N=1> int fixed(int);\ntemplate <> void none(int);\ntemplate<class T> T pick(T a);\n",
           "xtemplate<int N=1> int odd(int);\ntemplate<a> template<b> c d(e);\ntemplate<x\n",
           "template<> int(x) y(z);\ntemplate <class T>f(x) g(y);\ninline inline(a) b(c);\n",
           "a::b c(d);\nx y::z(w);\nstd::vector<int> make(int n) {\n",
           "foo(x);\n(bar)(y);\na = b(c);\nx; y(z);\n{ w(v);\n9abc def(g);\n_ f(x);\n",
           "call(inner(x));\nint (*fp)(int);\nT 9name(x);\nT n9(x);\nT _(x);\n",
           "void OnPaint() {}\nvoid Dumper(int);\nint a = f(x);\nif (x) {\n}\nreturn g(y);\n",
           "friend bool operator==(const A&, const B&);\nconstexpr auto sq(int x) { return x * x; }\n",
           "unsigned long long big(void);\nconst char *name_of(int e) {\n  int inside(int);\n}\nint after(int);\n",
           "struct A;\nclass B {};\nnamespace c {}\nenum D { x };\nenum class E : int;\nenum class\n{\n",
           "\n\n  \t struct\n\n  G;\nstructure H;\nstruct 9x;\nstruct _u9 {};\nstruct\nclass I;\n",
           "x struct K;\n  namespace\tL\nenum classy F;\nenum class",
           // Past ASCII: names, blanks and comments with other characters.
           "int caf\xC3\xA9(void);\nint na\xC3\xAFve_x(int a);\nint\xC2\xA0spaced(void);\n",
           "struct caf\xC3\xA9 { int a; };\nstruct\xC2\xA0nb;\n\xC2\xA0struct lead;\n// \xC3\xA9t\xC3\xA9\nclass After;\n",
           "enum\xC2\xA0" "class X;\nenum class\xC2\xA0Y;\nnamespace n\xC3\xA9 {}\nstruct \xE2\x80\x83wide;\n",
           "int f(void); // \xC3\xA9\n/* \xC3\xA9 */ int g(void);\nstruct T; /* \xC3\xA9 */\n",
           " * Author(s): Bj\xC3\xB6rn T\xC3\xB6pel <b@x>\n * (C) 2002 Alc\xC3\xB4ve (x)\nint Bj\xC3\xB6rn(x);\n",
           "int f\xC2\xA0(x);\nint g \xC2\xA0 (x);\nint h\xC3\xA9 x(y);\nint k\xC2\xA0y z(w);\nT a\xC3\xA9\xC2\xA0(b);\n",
           "caf\xC3\xA9x y(z);\ncaf\xC3\xA9 y(z);\nAlc\xC3\xB4ve <w>;\nAlc\xC3\xB4ve = f(x);\nA\xC3\xA9 b; c(d);\n",
       })
    expect_same_names(source);
}

// Sources stitched from pieces that steer the patterns' choices: qualifiers,
// template heads, type words, names before "(", the gap stops ";{}=",
// blanks of several kinds (one past ASCII), and letters past ASCII.
TEST(LineScan, GeneratedSourcesGiveThePatternsNames) {
  const std::vector<std::string> pieces{
      "inline ", "inline",    "constexpr ", "extern\t", "virtual ", "friend ", "template", "template<", "template <",
      "template<>", "template<class T> ", "template<int N=1>", "<",  ">",     "> ",      "int ",     "void",
      "const ",  "foo",       "bar_1(",     "a::b",     "::",       "9x",      "_",        "(",         ")",
      " (",      ";",         "=",          "{",        "}",        " ",       "  ",       "\t",        "\n",
      "\n",      "*",         ",",          "struct ",  "class ",   "enum ",   "namespace ", "static ", "#",
      "On",      "x(",        "inlinex",    "templat",  "\xC3\xA9", "\xC2\xA0", "\r",     "\v",        "auto",
      "Dump",    "operator",  "&",          "::x",      "y"};
  std::mt19937 random(20241218);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(1, 24);
  for (int round = 0; round < 6000; ++round) {
    std::string source;
    for (std::size_t i = length(random); i > 0; --i) source += pieces[pick(random)];
    expect_same_names(source);
    if (::testing::Test::HasFailure()) break;
  }
}

// A name's export line is the line of its first occurrence anywhere in the
// text (inside a longer word too), 0 when it does not occur; small and large
// name sets alike.
TEST(LineScan, ExportLinesAreThoseOfTheFirstOccurrence) {
  const std::string source = "int xab(void);\r\nint ab;\n\n// \xC3\xA9 abc\nstruct abc { int z; };\nlast";
  auto expected_line = [&](const std::string& name) -> std::uint64_t {
    const auto at = source.find(name);
    if (at == std::string::npos) return 0;
    return 1 + static_cast<std::uint64_t>(std::count(source.begin(), source.begin() + static_cast<long>(at), '\n'));
  };
  for (const NameSet& names : std::vector<NameSet>{
           {"ab", "z"},
           {"ab", "abc", "absent", "last", "st", "xab", "z", "\xC3\xA9", "int", "\n"},
           {"", "a", "ab", "abc", "b", "t;", "zz"},
       }) {
    const auto exports = exports_from_names(names, source);
    ASSERT_EQ(exports.size(), names.size());
    std::size_t i = 0;
    for (const auto& name : names) {
      EXPECT_EQ(exports[i].name, name);
      EXPECT_EQ(exports[i].start_line, expected_line(name)) << name;
      EXPECT_EQ(exports[i].end_line, expected_line(name)) << name;
      ++i;
    }
  }
  EXPECT_EQ(exports_from_names({"a", "b", "c", "d"}, "")[0].start_line, 0u);
  // Long texts: line feeds counted over long stretches between the names,
  // lines of every length and blank lines among them.
  std::mt19937 random(9);
  std::uniform_int_distribution<int> width(0, 70);
  for (int round = 0; round < 20; ++round) {
    std::string text;
    NameSet names;
    for (int line = 0; line < 300; ++line) {
      text += std::string(static_cast<std::size_t>(width(random)), line % 3 ? 'x' : ' ');
      if (line % (7 + round) == 0) {
        const std::string name = "name" + std::to_string(line) + "_" + std::to_string(round);
        text += name;
        names.insert(name);
      }
      text += line % 5 ? "\n" : "\r\n\n";
    }
    // Names inside longer words, sharing first bytes, of one byte, absent.
    for (const char* extra : {"x", "e", "\r", "na", "me1", "ame2", "name2", "xxxxxxxx", "absent", "9_"}) names.insert(extra);
    const auto exports = exports_from_names(names, text);
    std::size_t i = 0;
    for (const auto& name : names) {
      const auto at = text.find(name);
      const auto line = at == std::string::npos ? 0 : 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
      EXPECT_EQ(exports[i].start_line, line) << name;
      ++i;
    }
  }
}

// Comment keywords: pieces are lower-cased words of three bytes or more,
// without stop words or "-ing"/"-ed" endings; letters past ASCII are word
// letters and are lower-cased too (so their length counts in bytes).
TEST(LineScan, CommentKeywordsCountLowerCasedWords) {
  auto parsed = testing::parse("c",
                               "/* \xC3\x9C" "ber \xC3\x9C" "BER \xC3\xBC" "ber na\xC3\xAFve NA\xC3\x8FVE ab \xC3\xA9 */\n"
                               "// \xC3\x89\xC3\xA9 the The THIS thing tested ok Okay okay OKAY \xC3\x80" "B\n"
                               "int x;\n");
  auto context = build_file_context(parsed.root(), parsed.source, "c");
  EXPECT_EQ(context.comment_keywords, (std::vector<std::string>{"okay", "\xC3\xBC" "ber", "na\xC3\xAFve",
                                                                 "\xC3\xA0" "b", "\xC3\xA9\xC3\xA9"}));
}

// Many distinct words (the count table grows several times): the five with
// the highest count, ties in byte order.
TEST(LineScan, CommentKeywordsAmongManyWords) {
  std::string source;
  for (int i = 0; i < 3000; ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "W%04d", i);
    source += "// ";
    for (int k = 0; k <= i % 7; ++k) source += std::string(word) + (k % 2 ? " " : ", ");
    source += "\n";
  }
  source += "int x;\n";
  auto parsed = testing::parse("c", source);
  auto context = build_file_context(parsed.root(), parsed.source, "c");
  EXPECT_EQ(context.comment_keywords, (std::vector<std::string>{"w0006", "w0013", "w0020", "w0027", "w0034"}));
}

// Words are maximal runs of characters that are not White_Space, counted
// alike on ASCII runs of any length and around characters past ASCII
// (blanks among them), and on bytes that are no valid UTF-8.
TEST(LineScan, WordCountMatchesACharacterWalk) {
  auto walk = [](std::string_view text) {
    std::uint64_t words = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
      bool space = is_white_space(decode_utf8(text, pos));
      if (!space && !in_word) ++words;
      in_word = !space;
    }
    return words;
  };
  const std::vector<std::string> pieces{"a",  "bc", "defghijklmnop", " ",  "  ",   "\t", "\n", "\v", "\f", "\r",
                                        "\x08", "\x0e", "\x1f", "!",   "\x7f", "\xC2\x85", "\xC2\xA0", "\xE3\x80\x80",
                                        "\xC3\xA9", "\xFF", "\xE2\x80", "\x80", "01234567", "        "};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 30);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t i = length(random); i > 0; --i) text += pieces[pick(random)];
    ASSERT_EQ(count_words(text), walk(text)) << text;
  }
  // Long ASCII texts, and ones with a character past ASCII at every offset
  // of a long ASCII run.
  const std::vector<std::string> ascii{"a", "bc", "defghijklmnopqrs", " ", "  ", "\t", "\n", "\v\f\r", "\x08",
                                       "\x0e", "!", "\x7f", "0123456789abcdefgh", "                 "};
  std::uniform_int_distribution<std::size_t> pick_ascii(0, ascii.size() - 1), long_length(0, 80);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t i = long_length(random); i > 0; --i) text += ascii[pick_ascii(random)];
    ASSERT_EQ(count_words(text), walk(text)) << text;
    if (text.empty()) continue;
    std::string with = text;
    with.insert(round % with.size(), round % 2 ? "\xC2\xA0" : "\xC3\xA9");
    ASSERT_EQ(count_words(with), walk(with)) << with;
  }
}

// Substring tests give the same answer on short and long texts, wherever
// the needle stands (or stands only in part at the end).
TEST(LineScan, ContainsOnShortAndLongTexts) {
  for (std::size_t length : {0u, 10u, 511u, 512u, 4000u}) {
    std::string text(length, 'a');
    EXPECT_TRUE(contains(text, ""));
    EXPECT_EQ(contains(text, "aa"), length >= 2) << length;
    EXPECT_FALSE(contains(text, "switch")) << length;
    for (std::size_t at : {std::size_t{0}, length / 2, length > 6 ? length - 6 : 0}) {
      if (length < 6) continue;
      std::string with = text;
      with.replace(at, 6, "switch");
      EXPECT_TRUE(contains(with, "switch")) << length << " " << at;
      EXPECT_FALSE(contains(with, "switch(")) << length << " " << at;
    }
    if (length >= 3) {
      std::string cut = text;
      cut.replace(length - 3, 3, "swi");
      EXPECT_FALSE(contains(cut, "switch")) << length;
    }
  }
}

// Dispatch and foreign-entry sites: marks at a line start after blanks (also
// past ASCII, and with carriage returns), "extern \"C\"" anywhere in a line,
// and look-alikes that are no marks.
TEST(LineScan, ActivationLineMarks) {
  struct Case {
    std::string source;
    std::vector<std::pair<std::string, std::uint64_t>> sites;  // kind and line
  };
  for (const auto& c : std::vector<Case>{
           {"int a;\r\n  switch (x) {\r\n  case \"on\": break;\r\n}\r\n", {{"string-dispatch", 2}}},
           {"\xC2\xA0match x {\n  \"a\" => 1,\n}\n", {{"string-dispatch", 1}}},
           {"switcheroo(\"a\");\nint x; // switch\n\"C\";\nextern\"C\" int f();\n", {}},
           {"#ifdef __cplusplus\nextern \"C\" {\n#endif\n  //export Run\nvoid Run(void);\n",
            {{"ffi-entry", 2}, {"ffi-entry", 4}}},
           {"x = 1; extern \"C\" int g(void);", {{"ffi-entry", 1}}},
           {"", {}},
       }) {
    const auto facts = activation_facts(c.source, "c", {}, {});
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& site : facts.sites) got.emplace_back(site.kind, site.start_line);
    EXPECT_EQ(got, c.sites) << c.source;
  }
}

}  // namespace
}  // namespace varn_ast
