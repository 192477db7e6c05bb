// Managed instruction blocks and the text-preserving edit of the
// repository's .codex/config.toml.
#include <gtest/gtest.h>

#include <algorithm>

#include "adapters_support.hpp"
#include "mcp_dravel/adapters.hpp"

namespace {

using namespace mcp_dravel::adapters;
using adapters_test::read;
using adapters_test::TempDir;
using adapters_test::write;
namespace fs = std::filesystem;

// Short markers keep the expected texts in the tests readable and show that the plan's own markers
// are used rather than the default ones.
AdapterPlan block_plan(std::optional<std::string> body) {
  AdapterPlan plan;
  plan.instructions = std::move(body);
  plan.block_markers = BlockMarkers{"<!-- k:begin -->", "<!-- k:end -->"};
  return plan;
}

// The golden cases under tests/golden/<group>/<case>/: `before` (absent: no
// file), the plan's input where the group has one, and the file expected
// `after`; every case is run twice, and the second run must not write.
std::vector<fs::path> golden_cases(std::string_view group) {
  std::vector<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(fs::path(KAVEL_TEST_SOURCE_DIR) / "tests" / "golden" / group))
    cases.push_back(entry.path());
  // Directory iteration has no fixed order, so sorting makes failures appear in the same order on
  // each run. The check below stops an empty group from passing without testing anything.
  std::sort(cases.begin(), cases.end());
  EXPECT_FALSE(cases.empty()) << group;
  return cases;
}

TEST(InstructionBlock, GoldenCases) {
  for (const fs::path& golden : golden_cases("instruction_blocks")) {
    const std::string name = golden.filename().string();
    TempDir dir;
    const fs::path path = dir.path() / "AGENTS.md";
    // A case without `before` starts with no AGENTS.md, so it covers creation of the file.
    if (fs::exists(golden / "before")) write(path, read(golden / "before"));
    AdapterPlan plan;
    plan.instructions = read(golden / "body");
    plan.block_markers = BlockMarkers{"<!-- kavel:begin -->", "<!-- kavel:end -->"};
    ASSERT_TRUE(write_instruction_block(plan, path)) << name;
    EXPECT_EQ(read(path), read(golden / "after")) << name;
    // Equal text alone would not reveal a rewrite with the same bytes, so the inode is kept to
    // detect a file that was replaced by the second run.
    auto written = adapters_test::inode(path);
    ASSERT_TRUE(write_instruction_block(plan, path)) << name;
    EXPECT_EQ(read(path), read(golden / "after")) << name << ", second run";
    EXPECT_EQ(adapters_test::inode(path), written) << name << ": the second run writes nothing";
  }
}

TEST(InstructionBlock, DefaultMarkers) {
  TempDir dir;
  // A plan with neither instructions nor markers still writes a block: the empty body leaves one
  // blank line between the default markers.
  ASSERT_TRUE(write_instruction_block(AdapterPlan{}, dir.path() / "CLAUDE.md"));
  EXPECT_EQ(read(dir.path() / "CLAUDE.md"), "<!-- mcp-dravel:begin -->\n\n<!-- mcp-dravel:end -->\n");
}

TEST(InstructionBlock, HalfBlockKeepsUserTextOnLaterRuns) {
  TempDir dir;
  const fs::path path = dir.path() / "CLAUDE.md";
  // A begin marker without its end is not a block, so everything after it belongs to the user. The
  // first run adds a complete block above it; the second must replace only "one" within that block
  // and must not pair a marker with the stray one, which would swallow "mine".
  write(path, "<!-- k:begin -->\nmine\n");
  ASSERT_TRUE(write_instruction_block(block_plan("one"), path));
  ASSERT_TRUE(write_instruction_block(block_plan("two"), path));
  EXPECT_EQ(read(path), "<!-- k:begin -->\ntwo\n<!-- k:end -->\n\n<!-- k:begin -->\nmine\n");
}

TEST(InstructionBlock, BackupKeepsTheFirstContents) {
  TempDir dir;
  const fs::path path = dir.path() / "CLAUDE.md";
  AdapterPlan plan = block_plan("one");
  plan.backup_instruction_files = true;
  // There are no earlier contents to save when the file is new, so no .bak appears even though
  // backups are on.
  ASSERT_TRUE(write_instruction_block(plan, dir.path() / "NEW.md"));
  EXPECT_FALSE(fs::exists(dir.path() / "NEW.md.bak"));

  write(path, "original\n");
  ASSERT_TRUE(write_instruction_block(plan, path));
  EXPECT_EQ(read(dir.path() / "CLAUDE.md.bak"), "original\n");
  // By now the file already holds the block with "one". Saving it again would lose the user's own
  // text, so the backup must still read "original" after this run.
  plan.instructions = "two";
  ASSERT_TRUE(write_instruction_block(plan, path));
  EXPECT_EQ(read(dir.path() / "CLAUDE.md.bak"), "original\n");
  EXPECT_EQ(read(path), "<!-- k:begin -->\ntwo\n<!-- k:end -->\n\noriginal\n");
}

TEST(InstructionBlock, FoldersAreNotCreated) {
  TempDir dir;
  const fs::path path = dir.path() / "missing" / "CLAUDE.md";
  // A missing parent folder is an error for instruction files, whereas write_json_file creates the
  // folders it needs.
  auto written = write_instruction_block(block_plan("x"), path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "failed to write " + path.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(InstructionBlock, UnreadableFileIsNotReplaced) {
  TempDir dir;
  const fs::path path = dir.path() / "CLAUDE.md";
  // The byte 0xE9 starts a multi-byte UTF-8 sequence, but a line feed follows, so the text is
  // invalid. The writer must refuse and leave the bytes as they were, since it cannot carry them
  // over as text.
  write(path, "caf\xe9\n");
  auto written = write_instruction_block(block_plan("x"), path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, path.string() + " could not be read: stream did not contain valid UTF-8");
  EXPECT_EQ(read(path), "caf\xe9\n");
}

// The result is nullopt when no matching header is found, which differs from an empty replacement:
// that one removes the tables.
TEST(ReplaceCodexServerTable, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::string replacement;
    std::optional<std::string> result;
  };
  // In the third case the server table goes together with its "# mine" comment, and the later
  // sub-tables go too, even the indented one. The CRLF becomes LF and the replacement's trailing
  // blank lines shrink to one. The "remove" case keeps kavelx, so a name that merely starts with
  // kavel does not match.
  const std::vector<Case> cases = {
      {"no header", "[other]\na = 1\n", "[mcp_servers.kavel]\n", std::nullopt},
      {"quoted header is not seen", "[mcp_servers.\"kavel\"]\nurl = \"u\"\n", "x", std::nullopt},
      {"replace first, drop the rest",
       "# top\r\n[mcp_servers.kavel]\nurl = \"old\"\n# mine\n\n[other]\nb = 2\n  [mcp_servers.kavel.tools.t]  \n"
       "approval_mode = \"approve\"\n[mcp_servers.kavel.tools.u]\nx = 1\n",
       "[mcp_servers.kavel]\nurl = \"new\"\n\n\n",
       "# top\n[mcp_servers.kavel]\nurl = \"new\"\n\n[other]\nb = 2\n"},
      {"remove", "a = 1\n\n[mcp_servers.kavel]\nurl = \"u\"\n\n[mcp_servers.kavelx]\nurl = \"v\"\n", "",
       "a = 1\n\n[mcp_servers.kavelx]\nurl = \"v\"\n"},
      {"remove everything", "[mcp_servers.kavel]\nurl = \"u\"", "", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_codex_server_table(c.text, "kavel", c.replacement), c.result) << c.name;
}

class CodexRepositoryConfig : public ::testing::Test {
 protected:
  // Only the path is set here; neither the folder nor the file exists until a test writes it.
  void SetUp() override { file_ = dir_.path() / ".codex" / "config.toml"; }
  // Passes on the writer's reason for leaving the file alone, or nullopt when there is none. A
  // hard failure records its message and returns "error", so a comparison with nullopt fails too
  // instead of reading a missing value.
  [[nodiscard]] std::optional<std::string> apply(const AdapterPlan& plan) {
    auto outcome = write_codex_repository_config(plan, dir_.path());
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome ? *outcome : std::optional<std::string>("error");
  }
  TempDir dir_;
  fs::path file_;
};

// The query makes this URL differ from the plain hub address, so tests can tell a full match from
// one that ignores the query.
const std::string kRootUrl = "http://127.0.0.1:7977/mcp?root=%2Fr";

AdapterPlan kavel_plan() {
  return with_server_entry({}, with_tool(with_tool(http_server("kavel", kRootUrl), "kavel_list"), "kavel_show"));
}

// kavel for Codex with two approved tools; lorvex for Claude Code only, so an
// owned lorvex table in the Codex file is removed.
TEST_F(CodexRepositoryConfig, GoldenCases) {
  AdapterPlan plan = kavel_plan();
  plan = with_server_entry(plan, only_host(stdio_server("lorvex", "/opt/lorvex", {"mcp"}), AgentHost::ClaudeCode));
  for (const fs::path& golden : golden_cases("codex_repository")) {
    const std::string name = golden.filename().string();
    // All cases share the fixture's one directory, so the previous case's output must go first, or
    // a case without `before` would start from it.
    fs::remove_all(dir_.path() / ".codex");
    if (fs::exists(golden / "before")) write(file_, read(golden / "before"));
    EXPECT_EQ(apply(plan), std::nullopt) << name;
    EXPECT_EQ(read(file_), read(golden / "after")) << name;
    auto written = adapters_test::inode(file_);
    EXPECT_EQ(apply(plan), std::nullopt) << name;
    EXPECT_EQ(read(file_), read(golden / "after")) << name << ", second run";
    EXPECT_EQ(adapters_test::inode(file_), written) << name << ": the second run writes nothing";
  }
}

TEST_F(CodexRepositoryConfig, ChangedHeaderValueCountsAsCurrent) {
  const std::string text =
      "# keep\n[mcp_servers.kavel]\nurl = \"http://h/mcp\"\n[mcp_servers.kavel.http_headers]\nAuthorization = \"old\"\n";
  write(file_, text);
  // The file has the same URL but the header value "old", while the plan says "new". The entry
  // still counts as current, so the stored value and the "# keep" comment both survive.
  EXPECT_EQ(apply(with_server_entry({}, with_header(http_server("kavel", "http://h/mcp"), "Authorization", "new"))),
            std::nullopt);
  EXPECT_EQ(read(file_), text);
}

TEST_F(CodexRepositoryConfig, QuotedHeaderFormIsNotEdited) {
  // The quoted header with inner spaces is valid TOML for the same server, but the text editor
  // looks for the bare form. The first run therefore leaves this table as it is, with its URL
  // still lacking the query, and only appends the missing tool tables.
  const std::string before = "[ mcp_servers.\"kavel\" ]\nurl = \"http://127.0.0.1:7977/mcp\"\n";
  const std::string after = before +
                            "\n[mcp_servers.kavel.tools.kavel_list]\napproval_mode = \"approve\"\n\n"
                            "[mcp_servers.kavel.tools.kavel_show]\napproval_mode = \"approve\"\n";
  write(file_, before);
  EXPECT_EQ(apply(kavel_plan()), std::nullopt);
  EXPECT_EQ(read(file_), after);
  // Now the editor sees the bare sub-tables and would define the server
  // table twice: the refreshed text fails to read and nothing is written.
  EXPECT_EQ(apply(kavel_plan()), ".codex/config.toml is not parseable TOML");
  EXPECT_EQ(read(file_), after);
}

TEST_F(CodexRepositoryConfig, ReasonsLeaveTheFileAlone) {
  struct Case {
    const char* name;
    std::string before;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"not TOML", "[mcp_servers\n", ".codex/config.toml is not parseable TOML"},
      // Sub-tables cannot be added to an inline table: nothing is written
      // rather than a file Codex cannot read.
      {"inline server table", "mcp_servers = { kavel = { url = \"http://x/other\" } }\n",
       ".codex/config.toml is not parseable TOML"},
      // The editor replaces the sub-table it can see, which would define the
      // quoted server table twice; the refreshed text is checked first.
      {"quoted header with a bare sub-table",
       "[mcp_servers.\"kavel\"]\nurl = \"http://127.0.0.1:7977/mcp\"\n\n[mcp_servers.kavel.tools.kavel_list]\n"
       "approval_mode = \"approve\"\n",
       ".codex/config.toml is not parseable TOML"},
      {"not UTF-8", "a = \"\xff\"\n", ".codex/config.toml could not be read: stream did not contain valid UTF-8"},
  };
  // Each case needs both checks: the right reason, and a file whose bytes did not change.
  for (const auto& c : cases) {
    write(file_, c.before);
    EXPECT_EQ(apply(kavel_plan()), c.reason) << c.name;
    EXPECT_EQ(read(file_), c.before) << c.name;
  }
  // The loop left a .codex folder behind, which must be removed before a plain file can take its
  // name. This reason carries the full path, unlike the ones above.
  fs::remove_all(dir_.path() / ".codex");
  write(dir_.path() / ".codex", "x");
  EXPECT_EQ(apply(kavel_plan()), (dir_.path() / ".codex").string() + " exists but is not a directory; leaving it untouched");
}

TEST_F(CodexRepositoryConfig, NothingForCodexWritesNothing) {
  // The only server is meant for Claude Code, so the Codex writer has nothing to add and must not
  // leave even an empty folder.
  EXPECT_EQ(apply(with_server_entry({}, only_host(http_server("kavel", "u"), AgentHost::ClaudeCode))), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_.path() / ".codex"));
}

}  // namespace
