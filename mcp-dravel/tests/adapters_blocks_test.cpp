// Managed instruction blocks and the text-preserving edit of the
// repository's .codex/config.toml.
#include <gtest/gtest.h>

#include "adapters_support.hpp"
#include "mcp_dravel/adapters.hpp"

namespace {

using namespace mcp_dravel::adapters;
using adapters_test::read;
using adapters_test::TempDir;
using adapters_test::write;
namespace fs = std::filesystem;

AdapterPlan block_plan(std::optional<std::string> body) {
  AdapterPlan plan;
  plan.instructions = std::move(body);
  plan.block_markers = BlockMarkers{"<!-- k:begin -->", "<!-- k:end -->"};
  return plan;
}

TEST(InstructionBlock, Cases) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    std::string body;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, "Use kavel.", "<!-- k:begin -->\nUse kavel.\n<!-- k:end -->\n"},
      {"notes only", "my notes\n", "Use kavel.", "<!-- k:begin -->\nUse kavel.\n<!-- k:end -->\n\nmy notes\n"},
      {"refresh in place", "intro\n<!-- k:begin -->\nold\nbody\n<!-- k:end -->\noutro\r\n", "new",
       "intro\n<!-- k:begin -->\nnew\n<!-- k:end -->\noutro\r\n"},
      {"refresh keeps what follows the end marker", "<!-- k:begin -->\nold\n<!-- k:end --> tail", "new\n",
       "<!-- k:begin -->\nnew\n\n<!-- k:end --> tail"},
      {"stray end marker first", "<!-- k:end -->\n<!-- k:begin -->\nx\n", "b",
       "<!-- k:begin -->\nb\n<!-- k:end -->\n\n<!-- k:end -->\n<!-- k:begin -->\nx\n"},
      {"empty body", std::nullopt, "", "<!-- k:begin -->\n\n<!-- k:end -->\n"},
      {"half block", "<!-- k:begin -->\nmine\n", "b", "<!-- k:begin -->\nb\n<!-- k:end -->\n\n<!-- k:begin -->\nmine\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir.path() / "AGENTS.md";
    if (c.before) write(path, *c.before);
    ASSERT_TRUE(write_instruction_block(block_plan(c.body), path)) << c.name;
    EXPECT_EQ(read(path), c.after) << c.name;
    // A second run finds the block and leaves the file as it is.
    ASSERT_TRUE(write_instruction_block(block_plan(c.body), path)) << c.name;
    EXPECT_EQ(read(path), c.after) << c.name;
  }
}

TEST(InstructionBlock, DefaultMarkers) {
  TempDir dir;
  ASSERT_TRUE(write_instruction_block(AdapterPlan{}, dir.path() / "CLAUDE.md"));
  EXPECT_EQ(read(dir.path() / "CLAUDE.md"), "<!-- mcp-dravel:begin -->\n\n<!-- mcp-dravel:end -->\n");
}

TEST(InstructionBlock, HalfBlockKeepsUserTextOnLaterRuns) {
  TempDir dir;
  const fs::path path = dir.path() / "CLAUDE.md";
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
  ASSERT_TRUE(write_instruction_block(plan, dir.path() / "NEW.md"));
  EXPECT_FALSE(fs::exists(dir.path() / "NEW.md.bak"));

  write(path, "original\n");
  ASSERT_TRUE(write_instruction_block(plan, path));
  EXPECT_EQ(read(dir.path() / "CLAUDE.md.bak"), "original\n");
  plan.instructions = "two";
  ASSERT_TRUE(write_instruction_block(plan, path));
  EXPECT_EQ(read(dir.path() / "CLAUDE.md.bak"), "original\n");
  EXPECT_EQ(read(path), "<!-- k:begin -->\ntwo\n<!-- k:end -->\n\noriginal\n");
}

TEST(InstructionBlock, FoldersAreNotCreated) {
  TempDir dir;
  const fs::path path = dir.path() / "missing" / "CLAUDE.md";
  auto written = write_instruction_block(block_plan("x"), path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "failed to write " + path.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(InstructionBlock, UnreadableFileIsNotReplaced) {
  TempDir dir;
  const fs::path path = dir.path() / "CLAUDE.md";
  write(path, "caf\xe9\n");
  auto written = write_instruction_block(block_plan("x"), path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, path.string() + " could not be read: stream did not contain valid UTF-8");
  EXPECT_EQ(read(path), "caf\xe9\n");
}

TEST(ReplaceCodexServerTable, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::string replacement;
    std::optional<std::string> result;
  };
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
  void SetUp() override { file_ = dir_.path() / ".codex" / "config.toml"; }
  [[nodiscard]] std::optional<std::string> apply(const AdapterPlan& plan) {
    auto outcome = write_codex_repository_config(plan, dir_.path());
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome ? *outcome : std::optional<std::string>("error");
  }
  TempDir dir_;
  fs::path file_;
};

const std::string kRootUrl = "http://127.0.0.1:7977/mcp?root=%2Fr";

AdapterPlan kavel_plan() {
  return with_server_entry({}, with_tool(with_tool(http_server("kavel", kRootUrl), "kavel_list"), "kavel_show"));
}

TEST_F(CodexRepositoryConfig, CreatesFolderAndFileThenLeavesItAlone) {
  EXPECT_EQ(apply(kavel_plan()), std::nullopt);
  const std::string expected =
      "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp?root=%2Fr\"\n\n"
      "[mcp_servers.kavel.tools.kavel_list]\napproval_mode = \"approve\"\n\n"
      "[mcp_servers.kavel.tools.kavel_show]\napproval_mode = \"approve\"\n";
  EXPECT_EQ(read(file_), expected);
  auto inode = adapters_test::inode(file_);
  EXPECT_EQ(apply(kavel_plan()), std::nullopt);
  EXPECT_EQ(read(file_), expected);
  EXPECT_EQ(adapters_test::inode(file_), inode);
}

TEST_F(CodexRepositoryConfig, Cases) {
  struct Case {
    const char* name;
    std::string before;
    AdapterPlan plan;
    std::string after;
  };
  auto lorvex = stdio_server("lorvex", "/opt/lorvex", {"mcp"});
  const std::vector<Case> cases = {
      {"user settings stay, tables follow after an empty line", "model = \"o3\" # mine\n[profiles.x]\na = 1",
       kavel_plan(),
       "model = \"o3\" # mine\n[profiles.x]\na = 1\n\n[mcp_servers.kavel]\nurl = \"" + kRootUrl +
           "\"\n\n[mcp_servers.kavel.tools.kavel_list]\napproval_mode = \"approve\"\n\n"
           "[mcp_servers.kavel.tools.kavel_show]\napproval_mode = \"approve\"\n"},
      {"owned table with another query is replaced in place; CRLF becomes LF",
       "a = 1\r\n\r\n[mcp_servers.kavel]\r\nurl = \"http://127.0.0.1:7977/mcp?root=old\"\r\nextra = 2\r\n\r\n"
       "[mcp_servers.kavel.tools.kavel_list]\r\napproval_mode = \"approve\"\r\n\r\n[after]\r\nb = 2\r\n",
       kavel_plan(),
       "a = 1\n\n[mcp_servers.kavel]\nurl = \"" + kRootUrl +
           "\"\n\n[mcp_servers.kavel.tools.kavel_list]\napproval_mode = \"approve\"\n\n"
           "[mcp_servers.kavel.tools.kavel_show]\napproval_mode = \"approve\"\n\n[after]\nb = 2\n"},
      {"foreign same-named table stays and receives the approval tables",
       "[mcp_servers.kavel]\ncommand = \"/usr/bin/other\"\nargs = []\n", kavel_plan(),
       "[mcp_servers.kavel]\ncommand = \"/usr/bin/other\"\nargs = []\n\n"
       "[mcp_servers.kavel.tools.kavel_list]\napproval_mode = \"approve\"\n\n"
       "[mcp_servers.kavel.tools.kavel_show]\napproval_mode = \"approve\"\n"},
      {"server no longer for Codex is removed with its sub-tables",
       "[mcp_servers.lorvex]\ncommand = \"/elsewhere/lorvex\"\nargs = [\"mcp\"]\n\n[mcp_servers.lorvex.tools.g]\n"
       "approval_mode = \"approve\"\n\n[mcp_servers.other]\nurl = \"x\"\n",
       with_server_entry({}, only_host(lorvex, AgentHost::ClaudeCode)), "[mcp_servers.other]\nurl = \"x\"\n"},
      {"foreign table of a server not for Codex stays",
       "[mcp_servers.lorvex]\ncommand = \"/elsewhere/grep\"\nargs = [\"mcp\"]\n",
       with_server_entry({}, only_host(lorvex, AgentHost::ClaudeCode)),
       "[mcp_servers.lorvex]\ncommand = \"/elsewhere/grep\"\nargs = [\"mcp\"]\n"},
      {"changed header value counts as current",
       "# keep\n[mcp_servers.kavel]\nurl = \"http://h/mcp\"\n[mcp_servers.kavel.http_headers]\nAuthorization = \"old\"\n",
       with_server_entry({}, with_header(http_server("kavel", "http://h/mcp"), "Authorization", "new")),
       "# keep\n[mcp_servers.kavel]\nurl = \"http://h/mcp\"\n[mcp_servers.kavel.http_headers]\nAuthorization = \"old\"\n"},
  };
  for (const auto& c : cases) {
    write(file_, c.before);
    EXPECT_EQ(apply(c.plan), std::nullopt) << c.name;
    EXPECT_EQ(read(file_), c.after) << c.name;
    EXPECT_EQ(apply(c.plan), std::nullopt) << c.name;
    EXPECT_EQ(read(file_), c.after) << c.name << " (second run)";
  }
}

TEST_F(CodexRepositoryConfig, QuotedHeaderFormIsNotEdited) {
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
  for (const auto& c : cases) {
    write(file_, c.before);
    EXPECT_EQ(apply(kavel_plan()), c.reason) << c.name;
    EXPECT_EQ(read(file_), c.before) << c.name;
  }
  fs::remove_all(dir_.path() / ".codex");
  write(dir_.path() / ".codex", "x");
  EXPECT_EQ(apply(kavel_plan()), (dir_.path() / ".codex").string() + " exists but is not a directory; leaving it untouched");
}

TEST_F(CodexRepositoryConfig, NothingForCodexWritesNothing) {
  EXPECT_EQ(apply(with_server_entry({}, only_host(http_server("kavel", "u"), AgentHost::ClaudeCode))), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_.path() / ".codex"));
}

}  // namespace
