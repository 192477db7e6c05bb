// Repository agent setup in real git repositories.
#include <gtest/gtest.h>

#include "adapters_support.hpp"
#include "mcp_dravel/adapters.hpp"

namespace {

using namespace mcp_dravel::adapters;
using adapters_test::read;
using adapters_test::TempDir;
using adapters_test::write;
namespace fs = std::filesystem;

// The tests run the repository setup against real git repositories and compare the resulting
// files, mostly byte for byte, along with the change reported for each. One shared plan covers
// servers, permissions, a hook and instructions, and single tests vary it or put existing files in
// the way. The report lists files in a fixed order, and many checks pick a row by its index in
// that order. A file that cannot be handled gives a message row while the others go on, but a
// failed write fails the whole operation.
const std::string kKavelUrl = "http://127.0.0.1:7977/mcp?root=%2Frepo";

AdapterPlan hub_plan() {
  AdapterPlan plan;
  plan.app_name = "kavel";
  // Because the server is for Codex only, its URL belongs in `.codex/config.toml`, and `.mcp.json`
  // ends up without a kavel entry.
  plan = with_server_entry(plan, only_host(with_tool(http_server("kavel", kKavelUrl), "kavel_candidates"),
                                           AgentHost::Codex));
  plan.permissions = {"mcp__kavel__kavel_list", "Bash(kavel:*)"};
  plan.hooks = {Hook{"PreToolUse", "Bash", "kavel agent-guard"}};
  plan.instructions = "Use kavel.";
  plan.block_markers = BlockMarkers{"<!-- kavel:begin -->", "<!-- kavel:end -->"};
  return plan;
}

// For a message row `change_text` gives the message itself, so one string comparison covers both
// changes and problems.
std::vector<std::pair<std::string, std::string>> outcomes(const AdapterReport& report) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& file : report.files) out.emplace_back(file.label, change_text(file));
  return out;
}

class RepositorySetup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "repo";
    adapters_test::git_init(root_);
  }
  // A failed setup is recorded as a test failure and an empty report is returned so the test can
  // continue. Tests should therefore check the number of rows before indexing into them.
  [[nodiscard]] AdapterReport apply(const AdapterPlan& plan, const fs::path& start) {
    auto report = apply_repository_setup(plan, start);
    EXPECT_TRUE(report) << report.error().message;
    return report ? *report : AdapterReport{};
  }
  [[nodiscard]] AdapterReport apply(const AdapterPlan& plan) { return apply(plan, root_); }
  [[nodiscard]] std::string file(const std::string& relative) const { return read(root_ / relative); }
  TempDir dir_;
  fs::path root_;
};

TEST_F(RepositorySetup, FreshRepositoryThenSecondRunChangesNothing) {
  fs::create_directories(root_ / "src" / "deep");
  // Starting two folders down shows that the repository root is searched for upwards. The files
  // must land in the root and not in `deep`.
  AdapterReport report = apply(hub_plan(), root_ / "src" / "deep");
  EXPECT_EQ(report.root, root_);
  using Rows = std::vector<std::pair<std::string, std::string>>;
  // This is the row order the other tests rely on: index 0 is `.mcp.json`, 3 the Claude settings,
  // 5 CLAUDE.md and 6 AGENTS.md.
  EXPECT_EQ(outcomes(report), (Rows{{".mcp.json", "created"},
                                    {".codex/config.toml", "created"},
                                    {".codex/.gitignore", "created"},
                                    {".claude/settings.local.json", "created"},
                                    {".claude/.gitignore", "created"},
                                    {"CLAUDE.md", "created"},
                                    {"AGENTS.md", "created"}}));
  // The file is created even though no server in the plan is meant for it, with an empty
  // `mcpServers` object.
  EXPECT_EQ(file(".mcp.json"), "{\n  \"mcpServers\": {}\n}\n");
  EXPECT_EQ(file(".codex/config.toml"), "[mcp_servers.kavel]\nurl = \"" + kKavelUrl +
                                            "\"\n\n[mcp_servers.kavel.tools.kavel_candidates]\n"
                                            "approval_mode = \"approve\"\n");
  // The Codex file is kept out of commits by an ignore file in its own folder, so the repository's
  // top-level `.gitignore` is not touched.
  EXPECT_EQ(file(".codex/.gitignore"), "config.toml\n");
  EXPECT_EQ(file(".claude/.gitignore"), "scheduled_tasks.lock\n");
  // The keys come out sorted, with two spaces of indentation and a final line feed. The second run
  // below can only report "unchanged" if this layout is stable.
  EXPECT_EQ(file(".claude/settings.local.json"),
            R"j({
  "hooks": {
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "kavel agent-guard",
            "type": "command"
          }
        ],
        "matcher": "Bash"
      }
    ]
  },
  "permissions": {
    "allow": [
      "mcp__kavel__kavel_list",
      "Bash(kavel:*)"
    ]
  }
}
)j");
  EXPECT_EQ(file("CLAUDE.md"), "<!-- kavel:begin -->\nUse kavel.\n<!-- kavel:end -->\n");
  EXPECT_EQ(file("AGENTS.md"), file("CLAUDE.md"));

  // The second run starts at the root instead of the subfolder and must still find the same files
  // and leave them all as they are.
  for (const auto& [label, change] : outcomes(apply(hub_plan()))) EXPECT_EQ(change, "unchanged") << label;
}

TEST_F(RepositorySetup, OutsideARepositoryNothingIsWritten) {
  fs::create_directories(dir_.path() / "plain");
  // The function is called directly because the fixture's `apply` would count the expected error
  // as a failure. The temporary folder itself must not lie inside a git repository, or the upward
  // search would find that one.
  auto report = apply_repository_setup(hub_plan(), dir_.path() / "plain");
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, "not inside a git repository");
  EXPECT_TRUE(fs::is_empty(dir_.path() / "plain"));
}

TEST_F(RepositorySetup, LinkedWorktreeIsItsOwnRoot) {
  const fs::path tree = dir_.path() / "tree";
  ASSERT_EQ(adapters_test::run("git -C '" + root_.string() + "' worktree add -q '" + tree.string() + "'"), 0);
  // In a linked worktree `.git` is a file and not a folder. This confirms the setup being tested,
  // since a root search that only accepted a `.git` folder would miss it.
  ASSERT_TRUE(fs::is_regular_file(tree / ".git"));
  fs::create_directories(tree / "sub");
  EXPECT_EQ(apply(hub_plan(), tree / "sub").root, tree);
  EXPECT_TRUE(fs::exists(tree / ".mcp.json"));
  // The main checkout must stay untouched, because the worktree counts as a root of its own.
  EXPECT_FALSE(fs::exists(root_ / ".mcp.json"));
}

TEST_F(RepositorySetup, McpJsonEntries) {
  struct Case {
    const char* name;
    std::string before;
    AdapterPlan plan;
    std::string after;
    std::string change;
  };
  // The first command is the form to write, and the `/old/kavel` transport is an older form that
  // is still recognised as owned.
  auto stdio = with_transport(stdio_server("kavel", "/usr/local/bin/kavel", {"mcp"}),
                              StdioTransport{"/old/kavel", {"mcp", "--legacy"}});
  // The new token is there to show that a different header value in the file does not lead to a
  // rewrite.
  auto hub = with_header(http_server("kavel", "http://127.0.0.1:7977/mcp"), "Authorization", "Bearer new");
  // An entry is owned when it matches one of the server's forms, ignoring the URL query and the
  // folder of the executable. An owned entry with the expected members stays, for example
  // `/home/u/bin/kavel` with `mcp`. One in an older form or with an extra member, such as `type`,
  // is replaced. Foreign entries and files of the wrong shape keep their bytes.
  const std::vector<Case> cases = {
      {"owned entry of a Codex-only server is removed, other members stay",
       R"j({"mcpServers":{"kavel":{"type":"http","url":"http://127.0.0.1:7977/mcp?root=%2Fold"},"x":{"command":"x"}},"z":1})j",
       hub_plan(), "{\n  \"mcpServers\": {\n    \"x\": {\n      \"command\": \"x\"\n    }\n  },\n  \"z\": 1\n}\n", "updated"},
      {"foreign entry of a Codex-only server stays",
       "{\n  \"mcpServers\": {\n    \"kavel\": {\n      \"args\": [],\n      \"command\": \"/bin/other\"\n    }\n  }\n}\n",
       hub_plan(), "{\n  \"mcpServers\": {\n    \"kavel\": {\n      \"args\": [],\n      \"command\": \"/bin/other\"\n    }\n  }\n}\n",
       "unchanged"},
      {"only a header value differs: current",
       "{\n  \"mcpServers\": {\n    \"kavel\": {\n      \"headers\": {\n        \"Authorization\": \"Bearer old\"\n      },\n"
       "      \"type\": \"http\",\n      \"url\": \"http://127.0.0.1:7977/mcp\"\n    }\n  }\n}\n",
       with_server_entry({}, hub),
       "{\n  \"mcpServers\": {\n    \"kavel\": {\n      \"headers\": {\n        \"Authorization\": \"Bearer old\"\n      },\n"
       "      \"type\": \"http\",\n      \"url\": \"http://127.0.0.1:7977/mcp\"\n    }\n  }\n}\n",
       "unchanged"},
      {"alternative form is replaced by the primary entry",
       R"j({"mcpServers":{"kavel":{"command":"/elsewhere/kavel","args":["mcp","--legacy"]}}})j", with_server_entry({}, stdio),
       "{\n  \"mcpServers\": {\n    \"kavel\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
       "      \"command\": \"/usr/local/bin/kavel\"\n    }\n  }\n}\n",
       "updated"},
      {"same executable in another folder with the expected members is current",
       "{\n  \"mcpServers\": {\n    \"kavel\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
       "      \"command\": \"/home/u/bin/kavel\"\n    }\n  }\n}\n",
       with_server_entry({}, stdio),
       "{\n  \"mcpServers\": {\n    \"kavel\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
       "      \"command\": \"/home/u/bin/kavel\"\n    }\n  }\n}\n",
       "unchanged"},
      {"owned entry with a member too many is rewritten",
       R"j({"mcpServers":{"kavel":{"type":"stdio","command":"kavel","args":["mcp"]}}})j", with_server_entry({}, stdio),
       "{\n  \"mcpServers\": {\n    \"kavel\": {\n      \"args\": [\n        \"mcp\"\n      ],\n"
       "      \"command\": \"/usr/local/bin/kavel\"\n    }\n  }\n}\n",
       "updated"},
      {"other key order and spacing is rewritten", R"j({"z":1,"mcpServers":{}})j", hub_plan(),
       "{\n  \"mcpServers\": {},\n  \"z\": 1\n}\n", "updated"},
      {"not an object", "[1]", hub_plan(), "[1]", ".mcp.json is not parseable JSON"},
      {"not JSON", "{", hub_plan(), "{", ".mcp.json is not parseable JSON"},
      {"mcpServers of another kind", R"j({"mcpServers":[]})j", hub_plan(), R"j({"mcpServers":[]})j",
       ".mcp.json `mcpServers` is not an object"},
      {"not UTF-8", "{\"a\":\"\xff\"}", hub_plan(), "{\"a\":\"\xff\"}",
       ".mcp.json could not be read: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // The rows share one repository, so files from earlier rows are still there. That is why only
    // the `.mcp.json` row is compared exactly.
    write(root_ / ".mcp.json", c.before);
    AdapterReport report = apply(c.plan);
    ASSERT_FALSE(report.files.empty()) << c.name;
    EXPECT_EQ(change_text(report.files[0]), c.change) << c.name;
    EXPECT_EQ(file(".mcp.json"), c.after) << c.name;
    // The other steps ran all the same.
    EXPECT_GE(report.files.size(), 5u) << c.name;
  }
}

TEST_F(RepositorySetup, ClaudeSettings) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::string change;
  };
  // A hook counts as present if its command is listed under any matcher, so the `*` group prevents
  // a second entry. Otherwise it joins the first group with the same matcher whose `hooks` is an
  // array, passing over the one holding "x". A member of the wrong kind leaves the whole file as
  // it was, including the parts that could have been merged.
  const std::vector<Case> cases = {
      {"hook listed under another matcher and a listed permission are kept as they are",
       R"j({"permissions":{"allow":["Bash(kavel:*)"],"deny":["x"]},"hooks":{"PreToolUse":[{"matcher":"*","hooks":[{"type":"command","command":"kavel agent-guard"}]}]}})j",
       R"j({"hooks":{"PreToolUse":[{"hooks":[{"command":"kavel agent-guard","type":"command"}],"matcher":"*"}]},"permissions":{"allow":["Bash(kavel:*)","mcp__kavel__kavel_list"],"deny":["x"]}})j",
       "updated"},
      {"hook joins the first group of its matcher with a hooks array",
       R"j({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":"x"},{"matcher":"Bash","hooks":[{"command":"lint"}]}]}})j",
       R"j({"hooks":{"PreToolUse":[{"hooks":"x","matcher":"Bash"},{"hooks":[{"command":"lint"},{"command":"kavel agent-guard","type":"command"}],"matcher":"Bash"}]},"permissions":{"allow":["mcp__kavel__kavel_list","Bash(kavel:*)"]}})j",
       "updated"},
      {"permissions of another kind", R"j({"permissions":[]})j", R"j({"permissions":[]})j",
       "Claude `permissions` is not an object"},
      {"allow of another kind", R"j({"permissions":{"allow":{}}})j", R"j({"permissions":{"allow":{}}})j",
       "Claude `permissions.allow` is not an array"},
      {"hooks of another kind", R"j({"hooks":[]})j", R"j({"hooks":[]})j", "Claude `hooks` is not an object"},
      {"event of another kind", R"j({"hooks":{"PreToolUse":{}}})j", R"j({"hooks":{"PreToolUse":{}}})j",
       "Claude `hooks.PreToolUse` is not an array"},
      {"not JSON", "nope", "nope", ".claude/settings.local.json is not parseable JSON"},
  };
  for (const auto& c : cases) {
    write(root_ / ".claude" / "settings.local.json", c.before);
    AdapterReport report = apply(hub_plan());
    ASSERT_EQ(report.files.size(), 7u) << c.name;
    EXPECT_EQ(change_text(report.files[3]), c.change) << c.name;
    std::string after = file(".claude/settings.local.json");
    // For an updated file only the content matters here, so it is reduced to compact JSON before
    // comparing. An untouched file has to match byte for byte.
    if (c.change == "updated") {
      EXPECT_EQ(core::Json::parse(after).dump(), c.after) << c.name;
    } else {
      EXPECT_EQ(after, c.after) << c.name;
    }
  }
}

TEST_F(RepositorySetup, PlanWithoutHooksLeavesHooksAlone) {
  // With a hook in the plan this value would be refused as not being an object. Without one,
  // `hooks` is never looked at, and the permissions can still be added.
  write(root_ / ".claude" / "settings.local.json", R"j({"hooks":7})j");
  AdapterPlan plan = hub_plan();
  plan.hooks.clear();
  plan.instructions.reset();
  AdapterReport report = apply(plan);
  ASSERT_EQ(report.files.size(), 5u);
  EXPECT_EQ(file(".claude/settings.local.json"),
            "{\n  \"hooks\": 7,\n  \"permissions\": {\n    \"allow\": [\n      \"mcp__kavel__kavel_list\",\n"
            "      \"Bash(kavel:*)\"\n    ]\n  }\n}\n");
}

TEST_F(RepositorySetup, GitignoreEntries) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Spaces around an entry and a carriage return at its end are ignored when looking for it.
  // `/config.toml` is a different pattern and does not count. If the last line has no line feed,
  // one is added first, so "a" becomes "a" and `config.toml` on separate lines instead of one
  // joined word.
  const std::vector<Case> cases = {
      {"entry with spaces", "a\n  config.toml  \nb\n", "a\n  config.toml  \nb\n"},
      {"entry on a CRLF line", "config.toml\r\n", "config.toml\r\n"},
      {"last line without line feed", "a", "a\nconfig.toml\n"},
      {"empty file", "", "config.toml\n"},
      {"similar entry only", "/config.toml\n", "/config.toml\nconfig.toml\n"},
  };
  for (const auto& c : cases) {
    // A new folder per row keeps the entry added by one row from satisfying the next.
    TempDir dir;
    write(dir.path() / ".gitignore", c.before);
    auto note = ensure_gitignore_entry(dir.path(), "config.toml");
    ASSERT_TRUE(note) << c.name;
    // The call has two layers: the result says whether it worked, and the optional inside carries
    // a message when the file was left alone. Here neither an error nor a message may appear.
    EXPECT_EQ(*note, std::nullopt) << c.name;
    EXPECT_EQ(read(dir.path() / ".gitignore"), c.after) << c.name;
  }
  TempDir dir;
  // Neither `new` nor `.codex` exists yet, so missing parent folders have to be created along the
  // way.
  auto created = ensure_gitignore_entry(dir.path() / "new" / ".codex", "config.toml");
  ASSERT_TRUE(created);
  EXPECT_EQ(read(dir.path() / "new" / ".codex" / ".gitignore"), "config.toml\n");
}

// Plain files stand where the two folders should be. Both rows of each folder carry the same
// message, and the user's file is not replaced by a folder.
TEST_F(RepositorySetup, CodexAndClaudePathsThatAreFiles) {
  write(root_ / ".codex", "not a folder");
  write(root_ / ".claude", "not a folder either");
  AdapterReport report = apply(hub_plan());
  const std::string codex = (root_ / ".codex").string() + " exists but is not a directory; leaving it untouched";
  const std::string claude = (root_ / ".claude").string() + " exists but is not a directory; leaving it untouched";
  ASSERT_EQ(report.files.size(), 7u);
  EXPECT_EQ(report.files[1], (FileChange{".codex/config.toml", ChangeKind::Message, codex}));
  EXPECT_EQ(report.files[2], (FileChange{".codex/.gitignore", ChangeKind::Message, codex}));
  EXPECT_EQ(report.files[3], (FileChange{".claude/settings.local.json", ChangeKind::Message, claude}));
  EXPECT_EQ(report.files[4], (FileChange{".claude/.gitignore", ChangeKind::Message, claude}));
  EXPECT_EQ(file(".codex"), "not a folder");
  // The instruction files do not depend on either folder, so the last one is still created.
  EXPECT_EQ(change_text(report.files[6]), "created");
}

TEST_F(RepositorySetup, NoCodexServerAndNoFileGivesNoFileAfterWrite) {
  AdapterPlan plan = hub_plan();
  // Moving the server to Claude Code leaves Codex with nothing to write, the reverse of the shared
  // plan.
  plan.servers[0].hosts = {AgentHost::ClaudeCode};
  AdapterReport report = apply(plan);
  // There was no Codex file before and nothing to put into one, so no empty file is created and
  // the row says so instead.
  EXPECT_EQ(report.files[1], (FileChange{".codex/config.toml", ChangeKind::Message, "no file after write"}));
  EXPECT_EQ(file(".mcp.json"),
            "{\n  \"mcpServers\": {\n    \"kavel\": {\n      \"type\": \"http\",\n      \"url\": \"" + kKavelUrl +
                "\"\n    }\n  }\n}\n");
}

TEST_F(RepositorySetup, InstructionFilesKeepTheirText) {
  write(root_ / "CLAUDE.md", "# Team notes\r\nbe nice\r\n");
  write(root_ / "AGENTS.md", "\xff\xfe");
  AdapterReport report = apply(hub_plan());
  EXPECT_EQ(change_text(report.files[5]), "updated");
  // The block goes above the existing text with one blank line between them. The block uses plain
  // line feeds while the user's CRLF endings stay as they were.
  EXPECT_EQ(file("CLAUDE.md"), "<!-- kavel:begin -->\nUse kavel.\n<!-- kavel:end -->\n\n# Team notes\r\nbe nice\r\n");
  EXPECT_EQ(report.files[6],
            (FileChange{"AGENTS.md", ChangeKind::Message, "AGENTS.md could not be read: stream did not contain valid UTF-8"}));
  // Text that is not valid UTF-8 cannot be merged, so the original bytes must still be there after
  // the message row.
  EXPECT_EQ(file("AGENTS.md"), "\xff\xfe");
}

TEST_F(RepositorySetup, UnreadableMcpJsonIsReported) {
  // A folder in the file's place makes reading fail in a way that does not depend on file
  // permissions, so the test also works when run as root.
  fs::create_directories(root_ / ".mcp.json");
  AdapterReport report = apply(hub_plan());
  ASSERT_FALSE(report.files.empty());
  EXPECT_EQ(report.files[0].message, ".mcp.json could not be read: Is a directory");
  EXPECT_TRUE(fs::is_directory(root_ / ".mcp.json"));
}

TEST_F(RepositorySetup, WriteFailureFailsTheOperation) {
  // A link into a folder that does not exist: nothing can be written there.
  fs::create_symlink(dir_.path() / "missing" / "mcp.json", root_ / ".mcp.json");
  // A problem while reading becomes a message row, but a failed write ends the whole operation
  // with an error, so `apply` cannot be used here.
  auto report = apply_repository_setup(hub_plan(), root_);
  ASSERT_FALSE(report);
  // Only the start of the message with the path is compared, which leaves the wording of the cause
  // open.
  EXPECT_TRUE(report.error().message.starts_with("failed to write " + (root_ / ".mcp.json").string() + ": "))
      << report.error().message;
}

}  // namespace
