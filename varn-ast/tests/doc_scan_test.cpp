// The documentation scans' shortcuts: lines skipped without trimming, and
// the digest's in-place reading of ASCII blanks, against texts whose
// blanks and first bytes are not plain ASCII.
#include <gtest/gtest.h>

#include <core/fnv.hpp>

#include "../src/extractors.hpp"
#include "varn_ast/docs.hpp"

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

}  // namespace
}  // namespace varn_ast
