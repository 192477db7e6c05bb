// The built program finishing work, in temporary repositories that share a
// local bare remote: done on the shared tree and on the worktree road with
// verification evidence, the land into main pushed with the store, hotfix,
// restore, gc, preflight, and a remote that cannot push atomically.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "kavel_fixture.hpp"
#include "tool_calls.hpp"
#include "model/services/lifecycle/verification.hpp"
#include "model/workspace/workspace.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

namespace {

// One letter under each of the four headings is enough: the preflight test expects an issue filed
// with this text to show "scope contract: complete".
constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";
// The four headings are the ones the refusals list as missing (What changed, Why, Verification,
// Handoff), so an issue given this text has a complete Resolution Contract and a test can get to
// the gates behind that one.
constexpr std::string_view kResolution = "**What changed:** a\n**Why:** b\n**Verification:** c\n**Handoff:** d\n";

// Tail of a refusal, after the numbered blockers. It begins with a newline, and the last blocker
// ends with one, so a blank line stands between them; tests that want just the blockers cut the
// text at "\n\nNot yet".
const std::string kBlockedNotes =
    "\nNot yet evaluated (they run after the above clears):\n"
    "  - external verification results \u2014 not evaluated: no candidate commit/tree is frozen until the gates above "
    "pass (DEC-125)\n"
    "  - fast-forward integration into the default branch \u2014 not evaluated: requires the done-commit, which is "
    "deliberately not created while a gate above blocks\n";

// Cuts newlines and spaces from the end and leaves the front alone, so "abc\n" becomes "abc" and
// output made of nothing but newlines becomes "". Git ends its output with a newline, which would
// otherwise spoil comparisons and break command strings built from a hash.
std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A repository whose `origin` is a bare remote holding main and the store,
// alice registered and chosen, and ISS-01 and ISS-02 filed (complete Scope
// Contracts, no resolutions). The contract files live outside the checkout.
struct World : KavelRepo {
  // A base class is constructed before the members of the derived one, so base already holds the
  // temporary directory when this initializer uses it.
  fs::path remote = base / "remote.git";
  // The steps depend on each other: the bare remote exists before origin names it, main is pushed
  // so that both sides start equal, and the contract files are written before the issues that read
  // them are filed. The checks are EXPECTs, since an ASSERT cannot be used in a constructor.
  explicit World(bool atomic = true) {
    git("init -q --bare -b main " + remote.string());
    // With this setting the remote does not advertise the atomic capability, and git then refuses
    // `push --atomic` on the sending side instead of updating the refs one by one.
    if (!atomic) git("-C " + remote.string() + " config receive.advertiseAtomic false");
    git("remote add origin " + remote.string());
    EXPECT_EQ(kavel({"init"}).code, 0);
    // Commits what init leaves in the checkout, so a test starts without changes of the store's
    // own making in the tree. The second git needs its identity flags spelled out, because it is a
    // separate command after the `&&`.
    git("add -A && git -c user.name=t -c user.email=t@example.com commit -qm 'store rules'");
    git("push -q origin main");
    put("scope.md", std::string(kScope));
    put("resolution.md", std::string(kResolution));
    EXPECT_EQ(kavel({"people", "add", "alice", "Alice"}).code, 0);
    EXPECT_EQ(kavel({"people", "use", "alice"}).code, 0);
    for (const char* title : {"First", "Second"}) {
      // Comparing with a std::string compares characters; two const char* would compare addresses.
      // "First" creates the plan with `new:"alpha"`, where the quotes belong to the argument, and
      // "Second" then joins the plan by its plain name.
      auto filed = kavel({"new", title, "--plan", title == std::string("First") ? "new:\"alpha\"" : "alpha",
                          "--decisions", "none", "--depends-on", "none", "--description-file",
                          (base / "scope.md").string(), "--labels", "feat"});
      EXPECT_EQ(filed.code, 0) << filed.err;
    }
  }
  // Writes beside the checkout, so the file cannot show up as untracked or dirty in git. The
  // temporary stream closes at the end of the statement, which puts the text on disk before a
  // later command reads it.
  void put(const std::string& name, const std::string& text) const { std::ofstream(base / name) << text; }
  // Fills in the Resolution Contract from the file the constructor wrote. Tests call it just
  // before the step that needs the contract, since leaving it out is itself a refusal.
  void resolve(const std::string& id) const {
    auto edited = kavel({"edit", id, "--resolution-file", (base / "resolution.md").string()});
    EXPECT_EQ(edited.code, 0) << edited.err;
  }
  // Gives the full hash, or "" when the name does not resolve: --quiet drops git's message and `||
  // true` hides its exit code. Tests use the "" to show that a branch is gone. dir_args goes in
  // front of the subcommand, so "-C <dir>" asks another repository.
  std::string rev(const std::string& dir_args, const std::string& rev_name) const {
    return trim(git(dir_args + " rev-parse --verify --quiet " + rev_name + " || true"));
  }
  std::string local(const std::string& name) const { return rev("", name); }
  std::string on_remote(const std::string& name) const { return rev("-C " + remote.string(), name); }
  // The same place that tests write to with the literal path ".kavel/worktrees/<id>/..." relative
  // to the checkout.
  fs::path worktree(const std::string& id) const { return root / ".kavel" / "worktrees" / id; }
  // The output is trimmed, so a clean `status --porcelain` compares equal to "" and a hash can be
  // pasted into expected text as it is.
  std::string in_worktree(const std::string& id, const std::string& args) const {
    return trim(git("-C " + worktree(id).string() + " " + args));
  }
  // The issue as stored, read without changing anything.
  model::records::WorkspaceIssue issue(const std::string& id) const {
    auto workspace = model::workspace::open_workspace(
        root, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
    EXPECT_TRUE(workspace) << workspace.error().text();
    for (const auto& i : workspace->issues)
      if (i.id == id) return i;
    // ASSERT and FAIL need a function returning void, so a missing id records a failure and hands
    // back a default issue; the caller's own checks still run after it.
    ADD_FAILURE() << id << " is not stored";
    return {};
  }
  std::string show(const std::string& id) const { return kavel({"show", id}).out; }
};

// Gives the value of the first extra field with this name. An absent field and an empty one both
// give "", which is how a test checks that the verification candidate was cleared by the landing.
std::string field(const model::records::WorkspaceIssue& issue, std::string_view name) {
  for (const auto& [n, v] : issue.extra_fields)
    if (n == name) return v;
  return "";
}

}  // namespace

// Walks one issue through the gates in turn on the shared tree: no contract, then a dirty tree,
// then a close, then a second close. No worktree is started, so done takes the shared road and has
// no candidate to freeze.
TEST(Done, SharedTreeRefusalsThenTheClose) {
  World w;
  auto unresolved = w.kavel({"done", "ISS-01"});
  EXPECT_EQ(unresolved.code, 1);
  EXPECT_EQ(unresolved.out, "");
  // The whole of stderr is compared, so the order is fixed too: the numbered blocker, the gates
  // not reached yet, then the advisory line. The pellisk line is no blocker, as it appears again
  // below when the close succeeds.
  EXPECT_EQ(unresolved.err,
            "Blocked [ISS-01]: 1 thing(s) stand between this and landing:\n"
            "  1. Resolution Contract incomplete (missing: What changed, Why, Verification, Handoff) \u2014 kavel edit "
            "ISS-01 --resolution-file <file>\n" +
                kBlockedNotes + "[ISS-01] pellisk missing: advisory evidence gap\n");

  w.resolve("ISS-01");
  // README.md is tracked and loose.txt is not, so one run meets both kinds of dirt and the refusal
  // must number them as two separate blockers.
  w.write("README.md", "changed\n");
  w.write("loose.txt", "x\n");
  auto dirty = w.kavel({"land", "ISS-01"});
  EXPECT_EQ(dirty.code, 1);
  // Keeps the text up to the blank line before the notes. The cut also drops the newline that ends
  // the last blocker, which is why the expected text ends at "loose.txt".
  EXPECT_EQ(dirty.err.substr(0, dirty.err.find("\n\nNot yet")),
            "Blocked [ISS-01]: 2 thing(s) stand between this and landing:\n"
            "  1. uncommitted tracked changes \u2014 kavel land does not commit your work; commit it yourself with a "
            "real message, then land: `git add -A && git commit -m \"<what changed>\"` then `kavel land ISS-01`\n"
            "  2. untracked source files \u2014 the committed tree would not match the validated tree, so land could "
            "mark this done on a non-compiling HEAD; stage and commit them first: loose.txt");
  w.git("add -A && git -c user.name=t -c user.email=t@example.com commit -qm work");

  // Taken after the test's own commit, so a difference later on could come from done alone.
  const std::string main_before = w.local("main");
  auto done = w.kavel({"done", "ISS-01"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, "Done ISS-01. Canonical status updated to done.\n");
  EXPECT_EQ(done.err,
            "[ISS-01] verification: no legacy Quorl advisory signal \u2014 candidate verification is evaluated "
            "separately (DEC-125/DEC-126)\n[ISS-01] pellisk missing: advisory evidence gap\n");
  EXPECT_EQ(w.local("main"), main_before) << "the shared tree makes no commit";
  const model::records::WorkspaceIssue issue = w.issue("ISS-01");
  EXPECT_EQ(issue.status, model::records::IssueStatus::Done);
  EXPECT_EQ(issue.completed_by, "alice");
  // The missing evidence is stored with the closed issue although it did not hold the close back.
  EXPECT_EQ(field(issue, "kavel:land:pellisk_verification"), R"({"state":"missing"})");
  // A close on the shared tree moves the store and no branch, so the store ref is what has to
  // arrive on the remote.
  EXPECT_EQ(w.on_remote("refs/kavel/store"), w.local("refs/kavel/store"));

  auto again = w.kavel({"done", "ISS-01"});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("Error: Issue ISS-01 is already done\n"), std::string::npos) << again.err;
}

// Done is run three times here with different results: the first freezes a candidate and exits 0,
// the second is blocked because a required check has no result, and the third lands the candidate
// once that result is recorded. The hashes are read back from the worktree, since done itself
// makes the commit.
TEST(Done, WorktreeRoadFreezesACandidateThatTheChecksMustMatch) {
  World w;
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  w.resolve("ISS-01");
  // Returns the whole run, so a caller can check the refusal text or the exit code. It reports a
  // passing result in each use; what varies is the check's name and the candidate it claims to
  // have seen.
  auto record = [&](const std::string& name, const std::string& commit, const std::string& tree) {
    return w.kavel({"verification", "record", "ISS-01", "--name", name, "--passed", "--commit", commit,
                    "--tree", tree, "--evidence", "make test: exit 0"});
  };
  // No candidate exists yet, so the refusal must be about that and not about "c" and "t" failing
  // to match one.
  EXPECT_EQ(record("build", "c", "t").err, "Error: ISS-01 has no frozen verification candidate\n");
  auto configured = w.kavel({"verification", "configure", "ISS-01", "--requirement", "build:required",
                             "--requirement", "lint:advisory"});
  ASSERT_EQ(configured.code, 0) << configured.err;
  EXPECT_EQ(configured.out, "Configured verification requirements for ISS-01.\n");
  // A requirement without a class is refused and leaves the earlier configuration in place: the
  // error for 'test' further down still lists build and lint as the accepted names.
  EXPECT_EQ(w.kavel({"verification", "configure", "ISS-01", "--requirement", "build"}).err,
            "Error: --requirement must be name:invariant|required|advisory\n");

  // The file is left uncommitted on purpose. The first done has to commit it, and HEAD of the
  // worktree read after that run is the candidate.
  w.write(".kavel/worktrees/ISS-01/feature.txt", "work\n");
  auto pending = w.kavel({"done", "ISS-01"});
  ASSERT_EQ(pending.code, 0) << pending.err;
  const std::string commit = w.in_worktree("ISS-01", "rev-parse HEAD");
  const std::string tree = w.in_worktree("ISS-01", "rev-parse HEAD^{tree}");
  EXPECT_EQ(pending.out, "Completion pending verification for ISS-01: candidate commit=" + commit + " tree=" + tree +
                             ". External checks must report against this exact candidate; an unchanged retry "
                             "returns it again, while changed work creates a replacement candidate.\n"
                             "[ISS-01] candidate paths (1): feature.txt\n");
  EXPECT_NE(w.in_worktree("ISS-01", "log -1 --format=%B").find("Issue: ISS-01"), std::string::npos);
  EXPECT_EQ(field(w.issue("ISS-01"), "kavel:verification_candidate"),
            "{\"commit\":\"" + commit + "\",\"tree\":\"" + tree + "\"}");
  // Freezing must not integrate: main is still equal on both sides and is not the candidate.
  EXPECT_EQ(w.local("main"), w.on_remote("main"));
  EXPECT_NE(w.local("main"), commit);

  // The same command on an unchanged candidate now exits 1, because build is required and has no
  // result. The advisory lint is not named here and gets no result in this test, yet the landing
  // goes through.
  auto waiting = w.kavel({"done", "ISS-01"});
  EXPECT_EQ(waiting.code, 1);
  EXPECT_EQ(waiting.err, "Blocked [ISS-01]: required check 'build' has no result for this candidate\n");
  const std::string main_before = w.local("main");
  // The tree is right and the commit is main's, so one wrong half is enough for a refusal.
  // Otherwise a check run against other code could vouch for the candidate.
  EXPECT_EQ(record("build", main_before, tree).err,
            "Error: verification result does not match the current candidate commit/tree\n");
  EXPECT_EQ(record("test", commit, tree).err,
            "Error: 'test' is not a configured verification requirement; accepted requirement names: build, lint\n");
  auto recorded = record("build", commit, tree);
  ASSERT_EQ(recorded.code, 0) << recorded.err;
  EXPECT_EQ(recorded.out, "Recorded verification result for ISS-01.\n");

  auto landed = w.kavel({"done", "ISS-01"});
  ASSERT_EQ(landed.code, 0) << landed.err;
  EXPECT_EQ(landed.out, "Integrated ISS-01: fast-forwarded main and pushed.\n");
  // main moved by fast-forward to the candidate, and the remote holds main
  // and the store this checkout holds.
  EXPECT_EQ(w.local("main"), commit);
  // The parent of the new main is the old main, so the candidate landed as it was frozen, with no
  // merge commit and no rewritten hash. The recorded check results therefore still describe what
  // landed.
  EXPECT_EQ(w.rev("", "main^"), main_before);
  EXPECT_EQ(w.on_remote("main"), commit);
  EXPECT_EQ(w.on_remote("refs/kavel/store"), w.local("refs/kavel/store"));
  // Read from the primary checkout: the landing brings its files up to date as well as moving the
  // branch ref.
  EXPECT_EQ(w.read("feature.txt"), "work\n");
  const model::records::WorkspaceIssue issue = w.issue("ISS-01");
  EXPECT_EQ(issue.status, model::records::IssueStatus::Done);
  // The key carries its prefix twice in the store, so the test must spell it that way to find the
  // value.
  EXPECT_EQ(field(issue, "kavel:land:kavel:land:commit"), commit);
  EXPECT_EQ(field(issue, "kavel:land:kavel:land:tree"), tree);
  // After the landing the candidate field, the worktree and the execution branch are gone; the
  // commit and tree remain in the land fields checked above.
  EXPECT_EQ(field(issue, "kavel:verification_candidate"), "");
  EXPECT_FALSE(fs::exists(w.worktree("ISS-01")));
  EXPECT_EQ(trim(w.git("branch --list kavel/ISS-01")), "");
}

// With no requirements the first done still stops at a candidate and says so on stderr with exit
// code 0. Running it again on unchanged work is what accepts the empty set of checks and lands.
TEST(Done, WithoutChecksTheUnchangedCandidateLands) {
  World w;
  ASSERT_EQ(w.kavel({"start", "ISS-02"}).code, 0);
  w.resolve("ISS-02");
  w.write(".kavel/worktrees/ISS-02/feature.txt", "work\n");
  auto pending = w.kavel({"done", "ISS-02"});
  ASSERT_EQ(pending.code, 0) << pending.err;
  EXPECT_EQ(pending.err,
            "[ISS-02] verification: no verification requirements are configured for this candidate; configure "
            "checks with `kavel verification configure ISS-02 --requirement <name>:<class>`, or run `kavel done "
            "ISS-02` again to land the unchanged candidate with an empty verification set\n");
  const std::string commit = w.in_worktree("ISS-02", "rev-parse HEAD");
  const std::string tree = w.in_worktree("ISS-02", "rev-parse HEAD^{tree}");
  // A result needs a configured requirement to belong to, even when its commit and tree match. The
  // refusal leaves the candidate as it was, since the next done lands it.
  EXPECT_EQ(w.kavel({"verification", "record", "ISS-02", "--name", "build", "--passed", "--commit", commit, "--tree",
                     tree, "--evidence", "make: exit 0"})
                .err,
            "Error: 'build' is not a configured verification requirement; no verification requirements are "
            "configured; run `kavel verification configure ISS-02 --requirement <name>:<class>` before recording a "
            "result\n");
  auto landed = w.kavel({"done", "ISS-02"});
  ASSERT_EQ(landed.code, 0) << landed.err;
  EXPECT_EQ(landed.out, "Integrated ISS-02: fast-forwarded main and pushed.\n");
  EXPECT_NE(w.show("ISS-02").find("Status: DONE"), std::string::npos);
}

// The remote's main gains a commit after the candidate is frozen, so the candidate is no
// descendant of it and a plain push cannot fast-forward. The issue still lands locally, with exit
// code 0 and "push deferred", and the other commit stays at the remote's tip.
TEST(Done, MainIsNeverForcedOverTheRemote) {
  World w;
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  w.resolve("ISS-01");
  w.write(".kavel/worktrees/ISS-01/feature.txt", "work\n");
  ASSERT_EQ(w.kavel({"done", "ISS-01"}).code, 0);
  // Someone else moves main on the remote meanwhile.
  w.git("clone -q " + w.remote.string() + " " + (w.base / "other").string());
  const std::string other = (w.base / "other").string();
  w.git("-C " + other + " commit -q --allow-empty -m elsewhere");
  w.git("-C " + other + " push -q origin main");
  // Read after the other clone has pushed, so it is the value that the landing must leave
  // untouched.
  const std::string theirs = w.on_remote("main");
  auto landed = w.kavel({"done", "ISS-01"});
  ASSERT_EQ(landed.code, 0) << landed.err;
  EXPECT_EQ(landed.out, "Integrated ISS-01: fast-forwarded main (push deferred \u2014 local only).\n");
  EXPECT_EQ(w.on_remote("main"), theirs);
  EXPECT_NE(w.show("ISS-01").find("Status: DONE"), std::string::npos);
}

// A code map generated in an execution worktree, as lorvex's own banner
// advises, never lands: lorvex keeps its outputs out of git through the
// repository's exclude file, and a done-commit takes none of them even when
// nothing ignores them. main gains the changed source file and nothing else.
TEST(Done, ACodeMapGeneratedInTheWorktreeNeverLands) {
  // Lands twice to test two separate guards: first with the exclude lines that lorvex writes,
  // through the command line, then with those lines removed, through the kavel_done tool.
  World w;
  w.write("CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(demo)\n");
  w.write("src/add.cpp", "int add(int a, int b) { return a + b; }\n");
  // The sources are committed and pushed before any worktree starts, so the later diffs of main
  // show just what each landing added.
  w.git("add -A && git -c user.name=t -c user.email=t@example.com commit -qm code && git push -q origin main");
  const std::string gitignore = w.read(".gitignore");
  // Checks that both outputs really exist in the worktree. If the generator wrote nothing, the
  // later checks that the map did not land would pass without testing anything.
  auto generate = [&](const std::string& id) {
    platform::CommandSpec spec;
    spec.program = LORVEX_BINARY;
    spec.args = {"generate", "--purpose", "A demo library."};
    spec.cwd = w.worktree(id);
    spec.env = {{"LORVEX_CLI", "1"}, {"HOME", w.home.string()}};
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.succeeded()) << run.err;
    EXPECT_TRUE(fs::exists(w.worktree(id) / "LORVEX.md"));
    EXPECT_TRUE(fs::exists(w.worktree(id) / ".lorvex" / "project.json"));
  };
  // The candidate's paths as both done answers list them.
  auto mcp_done = [&](const std::string& id) {
    // The request is a single line of JSON on stdin. The id and the root path are pasted in
    // without escaping, so neither may contain a quote or a backslash.
    const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kavel_done",)"
                             R"("arguments":{"id":")" + id + R"(","root":")" + w.root.string() + R"("}}})";
    auto run = w.kavel({"mcp", "--hub"}, call + "\n");
    auto answer = core::parse_json(run.out);
    EXPECT_TRUE(answer && answer->contains("result")) << run.out << run.err;
    // The answer is JSON inside JSON: the outer object is the JSON-RPC envelope, and the text of
    // its first content item is itself a JSON document that needs a second parse.
    return answer ? core::Json::parse((*answer)["result"]["content"][0]["text"].get<std::string>()) : core::Json();
  };

  // Through the command line, with lorvex's exclude lines in place.
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  w.resolve("ISS-01");
  generate("ISS-01");
  // --untracked-files=all lists single files and not just their directory, so nothing from the map
  // can hide behind a folder name.
  EXPECT_EQ(w.in_worktree("ISS-01", "status --porcelain --untracked-files=all"), "")
      << "the map changes nothing git sees";
  EXPECT_EQ(w.read(w.worktree("ISS-01") / ".gitignore"), gitignore);
  // Linked worktrees share the exclude file in the repository's common git directory, so the path
  // asked for from the primary checkout governs the worktree too. The absolute form is needed
  // because git may otherwise answer with a relative ".git".
  const std::string exclude = trim(w.git("rev-parse --path-format=absolute --git-common-dir")) + "/info/exclude";
  EXPECT_NE(w.read(exclude).find("\nLORVEX.md\n.lorvex/\n"), std::string::npos) << w.read(exclude);
  w.write(".kavel/worktrees/ISS-01/src/add.cpp", "int add(int a, int b) { return b + a; }\n");
  auto preflight = w.kavel({"preflight", "ISS-01"});
  // Preflight must predict the same single path that done then reports for its candidate.
  EXPECT_NE(preflight.out.find("\n  paths (1): src/add.cpp\n"), std::string::npos) << preflight.out;
  const std::string main_before = w.local("main");
  auto pending = w.kavel({"done", "ISS-01"});
  ASSERT_EQ(pending.code, 0) << pending.err;
  EXPECT_NE(pending.out.find("\n[ISS-01] candidate paths (1): src/add.cpp\n"), std::string::npos) << pending.out;
  auto landed = w.kavel({"done", "ISS-01"});
  ASSERT_EQ(landed.code, 0) << landed.err;
  EXPECT_EQ(w.on_remote("main"), w.local("main"));
  EXPECT_EQ(w.git("diff --name-only " + main_before + " main"), "src/add.cpp\n");

  // Through kavel_done, with nothing ignoring the map any more.
  ASSERT_EQ(w.kavel({"start", "ISS-02"}).code, 0);
  w.resolve("ISS-02");
  generate("ISS-02");
  // Emptying the file makes git see the map again, which the next check proves. From here on
  // nothing but done itself can keep it out of the commit.
  w.write(exclude, "");
  ASSERT_NE(w.in_worktree("ISS-02", "status --porcelain"), "");
  // main holds "b + a" since the first landing, so this text is a real change to the file and
  // gives the second candidate one path.
  w.write(".kavel/worktrees/ISS-02/src/add.cpp", "int add(int a, int b) { return a + b + 0; }\n");
  const std::string main_second = w.local("main");
  auto first = mcp_done("ISS-02");
  EXPECT_EQ(first["status"], "PENDING_VERIFICATION") << first.dump();
  EXPECT_EQ(first["candidate_paths"], core::Json::parse(R"(["src/add.cpp"])")) << first.dump();
  auto second = mcp_done("ISS-02");
  EXPECT_EQ(second["status"], "LANDED") << second.dump();
  EXPECT_EQ(w.on_remote("main"), w.local("main"));
  EXPECT_EQ(w.git("diff --name-only " + main_second + " main"), "src/add.cpp\n");
  // The diffs compare main before and after a landing; this lists the whole tree of main, so it
  // also catches a map or store file that got in at any earlier step.
  const std::string tree = w.git("ls-tree -r --name-only main");
  EXPECT_EQ(tree.find("LORVEX.md"), std::string::npos) << tree;
  EXPECT_EQ(tree.find(".lorvex/"), std::string::npos) << tree;
  EXPECT_EQ(tree.find(".kavel/"), std::string::npos) << tree;
  EXPECT_EQ(w.git("show main:.gitignore"), gitignore);
}

// An umbrella whose children are all done closes only as its execution
// branch stands: work of its own still in its worktree belongs in a child,
// on the command line as over MCP.
TEST(Done, AnUmbrellaWithWorkOfItsOwnIsRefused) {
  // The child is closed first so that the unfinished child is not the reason for the refusal.
  // World files ISS-01 and ISS-02, which makes the decomposed child ISS-03.
  World w;
  auto child = w.kavel({"decompose", "ISS-01", "Child", "--decisions", "none", "--depends-on", "none",
                        "--description-file", (w.base / "scope.md").string()});
  ASSERT_EQ(child.code, 0) << child.err;
  w.resolve("ISS-03");
  auto child_done = w.kavel({"done", "ISS-03"});
  ASSERT_EQ(child_done.code, 0) << child_done.err;

  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  // This file exists in the umbrella's own worktree and in no child. Closing the umbrella would
  // leave it behind, so done has to refuse although the contract is complete.
  w.write(".kavel/worktrees/ISS-01/umbrella-only.txt", "not in any child\n");
  w.resolve("ISS-01");
  const std::string main_before = w.local("main");
  auto refused = w.kavel({"done", "ISS-01"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("completed decomposition umbrella has staged content that is not proven identical to "
                             "its execution-branch tip \u2014 move the unique work into a child before closing"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(w.local("main"), main_before);
  EXPECT_NE(w.issue("ISS-01").status, model::records::IssueStatus::Done);
  // The refused issue can still be read and shown afterwards.
  EXPECT_EQ(w.kavel({"show", "ISS-01"}).code, 0);
}

// README.md is changed at the top and stays uncommitted through the refusals, so each one meets a
// hotfix that has something to land. The landings come after that and build on each other, because
// the warnings count earlier hotfixes.
TEST(Hotfix, RefusalsThenLandingsWithTheirNags) {
  World w;
  // Each file gets its own --files flag, and the contract comes from the four text flags. A blank
  // why is how a case makes the contract incomplete.
  auto hotfix = [&](std::vector<std::string> files, std::string why = "typo") {
    std::vector<std::string> args{"hotfix", "Fix the greeting", "--what-changed", "greeting", "--why", why,
                                  "--verification", "read it", "--handoff", "none"};
    for (auto& f : files) {
      args.push_back("--files");
      args.push_back(std::move(f));
    }
    return w.kavel(args);
  };
  w.write("README.md", "hello, world\n");
  // The branch starts at main's tip, so the uncommitted README.md is carried along by this
  // checkout and by the two that follow.
  w.git("checkout -qb feature");
  EXPECT_EQ(hotfix({"README.md"}).err, "Error: hotfix requires the primary checkout on 'main', but it is on 'feature'\n");
  w.git("checkout -q --detach main");
  EXPECT_EQ(hotfix({"README.md"}).err,
            "Error: hotfix requires the primary checkout to be on its integration branch, not detached\n");
  w.git("checkout -q main");
  w.write("notes.txt", "n\n");
  // Adds notes.txt by name, which leaves README.md uncommitted. After the next write both files
  // are tracked and dirty, and the cases below rely on exactly that set.
  w.git("add notes.txt && git -c user.name=t -c user.email=t@example.com commit -qm notes");
  w.write("notes.txt", "changed\n");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string why;
    std::string err;
  };
  // The cases share one state, since a refused hotfix commits nothing. The files named must equal
  // the dirty tracked files: README.md alone leaves out notes.txt, and clean.txt is not dirty at
  // all. The contract case names the exact set, so it gets past the file checks and fails on the
  // blank why.
  const std::vector<Case> cases = {
      {"parent segment", {"../x"}, "typo", "Error: invalid hotfix file path '../x'\n"},
      {"rooted", {"/etc/passwd"}, "typo", "Error: invalid hotfix file path '/etc/passwd'\n"},
      {"only a dot-slash", {" ./ "}, "typo", "Error: invalid hotfix file path ' ./ '\n"},
      {"a dirty file left out", {"README.md"}, "typo", "Error: dirty tracked files outside files[]: notes.txt\n"},
      {"both differ", {"README.md", "clean.txt"}, "typo",
       "Error: dirty tracked files outside files[]: notes.txt; files[] entries are not dirty tracked files: "
       "clean.txt\n"},
      {"contract", {"README.md", "notes.txt"}, " ", "Error: Resolution Contract incomplete (missing: Why)\n"},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    auto run = hotfix(c.files, c.why);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, c.err);
  });

  // Starting an issue is enough to block the hotfix, though its worktree holds no changes yet.
  // Finishing the issue lifts the block without completing it.
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  EXPECT_EQ(hotfix({"README.md", "notes.txt"}).err,
            "Error: hotfix refused: issue ISS-01 owned by the current person has live work in '" +
                w.worktree("ISS-01").string() +
                "'; finish that issue through kavel done ISS-01, or record its Resolution Contract with kavel edit "
                "ISS-01 --resolution-file <file> followed by kavel done ISS-01 when the work already shipped\n");
  ASSERT_EQ(w.kavel({"finish", "ISS-01"}).code, 0);

  const std::string store_before = w.on_remote("refs/kavel/store");
  // The backslash form and the padded form both come down to notes.txt and count once, so the
  // commit and the stored file list hold two paths from three arguments.
  auto landed = hotfix({"README.md", ".\\notes.txt", " notes.txt "});
  ASSERT_EQ(landed.code, 0) << landed.err;
  const std::string head = w.local("HEAD");
  EXPECT_EQ(landed.out, "Landed hotfix FIX-01 at " + head.substr(0, 8) + " (pushed).\n");
  EXPECT_EQ(landed.err, "");
  EXPECT_NE(w.git("log -1 --format=%B").find("Issue: FIX-01"), std::string::npos);
  EXPECT_EQ(trim(w.git("show --name-only --format= HEAD")), "README.md\nnotes.txt");
  EXPECT_EQ(w.on_remote("main"), head);
  // main and the store are both published by the one landing. The subject read from the remote
  // shows that the store's new commit is the one that records this hotfix.
  EXPECT_NE(w.on_remote("refs/kavel/store"), store_before);
  EXPECT_EQ(trim(w.git("-C " + w.remote.string() + " log -1 --format=%s refs/kavel/store")),
            "chore(kavel): record hotfix FIX-01");
  // The hotfix files its own issue under the FIX prefix, already done, with the contract put
  // together from the flags and blank lines between its parts.
  const model::records::WorkspaceIssue fix = w.issue("FIX-01");
  EXPECT_EQ(fix.status, model::records::IssueStatus::Done);
  EXPECT_EQ(fix.labels, (std::vector<std::string>{"hotfix"}));
  EXPECT_EQ(fix.files, (std::vector<std::string>{"README.md", "notes.txt"}));
  EXPECT_EQ(fix.resolution, "**What changed:** greeting\n\n**Why:** typo\n\n**Verification:** read it\n\n**Handoff:** none");

  w.write("README.md", "hello again\n");
  // The warnings grow with use: the first hotfix printed none, the second is CONSECUTIVE, and the
  // third is CONSECUTIVE and FREQUENCY. They go to stderr and the landing is accepted all the
  // same, as the exit code shows.
  auto second = hotfix({"README.md"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.err,
            "Warning: hotfix usage CONSECUTIVE \u2014 the landing was accepted; use the normal lifecycle for planned "
            "work.\n");
  w.write("README.md", "hello a third time\n");
  EXPECT_EQ(hotfix({"README.md"}).err,
            "Warning: hotfix usage CONSECUTIVE, FREQUENCY \u2014 the landing was accepted; use the normal lifecycle "
            "for planned work.\n");
}

// The hotfix provides a landed commit to undo: HEAD is the landing and HEAD^ the state before it.
// The refusals come first, so that the restore at the end starts from that same history.
TEST(Restore, RefusalsThenACommitThatReopens) {
  World w;
  w.write("README.md", "fixed\n");
  ASSERT_EQ(w.kavel({"hotfix", "Fix it", "--what-changed", "a", "--why", "b", "--verification", "c", "--handoff", "d",
                     "--files", "README.md"})
                .code,
            0);
  const std::string target = w.local("HEAD^");
  const std::string landed = w.local("HEAD");
  EXPECT_EQ(w.kavel({"restore", landed}).err, "Error: HEAD is already at that commit; nothing to restore\n");
  // The side branch forks from the restore target, so its commit is related to main but is not in
  // main's history. That separates "not an ancestor" from "does not exist".
  w.git("branch side " + target);
  w.git("checkout -q side");
  w.write("side.txt", "s\n");
  w.git("add side.txt && git -c user.name=t -c user.email=t@example.com commit -qm side");
  const std::string side = w.local("HEAD");
  w.git("checkout -q main");
  EXPECT_EQ(w.kavel({"restore", side}).err,
            "Error: '" + side +
                "' is not an ancestor of HEAD; a restore only rewinds along this branch's own history (DEC-75)\n");
  EXPECT_EQ(w.kavel({"restore", "no-such-rev"}).err, "Error: could not resolve 'no-such-rev' to a commit\n");
  w.write("README.md", "dirty\n");
  EXPECT_EQ(w.kavel({"restore", target}).err,
            "Error: the working tree has uncommitted tracked changes; commit or stash them before restoring\n");
  // Drops the uncommitted edit that caused the refusal; the restore below needs a clean tree.
  w.git("checkout -- README.md");

  auto restored = w.kavel({"restore", target});
  ASSERT_EQ(restored.code, 0) << restored.err;
  const std::string head = w.local("HEAD");
  EXPECT_EQ(restored.out, "Restored to " + target.substr(0, 8) + ": new snapshot commit " + head.substr(0, 8) +
                              " (history kept; no force-push).\nReopened: FIX-01\n");
  // The new commit has the target's tree but the undone landing as its parent. History grows by
  // one commit and is not reset, so the remote's main can take it as a fast-forward.
  EXPECT_EQ(w.local("HEAD^{tree}"), w.local(target + "^{tree}"));
  EXPECT_EQ(w.local("HEAD^"), landed);
  // The text ends in two newlines because %B prints the message with its own final newline and git
  // log adds one more.
  EXPECT_EQ(w.git("log -1 --format=%B"),
            "restore: snapshot of " + target.substr(0, 8) + " (safe rewind, DEC-75)\n\nThe tree of this commit equals " +
                target + "; the commits after it stay in history.\n\nUndoes: FIX-01\n\nRestore-Target: " + target +
                "\n\n");
  EXPECT_EQ(w.on_remote("main"), head);
  const model::records::WorkspaceIssue fix = w.issue("FIX-01");
  // Reopening reverses what the landing recorded: the status goes back to Backlog and the closing
  // time and the completer are cleared. The one comment tells a reader which commit undid the
  // work.
  EXPECT_EQ(fix.status, model::records::IssueStatus::Backlog);
  EXPECT_FALSE(fix.closed_at);
  EXPECT_FALSE(fix.completed_by);
  ASSERT_EQ(fix.comments.size(), 1U);
  EXPECT_EQ(fix.comments[0].text, "Reopened by kavel restore: this issue's landed commit was undone by restore commit " +
                                      head.substr(0, 8) + " (tree restored to " + target.substr(0, 8) +
                                      "; DEC-75 safe rewind).");
}

// Uses the remote that does not offer atomic pushes. main and the store have to move together, so
// the commands keep their work locally, exit with 0 and leave both remote refs where they were.
TEST(AtomicPush, ARemoteWithoutItPublishesNothing) {
  World w(false);
  const std::string main_before = w.on_remote("main");
  const std::string store_before = w.on_remote("refs/kavel/store");
  w.write("README.md", "fixed\n");
  auto hotfix = w.kavel({"hotfix", "Fix it", "--what-changed", "a", "--why", "b", "--verification", "c", "--handoff",
                         "d", "--files", "README.md"});
  ASSERT_EQ(hotfix.code, 0) << hotfix.err;
  EXPECT_EQ(hotfix.out, "Landed hotfix FIX-01 at " + w.local("HEAD").substr(0, 8) + " (publish deferred).\n");
  // Undoes the hotfix that was landed locally a moment ago. The target may be a revision
  // expression as well as a full hash.
  auto restored = w.kavel({"restore", "HEAD^"});
  ASSERT_EQ(restored.code, 0) << restored.err;
  // rfind with position 0 can match at the very start or not at all, so this is a test for a
  // prefix; what follows "NOTHING was published" is left open.
  EXPECT_EQ(restored.err.rfind("Warning: restore recorded locally but publish failed: coordination remote rejected "
                               "the atomic push: its server does not support `git push --atomic`, so NOTHING was "
                               "published",
                               0),
            0U)
      << restored.err;
  EXPECT_EQ(w.on_remote("main"), main_before);
  EXPECT_EQ(w.on_remote("refs/kavel/store"), store_before);
}

// World files ISS-01 and ISS-02, so the branches for ISS-08 and ISS-09 belong to no stored issue.
// ISS-09 stays at main's tip and can be deleted without loss, while ISS-08 has a commit found
// nowhere else and must be kept.
TEST(Gc, KeepsUnmergedOrphanBranchesAndDeletesMergedOnes) {
  World w;
  auto clean = w.kavel({"gc"});
  ASSERT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.out, "Nothing to clean up.\n");
  w.git("branch kavel/ISS-09");
  w.git("checkout -qb kavel/ISS-08");
  w.write("orphan.txt", "unique work\n");
  w.git("add orphan.txt && git -c user.name=t -c user.email=t@example.com commit -qm unique");
  w.git("checkout -q main");
  const std::string unmerged = w.local("refs/heads/kavel/ISS-08");
  auto swept = w.kavel({"gc"});
  ASSERT_EQ(swept.code, 0) << swept.err;
  EXPECT_EQ(swept.out,
            "Deleted merged orphan branch: kavel/ISS-09\n"
            "Kept unmerged orphan branch (not deleted; remove by hand if intended): kavel/ISS-08\n");
  EXPECT_EQ(w.local("refs/heads/kavel/ISS-08"), unmerged);
  // "" is what a name that no longer resolves gives.
  EXPECT_EQ(w.local("refs/heads/kavel/ISS-09"), "");
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  // A kept orphan is reported again on each of these runs, and sweeping while an issue is live
  // must not take that issue's worktree along.
  EXPECT_NE(w.kavel({"gc"}).out.find("kavel/ISS-08"), std::string::npos);
  EXPECT_TRUE(fs::exists(w.worktree("ISS-01"))) << "a live issue keeps its worktree";
}

// Compares the whole card for an issue that was not started, then just the lines that change after
// start and resolve. The command exits with 0 even when it lists blockers, because it reports on
// the issue and changes nothing about whether it may land.
TEST(Preflight, ReadinessCard) {
  World w;
  auto card = w.kavel({"preflight", "ISS-02"});
  ASSERT_EQ(card.code, 0) << card.err;
  EXPECT_EQ(card.out,
            "PREFLIGHT ISS-02\n\nIssue\n  status: BACKLOG\n  scope contract: complete\n  resolution contract: "
            "incomplete\n\nExecution\n  worktree: none\n  base_commit: none (scope check will be skipped)\n\nScope "
            "Gate Preview\n  unavailable: no base_commit or not a git repo\n\nVerification\n  correctness gate: "
            "deterministic build/test check, run at done (DEC-59)\n  quorl report (advisory only): missing\n\nLand "
            "Blockers\n  1. Resolution Contract incomplete (missing: What changed, Why, Verification, Handoff)\n  not "
            "yet evaluated (they run at done):\n    external verification results \u2014 not evaluated: preflight "
            "runs before `done` freezes a candidate commit/tree, so there is nothing yet for a verifier to have "
            "inspected (DEC-125)\n    fast-forward integration into the default branch \u2014 not evaluated: there "
            "is no done-commit to integrate until `done` creates one\n\nRecommended Next Command\n  kavel edit ISS-02 "
            "--resolution-file <file>\n\nDo Not Run Yet\n  kavel land ISS-02\n  reason: resolution contract is "
            "incomplete\n");
  ASSERT_EQ(w.kavel({"start", "ISS-02"}).code, 0);
  w.resolve("ISS-02");
  // The worktree was started from the primary checkout's HEAD, so that hash is the base commit,
  // shown here with 12 characters.
  const std::string base = w.local("HEAD");
  auto started = w.kavel({"preflight", "ISS-02"}).out;
  EXPECT_NE(started.find("  worktree: present\n  base_commit: " + base.substr(0, 12) + "\n"), std::string::npos)
      << started;
  // The worktree's work lands through `done`; `land` never uses a worktree.
  EXPECT_NE(started.find("Recommended Next Command\n  kavel done ISS-02\n"), std::string::npos) << started;
  EXPECT_EQ(w.kavel({"preflight", "ISS-99"}).err, "Error: issue ISS-99 not found\n");
}

// Work that sits only in an issue's worktree or on its execution branch:
// a close from the shared tree (`land`, or `done` with no worktree) would
// mark the issue done on a main without it, so both refuse before anything
// is saved, and the readiness card points at the command that lands it.
TEST(Land, RefusedBeforeAnythingIsSavedWhileWorkSitsOutsideMain) {
  // arrange puts the work in place after the issue is started and resolved, verbs are the commands
  // that must refuse, reason is the text of the first blocker, and next is the command the
  // readiness card has to recommend.
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    std::vector<std::string> verbs;
    std::string reason;
    std::string next;
  };
  // Shared ending of the two worktree reasons. The case of the finished branch has its own ending,
  // because there the issue must be started again before done can land it.
  const std::string outside_main =
      " \u2014 a land from the shared tree never uses the worktree, so it would mark ISS-01 done without that work; "
      "complete it from the worktree with `kavel done ISS-01`";
  const Case cases[] = {
      {"committed in the worktree",
       [](World& w) {
         w.write(".kavel/worktrees/ISS-01/feature.txt", "work\n");
         // The directory flag is given twice, as the git after `&&` is a new process that would
         // otherwise run in the primary checkout.
         const std::string in = "-C " + w.worktree("ISS-01").string();
         w.git(in + " add -A && git " + in + " -c user.name=t -c user.email=t@example.com commit -qm feature");
       },
       {"land"},
       "the ISS-01 worktree holds work that main does not contain (1 commit(s) on kavel/ISS-01)" + outside_main,
       "kavel done ISS-01"},
      {"uncommitted in the worktree", [](World& w) { w.write(".kavel/worktrees/ISS-01/feature.txt", "work\n"); },
       {"land"},
       "the ISS-01 worktree holds work that main does not contain (1 uncommitted file(s): feature.txt)" + outside_main,
       "kavel done ISS-01"},
      {"on the branch after finish",
       [](World& w) {
         // Finishing turns the loose file into one commit on the execution branch. With no
         // worktree left, done would close from the shared tree just as land does, so both verbs
         // must refuse; in the two cases above done is the command that lands the work.
         w.write(".kavel/worktrees/ISS-01/feature.txt", "work\n");
         ASSERT_EQ(w.kavel({"finish", "ISS-01"}).code, 0);
       },
       {"done", "land"},
       "execution branch kavel/ISS-01 holds 1 commit(s) that main does not contain \u2014 a close from the shared "
       "tree would mark ISS-01 done without that work; resume it with `kavel start ISS-01`, then `kavel done ISS-01`",
       "kavel start ISS-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
    w.resolve("ISS-01");
    c.arrange(w);
    // Taken after arrange, since starting, resolving and finishing all come before it and may
    // write to the store. Any later difference would come from the refused command.
    const std::string main_before = w.local("main");
    const std::string store_before = w.local("refs/kavel/store");
    for (const auto& verb : c.verbs) {
      auto refused = w.kavel({verb, "ISS-01"});
      EXPECT_EQ(refused.code, 1) << verb;
      EXPECT_EQ(refused.out, "") << verb;
      EXPECT_NE(refused.err.find("  1. " + c.reason + "\n"), std::string::npos) << verb << ": " << refused.err;
    }
    // One check after the loop covers all the verbs, because a refusal leaves the issue, the store
    // and main as they were and the next verb meets the same state.
    EXPECT_NE(w.issue("ISS-01").status, model::records::IssueStatus::Done);
    EXPECT_EQ(w.local("refs/kavel/store"), store_before);
    EXPECT_EQ(w.local("main"), main_before);
    EXPECT_EQ(w.on_remote("main"), main_before);
    // Skipped when arrange has finished the issue, as there is no worktree left to look into then.
    if (fs::exists(w.worktree("ISS-01"))) {
      EXPECT_EQ(w.read(w.worktree("ISS-01") / "feature.txt"), "work\n");
    }
    const std::string card = w.kavel({"preflight", "ISS-01"}).out;
    EXPECT_NE(card.find("Recommended Next Command\n  " + c.next + "\n"), std::string::npos) << card;
  }
}

// The whole road of one issue through a bare remote: filed, started, code
// changed in its worktree, `land` refused while the worktree holds that
// work, then `done` freezes the candidate and lands it on the remote's main.
// A landed issue that no plan holds is kept in the Backlog, right behind the
// last done entry, on the shared tree and on the worktree road alike.
TEST(Done, ALandedIssueThatNoPlanHoldsGoesBehindTheBacklogsLastDoneEntry) {
  World w;
  for (const char* title : {"Third", "Fourth"})
    ASSERT_EQ(w.kavel({"new", title, "--plan", "alpha", "--decisions", "none", "--depends-on", "none",
                       "--description-file", (w.base / "scope.md").string(), "--labels", "feat"})
                  .code,
              0);
  // Returns the bare ids in the order the command prints them. It shows the Backlog while no plan
  // is active, so each call comes after a `plan deactivate`.
  auto backlog = [&] {
    static const std::regex entry(R"(local/(ISS-[0-9]+))");
    const std::string shown = w.kavel({"plan", "show"}).out;
    std::vector<std::string> ids;
    for (auto it = std::sregex_iterator(shown.begin(), shown.end(), entry); it != std::sregex_iterator(); ++it)
      ids.push_back((*it)[1]);
    return ids;
  };
  ASSERT_EQ(w.kavel({"plan", "deactivate"}).code, 0);
  // Fixes the starting order with two open issues. ISS-01 is then closed and becomes the last done
  // entry, the one that later landings have to line up behind.
  ASSERT_EQ(w.kavel({"plan", "set", "ISS-01", "ISS-02"}).code, 0);
  w.resolve("ISS-01");
  ASSERT_EQ(w.kavel({"done", "ISS-01"}).code, 0);
  // ISS-04 leaves alpha, so no plan holds it when it is done.
  ASSERT_EQ(w.kavel({"plan", "use", "alpha"}).code, 0);
  // Run with alpha active, as remove acts on the plan in use. ISS-04 is then held by no plan when
  // it closes.
  ASSERT_EQ(w.kavel({"plan", "remove", "ISS-04"}).code, 0);
  w.resolve("ISS-04");
  auto shared = w.kavel({"done", "ISS-04"});
  ASSERT_EQ(shared.code, 0) << shared.err;
  ASSERT_EQ(w.kavel({"plan", "deactivate"}).code, 0);
  // ISS-04 goes right behind the done ISS-01 and ahead of the open ISS-02. ISS-03 is not listed,
  // since alpha still holds it.
  EXPECT_EQ(backlog(), (std::vector<std::string>{"ISS-01", "ISS-04", "ISS-02"}));

  // The same rule on the worktree road: ISS-03 leaves alpha while its worktree is live, the first
  // done freezes the candidate and the second lands it. It then goes behind ISS-04, which is now
  // the last done entry.
  ASSERT_EQ(w.kavel({"start", "ISS-03"}).code, 0);
  ASSERT_EQ(w.kavel({"plan", "use", "alpha"}).code, 0);
  ASSERT_EQ(w.kavel({"plan", "remove", "ISS-03"}).code, 0);
  w.write(".kavel/worktrees/ISS-03/feature.txt", "work\n");
  w.resolve("ISS-03");
  ASSERT_EQ(w.kavel({"done", "ISS-03"}).code, 0);
  auto landed = w.kavel({"done", "ISS-03"});
  ASSERT_EQ(landed.code, 0) << landed.err;
  EXPECT_EQ(landed.out, "Integrated ISS-03: fast-forwarded main and pushed.\n");
  ASSERT_EQ(w.kavel({"plan", "deactivate"}).code, 0);
  EXPECT_EQ(backlog(), (std::vector<std::string>{"ISS-01", "ISS-04", "ISS-03", "ISS-02"}));
}

// One plain issue from start to end, with no checks configured, so the second done lands what the
// first one froze. The refused land in the middle shows that a wrong turn costs nothing: the file
// is still there and done goes on as usual.
TEST(Land, AnIssueFromFilingToTheRemotesMain) {
  World w;
  auto filed = w.kavel({"new", "Third", "--plan", "alpha", "--decisions", "none", "--depends-on", "none",
                        "--description-file", (w.base / "scope.md").string(), "--labels", "feat"});
  ASSERT_EQ(filed.code, 0) << filed.err;
  ASSERT_NE(filed.out.find("Created [ISS-03]"), std::string::npos) << filed.out;
  ASSERT_EQ(w.kavel({"start", "ISS-03"}).code, 0);
  w.write(".kavel/worktrees/ISS-03/src/feature.cpp", "int feature() { return 3; }\n");
  w.resolve("ISS-03");
  EXPECT_NE(w.kavel({"preflight", "ISS-03"}).out.find("Recommended Next Command\n  kavel done ISS-03\n"),
            std::string::npos);

  auto refused = w.kavel({"land", "ISS-03"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("complete it from the worktree with `kavel done ISS-03`"), std::string::npos)
      << refused.err;
  EXPECT_TRUE(fs::exists(w.worktree("ISS-03") / "src" / "feature.cpp"));

  auto pending = w.kavel({"done", "ISS-03"});
  ASSERT_EQ(pending.code, 0) << pending.err;
  EXPECT_TRUE(pending.out.starts_with("Completion pending verification for ISS-03"));
  auto landed = w.kavel({"done", "ISS-03"});
  ASSERT_EQ(landed.code, 0) << landed.err;
  EXPECT_EQ(landed.out, "Integrated ISS-03: fast-forwarded main and pushed.\n");

  EXPECT_EQ(w.on_remote("main"), w.local("main"));
  // Read from the bare remote and not from the checkout, so it proves that the code itself was
  // published.
  EXPECT_EQ(trim(w.git("-C " + w.remote.string() + " show main:src/feature.cpp")), "int feature() { return 3; }");
  EXPECT_EQ(w.on_remote("refs/kavel/store"), w.local("refs/kavel/store"));
  EXPECT_EQ(w.issue("ISS-03").status, model::records::IssueStatus::Done);
  EXPECT_FALSE(fs::exists(w.worktree("ISS-03")));
  EXPECT_EQ(trim(w.git("branch --list kavel/ISS-03")), "");
}

// Over the tools the same refusals hold, and they name the tool calls an
// agent makes next rather than commands it is told not to run.
TEST(Land, OverTheToolsAFinishedBranchOrIssueIsRefusedNamingToolCalls) {
  // Sets up two refusals for one batch: ISS-01 has a commit on its branch and no worktree, and
  // ISS-02 is already done. Both contracts are complete, so neither answer is about a missing one.
  World w;
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  w.write(".kavel/worktrees/ISS-01/feature.txt", "work\n");
  ASSERT_EQ(w.kavel({"finish", "ISS-01"}).code, 0);
  w.resolve("ISS-01");
  w.resolve("ISS-02");
  ASSERT_EQ(w.kavel({"done", "ISS-02"}).code, 0);
  // Taken after the last command that is meant to write, so the final comparison shows that
  // neither refused call saved anything.
  const std::string store_before = w.local("refs/kavel/store");

  const auto answers = tool_calls(w, {{"kavel_done", {{"id", "ISS-01"}}}, {"kavel_start", {{"id", "ISS-02"}}}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].value("status", ""), "BLOCKED") << answers[0];
  // The same reason the command line gives, with `kavel_start` and `kavel_done` calls where it
  // names commands.
  EXPECT_EQ(answers[0]["reasons"],
            core::Json::array({"execution branch kavel/ISS-01 holds 1 commit(s) that main does not contain \u2014 a "
                               "close from the shared tree would mark ISS-01 done without that work; resume it with "
                               "`kavel_start {\"id\": \"ISS-01\"}`, then `kavel_done {\"id\": \"ISS-01\"}`"}))
      << answers[0];
  EXPECT_EQ(answers[1].value("status", ""), "BLOCKED") << answers[1];
  EXPECT_EQ(answers[1]["reasons"],
            core::Json::array({"ISS-02 is DONE, so it cannot be started; file a follow-up issue for further work"}))
      << answers[1];
  EXPECT_NE(w.issue("ISS-01").status, model::records::IssueStatus::Done);
  // The refused start must also leave nothing behind on disk or in git: no worktree and no
  // execution branch for ISS-02.
  EXPECT_FALSE(fs::exists(w.worktree("ISS-02")));
  EXPECT_EQ(trim(w.git("branch --list kavel/ISS-02")), "");
  EXPECT_EQ(w.local("refs/kavel/store"), store_before);
}

// A land whose push could not reach the remote leaves main moved only here;
// its retry finds main already at the candidate and must still publish it
// with the store, and the status must not call the history copied until it
// is.
TEST(Done, ARetryAfterAnUnreachableRemotePublishesMain) {
  // The remote goes away between the freeze and the landing and then comes back, which leaves main
  // ahead on this side with the issue not yet reported as landed.
  World w;
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  w.resolve("ISS-01");
  w.write(".kavel/worktrees/ISS-01/feature.txt", "work\n");
  ASSERT_EQ(w.kavel({"done", "ISS-01"}).code, 0);
  const std::string candidate = w.in_worktree("ISS-01", "rev-parse HEAD");
  const std::string remote_before = w.on_remote("main");

  // Points origin at a path that does not exist, so git fails to reach it at all. That differs
  // from a remote that answers and whose main has moved on, where done exits with 0 and defers the
  // push.
  w.git("remote set-url origin " + (w.base / "nonexistent").string());
  auto unreachable = w.kavel({"done", "ISS-01"});
  EXPECT_EQ(unreachable.code, 1) << unreachable.out;
  EXPECT_EQ(w.local("main"), candidate);
  w.git("remote set-url origin " + w.remote.string());
  const std::string status_before = w.kavel({"status"}).out;
  // Both states begin with "Backed up". The dash straight after it marks the full one, so this
  // search does not match "Backed up except unpublished commits".
  EXPECT_EQ(status_before.find("history: Backed up \u2014"), std::string::npos) << status_before;
  EXPECT_NE(status_before.find("history: Backed up except unpublished commits \u2014 History is saved on this "
                               "computer and copied to origin, except 1 main commit(s) not published yet"),
            std::string::npos)
      << status_before;

  auto retried = w.kavel({"done", "ISS-01"});
  ASSERT_EQ(retried.code, 0) << retried.err;
  // main is already at the candidate, so there is nothing left to fast-forward. The retry must not
  // take that as finished; it still has to push main and the store.
  EXPECT_EQ(retried.out, "Integrated ISS-01: candidate already integrated; pushed main.\n");
  EXPECT_NE(w.on_remote("main"), remote_before);
  EXPECT_EQ(w.on_remote("main"), candidate);
  EXPECT_EQ(w.on_remote("refs/kavel/store"), w.local("refs/kavel/store"));
  EXPECT_EQ(w.issue("ISS-01").status, model::records::IssueStatus::Done);
  const std::string status_after = w.kavel({"status"}).out;
  EXPECT_NE(status_after.find("publish main: synced"), std::string::npos) << status_after;
}

// Another clone moved the store on origin since this checkout last met it:
// the hotfix still lands on the remote's main, its store merged with theirs.
TEST(Hotfix, PublishesWhenOriginsStoreMovedOn) {
  // A second clone with its own data directory edits ISS-02 and so moves the store on origin. The
  // hotfix here then starts from a store that is behind.
  World w;
  const fs::path other = w.base / "other";
  w.git("clone -q " + w.remote.string() + " " + other.string());
  platform::CommandSpec spec;
  spec.program = KAVEL_BINARY;
  spec.args = {"edit", "ISS-02", "--title", "Second, retitled elsewhere"};
  spec.cwd = other;
  spec.env = {{"KAVEL_DATA_DIR", (w.base / "other-data").string()}, {"HOME", w.home.string()},
              {"XDG_CONFIG_HOME", (w.base / "config").string()},   {"GIT_AUTHOR_NAME", "t"},
              {"GIT_AUTHOR_EMAIL", "t@example.com"},               {"GIT_COMMITTER_NAME", "t"},
              {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  spec.input = std::string();
  auto edited = platform::run_command(spec);
  ASSERT_EQ(edited.exit_code, 0) << edited.err;
  // Guards the setup: if both stores were equal, the landing would have nothing to merge and the
  // test would prove nothing.
  ASSERT_NE(w.on_remote("refs/kavel/store"), w.local("refs/kavel/store"));

  w.write("README.md", "fixed\n");
  auto landed = w.kavel({"hotfix", "Fix the greeting", "--what-changed", "greeting", "--why", "typo",
                         "--verification", "read it", "--handoff", "none", "--files", "README.md"});
  ASSERT_EQ(landed.code, 0) << landed.err;
  EXPECT_NE(landed.out.find("(pushed)"), std::string::npos) << landed.out;
  EXPECT_EQ(w.on_remote("main"), w.local("main"));
  EXPECT_EQ(trim(w.git("-C " + w.remote.string() + " show main:README.md")), "fixed");
  // Equal refs alone could also mean that one side overwrote the other. The new title showing up
  // in this checkout proves that the other clone's edit was kept.
  EXPECT_EQ(w.on_remote("refs/kavel/store"), w.local("refs/kavel/store"));
  EXPECT_NE(w.show("ISS-02").find("Second, retitled elsewhere"), std::string::npos);
}

// An agent over the tools is told the tool calls to make: the pending
// answer of a candidate that owes a configured check names the check, the
// candidate and the recording call; the status names its next step as a
// call; a start refused for another owner names the takeover call.
TEST(Done, OverTheToolsPendingChecksAndNextStepsAreToolCalls) {
  // alice starts both issues. ISS-02 serves the pending answer, and ISS-01 stays started so that
  // bob can run into her ownership in the second half.
  World w;
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  ASSERT_EQ(w.kavel({"start", "ISS-02"}).code, 0);
  w.resolve("ISS-02");
  ASSERT_EQ(w.kavel({"verification", "configure", "ISS-02", "--requirement", "build:required"}).code, 0);
  w.write(".kavel/worktrees/ISS-02/feature.txt", "work\n");

  const auto answers = tool_calls(w, {{"kavel_done", {{"id", "ISS-02"}}}, {"kavel_status", core::Json::object()}});
  ASSERT_EQ(answers.size(), 2u);
  const core::Json& pending = answers[0];
  EXPECT_EQ(pending.value("status", ""), "PENDING_VERIFICATION") << pending;
  const std::string commit = w.in_worktree("ISS-02", "rev-parse HEAD");
  const std::string tree = w.in_worktree("ISS-02", "rev-parse HEAD^{tree}");
  // The angle brackets are part of the expected answer: the call is shown as a template, while the
  // sentence around it carries the real commit and tree.
  const std::string record =
      "kavel_verification {\"op\": \"record\", \"id\": \"ISS-02\", \"name\": \"<name>\", \"commit\": \"<commit>\", "
      "\"tree\": \"<tree>\", \"evidence\": \"<text>\", \"passed\": true|false}";
  // Two reasons in a fixed order: first the check that is missing, then how to record it.
  EXPECT_EQ(pending["reasons"],
            core::Json::array({"required check 'build' has no result for this candidate",
                               "record each result against candidate commit=" + commit + " tree=" + tree + " with `" +
                                   record + "`"}))
      << pending;
  EXPECT_EQ(pending["lifecycle"]["next_recovery"], "record the pending check results for candidate commit=" + commit +
                                                       " tree=" + tree + " with `" + record +
                                                       "`, then `kavel_done {\"id\": \"ISS-02\"}`");
  EXPECT_EQ(answers[1].value("recommended_next", ""), "kavel_done {\"id\": \"ISS-02\"}") << answers[1];

  // Switching the current person makes the same checkout act for bob, while ISS-01 still belongs
  // to alice under ownership epoch 1.
  ASSERT_EQ(w.kavel({"people", "add", "bob", "Bob"}).code, 0);
  ASSERT_EQ(w.kavel({"people", "use", "bob"}).code, 0);
  const auto refused = tool_calls(w, {{"kavel_start", {{"id", "ISS-01"}}}});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["reasons"],
            core::Json::array({"Alice (alice) is working on ISS-01 (ownership epoch 1). Take it over with "
                               "`kavel_admin {\"op\": \"takeover\", \"id\": \"ISS-01\", \"reason\": \"<why>\"}` \u2014 "
                               "their branch is preserved but they can no longer complete it."}))
      << refused[0];
  EXPECT_NE(w.kavel({"start", "ISS-01"}).err.find("Take it over with `kavel takeover ISS-01`"), std::string::npos);

  // Stopping or completing another owner's issue is refused naming the call too.
  w.resolve("ISS-01");
  const std::string takeover = "`kavel_admin {\"op\": \"takeover\", \"id\": \"ISS-01\", \"reason\": \"<why>\"}`";
  // The contract was just completed with bob as the current person, so editing is open to him and
  // ownership is what holds him back. Stop and done are refused for it with different texts, but
  // both name the same takeover call.
  const auto fenced = tool_calls(w, {{"kavel_stop", {{"id", "ISS-01"}}}, {"kavel_done", {{"id", "ISS-01"}}}});
  ASSERT_EQ(fenced.size(), 2u);
  EXPECT_EQ(fenced[0]["reasons"],
            core::Json::array({"Alice (alice) is working on ISS-01 \u2014 only the owner can stop it (take it over with " +
                               takeover + " if that's intended)"}))
      << fenced[0];
  EXPECT_EQ(fenced[1].value("status", ""), "BLOCKED") << fenced[1];
  // Done may give several reasons, so the loop accepts the sentence in any of them and does not
  // tie the test to its position.
  bool named = false;
  for (const auto& reason : fenced[1]["reasons"])
    named = named || reason.get<std::string>().find("Take the issue over first (" + takeover + ") or hand it off.") !=
                         std::string::npos;
  EXPECT_TRUE(named) << fenced[1];
}

// A stop over the tools keeps the worktree's uncommitted work on the
// execution branch and names the call that resumes it, as the command line
// names its command.
TEST(Stop, OverTheToolsKeptWorkIsResumedByTheStartCall) {
  // The file is left uncommitted, so a stop that just removed the worktree would lose it. The
  // answer has to say where the work went and which call brings it back.
  World w;
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  w.write(".kavel/worktrees/ISS-01/feature.txt", "work\n");
  const auto stopped = tool_calls(w, {{"kavel_stop", {{"id", "ISS-01"}}}});
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].value("status", ""), "FINISHED") << stopped[0];
  EXPECT_EQ(stopped[0]["preserved"].value("recover_with", ""), "kavel_start {\"id\": \"ISS-01\"}") << stopped[0];
  EXPECT_EQ(stopped[0]["preserved"].value("branch", ""), "kavel/ISS-01") << stopped[0];
  // Reads the file out of the branch itself, which proves that the stop committed it there.
  EXPECT_EQ(w.git("show kavel/ISS-01:feature.txt"), "work\n");
  bool named = false;
  for (const auto& reason : stopped[0]["reasons"])
    named = named || reason.get<std::string>().find("recover with `kavel_start {\"id\": \"ISS-01\"}`") !=
                         std::string::npos;
  EXPECT_TRUE(named) << stopped[0];

  // Starting again works on the issue that was stopped, and a second loose file gives `finish`
  // something to keep. Its message must name the command where the tool named the call.
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  w.write(".kavel/worktrees/ISS-01/more.txt", "more\n");
  auto finished = w.kavel({"finish", "ISS-01"});
  ASSERT_EQ(finished.code, 0) << finished.err;
  EXPECT_NE(finished.out.find("Recover with `kavel start ISS-01`."), std::string::npos) << finished.out;
}

// A failed required check waived by a named human lands the candidate; the
// approver is recorded as written, whether or not the store registers them.
TEST(Done, AWaiverByANamedApproverLandsTheCandidate) {
  // Freezes a candidate, records a failed result for its required check, waives that failure and
  // lands. The result and the waiver both carry the candidate's commit and tree, which are read
  // from the worktree after the first done.
  World w;
  ASSERT_EQ(w.kavel({"start", "ISS-02"}).code, 0);
  w.resolve("ISS-02");
  ASSERT_EQ(w.kavel({"verification", "configure", "ISS-02", "--requirement", "build:required"}).code, 0);
  w.write(".kavel/worktrees/ISS-02/feature.txt", "work\n");
  auto pending = w.kavel({"done", "ISS-02"});
  ASSERT_NE(w.issue("ISS-02").status, model::records::IssueStatus::Done) << pending.out;
  const std::string commit = w.in_worktree("ISS-02", "rev-parse HEAD");
  const std::string tree = w.in_worktree("ISS-02", "rev-parse HEAD^{tree}");
  // Without --passed the result counts as failed. Recording a failure is still a successful
  // command, hence the exit code 0.
  auto failed = w.kavel({"verification", "record", "ISS-02", "--name", "build", "--commit", commit, "--tree", tree,
                         "--evidence", "make: exit 2"});
  ASSERT_EQ(failed.code, 0) << failed.err;
  // The waiver repeats the evidence of the failed result, "make: exit 2", along with the same
  // check name and candidate, so it is clear which failure is being accepted.
  auto waived = w.kavel({"verification", "waive", "ISS-02", "--name", "build", "--commit", commit, "--tree", tree,
                         "--failed-evidence", "make: exit 2", "--explanation", "flaky runner",
                         "--approved-by", "Release Manager"});
  ASSERT_EQ(waived.code, 0) << waived.err;
  // World registers alice alone, so "Release Manager" is unknown to the store and must still be
  // kept word for word.
  EXPECT_NE(field(w.issue("ISS-02"), model::records::kVerificationWaiversField).find("Release Manager"),
            std::string::npos);
  auto landed = w.kavel({"done", "ISS-02"});
  ASSERT_EQ(landed.code, 0) << landed.out << landed.err;
  EXPECT_EQ(w.issue("ISS-02").status, model::records::IssueStatus::Done);
  // The waiver changes nothing in the candidate: the commit on the remote's main is the one that
  // was frozen.
  EXPECT_EQ(w.on_remote("main"), commit);
}
