// User-level registration in HOME-like temporary folders.
#include <gtest/gtest.h>

#include "adapters_support.hpp"
#include "mcp_dravel/adapters.hpp"
#include "toml/parser.hpp"

namespace {

using namespace mcp_dravel::adapters;
using adapters_test::read;
using adapters_test::TempDir;
using adapters_test::write;
using core::Json;
namespace fs = std::filesystem;

// Puts kavel first and lorvex second. Tests rely on that order: plan.servers[1] is taken to be
// lorvex, and the expected Codex text below lists kavel first. The token reaches nothing but the
// two Authorization headers.
AdapterPlan user_plan(const std::string& token = "t") {
  AdapterPlan plan;
  // The nested calls run inside out: the bare server, then its header, then the tool name that
  // ends up as the approval_mode table in the Codex text.
  plan = with_server_entry(plan, with_tool(with_header(http_server("kavel", "http://127.0.0.1:7977/mcp"),
                                                       "Authorization", "Bearer " + token),
                                           "kavel_candidates"));
  // No tool is added here, so lorvex gets no tools table.
  plan = with_server_entry(plan, with_header(http_server("lorvex", "http://127.0.0.1:7978/mcp"), "Authorization",
                                             "Bearer " + token));
  return plan;
}

// Exact bytes written for user_plan() into an empty place: one blank line between tables and none
// at the end. Tests that start from existing text put their own separating "\n" in front of it.
const std::string kCodexRegistered =
    "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp\"\n\n"
    "[mcp_servers.kavel.http_headers]\n\"Authorization\" = \"Bearer t\"\n\n"
    "[mcp_servers.kavel.tools.kavel_candidates]\napproval_mode = \"approve\"\n\n"
    "[mcp_servers.lorvex]\nurl = \"http://127.0.0.1:7978/mcp\"\n\n"
    "[mcp_servers.lorvex.http_headers]\n\"Authorization\" = \"Bearer t\"\n";

// Compact dump with sorted keys. Tests parse the file and dump it again before comparing, so
// indentation plays no part. kavel's tool approval has no counterpart in this form.
const std::string kClaudeServers =
    R"j({"kavel":{"headers":{"Authorization":"Bearer t"},"type":"http","url":"http://127.0.0.1:7977/mcp"},)j"
    R"j("lorvex":{"headers":{"Authorization":"Bearer t"},"type":"http","url":"http://127.0.0.1:7978/mcp"}})j";

// Gives each test its own home folder with a Codex path and a Claude path, neither of which exists
// yet. The helpers reduce a report to a list of texts, so a test can state the outcome for both
// files in one comparison.
class UserRegistration : public ::testing::Test {
 protected:
  // The .codex folder is deliberately not made here: registering into a fresh home has to create
  // it.
  void SetUp() override {
    home_ = dir_.path() / "home";
    fs::create_directories(home_);
    codex_ = home_ / ".codex" / "config.toml";
    claude_ = home_ / ".claude.json";
  }
  // Flattens a report to one text per file, in report order: Codex, then Claude. A failed result
  // is recorded as a test failure and gives an empty list, so the caller's comparison fails too
  // and nothing is read from a missing value.
  [[nodiscard]] std::vector<std::string> changes(const core::Result<AdapterReport>& report) const {
    EXPECT_TRUE(report) << report.error().message;
    std::vector<std::string> out;
    if (report)
      for (const auto& file : report->files) out.push_back(change_text(file));
    return out;
  }
  [[nodiscard]] std::vector<std::string> do_register(const AdapterPlan& plan) {
    return changes(register_user_servers(plan, codex_, claude_));
  }
  [[nodiscard]] std::vector<std::string> do_unregister(const AdapterPlan& plan) {
    return changes(unregister_user_servers(plan, codex_, claude_));
  }
  // Also the base for paths outside home_, such as the target of the dangling link and the project
  // folders.
  TempDir dir_;
  fs::path home_;
  fs::path codex_;
  fs::path claude_;
};

using Changes = std::vector<std::string>;

TEST_F(UserRegistration, MissingFilesAreCreatedPrivatelyThenUnchanged) {
  auto report = register_user_servers(user_plan(), codex_, claude_);
  ASSERT_TRUE(report);
  // The reported root is the folder of the Codex file, not the home folder.
  EXPECT_EQ(report->root, home_ / ".codex");
  EXPECT_EQ(report->files.at(0).label, codex_.string());
  EXPECT_EQ(report->files.at(1).label, claude_.string());
  EXPECT_EQ(changes(report), (Changes{"created", "created"}));
  EXPECT_EQ(read(codex_), kCodexRegistered);
  // Parsing and dumping drops the layout, so this line checks content alone.
  EXPECT_EQ(Json::parse(read(claude_)).dump(), R"j({"mcpServers":)j" + kClaudeServers + "}");
  // The files hold the hub's bearer token.
  EXPECT_EQ(adapters_test::mode_bits(codex_), 0600u);
  EXPECT_EQ(adapters_test::mode_bits(claude_), 0600u);
  // Registering the same plan again must be recognised as no change, which also means the written
  // text reads back as equal to the plan.
  EXPECT_EQ(do_register(user_plan()), (Changes{"unchanged", "unchanged"}));
}

// The Codex file is edited as text: the user's comments and layout stay and
// the servers' tables are appended; the Claude file comes out sorted.
TEST_F(UserRegistration, ForeignContentSurvives) {
  // The text ends with a line feed, so the single "\n" expected before the appended tables shows
  // up as one blank line.
  const std::string codex = "# my comment\nmodel = \"o3\"  # inline note\n[mcp_servers.other]\ncommand = \"x\"\n";
  write(codex_, codex);
  write(claude_, R"j({"zeta":1,"alpha":{"b":2,"a":1},"mcpServers":{"other":{"command":"x"}}})j");
  EXPECT_EQ(do_register(user_plan()), (Changes{"updated", "updated"}));
  EXPECT_EQ(read(codex_), codex + "\n" + kCodexRegistered);
  const std::string claude = read(claude_);
  // The input has zeta before alpha and b before a. The output starts with alpha and has a before
  // b, so sorting reaches nested objects as well as the top level.
  EXPECT_TRUE(claude.starts_with("{\n  \"alpha\": {\n    \"a\": 1,\n    \"b\": 2\n  },\n  \"mcpServers\": {\n")) << claude;
  Json doc = Json::parse(claude);
  EXPECT_EQ(doc["zeta"], 1);
  EXPECT_EQ(doc["mcpServers"]["other"]["command"], "x");
}

// Uses a date-time, a float, an inline table, a quoted key with a literal string, an array of
// tables and a neighbouring server. Value trees are compared instead of text, so the test holds
// whichever way the file was edited.
TEST_F(UserRegistration, EveryForeignCodexValueIsWrittenBack) {
  const std::string before =
      "when = 1979-05-27T07:32:00Z\nratio = 0.5\ninline = { a = 1, b = [1, 2] }\n"
      "\"quoted key\" = 'C:\\path'\n[[profiles]]\nname = \"a\"\n[[profiles]]\nname = \"b\"\n"
      "[mcp_servers.other]\ncommand = \"x\"\nenv = { K = \"v\" }\n";
  write(codex_, before);
  EXPECT_EQ(do_register(user_plan()), (Changes{"updated", "created"}));
  // The same parser reads both texts, and both must parse before their trees are dereferenced.
  auto original = toml::parse_document(before);
  auto written = toml::parse_document(read(codex_));
  ASSERT_TRUE(original && written) << read(codex_);
  toml::Value expected = toml::to_value_tree(*original);
  toml::Value actual = toml::to_value_tree(*written);
  for (const auto& entry : expected.entries) {
    // This table gains kavel and lorvex and so cannot be equal as a whole. Its foreign entry
    // `other` is compared by itself after the loop.
    if (entry.key == "mcp_servers") continue;
    // Must be an ASSERT: the next line dereferences the pointer.
    ASSERT_NE(actual.find(entry.key), nullptr) << entry.key;
    EXPECT_EQ(*actual.find(entry.key), entry.value) << entry.key;
  }
  EXPECT_EQ(*actual.find("mcp_servers")->find("other"), *expected.find("mcp_servers")->find("other"));
}

// Owned tables are replaced where they stand, with their sub-tables and the
// lines under them; every other line stays byte for byte.
TEST_F(UserRegistration, OwnedTablesAreReplacedInPlace) {
  write(codex_,
        "# before\n[mcp_servers.lorvex]\ncommand = \"/old/lorvex\"  # ours\nargs = [\"mcp\"]\n\n"
        "[profile]\nname = \"x\" # after\n");
  AdapterPlan plan = user_plan();
  // Index 1 is lorvex. The expected text below still has the url form, so this transport is not
  // what gets written. The entry in the file has the same program name and arguments as this
  // transport but another folder, and it is still replaced as owned.
  plan.servers[1] = with_transport(plan.servers[1], StdioTransport{"/usr/bin/lorvex", {"mcp"}});
  EXPECT_EQ(do_register(plan), (Changes{"updated", "created"}));
  // lorvex takes the place of its old table between "# before" and [profile], and the inline "#
  // ours" goes with the replaced lines. kavel had no table, so it is appended at the end after a
  // blank line.
  EXPECT_EQ(read(codex_),
            "# before\n[mcp_servers.lorvex]\nurl = \"http://127.0.0.1:7978/mcp\"\n\n[mcp_servers.lorvex.http_headers]\n"
            "\"Authorization\" = \"Bearer t\"\n\n[profile]\nname = \"x\" # after\n\n"
            "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp\"\n\n[mcp_servers.kavel.http_headers]\n"
            "\"Authorization\" = \"Bearer t\"\n\n[mcp_servers.kavel.tools.kavel_candidates]\napproval_mode = \"approve\"\n");
  // The file now holds lorvex before kavel, the reverse of the plan. That order does not count as
  // a difference.
  EXPECT_EQ(do_register(plan), (Changes{"unchanged", "unchanged"}));
}

// A server the line editor cannot reach (an inline table, a quoted header)
// falls back to rewriting the document whole, which still holds every value.
TEST_F(UserRegistration, FormsTheLineEditorCannotReachAreRewrittenWhole) {
  // The first form is an inline table, the second a quoted key in the header. The Claude file from
  // the first round is still there in the second, so only the Codex result, at index 0, is
  // checked.
  for (const std::string codex :
       {"# gone\nmcp_servers = { kavel = { url = \"http://127.0.0.1:7977/mcp\" } }\nmodel = \"o3\"\n",
        "# gone\nmodel = \"o3\"\n[mcp_servers.\"kavel\"]\nurl = \"http://127.0.0.1:7977/mcp\"\n"}) {
    write(codex_, codex);
    EXPECT_EQ(do_register(user_plan()).at(0), "updated") << codex;
    auto doc = toml::parse_document(read(codex_));
    ASSERT_TRUE(doc) << read(codex_);
    // Comments are not values, so a whole rewrite loses them. A line edit would have kept this
    // one, which makes its absence the proof of which path ran.
    EXPECT_EQ(read(codex_).find("# gone"), std::string::npos);
    EXPECT_EQ(doc->find("model")->text, "o3");
    // Neither starting text has headers, so finding the token shows that the kavel entry itself
    // was replaced.
    EXPECT_EQ(doc->find("mcp_servers")->find("kavel")->find("http_headers")->find("Authorization")->text,
              "Bearer t");
  }
}

// A CRLF file keeps its line ends where nothing is replaced; the appended
// tables use line feeds.
TEST_F(UserRegistration, CrlfLinesOutsideTheTablesStay) {
  // The expected result contains "\r\n\n": the user's own line end, then the separator as a bare
  // line feed.
  write(codex_, "model = \"o3\"\r\n");
  EXPECT_EQ(do_register(user_plan()).at(0), "updated");
  EXPECT_EQ(read(codex_), "model = \"o3\"\r\n\n" + kCodexRegistered);
}

// Both files hold kavel with an old token and an unknown member, and the Codex url also has a
// query. None of that makes the entry foreign. It is replaced whole instead of merged, so `extra`
// and `x` vanish and the result equals a first registration.
TEST_F(UserRegistration, OwnedEntriesAreReplacedWhateverTheirTokenOrQuery) {
  write(codex_, "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp?root=x\"\nextra = 1\n"
                "[mcp_servers.kavel.http_headers]\nAuthorization = \"Bearer old\"\n");
  write(claude_, R"j({"mcpServers":{"kavel":{"type":"http","url":"http://127.0.0.1:7977/mcp","headers":{"Authorization":"Bearer old"},"x":1}}})j");
  EXPECT_EQ(do_register(user_plan()), (Changes{"updated", "updated"}));
  EXPECT_EQ(read(codex_), kCodexRegistered);
  EXPECT_EQ(Json::parse(read(claude_)).dump(), R"j({"mcpServers":)j" + kClaudeServers + "}");
}

// A refusal is a message inside a successful report, not a failed result. It concerns one file at
// a time: Claude is still handled after Codex was refused. A refused file must keep its bytes.
TEST_F(UserRegistration, RefusalsAndUnreadableFiles) {
  struct Case {
    const char* name;
    // nullopt means that the file does not exist, "" that it exists and is empty. The two differ:
    // a missing file is created, while an empty Claude file is reported as not parseable.
    std::optional<std::string> codex;
    std::optional<std::string> claude;
    Changes expected;
  };
  const std::string c = codex_.string();
  const std::string j = claude_.string();
  // "[1, 2]" is well-formed JSON, but its top level is not an object, and it gets the same message
  // as broken text.
  const std::vector<Case> cases = {
      {"foreign same-named servers", "[mcp_servers.lorvex]\ncommand = \"/usr/bin/grep\"\nargs = []\n",
       R"j({"mcpServers":{"kavel":{"command":"/usr/bin/other","args":[]}}})j",
       {"Codex already has a non-owned `lorvex` MCP server; leaving it untouched",
        "Claude already has a non-owned `kavel` MCP server; leaving it untouched"}},
      {"wrong kinds", "mcp_servers = \"x\"\n", R"j({"mcpServers":[]})j",
       {"Codex `mcp_servers` is not a table", "Claude `mcpServers` is not an object"}},
      {"not parseable", "[x\n", "[1, 2]", {c + " is not parseable TOML", j + " is not parseable JSON"}},
      {"Claude file empty", std::nullopt, "", {"created", j + " is not parseable JSON"}},
      {"not UTF-8", "a = \"\xff\"\n", "{\"a\":\"\xff\"}",
       {c + " could not be read: stream did not contain valid UTF-8",
        j + " could not be read: stream did not contain valid UTF-8"}},
  };
  for (const auto& k : cases) {
    // An earlier case may have written or created either file, so both go first. Removing a
    // missing file is not an error.
    fs::remove(codex_);
    fs::remove(claude_);
    if (k.codex) write(codex_, *k.codex);
    if (k.claude) write(claude_, *k.claude);
    EXPECT_EQ(do_register(user_plan()), k.expected) << k.name;
    if (k.codex) {
      // One foreign entry stops the whole file. In the first case only lorvex is taken in the
      // Codex file, yet kavel is not added either.
      EXPECT_EQ(read(codex_), *k.codex) << k.name;
    }
    if (k.claude) {
      EXPECT_EQ(read(claude_), *k.claude) << k.name;
    }
  }
}

TEST_F(UserRegistration, WhiteSpaceFilesAndEmptyPlans) {
  write(codex_, " \n\t\n");
  // An existing file with nothing but blanks is "unchanged"; "not present" is kept for a file that
  // does not exist.
  EXPECT_EQ(do_unregister(user_plan()), (Changes{"unchanged", "not present"}));
  // A plan without servers still writes the empty container to both files, and the blanks in the
  // Codex file are dropped.
  EXPECT_EQ(do_register(AdapterPlan{}), (Changes{"updated", "created"}));
  EXPECT_EQ(read(codex_), "[mcp_servers]\n");
  EXPECT_EQ(read(claude_), "{\n  \"mcpServers\": {}\n}\n");
}

// Goes through four states in turn: no files, files without owned servers, files just registered,
// and files of the wrong shape.
TEST_F(UserRegistration, Unregister) {
  EXPECT_EQ(do_unregister(user_plan()), (Changes{"not present", "not present"}));
  EXPECT_FALSE(fs::exists(codex_));

  write(codex_, "# the user's note\n[mcp_servers.other]\nurl = \"x\"\n");
  // The name is kavel but the url is another host's, so the entry is not owned and must stay.
  write(claude_, R"j({"mcpServers":{"kavel":{"type":"http","url":"http://other/mcp"}}})j");
  auto codex_inode = adapters_test::inode(codex_);
  auto claude_inode = adapters_test::inode(claude_);
  EXPECT_EQ(do_unregister(user_plan()), (Changes{"unchanged", "unchanged"}));
  // Replacing a file by renaming a new one over it would change its inode. Equal inodes show that
  // this did not happen, which comparing the content could not tell.
  EXPECT_EQ(adapters_test::inode(codex_), codex_inode);
  EXPECT_EQ(adapters_test::inode(claude_), claude_inode);

  // The foreign kavel entry would make registration refuse this file, so it has to go first.
  fs::remove(claude_);
  EXPECT_EQ(do_register(user_plan("fresh")), (Changes{"updated", "created"}));
  // Registered with "fresh" and removed with "another": the token plays no part in recognising an
  // owned entry.
  EXPECT_EQ(do_unregister(user_plan("another")), (Changes{"updated", "updated"}));
  // Back to the original bytes, so the blank line added before the appended tables is removed with
  // them.
  EXPECT_EQ(read(codex_), "# the user's note\n[mcp_servers.other]\nurl = \"x\"\n");
  EXPECT_EQ(read(claude_), "{\n  \"mcpServers\": {}\n}\n");

  write(codex_, "mcp_servers = 3\n");
  write(claude_, "nope");
  // Unregistering is milder than registering about a wrong kind: `mcp_servers = 3` counts as
  // holding nothing to remove. Text that cannot be parsed is still reported.
  EXPECT_EQ(do_unregister(user_plan()), (Changes{"unchanged", claude_.string() + " is not parseable JSON"}));
}

TEST_F(UserRegistration, CodexWriteFailureStopsBeforeClaude) {
  // Written for its side effect, the .codex folder. The file is then removed so that the link can
  // take its name.
  write(home_ / ".codex" / "config.toml", "");
  fs::remove(home_ / ".codex" / "config.toml");
  // The link leads into a folder that does not exist, so the write fails without any change of
  // permissions.
  fs::create_symlink(dir_.path() / "nowhere" / "config.toml", codex_);
  auto report = register_user_servers(user_plan(), codex_, claude_);
  // Unlike a refusal, a failed write makes the whole result an error, and the missing Claude file
  // shows that Codex is written first.
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().message.starts_with("failed to write " + codex_.string() + ": "));
  EXPECT_FALSE(fs::exists(claude_));
}

// Stripping removes the prefix and keeps case and separators. Normalizing goes further, so that
// differently written keys of one folder compare equal.
TEST(ProjectKeys, TextForms) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Work\\Repo"), "C:\\Work\\Repo");
  // For a network path the prefix and the word UNC give way to two backslashes: \\?\UNC\server
  // becomes \\server.
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share\\repo"), "\\\\server\\share\\repo");
  EXPECT_EQ(strip_verbatim_prefix("/home/u/repo"), "/home/u/repo");
  struct Case {
    const char* key;
    const char* normalized;
  };
  // Windows forms get forward slashes, lower case and no trailing separator. The two leading
  // slashes of a network path stay.
  const std::vector<Case> cases = {
      {"C:/Work/Repo", "c:/work/repo"},
      {"c:\\work\\repo\\", "c:/work/repo"},
      {"\\\\?\\C:\\Work\\Repo", "c:/work/repo"},
      {"\\\\?\\UNC\\Server\\Share\\Repo", "//server/share/repo"},
      // A Linux path keeps its case: two folders may differ only in it.
      {"/home/U/Repo//", "/home/U/Repo"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_project_key(c.key), c.normalized) << c.key;
}

class ClaudeProjects : public UserRegistration {
 protected:
  void SetUp() override {
    // An override does not run the base version by itself, and without it home_ and claude_ would
    // stay empty.
    UserRegistration::SetUp();
    root_ = dir_.path() / "work" / "repo";
    fs::create_directories(root_);
    // canonical() resolves links and needs an existing path, so the folder is made first.
    // Resolving here keeps key_ right even when the temporary folder is reached through a link.
    key_ = fs::canonical(root_).string();
  }
  // Reads the file anew on each call, so a value taken before a change must be fetched again after
  // it.
  [[nodiscard]] Json projects() const { return Json::parse(read(claude_))["projects"]; }
  fs::path root_;
  std::string key_;
};

TEST_F(ClaudeProjects, KeysAndMatching) {
  EXPECT_EQ(claude_project_key(root_), key_);
  // A folder that does not exist cannot be resolved, so its key is the path text as given.
  EXPECT_EQ(claude_project_key(dir_.path() / "no" / "such"), (dir_.path() / "no" / "such").string());
  EXPECT_TRUE(project_key_matches(key_ + "/", root_));
  EXPECT_TRUE(project_key_matches("\\\\?\\" + key_, root_));
  // A sibling whose name merely begins with the repository's name must not match.
  EXPECT_FALSE(project_key_matches(key_ + "x", root_));
  fs::create_symlink(root_, dir_.path() / "link");
  // The text differs altogether; the match comes from the folder that the link leads to.
  EXPECT_TRUE(project_key_matches((dir_.path() / "link").string(), root_));

  write(claude_, Json{{"projects", {{key_ + "/", 1}, {key_, 2}, {"/elsewhere", 3}}}}.dump());
  // The keys come back in text order, where key_ precedes key_ + "/", although they were written
  // the other way round.
  EXPECT_EQ(find_claude_project_keys(claude_, root_), (std::vector<std::string>{key_, key_ + "/"}));
  write(claude_, R"j({"projects":[]})j");
  EXPECT_TRUE(find_claude_project_keys(claude_, root_).empty());
}

TEST_F(ClaudeProjects, RegisterUnderOneKeyAndCleanTheOthers) {
  const std::string owned = R"j({"type":"http","url":"http://127.0.0.1:7977/mcp?root=x"})j";
  // Eight backslashes in this literal are four in the JSON text and two in the key. Three projects
  // hold the same owned entry: the repository with a trailing slash and another member, the
  // repository as a verbatim key with nothing else, and /other, a different project.
  write(claude_, "{\"projects\":{\"" + key_ + "/\":{\"mcpServers\":{\"kavel\":" + owned +
                     "},\"allowedTools\":[]},\"\\\\\\\\?\\\\" + key_ + "\":{\"mcpServers\":{\"kavel\":" + owned +
                     "}},\"/other\":{\"mcpServers\":{\"kavel\":" + owned + "}}},\"top\":true}");
  auto report = register_claude_project_servers(user_plan(), claude_, root_);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->root, root_);
  // "/" sorts before "\\": the key with the trailing slash is the first found.
  const std::string primary = key_ + "/";
  const std::string verbatim = "\\\\?\\" + key_;
  // Two keys of the repository change, but the report has one entry, labelled with the key that
  // was registered under.
  ASSERT_EQ(report->files.size(), 1u);
  EXPECT_EQ(report->files[0].label, claude_.string() + " [" + primary + "]");
  EXPECT_EQ(change_text(report->files[0]), "updated");
  Json p = projects();
  EXPECT_EQ(p[primary].dump(), R"j({"allowedTools":[],"mcpServers":)j" + kClaudeServers + "}");
  // The other key of the repository lost its owned server, and being a
  // verbatim key with nothing else in it, disappeared.
  EXPECT_FALSE(p.contains(verbatim));
  // An owned entry under another project is not this call's business.
  EXPECT_EQ(p["/other"]["mcpServers"]["kavel"], Json::parse(owned));
  EXPECT_EQ(Json::parse(read(claude_))["top"], true);

  auto again = register_claude_project_servers(user_plan(), claude_, root_);
  ASSERT_TRUE(again);
  EXPECT_EQ(change_text(again->files[0]), "unchanged");

  auto removed = unregister_claude_project_servers(user_plan(), claude_, root_);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->files[0].label, claude_.string() + " [" + primary + "]");
  EXPECT_EQ(change_text(removed->files[0]), "updated");
  p = projects();
  // A key holding other members stays, with an empty server list.
  EXPECT_EQ(p[primary].dump(), R"j({"allowedTools":[],"mcpServers":{}})j");
  EXPECT_TRUE(p.contains("/other"));
}

TEST_F(ClaudeProjects, FreshFileUsesTheCanonicalKey) {
  auto report = register_claude_project_servers(user_plan(), claude_, root_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->files[0].label, claude_.string() + " [" + key_ + "]");
  EXPECT_EQ(change_text(report->files[0]), "created");
  // The exact text fixes the layout: two spaces per level, sorted keys and a final line feed.
  EXPECT_EQ(read(claude_), "{\n  \"projects\": {\n    \"" + key_ +
                               "\": {\n      \"mcpServers\": {\n        \"kavel\": {\n          \"headers\": {\n"
                               "            \"Authorization\": \"Bearer t\"\n          },\n"
                               "          \"type\": \"http\",\n          \"url\": \"http://127.0.0.1:7977/mcp\"\n"
                               "        },\n        \"lorvex\": {\n          \"headers\": {\n"
                               "            \"Authorization\": \"Bearer t\"\n          },\n"
                               "          \"type\": \"http\",\n          \"url\": \"http://127.0.0.1:7978/mcp\"\n"
                               "        }\n      }\n    }\n  }\n}\n");
}

TEST_F(ClaudeProjects, Messages) {
  struct Case {
    const char* name;
    std::string before;
    std::string message;
  };
  // The last case is valid JSON without an object at the top, and it is reported as not parseable.
  const std::vector<Case> cases = {
      {"projects of another kind", R"j({"projects":1})j", "Claude `projects` is not an object"},
      {"project entry a string", "{\"projects\":{\"" + key_ + "\":\"x\"}}",
       "Claude project entry for " + key_ + " is not an object"},
      {"project servers of another kind", "{\"projects\":{\"" + key_ + "\":{\"mcpServers\":[]}}}",
       "Claude `mcpServers` for project " + key_ + " is not an object"},
      {"foreign server", "{\"projects\":{\"" + key_ + "\":{\"mcpServers\":{\"lorvex\":{\"command\":\"grep\",\"args\":[]}}}}}",
       "Claude already has a non-owned `lorvex` MCP server; leaving it untouched"},
      {"not an object", "true", claude_.string() + " is not parseable JSON"},
  };
  for (const auto& c : cases) {
    write(claude_, c.before);
    auto report = register_claude_project_servers(user_plan(), claude_, root_);
    ASSERT_TRUE(report) << c.name;
    EXPECT_EQ(report->files.at(0).message, c.message) << c.name;
    // The file keeps its bytes whichever level of the document caused the refusal.
    EXPECT_EQ(read(claude_), c.before) << c.name;
  }
  fs::remove(claude_);
  auto missing = unregister_claude_project_servers(user_plan(), claude_, root_);
  ASSERT_TRUE(missing);
  // Compares the whole struct, so the kind of change is checked along with its text. With no file
  // to search, the label falls back to the canonical key.
  EXPECT_EQ(missing->files.at(0), (FileChange{claude_.string() + " [" + key_ + "]", ChangeKind::Message, "not present"}));
}

}  // namespace
