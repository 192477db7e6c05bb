// The architecture declarations of lorvex.toml read from real files: what
// decodes, what a fault in one place discards, and the normalised rules.
#include "lorvex_index/architecture_decl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/testkit.hpp"

namespace lorvex {
namespace {

using testkit::TempDir;
using Strings = std::vector<std::string>;

// An inline table on a single line, so a case can put it after "style =" or drop it into an array.
// It carries the three keys a fact needs, and later assertions look for its symbol "run".
const char* kFact = "{ text = \"t\", file = \"src/a.rs\", symbol = \"run\" }";

// Writes the text as lorvex.toml into a folder of its own and reads it back from there, so no case
// sees the file of another. The result is returned by value and outlives the folder. It is empty
// when the text does not parse or the table does not decode.
std::optional<ArchitectureDecl> table_of(const std::string& toml) {
  TempDir dir;
  dir.write("lorvex.toml", toml);
  return read_architecture_table(dir.path());
}

// Decoding is all or nothing: one fact without its symbol loses the whole table, not just that
// fact. Unknown keys do no harm at any depth. Facts and flows may also be written as positional
// arrays, which may stop early once the required elements are there but may not run past the last
// one.
TEST(ArchitectureDecl, WhatReadsAndWhatDiscardsTheWholeTable) {
  struct Case {
    const char* name;
    std::string toml;
    // True when a table must come back, even one with nothing in it, as for a bare [architecture]
    // header.
    bool reads;
  } cases[] = {
      {"empty table", "[architecture]\n", true},
      {"rules only", "[architecture]\nallowed_dependency = [\"a->b\"]\n", true},
      {"unknown keys at any depth", "[architecture]\nnote = 1\n[architecture.system]\nx = { y = [1] }\n", true},
      {"facts as plain strings", "[architecture.system]\ninvariant = [\"never\"]\n", false},
      {"fact without symbol", "[architecture.system]\nstyle = { text = \"t\", file = \"f\" }\n", false},
      {"flow without trigger", "[[architecture.flow]]\nid = \"a\"\nlabel = \"l\"\nfile = \"f\"\nsymbol = \"s\"\n", false},
      {"flow without steps",
       "[[architecture.flow]]\nid = \"a\"\nlabel = \"l\"\ntrigger = \"t\"\nfile = \"f\"\nsymbol = \"s\"\n", true},
      {"fact list under a single header", "[architecture.system.entry_point]\ntext = \"t\"\nfile = \"f\"\nsymbol = \"s\"\n",
       false},
      {"single fact as an array of tables", "[[architecture.system.style]]\ntext = \"t\"\nfile = \"f\"\nsymbol = \"s\"\n",
       false},
      {"fact as a positional array", "[architecture.system]\nstyle = [\"t\", \"f\", \"s\"]\n", true},
      {"positional array too long", "[architecture.system]\nstyle = [\"t\", \"f\", \"s\", \"x\"]\n", false},
      {"positional flow of its required elements", "[architecture]\nflow = [[\"a\", \"l\", \"t\", \"f\", \"s\"]]\n", true},
      {"positional flow stopping before result",
       "[architecture]\nflow = [[\"a\", \"l\", \"t\", \"f\", \"s\", [], [], [], []]]\n", true},
      {"positional flow stopping before failure",
       std::string("[architecture]\nflow = [[\"a\", \"l\", \"t\", \"f\", \"s\", [], [], [], [], ") + kFact + "]]\n", true},
      {"positional flow missing a required element", "[architecture]\nflow = [[\"a\", \"l\", \"t\", \"f\"]]\n", false},
      {"positional flow too long",
       "[architecture]\nflow = [[\"a\", \"l\", \"t\", \"f\", \"s\", [], [], [], [], [\"r\", \"f\", \"s\"], "
       "[\"x\", \"f\", \"s\"], [], 1]]\n",
       false},
      {"empty positional system", "[architecture]\nsystem = []\n", true},
      {"date in a text position", "[architecture.system]\nstyle = { text = 2024-01-02, file = \"f\", symbol = \"s\" }\n",
       true},
      {"repeated key makes the file invalid",
       std::string("[architecture.system]\nstyle = ") + kFact + "\nstyle = " + kFact + "\n", false},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the name tells
  // which one it was.
  for (const auto& c : cases) EXPECT_EQ(table_of(c.toml).has_value(), c.reads) << c.name;
  // An unquoted TOML date is accepted where text is wanted and keeps its written form.
  EXPECT_EQ(table_of("[architecture.system]\nstyle = { text = 2024-01-02, file = \"f\", symbol = \"s\" }\n")->system.style->text,
            "2024-01-02");
  // A file that does not parse gives the same empty result as a table that does not decode.
  EXPECT_FALSE(table_of("no = [architecture").has_value());
  // A flow of ten elements: five required strings, four empty lists, then the fact, which lands in
  // result because that is the tenth position.
  const auto positional = table_of(std::string("[architecture]\nflow = [[\"a\", \"l\", \"t\", \"f\", \"s\", [], [], [], [], ") +
                                   kFact + "]]\n");
  // The size is settled first, since the lines below index flow[0].
  ASSERT_TRUE(positional && positional->flow.size() == 1);
  ASSERT_TRUE(positional->flow[0].result);
  EXPECT_EQ(positional->flow[0].result->symbol, "run");
  // The array ended before the position of failure, so that optional stays empty instead of the
  // flow being refused.
  EXPECT_FALSE(positional->flow[0].failure);
  EXPECT_TRUE(positional->flow[0].invariant.empty());
}

// Six spellings come down to three rules. The split is at the first arrow, so "a -> b -> c" has
// the right side "b -> c", whose inner spaces stay. "broken" has no arrow and "x ->" has nothing
// after it, so both are dropped, and the two spellings of api to core become one.
TEST(ArchitectureDecl, RulesAreNormalisedSortedAndUnique) {
  EXPECT_EQ(normalize_arrow_pairs({"api -> core", "api->core", " ui->api ", "broken", "x ->", "a -> b -> c"}),
            (Strings{"a->b -> c", "api->core", "ui->api"}));
  TempDir dir;
  // A project without lorvex.toml declares no rules, which is an empty list and not an error.
  EXPECT_TRUE(declared_dependency_rules(dir.path()).empty());
  dir.write("lorvex.toml", "[architecture]\nallowed_dependency = [\"b -> a\", \"a->b\"]\n");
  // Rules read from the file get the same treatment: "b -> a" loses its spaces and sorts after
  // "a->b".
  EXPECT_EQ(declared_dependency_rules(dir.path()), (Strings{"a->b", "b->a"}));
}

TEST(ArchitectureDecl, FlowsComeBackStablySortedById) {
  TempDir dir;
  std::string toml;
  // Each label ends in the length of the text built so far, which makes it unique and shows file
  // order. The labels come out as b0, a82 and a165; a change to the wording of the entry changes
  // these numbers.
  for (const char* id : {"b", "a", "a"})
    toml += std::string("[[architecture.flow]]\nid = \"") + id + "\"\nlabel = \"" + id + std::to_string(toml.size()) +
            "\"\ntrigger = \"t\"\nfile = \"f\"\nsymbol = \"s\"\n";
  dir.write("lorvex.toml", toml);
  const auto flows = declared_flows_sorted(dir.path());
  ASSERT_EQ(flows.size(), 3u);
  EXPECT_EQ(flows[0].id, "a");
  EXPECT_EQ(flows[1].id, "a");
  EXPECT_EQ(flows[2].id, "b");
  // Sorting by label as a second key would put "a165" before "a82", so this order tells a stable
  // sort from a tie broken by label.
  EXPECT_EQ(flows[0].label, "a82");  // file order kept between equal ids
  EXPECT_EQ(flows[1].label, "a165");
}

TEST(ArchitectureDecl, SubsystemNonResponsibilitiesNeedTheArchitectureTable) {
  TempDir dir;
  // Two subsystems with the same fact. They differ in files, a list for core and a plain string
  // for bad.
  const std::string subsystems = std::string("[subsystem.core]\nfiles = [\"src/**\"]\nnon_responsibility = [") + kFact +
                                 "]\n[subsystem.bad]\nfiles = \"src\"\nnon_responsibility = [" + kFact + "]\n";
  dir.write("lorvex.toml", subsystems);
  EXPECT_TRUE(load_declared_subsystems(dir.path()).subsystem_non_responsibilities.empty());
  // The bare header is enough to make the declarations count, and it may follow the subsystem
  // tables because TOML does not fix the order of tables.
  dir.write("lorvex.toml", subsystems + "[architecture]\n");
  const auto declared = load_declared_subsystems(dir.path());
  ASSERT_EQ(declared.subsystem_non_responsibilities.size(), 1u);  // "bad" does not decode
  EXPECT_EQ(declared.subsystem_non_responsibilities.at("core").front().symbol, "run");
}

// Decodes the body of one subsystem directly, without a project folder. The files key must be
// present, spelled in lower case and hold a list, though the list may be empty.
TEST(ArchitectureDecl, SubsystemEntries) {
  struct Case {
    const char* name;
    std::string toml;
    bool reads;
  } cases[] = {
      {"files alone", "files = [\"a\"]\n", true},
      {"files as one string", "files = \"a\"\n", false},
      {"capitalised files", "Files = [\"a\"]\n", false},
      {"empty files", "files = []\n", true},
      {"purpose as a date", "files = []\npurpose = 1979-05-27\n", true},
      {"fact without symbol", "files = []\nnon_responsibility = [{ text = \"t\", file = \"f\" }]\n", false},
  };
  for (const auto& c : cases) {
    auto doc = toml::parse_document(c.toml);
    // Parsing is checked apart from decoding, so a mistake in the TOML of a case is not taken for
    // a refusal by the decoder.
    ASSERT_TRUE(doc) << c.name;
    auto decl = deserialize_subsystem_decl(toml::to_value_tree(std::move(*doc)));
    EXPECT_EQ(decl.has_value(), c.reads) << c.name;
  }
  auto doc = toml::parse_document("files = []\npurpose = 1979-05-27\n");
  // As with the text of a fact, a date given as purpose is kept as its written text.
  EXPECT_EQ(deserialize_subsystem_decl(toml::to_value_tree(std::move(*doc)))->purpose, "1979-05-27");
}

}  // namespace
}  // namespace lorvex
