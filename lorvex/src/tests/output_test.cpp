// Rendered-output delivery and the query words of the retrieval commands.
#include <gtest/gtest.h>

#include "output/rendered_output.hpp"
#include "retrieval/query_terms.hpp"
#include "tests/run.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex::ClipboardMode;
using lorvex::RenderedOutputOptions;

// Both variables are removed from the whole process and no destructor puts them back, so tests
// that run later in the same process see no display either.
struct NoDisplay {
  NoDisplay() {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }
};

TEST(RenderedOutput, FileThenPrintThenClipboard) {
  NoDisplay no_display;
  lorvex_test::TempDir tmp;
  // Compared as a whole string further down, so a change in the wording of this error fails the
  // test.
  const std::string unsupported =
      "Failed to copy to clipboard: The selected clipboard is not supported with the current system configuration.";

  // An empty text still creates the file.
  RenderedOutputOptions to_file;
  to_file.output = tmp.path() / "empty.txt";
  std::string printed;
  // What is printed through `out` ends up in `printed`, which the later cases check and clear
  // between deliveries.
  lorvex::Output out(printed);
  auto r = lorvex::emit_rendered_output(out, "", to_file);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->written_to, tmp.path() / "empty.txt");
  EXPECT_TRUE(fs::exists(tmp.path() / "empty.txt"));

  // A file in a missing folder fails the whole delivery: nothing printed.
  RenderedOutputOptions bad;
  bad.output = tmp.path() / "missing" / "x.txt";
  // Printing is requested as well, so the empty `printed` below proves the order: the file is
  // written first, and its failure ends the delivery before the print step.
  bad.stdout_ = true;
  auto failed = lorvex::emit_rendered_output(out, "text", bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Failed to write " + bad.output->string() + ": No such file or directory (os error 2)");
  // Nothing has cleared `printed` since the first delivery, so this also shows that writing the
  // empty file printed nothing.
  EXPECT_EQ(printed, "");

  // Neither output nor stdout: the clipboard fails and the text is printed once.
  RenderedOutputOptions fallback;
  fallback.stdout_fallback = true;
  // With BestEffort a failed copy leaves the result a success and is reported only through
  // `copied` and `clipboard_error`.
  fallback.clipboard = ClipboardMode::BestEffort;
  auto copied = lorvex::emit_rendered_output(out, "concat text", fallback);
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->printed);
  EXPECT_FALSE(copied->copied);
  EXPECT_EQ(copied->clipboard_error, unsupported);
  // Whole equality catches a second print, which would give "concat textconcat text".
  EXPECT_EQ(printed, "concat text");

  // Printed already, no fallback: a failed copy does not print again.
  RenderedOutputOptions analyze;
  analyze.stdout_ = true;
  analyze.clipboard = ClipboardMode::BestEffort;
  printed.clear();
  ASSERT_TRUE(lorvex::emit_rendered_output(out, "report", analyze));
  EXPECT_EQ(printed, "report");

  // Clipboard off: printed only, nothing recorded.
  RenderedOutputOptions style;
  style.stdout_ = true;
  printed.clear();
  auto styled = lorvex::emit_rendered_output(out, "style", style);
  ASSERT_TRUE(styled);
  // With no display a copy attempt would leave an error here, as in the fallback case, so an empty
  // field means that none was made.
  EXPECT_FALSE(styled->clipboard_error);
  EXPECT_FALSE(styled->written_to);
  EXPECT_EQ(printed, "style");
}

TEST(RenderedOutput, IdentifierToWords) {
  EXPECT_EQ(lorvex::identifier_to_words("file_stem-name"), "file stem name");
  // Each separator becomes one space and runs are not collapsed, so two dashes give two spaces.
  EXPECT_EQ(lorvex::identifier_to_words("a--b"), "a  b");
  EXPECT_EQ(lorvex::identifier_to_words("Plain Text"), "Plain Text");
}

TEST(QueryTerms, SplitStemFilterAndExpand) {
  using Set = std::set<std::string>;
  struct Case {
    std::string query;
    Set terms;
  };
  // The result is a set, so order and repeats are lost. Common words such as "how" and "handles"
  // drop out, as do single letters. The arrow and the long dash split words while the accented
  // letter stays inside one. The literals are broken after the escapes because a following "a" or
  // "b" would be read as another hex digit.
  for (const auto& c : std::vector<Case>{
           {"", {}},
           {"?!.,", {}},
           {"how is it", {}},
           {"The parser handles errors", {"parser", "error"}},
           {"getUserName", {"get", "user", "name"}},
           {"get_user", {"get", "user"}},
           {"x y z", {}},
           {"stories services", {"story", "servic"}},
           {"things\xE2\x86\x92" "alpha caf\xC3\xA9\xE2\x80\x94" "bar", {"thing", "alpha", "caf\xC3\xA9", "bar"}},
       })
    EXPECT_EQ(lorvex::retrieval::query_terms(c.query), c.terms) << c.query;
  // Added synonyms come back stemmed too, such as "semaphor". A matching stem is not enough to
  // trigger them: "waiting" yields "wait" but gains nothing, and "browser" needs "event" beside
  // it.
  for (const auto& c : std::vector<Case>{
           {"ticket queue", {"ticket", "queu", "semaphor", "permit", "acquir"}},
           {"wait for the operation", {"wait", "operation", "timeout", "deadlin", "elaps", "duration"}},
           {"waiting", {"wait"}},
           {"browser event", {"browser", "event", "xhr", "adapter", "request"}},
           {"browser", {"browser"}},
       })
    EXPECT_EQ(lorvex::retrieval::expand_query_synonyms(c.query), c.terms) << c.query;
  struct Stem {
    std::string word, stem;
  };
  // Stems need not be real words. The ending "ing" goes from "making", leaving three letters, but
  // stays on "being", where only two would remain. A final "s" is kept in "class" and "status".
  for (const auto& s : std::vector<Stem>{{"is", "is"},      {"uses", "use"},     {"does", "doe"},   {"this", "thi"},
                                         {"class", "class"}, {"status", "status"}, {"handled", "handl"},
                                         {"located", "locat"}, {"sing", "sing"},   {"being", "being"}, {"making", "mak"}})
    EXPECT_EQ(lorvex::retrieval::stem_term(s.word), s.stem) << s.word;
}

// The tokens come in text order with repeats, each stemmed, whether taken
// as strings or one by one from a reused buffer.
TEST(QueryTerms, RetrievalTokensInTextOrderWithRepeats) {
  using Tokens = std::vector<std::string>;
  struct Case {
    std::string text;
    Tokens tokens;
  };
  // Unlike `query_terms`, the single letter "a" survives here. A run of capitals ends before the
  // capital that starts the next word, so "HTTPRequest" gives "http" and "request", and digits
  // stay attached, as in "x2".
  for (const auto& c : std::vector<Case>{
           {"", {}},
           {"--", {}},
           {"a", {"a"}},
           {"registers reg", {"register", "reg"}},
           {"mmDCN_REG_MASK dcn", {"mm", "dcn", "reg", "mask", "dcn"}},
           {"parseHTTPRequest", {"pars", "http", "request"}},
           {"queries query entries", {"query", "query", "entry"}},
           {"making made mapped", {"mak", "made", "mapp"}},
           {"caf\xC3\xA9" "Bar \xE2\x86\x92 x2", {"caf\xC3\xA9", "bar", "x2"}},
           {"struct file_operations *ops;", {"struct", "file", "operation", "ops"}},
       }) {
    EXPECT_EQ(lorvex::retrieval::retrieval_tokens(c.text), c.tokens) << c.text;
    Tokens each;
    // The callback copies each view into a string, since the buffer behind it is reused for the
    // next token.
    lorvex::retrieval::for_each_retrieval_token(c.text, [&](std::string_view t) { each.emplace_back(t); });
    EXPECT_EQ(each, c.tokens) << c.text;
  }
  // Stems met one after another: a longer one before a shorter, one
  // growing back a letter, one taken whole.
  Tokens each;
  // Leftover bytes would show up here: "ies" follows the longer "story", and "x" follows "going".
  // In "stories" and "parties" the ending "ies" is replaced by "y".
  lorvex::retrieval::for_each_retrieval_token("stories ies lines uses going x parties",
                                              [&](std::string_view t) { each.emplace_back(t); });
  EXPECT_EQ(each, (Tokens{"story", "ies", "line", "use", "going", "x", "party"}));
}

}  // namespace
