// Registrations, entry shapes, the ownership test, the writers and the
// outcome of one file.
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

// Carries no query, so the ownership tests can set it against the same address with "?root="
// added.
const std::string kHub = "http://127.0.0.1:7977/mcp";

TEST(AdapterModel, BuildersChainAndStdioDropsHeaders) {
  auto http = with_tool(with_header(http_server("kavel", kHub), "Authorization", "Bearer t"), "kavel_list");
  // A new registration targets both hosts until only_host narrows it.
  EXPECT_EQ(http.hosts, (std::set<AgentHost>{AgentHost::ClaudeCode, AgentHost::Codex}));
  EXPECT_EQ(std::get<HttpTransport>(http.transport).headers.at("Authorization"), "Bearer t");
  EXPECT_EQ(http.tools, std::vector<std::string>{"kavel_list"});

  // Stdio transports have nowhere to put a header, so with_header leaves the registration
  // unchanged, as the comparison with a plain transport shows.
  auto stdio = with_header(stdio_server("kavel", "/bin/kavel", {"mcp"}), "Authorization", "x");
  EXPECT_EQ(std::get<StdioTransport>(stdio.transport), (StdioTransport{"/bin/kavel", {"mcp"}}));
  // with_transport adds an alternative beside the main transport instead of replacing it, hence
  // the count of one.
  stdio = only_host(with_transport(stdio, HttpTransport{kHub, {}}), AgentHost::Codex);
  EXPECT_EQ(stdio.alternatives.size(), 1u);
  EXPECT_EQ(stdio.hosts, std::set<AgentHost>{AgentHost::Codex});

  // Both registrations are named "kavel", yet the plan holds two: adding an entry does not merge
  // or replace by name.
  AdapterPlan plan = with_server_entry(with_server_entry({}, http), stdio);
  EXPECT_EQ(plan.servers.size(), 2u);
  AdapterReport report = push_file_change({}, FileChange{"a", ChangeKind::Message, "not present"});
  // A Message change shows its own text, while the other kinds show a fixed word such as
  // "created".
  EXPECT_EQ(change_text(report.files.at(0)), "not present");
  EXPECT_EQ(change_text(FileChange{"a", ChangeKind::Created, {}}), "created");
  EXPECT_EQ(agent_host_display_name(AgentHost::ClaudeCode), "Claude Code");
  EXPECT_EQ(agent_host_display_name(AgentHost::Codex), "Codex");
}

TEST(AdapterModel, ClaudeEntryShapes) {
  struct Case {
    ServerRegistration server;
    std::string json;
  };
  // Keys come out in sorted order whatever order the builders ran in. The approved tool "x" leaves
  // no trace, as tools are not part of a Claude entry, and an empty argument list is still written
  // as [].
  const std::vector<Case> cases = {
      {http_server("kavel", kHub), R"({"type":"http","url":"http://127.0.0.1:7977/mcp"})"},
      {with_env(with_tool(with_header(http_server("kavel", kHub), "Authorization", "Bearer t"), "x"), "K", "v"),
       R"({"env":{"K":"v"},"headers":{"Authorization":"Bearer t"},"type":"http","url":"http://127.0.0.1:7977/mcp"})"},
      {stdio_server("kavel", "kavel", {}), R"({"args":[],"command":"kavel"})"},
      {stdio_server("kavel", "/usr/bin/kavel", {"mcp", "--hub"}), R"({"args":["mcp","--hub"],"command":"/usr/bin/kavel"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(claude_server_entry_json(c.server).dump(), c.json);
}

TEST(AdapterModel, CodexTableText) {
  // X-B is added before Authorization but is written after it, because headers are sorted by name;
  // tools keep the order in which they were added.
  auto http = with_tool(with_tool(with_header(with_header(http_server("kavel", kHub + "?root=%2Fr"), "X-B", "b"),
                                              "Authorization", "Bearer \"t\""),
                                  "kavel_list"),
                        "kavel_show");
  EXPECT_EQ(codex_server_table_text(http),
            "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp?root=%2Fr\"\n\n"
            "[mcp_servers.kavel.http_headers]\n\"Authorization\" = \"Bearer \\\"t\\\"\"\n\"X-B\" = \"b\"\n\n"
            "[mcp_servers.kavel.tools.kavel_list]\napproval_mode = \"approve\"\n\n"
            "[mcp_servers.kavel.tools.kavel_show]\napproval_mode = \"approve\"\n\n");
  EXPECT_EQ(codex_server_table_text(stdio_server("lorvex", "C:\\bin\\lorvex.exe", {"a\tb", "c\r\nd", "e\x01"})),
            "[mcp_servers.lorvex]\ncommand = \"C:\\\\bin\\\\lorvex.exe\"\n"
            "args = [\"a\\tb\", \"c\\r\\nd\", \"e\\u0001\"]\n\n");
  EXPECT_EQ(codex_server_table_text(stdio_server("lorvex", "lorvex", {})),
            "[mcp_servers.lorvex]\ncommand = \"lorvex\"\nargs = []\n\n");
  // A name that is not a bare key is quoted instead of naming other tables.
  EXPECT_EQ(codex_server_table_text(http_server("a.b", "u")), "[mcp_servers.\"a.b\"]\nurl = \"u\"\n\n");
  // Every form reads back as the same value the user-level writer builds.
  for (const auto& server : {http, stdio_server("lorvex", "C:\\x", {"a\tb", "\x7f"})}) {
    // Guards against the two builders drifting apart: the text form is parsed and compared as a
    // value tree with the table value, so key order and quoting do not matter. The 0x7F argument
    // is a control character that TOML does not allow raw in a string.
    auto doc = toml::parse_document(codex_server_table_text(server));
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(toml::to_value_tree(*doc->find("mcp_servers")->find(server.name)),
              toml::to_value_tree(codex_server_table_value(server)));
  }
}

TEST(AdapterModel, UserCodexTableValueWritten) {
  TempDir dir;
  toml::Value doc = toml::Value::make_table();
  toml::Value servers = toml::Value::make_table();
  // lorvex is inserted first but appears last, and args comes before command: this writer sorts
  // keys, whereas codex_server_table_text puts command first. The header key is also bare here and
  // quoted there.
  servers.insert("lorvex", codex_server_table_value(stdio_server("lorvex", "lorvex", {})));
  servers.insert("kavel", codex_server_table_value(with_tool(
                              with_header(http_server("kavel", kHub), "Authorization", "Bearer t"), "kavel_list")));
  doc.insert("mcp_servers", std::move(servers));
  ASSERT_TRUE(write_toml_file(dir.path() / "config.toml", doc));
  EXPECT_EQ(read(dir.path() / "config.toml"),
            "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp\"\n\n"
            "[mcp_servers.kavel.http_headers]\nAuthorization = \"Bearer t\"\n\n"
            "[mcp_servers.kavel.tools.kavel_list]\napproval_mode = \"approve\"\n\n"
            "[mcp_servers.lorvex]\nargs = []\ncommand = \"lorvex\"\n");
}

TEST(AdapterModel, JsonOwnershipTest) {
  // The header value differs from the one in the first case below, which must still match: a
  // changed token does not make the entry someone else's.
  const Transport hub = HttpTransport{kHub, {{"Authorization", "Bearer new"}}};
  const Transport stdio = StdioTransport{"C:\\tools\\kavel.exe", {"mcp", "--hub"}};
  struct Case {
    const char* entry;
    Transport transport;
    bool loose;
    bool strict;
  };
  // The loose test ignores the URL's query and the strict one does not, so "?root=%2Fr" matches
  // only loosely. An HTTP entry needs the type "http". For stdio, the type may be missing or not a
  // string, the command is compared by its last path component with case kept, and arguments that
  // are not strings are skipped, so ["mcp",7,"--hub"] equals ["mcp","--hub"].
  const std::vector<Case> cases = {
      {R"({"type":"http","url":"http://127.0.0.1:7977/mcp","headers":{"Authorization":"Bearer old"}})", hub, true, true},
      {R"({"type":"http","url":"http://127.0.0.1:7977/mcp?root=%2Fr"})", hub, true, false},
      {R"({"url":"http://127.0.0.1:7977/mcp"})", hub, false, false},
      {R"({"type":"sse","url":"http://127.0.0.1:7977/mcp"})", hub, false, false},
      {R"({"type":"http","url":"http://127.0.0.1:7978/mcp"})", hub, false, false},
      {R"({"type":"http","url":7})", hub, false, false},
      {R"(["http"])", hub, false, false},
      {R"({"command":"D:\\bin\\kavel.exe","args":["mcp","--hub"]})", stdio, true, true},
      {R"({"type":"stdio","command":"kavel.exe","args":["mcp",7,"--hub"]})", stdio, true, true},
      {R"({"type":5,"command":"kavel.exe","args":["mcp","--hub"]})", stdio, true, true},
      {R"({"type":"http","command":"kavel.exe","args":["mcp","--hub"]})", stdio, false, false},
      {R"({"command":"kavel.exe","args":["mcp"]})", stdio, false, false},
      {R"({"command":"kavel.exe"})", stdio, false, false},
      {R"({"command":"kavel","args":["mcp","--hub"]})", stdio, false, false},
      {R"({"command":"Kavel.exe","args":["mcp","--hub"]})", stdio, false, false},
  };
  for (const auto& c : cases) {
    Json entry = Json::parse(c.entry);
    EXPECT_EQ(json_server_entry_matches(entry, c.transport, false), c.loose) << c.entry;
    EXPECT_EQ(json_server_entry_matches(entry, c.transport, true), c.strict) << c.entry;
  }
}

TEST(AdapterModel, TomlOwnershipTest) {
  const Transport hub = HttpTransport{kHub, {}};
  const Transport stdio = StdioTransport{"/usr/local/bin/kavel", {"mcp"}};
  struct Case {
    const char* table;
    Transport transport;
    bool loose;
    bool strict;
  };
  // A table with both url and command matches neither transport, since it is unclear which one it
  // describes. As in the JSON test, the query matters only when strict and the non-string argument
  // 1 is skipped; an empty table matches nothing.
  const std::vector<Case> cases = {
      {R"(url = "http://127.0.0.1:7977/mcp")", hub, true, true},
      {R"(url = "http://127.0.0.1:7977/mcp?root=%2Fa")", hub, true, false},
      {"url = \"http://127.0.0.1:7977/mcp\"\ncommand = \"kavel\"\nargs = [\"mcp\"]", hub, false, false},
      {"url = \"http://127.0.0.1:7977/mcp\"\ncommand = \"kavel\"\nargs = [\"mcp\"]", stdio, false, false},
      {R"(url = 7)", hub, false, false},
      {"command = \"/opt/kavel\"\nargs = [\"mcp\"]", stdio, true, true},
      {"command = \"/opt/kavel\"\nargs = [\"mcp\", 1]", stdio, true, true},
      {"command = \"/opt/kavel\"\nargs = []", stdio, false, false},
      {"command = \"/opt/lorvex\"\nargs = [\"mcp\"]", stdio, false, false},
      {"args = [\"mcp\"]", stdio, false, false},
      {"", stdio, false, false},
  };
  for (const auto& c : cases) {
    auto doc = toml::parse_document(c.table);
    ASSERT_TRUE(doc) << c.table;
    EXPECT_EQ(toml_server_entry_matches(*doc, c.transport, false), c.loose) << c.table;
    EXPECT_EQ(toml_server_entry_matches(*doc, c.transport, true), c.strict) << c.table;
  }
  // A value that is not a table must give false rather than fail on the lookup of its keys.
  EXPECT_FALSE(toml_server_entry_matches(toml::Value::make_string("x"), hub, false));
}

TEST(AdapterModel, OwnedThroughAlternatives) {
  // The main transport is HTTP, so only the alternative can claim these stdio entries. The folder
  // may differ, but the arguments must agree: "serve" in place of "mcp" makes the entry foreign.
  auto server = with_transport(http_server("kavel", kHub), StdioTransport{"/old/kavel", {"mcp"}});
  EXPECT_TRUE(json_entry_owned(Json::parse(R"({"command":"/elsewhere/kavel","args":["mcp"]})"), server));
  EXPECT_FALSE(json_entry_owned(Json::parse(R"({"command":"/elsewhere/kavel","args":["serve"]})"), server));
}

TEST(AdapterModel, CommandMatchesAndUrlWithoutQuery) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Both slash styles separate components and a trailing one is ignored, so "/opt/kavel/" is named
  // "kavel". Paths without a final name, such as "/" and "", or two that end in "..", equal each
  // other but not a named one. The two different invalid bytes 0xFF and 0xFE also compare equal.
  const std::vector<Case> cases = {
      {"C:\\tools\\kavel.exe", "D:\\bin\\kavel.exe", true}, {"C:\\tools\\kavel.exe", "kavel.exe", true},
      {"C:\\tools\\kavel.exe", "kavel", false},            {"C:\\tools\\kavel.exe", "Kavel.exe", false},
      {"/usr/bin/kavel", "/opt/kavel/", true},              {"/", "", true},
      {"/a/..", "/b/..", true},                             {"/a/..", "a", false},
      {"/x/k\xff", "/y/k\xfe", true},                       {"same", "same", true},
  };
  for (const auto& c : cases) EXPECT_EQ(command_matches(c.a, c.b), c.same) << c.a << " | " << c.b;
  // The cut is at the first question mark, so a second one inside the query goes with it.
  EXPECT_EQ(url_without_query("http://h/mcp?root=a?b"), "http://h/mcp");
  EXPECT_EQ(url_without_query("http://h/mcp"), "http://h/mcp");
}

TEST(AdapterWriters, JsonFileCreatesFolderAndEndsWithOneLineFeed) {
  TempDir dir;
  const fs::path path = dir.path() / "a" / "b" / "x.json";
  // Neither "a" nor "b" exists beforehand, so both levels must be created. The keys are given as
  // z, a, m and are written sorted.
  ASSERT_TRUE(write_json_file(path, Json{{"z", 1}, {"a", Json::object()}, {"m", Json::array()}}));
  EXPECT_EQ(read(path), "{\n  \"a\": {},\n  \"m\": [],\n  \"z\": 1\n}\n");
}

TEST(AdapterWriters, EmptyTomlDocumentIsOneLineFeed) {
  TempDir dir;
  ASSERT_TRUE(write_toml_file(dir.path() / "c.toml", toml::Value::make_table()));
  EXPECT_EQ(read(dir.path() / "c.toml"), "\n");
}

TEST(AdapterWriters, FolderAndWriteErrors) {
  TempDir dir;
  write(dir.path() / "file", "x");
  // A regular file stands where a folder is needed, so creating the parent fails. The message
  // names that folder rather than x.json, and only its start is compared because the system's
  // error text follows.
  auto created = write_json_file(dir.path() / "file" / "sub" / "x.json", Json::object());
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().message.starts_with("failed to create " + (dir.path() / "file" / "sub").string() + ": "))
      << created.error().message;
  // Here the parent exists but the target itself is a folder, which the writer refuses before it
  // could replace anything.
  fs::create_directories(dir.path() / "folder.json");
  auto written = write_json_file(dir.path() / "folder.json", Json::object());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, (dir.path() / "folder.json").string() + " is not a regular file");
}

TEST(AdapterWriters, RewriteKeepsModeAndFollowsLinks) {
  TempDir dir;
  const fs::path real = dir.path() / "dotfiles" / "claude.json";
  write(real, "{}");
  // Owner-only access is narrower than the mode new files usually get, so a rewrite that forgot to
  // carry the mode over would show in the last check.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(real, dir.path() / ".claude.json");
  // Writing goes through the link: the link stays a link and the file behind it gets the new text.
  // Replacing the path itself would cut the user's dotfiles off from the configuration.
  ASSERT_TRUE(write_json_file(dir.path() / ".claude.json", Json{{"a", 1}}));
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".claude.json"));
  EXPECT_EQ(read(real), "{\n  \"a\": 1\n}\n");
  EXPECT_EQ(adapters_test::mode_bits(real), 0600u);
}

TEST(AdapterWriters, FileOutcomes) {
  TempDir dir;
  const fs::path path = dir.path() / "f.json";
  // The snapshot is empty when there is no file, and that is how a later comparison tells a
  // created file from an updated one.
  auto before = read_bytes_before(path);
  EXPECT_FALSE(before);
  EXPECT_EQ(file_change_after("f", before, path), (FileChange{"f", ChangeKind::Message, "no file after write"}));
  ASSERT_TRUE(write_json_file(path, Json::object()));
  EXPECT_EQ(file_change_after("f", before, path).change, ChangeKind::Created);
  // A fresh snapshot is needed, as the old one would report "created" again. Writing the same
  // object yields the same bytes and so counts as unchanged even though a write was requested; the
  // last step compares against this same snapshot and finds different bytes.
  before = read_bytes_before(path);
  ASSERT_TRUE(write_json_file(path, Json::object()));
  EXPECT_EQ(file_change_after("f", before, path).change, ChangeKind::Unchanged);
  ASSERT_TRUE(write_json_file(path, Json{{"a", 1}}));
  EXPECT_EQ(file_change_after("f", before, path).change, ChangeKind::Updated);
}

}  // namespace
