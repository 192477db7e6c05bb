// Definitions, call links and exports that `lorvex generate` writes for a
// small tree of each language, against tables written by hand from what
// the language's own front end says of the same files: every definition
// and no other, each call link whose callee the code names statically,
// and the names each file exports.
//
// A table line is one of
//   def <file> <name>@<line> <kind>
//   call <file>:<caller>@<line> -> <file>:<callee>@<line>
//   export <file> <name>
//   import <file> -> <file>
// and the table is compared whole, so a missing and an extra fact both fail.
// A table whose first line is "# compare: def call" compares only the lines
// of those kinds (C says nothing of exports); import lines, the files an
// include or import reaches as the compiler finds them, are compared only
// where that line names them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/json_read.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"
#include "tests/run.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex_test::run_lorvex;
using lorvex_test::slurp;

const fs::path kFacts = fs::path(KAVEL_TEST_SOURCE_DIR) / "../tests/fixtures/facts";
const lorvex_test::Env kOperator{{"LORVEX_CLI", "1"}, {"SOURCE_DATE_EPOCH", "1709164800"}, {"DISPLAY", std::nullopt},
                                 {"WAYLAND_DISPLAY", std::nullopt}};

const char* kind_word(lorvex::SymbolKind kind) {
  switch (kind) {
    case lorvex::SymbolKind::Function: return "function";
    case lorvex::SymbolKind::Type: return "type";
    case lorvex::SymbolKind::Static: return "static";
    case lorvex::SymbolKind::Constant: return "constant";
    case lorvex::SymbolKind::Trait: return "trait";
    case lorvex::SymbolKind::Interface: return "interface";
    case lorvex::SymbolKind::Module: return "module";
    case lorvex::SymbolKind::Macro: return "macro";
  }
  return "?";
}

// The table of what the index says of the tree at `root`.
std::vector<std::string> index_table(const fs::path& root) {
  std::vector<std::string> out;
  auto symbols = core::parse_json_as<std::vector<lorvex::SymbolEntry>>(slurp(root / ".lorvex/symbols.json"));
  EXPECT_TRUE(symbols) << symbols.error().text();
  auto files = core::parse_json_as<std::vector<lorvex::FileEntry>>(slurp(root / ".lorvex/files.json"));
  EXPECT_TRUE(files) << files.error().text();
  if (!symbols || !files) return out;
  std::multimap<std::string, const lorvex::SymbolEntry*> by_id;
  for (const auto& s : *symbols) by_id.emplace(s.stable_id, &s);
  auto at = [](const lorvex::SymbolEntry& s) { return s.name + "@" + std::to_string(s.start_line); };
  for (const auto& s : *symbols) {
    out.push_back("def " + s.file + " " + at(s) + " " + kind_word(s.kind));
    for (const auto& id : s.callees) {
      const auto [begin, end] = by_id.equal_range(id);
      if (begin == end) out.push_back("call " + s.file + ":" + at(s) + " -> ?" + id);
      for (auto it = begin; it != end; ++it)
        out.push_back("call " + s.file + ":" + at(s) + " -> " + it->second->file + ":" + at(*it->second));
    }
  }
  for (const auto& f : *files)
    for (std::size_t i = 0; i < f.exports.size(); ++i) out.push_back("export " + f.path + " " + std::string(f.exports[i]));
  auto edges = core::parse_json_as<std::vector<lorvex::EdgeRecord>>(slurp(root / ".lorvex/edges.json"));
  EXPECT_TRUE(edges) << edges.error().text();
  if (edges)
    for (const auto& e : *edges)
      if (e.kind == lorvex::EdgeKind::Import) out.push_back("import " + e.from + " -> " + e.to);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

struct Table {
  std::vector<std::string> lines;
  std::set<std::string> kinds{"def", "call", "export"};
};

Table expected_table(const std::string& lang) {
  Table out;
  std::istringstream in(slurp(kFacts / (lang + ".expected")));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("# compare:")) {
      std::istringstream words(line.substr(10));
      out.kinds.clear();
      for (std::string w; words >> w;) out.kinds.insert(w);
    } else if (!line.empty() && line[0] != '#') {
      out.lines.push_back(line);
    }
  }
  std::sort(out.lines.begin(), out.lines.end());
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class FactsAgainstFrontEnd : public ::testing::TestWithParam<std::string> {};

TEST_P(FactsAgainstFrontEnd, DefinitionsCallsAndExportsMatchTheTable) {
  const std::string lang = GetParam();
  lorvex_test::TempDir tmp("lorvex-facts");
  const fs::path root = tmp.path() / lang;
  fs::copy(kFacts / lang, root, fs::copy_options::recursive);
  auto r = run_lorvex({"generate"}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  const Table table = expected_table(lang);
  const auto& expected = table.lines;
  std::vector<std::string> actual;
  for (auto& line : index_table(root))
    if (table.kinds.contains(line.substr(0, line.find(' ')))) actual.push_back(std::move(line));
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty() && extra.empty())
      << lang << "\nmissing:\n" << joined(missing) << "extra:\n" << joined(extra) << "whole index table:\n" << joined(actual);
}

INSTANTIATE_TEST_SUITE_P(Languages, FactsAgainstFrontEnd,
                         ::testing::Values("c", "cpp", "go", "javascript", "python", "rust", "typescript"),
                         [](const auto& info) { return info.param; });

}  // namespace

namespace {

// With no manifest to decide, the project's language is the one with the
// most indexed lines, at any depth of the tree.
TEST(ProjectLanguage, TakenFromTheMostIndexedLinesWithoutAManifest) {
  struct Case {
    std::map<std::string, std::string> files;
    std::string expected;
  };
  const std::string c_body = "int f(void) {\n  return 1;\n}\n\nint g(void) {\n  return f();\n}\n";
  const std::vector<Case> cases{
      {{{"src/deep/a.c", c_body}, {"src/deep/b.h", "int f(void);\n"}, {"tools/x.py", "def x():\n    pass\n"}}, "c"},
      {{{"lib/pkg/mod.py", "def a():\n    return 1\n\n\ndef b():\n    return a()\n"}, {"lib/x.c", "int x;\n"}},
       "python"},
  };
  for (const auto& c : cases) {
    lorvex_test::TempDir tmp("lorvex-language");
    for (const auto& [path, text] : c.files) lorvex_test::write(tmp.path() / path, text);
    auto r = run_lorvex({"generate", "--purpose", "A tree without a manifest"}, kOperator, tmp.path());
    ASSERT_EQ(r.code, 0) << r.err;
    auto summary = run_lorvex({"summary"}, kOperator, tmp.path());
    EXPECT_NE(summary.out.find("[computed] " + c.expected + ","), std::string::npos) << summary.out;
  }
}

}  // namespace
