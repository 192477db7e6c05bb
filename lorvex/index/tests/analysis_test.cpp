// A file's analysis: ten optional summaries in JSON and TOML.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_index/analysis.hpp"
#include "lorvex_index/toml_form.hpp"
#include "toml/emitter.hpp"
#include "toml/parser.hpp"

namespace lorvex {
namespace {

// Builds analysis values by hand and checks the exact JSON and TOML text they turn into, then
// parses JSON text back and compares the result, or the error message, with what is expected. JSON
// is covered in both directions through `to_pretty_json_text` and `parse_json_as`, while TOML text
// is only emitted and checked for being parseable. The tests share no state, and the accepting and
// refusing cases sit in tables that one loop walks. Summary order matters throughout: it fixes the
// output order and also the positions in the array form.
TEST(FileAnalysisTest, WritesOnlyPresentSummariesInOrder) {
  FileAnalysis a;
  EXPECT_EQ(core::to_pretty_json_text(a), "{}");
  // Set before `functions` on purpose of the check: the output still lists functions first, so
  // order comes from the type and not from assignment.
  a.guards = GuardSummary{2};
  a.functions = FunctionSummary{4, 1, 9, 3};
  EXPECT_EQ(core::to_pretty_json_text(a), R"({
  "functions": {
    "total": 4,
    "public": 1,
    "max_cognitive_complexity": 9,
    "avg_cognitive_complexity": 3
  },
  "guards": {
    "total_sites": 2
  }
})");
  // The blank line stands between tables only, with none before the first header.
  EXPECT_EQ(toml::emit_document(to_toml_form(a), toml::Layout::Pretty),
            "[functions]\ntotal = 4\npublic = 1\nmax_cognitive_complexity = 9\navg_cognitive_complexity = 3\n"
            "\n[guards]\ntotal_sites = 2\n");
}

TEST(FileAnalysisTest, EverySummaryRoundTripsInBothForms) {
  FileAnalysis a;
  a.functions = FunctionSummary{1, 2, 3, 4};
  a.types = TypeSummary{5, 6};
  // As a double, 0.7f is about 0.699999988, so the text checks below hold only if the rate is
  // printed with the shortest digits that identify the float.
  a.calls = CallSummary{10, 7, 3, 0.7f};
  a.control_flow = ControlFlowSummary{2, 11};
  a.error_handling = ErrorSummary{9, 1, 2, 3};
  a.concurrency = ConcurrencySummary{3, true, false, true};
  a.docs = DocSummary{4, 1};
  a.syntax = SyntaxSummary{0, 1};
  // A summary holding only a zero and an empty list is still present, and must not come back as an
  // absent one.
  a.activation = ActivationSummary{0, {}};
  a.guards = GuardSummary{8};
  auto text = core::to_pretty_json_text(a);
  // The newline in the pattern rules out extra digits after 0.7 as well as a trailing comma.
  EXPECT_NE(text.find("\"resolution_rate\": 0.7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"kinds\": []\n"), std::string::npos) << text;
  auto back = core::parse_json_as<FileAnalysis>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, a);

  auto toml_text = toml::emit_document(to_toml_form(a), toml::Layout::Pretty);
  EXPECT_NE(toml_text.find("resolution_rate = 0.7\n"), std::string::npos) << toml_text;
  EXPECT_NE(toml_text.find("[concurrency]\ntotal_sites = 3\nhas_async = true\nhas_locks = false\nhas_spawn = true\n"),
            std::string::npos)
      << toml_text;
  EXPECT_TRUE(toml::parse_document(toml_text)) << toml_text;
}

TEST(FileAnalysisTest, ReadsAbsentNullAndShortArrayForms) {
  struct Case {
    const char* name;
    const char* text;
    FileAnalysis expected;
  };
  FileAnalysis calls_absent_guard;
  calls_absent_guard.guards = GuardSummary{1};
  FileAnalysis first_only;
  first_only.functions = FunctionSummary{1, 0, 0, 0};
  FileAnalysis kinds;
  kinds.activation = ActivationSummary{2, {"cli", "http"}};
  // The three kinds add up to 15 against a total of 1; the reader takes counts as given and does
  // not check them against each other.
  FileAnalysis lenient_errors;
  lenient_errors.error_handling = ErrorSummary{1, 5, 5, 5};
  // In array form a summary is found by position: eight nulls skip to the ninth, `activation`. The
  // outer array may stop early, leaving the rest absent.
  const std::vector<Case> cases = {
      {"empty object", "{}", {}},
      {"empty array", "[]", {}},
      {"null summary", R"({"calls": null, "guards": {"total_sites": 1}})", calls_absent_guard},
      {"unknown keys ignored", R"({"later": [1], "guards": {"total_sites": 1, "newer_count": 3}})", calls_absent_guard},
      {"short array", R"([[1,0,0,0]])", first_only},
      {"array with nulls", R"([null,null,null,null,null,null,null,null,{"total_sites":2,"kinds":["cli","http"]}])",
       kinds},
      {"kinds above total", R"({"error_handling": {"total_sites": 1, "panics": 5, "swallowed": 5, "propagated": 5}})",
       lenient_errors},
  };
  for (const auto& c : cases) {
    auto r = core::parse_json_as<FileAnalysis>(c.text);
    // ASSERT leaves the test at the first failed parse, since `*r` has no value to compare then.
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

TEST(FileAnalysisTest, RefusesWithExactTexts) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  // Columns count from 1 and depend on every space in the input. In the first case column 72 is
  // the inner closing brace, where the missing field becomes certain. A repeated key is refused
  // even when its first value was null. In the last case ten values fill columns 2 to 51, so the
  // eleventh starts at 52.
  const std::vector<Case> cases = {
      {"calls without rate", R"({"calls": {"total_calls": 1, "resolved_calls": 1, "unresolved_calls": 0}})",
       "missing field `resolution_rate` at line 1 column 72"},
      {"guard empty array", R"({"guards": []})",
       "invalid length 0, expected struct GuardSummary with 1 element at line 1 column 13"},
      {"types one value", R"({"types": [1]})",
       "invalid length 1, expected struct TypeSummary with 2 elements at line 1 column 13"},
      {"duplicate summary", R"({"docs": null, "docs": null})", "duplicate field `docs` at line 1 column 21"},
      {"duplicate inside", R"({"guards": {"total_sites": 1, "total_sites": 2}})",
       "duplicate field `total_sites` at line 1 column 43"},
      {"string analysis", R"("x")", R"(invalid type: string "x", expected struct FileAnalysis at line 1 column 3)"},
      {"null rate", R"({"calls": [1, 1, 0, null]})", "invalid type: null, expected f32 at line 1 column 24"},
      {"fractional count", R"({"syntax": {"error_count": 1.5, "missing_count": 0}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 30"},
      {"negative count", R"({"syntax": {"error_count": -1, "missing_count": 0}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 29"},
      {"boolean as number", R"({"concurrency": [1, 0, false, false]})",
       "invalid type: integer `0`, expected a boolean at line 1 column 21"},
      {"not null word", R"({"calls": nil})", "expected ident at line 1 column 12"},
      {"end of input", R"({"calls": )", "EOF while parsing a value at line 1 column 10"},
      {"too many values", "[null,null,null,null,null,null,null,null,null,null,null]",
       "trailing characters at line 1 column 52"},
  };
  for (const auto& c : cases) {
    auto r = core::parse_json_as<FileAnalysis>(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

}  // namespace
}  // namespace lorvex

namespace lorvex {
namespace {

TEST(FileAnalysisTest, ANonFiniteResolutionRateIsWrittenAsANumberThatReadsBack) {
  for (float rate : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    FileAnalysis a;
    a.calls = CallSummary{0, 0, 0, rate};
    const std::string text = core::to_pretty_json_text(a);
    // A null here would make the text unreadable, because the reader refuses null for the rate.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    auto back = core::parse_json_as<FileAnalysis>(text);
    ASSERT_TRUE(back) << back.error().message;
    // Only finiteness is checked: the original value cannot survive, and a NaN would not compare
    // equal even to itself.
    EXPECT_TRUE(std::isfinite(back->calls->resolution_rate));
  }
}

}  // namespace
}  // namespace lorvex
