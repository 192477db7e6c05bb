/*
 * Checks how IssueRef, a tagged value that is either local or project, is written to TOML, read
 * back and turned into short text. What toml::to_value and toml::to_tree write is fed to the
 * kShard and kLegacy readers, which agree on ordinary input but part ways on date-times. The
 * reading tests pair small documents, holding the value under `x`, with the expected value or the
 * exact error text. The last test covers text(), which drops the project id, and
 * issue_ref_from_text, which looks it up again among linked projects.
 */
#include "model/records/issue_ref.hpp"

#include <vector>

#include "issue_test_support.hpp"
#include "model/records/shared_linked_projects.hpp"
#include "toml/emitter.hpp"

namespace {

using model::records::IssueRef;
using model_test::kLegacy;
using model_test::kShard;
using model_test::keys_of;
using model_test::read_failure;
using model_test::read_ok;

// Bare lookup row for issue_ref_from_text, which also takes a list of SharedLinkedProject further
// down and so isn't tied to one row type.
struct LinkedProject {
  std::string key;
  std::string project_id;
};

// to_value keeps the declared order, tag first, while to_tree sorts by key, which puts `issue_id`
// before `kind`. An empty project_id is still written as `project_id = ""`, because a project
// reference without that key is refused on reading as a missing field.
TEST(IssueRefWrite, TextFormKeepsDeclaredOrderValueFormSortsKeys) {
  struct Case {
    IssueRef ref;
    const char* text_keys;
    const char* tree_keys;
    const char* text;
  };
  const Case cases[] = {
      {IssueRef::local("FIX-01"), "kind,issue_id", "issue_id,kind", "kind = \"local\"\nissue_id = \"FIX-01\"\n"},
      {IssueRef::project("p-1", "OPS", "FIX-02"), "kind,project_id,project_key,issue_id",
       "issue_id,kind,project_id,project_key",
       "kind = \"project\"\nproject_id = \"p-1\"\nproject_key = \"OPS\"\nissue_id = \"FIX-02\"\n"},
      {IssueRef::project("", "OPS", "FIX-03"), "kind,project_id,project_key,issue_id",
       "issue_id,kind,project_id,project_key",
       "kind = \"project\"\nproject_id = \"\"\nproject_key = \"OPS\"\nissue_id = \"FIX-03\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keys_of(toml::to_value(c.ref)), c.text_keys);
    EXPECT_EQ(keys_of(toml::to_tree(c.ref)), c.tree_keys);
    EXPECT_EQ(toml::emit_document(toml::to_value(c.ref), toml::Layout::Pretty), c.text);
  }
}

TEST(IssueRefWrite, EveryFormReadsBackOnBothPaths) {
  const std::vector<IssueRef> refs = {IssueRef::local("FIX-01"), IssueRef::local(""),
                                      IssueRef::project("p-1", "OPS", "FIX-02"), IssueRef::project("", "", "")};
  for (const auto& ref : refs) {
    // The tree form puts `issue_id` ahead of `kind`, so reading it back also proves that the tag
    // may follow the fields it governs.
    for (const toml::Value& written : {toml::to_value(ref), toml::to_tree(ref)}) {
      // The writers give only the fields; the `[x]` header places them under the key that the test
      // documents use.
      const std::string text = "[x]\n" + toml::emit_document(written, toml::Layout::Pretty);
      EXPECT_EQ(read_ok<IssueRef>(text, kShard), ref) << text;
      EXPECT_EQ(read_ok<IssueRef>(text, kLegacy), ref) << text;
      EXPECT_EQ(toml::from_value<IssueRef>(written, kShard).value(), ref);
    }
  }
}

// A table is matched by key, an array by position: the tag first, then that variant's fields in
// declared order. So `['project', 'p-1', 'OPS', 'FIX-02']` gives project id p-1, key OPS and issue
// FIX-02.
TEST(IssueRefRead, AcceptedForms) {
  struct Case {
    const char* document;
    IssueRef expected;
  };
  const Case cases[] = {
      {"x = {kind = 'local', issue_id = 'FIX-01'}", IssueRef::local("FIX-01")},
      {"x = {issue_id = 'FIX-01', kind = 'local'}", IssueRef::local("FIX-01")},
      // The other variant's fields and unknown keys are skipped.
      {"x = {kind = 'local', project_id = 'p', project_key = 'K', issue_id = 'FIX-01', extra = {a = [1]}}",
       IssueRef::local("FIX-01")},
      {"[x]\nkind = 'project'\nproject_id = 'p-9'\nproject_key = 'OPS'\nissue_id = 'FIX-01:a'\n",
       IssueRef::project("p-9", "OPS", "FIX-01:a")},
      {"x = ['local', 'FIX-01']", IssueRef::local("FIX-01")},
      {"x = ['project', 'p-1', 'OPS', 'FIX-02']", IssueRef::project("p-1", "OPS", "FIX-02")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ok<IssueRef>(c.document, kShard), c.expected) << c.document;
    EXPECT_EQ(read_ok<IssueRef>(c.document, kLegacy), c.expected) << c.document;
  }
}

// Array lengths in the messages leave out the tag: `['project', 'p', 'K']` has three items but
// reports length 2 against 3 expected. When several fields are absent, the first in declared order
// is named, so `{kind = 'project'}` reports project_id.
TEST(IssueRefRead, FailuresNameTheKeyOrTheExpectation) {
  struct Case {
    const char* document;
    const char* shard;
    const char* legacy;  // nullptr: same as shard
  };
  const Case cases[] = {
      {"x = 'FIX-01'", "invalid type: string \"FIX-01\", expected internally tagged enum IssueRef", nullptr},
      {"x = 7", "invalid type: integer `7`, expected internally tagged enum IssueRef", nullptr},
      {"x = true", "invalid type: boolean `true`, expected internally tagged enum IssueRef", nullptr},
      {"x = 1979-05-27T07:32:00Z",
       "invalid type: string \"1979-05-27T07:32:00Z\", expected internally tagged enum IssueRef",
       "invalid type: map, expected internally tagged enum IssueRef"},
      {"x = {issue_id = 'FIX-01'}", "missing field `kind`", nullptr},
      {"x = {}", "missing field `kind`", nullptr},
      {"x = []", "missing field `kind`", nullptr},
      {"x = {kind = 'Local', issue_id = 'A-1'}", "unknown variant `Local`, expected `local` or `project`\nin `kind`",
       nullptr},
      {"x = {kind = 'local ', issue_id = 'A-1'}",
       "unknown variant `local `, expected `local` or `project`\nin `kind`", nullptr},
      {"x = {kind = 0, issue_id = 'A-1'}", "invalid type: integer `0`, expected variant identifier\nin `kind`",
       nullptr},
      // The tag decides before any field is looked at.
      {"x = {issue_id = 5, kind = 'nope'}", "unknown variant `nope`, expected `local` or `project`\nin `kind`",
       nullptr},
      {"x = {kind = 'project', project_id = 'p', issue_id = 'A-1'}", "missing field `project_key`", nullptr},
      {"x = {kind = 'project'}", "missing field `project_id`", nullptr},
      {"x = {kind = 'local', issue_id = 12}", "invalid type: integer `12`, expected a string\nin `issue_id`", nullptr},
      {"x = {kind = 'local', issue_id = 1979-05-27}", "",
       "invalid type: map, expected a string\nin `issue_id`"},
      {"x = ['local']", "invalid length 0, expected struct variant IssueRef::Local with 1 element", nullptr},
      {"x = ['project', 'p', 'K']", "invalid length 2, expected struct variant IssueRef::Project with 3 elements",
       nullptr},
      {"x = ['local', 'A-1', 'B-2']", "invalid length 2, expected struct variant IssueRef::Local with 1 element",
       nullptr},
      {"x = ['remote', 'A-1']", "unknown variant `remote`, expected `local` or `project`", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_failure<IssueRef>(c.document, kShard), c.shard) << c.document;
    // The rows with their own legacy text are those with date-times, which the legacy reader sees
    // as a map and the shard reader as a string.
    EXPECT_EQ(read_failure<IssueRef>(c.document, kLegacy), c.legacy ? c.legacy : c.shard) << c.document;
  }
}

TEST(IssueRefRead, DateTimeFieldReadsAsItsTextOnTheShardPath) {
  EXPECT_EQ(read_ok<IssueRef>("x = {kind = 'local', issue_id = 1979-05-27T07:32:00Z}", kShard),
            IssueRef::local("1979-05-27T07:32:00Z"));
}

TEST(IssueRefRead, ListsKeepOrderAndDuplicatesAndRefuseBareIds) {
  const char* doc =
      "[[x]]\nkind = 'local'\nissue_id = 'C-3'\n[[x]]\nkind = 'local'\nissue_id = 'A-1'\n"
      "[[x]]\nkind = 'local'\nissue_id = 'C-3'\n";
  // C-3 comes both first and last, so sorting the list or dropping repeats would break the
  // comparison.
  const std::vector<IssueRef> expected = {IssueRef::local("C-3"), IssueRef::local("A-1"), IssueRef::local("C-3")};
  EXPECT_EQ(read_ok<std::vector<IssueRef>>(doc, kShard), expected);
  EXPECT_EQ(read_ok<std::vector<IssueRef>>(doc, kLegacy), expected);
  EXPECT_TRUE(read_ok<std::vector<IssueRef>>("x = []", kShard).empty());
  EXPECT_EQ(read_failure<std::vector<IssueRef>>("x = ['A-1', 'B-2']", kShard),
            "invalid type: string \"A-1\", expected internally tagged enum IssueRef");
  // A lone table isn't promoted to a list of one.
  EXPECT_EQ(read_failure<std::vector<IssueRef>>("x = {kind = 'local', issue_id = 'A'}", kLegacy),
            "invalid type: map, expected a sequence");
}

TEST(IssueRefText, TextFormAndItsReading) {
  EXPECT_EQ(IssueRef::local("FIX-01").text(), "FIX-01");
  EXPECT_EQ(IssueRef::project("p", "OPS", "FIX-01").text(), "OPS:FIX-01");

  // Two rows share the key OPS and a third differs only in case. Getting p-ops for `OPS:` shows
  // that the first match wins, and p-lower for `ops:` that case counts.
  const std::vector<LinkedProject> projects = {{"OPS", "p-ops"}, {"ops", "p-lower"}, {"OPS", "p-second"}};
  struct Case {
    const char* text;
    IssueRef expected;
  };
  // The text is split at its first colon: `OPS:a:b` gives key OPS and issue `a:b`. With no colon,
  // or nothing before it, the whole text becomes a local id, colon included. An unknown key such
  // as NEW is no error: it gives a project reference with an empty project id.
  const Case cases[] = {
      {"FIX-01", IssueRef::local("FIX-01")},
      {":FIX-01", IssueRef::local(":FIX-01")},
      {"", IssueRef::local("")},
      {"OPS:FIX-01", IssueRef::project("p-ops", "OPS", "FIX-01")},
      {"ops:FIX-01", IssueRef::project("p-lower", "ops", "FIX-01")},
      {"OPS:a:b", IssueRef::project("p-ops", "OPS", "a:b")},
      {"NEW:FIX-01", IssueRef::project("", "NEW", "FIX-01")},
      {"OPS:", IssueRef::project("p-ops", "OPS", "")},
  };
  for (const auto& c : cases) EXPECT_EQ(model::records::issue_ref_from_text(c.text, projects), c.expected) << c.text;

  // The store's own linked-project entries serve as the lookup as they are.
  model::records::SharedLinkedProject linked;
  linked.key = "LIB";
  linked.project_id = "p-lib";
  EXPECT_EQ(model::records::issue_ref_from_text("LIB:A-1", std::vector{linked}), IssueRef::project("p-lib", "LIB", "A-1"));
}

}  // namespace
