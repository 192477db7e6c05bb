// The structured map document in JSON and TOML, and the chapters records.
#include <gtest/gtest.h>

#include <string>

#include "core/json_read.hpp"
#include "lorvex_index/map_document.hpp"
#include "lorvex_index/map_markdown.hpp"
#include "toml/parser.hpp"

namespace lorvex {
namespace {

// Compares JSON and TOML written from a structured map document with whole expected texts, and
// parses Markdown maps into the same document type. A minimal card is the starting point for the
// small and the filled card tests, so changing it changes both sets of expected texts. Since whole
// strings are compared, key order, indentation and left-out keys are part of the contract. The
// filled document also goes through JSON and back, while its TOML is only checked to parse. The
// chapters records are only written here, and the Markdown tests end with the display texts of
// errors.
FileCard bare_card() {
  FileCard c;
  c.path = "src/a.rs";
  c.description = "Does a.";
  return c;
}

// Unset exports and touch are written as null in JSON but dropped in TOML, which has no null. The
// other optional members and the empty tag lists appear in neither.
TEST(FileCardTest, BareCardKeys) {
  EXPECT_EQ(core::to_pretty_json_text(bare_card()), R"({
  "path": "src/a.rs",
  "description": "Does a.",
  "exports": null,
  "touch": null
})");
  MapDocument doc{"demo", "Purpose.", {}, {{1, "Domain (Engine)", {bare_card()}}}};
  EXPECT_EQ(map_document_to_toml(doc), R"T(project_name = "demo"
purpose = "Purpose."
legend = []

[[layers]]
number = 1
name = "Domain (Engine)"

[[layers.entries]]
path = "src/a.rs"
description = "Does a."
)T");
}

// In TOML the analysis becomes a table of its own, and a plain key written after its header would
// belong to it. So evidence_lines and semantic_summary move ahead of it there, while JSON keeps
// them after it.
TEST(FileCardTest, FullCardPutsAnalysisAfterPlainValues) {
  auto c = bare_card();
  // Two exports make the TOML list break over lines with a trailing comma; the one-element lists
  // below stay on one line.
  c.exports = std::vector<std::string>{"run", "stop"};
  c.touch = "t";
  c.role = FileRole::Model;
  c.topology = TopologyTag::DomainContract;
  c.behavior_tags = {BehaviorTag::PanicsOnError};
  c.surface_tags = {SurfaceTag::Shell};
  c.quality_tags = {QualityTag::ComplexFlow};
  c.subproject = "sub";
  FileAnalysis a;
  a.calls = CallSummary{2, 1, 1, 0.5f};
  c.analysis = a;
  c.evidence_lines = {"line"};
  c.semantic_summary = "Sum.";
  EXPECT_EQ(core::to_pretty_json_text(c), R"({
  "path": "src/a.rs",
  "description": "Does a.",
  "exports": [
    "run",
    "stop"
  ],
  "touch": "t",
  "role": "model",
  "topology": "domain-contract",
  "behavior_tags": [
    "panics-on-error"
  ],
  "surface_tags": [
    "shell"
  ],
  "quality_tags": [
    "complex-flow"
  ],
  "subproject": "sub",
  "analysis": {
    "calls": {
      "total_calls": 2,
      "resolved_calls": 1,
      "unresolved_calls": 1,
      "resolution_rate": 0.5
    }
  },
  "evidence_lines": [
    "line"
  ],
  "semantic_summary": "Sum."
})");
  // Layer 255 goes in before layer 0 and must come out first: layers keep their given order and
  // are not sorted by number. The layer without cards gets `entries = []`.
  MapDocument doc{"demo", "p", {{"ROLE:model", "Primary domain model or state-holding data structure."}},
                  {{255, "Tests", {c}}, {0, "Config", {}}}};
  const std::string toml_text = map_document_to_toml(doc);
  EXPECT_EQ(toml_text, R"T(project_name = "demo"
purpose = "p"

[[legend]]
tag = "ROLE:model"
definition = "Primary domain model or state-holding data structure."

[[layers]]
number = 255
name = "Tests"

[[layers.entries]]
path = "src/a.rs"
description = "Does a."
exports = [
    "run",
    "stop",
]
touch = "t"
role = "model"
topology = "domain-contract"
behavior_tags = ["panics-on-error"]
surface_tags = ["shell"]
quality_tags = ["complex-flow"]
subproject = "sub"
evidence_lines = ["line"]
semantic_summary = "Sum."

[layers.entries.analysis.calls]
total_calls = 2
resolved_calls = 1
unresolved_calls = 1
resolution_rate = 0.5

[[layers]]
number = 0
name = "Config"
entries = []
)T");
  EXPECT_TRUE(toml::parse_document(toml_text));
  // Equality after reading covers the legend, the empty layer and the nested analysis, which the
  // text comparison alone does not prove readable.
  auto back = core::parse_json_as<MapDocument>(core::to_pretty_json_text(doc));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, doc);
}

// An empty layers list is a plain key, so it has to precede `[[legend]]`; after that header it
// would be read as a member of the legend entry.
TEST(MapDocumentTest, LegendWithoutLayers) {
  MapDocument doc{"demo", "p", {{"EVIDENCE", "Located detector facts."}}, {}};
  auto text = map_document_to_toml(doc);
  // The last match at or before the header must also be the first match in the text. If the key
  // were absent both searches would give npos and agree, and the next check would fail instead.
  EXPECT_EQ(text.rfind("layers = []\n", text.find("[[legend]]")), text.find("layers = []\n")) << text;
  EXPECT_LT(text.find("layers = []"), text.find("[[legend]]")) << text;
  EXPECT_TRUE(toml::parse_document(text));
  EXPECT_EQ(core::to_pretty_json_text(MapDocument{"d", "p", {}, {}}),
            "{\n  \"project_name\": \"d\",\n  \"purpose\": \"p\",\n  \"legend\": [],\n  \"layers\": []\n}");
}

TEST(ChaptersRecordsTest, KeysAndOmissions) {
  // The two unset optionals vanish from the text, while the two empty lists stay as `[]`.
  ChapterSymbol s{"run", SymbolKind::Macro, 1, 2, std::nullopt, std::nullopt, {}, {}};
  EXPECT_EQ(core::to_pretty_json_text(s), R"({
  "name": "run",
  "kind": "Macro",
  "start_line": 1,
  "end_line": 2,
  "callers": [],
  "callees": []
})");
  // The counts agree by hand: 3 indexed is 2 production plus 1 other, and 2 production is 1
  // assigned plus 1 unassigned. Context `cli` says 2 with one file listed, so the writer copies
  // counts and does not recount.
  ContextTotals t{{3, 2, 1, 1, 1}, {{"cli", 2}}, {{"src/a.rs", std::nullopt, "cli", "assigned", "core", std::nullopt, std::nullopt}}};
  EXPECT_EQ(core::to_pretty_json_text(t), R"({
  "totals": {
    "indexed": 3,
    "production": 2,
    "declared_assigned_production": 1,
    "unassigned_production": 1,
    "non_production": 1
  },
  "contexts": [
    {
      "context": "cli",
      "count": 2
    }
  ],
  "files": [
    {
      "path": "src/a.rs",
      "context": "cli",
      "disposition": "assigned",
      "subsystem": "core"
    }
  ]
})");
}


TEST(MapMarkdownTest, ReadsTitlePurposeLegendAndLayers) {
  const std::string text = R"(# demo - Lorvex

A tool that maps code.
It spans two lines.

## Legend

- `ROLE:model`: Primary domain model or state-holding data structure.
- `EVIDENCE` - Located detector facts.

## Layer 0: Config

- `Cargo.toml` - Manifest.

## Layer 1: Domain (Engine)

### `src/core/`
Core modules.

### `src/lib.rs` — Library root.
[ROLE:model] QUALITY:undocumented

### `src/empty.rs`

## L4 Tests

- `tests/it.rs`: Integration tests.

## Dependencies

- `not/a/card.rs` - ignored
)";
  auto doc = parse_map_markdown(text);
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->project_name, "demo");
  EXPECT_EQ(doc->purpose, "A tool that maps code. It spans two lines.");
  ASSERT_EQ(doc->legend.size(), 2u);
  EXPECT_EQ(doc->legend[1], (LegendEntry{"EVIDENCE", "Located detector facts."}));
  // `## Dependencies` closes layer 4 without opening another, so the bullet beneath it must not
  // become a card.
  ASSERT_EQ(doc->layers.size(), 3u);
  EXPECT_EQ(doc->layers[0].number, 0);
  EXPECT_EQ(doc->layers[0].name, "Config");
  EXPECT_EQ(doc->layers[1].name, "Domain (Engine)");
  // The number is taken from the heading `L4`, not from the layer's position, which is third.
  EXPECT_EQ(doc->layers[2].number, 4);
  EXPECT_EQ(doc->layers[2].name, "Tests");
  std::vector<std::pair<std::string, std::string>> cards;
  for (const auto& l : doc->layers)
    for (const auto& c : l.entries) cards.emplace_back(c.path, c.description);
  // Each card spelling appears here in document order. The tag line under `src/lib.rs` stays out
  // of its description, and a heading with no text still gives a card, with an empty description.
  EXPECT_EQ(cards, (std::vector<std::pair<std::string, std::string>>{{"Cargo.toml", "Manifest."},
                                                                     {"src/core/", "Core modules."},
                                                                     {"src/lib.rs", "Library root."},
                                                                     {"src/empty.rs", ""},
                                                                     {"tests/it.rs", "Integration tests."}}));
}

TEST(MapMarkdownTest, Failures) {
  struct Case {
    const char* name;
    const char* text;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"empty", "", "Parse error at line 1: Missing project title (# name - Lorvex)"},
      {"no title", "\n## Layer 1: Core\n", "Parse error at line 2: Missing project title (# name - Lorvex)"},
      {"title without suffix", "# demo\n", "Parse error at line 1: Missing project title (# name - Lorvex)"},
      {"layer out of range", "# d - Lorvex\n\n## Layer 300: Big\n",
       "Parse error at line 3: Invalid layer number in `Layer 300: Big`"},
  };
  for (const auto& c : cases) {
    auto r = parse_map_markdown(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().display(), c.display) << c.name;
  }
  MapParseError io{MapParseError::Kind::Io, "No such file or directory (os error 2)", 0, {}};
  EXPECT_EQ(io.display(), "IO error: No such file or directory (os error 2)");
  // Only level and message of an issue are displayed; its path and line are not. The count in the
  // heading, 2, is the length of the list.
  MapParseError v{MapParseError::Kind::Validation, "", 0,
                  {{std::nullopt, "missing file", "a.rs", 1, IssueLevel::Error},
                   {std::nullopt, "no description", "b.rs", 1, IssueLevel::Warning}}};
  EXPECT_EQ(v.display(), "Validation failed with 2 issues:\n  Error: missing file\n  Warning: no description\n");
}

}  // namespace
}  // namespace lorvex
