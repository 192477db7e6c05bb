// The command line as a user meets it: operator gate, help, usage errors,
// exit codes and the --json envelope, all through the built binary.
#include <gtest/gtest.h>

#include "cli/command_line.hpp"
#include "cli/startup.hpp"
#include "tests/run.hpp"

namespace {

using lorvex_test::run_lorvex;
using Env = std::map<std::string, std::optional<std::string>>;

// An entry holding a string sets that variable for the child process, while one holding nullopt
// stands for the variable being unset, which the gate below treats differently from nothing being
// listed.
const Env kOperator{{"LORVEX_CLI", "1"}};
const Env kUser{{"LORVEX_CLI", std::nullopt}};
// Compared whole against stderr, so the wording, the spacing between the joined literals and the
// final newline all count; any change to the refusal text has to be made here too.
const std::string kRefusal =
    "lorvex: this command requires operator authorization and is not available here. The supported interface is the "
    "MCP server. To start it now, run `lorvex mcp`; to install the resident hub, run `lorvex serve "
    "--install-service`.\n";

// Each value is judged twice, by the predicate alone and by the built binary, so the two cannot
// drift apart. Matching is exact: "TRUE" passes but "True" does not, and " 1" fails because blanks
// are not trimmed.
TEST(OperatorGate, OnlyExactSwitchValuesMakeAnOperator) {
  struct Case {
    std::optional<std::string> value;
    bool op;
  };
  for (const auto& c : std::vector<Case>{{"1", true}, {"true", true}, {"TRUE", true}, {"True", false},
                                         {"yes", false}, {"0", false}, {"", false}, {" 1", false}, {std::nullopt, false}}) {
    // An unset variable reaches the predicate as a null pointer and an empty one as "", and both
    // must be refused.
    EXPECT_EQ(lorvex::cli::is_operator(c.value ? c.value->c_str() : nullptr), c.op) << c.value.value_or("<unset>");
    // A folder without an index tells the two outcomes apart: an operator gets past the gate and
    // fails with exit 1 on the missing index, anyone else stops at the gate with exit 2.
    lorvex_test::TempDir empty;
    auto r = run_lorvex({"tree"}, {{"LORVEX_CLI", c.value}}, empty.path());
    if (c.op) {
      EXPECT_EQ(r.code, 1) << r.err;  // parsed and dispatched; there is no index here
      EXPECT_EQ(r.err, "Error: No index found \xE2\x80\x94 run lorvex generate first\n");
    } else {
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.err, kRefusal);
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST(OperatorGate, HelpListsOnlyServersForNonOperators) {
  auto user = run_lorvex({"--help"}, kUser);
  EXPECT_EQ(user.code, 0);
  // Only the command list is kept, from its heading to the first blank line, so the names are not
  // matched in other help text. If the heading is missing, substr throws and the test fails.
  auto commands = user.out.substr(user.out.find("Commands:"));
  commands = commands.substr(0, commands.find("\n\n"));
  EXPECT_NE(commands.find("  mcp "), std::string::npos);
  EXPECT_NE(commands.find("  serve "), std::string::npos);
  EXPECT_NE(commands.find("  help "), std::string::npos);
  // The cut drops the newline after the last entry, so newlines equal entries: the heading, mcp,
  // serve and help are four lines with three newlines between them.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), '\n'), 3) << commands;

  auto op = run_lorvex({"--help"}, kOperator);
  auto all = op.out.substr(op.out.find("Commands:"));
  all = all.substr(0, all.find("\n\n"));
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 31) << all;  // thirty commands and help
}

// The JSON flag must not open the gate, whether it stands before the command or after it, and the
// refusal stays plain text on stderr with no envelope on stdout.
TEST(OperatorGate, WriteCommandsStayClosedUnderJson) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "generate"}, {"--json", "gaps"}, {"--json", "architecture", "generate"}, {"docs", "--json"}}) {
    auto r = run_lorvex(args, kUser);
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_EQ(r.err, kRefusal);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, ExitCodesOfTheParser) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Numeric limits are tried at their edge: depth 256 is a usage error while 255 further down
  // parses, and port 65536 is one above the highest port. Conflicting switches are given in both
  // orders for serve, since the conflict must not depend on which comes first.
  const std::vector<Case> cases{
      {{}, 2},
      {{"-V"}, 0},
      {{"tree", "--json"}, 2},
      {{"tree", "--depth", "256"}, 2},
      {{"tree", "--depth", "two"}, 2},
      {{"serve", "--port", "65536"}, 2},
      {{"serve", "--install-service", "--uninstall-service"}, 2},
      {{"serve", "--uninstall-service", "--install-service"}, 2},
      {{"mcp", "--port", "1"}, 2},
      {{"concat", "-r", "x", "a.rs"}, 2},
      {{"concat"}, 2},
      {{"concat", "a", "--stdout", "-o", "x"}, 2},
      {{"trace"}, 2},
      {{"read", "f.rs"}, 2},
      {{"read", "f.rs", "g.rs", "--symbol", "x"}, 2},
      {{"find", "two", "words"}, 2},
      {{"install-protocol", "x"}, 2},
      {{"architecture"}, 2},
      {{"override"}, 2},
      {{"architecture", "nope"}, 2},
      {{"architecture", "print", "--out", "x"}, 2},
      {{"override", "cat"}, 2},
      {{"generate", "--chat-stdout", "--chat-output", "x"}, 2},
      {{"style", "--stdout", "--output", "x"}, 2},
      {{"context"}, 2},
      {{"path", "a.rs"}, 2},
      // These parse and reach dispatch, where the query commands report
      // that they are not built yet (exit 1), not a usage error.
      {{"tree", "--depth", "255"}, 1},
      {{"callers", "run", "--depth", "0"}, 1},
      {{"architecture", "data"}, 1},
      {{"docs", "--json"}, 1},
      {{"cat", "--symbol", "x"}, 1},
      {{"grep", "x", "--include-all", "--include-tests"}, 1},
  };
  for (const auto& c : cases) {
    auto r = run_lorvex(c.args, kOperator);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.code, c.code) << joined << "\n" << r.err;
    // A usage error must leave stdout empty, so a caller piping the output never takes an error
    // text for a result.
    if (c.code == 2) {
      EXPECT_EQ(r.out, "") << joined;
    }
  }
  // The version is answered without operator rights, ahead of the gate.
  EXPECT_EQ(run_lorvex({"-V"}, kUser).out, "lorvex 0.6.0\n");
}

TEST(CommandLine, DefaultsAndValuesOfParsedCommands) {
  auto root = lorvex::cli::build_lorvex_cli();
  auto parse = [&](std::vector<std::string> args) {
    auto r = lorvex::cli::parse_command_line(root, args);
    // This check only records a failure; on a parse error the std::get after it throws and ends
    // the test.
    EXPECT_TRUE(std::holds_alternative<lorvex::cli::Cli>(r));
    return std::get<lorvex::cli::Cli>(r);
  };
  auto g = parse({"generate"});
  EXPECT_EQ(g.command.value("root"), ".");
  EXPECT_EQ(g.command.value("format"), "md");
  // An option without a default yields no value at all, unlike root and format above, which are
  // filled in when not given.
  EXPECT_FALSE(g.command.value("output"));
  EXPECT_FALSE(g.command.flag("chat"));
  auto a = parse({"architecture", "manifest", "-r", "sub"});
  EXPECT_EQ(a.command.sub, "manifest");
  EXPECT_EQ(a.command.value("root"), "sub");
  EXPECT_EQ(a.command.value("out"), "docs/architecture");
  EXPECT_EQ(a.command.value("profile"), "ai");
  auto c = parse({"concat", "a.rs", "b.rs", "-s", "-o", "out.txt"});
  EXPECT_EQ(c.command.list("paths"), (std::vector<std::string>{"a.rs", "b.rs"}));
  EXPECT_TRUE(c.command.flag("skeleton"));
  EXPECT_EQ(c.command.value("output"), "out.txt");
  auto j = parse({"--json", "docs"});
  // The flag before the command belongs to the whole command line and leaves the command's own
  // json flag unset.
  EXPECT_TRUE(j.json);
  EXPECT_FALSE(j.command.flag("json"));
  auto cl = parse({"callers", "run"});
  EXPECT_EQ(cl.command.value("depth"), "1");
  EXPECT_EQ(parse({"serve"}).command.value("port"), "7978");
  // For override cat the -r value does not become the command root, which stays "."; for tree the
  // same option does.
  EXPECT_EQ(lorvex::cli::command_root(parse({"override", "cat", "f", "-r", "/x"}).command), ".");
  EXPECT_EQ(lorvex::cli::command_root(parse({"tree", "-r", "/x"}).command), "/x");
}

TEST(JsonEnvelope, EscapesEveryControlCharacterOnOneLine) {
  struct Case {
    std::string text;
    std::string json;
  };
  for (const auto& c : std::vector<Case>{
           {"plain", R"({"lorvex_schema_version":"1","command":"tree","text":"plain"})"},
           {"a\"b\\c", R"({"lorvex_schema_version":"1","command":"tree","text":"a\"b\\c"})"},
           {"\b\t\n\f\r", R"({"lorvex_schema_version":"1","command":"tree","text":"\b\t\n\f\r"})"},
           {std::string("\x01\x1f", 2), R"({"lorvex_schema_version":"1","command":"tree","text":"\u0001\u001f"})"},
           {"caf\xC3\xA9", "{\"lorvex_schema_version\":\"1\",\"command\":\"tree\",\"text\":\"caf\xC3\xA9\"}"},
           // Invalid UTF-8 becomes U+FFFD, so the line stays readable JSON.
           {"a\xFFz", "{\"lorvex_schema_version\":\"1\",\"command\":\"tree\",\"text\":\"a\xEF\xBF\xBDz\"}"},
       })
    EXPECT_EQ(lorvex::cli::serialize_json_envelope("tree", c.text), c.json + "\n");
}

TEST(JsonEnvelope, OperatorGenerateIsWrappedAndRelativeRootResolvedOnce) {
  lorvex_test::TempDir dir;
  lorvex_test::write(dir.path() / "sub" / "a.py", "def a():\n    return 1\n");
  auto r = run_lorvex({"--json", "generate", "-r", "sub", "--purpose", "Demo"}, kOperator, dir.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(R"({"lorvex_schema_version":"1","command":"generate","text":"* Generated )")) << r.out;
  // The command's own final newline appears inside the text as a backslash and an n, and the real
  // newline comes only after the closing brace.
  EXPECT_TRUE(r.out.ends_with("(1 layers, 1 files)\\n\"}\n")) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "sub" / ".lorvex" / "files.json"));
  // Applying the relative root twice, once as working folder and again as a path, would create
  // this nested folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / "sub"));
}

TEST(JsonEnvelope, FailingCommandWritesNoEnvelope) {
  lorvex_test::TempDir empty;
  auto r = run_lorvex({"--json", "tree"}, kUser, empty.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: No index found \xE2\x80\x94 run lorvex generate first\n");
}

// A process exit status keeps only the low eight bits on POSIX, so 300 would arrive as 44 and 256
// as 0, a false success. Values outside that range therefore become 1, while 0 and 7 pass
// unchanged.
TEST(ServerExitCode, OutOfRangeBecomesOne) {
  EXPECT_EQ(lorvex::cli::server_exit_code(7), 7);
  EXPECT_EQ(lorvex::cli::server_exit_code(0), 0);
  EXPECT_EQ(lorvex::cli::server_exit_code(300), 1);
  EXPECT_EQ(lorvex::cli::server_exit_code(-1), 1);
}

}  // namespace
