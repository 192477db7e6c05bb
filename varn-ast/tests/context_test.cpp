// The tree harvester, the file context lists and Rust test regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "../src/walk_steps.hpp"
#include "test_support.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {
namespace {

using Strings = std::vector<std::string>;

// Feeds small snippets in several languages through the parser and context builder, then compares
// the resulting lists with exact expected ones. Tests on whole files go through this helper, which
// parses the text and passes the tree root, the parser's copy of the source and the extension on
// together. Others skip it: the keyword test fills a harvest by hand, and the region, prefix and
// state-tag tests call their functions directly. Expected lists are written in byte order, except
// comment keywords, which are ranked by frequency, so a change in sorting fails here as much as a
// change in content.
FileContext context_of(const std::string& extension, const std::string& source) {
  auto parsed = testing::parse(extension, source);
  return build_file_context(parsed.root(), parsed.source, extension);
}

TEST(FileContext, RustImportsAttributesAndExposedSignatures) {
  auto context = context_of("rs",
                            "use std::fs;\n"
                            "pub use a::b::{C, D};\n"
                            "use x::Y as Z;\n"
                            "#[derive(Debug, Clone)]\n"
                            "#[cfg(test)]\n"
                            "#[test]\n"
                            "pub fn f(v: Vec<String>) -> u32 { 0 }\n"
                            "pub(crate) fn g(x: Inner) -> Hidden { }\n"
                            "pub mod m { fn h(k: Key) {} }\n");
  // A pub use lands in both imports and reexports, and an aliased use keeps its whole text here
  // while also giving an ImportAlias.
  EXPECT_EQ(context.imports, (Strings{"a::b::{C, D}", "std::fs", "x::Y as Z"}));
  EXPECT_EQ(context.reexports, (Strings{"a::b::{C, D}"}));
  // The arguments of derive are listed one by one in place of derive itself, whereas cfg keeps
  // only its name and drops the argument.
  EXPECT_EQ(context.annotations, (Strings{"Clone", "Debug", "cfg", "test"}));
  // Key comes from h, which has no pub of its own but sits in a pub mod, so exposure is handed
  // down from the parent. Inner is absent because pub(crate) does not count as exposed. A generic
  // type gives its full text and each name inside it: Vec<String>, Vec and String.
  EXPECT_EQ(context.parameter_types, (Strings{"Key", "String", "Vec", "Vec<String>"}));
  EXPECT_EQ(context.return_types, (Strings{"u32"}));
  EXPECT_EQ(context.import_aliases, (std::vector<ImportAlias>{{"Z", "x::Y"}}));
}

TEST(FileContext, CStaticTextDecidesExposure) {
  auto with_static = context_of("c",
                                "#include <vector>\n#include \"a/b.h\"\n"
                                "static int hidden(Secret s) { return 0; }\n"
                                "int shown(Open o) { return 1; }\n");
  EXPECT_EQ(with_static.imports, (Strings{"a/b.h", "vector"}));
  // Secret is left out because its function is static. An exposed parameter is recorded twice, as
  // the bare type and as the whole declaration.
  EXPECT_EQ(with_static.parameter_types, (Strings{"Open", "Open o"}));
  EXPECT_EQ(with_static.return_types, (Strings{"int"}));
  auto without = context_of("c", "int shown(Open o) { return 1; }\nint other(Two t) { return 2; }\n");
  // In a source without static, both functions count as exposed, so each adds its pair of entries.
  EXPECT_EQ(without.parameter_types, (Strings{"Open", "Open o", "Two", "Two t"}));
}

TEST(FileContext, GoTagsKeysAndImports) {
  auto context = context_of("go",
                            "package p\nimport (\n\t\"net/http\"\n\tj \"encoding/json\"\n\t_ \"embed\"\n)\n"
                            "type T struct {\n\tA string `json:\"a\" db:\"b\"`\n\tB int\n}\n"
                            "func Serve(w http.ResponseWriter, r *http.Request) error { return nil }\n"
                            "func hidden(x Secret) {}\n");
  EXPECT_EQ(context.imports, (Strings{"embed", "encoding/json", "net/http"}));
  // The struct tag is kept whole, backticks included, and each of its keys is added as well; the
  // untagged field B adds nothing.
  EXPECT_EQ(context.annotations, (Strings{"`json:\"a\" db:\"b\"`", "db", "json"}));
  // The blank import is listed among the imports, but its underscore is not recorded as an alias.
  EXPECT_EQ(context.import_aliases, (std::vector<ImportAlias>{{"j", "encoding/json"}}));
  // Each parameter is broken down step by step. The second gives r *http.Request, *http.Request,
  // http.Request and Request, the first gives three forms for lack of a pointer, which makes
  // seven. The lower-case function hidden adds none.
  EXPECT_EQ(context.parameter_types, (Strings{"*http.Request", "Request", "ResponseWriter", "http.Request",
                                              "http.ResponseWriter", "r *http.Request", "w http.ResponseWriter"}));
  EXPECT_EQ(context.return_types, (Strings{"error"}));
}

TEST(FileContext, PythonImportsDecoratorsAndSignatures) {
  auto context = context_of("py",
                            "import os, numpy as np\n"
                            "from .models import User\n"
                            "@app.route('/x')\n"
                            "def view(req: Request, n: int = 3) -> Response:\n"
                            "    pass\n"
                            "def _private(s: Secret):\n"
                            "    pass\n");
  // A relative import keeps its leading dot and the imported name User is not listed. An alias
  // stays in the import text and is also split out below.
  EXPECT_EQ(context.imports, (Strings{".models", "numpy as np", "os"}));
  EXPECT_EQ(context.annotations, (Strings{"app.route"}));
  // A parameter with a default contributes its type together with the default, hence "int = 3".
  // Secret is missing because a leading underscore keeps a function unexposed.
  EXPECT_EQ(context.parameter_types, (Strings{"Request", "int = 3"}));
  EXPECT_EQ(context.return_types, (Strings{"Response"}));
  EXPECT_EQ(context.import_aliases, (std::vector<ImportAlias>{{"np", "numpy"}}));
}

TEST(FileContext, TypeScriptImportsReexportsAndExportedSignatures) {
  auto context = context_of("ts",
                            "import { a as b } from 'mod-a';\n"
                            "import x from \"mod-b\";\n"
                            "export * from './c';\n"
                            "export function f(p: Req): Res { return g(); }\n"
                            "function h(q: Hidden): void {}\n");
  EXPECT_EQ(context.imports, (Strings{"mod-a", "mod-b"}));
  // Here a re-exported module appears only among the reexports, unlike the Rust case, where it is
  // listed as an import too.
  EXPECT_EQ(context.reexports, (Strings{"./c"}));
  EXPECT_EQ(context.import_aliases, (std::vector<ImportAlias>{{"b", "a"}}));
  // Types are recorded with and without the colon of their annotation. Hidden and void are absent
  // since h is not exported.
  EXPECT_EQ(context.parameter_types, (Strings{": Req", "Req"}));
  EXPECT_EQ(context.return_types, (Strings{": Res", "Res"}));
}

TEST(FileContext, SwiftImports) {
  auto context = context_of("swift", "import Foundation\n@testable import Kit\nimport struct Mod.Thing\n");
  EXPECT_EQ(context.imports, (Strings{"Foundation", "struct"}));
}

TEST(FileContext, NotableLiteralsAndCommentKeywords) {
  auto context = context_of("py",
                            "a = 'short'\nb = 'ten bytes!'\nc = 'eleven byte'\nd = 'select * from users'\n"
                            "e = \"http://x\"\nf = ''\n"
                            "# parsing parsed Widget widget gadget gadget gadget the an of\n"
                            "# alpha beta gamma delta\n");
  // The length limit lies between "ten bytes!" with 10 bytes, left out, and "eleven byte" with 11,
  // kept. The URL has only 8 bytes and is kept all the same, so length is not the only way in.
  EXPECT_EQ(context.notable_literals, (Strings{"eleven byte", "http://x", "select * from users"}));
  // gadget counts 3 and widget 2 once case is folded. The four Greek letters tie at 1 and follow
  // in byte order, so gamma, the sixth word, falls off the list of five.
  EXPECT_EQ(context.comment_keywords, (Strings{"gadget", "widget", "alpha", "beta", "delta"}));
  // 39 is the number of pieces between blanks: 23 in the six assignments, 11 in the first comment
  // and 5 in the second.
  EXPECT_EQ(context.token_count, 39u);
}

// The comment keywords worked out character by character: pieces are
// maximal runs of "_", letters and digits (past ASCII too), lower-cased as a
// whole; pieces under three bytes, stop words and "-ing"/"-ed" words are
// left out; the five most frequent win, ties in byte order.
Strings keywords_by_characters(const Strings& comments) {
  const std::set<std::string> stop{"a",  "an", "and", "are",  "as",  "at",   "by", "for", "from", "in", "into",
                                   "is", "it", "of",  "on",   "or",  "that", "the", "this", "to",  "with"};
  std::map<std::string, std::uint64_t> counts;
  // Lower-casing comes first because it can change the byte length and turn a letter past ASCII
  // into an ASCII one; the size, stop word and ending checks must see the result. Endings are
  // compared as plain text, so "red" is dropped too.
  auto take = [&](std::string_view piece) {
    std::string lowered = to_lower(piece);
    if (lowered.size() < 3 || stop.contains(lowered) || lowered.ends_with("ing") || lowered.ends_with("ed")) return;
    ++counts[lowered];
  };
  // Scanning restarts for each comment, so a word at the end of one cannot join the start of the
  // next.
  for (const auto& text : comments) {
    std::size_t pos = 0, start = 0;
    while (pos < text.size()) {
      std::size_t next = pos;
      char32_t c = decode_utf8(text, next);
      if (c != '_' && !is_alphanumeric(c)) {
        // After a separator start equals next, so a run of separators gives no empty pieces.
        if (pos > start) take(std::string_view(text).substr(start, pos - start));
        start = next;
      }
      pos = next;
    }
    // A piece that reaches the end of the text has no separator after it to trigger the take
    // above.
    if (pos > start) take(std::string_view(text).substr(start, pos - start));
  }
  std::vector<std::pair<std::string, std::uint64_t>> ranked(counts.begin(), counts.end());
  // The map hands its words over in byte order and the stable sort keeps that order among equal
  // counts; a plain sort could shuffle the ties.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Strings top;
  for (std::size_t i = 0; i < ranked.size() && i < 5; ++i) top.push_back(ranked[i].first);
  return top;
}

// Generated comments mixing ASCII words of every length around the eight-byte
// steps, capitals, stop words, "-ing"/"-ed" endings, letters past ASCII
// (some lower-casing to ASCII or to another length), blanks and symbols past
// ASCII, and bytes that are no valid UTF-8.
TEST(FileContext, CommentKeywordsMatchACharacterWalk) {
  // Some literals are split after a hex escape because the escape would otherwise swallow
  // following letters that are hex digits, such as the b and e of "ber".
  const Strings pieces{"ab",        "abc",        "ABC",          "Abcd",          "abcdefg",     "abcdefgh",
                       "ABCDEFGHI", "abcdefghijklmnop", "abcdefghijklmnopq", "x_1",   "_9_",         "12345678",
                       "the",       "The",        "THIS",         "with",          "Into",        "from",
                       "going",     "JUMPED",     "red",          "\xC3\x9C" "ber", "\xC3\xBC" "BER", "na\xC3\xAFve",
                       "\xE2\x84\xAA" "ey",  "KEY",       "\xC4\xB0" "st",  "ist",           "\xC3\xA9",  " ",
                       "  ",        "\t",         ",",            "/* ",           "\xC2\xA0",   "\xE2\x80\x94",
                       "\xFF",      "\xE2\x80",   "-",            "word",          "Word",        "WORD"};
  // The fixed seed repeats the same rounds on each run with a given standard library, so a
  // reported round number can be replayed.
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(0, 40), lines(1, 6);
  for (int round = 0; round < 400; ++round) {
    Strings comments;
    for (std::size_t line = lines(random); line > 0; --line) {
      std::string text;
      // Pieces are joined with nothing between them, so words also fuse: "ab" followed by "word"
      // becomes "abword". A length of 0 gives an empty comment.
      for (std::size_t i = length(random); i > 0; --i) text += pieces[pick(random)];
      comments.push_back(text);
    }
    ContextHarvest harvest;
    // Copied rather than moved, since the reference walk below needs the same comments again.
    harvest.comments = comments;
    auto context = context_from_harvest(std::move(harvest), "", "c");
    ASSERT_EQ(context.comment_keywords, keywords_by_characters(comments)) << "round " << round;
  }
}

TEST(FileContext, StringLiteralsCountOnce) {
  ContextHarvest harvest;
  auto parsed = testing::parse("py", "x = 'abc'\ny = \"abc\"\n");
  harvest_tree_context(parsed.root(), parsed.source, harvest, "py", false);
  // Quotes are stripped before the text enters the set, so the single-quoted and double-quoted
  // forms fall together.
  EXPECT_EQ(harvest.string_literals, (std::set<std::string>{"abc"}));
}

TEST(RustTestRegions, AttributesCommentsAndNesting) {
  auto parsed = testing::parse("rs",
                               "/// doc\n"                       // 1
                               "#[cfg(test)]\n"                  // 2
                               "mod tests {\n"                   // 3
                               "    #[test]\n"                   // 4
                               "    fn t() {}\n"                 // 5
                               "}\n"                             // 6
                               "mod normal {\n"                  // 7
                               "    #[test]\n"                   // 8
                               "    // between\n"                // 9
                               "    fn inner() {}\n"             // 10
                               "    #[tokio::test]\n"            // 11
                               "    fn scoped() {}\n"            // 12
                               "    #[cfg(feature = \"test\")]\n"  // 13
                               "    fn feature() {}\n"           // 14
                               "    #[cfg(not(test))]\n"         // 15
                               "    fn not_test() {}\n"          // 16
                               "}\n");
  std::vector<TestRegion> regions;
  rust_test_regions(parsed.root(), parsed.source, regions);
  EXPECT_EQ(regions, (std::vector<TestRegion>{{1, 6}, {8, 10}, {15, 16}}));
}

// A prefix has to end where a path segment ends: flask covers flask/views but not flaskx, and an
// identical path matches too.
TEST(ImportPrefixes, WholeSegmentsOnly) {
  EXPECT_TRUE(any_import_matches_prefix({"net/http"}, {"net/http"}));
  EXPECT_TRUE(any_import_matches_prefix({"flask/views"}, {"flask"}));
  EXPECT_FALSE(any_import_matches_prefix({"flaskx"}, {"flask"}));
}

TEST(StateTags, MutableBeatsConst) {
  StaticDef mutable_static, const_static;
  mutable_static.mutable_ = true;
  const_static.const_only = true;
  // The constant stands first in the list, so the result shows that one mutable entry decides the
  // tag wherever it stands. An entry with neither flag set gives no tag.
  EXPECT_EQ(state_ownership_tags({const_static, mutable_static}), (Strings{"owns-state"}));
  EXPECT_EQ(state_ownership_tags({const_static}), (Strings{"owns-const-state"}));
  EXPECT_TRUE(state_ownership_tags({StaticDef{}}).empty());
}

}  // namespace
}  // namespace varn_ast
