// lorvex's MCP server in process: the tool list and its schemas, the
// argument readings, the refresh before a call (incremental, full, and two
// calls at once), the hub's root rule, the reach of the tools and the index
// resources. Requests go through the MCP library exactly as a transport
// hands them over.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "commands/generate_cmd.hpp"
#include "core/json.hpp"
#include "lorvex_index/freshness.hpp"
#include "mcp/protocol.hpp"
#include "mcp/refresh.hpp"
#include "mcp/registry.hpp"
#include "mcp/server.hpp"
#include "mcp_dravel/server.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex::mcp::Json;

// The tests lean on this exact text. The signature of `bump` is on its second line, which is why
// one case expects "src/lib.rs:2", and the text ends with a newline, so a test can append another
// function to it and still have valid source.
constexpr std::string_view kLib =
    "/// Adds one to the count.\npub fn bump(n: u32) -> u32 { n + 1 }\n\n/// Doubles the count.\npub fn twice(n: u32) "
    "-> u32 { bump(n) + bump(n) - 2 }\n";

// Runs the generator directly, without a server, so a test can make the index exactly when it
// wants and compare a refresh with it. What the generator prints goes to a local string and is
// dropped. A failed ASSERT here leaves only this helper: called from SetUp it keeps the test body
// from running, but called from a test body it lets that body go on.
void generate_index(const fs::path& root) {
  std::string printed;
  lorvex::Output out(printed);
  lorvex::GenerateOptions options;
  options.purpose = "A tiny counter";
  auto made = lorvex::generate_map(out, root, root / "LORVEX.md", options, false);
  ASSERT_TRUE(made) << made.error().text();
}

// Each test gets a repository of its own with an index that matches its sources. A test then edits
// the tree through `repo_` and watches what the next call to a server does about it.
class McpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("Cargo.toml", "[package]\nname = \"counter\"\nversion = \"0.1.0\"\n");
    repo_.write("src/lib.rs", kLib);
    repo_.write("src/util.rs", "/// Says hello.\npub fn greet() -> &'static str { \"hi\" }\n");
    // The commit has to come before the index is made. The worktree test checks out this commit
    // and needs it to hold the sources but no `.lorvex` folder.
    repo_.git({"add", "-A"});
    repo_.git({"commit", "-qm", "counter"});
    generate_index(root());
  }

  const fs::path& root() const { return repo_.path(); }

  // Every use builds a new server, which remembers nothing from earlier calls. A test about what a
  // server keeps between calls must hold one in a variable instead of calling this again.
  mcp_dravel::SharedServer server(bool hub = false, lorvex::mcp::ToolReach reach = {}) const {
    return mcp_dravel::into_shared_server(lorvex::mcp::build_mcp_server(root().string(), hub, reach));
  }

  // Sends one message as a line of JSON text and parses the answer back, so both pass through
  // their written form. The id can stay 1 because each call waits for its own reply. The check is
  // an EXPECT because gtest's fatal assertions need a function returning void; with no reply the
  // result is a null value.
  static Json request(const mcp_dravel::SharedServer& s, const std::string& method, Json params = Json::object()) {
    Json line{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", std::move(params)}};
    auto reply = mcp_dravel::handle_request_line(s, line.dump());
    EXPECT_TRUE(reply.has_value());
    return reply ? Json::parse(*reply) : Json();
  }

  // The text of a successful call, or "ERROR <code>: <message>".
  static std::string call(const mcp_dravel::SharedServer& s, const std::string& tool, Json arguments) {
    // A tool's failure comes back as a JSON-RPC error, not as a result, so it is turned into text
    // here. This lets a test compare successes and failures alike as strings, and tell them apart
    // by the "ERROR" prefix.
    Json reply = request(s, "tools/call", Json{{"name", tool}, {"arguments", std::move(arguments)}});
    if (reply.contains("error"))
      return "ERROR " + std::to_string(reply["error"]["code"].get<int>()) + ": " +
             reply["error"]["message"].get<std::string>();
    return reply["result"]["content"][0]["text"].get<std::string>();
  }

  testkit::TempRepo repo_;
};

TEST_F(McpServerTest, ListsTheToolsInRegistryOrderWithTheirClassesAndExactSchemas) {
  Json tools = request(server(), "tools/list")["result"]["tools"];
  // The count is exact, so a tool added or removed must be reflected here, and in `writers` or
  // `destructive` below when its annotations call for it.
  ASSERT_EQ(tools.size(), 33u);
  EXPECT_EQ(tools.front()["name"], "lorvex_brief");
  EXPECT_EQ(tools.back()["name"], "lorvex_override_cat");
  std::vector<std::string> writers, destructive;
  std::map<std::string, Json> by_name;
  for (const Json& t : tools) {
    const std::string name = t["name"];
    // `readOnlyHint` must be present on each tool, since reading a missing one as a bool throws.
    // `destructiveHint` may be left out and then counts as false.
    if (!t["annotations"]["readOnlyHint"].get<bool>()) writers.push_back(name);
    if (t["annotations"].value("destructiveHint", false)) destructive.push_back(name);
    by_name[name] = t;
  }
  // override cat appends to the session audit: not offered as read-only.
  EXPECT_EQ(writers, (std::vector<std::string>{"lorvex_architecture_generate", "lorvex_gaps", "lorvex_generate",
                                               "lorvex_override_cat"}));
  EXPECT_EQ(destructive, std::vector<std::string>{"lorvex_generate"});

  // Schemas are compared as their dumped text, so the keys must be written here in sorted order. A
  // tool without arguments still has to state an empty "required" list and refuse additional
  // properties.
  EXPECT_EQ(by_name["lorvex_brief"]["inputSchema"].dump(),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
  EXPECT_EQ(by_name["lorvex_read"]["inputSchema"]["required"].dump(), R"(["file","symbol"])");
  EXPECT_EQ(by_name["lorvex_path"]["inputSchema"]["required"].dump(), R"(["from","to"])");
  EXPECT_EQ(by_name["lorvex_tree"]["inputSchema"]["properties"]["depth"].dump(),
            R"j({"description":"Tree depth (default 1)","minimum":1,"type":"integer"})j");
  // The depth is text here and an integer for lorvex_tree, because callers also accepts the word
  // 'all' beside a positive number.
  EXPECT_EQ(by_name["lorvex_callers"]["inputSchema"]["properties"]["depth"]["type"], "string");
  EXPECT_EQ(by_name["lorvex_concat"]["inputSchema"]["properties"]["paths"].dump(),
            R"({"description":"File paths to concatenate","items":{"type":"string"},"minItems":1,"type":"array"})");
  // Joining the keys pins the whole set at once: an extra, missing or renamed property changes the
  // string. Each key is followed by a space, hence the one at the end of the expected text.
  std::string grep_keys;
  for (const auto& [key, value] : by_name["lorvex_grep"]["inputSchema"]["properties"].items()) grep_keys += key + " ";
  EXPECT_EQ(grep_keys, "include_all include_config include_generated include_tests include_vendor pattern root ");
  EXPECT_NE(by_name["lorvex_architecture_data"]["description"].get<std::string>().find("renderer- neutral"),
            std::string::npos);
  EXPECT_FALSE(by_name["lorvex_install_protocol"]["inputSchema"]["properties"].contains("root"));
  EXPECT_TRUE(by_name["lorvex_summary"]["inputSchema"]["properties"].contains("root"));

  Json init = request(server(), "initialize",
                      Json{{"protocolVersion", "2025-06-18"},
                           {"capabilities", Json::object()},
                           {"clientInfo", Json{{"name", "t"}, {"version", "1"}}}});
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "lorvex");
  EXPECT_EQ(init["result"]["serverInfo"]["version"], lorvex::mcp::server_version());
  EXPECT_EQ(init["result"]["instructions"], std::string(lorvex::mcp::server_instructions()));
  // Pins the length in bytes. The comparison above only shows that the server sends what the
  // function returns, so without this line an accidental change to the wording would pass.
  EXPECT_EQ(lorvex::mcp::server_instructions().size(), 1339u);
}

TEST_F(McpServerTest, ArgumentsAreReadAsTheToolsPromise) {
  auto s = server();
  // One call and what it must answer. Whether `expected` begins with "ERROR" decides how the
  // answer is compared with it, so a success text must not begin with that word.
  struct Case {
    std::string name;
    std::string tool;
    Json arguments;
    std::string expected;  // the whole error, or a text the answer holds
  };
  // Besides the wording, the cases fix how text is read. " Execution " is reported as 'Execution',
  // trimmed but with its case kept, while the profile " Loud " is reported as 'loud'. A root of 7
  // is not a string and counts as not given. Where two arguments are wrong, as in an empty
  // lorvex_read or lorvex_path call, the error names the first one.
  const std::vector<Case> cases = {
      {"blank required text", "lorvex_context", {{"task", "   "}}, "ERROR -32602: field 'task' must not be empty"},
      {"required text of another type", "lorvex_find", {{"query", 42}}, "ERROR -32602: missing required field 'query'"},
      {"cat without file or region", "lorvex_cat", {{"symbol", "bump"}}, "ERROR -32602: provide either 'file' or 'region'"},
      {"cat with a blank file", "lorvex_cat", {{"file", "  "}}, "ERROR -32602: provide either 'file' or 'region'"},
      {"read checks file first", "lorvex_read", Json::object(), "ERROR -32602: missing required field 'file'"},
      {"read then symbol", "lorvex_read", {{"file", "src/lib.rs"}, {"symbol", ""}},
       "ERROR -32602: field 'symbol' must not be empty"},
      {"paths empty", "lorvex_preview", {{"paths", Json::array()}}, "ERROR -32602: 'paths' must not be empty"},
      {"paths a string", "lorvex_concat", {{"paths", "src/lib.rs"}},
       "ERROR -32602: field 'paths' must be an array of strings"},
      {"paths with a blank entry", "lorvex_preview", {{"paths", {"src/lib.rs", " "}}},
       "ERROR -32602: every entry in 'paths' must be a non-empty string"},
      {"path needs from first", "lorvex_path", Json::object(), "ERROR -32602: missing required field 'from'"},
      {"callers depth zero", "lorvex_callers", {{"symbol", "bump"}, {"depth", "0"}},
       "ERROR -32602: --depth must be a positive integer or 'all', got '0'"},
      {"trace mode is case-sensitive", "lorvex_trace", {{"entry", "src/lib.rs"}, {"mode", " Execution "}},
       "ERROR -32602: Unknown trace mode 'Execution'. Valid modes: dependency, execution"},
      {"print profile trimmed and lower-cased", "lorvex_architecture_print", {{"profile", " Loud "}},
       "ERROR -32602: unsupported architecture profile 'loud' \xE2\x80\x94 expected ai, human, or reference"},
      {"check without a bundle", "lorvex_architecture_check", Json::object(),
       "ERROR -32602: failed to read architecture manifest "},
      {"a command's own failure", "lorvex_where", {{"symbol", "nowhere"}},
       "ERROR -32602: symbol 'nowhere' not found in index"},
      {"root given as a number runs on the default root", "lorvex_where", {{"symbol", "bump"}, {"root", 7}}, "src/lib.rs:2"},
      {"cat with file padded", "lorvex_cat", {{"file", "  src/lib.rs "}, {"source", "true"}}, "Exports: bump, twice\n"},
      {"cat source appends the live file", "lorvex_cat", {{"file", "src/lib.rs"}, {"source", true}},
       "---\n" + std::string(kLib)},
      {"concat prints its headers", "lorvex_concat", {{"paths", {"src/util.rs"}}}, "==> src/util.rs <=="},
      {"tree ignores extra keys", "lorvex_tree", {{"depth", 2}, {"colour", "blue"}}, "util.rs   Says hello."},
      {"brief needs nothing", "lorvex_brief", Json::object(), "# lorvex navigation protocol"},
      {"install protocol", "lorvex_install_protocol", Json::object(), "<!-- BEGIN LORVEX NAVIGATION LADDER -->"},
      {"data never asks for --json", "lorvex_architecture_data", Json::object(), "lorvex-architecture/1"},
      {"chapters", "lorvex_chapters", {{"subsystem", "  "}}, "lorvex-chapters/1"},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    const std::string answer = call(s, c.tool, c.arguments);
    if (c.expected.starts_with("ERROR")) {
      // Only as many characters as `expected` has are compared. That lets the manifest case stop
      // after "manifest " and leave out what follows, which depends on the temporary folder.
      EXPECT_EQ(answer.substr(0, c.expected.size()), c.expected);
    } else {
      EXPECT_FALSE(answer.starts_with("ERROR")) << answer;
      EXPECT_NE(answer.find(c.expected), std::string::npos) << answer;
    }
  });
}

TEST(McpToolArguments, CountsAndFlagsReadOnlyTheirOwnJsonTypes) {
  // `depth` has the width of the count itself: eight unsigned bits, so 255 is the largest value a
  // case can expect.
  struct Case {
    Json value;
    std::uint8_t depth;
  };
  // The last argument in the call below, 1, is the fallback. 1000 is held at 255, while 0 and 3
  // pass unchanged. The values -3, 2.5, "2" and null all give 1, and so does 2.0: it is a whole
  // number, but JSON text with a decimal point is read as a floating-point value.
  const std::vector<Case> cases = {{1000, 255}, {-3, 1}, {2.5, 1}, {2.0, 1}, {"2", 1}, {0, 0}, {3, 3}, {nullptr, 1}};
  testkit::for_each_case(cases, [](const Case& c) {
    EXPECT_EQ(lorvex::mcp::count_argument(Json{{"depth", c.value}}, "depth", 1), c.depth) << c.value.dump();
  });
  EXPECT_TRUE(lorvex::mcp::flag_argument(Json{{"clean", true}}, "clean"));
  // Only the JSON value true switches a flag on. The string "true" and the number 1 both leave it
  // off, with no error.
  EXPECT_FALSE(lorvex::mcp::flag_argument(Json{{"clean", "true"}}, "clean"));
  EXPECT_FALSE(lorvex::mcp::flag_argument(Json{{"clean", 1}}, "clean"));
  EXPECT_EQ(lorvex::mcp::optional_text(Json{{"out", "  docs  "}}, "out"), "docs");
  EXPECT_EQ(lorvex::mcp::optional_text(Json{{"out", " \t "}}, "out"), std::nullopt);
  // Required text keeps its surrounding spaces, unlike the optional text above, which is trimmed
  // and counts as absent when nothing is left.
  EXPECT_EQ(*lorvex::mcp::required_string_argument(Json{{"query", " x "}}, "query"), " x ");
}

TEST_F(McpServerTest, AnEditedSourceIsAnsweredFromTheRefreshedIndex) {
  auto s = server();
  // Asked before the edit, this shows that `halve` is unknown, so finding it later can only come
  // from the refresh.
  EXPECT_EQ(call(s, "lorvex_where", {{"symbol", "halve"}}), "ERROR -32602: symbol 'halve' not found in index");
  repo_.write("src/lib.rs", std::string(kLib) + "\n/// Halves the count.\npub fn halve(n: u32) -> u32 { n / 2 }\n");
  // The map serves as a marker. A full generate writes it again and the refresh of single files
  // does not, so its presence after a call tells which of the two ran.
  fs::remove(root() / "LORVEX.md");
  const std::string answer = call(s, "lorvex_where", {{"symbol", "halve"}});
  EXPECT_NE(answer.find("src/lib.rs"), std::string::npos) << answer;
  // One changed file is re-indexed in place: the map is not regenerated.
  EXPECT_FALSE(fs::exists(root() / "LORVEX.md"));
  EXPECT_EQ(lorvex::index_freshness(root()).kind, lorvex::IndexFreshness::Kind::Fresh);

  // A new source file needs the whole generate.
  repo_.write("src/extra.rs", "/// Triples the count.\npub fn thrice(n: u32) -> u32 { n * 3 }\n");
  const std::string added = call(s, "lorvex_where", {{"symbol", "thrice"}});
  EXPECT_NE(added.find("src/extra.rs"), std::string::npos) << added;
  EXPECT_TRUE(fs::exists(root() / "LORVEX.md"));

  // The tools that never refresh leave a stale index alone.
  repo_.write("src/util.rs", "pub fn greet() -> &'static str { \"hello\" }\n");
  // The edit just above has made the index stale. Brief answers without looking at that, so the
  // state must still be Stale afterwards; a tool that refreshes would have left it Fresh.
  EXPECT_FALSE(call(s, "lorvex_brief", Json::object()).starts_with("ERROR"));
  EXPECT_EQ(lorvex::index_freshness(root()).kind, lorvex::IndexFreshness::Kind::Stale);
}

// The whole-project documentation tools read the lists through the tables
// beside the index; without the tables they read the lists whole, and the
// answers are the same.
TEST_F(McpServerTest, TheWholeProjectDocumentationToolsAnswerAsTheListsReadWhole) {
  // `quiet` is public and has no doc comment, which gives the documentation tools something to
  // report. Without it the gaps answer would lack the line checked below.
  repo_.write("src/util.rs", "/// Says hello.\npub fn greet() -> &'static str { \"hi\" }\n\npub fn quiet() {}\n");
  repo_.git({"commit", "-qam", "quiet"});
  generate_index(root());
  const std::vector<std::pair<std::string, Json>> calls{
      {"lorvex_docs", Json::object()},         {"lorvex_docs", {{"json", true}}},
      {"lorvex_docs", {{"check", true}}},      {"lorvex_docs", {{"undocumented", true}}},
      {"lorvex_gaps", Json::object()},         {"lorvex_chapters", Json::object()}};
  // A new server for each round keeps the second from answering out of what the first one had
  // read.
  auto answers = [&] {
    auto s = server();
    std::string all;
    for (const auto& [tool, arguments] : calls) all += tool + "\n" + call(s, tool, arguments) + "\n";
    return all;
  };
  // This round has to run while the tables are still there, since it is the reference for the
  // round after their removal. The two texts checked next show that it holds real findings, so
  // that equal answers are not merely equally empty.
  const std::string through_tables = answers();
  EXPECT_NE(through_tables.find("P2 [public-symbol-doc] src/util.rs::quiet - missing doc comment"), std::string::npos)
      << through_tables;
  EXPECT_NE(through_tables.find("### quiet (fn)\n"), std::string::npos) << through_tables;
  for (const char* table : {"lookup.bin", "doc_health.json"}) fs::remove(root() / ".lorvex" / table);
  EXPECT_EQ(answers(), through_tables);
  // If a call had written the table again, later calls in the round could have read through it,
  // and the comparison above would say nothing about reading the lists whole.
  EXPECT_FALSE(fs::exists(root() / ".lorvex" / "lookup.bin")) << "answered through a table made again";
}

// A method is read by its type's name and its own: a bare `__init__` or
// `new` is the first class's.
TEST_F(McpServerTest, ReadTakesAMethodNamedWithItsType) {
  repo_.write("src/shapes.py",
              "class Square:\n    def __init__(self, side):\n        self.side = side\n\n\n"
              "class Circle:\n    def __init__(self, radius):\n        self.radius = radius\n");
  repo_.write("src/line.rs",
              "pub struct Point;\nimpl Point {\n    pub fn new() -> Point { Point }\n}\n"
              "pub struct Line;\nimpl Line {\n    pub fn new() -> Line { Line }\n}\n");
  auto s = server();
  const std::string square = "// src/shapes.py:2-3\n    def __init__(self, side):\n        self.side = side\n";
  const std::string circle = "// src/shapes.py:7-8\n    def __init__(self, radius):\n        self.radius = radius\n";
  const std::string line = "// src/line.rs:7-7\n    pub fn new() -> Line { Line }\n";
  // The last two cases keep a miss a miss: a known type with an unknown method, and an unknown
  // type with a known method, are both refused instead of falling back to the bare name. The error
  // lists bare names, so `__init__` appears twice, once for each class.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"src/shapes.py", "__init__", square},
      {"src/shapes.py", "Circle.__init__", circle},
      {"src/shapes.py", "Square.__init__", square},
      {"src/line.rs", "Line::new", line},
      {"src/line.rs", "crate::Line::new", line},
      {"src/shapes.py", "Circle.area",
       "ERROR -32602: symbol 'Circle.area' not found in live parse of src/shapes.py. Available: __init__, __init__, "
       "Square, Circle"},
      {"src/shapes.py", "Oval.__init__",
       "ERROR -32602: symbol 'Oval.__init__' not found in live parse of src/shapes.py. Available: __init__, __init__, "
       "Square, Circle"},
  };
  // The whole answer is compared here, so a wrong span, an extra line or a changed list of
  // available names fails.
  for (const auto& [file, symbol, expected] : cases)
    EXPECT_EQ(call(s, "lorvex_read", {{"file", file}, {"symbol", symbol}}), expected) << symbol;
}

// A warm server spares the check of the tree while nothing changed, so
// each kind of change made beside it must still reach the next answer:
// wherever in the tree it is made, in folders made or renamed after the
// server first looked, through the configuration that chooses the walked
// folders, and to the index itself.
TEST_F(McpServerTest, AWarmServerAnswersEachChangeMadeBesideIt) {
  auto s = server();
  auto where = [&](const std::string& symbol) { return call(s, "lorvex_where", {{"symbol", symbol}}); };
  // This call makes the server look at the tree once before any change. Without it the first case
  // would meet a server that had nothing to remember.
  ASSERT_FALSE(where("bump").starts_with("ERROR"));
  // Kept beside the root, not inside it, so that the copy is not itself a change in the tree the
  // server watches.
  const fs::path saved = root().parent_path() / "saved-index";
  // `change` runs first and `symbol` is asked for after it. An empty `in` means the symbol must
  // not be found.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string symbol;  // found after the change ...
    std::string in;      // ... in this file ("" when it must not be found)
  };
  // The cases run in order on one tree and one server, and later ones build on earlier ones. For
  // example, `deepest` is written under src/deep/er and is then expected under src/moved/er, where
  // only the folder's name has changed. Reordering or dropping a case breaks those after it.
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, "bump", "src/lib.rs"},
      {"a file rewritten in place",
       [&] { repo_.write("src/lib.rs", std::string(kLib) + "pub fn halve(n: u32) -> u32 { n / 2 }\n"); }, "halve",
       "src/lib.rs"},
      {"a file in folders made since",
       [&] { repo_.write("src/deep/er/more.rs", "pub fn deeper() {}\n"); }, "deeper", "src/deep/er/more.rs"},
      {"a file rewritten in such a folder",
       [&] { repo_.write("src/deep/er/more.rs", "pub fn deepest() {}\n"); }, "deepest", "src/deep/er/more.rs"},
      {"a folder renamed",
       [&] { fs::rename(root() / "src" / "deep", root() / "src" / "moved"); }, "deepest", "src/moved/er/more.rs"},
      {"a file in the renamed folder",
       [&] { repo_.write("src/moved/er/more.rs", "pub fn moved_on() {}\n"); }, "moved_on", "src/moved/er/more.rs"},
      {"a file removed", [&] { fs::remove(root() / "src" / "moved" / "er" / "more.rs"); }, "moved_on", ""},
      {"a folder the configuration leaves out", [&] { repo_.write("build/gen.rs", "pub fn generated() {}\n"); },
       "generated", ""},
      {"the configuration now walks it",
       [&] { repo_.write(".lorvex.toml", "exclude_dirs = [\"target\"]\n"); }, "generated", "build/gen.rs"},
      {"a file in the folder it walks now",
       [&] { repo_.write("build/gen.rs", "pub fn regenerated() {}\n"); }, "regenerated", "build/gen.rs"},
      {"the index put back as it was before",
       [&] {
         // The copy is taken before `greet_again` exists. The call two lines below brings the live
         // index and the server's memory up to date, and then the old index is put back over it.
         // The sources have not changed since that call, so a server that watched only them would
         // answer from an index without `greet_again`.
         fs::copy(root() / ".lorvex", saved, fs::copy_options::recursive);
         repo_.write("src/util.rs", "pub fn greet_again() {}\n");
         EXPECT_FALSE(where("greet_again").starts_with("ERROR"));
         // Copied back over the files in place: the folder stays.
         fs::copy(saved, root() / ".lorvex", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
         fs::remove_all(saved);
       },
       "greet_again", "src/util.rs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // Asked twice: the second call, with nothing changed between, gives
    // the same answer.
    for (int round = 0; round < 2; ++round) {
      const std::string answer = where(c.symbol);
      if (c.in.empty())
        EXPECT_TRUE(answer.starts_with("ERROR")) << answer;
      else
        EXPECT_NE(answer.find(c.in), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(lorvex::index_freshness(root()).kind, lorvex::IndexFreshness::Kind::Fresh);
}

// What a refresh rewrites is what a clean run would write there: the
// edited file's hash, and its entries (moved to the end of symbols.json,
// without call links) beside the other files' entries in their order. A second refresh finds the
// entries by the spans the first one kept and still gives the same.
TEST_F(McpServerTest, ARefreshedIndexIsACleanRunsWhereTheRefreshRewritesIt) {
  auto s = server();
  auto read_json = [&](const std::string& file) { return Json::parse(repo_.dir().read("work/.lorvex/" + file)); };
  // Takes the new text of src/util.rs, lets a call refresh the index, and then compares the result
  // with a full run over the same sources.
  auto refreshed_like_clean = [&](const std::string& util) {
    repo_.write("src/util.rs", util);
    EXPECT_FALSE(call(s, "lorvex_where", {{"symbol", "greet"}}).starts_with("ERROR"));
    // Both files must be read before the next line, which overwrites them with the clean run's
    // version.
    const Json symbols = read_json("symbols.json"), hashes = read_json("project.json")["file_hashes"];
    generate_index(root());
    const Json clean = read_json("symbols.json");
    EXPECT_EQ(hashes, read_json("project.json")["file_hashes"]);
    // Builds the expected order from the clean list: entries of other files keep their places and
    // those of src/util.rs go to the end. With clean entries [lib, util, lib] the result would be
    // [lib, lib, util].
    Json want = Json::array(), moved = Json::array();
    for (const auto& entry : clean) (entry["file"] == "src/util.rs" ? moved : want).push_back(entry);
    for (const auto& entry : moved) want.push_back(entry);
    EXPECT_EQ(symbols, want);
  };
  // Starts from the index made by SetUp and ends with a newly generated one, so the two refreshes
  // that follow begin from a clean state.
  refreshed_like_clean("/// Says hello.\npub fn greet() -> &'static str { \"hi\" }\n/// Waves.\npub fn wave() {}\n");
  // Refreshed twice without a generate between: the second refresh reads
  // the first one's spans.
  repo_.write("src/lib.rs", std::string(kLib) + "/// Halves the count.\npub fn halve(n: u32) -> u32 { n / 2 }\n");
  // The call between the two edits is what makes them separate refreshes. Without it, one refresh
  // would take both files together and the spans kept by the first would not be used.
  EXPECT_FALSE(call(s, "lorvex_where", {{"symbol", "halve"}}).starts_with("ERROR"));
  repo_.write("src/util.rs", "/// Says hi.\npub fn greet() -> &'static str { \"hi\" }\n");
  EXPECT_FALSE(call(s, "lorvex_where", {{"symbol", "greet"}}).starts_with("ERROR"));
  Json twice = read_json("symbols.json");
  generate_index(root());
  // Three groups, because the files were refreshed one after the other: src/lib.rs moved to the
  // end first, then src/util.rs moved behind it. The expected list is therefore the other entries,
  // then lib, then util.
  Json want = Json::array(), lib = Json::array(), util = Json::array();
  for (const auto& entry : read_json("symbols.json"))
    (entry["file"] == "src/util.rs" ? util : entry["file"] == "src/lib.rs" ? lib : want).push_back(entry);
  // A refreshed file's entries are extracted alone, without the call links
  // a whole run adds.
  for (auto entry : lib) {
    // `twice` calls `bump`, so a whole run links the two and the refreshed entries do not.
    // Emptying both lists makes them comparable. The entries of src/util.rs are compared as they
    // stand.
    entry["callers"] = Json::array();
    entry["callees"] = Json::array();
    want.push_back(entry);
  }
  for (const auto& entry : util) want.push_back(entry);
  EXPECT_EQ(twice, want);
}

// The refresh leaves files.json as it was: a file whose leading comment
// changed keeps its recorded description, which the reading tools label
// "[proposed]" since it no longer matches the live file, until the next
// generate records the new one as "[authored]".
TEST_F(McpServerTest, AnEditedDescriptionStaysRecordedAndIsProposedUntilTheNextGenerate) {
  // The leading newline leaves a blank line between the file's own comment and the doc comment of
  // `greet`. Only the file's comment changes in this test.
  const std::string greet = "\n/// Says hello.\npub fn greet() -> &'static str { \"hi\" }\n";
  repo_.write("src/util.rs", "//! Greets people.\n" + greet);
  generate_index(root());
  auto s = server();
  // Only the first line of the answer matters: it carries the role, the label and the description.
  auto head = [&] {
    const std::string answer = call(s, "lorvex_cat", {{"file", "src/util.rs"}});
    return answer.substr(0, answer.find('\n'));
  };
  EXPECT_EQ(head(), "[ROLE:utility] util.rs [authored] \xE2\x80\x94 Greets people.");
  // Kept as raw text and compared byte for byte after the refresh, so even a rewrite with equal
  // meaning but another layout would be noticed.
  const std::string files = repo_.dir().read("work/.lorvex/files.json");
  repo_.write("src/util.rs", "//! Waves at everyone.\n" + greet);
  EXPECT_EQ(head(), "[ROLE:utility] util.rs [proposed] \xE2\x80\x94 Greets people.");
  // A description that lags behind does not make the index stale. A maintainer cannot use
  // freshness to tell whether files.json holds the current words.
  EXPECT_EQ(lorvex::index_freshness(root()).kind, lorvex::IndexFreshness::Kind::Fresh);
  EXPECT_EQ(repo_.dir().read("work/.lorvex/files.json"), files);
  generate_index(root());
  EXPECT_EQ(head(), "[ROLE:utility] util.rs [authored] \xE2\x80\x94 Waves at everyone.");
}

TEST_F(McpServerTest, AFailedIncrementalRefreshFallsBackToTheFullOneAndABrokenIndexIsRegenerated) {
  auto s = server();
  repo_.write("src/lib.rs", std::string(kLib) + "pub fn halve(n: u32) -> u32 { n / 2 }\n");
  // A single edited file would normally be refreshed in place, but that needs a readable
  // symbols.json. With this text in it, the call can answer only after the list has been made
  // anew, which the `accept` check below confirms.
  repo_.write(".lorvex/symbols.json", "not json");
  EXPECT_NE(call(s, "lorvex_where", {{"symbol", "halve"}}).find("src/lib.rs"), std::string::npos);
  EXPECT_TRUE(core::Json::accept(repo_.dir().read("work/.lorvex/symbols.json")));

  // A lone brace is not complete JSON, so the index cannot be judged file by file. The state is
  // NeedsFull, not Stale, although no source has changed since the last call.
  repo_.write(".lorvex/project.json", "{");
  EXPECT_EQ(lorvex::index_freshness(root()).kind, lorvex::IndexFreshness::Kind::NeedsFull);
  EXPECT_NE(call(s, "lorvex_where", {{"symbol", "greet"}}).find("src/util.rs"), std::string::npos);
  EXPECT_EQ(lorvex::index_freshness(root()).kind, lorvex::IndexFreshness::Kind::Fresh);
}

// The purpose given to lorvex_generate outlives the refresh before a later
// call, which a README's first paragraph never replaces.
TEST_F(McpServerTest, TheRefreshKeepsThePurposeTheIndexWasGeneratedWith) {
  // The fixture has no README, so this adds a paragraph that could be mistaken for a purpose. The
  // purpose given next must also replace "A tiny counter" from SetUp.
  repo_.write("README.md", "# Counter\n\nA paragraph that is not the purpose.\n");
  auto s = server();
  ASSERT_FALSE(call(s, "lorvex_generate", {{"purpose", "Counts on demand"}}).starts_with("ERROR")) << "generate";
  auto purpose = [&] {
    auto project = core::json_from_text<lorvex::ProjectIndex>(repo_.dir().read("work/.lorvex/project.json"));
    // An unreadable file gives a word that matches no purpose, so the comparison fails with a
    // clear value instead of reading through an empty result.
    return project ? project->one_liner : std::string("unreadable");
  };
  EXPECT_EQ(purpose(), "Counts on demand");
  // New source files call for a full generate, the path on which a purpose could be lost, since
  // the index is then written from the start.
  for (int i = 0; i < 11; ++i) repo_.write("src/m" + std::to_string(i) + ".rs", "pub fn f" + std::to_string(i) + "() {}\n");
  EXPECT_NE(call(s, "lorvex_where", {{"symbol", "f10"}}).find("src/m10.rs"), std::string::npos);
  EXPECT_EQ(purpose(), "Counts on demand");
  // This wipes the purpose out of project.json as well. That it is still there after the
  // regeneration shows that it does not depend on that file being readable.
  repo_.write(".lorvex/project.json", "{");
  EXPECT_NE(call(s, "lorvex_where", {{"symbol", "f3"}}).find("src/m3.rs"), std::string::npos);
  EXPECT_EQ(purpose(), "Counts on demand");
}

TEST_F(McpServerTest, ElevenChangedFilesAreAFullRegenerationAndTenAreNot) {
  for (int i = 0; i < 11; ++i) repo_.write("src/m" + std::to_string(i) + ".rs", "pub fn f" + std::to_string(i) + "() {}\n");
  // The eleven files must be in the index before they are touched. Otherwise they would count as
  // new, and new files lead to a full generate whatever their number.
  generate_index(root());
  // Rewrites m0 up to m(count-1), adding one function to each. The suffix gives each round new
  // content and new names: touch(10, "a") ends with `g9a` in m9.rs, and touch(11, "b") ends with
  // `g10b` in m10.rs.
  auto touch = [&](int count, const std::string& suffix) {
    for (int i = 0; i < count; ++i)
      repo_.write("src/m" + std::to_string(i) + ".rs",
                  "pub fn f" + std::to_string(i) + "() {}\npub fn g" + std::to_string(i) + suffix + "() {}\n");
  };
  auto s = server();
  touch(10, "a");
  fs::remove(root() / "LORVEX.md");
  EXPECT_NE(call(s, "lorvex_where", {{"symbol", "g9a"}}).find("src/m9.rs"), std::string::npos);
  EXPECT_FALSE(fs::exists(root() / "LORVEX.md"));
  // The call above has already taken in the first ten edits, so this round alone decides the
  // number: eleven changed files, one over the limit. The map removed earlier comes back.
  touch(11, "b");
  EXPECT_NE(call(s, "lorvex_where", {{"symbol", "g10b"}}).find("src/m10.rs"), std::string::npos);
  EXPECT_TRUE(fs::exists(root() / "LORVEX.md"));
}

TEST_F(McpServerTest, TwoCallsOnOneRootAfterAnEditBothAnswerFromTheNewIndex) {
  auto s = server();
  // Both files change before either thread starts, and each thread asks about a different one.
  // Whichever call refreshes, the other must wait for the result or find it done, and not answer
  // from the old index.
  repo_.write("src/lib.rs", std::string(kLib) + "\npub fn halve(n: u32) -> u32 { n / 2 }\n");
  repo_.write("src/util.rs", "pub fn greet() -> &'static str { \"hi\" }\npub fn wave() {}\n");
  std::string first, second;
  // Each thread writes only its own string, and the strings are read after both joins, so the test
  // needs no lock of its own.
  std::thread a([&] { first = call(s, "lorvex_where", {{"symbol", "halve"}}); });
  std::thread b([&] { second = call(s, "lorvex_where", {{"symbol", "wave"}}); });
  a.join();
  b.join();
  EXPECT_NE(first.find("src/lib.rs"), std::string::npos) << first;
  EXPECT_NE(second.find("src/util.rs"), std::string::npos) << second;
  EXPECT_EQ(second.find("halve"), std::string::npos) << "each call gets its own output";
  EXPECT_EQ(lorvex::index_freshness(root()).kind, lorvex::IndexFreshness::Kind::Fresh);
}

TEST_F(McpServerTest, TheHubNeedsAnAbsoluteExistingRootButTheBriefDoesNot) {
  auto hub = server(true);
  const std::string missing = "ERROR -32602: " + std::string(lorvex::mcp::kHubRootMissing);
  const std::string invalid = "ERROR -32602: " + std::string(lorvex::mcp::kHubRootInvalid);
  // The hub was built with a root of its own, yet it does not fall back on it: a call without a
  // root is refused, and so is one with a blank root.
  EXPECT_EQ(call(hub, "lorvex_summary", Json::object()), missing);
  EXPECT_EQ(call(hub, "lorvex_install_protocol", {{"root", "  "}}), missing);
  // A relative path and an absolute one that does not exist share one error, distinct from the
  // error for a missing root.
  EXPECT_EQ(call(hub, "lorvex_summary", {{"root", "relative/dir"}}), invalid);
  EXPECT_EQ(call(hub, "lorvex_summary", {{"root", (root() / "absent").string()}}), invalid);
  EXPECT_FALSE(call(hub, "lorvex_brief", Json::object()).starts_with("ERROR"));
  const std::string tree = call(hub, "lorvex_tree", {{"root", root().string()}});
  EXPECT_FALSE(tree.starts_with("ERROR")) << tree;
  // Over standard input and output the default root serves.
  EXPECT_FALSE(call(server(), "lorvex_summary", Json::object()).starts_with("ERROR"));
}

TEST_F(McpServerTest, ToolsStayInsideTheirRootAndNeverHandOutTokens) {
  testkit::TempDir elsewhere("lorvex-outside");
  const fs::path outside = elsewhere.write("notes.txt", "private notes\n");
  // This file lies inside the root, so the rule about outside paths does not cover it. It must be
  // refused for what it is.
  repo_.write(".kavel/cache/mcp-owner.json", "{\"token\":\"secret\"}\n");
  auto s = server();
  const std::string escape = call(s, "lorvex_override_cat", {{"file", outside.string()}});
  EXPECT_TRUE(escape.starts_with("ERROR -32602: Failed to read " + outside.string() + ": it lies outside the project root"))
      << escape;
  EXPECT_TRUE(call(s, "lorvex_concat", {{"paths", {outside.string()}}}).starts_with("ERROR -32602: Failed to read"));
  EXPECT_TRUE(call(s, "lorvex_generate", {{"output", outside.parent_path().string() + "/MAP.md"}}).starts_with("ERROR -32602: 'output'"));
  // The error alone would not show that nothing was written, so the target is checked as well. The
  // same goes for the bundle below: "../bundle" would land beside the root.
  EXPECT_FALSE(fs::exists(outside.parent_path() / "MAP.md"));
  EXPECT_TRUE(call(s, "lorvex_architecture_generate", {{"out", "../bundle"}}).starts_with("ERROR -32602: 'out'"));
  EXPECT_TRUE(call(s, "lorvex_validate", {{"file", outside.string()}}).starts_with("ERROR -32602: 'file'"));
  EXPECT_TRUE(call(s, "lorvex_deps", {{"file", "../../x/LORVEX.md"}}).starts_with("ERROR -32602: 'file'"));
  EXPECT_FALSE(fs::exists(root().parent_path() / "bundle"));

  const std::string token = call(s, "lorvex_override_cat", {{"file", ".kavel/cache/mcp-owner.json"}});
  EXPECT_TRUE(token.starts_with("ERROR -32602: Failed to read")) << token;
  EXPECT_EQ(token.find("secret"), std::string::npos);

  // The operator's reach: reads outside the root are allowed (and audited);
  // token files stay closed.
  auto widened = server(false, lorvex::mcp::ToolReach{true});
  // The same call that failed on `s` now returns the file's exact text. The wider reach is a
  // property of the server, set when it is built, not of the call.
  EXPECT_EQ(call(widened, "lorvex_override_cat", {{"file", outside.string()}}), "private notes\n");
  EXPECT_NE(repo_.dir().read("work/.lorvex/session-audit.jsonl"), "");
  EXPECT_TRUE(call(widened, "lorvex_override_cat", {{"file", ".kavel/cache/mcp-owner.json"}}).starts_with("ERROR"));
}

TEST_F(McpServerTest, AWorktreeWithoutAnIndexIsAnsweredFromTheMainOneWithANote) {
  const fs::path linked = repo_.dir().path() / "linked";
  // The new worktree holds the committed sources only. The main index was generated after the
  // commit and never added to git, so the worktree starts without one.
  repo_.git({"worktree", "add", "-q", linked.string()});
  auto s = server();
  const std::string note = lorvex::mcp::borrowed_index_note(root());
  const std::string tree = call(s, "lorvex_tree", {{"root", linked.string()}});
  EXPECT_TRUE(tree.starts_with(note)) << tree;
  EXPECT_FALSE(call(s, "lorvex_where", {{"symbol", "nowhere"}, {"root", linked.string()}}).starts_with("[INDEX"));
  // The borrowed index is never refreshed from the worktree's sources.
  std::ofstream(linked / "src" / "lib.rs", std::ios::app) << "pub fn only_here() {}\n";
  // The function exists in the worktree's file but not in the main index. Finding it would mean
  // that the main index had been rebuilt from another tree's sources.
  EXPECT_TRUE(call(s, "lorvex_where", {{"symbol", "only_here"}, {"root", linked.string()}}).starts_with("ERROR"));
  EXPECT_FALSE(fs::exists(linked / ".lorvex"));
}

TEST_F(McpServerTest, ResourcesListTheMapAndTheIndexFilesThatExist) {
  Json listed = request(server(), "resources/list")["result"]["resources"];
  std::vector<std::string> names;
  for (const Json& r : listed) names.push_back(r["name"]);
  // The order is part of the check: the map first, then the index files.
  EXPECT_EQ(names, (std::vector<std::string>{"LORVEX.md", ".lorvex/project.json", ".lorvex/files.json",
                                             ".lorvex/subsystems.json", ".lorvex/symbols.json", ".lorvex/edges.json",
                                             ".lorvex/quality.json", ".lorvex/style.json"}));
  EXPECT_EQ(listed[0]["uri"], "file://" + (root() / "LORVEX.md").string());
  EXPECT_EQ(listed[0]["mimeType"], "text/markdown");

  testkit::TempDir bare("lorvex-bare");
  // A folder without an index is a valid root. Asking for the list gives an empty one, with no
  // error.
  auto empty = mcp_dravel::into_shared_server(lorvex::mcp::build_mcp_server(bare.path().string(), false));
  EXPECT_TRUE(request(empty, "resources/list")["result"]["resources"].empty());
}

TEST_F(McpServerTest, TheArchitectureCheckWordsEachOutcome) {
  auto s = server();
  EXPECT_NE(call(s, "lorvex_architecture_generate", Json::object()).find("architecture document(s) to"),
            std::string::npos);
  const std::string fresh = call(s, "lorvex_architecture_check", Json::object());
  // The bundle has just been written, so the check must pass. The health report is only advisory
  // here: its findings do not turn the answer into an error.
  EXPECT_TRUE(fresh.starts_with("Architecture bundle is fresh: ")) << fresh;
  EXPECT_NE(fresh.find("\nDocumentation health (advisory unless a --fail-on-* flag is set):\n"), std::string::npos);
  EXPECT_FALSE(fresh.ends_with("\n"));
  // Overwriting one generated document by hand is enough to make the bundle stale. The check then
  // fails as a tool error, with its reasons given as a list.
  repo_.write("docs/architecture/README.md", "edited\n");
  const std::string stale = call(s, "lorvex_architecture_check", {{"fail_on_unassigned", true}});
  EXPECT_TRUE(stale.starts_with("ERROR -32602: architecture bundle check failed:\n- ")) << stale;
}

}  // namespace
