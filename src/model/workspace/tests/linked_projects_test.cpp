/*
 * Tests links between workspaces on real folders and repositories: creating, changing and removing
 * them, resolving them to a state, and reading the issues behind them. A link touches three places
 * that have to agree: the registry and the local path map in the linking workspace, and an origin
 * entry in the target that points back. Most tests change these through the link calls and then
 * read the files again through the loaders. Two write a registry by hand to see how bad content is
 * handled.
 */
#include "model/workspace/linked_projects.hpp"

#include <gtest/gtest.h>

#include "model/store/store_io.hpp"
#include "workspace_fixture.hpp"

namespace {
using namespace workspace_test;
using State = model::workspace::ResolvedLinkedProject::State;

// The remote is optional because it decides what a link with a missing path resolves to, which
// ResolutionStates relies on.
model::workspace::LinkRequest request(std::string key, fs::path path, std::optional<std::string> repo = std::nullopt) {
  return model::workspace::LinkRequest{key, "Label " + key, std::move(path), std::nullopt, std::move(repo)};
}

// A project with a store holding one issue.
void make_project(const fs::path& dir, const std::string& issue_id) {
  make_repo(dir);
  make_store(dir);
  auto ws = model::workspace::open_workspace(dir, model::workspace::OpenOptions::as_stored());
  // A failed ASSERT returns from this helper only, so the calling test carries on with a project
  // that is not fully set up.
  ASSERT_TRUE(ws.has_value()) << ws.error().text();
  model::records::WorkspaceIssue issue;
  issue.id = issue_id;
  issue.title = "issue of " + dir.filename().string();
  issue.source_file = "issues-backlog.md";
  ws->issues.push_back(issue);
  ASSERT_TRUE(model::workspace::save_workspace(*ws).has_value());
}

// Joins key and state into one text, so a single comparison covers the order, the number and the
// state of the links.
std::vector<std::string> keys_and_states(const std::vector<model::workspace::ResolvedLinkedProject>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.key + "=" + std::string(model::workspace::linked_state_word(e.state)));
  return out;
}

TEST(LinkedProjects, LinkCreatesBothFilesAndRecordsTheOrigin) {
  TempDir tmp;
  const fs::path ws = tmp.path() / "main";
  const fs::path other = tmp.path() / "Other Thing";
  make_project(ws, "ISS-01");
  make_project(other, "OPS-01");
  fs::create_directories(ws / "sub/dir");
  EXPECT_TRUE(model::workspace::load_project(ws).empty());

  // Called from a subfolder and with a path ending in "/.": the link must still land in the
  // registry at the workspace root, and the map must hold the plain folder path.
  ASSERT_TRUE(model::workspace::link_project(ws / "sub/dir", request("ops", other / ".")).has_value());
  const auto registry = model::workspace::load_linked_project_registry(ws);
  ASSERT_EQ(registry.projects.size(), 1u);
  // The request carries no project id; the expected one is read from the target's own store.
  EXPECT_EQ(registry.projects[0].project_id, model::store::load_store(other)->project.project_id);
  const auto map = model::workspace::load_local_resolution_map(ws);
  ASSERT_EQ(map.paths.size(), 1u);
  EXPECT_EQ(map.paths[0].path, other);
  EXPECT_EQ(keys_and_states(model::workspace::load_project(ws)), std::vector<std::string>{"ops=resolved"});

  const auto origins = model::workspace::load_linked_from_registry(other);
  ASSERT_EQ(origins.origins.size(), 1u);
  // The origin is recorded in canonical form, so the comparison also holds where the temporary
  // folder is reached through a symbolic link.
  EXPECT_EQ(origins.origins[0].ws_path, fs::canonical(ws));
  EXPECT_EQ(origins.origins[0].key, "main");
  // Linking again from the same root leaves one origin.
  ASSERT_TRUE(model::workspace::relink_project(ws, "ops", other).has_value());
  EXPECT_EQ(model::workspace::load_linked_from_registry(other).origins.size(), 1u);

  // Unlinking has to undo all three places, including the origin in the other project; a second
  // unlink is an error and not a silent success.
  ASSERT_TRUE(model::workspace::unlink_project(ws, "ops").has_value());
  EXPECT_TRUE(model::workspace::load_project(ws).empty());
  EXPECT_TRUE(model::workspace::load_local_resolution_map(ws).paths.empty());
  EXPECT_TRUE(model::workspace::load_linked_from_registry(other).origins.empty());
  auto again = model::workspace::unlink_project(ws, "ops");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "No linked project with key 'ops' found");
}

TEST(LinkedProjects, RegistryRules) {
  TempDir tmp;
  const fs::path ws = tmp.path() / "main";
  fs::create_directories(ws);
  // Keys k0 to k9 fill the registry to its limit of 10.
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(model::workspace::link_remote_project(ws, "k" + std::to_string(i), "L", "https://example.com/r.git").has_value());
  struct Case {
    std::string key;
    std::string message;
  };
  // The registry is already full when k3 is tried, so its message also shows that a duplicate key
  // is reported ahead of the limit.
  for (const auto& c : std::vector<Case>{
           {"k3", "A linked project with key 'k3' already exists"},
           {"k10", "Cannot add more than 10 linked projects"},
       }) {
    auto refused = model::workspace::link_remote_project(ws, c.key, "L", "https://example.com/r.git");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), c.message);
  }
  // Frees one place, which "K3" then takes beside the existing "k3": keys that differ only in case
  // are different keys, and the total is 10 again.
  ASSERT_TRUE(model::workspace::unlink_project(ws, "k9").has_value());
  EXPECT_TRUE(model::workspace::link_remote_project(ws, "K3", "L", "git@example.com:team/r.git").has_value());
  EXPECT_EQ(model::workspace::load_project(ws).size(), 10u);
}

TEST(LinkedProjects, RemotesFromSharedFilesAreChecked) {
  struct Case {
    const char* url;
    bool accepted;
  };
  // Git could take a value that starts with a dash as an option, and its ext:: form runs a
  // command. A host that starts with a dash could likewise reach ssh as an option. Plain http,
  // file URLs, local paths and addresses with a space are refused as well.
  const std::vector<Case> cases = {
      {"https://example.com/r.git", true},  {"ssh://git@example.com/r.git", true},
      {"git@example.com:team/r.git", true}, {"--upload-pack=touch /tmp/x", false},
      {"ext::sh -c touch% /tmp/x", false},  {"file:///etc", false},
      {"/local/path", false},               {"http://example.com/r.git", false},
      {"git@-oProxyCommand=x:r", false},    {"https://example.com/a b", false},
  };
  for (const auto& c : cases) {
    auto checked = model::workspace::checked_remote_url(c.url);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.url;
  }
  EXPECT_EQ(model::workspace::checked_remote_url("file:///etc").error().text(),
            "Linked project remote 'file:///etc' must be an https or ssh URL.");

  // A registry edited by someone else: the bad remote never reaches git.
  TempDir tmp;
  const fs::path ws = tmp.path() / "main";
  // Written directly to the file, so no link call has seen this remote and the check has to happen
  // when the issues are loaded.
  spit(ws / ".kavel/linked-projects.toml",
       "[[projects]]\nkey = \"evil\"\nlabel = \"Evil\"\nrepo = \"--upload-pack=touch " + (tmp.path() / "pwned").string() + "\"\n");
  // The entry is still listed; the remote is refused only once its content is asked for, and then
  // as a warning on an unresolved result.
  const auto entries = model::workspace::load_project(ws);
  ASSERT_EQ(entries.size(), 1u);
  testing::internal::CaptureStderr();
  const auto content = model::workspace::load_linked_project_issues(entries[0], ws);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the model prints nothing
  EXPECT_FALSE(content.resolved);
  ASSERT_EQ(content.warnings.size(), 1u);
  EXPECT_TRUE(content.warnings[0].starts_with("Remote clone failed for evil: Linked project remote '--upload-pack"))
      << content.warnings[0];
  // The file would exist if the option in the remote had been carried out.
  EXPECT_FALSE(fs::exists(tmp.path() / "pwned"));
}

TEST(LinkedProjects, ResolutionStates) {
  TempDir tmp;
  const fs::path ws = tmp.path() / "main";
  const fs::path gone = tmp.path() / "gone";
  const fs::path plain = tmp.path() / "plain";
  fs::create_directories(ws);
  fs::create_directories(gone);
  fs::create_directories(plain);
  spit(tmp.path() / "file", "x");
  ASSERT_TRUE(model::workspace::link_project(ws, request("a", gone, "https://example.com/a.git")).has_value());
  ASSERT_TRUE(model::workspace::link_project(ws, request("b", gone)).has_value());
  ASSERT_TRUE(model::workspace::link_project(ws, request("c", tmp.path() / "file")).has_value());
  ASSERT_TRUE(model::workspace::link_project(ws, request("d", plain)).has_value());
  // Removed after linking, so a and b now share a missing path. Only a has a remote to fall back
  // on, giving remote_available against unresolved; c exists but is a file, and d needs no more
  // than to be a folder.
  fs::remove_all(gone);
  EXPECT_EQ(keys_and_states(model::workspace::load_project(ws)),
            (std::vector<std::string>{"a=remote_available", "b=unresolved", "c=unresolved", "d=resolved"}));
  // A folder without a store counts as resolved but has no project id to offer.
  EXPECT_FALSE(model::workspace::load_project(ws)[3].project_id.has_value());

  ASSERT_TRUE(model::workspace::link_remote_project(ws, "r", "R", "https://example.com/r.git").has_value());
  // The link began with a remote only. Giving it a local folder makes it resolved, and the remote
  // must survive in the registry. It is the fifth link, hence index 4.
  ASSERT_TRUE(model::workspace::relink_project(ws, "r", plain).has_value());
  const auto after = model::workspace::load_project(ws);
  EXPECT_EQ(after[4].state, State::Resolved);
  EXPECT_EQ(model::workspace::load_linked_project_registry(ws).projects[4].repo, "https://example.com/r.git");
}

TEST(LinkedProjects, RelinkWarnsOnAnotherProjectId) {
  TempDir tmp;
  const fs::path ws = tmp.path() / "main";
  make_project(ws, "ISS-01");
  make_project(tmp.path() / "one", "A-01");
  make_project(tmp.path() / "two", "B-01");
  ASSERT_TRUE(model::workspace::link_project(ws, request("x", tmp.path() / "one")).has_value());
  // A different project id is reported through this list and does not stop the relink: the call
  // succeeds and the path moves to "two". The argument may be left out, as the first test does.
  std::vector<std::string> warnings;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(model::workspace::relink_project(ws, "x", tmp.path() / "two", &warnings).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the model prints nothing
  const std::string expected = model::store::load_store(tmp.path() / "one")->project.project_id;
  const std::string found = model::store::load_store(tmp.path() / "two")->project.project_id;
  EXPECT_EQ(warnings, std::vector<std::string>{"Warning: relinking 'x' — expected project id '" + expected +
                                               "' but target has '" + found + "'. Proceeding with relink."});
  EXPECT_EQ(model::workspace::load_project(ws)[0].path, tmp.path() / "two");
}

TEST(LinkedProjects, UnreadableRegistryIsNotOverwritten) {
  TempDir tmp;
  const fs::path ws = tmp.path() / "main";
  // The unclosed bracket makes the file invalid TOML. Reading treats that as no links, but a write
  // must fail, since saving a new list built from that empty one would wipe out what the user has
  // in the file.
  spit(ws / ".kavel/linked-projects.toml", "[[projects]\nbroken");
  EXPECT_TRUE(model::workspace::load_project(ws).empty());
  auto refused = model::workspace::link_remote_project(ws, "k", "L", "https://example.com/r.git");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with("Failed to write ")) << refused.error().text();
  EXPECT_EQ(slurp(ws / ".kavel/linked-projects.toml"), "[[projects]\nbroken");
}

TEST(OriginKey, NamesTheRepositoryFolder) {
  // Trailing "docs", "issues" or "docs/issues" folders are skipped to reach the repository folder,
  // so "/x/work/issues" gives "work" and "/issues" leaves nothing. Spaces and underscores become
  // dashes, and a name that is not valid UTF-8 becomes "unknown". Lowercasing goes beyond ASCII,
  // with a word-final sigma in its own form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/x/Alpha Beta_Gamma", "alpha-beta-gamma"},   {"/x/Alpha Beta_Gamma/docs", "alpha-beta-gamma"},
      {"/x/Alpha Beta_Gamma/docs/issues", "alpha-beta-gamma"}, {"/x/work/issues", "work"},
      {"/x/bad\xff", "unknown"},                    {"/issues", ""},
      {"/x/ÄRGER Σοφία_ΟΔΟΣ", "ärger-σοφία-οδος"},
  };
  for (const auto& [root, key] : cases) EXPECT_EQ(model::workspace::origin_key(root), key) << root;
}

TEST(LinkedContents, LinkedOriginsAndSiblingsWithoutWritingIntoThem) {
  TempDir tmp;
  const fs::path a = tmp.path() / "a";
  const fs::path b = tmp.path() / "b";
  const fs::path c = tmp.path() / "c";
  make_project(a, "A-01");
  make_project(b, "B-01");
  make_project(c, "C-01");
  // a links b and c; b therefore has a as origin, and c as a sibling.
  ASSERT_TRUE(model::workspace::link_project(a, request("b", b)).has_value());
  ASSERT_TRUE(model::workspace::link_project(a, request("c", c)).has_value());

  const auto from_a = model::workspace::load_linked_contents(a);
  ASSERT_EQ(from_a.size(), 2u);
  EXPECT_EQ(from_a[0].key, "b");
  ASSERT_EQ(from_a[0].issues.size(), 1u);
  EXPECT_EQ(from_a[0].issues[0].id, "B-01");
  EXPECT_TRUE(from_a[0].resolved);

  // Copies of two files in b, compared after the load to show that reading linked content changes
  // neither the origins nor the git configuration.
  const auto before = slurp(b / ".kavel/linked-from.local.toml");
  const auto config_before = slurp(b / ".git/config");
  // b has no links of its own: it finds a through its origin entry and c through the links of a.
  // It must not list itself, although a links to it too.
  const auto from_b = model::workspace::load_linked_contents(b);
  std::vector<std::string> keys;
  for (const auto& content : from_b) keys.push_back(content.key + ":" + (content.issues.empty() ? "" : content.issues[0].id));
  EXPECT_EQ(keys, (std::vector<std::string>{"a:A-01", "c:C-01"}));
  EXPECT_EQ(slurp(b / ".kavel/linked-from.local.toml"), before);
  EXPECT_EQ(slurp(b / ".git/config"), config_before);

  const auto lint = model::workspace::collect_linked_issues_for_lint(a);
  ASSERT_EQ(lint.size(), 2u);
  EXPECT_EQ(lint[1].first, "c");

  // A deleted origin is skipped and stays in the file.
  fs::remove_all(a);
  // c still exists on disk, but b knows it only through a, so the sibling disappears together with
  // the origin.
  const auto after_delete = model::workspace::load_linked_contents(b);
  EXPECT_TRUE(after_delete.empty());
  EXPECT_EQ(model::workspace::load_linked_from_registry(b).origins.size(), 1u);
}

TEST(LinkedContents, SelfLinkRecordsNoOrigin) {
  TempDir tmp;
  const fs::path a = tmp.path() / "a";
  make_project(a, "A-01");
  // Target and origin are the same folder here; recording it would make the project its own
  // origin, so not even the file may be created.
  model::workspace::record_linked_from_origin(a, a);
  EXPECT_FALSE(fs::exists(a / ".kavel/linked-from.local.toml"));
}

}  // namespace
