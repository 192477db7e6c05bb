// The documentation scans' shortcuts: lines skipped without trimming, and
// the digest's in-place reading of ASCII blanks, against texts whose
// blanks and first bytes are not plain ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <core/fnv.hpp>

#include "../src/extractors.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {
namespace {

using Strings = std::vector<std::string>;

Strings blocks(const char* extension, const std::string& source) {
  Strings out;
  for (const auto& b : doc_comment_blocks(source, extension)) {
    std::string text = b.text;
    for (char& c : text)
      if (c == '\n') c = '|';
    out.push_back(std::to_string(b.start_line) + "-" + std::to_string(b.end_line) + " " + text);
  }
  return out;
}

TEST(DocScan, CFamilyLinesByTheirFirstByte) {
  struct Case {
    const char* extension;
    std::string source;
    Strings expected;
  };
  const Case cases[] = {
      // A no-break space (a Unicode blank) before the opener is trimmed away.
      {"c", "\u00a0/** Spaced. */\nint f(void);\n", {"1-1 Spaced."}},
      {"h", "\t/// Tabbed\n  /// run\nint g;\n", {"1-2 Tabbed|run"}},
      // A code line ends a "///" run; a line starting with another
      // character past ASCII does too.
      {"cpp", "/// one\nint x;\n/// two\n\u00e9\n/// three\n", {"1-1 one", "3-3 two", "5-5 three"}},
      // Inside a block every line counts, whatever its first byte.
      {"c", "/**\nfirst\n\u00e9t\u00e9\n*/\n", {"1-4 first|\u00e9t\u00e9"}},
      {"ts", "x = 1;\n/** Doc */\nlet y;\n", {"2-2 Doc"}},
      {"cc", "\r\n/// crlf\r\n", {"2-2 crlf"}},
      // Code before an opener on its line; blanks of every kind after it.
      {"c", "  int a; /** not a doc */\n\t/** Indented. */ \u00a0\nint f(void);\n", {"2-2 Indented."}},
      {"hpp", "\t/// one \t\n \u00a0/// two\u3000\n  x; /// three\n/// four\n", {"1-2 one|two", "4-4 four"}},
  };
  for (const auto& c : cases) EXPECT_EQ(blocks(c.extension, c.source), c.expected) << c.extension << "\n" << c.source;
}

TEST(DocScan, DigestNormalisesEveryKindOfBlank) {
  struct Case {
    std::string text;
    std::string normalized;
    float coverage;
  };
  const Case cases[] = {
      {"Adds  Two\tnumbers", "adds two numbers", 3.0f / 50.0f},
      {"  lead\n\nand trail \r\n", "lead and trail", 3.0f / 50.0f},
      {"no\u00a0break\u2003em", "no break em", 3.0f / 50.0f},
      {"\u00c9t\u00c9 d\u00e9j\u00e0", "\u00e9t\u00e9 d\u00e9j\u00e0", 2.0f / 50.0f},
      {"ABC \u00c9x", "abc \u00e9x", 2.0f / 50.0f},
      {"\u212aELVIN Scale", "kelvin scale", 2.0f / 50.0f},
      {"", "", 0.0f},
  };
  for (const auto& c : cases) {
    DocLink link;
    link.text = c.text;
    link.target = "f";
    link.line = 7;
    auto digest = doc_link_digest(link);
    ASSERT_TRUE(digest) << c.text;
    EXPECT_EQ(digest->text_hash, core::fnv1a64_hex(c.normalized)) << c.text;
    EXPECT_FLOAT_EQ(digest->coverage, c.coverage) << c.text;
    EXPECT_EQ(digest->target, "f");
    EXPECT_EQ(digest->start_line, 7u);
  }
  DocLink unattached;
  unattached.text = "free text";
  EXPECT_FALSE(doc_link_digest(unattached));
}

// The digest's words, found character by character: maximal runs of
// characters that are not White_Space in the lower-cased text.
std::vector<std::string> digest_words(const std::string& text) {
  const std::string lowered = to_lower(text);
  std::vector<std::string> words;
  std::string word;
  for (std::size_t pos = 0; pos < lowered.size();) {
    std::size_t start = pos;
    if (is_white_space(decode_utf8(lowered, pos))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(lowered, start, pos - start);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Generated texts of ASCII runs, blanks of every kind, letters past ASCII
// (some lower-casing to ASCII) and bytes that are no valid UTF-8.
TEST(DocScan, DigestMatchesACharacterWalk) {
  const Strings pieces{"a",      "Bc",       "DEFGHIJKLMNOP", " ",        "  ",       "\t",      "\n",
                       "\r\n",   "\v\f",     "!",             "\x7f",     "\xC2\x85", "\xC2\xA0", "\xE3\x80\x80",
                       "\xC3\x89", "\xE2\x84\xAA", "\xFF",     "\xE2\x80", "Word.",    "x_1"};
  std::mt19937 random(5);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 40);
  for (int round = 0; round < 2000; ++round) {
    DocLink link;
    for (std::size_t i = length(random); i > 0; --i) link.text += pieces[pick(random)];
    link.target = "f";
    const auto words = digest_words(link.text);
    std::string normalized;
    for (const auto& word : words) normalized += (normalized.empty() ? "" : " ") + word;
    auto digest = doc_link_digest(link);
    ASSERT_TRUE(digest);
    ASSERT_EQ(digest->text_hash, core::fnv1a64_hex(normalized)) << link.text;
    ASSERT_FLOAT_EQ(digest->coverage, std::min(1.0f, static_cast<float>(words.size()) / 50.0f)) << link.text;
  }
}

// The file's links are those each block gets on its own against the
// definitions in order of their first lines, for blocks above, below and
// between definitions at every distance, and blocks sharing a line with one.
TEST(DocScan, FileLinksMatchBlocksAttachedOneByOne) {
  std::mt19937 random(3);
  std::uniform_int_distribution<int> kind(0, 6), gap(0, 7);
  for (int round = 0; round < 300; ++round) {
    std::string source;
    for (int item = 0; item < 12; ++item) {
      for (int blank = gap(random); blank > 0; --blank) source += "\n";
      switch (kind(random)) {
        case 0: source += "/** Doc " + std::to_string(item) + " */\n"; break;
        case 1: source += "/**\n * TODO: item " + std::to_string(item) + "\n * @param x\n */\n"; break;
        case 2: source += "/// Run " + std::to_string(item) + "\n/// more\n"; break;
        case 3: source += "int f" + std::to_string(item) + "(int x) {\n  return x;\n}\n"; break;
        case 4: source += "struct S" + std::to_string(item) + " { int a; };\n"; break;
        case 5: source += "/** Same line */ int g" + std::to_string(item) + "(void) { return 0; } /* end */\n"; break;
        default: source += "#define M" + std::to_string(item) + " 1\nstatic const int k" + std::to_string(item) + " = 2;\n";
      }
    }
    const std::string path = "src/a.c";
    const auto facts = harvest_file_facts(path, source, "c");
    std::vector<DefinitionEntry> entries;
    for (const auto& f : facts.functions) entries.push_back({f.name, f.location.start_line, f.location.end_line, 0});
    for (const auto& t : facts.types) entries.push_back({t.name, t.location.start_line, t.location.end_line, 1});
    for (const auto& s : facts.statics) entries.push_back({s.name, s.location.start_line, s.location.end_line, 2});
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DefinitionEntry& a, const DefinitionEntry& b) { return a.start_line < b.start_line; });
    std::vector<DocLink> expected;
    for (const auto& block : doc_comment_blocks(source, "c"))
      if (auto link = attach_doc_block(entries, 4, false, block)) expected.push_back(std::move(*link));
    ASSERT_EQ(link_doc_comments(path, source, facts.functions, facts.types, facts.statics), expected) << source;
  }
}

}  // namespace
}  // namespace varn_ast
