// `kavel lint` and `kavel lint --strict` run as the built program against the
// Markdown projection files in docs/issues/ of a temporary repository.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavel_fixture.hpp"
#include "model/render/projection.hpp"
#include "model/workspace/workspace.hpp"

namespace {

// The four scope fields, one per line, which the test saves as scope.md and hands to `new` through
// --description-file.
constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";

// The canonical text of every projection file of the repository's store.
std::vector<model::render::ProjectionFile> canonical_files(const KavelRepo& repo) {
  auto ws = model::workspace::open_workspace(
      repo.root, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
  // ASSERT macros need a function that returns void, so a failed open is recorded with EXPECT and
  // an empty list is returned. The caller stops on that empty list before it reads files.front().
  EXPECT_TRUE(ws) << (ws ? "" : ws.error().message);
  if (!ws) return {};
  // The same grouping supplies both the file names and their text, so the two cannot disagree
  // about which projections exist.
  const auto grouping = model::render::projection_targets(ws->issues);
  return model::render::render_projection_files(model::render::projection_file_names(grouping), grouping);
}

TEST(LintStrict, ProjectionFilesThroughTheProgram) {
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  repo.write("scope.md", std::string(kScope));
  auto created = repo.kavel({"new", "Fix login", "--plan", "new:\"alpha\"", "--decisions", "none", "--depends-on",
                             "none", "--description-file", "scope.md", "--labels", "fix,mid"});
  ASSERT_EQ(created.code, 0) << created.err;

  const auto files = canonical_files(repo);
  ASSERT_FALSE(files.empty());
  // Writing each canonical file first leaves no drift, so the errors in a case come from its own
  // edit and from old.md.
  for (const auto& file : files) repo.write("docs/issues/" + file.name, file.text);
  // old.md carries the generated header but is not among the canonical names, which makes it
  // stale. notes.md has no such header, and no expected output mentions it.
  repo.write("docs/issues/old.md", std::string(model::render::kProjectionHeader) + "\n# Old\n");
  repo.write("docs/issues/notes.md", "# my own notes\n");

  const std::string stale = "stale generated export: old.md is no longer produced from canonical state; remove it "
                            "or regenerate exports from the desktop UI";
  struct Case {
    std::string name;
    std::string edit;  // new text of the first projection file; empty: as generated
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::string first = files.front().name;
  // Strict runs exit with 1 even for old.md alone; an edit of the first file adds one drift error
  // ahead of it, giving 2. The wording depends on whether the header survived. The case without
  // --strict must stay last, because the check after the loop expects its "hand written" text on
  // disk.
  const std::vector<Case> cases = {
      {"strict, generated files and a stale one", "", {"lint", "--strict"}, 1,
       "ERROR: old.md:1 " + stale + "\n1 errors found.\n", "Error: lint failed with 1 errors\n"},
      {"strict, hand-edited file", "hand written\n", {"lint", "--strict"}, 1,
       "ERROR: " + first + ":1 export drift: " + first +
           " is missing the generated header or was hand-edited; regenerate it from the desktop UI\nERROR: old.md:1 " +
           stale + "\n2 errors found.\n",
       "Error: lint failed with 2 errors\n"},
      {"strict, header kept, body changed", files.front().text + "more\n", {"lint", "--strict"}, 1,
       "ERROR: " + first + ":1 export drift: " + first +
           " no longer matches canonical state; regenerate it from the desktop UI\nERROR: old.md:1 " + stale +
           "\n2 errors found.\n",
       "Error: lint failed with 2 errors\n"},
      {"not strict, hand-edited file", "hand written\n", {"lint"}, 0, "Lint passed: no issues found.\n", ""},
  };
  for (const auto& c : cases) {
    // The first file is rewritten before each run, so an edit from one case does not leak into the
    // next.
    repo.write("docs/issues/" + first, c.edit.empty() ? files.front().text : c.edit);
    const auto run = repo.kavel(c.args);
    EXPECT_EQ(run.code, c.code) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  // Left alone by the lint: the hand-edited file is still there as written.
  EXPECT_EQ(repo.read("docs/issues/" + first), "hand written\n");
}

}  // namespace
