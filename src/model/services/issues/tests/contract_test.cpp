// Contract grammar, diagnostics and size limits, table-driven.
#include "model/services/issues/contract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/records/service_text.hpp"

namespace model::services::issues {
namespace {

using Labels = std::vector<std::string>;

// Covers the field grammar of contract text: which lines count as labels, whether a labelled field
// has a value, which diagnostic a malformed field gets, and how long titles, fields and whole
// contracts may be. Presence and form are separate questions, so a field can be missing without
// having a diagnostic. The size checks return violations that are then rendered as a report or as
// JSON. The order of this list matters, because missing labels are compared as an ordered vector.
const Labels kAllScope{"Concrete change", "Main surface", "Proof of done", "Out of scope"};

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// A label is the text before the colon, at most 30 bytes long, so 30 letters pass and 31 fail.
// List markers and sentence punctuation such as the dots in "e.g." or a question mark disqualify
// the line. The distinction matters beyond this test, since a label line also ends the value of
// the field before it.
TEST(ContractLabelLine, Table) {
  struct Case {
    std::string line;
    bool label;
  };
  const std::vector<Case> cases{
      {"Note: something", true},
      {"**Why:** because", true},
      {"  Why: x", true},
      {"- Why: list item", false},
      {"* Why: list item", false},
      {"-Why: dash first", false},
      {"1. Step: numbered", false},
      {"e.g. Foo: bar", false},
      {"Really? yes: no", false},
      {"no colon here", false},
      {": starts with colon", false},
      {"A label that is far longer than thirty bytes: x", false},
      {std::string(30, 'a') + ": colon at byte 30", true},
      {std::string(31, 'a') + ": colon at byte 31", false},
      {"Ünïcode: letters first", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_contract_label_line(c.line), c.label) << c.line;
}

// Matching ignores case and needs the label to end at a word boundary: "Why we did it: reasons"
// satisfies Why, while "Whyever: no" and the plural "Concrete changes" do not. A value may start
// on a later line, but the next label line closes the search. An empty first occurrence does not
// settle the matter, as a later one with a value still counts.
TEST(ContractCompleteness, FieldPresenceTable) {
  struct Case {
    std::string text;
    std::string label;
    bool present;
  };
  const std::vector<Case> cases{
      {"**Concrete change:** text", "Concrete change", true},
      {"**Concrete change**: text", "Concrete change", true},
      {"Concrete change: text", "Concrete change", true},
      {"CONCRETE CHANGE: text", "Concrete change", true},
      {"**Concrete change:**\n\n- item", "Concrete change", true},
      {"**Concrete change:**\n**Main surface:** x", "Concrete change", false},
      {"**Concrete change:**", "Concrete change", false},
      {"Concrete changes: plural", "Concrete change", false},
      {"Why we did it: reasons", "Why", true},
      {"Whyever: no", "Why", false},
      {"## Concrete change\ntext", "Concrete change", false},
      {"** Concrete change:** spaced stars", "Concrete change", false},
      {"- **Concrete change:** list item", "Concrete change", false},
      {"**Why:**\n**Main:** x\nWhy: later value", "Why", true},
      {"Concrete change - no colon", "Concrete change", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contract_field_has_value(c.text, c.label), c.present) << c.text;
}

// Absent fields are reported as missing, yet they get no form diagnostic, because there is no text
// to describe. The size check also accepts empty text, so completeness has to be asked for
// separately.
TEST(ContractCompleteness, EmptyDescriptionMissesEverythingWithoutDiagnostics) {
  EXPECT_EQ(missing_scope_fields(""), kAllScope);
  EXPECT_EQ(missing_resolution_fields(""), (Labels{"What changed", "Why", "Verification", "Handoff"}));
  for (const auto& label : kAllScope) EXPECT_EQ(contract_field_form_error("", label), std::nullopt);
  EXPECT_TRUE(check_contract_sizes("", SCOPE_FIELDS).empty());
}

TEST(ContractCompleteness, CompleteContractHasNothingMissing) {
  const std::string text =
      "Intro line\n**Concrete change:** add it\n**Main surface:** cli\n**Proof of done:**\n\n- tests pass\n"
      "**Out of scope:** none";
  EXPECT_TRUE(missing_scope_fields(text).empty());
}

// A diagnostic is given for three forms: a heading, a label without its colon, and an empty value.
// No diagnostic does not mean the field is present: the list item "- **Concrete change:** item"
// gets none here, although the presence check treats that form as missing.
TEST(ContractDiagnostics, Table) {
  struct Case {
    std::string text;
    std::string label;
    std::optional<std::string> diagnostic;
  };
  const std::vector<Case> cases{
      {"## Concrete change\nsomething", "Concrete change",
       "`Concrete change` appears as a Markdown heading; write it as a `**Concrete change:** value` field"},
      {"Concrete change - did a thing", "Concrete change", "`Concrete change` is present but missing the `:` after the label"},
      {"**Concrete change:**\n**Main surface:** x", "Concrete change", "`Concrete change` is present but its value is empty"},
      {"**Concrete change:**", "Concrete change", "`Concrete change` is present but its value is empty"},
      {"Concrete changes: plural", "Concrete change", std::nullopt},
      {"- **Concrete change:** item", "Concrete change", std::nullopt},
      {"** Concrete change:** x", "Concrete change", std::nullopt},
      {"**Concrete change:** fine", "Concrete change", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(contract_field_form_error(c.text, c.label), c.diagnostic) << c.text;
}

TEST(ContractDiagnostics, MissingListAndTemplates) {
  const std::string text = "## Concrete change\n**Main surface:** cli";
  const auto missing = missing_scope_fields(text);
  EXPECT_EQ(missing, (Labels{"Concrete change", "Proof of done", "Out of scope"}));
  // The diagnostic follows the label after a dash when there is one; labels that are simply absent
  // are listed bare.
  EXPECT_EQ(missing_field_lines(text, missing),
            "  - Concrete change \u2014 `Concrete change` appears as a Markdown heading; write it as a "
            "`**Concrete change:** value` field\n  - Proof of done\n  - Out of scope");
  EXPECT_EQ(scope_contract_template(),
            "**Concrete change:** <...>\n**Main surface:** <...>\n**Proof of done:** <...>\n**Out of scope:** <...>");
  EXPECT_EQ(resolution_contract_template(),
            "**What changed:** <...>\n**Why:** <...>\n**Verification:** <...>\n**Handoff:** <...>");
}

// Outer blanks are trimmed before counting, so 300 letters with two spaces on either side still
// fit. The violation carries the measured length, the limit and their difference: 301, 300 and 1.
TEST(ContractSizes, TitleLimitCountsCharactersNotBytes) {
  EXPECT_EQ(check_title_length(repeat("a", 300)), std::nullopt);
  EXPECT_EQ(check_title_length("  " + repeat("a", 300) + "  "), std::nullopt);
  EXPECT_EQ(check_title_length(repeat("\u20ac", 300)), std::nullopt);  // 900 bytes
  const auto v = check_title_length(repeat("a", 301));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (ValidationViolation{"title", "title is 301 chars; limit is 300 (over by 1). Trim it and retry.", 301,
                                     300, 1}));
  EXPECT_EQ(check_title(repeat("a", 305)),
            "validation failed with 1 violation(s):\n- title is 305 chars; limit is 300 (over by 5). Trim it and "
            "retry.");
}

// A field value may have 4000 characters and the trimmed contract 20000. Newlines inside a value
// count: 2000 + 2 + 1998 is exactly 4000 and passes, one more letter fails. With a repeated label
// the first occurrence is measured, so the 5000 characters after the second "Proof of done" raise
// nothing. Without a colon there is no field, and just the whole-contract limit applies. The
// contract violation comes before the field violations.
TEST(ContractSizes, FieldAndWholeLimits) {
  struct Case {
    std::string text;
    std::vector<std::string> fields;  // expected violation fields in order
  };
  // The closing "**" of "**Label:**" is markup: the value after it is measured.
  const std::vector<Case> cases{
      {"**Proof of done:** " + repeat("x", 4000), {}},
      {"**Proof of done:** " + repeat("x", 4001), {"proof_of_done"}},
      {"**Proof of done:** **" + repeat("x", 3998), {}},
      {"**Proof of done:** **" + repeat("x", 3999), {"proof_of_done"}},
      {"**Proof of done**: " + repeat("x", 4000), {}},
      {"Proof of done: " + repeat("x", 4000), {}},
      {"Proof of done: " + repeat("x", 4001), {"proof_of_done"}},
      {"Proof of done: " + repeat("\u00e9", 4000), {}},
      {"Proof of done:\n" + repeat("y", 2000) + "\n\n" + repeat("y", 1998), {}},
      {"Proof of done:\n" + repeat("y", 2000) + "\n\n" + repeat("y", 1999), {"proof_of_done"}},
      {"Proof of done:\n" + repeat("y", 3999) + "\nWhy: next label ends the value", {}},
      {"Proof of done: short\nMain surface: x\nProof of done: " + repeat("x", 5000), {}},
      {"Proof of done " + repeat("x", 5000), {}},
      {repeat("z", 20000), {}},
      {"  " + repeat("z", 20000) + "\n", {}},
      {repeat("z", 20001), {"contract"}},
      {"Concrete change: " + repeat("a", 4001) + "\nOut of scope: " + repeat("b", 4001) + "\n" + repeat("c", 12000),
       {"contract", "concrete_change", "out_of_scope"}},
  };
  for (const auto& c : cases) {
    const auto violations = check_contract_sizes(c.text, SCOPE_FIELDS);
    std::vector<std::string> fields;
    for (const auto& v : violations) fields.push_back(v.field);
    // Case texts can exceed 20000 characters, so a failure is labelled with the first 40 bytes
    // alone.
    EXPECT_EQ(fields, c.fields) << c.text.substr(0, 40);
  }
}

TEST(ContractSizes, ReportTextsAndJson) {
  // The total is 14 + 4001 + 8 + 16500 = 20523 characters. "Other:" ends the out-of-scope value at
  // 4001 but is not one of the scope fields, so its own 16500 characters add no field violation.
  const std::string text = "Out of scope: " + repeat("b", 4001) + "\nOther: " + repeat("c", 16500);
  const auto violations = check_contract_sizes(text, SCOPE_FIELDS);
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_EQ(violations[0].message, "contract is 20523 chars; limit is 20000 (over by 523). Trim it and retry.");
  EXPECT_EQ(violations[1], (ValidationViolation{"out_of_scope",
                                                "contract field 'Out of scope' is 4001 chars; limit is 4000 (over by "
                                                "1). Trim it and retry.",
                                                4001, 4000, 1}));
  EXPECT_EQ(check_scope_contract(text), validation_failure(violations));
  // 39 is the length of the header line with its newline, so this compares the header alone.
  EXPECT_EQ(validation_failure(violations).substr(0, 39), "validation failed with 2 violation(s):\n");
  EXPECT_EQ(core::to_compact_json(validation_violation_json(violations[1])),
            "{\"actual\":4001,\"field\":\"out_of_scope\",\"limit\":4000,\"message\":\"contract field 'Out of scope' is "
            "4001 chars; limit is 4000 (over by 1). Trim it and retry.\",\"overage\":1}");
  // Unset numbers are left out of the JSON object instead of being written as null.
  EXPECT_EQ(core::to_compact_json(validation_violation_json({"x", "m", std::nullopt, std::nullopt, std::nullopt})),
            "{\"field\":\"x\",\"message\":\"m\"}");
  EXPECT_EQ(check_resolution_text("Why: " + repeat("w", 4001)),
            "validation failed with 1 violation(s):\n- contract field 'Why' is 4001 chars; limit is 4000 (over by 1). "
            "Trim it and retry.");
}

}  // namespace
}  // namespace model::services::issues
