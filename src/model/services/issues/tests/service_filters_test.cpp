// List filters, source path classification and base comparisons.
#include "model/services/issues/service_filters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model::services::issues {

using namespace records;

namespace {

using Opt = std::optional<std::string>;

// Both bounds include their own day. A missing stamp, or one not in dashed form, passes only when
// no bound is set.
TEST(ListFilters, DateBounds) {
  struct Case {
    Opt stamp, since, until;
    bool pass;
  };
  const Opt stamp = "2024-05-02T10:00:00Z";
  // The results fit a text comparison of the stamp's day, 2024-05-02, with the whole bound. A
  // since of 2024-05-02T12:00:00Z is longer than the day and so sorts after it, which fails, while
  // an until of 2024-05-02T00:00:00Z passes although the stamp is ten hours later. In the same way
  // 2024-05 works as a lower bound but shuts out its own month as an upper one.
  const std::vector<Case> cases{
      {stamp, "2024-05-02", "2024-05-02", true},
      {stamp, "2024-05-03", std::nullopt, false},
      {stamp, "2024-05-02T12:00:00Z", std::nullopt, false},
      {stamp, std::nullopt, "2024-05-02T00:00:00Z", true},
      {stamp, "2024-05", std::nullopt, true},
      {stamp, std::nullopt, "2024-05", false},
      {std::nullopt, std::nullopt, std::nullopt, true},
      {std::nullopt, "2024-01-01", std::nullopt, false},
      {"2024/05/02", std::nullopt, std::nullopt, true},
      {"2024/05/02", std::nullopt, "2030-01-01", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(date_within_bounds(c.stamp, c.since, c.until), c.pass)
        << c.stamp.value_or("-") << " " << c.since.value_or("-") << " " << c.until.value_or("-");
}

TEST(ListFilters, CategoriesAndDocuments) {
  const std::vector<std::string> cats{"fix", "CLI"};
  // The part before the dash is compared whole and without regard to case, so "fi" does not match
  // FIX-07. An id without a dash is compared as it stands, and an empty list lets every id
  // through.
  EXPECT_TRUE(id_prefix_filter(cats, "FIX-07"));
  EXPECT_TRUE(id_prefix_filter(cats, "cli-3"));
  EXPECT_FALSE(id_prefix_filter({"fi"}, "FIX-07"));
  EXPECT_TRUE(id_prefix_filter({"42"}, "42"));
  EXPECT_TRUE(id_prefix_filter({}, "anything"));
  // The .md ending may be left off, but case counts here, unlike in the category filter. No target
  // matches any document.
  EXPECT_TRUE(document_target_matches("issues-done", "issues-done.md"));
  EXPECT_FALSE(document_target_matches("Issues-done.md", "issues-done.md"));
  EXPECT_TRUE(document_target_matches(std::nullopt, "x.md"));
}

TEST(SourcePaths, Extensions) {
  // Only the text after the last dot of the file name counts, in lower case. A leading dot starts
  // a name, not an extension, and a dot in a folder name is ignored. "notes." has an empty
  // extension, which is not the same as having none.
  const std::vector<std::pair<std::string, Opt>> cases{
      {"src/Foo.RS", "rs"}, {"src/foo.rs.bak", "bak"}, {".rs", std::nullopt}, {".gitignore", std::nullopt},
      {"Makefile", std::nullopt}, {"lib/", std::nullopt}, {"notes.", ""}, {"a.b/c", std::nullopt}};
  for (const auto& [path, ext] : cases) EXPECT_EQ(path_extension(path), ext) << path;
  EXPECT_TRUE(is_source_path("src/Foo.RS"));
  EXPECT_FALSE(is_source_path("src/foo.rs.bak"));
  EXPECT_FALSE(is_source_path("notes."));
  EXPECT_FALSE(is_source_path("config.json"));
  EXPECT_TRUE(is_source_path("x.c++"));
}

TEST(SourcePaths, TestPaths) {
  // Folder names such as tests, spec and __tests__ match whole and in any case, so testing does
  // not. The file name rules depend on the language: _test suits rs, go, py, cpp and cc but not
  // headers or ts, while .test. and .spec. suit the JavaScript family but not py. Swift needs just
  // the ending, so latest.swift counts as a test. Backslashes do not separate folders here.
  const std::vector<std::pair<std::string, bool>> cases{
      {"src/Tests/parse.rs", true},   {"pkg/spec/a.ts", true},        {"web/__tests__/x.js", true},
      {"src/testing/parse.rs", false}, {"test", true},                 {"TEST.md", true},
      {"Test.java", true},            {"tests.py", true},             {"test.py.txt", true},
      {"pkg/foo_tests.rs", true},     {"foo_tests/bar.c", true},      {"FOO_TEST.GO", true},
      {"foo_test.rs.orig", false},    {"test_io.py", true},           {"io_test.py", true},
      {"tst.py", false},              {"testing.py", false},          {"io_test.cpp", true},
      {"parser_test.generated.cc", true}, {"io_test.h", false},       {"io_test.hpp", false},
      {"IoTests.swift", true},        {"iotest.swift", true},         {"latest.swift", true},
      {"iotest.swift.bak", false},    {"a.test.ts", true},            {"a.spec.mjs", true},
      {".test.js", true},             {"a.test.py", false},           {"a_test.ts", false},
      {"atest.ts", false},            {"src\\tests\\a.rs", false},
  };
  for (const auto& [path, test] : cases) EXPECT_EQ(is_test_path(path), test) << path;
}

TEST(SourcePaths, CollectLines) {
  // Lines are trimmed, which also removes the carriage return, then blank lines and paths without
  // a source extension are dropped. Order, letter case and duplicates survive, and the last line
  // needs no newline.
  EXPECT_EQ(collect_source_path_lines("src/a.rs\r\nREADME.md\n\n  lib/b.PY  \nsrc/a.rs\nx.go"),
            (std::vector<std::string>{"src/a.rs", "lib/b.PY", "src/a.rs", "x.go"}));
  EXPECT_TRUE(collect_source_path_lines("\n \n").empty());
}

TEST(BaseComparisons, OwnershipChangedAndText) {
  WorkspaceIssue a, b, c;
  a.id = "FIX-01";
  b.id = "FIX-02";
  c.id = "FIX-03";
  std::vector<WorkspaceIssue> base{a, b};
  // c has an owner but no counterpart in the base, so it is not reported; the raised epoch alone
  // is enough to report FIX-02.
  std::vector<WorkspaceIssue> now{a, b, c};
  now[1].ownership_epoch = 1;
  now[2].owner_id = "ana";
  EXPECT_EQ(ownership_changed_ids(now, base), std::vector<std::string>{"FIX-02"});
  EXPECT_TRUE(labels_contain_text({"UI"}, "ui"));
  // Label search is a substring match, so "ui" is found inside "build".
  EXPECT_TRUE(labels_contain_text({"build"}, "ui"));
  EXPECT_FALSE(labels_contain_text({}, "ui"));
  // Spaces and underscores become dashes and letters are lowered; other characters such as "!"
  // stay.
  EXPECT_EQ(dashed_lowercase_key("My Project_Name!"), "my-project-name!");
  EXPECT_EQ(user_scope_label({{"srv", "d"}})[0].first, "srv [user scope]");
  std::map<std::string, WorkspaceIssue> index{{"FIX-01", a}};
  EXPECT_EQ(issue_by_id_cloned(index, "FIX-01"), a);
  EXPECT_EQ(issue_by_id_cloned(index, "FIX-09"), std::nullopt);
  WorkspaceIssue copy = a;
  copy.labels = {"x", "y"};
  WorkspaceIssue swapped = a;
  swapped.labels = {"y", "x"};
  // Equality takes label order into account, and below it tells an empty milestone from an absent
  // one.
  EXPECT_NE(copy, swapped);
  WorkspaceIssue empty_milestone = a;
  empty_milestone.milestone = "";
  EXPECT_NE(empty_milestone, a);
}

TEST(BaseComparisons, StoreSyncOutcomeNames) {
  using git::StoreSyncOutcome;
  EXPECT_EQ(store_sync_outcome_name(StoreSyncOutcome::of(StoreSyncOutcome::Kind::NoRemote)), "NoRemote");
  EXPECT_EQ(store_sync_outcome_name(StoreSyncOutcome::of(StoreSyncOutcome::Kind::Pulled)), "Pulled");
  // Text carried by an outcome is quoted and its inner quotes are escaped, so say "hi" is shown
  // with a backslash before each inner quote. Conflicts list their entries in brackets.
  EXPECT_EQ(store_sync_outcome_name(StoreSyncOutcome::deferred("say \"hi\"")), "Deferred(\"say \\\"hi\\\"\")");
  EXPECT_EQ(store_sync_outcome_name(StoreSyncOutcome::conflict({"a", "b"})), "Conflict([\"a\", \"b\"])");
}

}  // namespace
}  // namespace model::services::issues
