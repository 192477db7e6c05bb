/*
 * Tests how batch files are parsed: which texts are accepted, the exact wording of refusals, and
 * the values kept for each command. A table of inputs is run through parse_batch_file, with
 * message_of reducing each result to "ok" or the last line of its error. The other tests look at
 * defaults, at the different ways to write a command, and at the file record read from an array or
 * a single value.
 */
#include "model/records/batch_file.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace model::records::batch_file {
namespace {

// Only the last line is compared, so whatever the parser prints before it does not matter to the
// table. For "a\nb\n" end stops at 3, the break is found at 1, and "b" is returned.
std::string message_of(const core::Result<BatchFile>& r) {
  if (r) return "ok";
  const std::string& m = r.error().message;
  auto end = m.size();
  while (end > 0 && m[end - 1] == '\n') --end;
  const auto nl = m.rfind('\n', end - 1);
  return m.substr(nl == std::string::npos ? 0 : nl + 1, end - (nl == std::string::npos ? 0 : nl + 1));
}

// Builds a TOML array whose values name their own position: strings(2) is ["v0", "v1"]. A
// misplaced field therefore shows up by its value.
std::string strings(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? ", \"v" : "\"v") + std::to_string(i) + "\"";
  return out + "]";
}

TEST(BatchFile, ReadsAndRefusesBatches) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The cases cover the edges of each rule. 4294967296 is one more than a u32 can hold. Version 2
  // reads without complaint, unknown keys and tables are skipped, and key names are case
  // sensitive. A command given as an array needs 16 values and tolerates a 17th. Four strings are
  // reported as length 5 while three are reported as 3; index 4 is category, the field that has a
  // default when left out.
  const Case cases[] = {
      {"version only", "version = 1\n", "ok"},
      {"no version", "[[command]]\nop = \"new\"\n", "missing field `version`"},
      {"version 2 reads", "version = 2\n", "ok"},
      {"version -1", "version = -1\n", "invalid value: integer `-1`, expected u32"},
      {"version past u32", "version = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"version float", "version = 1.5\n", "invalid type: floating point `1.5`, expected u32"},
      {"version text", "version = \"1\"\n", "invalid type: string \"1\", expected u32"},
      {"version date-time", "version = 1979-05-27\n", "invalid type: map, expected u32"},
      {"no op", "version = 1\n[[command]]\nid = \"A\"\n", "missing field `op`"},
      {"Op in capitals", "version = 1\n[[command]]\nOp = \"new\"\n", "missing field `op`"},
      {"unknown key skipped", "version = 1\n[[command]]\nop = \"new\"\ncolour = [1, 2]\n", "ok"},
      {"labels as array", "version = 1\n[[command]]\nop = \"new\"\nlabels = [\"a\"]\n",
       "invalid type: sequence, expected a string"},
      {"id as integer", "version = 1\n[[command]]\nop = \"edit\"\nid = 12\n", "invalid type: integer `12`, expected a string"},
      {"title as date-time", "version = 1\n[[command]]\nop = \"new\"\ntitle = 1979-05-27\n",
       "invalid type: map, expected a string"},
      {"root table skipped", "version = 1\n[meta]\nx = 1\n", "ok"},
      {"single command table", "version = 1\n[command]\nop = \"new\"\n", "invalid type: map, expected a sequence"},
      {"command as text", "version = 1\ncommand = [\"new\"]\n",
       "invalid type: string \"new\", expected struct BatchCommandEntry"},
      {"command as date-time", "version = 1\ncommand = [1979-05-27]\n", "missing field `op`"},
      {"16 strings", "version = 1\ncommand = [" + strings(16) + "]\n", "ok"},
      {"17 strings", "version = 1\ncommand = [" + strings(17) + "]\n", "ok"},
      {"15 strings", "version = 1\ncommand = [" + strings(15) + "]\n",
       "invalid length 15, expected struct BatchCommandEntry with 16 elements"},
      {"4 strings", "version = 1\ncommand = [" + strings(4) + "]\n",
       "invalid length 5, expected struct BatchCommandEntry with 16 elements"},
      {"3 strings", "version = 1\ncommand = [" + strings(3) + "]\n",
       "invalid length 3, expected struct BatchCommandEntry with 16 elements"},
      {"no strings", "version = 1\ncommand = [[]]\n",
       "invalid length 0, expected struct BatchCommandEntry with 16 elements"},
  };
  // The case name is printed on failure, since the loop reports the same source line for each
  // case.
  for (const auto& c : cases) EXPECT_EQ(message_of(parse_batch_file(c.text)), c.expected) << c.name;
}

TEST(BatchFile, CommandValuesAreKeptAsTexts) {
  auto r = parse_batch_file(
      "version = 1\n"
      "[[command]]\nop = \"new\"\nkey = \"a\"\ntitle = \"T\"\nlabels = \" x, y \"\n"
      "[[command]]\nop = \"new\"\ncategory = \"\"\n"
      "[[command]]\nop = \"plan_add\"\nrefs = \"@a\"\n");
  // The ASSERT forms end the test here, so the reads below do not touch a missing result or a
  // missing command.
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->command.size(), 3u);
  // A category that is left out becomes "iss", but one written as an empty string stays empty, as
  // the second command shows. Labels keep their spaces, so splitting and trimming are not done by
  // the parser.
  EXPECT_EQ(r->command[0].category, "iss");
  EXPECT_EQ(r->command[0].labels, " x, y ");
  EXPECT_FALSE(r->command[0].id);
  EXPECT_EQ(r->command[1].category, "");
  EXPECT_EQ(r->command[2].refs, "@a");

  auto inline_form = parse_batch_file("version = 1\ncommand = [{op = \"plan_clear\"}]\n");
  auto sections = parse_batch_file("version = 1\n[[command]]\nop = \"plan_clear\"\n");
  ASSERT_TRUE(inline_form);
  ASSERT_TRUE(sections);
  // An inline table and a [[command]] section have to give equal records.
  EXPECT_EQ(*inline_form, *sections);

  auto positional = parse_batch_file("version = 1\ncommand = [" + strings(16) + "]\n");
  ASSERT_TRUE(positional);
  const auto& c = positional->command.at(0);
  // Checks the field order of the positional form at the start, at index 4 and at the last index,
  // 15. Inserting or reordering fields in the record would break these.
  EXPECT_EQ(c.op, "v0");
  EXPECT_EQ(c.category, "v4");
  EXPECT_EQ(c.owner, "v15");
  EXPECT_EQ(default_batch_entry_kind(), "iss");
}

TEST(BatchFile, OtherFormsOfTheRecords) {
  using testing::outcome;
  using testing::read_as;
  EXPECT_EQ(outcome(read_as<BatchFile>("b = []", toml::Path::Document, "b")),
            "invalid length 0, expected struct BatchFile with 2 elements");
  // A single value fills version, and the command list may be missing and is then empty.
  auto one = read_as<BatchFile>("b = [1]", toml::Path::Document, "b");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->command.empty());
  // A date-time is treated as a map, so the complaint is about a missing field, while a boolean is
  // refused for its type.
  EXPECT_EQ(outcome(read_as<BatchFile>("b = 1979-05-27", toml::Path::Document, "b")), "missing field `version`");
  EXPECT_EQ(outcome(read_as<BatchFile>("b = true", toml::Path::Document, "b")),
            "invalid type: boolean `true`, expected struct BatchFile");
}

}  // namespace
}  // namespace model::records::batch_file
