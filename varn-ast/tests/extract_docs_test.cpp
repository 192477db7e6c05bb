// Documentation comment blocks and markers, descriptions from names and the
// concepts of prose files.
#include <gtest/gtest.h>

#include "../src/extractors.hpp"
#include "varn_ast/doc_facts.hpp"
#include "varn_ast/docs.hpp"

namespace varn_ast {
namespace {

using Strings = std::vector<std::string>;

// "start-end[i] text" with line feeds shown as "|"
Strings blocks(const char* extension, const char* source) {
  Strings out;
  for (const auto& b : doc_comment_blocks(source, extension)) {
    std::string text = b.text;
    for (char& c : text)
      if (c == '\n') c = '|';
    out.push_back(std::to_string(b.start_line) + "-" + std::to_string(b.end_line) + (b.module_level ? "i " : " ") +
                  text);
  }
  return out;
}

TEST(DocBlocks, PerLanguageConventions) {
  struct Case {
    const char* extension;
    const char* source;
    Strings expected;
  };
  const Case cases[] = {
      {"rs", "//! Crate docs\n/// Item docs\nfn f() {}\n", {"1-2i Crate docs|Item docs"}},
      {"rs", "//! Crate docs\n\n/// Item docs\n//// banner\n#[doc = \"Hidden\"]\n",
       {"1-1i Crate docs", "3-3 Item docs", "5-5 Hidden"}},
      {"rs", "#![doc = \"Inner\"]\n///\n", {"1-2i Inner|"}},
      {"c", "/** Adds. */\nint add(int a);\n", {"1-1 Adds."}},
      {"cpp", "/// Run line\n///\n/** Block\n * more */\n//// banner\n",
       {"1-2 Run line|", "3-4 Block|more "}},
      {"h", "/** never closed\n/// not a run inside\n", {}},
      {"js", "/**\n * First\n *\n * Second\n */\nfunction f() {}\n", {"1-5 First|Second"}},
      {"ts", "/// not documentation here\n/*! Bang */\n", {"2-2 Bang"}},
      {"py", "r\"\"\"Raw doc.\"\"\"\n'''\nOpen\n\n\"\"\" still\nend'''\n# comment\n",
       {"1-1 Raw doc.", "2-6 Open||\"\"\" still|end"}},
      {"go", "// Serve runs.\n//\n// More.\nfunc Serve() {}\n/* block */\n", {"1-3 Serve runs.||More."}},
      {"swift", "/// Swift doc\n// plain\n", {"1-1 Swift doc"}},
      {"java", "/** no */", {}},
  };
  // Whole lists are compared, so a surplus block or a changed order fails just as a missing block
  // does.
  for (const auto& c : cases) EXPECT_EQ(blocks(c.extension, c.source), c.expected) << c.extension << "\n" << c.source;
}

TEST(DocMarkers, LineForms) {
  struct Case {
    const char* line;
    const char* tag;  // "" for none
    const char* text;
  };
  const Case cases[] = {
      {"todo: tidy", "todo", "tidy"},
      {"FIXME: later", "todo", "later"},
      {"  SAFETY: the pointer is valid", "safety", "the pointer is valid"},
      {"Kludge: again", "hack", "again"},
      {"# Safety", "safety", "Safety"},
      {"# Panics", "custom:panics", "Panics"},
      {"# TODO: later", "custom:todo: later", "TODO: later"},
      {"@param x the input", "custom:@param", "x the input"},
      {"@tag\u00a0after a no-break space", "custom:@tag", "after a no-break space"},
      {"@t\u00e9g\tx", "custom:@t\u00e9g", "x"},
      {"Hack: h", "hack", "h"},
      {"todo later", "", ""},
      {"Safe: no", "", ""},
      {"quorl:allow(dead_code))", "allow", "dead_code"},
      {"Note: x", "", ""},
  };
  for (const auto& c : cases) {
    auto marker = doc_marker_for_line(c.line);
    if (std::string(c.tag).empty()) {
      EXPECT_FALSE(marker.has_value()) << c.line;
      continue;
    }
    // The assertion ends the test here, before an empty optional would be dereferenced below.
    ASSERT_TRUE(marker.has_value()) << c.line;
    EXPECT_EQ(marker->tag, c.tag) << c.line;
    EXPECT_EQ(marker->text, c.text) << c.line;
  }
}

TEST(DocLinks, BlocksAttachToTheDefinitionsTheyPrecede) {
  // Three comment blocks: an inner one for the module, one directly above add, and one that a run
  // of blank lines separates from far.
  std::string source = "//! Module.\n\n/// Adds.\n/// TODO: overflow\npub fn add() {}\n\n/// Kept apart.\n\n\n\n\n\n\n\nfn far() {}\n";
  auto facts = file_facts("src/a.rs", source);
  auto links = link_doc_comments("src/a.rs", source, facts.functions, facts.types, facts.statics);
  // The block far above its function produces no link at all, rather than a link without a target.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_FALSE(links[0].target.has_value());  // the inner block documents the module
  EXPECT_EQ(links[1].target, "add");
  ASSERT_EQ(links[1].markers.size(), 1u);
  EXPECT_EQ(links[1].markers[0].tag, "todo");
  EXPECT_EQ(module_doc_comment("src/a.rs", source), "Module.");
  // Two links give one digest, because a link without a target has none.
  ASSERT_EQ(facts.doc_digests.size(), 1u);
  EXPECT_TRUE(facts.doc_digests[0].public_target);
  // The function far has no documentation either, but it is not pub and so is not reported.
  EXPECT_EQ(undocumented_public_names(facts.functions, facts.types, facts.statics, links), Strings{});
}

TEST(Descriptions, FromNames) {
  struct Case {
    std::string (*describe)(std::string_view);
    const char* name;
    const char* expected;
  };
  // Each row names the function it calls, so the two can be compared on one name: getX reads "Gets
  // the x." from the first, while the second falls back to quoting the name unchanged. Two-letter
  // objects such as db and io are still accepted by the second.
  const Case cases[] = {
      {describe_function_name, "get_user_name", "Gets the user name."},
      {describe_function_name, "isValid", "Checks if valid."},
      {describe_function_name, "printReport", "Formats report for output."},
      {describe_function_name, "computeTotal", "Implements compute total."},
      {describe_function_name, "XMLParser", "Implements xml parser."},
      {describe_function_name, "run", "Implements run functionality."},
      {describe_function_name, "getX", "Gets the x."},
      {describe_function_name, "__", "Implements __ functionality."},
      {describe_single_name, "Run", "Implements Run functionality."},
      {describe_single_name, "getX", "Implements getX functionality."},
      {describe_single_name, "getDb", "Gets the db."},
      {describe_single_name, "__", "Implements __ functionality."},
      {describe_single_name, "setIO", "Sets the io."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.describe(c.name), c.expected) << c.name;
  struct Group {
    Strings names;
    const char* expected;
  };
  // The verb matters more than the position: parseArgs describes its group even when getUser comes
  // first. Verbs are also grouped by meaning, so load_file reads as "Gets". When getX and getY
  // offer only single-letter objects, the first name is quoted whole.
  const Group groups[] = {
      {{"parseArgs", "parseConfig", "getUser"}, "Parses args."},
      {{"getUser", "parseArgs"}, "Parses args."},
      {{"load_file", "save_file"}, "Gets the file."},
      {{"getX", "getY"}, "Implements getX functionality."},
      {{"run", "runTask"}, "Processes task."},
      {{}, ""},
  };
  for (const auto& g : groups) EXPECT_EQ(describe_name_group(g.names), g.expected);
  // Blank phrases and "xy" are weak, yet "os" is not, so length alone does not decide. The check
  // is also case-sensitive: a capital "X" passes.
  EXPECT_TRUE(is_weak_object_phrase("  "));
  EXPECT_TRUE(is_weak_object_phrase("xy"));
  EXPECT_FALSE(is_weak_object_phrase("os"));
  EXPECT_FALSE(is_weak_object_phrase("a b"));
  EXPECT_FALSE(is_weak_object_phrase("X"));
  EXPECT_EQ(group_verb_rank("classify"), 3);
  EXPECT_EQ(group_verb_rank("zip"), 5);
}

TEST(DocConcepts, SectionsAndVocabulary) {
  EXPECT_TRUE(is_doc_concept_source("notes.md"));
  EXPECT_TRUE(is_doc_concept_source("docs/guide.rst"));
  EXPECT_TRUE(is_doc_concept_source("README.markdown"));
  EXPECT_TRUE(is_doc_concept_source("a.txt"));
  // Extensions are compared case-sensitively, and a bare "md" without a dot is a name, not an
  // extension.
  EXPECT_FALSE(is_doc_concept_source("notes.MD"));
  EXPECT_FALSE(is_doc_concept_source("doc.adoc"));
  EXPECT_FALSE(is_doc_concept_source("md"));

  // Only two lines here are headings. "# comment" is inside a code fence, "#hashtag" lacks the
  // space, and "####### Deep" has seven marks, one more than Markdown allows.
  auto entry = doc_concept_entry("docs/a.md",
                                 "Intro parseXMLNode x x_y 42\n# Install\nRun it\n## Build steps ##\n```\n# comment\n```\n"
                                 "#hashtag\n####### Deep\n");
  ASSERT_EQ(entry.sections.size(), 2u);
  EXPECT_EQ(entry.sections[0].heading, "Install");
  EXPECT_EQ(entry.sections[0].level, 1u);
  EXPECT_EQ(entry.sections[0].terms, (Strings{"install", "it", "run"}));
  EXPECT_EQ(entry.sections[1].heading, "Build steps");
  EXPECT_EQ(entry.sections[1].level, 2u);
  // Text that fails to be a heading still counts as words of the section open at that point, so
  // comment, hashtag and deep land under "Build steps", whose closing "##" is stripped.
  EXPECT_EQ(entry.sections[1].terms, (Strings{"build", "comment", "deep", "hashtag", "steps"}));
  // Words before the first heading belong to no section but do appear here. The lone x and the
  // number 42 are dropped.
  EXPECT_EQ(entry.terms, (Strings{"build", "comment", "deep", "hashtag", "install", "intro", "it", "parsexmlnode", "run",
                                  "steps", "x_y"}));
  // Here names are split into their parts: parseXMLNode gives parse, xml and node, while x_y
  // leaves only single letters and disappears.
  EXPECT_EQ(entry.identifier_words, (Strings{"build", "comment", "deep", "hashtag", "install", "intro", "it", "node",
                                             "parse", "run", "steps", "xml"}));
  EXPECT_TRUE(doc_concept_entry("a.md", "no headings here").sections.empty());
}

}  // namespace
}  // namespace varn_ast
