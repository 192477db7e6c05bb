// A file's syntax facts condensed into its index entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_analysis/file_analysis.hpp"

namespace lorvex {
namespace {

using varn_ast::DefinitionVisibility;

// Sets just the fields that the counts and the documentation search use; the others keep their
// defaults.
varn_ast::FunctionDef fn(std::string name, std::uint64_t cc, DefinitionVisibility v) {
  varn_ast::FunctionDef f;
  f.name = std::move(name);
  f.cognitive_complexity = cc;
  f.visibility = v;
  return f;
}

// The kind must be 0 for a function and 1 for a type to be found by the searches under test.
varn_ast::DocLink link(std::string text, std::string target, std::uint8_t kind) {
  varn_ast::DocLink l;
  l.text = std::move(text);
  l.target = std::move(target);
  l.target_kind = kind;
  return l;
}

TEST(FileAnalysisFromFactsTest, CountsEverySummary) {
  varn_ast::FileFacts f;
  // Two of the three are public, the highest complexity is 8, and the average is 11 / 3, rounded
  // down to 3.
  f.functions = {fn("a", 3, DefinitionVisibility::Public), fn("b", 8, DefinitionVisibility::Private),
                 fn("c", 0, DefinitionVisibility::Public)};
  varn_ast::TypeDef t;
  t.visibility = DefinitionVisibility::Public;
  // The second type keeps its default visibility, which is not public, so the expected public
  // count is 1.
  f.types = {t, varn_ast::TypeDef{}};
  f.calls.resolved_calls = 3;
  f.calls.unresolved_calls = 1;
  f.max_nesting_depth = 4;
  f.cognitive_complexity = 11;
  auto err = [](varn_ast::ErrorSiteKind k, std::uint64_t line) {
    varn_ast::ErrorSite s;
    s.kind = k;
    s.start_line = s.end_line = line;
    return s;
  };
  f.error_sites = {err(varn_ast::ErrorSiteKind::PanicOnError, 2), err(varn_ast::ErrorSiteKind::PropagatedError, 3),
                   err(varn_ast::ErrorSiteKind::LoggedAndContinued, 4), err(varn_ast::ErrorSiteKind::PanicOnError, 30)};
  f.test_regions = {{20, 40}};
  varn_ast::ConcurrencySite await;
  await.kind = varn_ast::ConcurrencySiteKind::Await;
  varn_ast::ConcurrencySite thread;
  thread.kind = varn_ast::ConcurrencySiteKind::ThreadSpawn;
  // The await sets the async flag and the thread sets the spawn flag; the lock flag must stay
  // false.
  f.concurrency_sites = {await, thread};
  // The last field marks a missing node, so these make one error and two missing nodes.
  f.syntax_errors = {{"x", 1, 1, 1, 2, false}, {"y", 2, 1, 2, 2, true}, {"z", 3, 1, 3, 2, true}};
  f.activation.sites = {{"cli", std::nullopt, 1, 2}};
  f.activation.kinds = {"cli"};
  f.guard_sites = {{"a", 1, 2}, {"b", 3, 4}};

  auto a = file_analysis_from_facts(f, 2, 1);
  EXPECT_EQ(a.functions, (FunctionSummary{3, 2, 8, 3}));
  EXPECT_EQ(a.types, (TypeSummary{2, 1}));
  // Three of four calls are resolved. 0.75 is exact in binary floating point, so comparing for
  // equality is reliable.
  EXPECT_EQ(a.calls, (CallSummary{4, 3, 1, 0.75f}));
  EXPECT_EQ(a.control_flow, (ControlFlowSummary{4, 11}));
  EXPECT_EQ(a.error_handling, (ErrorSummary{3, 1, 0, 1}));  // the site in the test region is left out
  EXPECT_EQ(a.concurrency, (ConcurrencySummary{2, true, false, true}));
  EXPECT_EQ(a.docs, (DocSummary{2, 1}));
  EXPECT_EQ(a.syntax, (SyntaxSummary{1, 2}));
  EXPECT_EQ(a.activation, (ActivationSummary{1, {"cli"}}));
  EXPECT_EQ(a.guards, (GuardSummary{2}));

  // Empty facts reach both zero checks, for the average complexity and for the resolution rate.
  auto empty = file_analysis_from_facts(varn_ast::FileFacts{}, 0, 0);
  EXPECT_EQ(empty.functions, (FunctionSummary{0, 0, 0, 0}));
  EXPECT_EQ(empty.calls, (CallSummary{0, 0, 0, 0.0f}));
}

TEST(MainDefinitionDocTest, PicksTheMainFunctionAndType) {
  struct Case {
    const char* name;
    const char* path;
    std::vector<varn_ast::FunctionDef> functions;
    std::vector<varn_ast::DocLink> links;
    std::optional<std::string> expected;
  };
  // In the first three cases a weaker documented choice stands first in the list, so taking the
  // first documented function would give the wrong text. The text of "main" has two lines to show
  // that only the first is kept.
  const std::vector<Case> cases = {
      {"main wins", "src/tool.rs",
       {fn("helper", 0, DefinitionVisibility::Public), fn("main", 0, DefinitionVisibility::Private)},
       {link("Helps.", "helper", 0), link("Starts the tool.\nMore.", "main", 0)}, "Starts the tool."},
      {"named like the file", "src/load_config.py",
       {fn("other", 0, DefinitionVisibility::Public), fn("loadConfig", 0, DefinitionVisibility::Private)},
       {link("Other.", "other", 0), link("Loads it.", "loadConfig", 0)}, "Loads it."},
      {"first public documented", "a.go",
       {fn("x", 0, DefinitionVisibility::Private), fn("Y", 0, DefinitionVisibility::Public)},
       {link("X doc.", "x", 0), link("Y doc.", "Y", 0)}, "Y doc."},
      {"a type's doc is not a function's", "a.go", {fn("x", 0, DefinitionVisibility::Public)}, {link("T.", "x", 1)},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(main_function_doc(c.path, c.functions, c.links), c.expected) << c.name;

  // Point keeps its default visibility while Shape is public, which lets the calls below tell the
  // passes apart.
  varn_ast::TypeDef point;
  point.name = "Point";
  varn_ast::TypeDef shape;
  shape.name = "Shape";
  shape.visibility = DefinitionVisibility::Public;
  std::vector<varn_ast::DocLink> links = {link("A shape.", "Shape", 1), link("A point.", "Point", 1)};
  // The file's name outranks both visibility and list order: Point wins over the public Shape that
  // stands before it.
  EXPECT_EQ(main_type_doc("src/point.rs", {shape, point}, links), "A point.");
  // No type is named like "geo", so the public Shape wins although Point comes first.
  EXPECT_EQ(main_type_doc("src/geo.rs", {point, shape}, links), "A shape.");
  EXPECT_EQ(main_type_doc("src/geo.rs", {point}, links), "A point.");
  // The search goes through the types, so links without a matching type give nothing.
  EXPECT_EQ(main_type_doc("src/geo.rs", {}, links), std::nullopt);
}

TEST(AnalyzeSourceTest, BuildsTheEntry) {
  // The description comes from the module's docstring; main has no documentation of its own.
  auto py = analyze_source("pkg/tool.py", "\"\"\"Runs the tool.\"\"\"\n\ndef main():\n    pass\n");
  EXPECT_EQ(py.path, "pkg/tool.py");
  EXPECT_EQ(py.file_kind, FileKind::Production);
  EXPECT_EQ(py.description, "Runs the tool.");
  EXPECT_TRUE(py.description_authored);
  ASSERT_TRUE(py.analysis);
  EXPECT_TRUE(py.analysis->functions && py.analysis->guards);
  // The entry reads back from its own written text.
  auto back = core::parse_json_as<FileEntry>(core::to_pretty_json_text(py));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, py);

  // Markdown takes the early return: there is no analysis, and the heading is not used as a
  // description.
  auto doc = analyze_source("docs/guide.md", "# Guide\n");
  EXPECT_EQ(doc.file_kind, FileKind::Unknown);
  EXPECT_FALSE(doc.analysis);
  EXPECT_EQ(doc.description, "");
  EXPECT_FALSE(doc.description_authored);

  auto test = analyze_source("tests/it.rs", "fn t() {}\n");
  EXPECT_EQ(test.file_kind, FileKind::Test);

  // The root does not exist, so the read fails and the result holds an error instead of an entry.
  auto missing = analyze_file("/nonexistent-root", "a.rs");
  EXPECT_FALSE(missing);
}

TEST(AnalyzeSourceTest, IntegrationWordsBecomeRoleAndSurfaces) {
  varn_ast::IntegrationFacts facts;
  // "entrypoint" names no FileRole and is passed over, "controller" is the first word that does,
  // and "model" is not reached.
  facts.roles = {"entrypoint", "controller", "model"};
  // "websocket" names no SurfaceTag, and the second "database" is a repeat, so two tags remain in
  // the order of the words.
  facts.surfaces = {"database", "websocket", "http-handler", "database"};
  FileEntry e;
  apply_integration_facts(e, facts);
  EXPECT_EQ(e.role, FileRole::Controller);
  EXPECT_EQ(e.surface_tags, (std::vector<SurfaceTag>{SurfaceTag::Database, SurfaceTag::HttpHandler}));
  FileEntry none;
  apply_integration_facts(none, varn_ast::IntegrationFacts{});
  EXPECT_FALSE(none.role);

  // With the built-in taxonomy the entry still reads back.
  auto taxonomy = varn_ast::default_project_taxonomy();
  // Whatever role and tags the taxonomy adds must survive being written as JSON and read back.
  auto entry = analyze_source("src/db.py", "def load(cursor):\n    cursor.execute('select 1')\n", &taxonomy);
  auto back = core::parse_json_as<FileEntry>(core::to_pretty_json_text(entry));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, entry);
}

}  // namespace
}  // namespace lorvex
