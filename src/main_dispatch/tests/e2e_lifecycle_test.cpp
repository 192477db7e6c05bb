// The built program moving issues into work and between people, in
// temporary repositories that share a local bare remote: set active and its
// gates, start in an execution worktree confirmed by the remote, two
// machines starting one issue, finish preserving work, handoff, takeover,
// and ids that must never become paths or refs.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "kavel_fixture.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

namespace {

// Holds the four labelled sections that let an issue through the begin gate. A description with
// just the first two is refused as an incomplete Scope Contract, which GateRefusalsChangeNothing
// relies on.
constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";

// Runs a script through the shell in the given folder and strips trailing newlines from its
// output, so a result can be compared with a bare word or hash. The fixture's git() keeps the
// newline, which is why expected values differ between the two: "kept" here, but "new\n" there.
std::string sh(const fs::path& in, const std::string& script, bool expect_ok = true) {
  platform::CommandSpec spec;
  spec.program = "sh";
  spec.args = {"-c", script};
  spec.cwd = in;
  // The identity is fixed and the global and system git configuration are shut out, so these
  // commands give the same result whatever the machine's own git settings are.
  spec.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
              {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_GLOBAL", "/dev/null"},
              {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto run = platform::run_command(spec);
  if (expect_ok) {
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. After a
    // failure the script's output is still returned, so the calling test goes on and may report
    // further mismatches.
    EXPECT_TRUE(run.succeeded()) << script << ": " << run.err;
  }
  while (!run.out.empty() && run.out.back() == '\n') run.out.pop_back();
  return run.out;
}

// Machine a: a repository with a store, alice and bob registered (alice
// chosen), and ISS-01 .. ISS-03 filed in the plan "alpha"; with `remote`, a
// bare "origin" that holds main and the store.
struct World : KavelRepo {
  // Stays empty in a World built with false; clone() and lookups in the remote need a World built
  // with the default.
  fs::path remote;
  explicit World(bool with_remote = true) {
    // The origin is set up, and main pushed to it, before init runs, so the store is created and
    // the people and issues are recorded with a remote already configured. Later clones need main
    // on the remote to check out their files.
    if (with_remote) {
      remote = base / "remote.git";
      sh(base, "git init -q --bare -b main remote.git");
      git("remote add origin " + remote.string());
      git("push -q origin main");
    }
    EXPECT_EQ(kavel({"init"}).code, 0);
    // Lands in the checkout's root and is passed to the program by its relative name, so commands
    // that use it must run from there.
    write("scope.md", std::string(kScope));
    EXPECT_EQ(kavel({"people", "add", "alice", "Alice"}).code, 0);
    EXPECT_EQ(kavel({"people", "add", "bob", "Bob"}).code, 0);
    EXPECT_EQ(kavel({"people", "use", "alice"}).code, 0);
    for (const char* title : {"First", "Second", "Third"}) {
      auto filed = file(title);
      EXPECT_EQ(filed.code, 0) << filed.err;
    }
  }
  // Files an issue in plan "alpha". The title "First" doubles as a switch: it sends the new: form
  // that creates the plan, while other titles join the existing one. "First" must therefore be
  // filed before the rest. Ids follow filing order, so World's three titles become ISS-01, ISS-02
  // and ISS-03, and a test's next call gives ISS-04.
  KavelRun file(const std::string& title, const std::string& depends = "none",
                const std::string& scope = "scope.md") const {
    return kavel({"new", title, "--plan", title == "First" ? "new:\"alpha\"" : "alpha", "--decisions", "none",
                  "--depends-on", depends, "--description-file", scope, "--labels", "feat,mid"});
  }
  // The program run in another checkout with this world's data folder.
  KavelRun kavel_in(const fs::path& checkout, std::vector<std::string> args) const {
    platform::CommandSpec spec;
    spec.program = KAVEL_BINARY;
    spec.args = std::move(args);
    spec.cwd = checkout;
    // Sharing the data folder does not share the chosen person: after "people use bob" in a clone,
    // the main checkout still acts as alice, as the two-machine test shows.
    spec.env = {{"KAVEL_DATA_DIR", data.string()},
                {"XDG_CONFIG_HOME", (base / "config").string()},
                {"GIT_AUTHOR_NAME", "t"},
                {"GIT_AUTHOR_EMAIL", "t@example.com"},
                {"GIT_COMMITTER_NAME", "t"},
                {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    spec.input = std::string();
    spec.timeout = std::chrono::seconds(60);
    auto run = platform::run_command(spec);
    // Checks just that the program ran to its end. The exit code is left to the caller, since many
    // tests expect 1.
    EXPECT_TRUE(run.completed()) << run.spawn_error;
    return {run.exit_code, run.out, run.err};
  }
  fs::path clone(const std::string& name) const {
    sh(base, "git clone -q " + remote.string() + " " + name);
    return base / name;
  }
  // Gives the hash a ref points to, or an empty string when the ref does not exist, because
  // for-each-ref succeeds and prints nothing where rev-parse would fail. Tests use the empty
  // result as proof of absence. Pass a full ref name: a prefix such as refs/heads/kavel would
  // match the refs beneath it and return several lines.
  std::string ref(const fs::path& repo, const std::string& name) const {
    return sh(repo, "git for-each-ref --format='%(objectname)' " + name);
  }
  // Path of an issue's worktree in the main checkout. For a clone the same path has to be built
  // from the clone's own folder.
  fs::path worktree(const std::string& id) const { return root / ".kavel" / "worktrees" / id; }
};

}  // namespace

// Runs without a remote, so the refusals come from the local gates. Both "set ... active" and
// "start" appear in the table because they report the same "Cannot begin" errors.
TEST(SetActive, GateRefusalsChangeNothing) {
  World w(false);
  w.write("thin.md", "**Concrete change:** a\n**Main surface:** b\n");
  ASSERT_EQ(w.file("Thin").code, 0);  // ISS-04, thinned by an edit
  ASSERT_EQ(w.kavel({"edit", "ISS-04", "--description-file", "thin.md"}).code, 0);
  // The titles lag the ids by one from here: "Thin" took ISS-04, so "Fourth" becomes ISS-05 and
  // "Fifth" ISS-06. Reordering these filings would break the ids in the table below.
  ASSERT_EQ(w.file("Fourth", "ISS-01").code, 0);         // ISS-05
  ASSERT_EQ(w.file("Fifth", "ISS-01,ISS-02").code, 0);   // ISS-06
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // Each err is matched as a substring, so an entry may give just the start of a message, as the
  // scope case does. The wording changes with the count: one blocker reads "dependency", two read
  // "dependencies" joined by a comma.
  const std::vector<Case> cases = {
      {"scope", {"set", "ISS-04", "active"}, "Cannot begin ISS-04: incomplete Scope Contract."},
      {"one dependency", {"set", "ISS-05", "active"},
       "Cannot begin ISS-05: blocked by unfinished dependency: ISS-01.\nFinish the blocker(s) first, or drop the edge "
       "with `kavel edit ISS-05 --depends-on <ids|none>`.\n"},
      {"two dependencies", {"start", "ISS-06"}, "Cannot begin ISS-06: blocked by unfinished dependencies: ISS-01, ISS-02."},
      {"done", {"set", "ISS-01", "done"},
       "Error: Use `kavel land ISS-01` to mark an issue done once it is accepted into the main branch\n"},
      {"declined word", {"set", "ISS-01", "declined"}, "Error: Invalid status 'declined': expected active, backlog, or done\n"},
      {"unknown id", {"set", "ISS-99", "active"}, "Error: Issue ISS-99 not found\n"},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    auto run = w.kavel(c.args);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  });
  // The prefix "ISS-0" covers ISS-01 to ISS-06, so one search shows that no refused command left
  // an issue active.
  EXPECT_EQ(w.kavel({"list", "--status", "active"}).out.find("ISS-0"), std::string::npos);
}

TEST(SetActive, MovesTheSingleActiveIssueAndTheFocus) {
  World w(false);
  // Upper case on purpose: the status word is accepted whatever its case.
  auto first = w.kavel({"set", "ISS-01", "ACTIVE"});
  ASSERT_EQ(first.code, 0) << first.err;
  // Nothing was active before, so the report carries no "demoted" part; the next call, which
  // displaces ISS-01, does.
  EXPECT_EQ(first.out, "Edited [ISS-01]\nActive issue is now: ISS-01.\n");
  auto second = w.kavel({"set", "ISS-02", "active"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, "Edited [ISS-02]\nActive issue is now: ISS-02 (demoted from active: ISS-01).\n");
  // git() keeps the trailing newline, so the match requires the complete commit hash to end its
  // line. The base commit recorded is the HEAD at the time of activation.
  EXPECT_NE(w.kavel({"show", "ISS-02"}).out.find("Base commit: " + w.git("rev-parse HEAD")), std::string::npos);
  EXPECT_NE(w.kavel({"status"}).out.find("Current Focus\n  issue: ISS-02\n"), std::string::npos);
  auto back = w.kavel({"set", "ISS-02", "backlog"});
  ASSERT_EQ(back.code, 0);
  // Sending the active issue back leaves none active, and the issue then counts as its own
  // demotion.
  EXPECT_EQ(back.out, "Edited [ISS-02]\nActive issue is now: none (demoted from active: ISS-02).\n");
}

TEST(SetActive, AnIssueInNoPlanIsEnrolledInTheBacklog) {
  World w(false);
  // Taking an issue out of its plan does not put it in the Backlog. With two of the three removed,
  // alpha keeps ISS-03 alone and the Backlog is still at 0.
  ASSERT_EQ(w.kavel({"plan", "remove", "ISS-01"}).code, 0);
  ASSERT_EQ(w.kavel({"plan", "remove", "ISS-02"}).code, 0);
  EXPECT_EQ(w.kavel({"plan", "list-plans"}).out, "  Backlog (0 items)\n* alpha (1 items)\n");
  auto set = w.kavel({"set", "ISS-01", "active"});
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.err, "");
  // The Backlog goes from 0 to 1 while alpha stays at 1: activation enrols an issue that has no
  // plan and leaves other plans alone.
  EXPECT_EQ(w.kavel({"plan", "list-plans"}).out, "  Backlog (1 items)\n* alpha (1 items)\n");

  // A link where the store's lock file goes makes every write of the plans
  // fail, while the issue's own record still saves: the issue becomes
  // active all the same and the enrolment is reported as a warning.
  const fs::path lock = w.root / ".kavel" / "store.lock";
  // The target does not exist and need not: a symbolic link can be made to a missing path, and it
  // occupies the lock file's name.
  fs::create_symlink(w.base / "nowhere", lock);
  auto warned = w.kavel({"set", "ISS-02", "active"});
  // Removed before the checks, so that the commands they run find the lock path free again.
  fs::remove(lock);
  ASSERT_EQ(warned.code, 0) << warned.err;
  EXPECT_EQ(warned.out, "Edited [ISS-02]\nActive issue is now: ISS-02 (demoted from active: ISS-01).\n");
  // rfind with position 0 returns 0 only when the text starts with the pattern. The system's own
  // reason follows the last colon and is left unchecked because its wording varies between
  // platforms.
  EXPECT_EQ(warned.err.rfind("Warning: could not enroll ISS-02 into Backlog: Failed to create store lock file " +
                                 lock.string() + ": ",
                             0),
            0U)
      << warned.err;
  // Still one item, which is ISS-01 from the earlier step: ISS-02 became active without being
  // enrolled.
  EXPECT_EQ(w.kavel({"plan", "list-plans"}).out, "  Backlog (1 items)\n* alpha (1 items)\n");
  EXPECT_NE(w.kavel({"list", "--status", "active"}).out.find("ISS-02"), std::string::npos);
}

TEST(SetActive, StartAndSetActiveShowTheGoverningDecisions) {
  World w(false);
  // The double space is deliberate. The listing below expects "Use flock." with one space, so runs
  // of blanks in a decision are folded when it is shown on a line.
  ASSERT_EQ(w.kavel({"decision", "new", "Locks", "--decision", "Use  flock.", "--status", "accepted"}).code, 0);
  ASSERT_EQ(w.kavel({"decision", "new", "Refs", "--decision", "Keep the store on a ref.", "--status", "accepted"}).code,
            0);
  ASSERT_EQ(w.kavel({"decision", "new", "Maybe", "--decision", "Not yet."}).code, 0);  // proposed: never shown
  // Spelled out instead of calling file(), which passes "none" for the decisions.
  ASSERT_EQ(w.kavel({"new", "Fourth", "--plan", "alpha", "--decisions", "DEC-02", "--depends-on", "none",
                     "--description-file", "scope.md", "--labels", "feat,mid"})
                .code,
            0);  // ISS-04
  // Begins with a newline, so a blank line separates the decisions from the report printed before
  // them. Both commands must print the identical heading.
  const std::string head =
      "\nGoverning decisions \u2014 review before proposing changes; never contradict an ACCEPTED ADR.\nFull text: "
      "`kavel decision show <id>`\n";
  // No decision names ISS-01: every accepted one governs it.
  auto set = w.kavel({"set", "ISS-01", "active"});
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.out, "Edited [ISS-01]\nActive issue is now: ISS-01.\n" + head +
                         "  [DEC-01] Use flock.\n  [DEC-02] Keep the store on a ref.\n");
  // ISS-04 names DEC-02: only that one.
  auto started = w.kavel({"start", "ISS-04"});
  // No remote is configured here and start still succeeds. Confirmation by a remote is required
  // just where one is configured, as the tests with an origin show.
  ASSERT_EQ(started.code, 0) << started.err;
  EXPECT_EQ(started.out, "Started ISS-04 \u2014 you own it now\n  branch=kavel/ISS-04\n  worktree=" +
                             w.worktree("ISS-04").string() + "\n  owner=alice\n" + head +
                             "  [DEC-02] Keep the store on a ref.\n");
}

TEST(Start, CreatesTheWorktreeConfirmedByTheRemoteThenAttaches) {
  World w;
  auto started = w.kavel({"start", "ISS-01"});
  ASSERT_EQ(started.code, 0) << started.err;
  EXPECT_EQ(started.out, "Started ISS-01 \u2014 you own it now\n  branch=kavel/ISS-01\n  worktree=" +
                             w.worktree("ISS-01").string() + "\n  owner=alice\n");
  // A file from main is present, so the worktree was really checked out and not just created as an
  // empty folder.
  EXPECT_TRUE(fs::exists(w.worktree("ISS-01") / "README.md"));
  EXPECT_EQ(sh(w.worktree("ISS-01"), "git symbolic-ref --short HEAD"), "kavel/ISS-01");
  // The new branch starts at main's commit and has none of its own. Finish later depends on this:
  // a clean branch that main already holds is deleted.
  EXPECT_EQ(w.ref(w.root, "refs/heads/kavel/ISS-01"), w.ref(w.root, "refs/heads/main"));
  // The remote confirmed the ownership commit and holds what this checkout holds.
  EXPECT_EQ(w.ref(w.remote, "refs/kavel/store"), w.ref(w.root, "refs/kavel/store"));
  // The store ref points into an ordinary commit history, so the subject can be looked for in the
  // remote's log. Finding it there shows that the ownership commit was pushed, not just made
  // locally.
  EXPECT_NE(sh(w.remote, "git log --format=%s refs/kavel/store")
                .find("chore(kavel): authority-confirmed ownership mutation (ISS-01)"),
            std::string::npos);
  // The epoch counts changes of ownership. It is 0 before the first start and 1 after it; a
  // finish, handoff or takeover by someone else raises it again, while resuming one's own issue
  // leaves it as it is.
  EXPECT_NE(w.kavel({"show", "ISS-01"}).out.find("Ownership: You are working on this (epoch 1)"), std::string::npos);

  // Uncommitted work is placed in the worktree so that the second start can be seen to attach to
  // it. A worktree made afresh would lose this file.
  w.write(".kavel/worktrees/ISS-01/work.txt", "in progress\n");
  auto again = w.kavel({"start", "ISS-01"});
  ASSERT_EQ(again.code, 0) << again.err;
  // Compares the first line alone, since the branch and path lines below it are covered by the
  // first start.
  EXPECT_EQ(again.out.substr(0, again.out.find('\n')), "Resumed ISS-01 (you already own it)");
  EXPECT_EQ(w.read(".kavel/worktrees/ISS-01/work.txt"), "in progress\n");
  EXPECT_NE(w.kavel({"show", "ISS-01"}).out.find("(epoch 1)"), std::string::npos);
}

TEST(Start, ARetiredIssueIsRefusedAfterItsBacklogEnrolment) {
  World w(false);
  ASSERT_EQ(w.kavel({"decline", "ISS-03", "--reason", "not needed"}).code, 0);
  // Removed from its plan on purpose: an issue still in alpha would not be enrolled, and the
  // effect checked at the end would not show.
  ASSERT_EQ(w.kavel({"plan", "remove", "ISS-03"}).code, 0);
  auto refused = w.kavel({"start", "ISS-03"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Error: retired issues are not startable work\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(fs::exists(w.worktree("ISS-03")));
  // No branch and no worktree exist, so the refusal comes before either is made, though after the
  // enrolment.
  EXPECT_EQ(w.git("branch --list kavel/*"), "");
  EXPECT_NE(w.kavel({"show", "ISS-03"}).out.find("(epoch 0)"), std::string::npos);
  // The begin gate had already put the issue, in no plan, into the Backlog.
  EXPECT_EQ(w.kavel({"plan", "list-plans"}).out, "  Backlog (1 items)\n* alpha (2 items)\n");
}

// A finished issue takes no owner and no worktree: start refuses it before
// anything is made (so gc has nothing of it to sweep), and so does handoff.
TEST(Start, AFinishedIssueIsRefusedAsIsItsHandoff) {
  World w;
  w.write("resolution.md", "**What changed:** a\n**Why:** b\n**Verification:** c\n**Handoff:** d\n");
  ASSERT_EQ(w.kavel({"edit", "ISS-01", "--resolution-file", "resolution.md"}).code, 0);
  // The text is run by a shell, so one call can chain a second command. That command needs its own
  // "git", and carries its identity in its options because a commit must have one.
  w.git("add -A && git -c user.name=t -c user.email=t@example.com commit -qm notes");
  auto closed = w.kavel({"done", "ISS-01"});
  ASSERT_EQ(closed.code, 0) << closed.err;
  // Gives the table a second way of being finished. A superseded issue gets a different message,
  // which points to the issue that replaced it.
  ASSERT_EQ(w.kavel({"supersede", "ISS-02", "--by", "ISS-03", "--reason", "merged"}).code, 0);
  // Taken after the setup, whose commands change the store, and before the refusals. An equal hash
  // at the end shows that no refusal added a commit.
  const std::string store_before = w.ref(w.root, "refs/kavel/store");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"start", "ISS-01"}, "Error: ISS-01 is DONE, so it cannot be started; file a follow-up issue for further work\n"},
      {{"handoff", "ISS-01", "--to", "bob"},
       "Error: ISS-01 is DONE, so it cannot be handed off; file a follow-up issue for further work\n"},
      {{"handoff", "ISS-02", "--to", "bob"},
       "Error: ISS-02 is superseded by ISS-03, so it cannot be handed off; work on ISS-03 instead\n"},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    auto run = w.kavel(c.args);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  });
  EXPECT_FALSE(fs::exists(w.worktree("ISS-01")));
  EXPECT_EQ(w.git("branch --list kavel/*"), "");
  EXPECT_EQ(w.ref(w.root, "refs/kavel/store"), store_before);
  EXPECT_NE(w.kavel({"plan", "list-plans"}).out.find("Backlog (0 items)"), std::string::npos);
}

TEST(Start, RefusedWhenTheAuthorityCannotConfirm) {
  // A remote without any store ref, and a checkout whose own ref is gone.
  World w(false);
  w.git("init -q --bare " + (w.base / "fresh.git").string());
  w.git("remote add origin " + (w.base / "fresh.git").string());
  // With the local ref gone too, neither side has a store to start from, so start has to refuse
  // instead of treating its own copy as the authority.
  w.git("update-ref -d refs/kavel/store");
  auto missing = w.kavel({"start", "ISS-01"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: configured ownership authority has no store ref\n");
  EXPECT_FALSE(fs::exists(w.worktree("ISS-01")));

  // This path is never created, so contacting the remote fails outright. That differs from the
  // first case, where the remote answers but has no store, and it has its own message.
  w.git("remote set-url origin " + (w.base / "nowhere.git").string());
  auto unavailable = w.kavel({"start", "ISS-01"});
  EXPECT_EQ(unavailable.code, 1);
  // Matched as a prefix, because what follows the colon is the detail of the failed contact.
  EXPECT_EQ(unavailable.err.rfind(
                "Error: ownership authority is unavailable; configured remote must confirm the transition: ", 0),
            0U)
      << unavailable.err;
  // The issue is still at epoch 0, so neither refused start recorded an owner locally.
  EXPECT_NE(w.kavel({"show", "ISS-01"}).out.find("(epoch 0)"), std::string::npos)
      << w.kavel({"show", "ISS-01"}).out;
  EXPECT_EQ(w.git("branch --list kavel/*"), "");
}

TEST(Start, TwoMachinesOneIssueOnlyOneOwnsIt) {
  World w;
  const fs::path b = w.clone("b");
  // The choice holds for clone b alone; the start on the next line still runs as alice.
  ASSERT_EQ(w.kavel_in(b, {"people", "use", "bob"}).code, 0);
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  // The remote's store just after alice's start. Bob's refused attempt must leave it at this very
  // commit.
  const std::string remote_tip = w.ref(w.remote, "refs/kavel/store");

  auto late = w.kavel_in(b, {"start", "ISS-01"});
  EXPECT_EQ(late.code, 1);
  EXPECT_EQ(late.err,
            "Error: Alice (alice) is working on ISS-01 (ownership epoch 1). Take it over with `kavel takeover ISS-01` "
            "\u2014 their branch is preserved but they can no longer complete it.\n");
  EXPECT_EQ(late.out, "");
  EXPECT_EQ(w.ref(w.remote, "refs/kavel/store"), remote_tip);
  EXPECT_FALSE(fs::exists(b / ".kavel/worktrees/ISS-01"));
  EXPECT_EQ(w.ref(b, "refs/heads/kavel/ISS-01"), "");

  // Both at once on another issue: exactly one wins, the other is told who.
  const fs::path c = w.clone("c");
  ASSERT_EQ(w.kavel_in(c, {"people", "use", "bob"}).code, 0);
  // launch::async forces two threads. With the default policy the calls might be deferred and run
  // one after the other inside get(), and nothing would race. The captured world and clone outlive
  // both futures because get() is called in this scope.
  auto from_a = std::async(std::launch::async, [&] { return w.kavel({"start", "ISS-02"}); });
  auto from_c = std::async(std::launch::async, [&] { return w.kavel_in(c, {"start", "ISS-02"}); });
  const KavelRun ra = from_a.get(), rc = from_c.get();
  // Adds the two outcomes as 0 or 1, so both failing gives 0, both succeeding gives 2, and either
  // fails the test.
  ASSERT_EQ((ra.code == 0) + (rc.code == 0), 1) << ra.err << rc.err;
  const KavelRun& loser = ra.code == 0 ? rc : ra;
  const std::string winner = ra.code == 0 ? "Alice (alice)" : "Bob (bob)";
  const fs::path loser_repo = ra.code == 0 ? c : w.root;
  // Timing decides how the loser finds out, so both ways must be accepted. If it saw the winner's
  // commit before trying, it gets the usual refusal naming the owner; if both tried from the same
  // state, its push is rejected at the remote.
  if (loser.err.rfind("Error: ownership CAS not confirmed: ", 0) == 0) {
    // Lost at the remote's compare-and-swap: the error names the kept
    // candidate, which is there to inspect, and the winner.
    const std::string kept = sh(loser_repo, "git for-each-ref --format='%(refname)' refs/kavel/pending/ownership/");
    ASSERT_NE(kept, "") << loser.err;
    EXPECT_NE(loser.err.find("; rejected candidate preserved at " + kept + "; " + winner +
                             " is working on ISS-02 now (ownership epoch 1)\n"),
              std::string::npos)
        << loser.err;
  } else {
    EXPECT_EQ(loser.err.rfind("Error: " + winner + " is working on ISS-02 (ownership epoch 1).", 0), 0U) << loser.err;
  }
  // Whichever way it lost, the loser must be left without a worktree, since that follows
  // ownership.
  EXPECT_FALSE(fs::exists(loser_repo / ".kavel" / "worktrees" / "ISS-02"));
}

TEST(Finish, PreservesUncommittedWorkAndKeepsEveryPreservedCommit) {
  World w;
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  // One untracked file and one changed tracked file: both kinds must be preserved, which makes the
  // "2 uncommitted file(s)" in the report.
  w.write(".kavel/worktrees/ISS-01/new.txt", "new\n");
  w.write(".kavel/worktrees/ISS-01/README.md", "changed\n");
  auto finished = w.kavel({"finish", "ISS-01"});
  ASSERT_EQ(finished.code, 0) << finished.err;
  // Read after finish, because the preserving commit becomes the branch's new tip. The report
  // shows its first 12 characters.
  const std::string first = w.ref(w.root, "refs/heads/kavel/ISS-01");
  EXPECT_EQ(finished.out, "Finished ISS-01. Ownership released, worktree removed.\nPreserved 2 uncommitted file(s) as "
                          "commit " + first.substr(0, 12) + " on kavel/ISS-01. Recover with `kavel start ISS-01`.\n");
  EXPECT_FALSE(fs::exists(w.worktree("ISS-01")));
  EXPECT_EQ(w.git("show kavel/ISS-01:new.txt"), "new\n");
  // Release counts as a change of ownership too, so the epoch goes from 1 to 2 even though nobody
  // holds the issue now.
  EXPECT_NE(w.kavel({"show", "ISS-01"}).out.find("(epoch 2)"), std::string::npos);
  EXPECT_EQ(w.ref(w.remote, "refs/kavel/store"), w.ref(w.root, "refs/kavel/store"));

  // Starting again brings the work back; a second stop builds on the first.
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  // The file comes back from the preserving commit on the kept branch, as the worktree itself had
  // been removed.
  EXPECT_EQ(w.read(".kavel/worktrees/ISS-01/new.txt"), "new\n");
  w.write(".kavel/worktrees/ISS-01/more.txt", "more\n");
  ASSERT_EQ(w.kavel({"finish", "ISS-01"}).code, 0);
  const std::string second = w.ref(w.root, "refs/heads/kavel/ISS-01");
  EXPECT_NE(second, first);
  // is-ancestor answers by exit code alone, so "kept" is printed just when the first preserving
  // commit lies in the second one's history. A finish that rebuilt the branch from main would fail
  // here.
  EXPECT_EQ(sh(w.root, "git merge-base --is-ancestor " + first + " " + second + " && echo kept"), "kept");
}

TEST(Finish, NothingToFinishAndNotTheOwner) {
  World w;
  // Neither an owner nor a worktree exists, so there is nothing to release or remove, and this is
  // reported as an error rather than a silent success.
  auto nothing = w.kavel({"finish", "ISS-01"});
  EXPECT_EQ(nothing.code, 1);
  EXPECT_EQ(nothing.err, "Error: ISS-01 is not owned and has no worktree; nothing to finish\n");

  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  // Bob acts from the same checkout that holds alice's worktree, so being on the right machine
  // does not make up for not being the owner.
  ASSERT_EQ(w.kavel({"people", "use", "bob"}).code, 0);
  auto other = w.kavel({"finish", "ISS-01"});
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.err, "Error: Alice (alice) is working on ISS-01 \u2014 only the owner can stop it (take it over "
                       "with `kavel takeover ISS-01` if that's intended)\n");
  EXPECT_TRUE(fs::exists(w.worktree("ISS-01")));

  // A clean worktree whose branch main already holds: released, and the branch goes.
  ASSERT_EQ(w.kavel({"people", "use", "alice"}).code, 0);
  auto clean = w.kavel({"finish", "ISS-01"});
  ASSERT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(clean.out, "Finished ISS-01. Ownership released, worktree removed.\n");
  // The branch is deleted because it holds nothing beyond main. In the test above, the preserving
  // commit is what keeps it.
  EXPECT_EQ(w.ref(w.root, "refs/heads/kavel/ISS-01"), "");
}

TEST(Finish, AWorktreePathThatLeadsToAnotherCheckoutIsRefused) {
  // ISS-02, unowned: its worktree path is a link to another linked worktree
  // of the repository. ISS-01, owned: its worktree was moved out of
  // .kavel/worktrees and a link left in its place.
  World w;
  const fs::path other = w.base / "other";
  w.git("worktree add -q -b other " + other.string());
  // Uncommitted work in the other checkout. Had finish followed the link, it would have committed
  // this file to the branch "other" and removed the folder.
  w.write("../other/theirs.txt", "not mine\n");
  const std::string tip = w.ref(w.root, "refs/heads/other");
  // No start has run yet, so the parent folder has to be made before a link can be placed in it.
  fs::create_directories(w.root / ".kavel/worktrees");
  fs::create_directory_symlink(other, w.worktree("ISS-02"));

  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  w.write(".kavel/worktrees/ISS-01/work.txt", "in progress\n");
  const fs::path moved = w.base / "moved";
  // git's own move keeps its records in step, so the moved folder is still a valid worktree on
  // ISS-01's branch. The link left behind therefore leads to a real checkout, and yet finish must
  // refuse it.
  w.git("worktree move " + w.worktree("ISS-01").string() + " " + moved.string());
  fs::create_directory_symlink(moved, w.worktree("ISS-01"));
  // Taken after the start, so it includes alice's ownership; any release by finish would move it.
  const std::string store = w.ref(w.remote, "refs/kavel/store");

  for (const std::string id : {"ISS-02", "ISS-01"}) {
    auto refused = w.kavel({"finish", id});
    EXPECT_EQ(refused.code, 1);
    // Both ids get the same message, so owning the issue gives no exception: what counts is what
    // lies at the path itself, not where a link leads.
    EXPECT_EQ(refused.err, "Error: worktree path " + w.worktree(id).string() +
                               " exists but is not a git worktree; move it aside and retry (its contents are never "
                               "deleted automatically)\n");
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(w.ref(w.root, "refs/heads/other"), tip);
  EXPECT_EQ(sh(other, "git status --porcelain"), "?? theirs.txt");
  EXPECT_EQ(w.read(moved / "work.txt"), "in progress\n");
  // The branch is still at main's commit, so work.txt was not committed through the link either.
  EXPECT_EQ(w.ref(w.root, "refs/heads/kavel/ISS-01"), w.ref(w.root, "refs/heads/main"));
  // Nothing was released: the owner still owns ISS-01 at the same epoch.
  EXPECT_EQ(w.ref(w.remote, "refs/kavel/store"), store);
  EXPECT_NE(w.kavel({"show", "ISS-01"}).out.find("You are working on this (epoch 1)"), std::string::npos);
}

TEST(Handoff, MovesOwnershipToRegisteredPeopleOnly) {
  World w;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  // ISS-01 has no owner in either case, yet the second error is about carol: the receiver is
  // checked before the ownership.
  const std::vector<Case> before_start = {
      {"unowned", {"handoff", "ISS-01", "--to", "bob"}, 1, "",
       "Error: Nobody owns ISS-01; only the current owner can hand it off\n"},
      {"unknown person", {"handoff", "ISS-01", "--to", "carol"}, 1, "",
       "Error: person 'carol' is not registered; register them before handing off\n"},
  };
  testkit::for_each_case(before_start, [&](const Case& c) {
    auto run = w.kavel(c.args);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  });
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  auto self = w.kavel({"handoff", "ISS-01", "--to", "alice"});
  EXPECT_EQ(self.code, 0);
  // Handing an issue to oneself succeeds without a transition, so the epoch stays at 1.
  EXPECT_EQ(self.out, "Handed off ISS-01 to alice (ownership epoch 1).\n");
  // The blanks around the name are trimmed before the person is looked up.
  auto to_bob = w.kavel({"handoff", "ISS-01", "--to", "  bob "});
  ASSERT_EQ(to_bob.code, 0) << to_bob.err;
  EXPECT_EQ(to_bob.out, "Handed off ISS-01 to bob (ownership epoch 2).\n");
  // A handoff moves ownership and nothing else: worktree and branch stay where they are, unlike
  // after finish.
  EXPECT_TRUE(fs::exists(w.worktree("ISS-01")));
  EXPECT_NE(w.ref(w.root, "refs/heads/kavel/ISS-01"), "");
  EXPECT_EQ(w.ref(w.remote, "refs/kavel/store"), w.ref(w.root, "refs/kavel/store"));
  // Alice is still the chosen person but owns nothing now, so she cannot take the issue back this
  // way.
  auto again = w.kavel({"handoff", "ISS-01", "--to", "alice"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "Error: Bob (bob) owns ISS-01; only the current owner can hand it off\n");
}

TEST(Takeover, TakesAnOwnedIssueForARegisteredPerson) {
  World w;
  auto unowned = w.kavel({"takeover", "ISS-01"});
  EXPECT_EQ(unowned.code, 1);
  EXPECT_EQ(unowned.err, "Error: ISS-01 is not owned by anyone; use `kavel start ISS-01` instead\n");
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  // "reclaim" is accepted as another word for takeover. On one's own issue it succeeds and changes
  // nothing, which is why bob's takeover below gives epoch 2 and not 3.
  auto mine = w.kavel({"reclaim", "ISS-01"});
  EXPECT_EQ(mine.code, 0);
  EXPECT_EQ(mine.out, "ISS-01 is already yours \u2014 nothing to take over. `kavel start ISS-01` resumes it.\n");
  ASSERT_EQ(w.kavel({"people", "use", "bob"}).code, 0);
  auto taken = w.kavel({"takeover", "ISS-01"});
  ASSERT_EQ(taken.code, 0) << taken.err;
  EXPECT_EQ(taken.out, "Took over ISS-01 from alice (ownership epoch 2). Their branch is preserved; they can no "
                       "longer complete this issue.\n");
  EXPECT_NE(w.kavel({"show", "ISS-01"}).out.find("You are working on this (epoch 2)"), std::string::npos);
  EXPECT_EQ(w.ref(w.remote, "refs/kavel/store"), w.ref(w.root, "refs/kavel/store"));
  // Bob now owns the worktree that stayed in place: his start attaches.
  auto resumed = w.kavel({"start", "ISS-01"});
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_EQ(resumed.out.rfind("Resumed ISS-01", 0), 0U);
}

TEST(Takeover, NeedsARegisteredPerson) {
  // Uses the plain fixture because World registers alice and bob, and this refusal needs a
  // repository with no people in it.
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  repo.write("scope.md", std::string(kScope));
  ASSERT_EQ(repo.kavel({"new", "First", "--plan", "new:\"alpha\"", "--decisions", "none", "--depends-on", "none",
                        "--description-file", "scope.md", "--labels", "feat,mid"})
                .code,
            0);
  auto refused = repo.kavel({"takeover", "ISS-01"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err,
            "Error: takeover needs a registered person as the actor; register yourself first with `kavel people add "
            "<user_id> <name>`\n");
}

// Clones of one repository, each with a git identity of its own set in the
// clone (none is read from the machine): the one person registered on
// clone b is bound on another clone only when that clone's identity names
// them, and ownership never moves to or from someone by accident.
TEST(People, AnotherClonesOnlyPersonIsNeverBoundByAccident) {
  // Nobody is registered on this side; the first person comes from clone b.
  KavelRepo origin_side;
  const fs::path remote = origin_side.base / "remote.git";
  sh(origin_side.base, "git init -q --bare -b main remote.git");
  origin_side.git("remote add origin " + remote.string());
  origin_side.git("push -q origin main");
  ASSERT_EQ(origin_side.kavel({"init"}).code, 0);
  origin_side.write("scope.md", std::string(kScope));
  // The title is compared as a std::string, since comparing two char pointers would compare
  // addresses and not text.
  for (const char* title : {"First", "Second", "Third"})
    ASSERT_EQ(origin_side.kavel({"new", title, "--plan", title == std::string("First") ? "new:\"alpha\"" : "alpha",
                                 "--decisions", "none", "--depends-on", "none", "--description-file", "scope.md",
                                 "--labels", "feat,mid"})
                  .code,
              0);
  // Writes the identity into the clone's own configuration, which still applies when the global
  // one is replaced by /dev/null.
  auto clone = [&](const std::string& name, const std::string& user, const std::string& email) {
    sh(origin_side.base, "git clone -q " + remote.string() + " " + name);
    const fs::path dir = origin_side.base / name;
    sh(dir, "git config user.name '" + user + "' && git config user.email " + email);
    return dir;
  };
  // Each clone its own machine: a data folder of its own.
  auto kavel_in = [&](const fs::path& dir, std::vector<std::string> args) {
    KavelRun run;
    platform::CommandSpec spec;
    spec.program = KAVEL_BINARY;
    spec.args = std::move(args);
    spec.cwd = dir;
    // Unlike World::kavel_in, this sets no GIT_AUTHOR or GIT_COMMITTER names, which would override
    // the clone's configured identity, the very thing under test. The data folder sits beside the
    // clone: clone b uses "b-data".
    spec.env = {{"KAVEL_DATA_DIR", (dir.string() + "-data")},
                {"HOME", origin_side.home.string()},
                {"XDG_CONFIG_HOME", (origin_side.base / "config").string()},
                {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    spec.input = std::string();
    spec.timeout = std::chrono::seconds(60);
    auto done = platform::run_command(spec);
    EXPECT_TRUE(done.completed()) << done.spawn_error;
    run = {done.exit_code, done.out, done.err};
    return run;
  };
  const fs::path b = clone("b", "User B", "b@example.com");
  ASSERT_EQ(kavel_in(b, {"people", "add", "user-b", "User B"}).code, 0);
  ASSERT_EQ(kavel_in(b, {"people", "use", "user-b"}).code, 0);
  // Starting here also gives ISS-02 an owner, which the attempt to finish it from clone a needs.
  ASSERT_EQ(kavel_in(b, {"start", "ISS-02"}).code, 0);

  // Cloned after user-b was registered. The error expected below lists user-b, so the register
  // reaches other clones through the shared remote, while the choice of person does not.
  const fs::path a = clone("a", "User A", "a@example.com");
  const std::string choose =
      "Error: no person is selected on this machine and its git identity names none of the registered people "
      "\u2014 choose who you are first: `kavel people use <user_id>`, or register yourself with `kavel people add "
      "<user_id> <name>` (registered: user-b)\n";
  auto started = kavel_in(a, {"start", "ISS-01"});
  EXPECT_EQ(started.code, 1);
  EXPECT_EQ(started.err, choose);
  EXPECT_FALSE(fs::exists(a / ".kavel" / "worktrees" / "ISS-01"));
  // Asked after the refused start, to show that the attempt did not quietly choose user-b, the one
  // registered person.
  EXPECT_EQ(kavel_in(a, {"people", "whoami"}).out, "No current person set. Use `kavel people use <user_id>`.\n");
  // Finish does not fall back on the sole registered person either. Had clone a been taken for
  // user-b, this would have released ISS-02.
  auto released = kavel_in(a, {"finish", "ISS-02"});
  EXPECT_EQ(released.code, 1);
  EXPECT_EQ(released.err,
            "Error: User B (user-b) is working on ISS-02 \u2014 only the owner can stop it (take it over with `kavel "
            "takeover ISS-02` if that's intended)\n");
  EXPECT_NE(kavel_in(b, {"show", "ISS-02"}).out.find("Ownership: You are working on this (epoch 1)"),
            std::string::npos);

  // A clone whose git identity names the person acts as them.
  const fs::path c = clone("c", "User B", "b@example.com");
  auto as_b = kavel_in(c, {"start", "ISS-03"});
  ASSERT_EQ(as_b.code, 0) << as_b.err;
  EXPECT_NE(as_b.out.find("  owner=user-b\n"), std::string::npos) << as_b.out;
}

TEST(Ids, MalformedIdsNeverBecomePathsOrRefs) {
  World w;
  // One valid start first, so that the checks at the end can require exactly its branch and
  // worktree and nothing more.
  ASSERT_EQ(w.kavel({"start", "ISS-01"}).code, 0);
  for (const std::string bad : {"../x", "a/b", "..", "../../etc", "x/../../y"}) {
    SCOPED_TRACE(bad);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"start", bad}, {"finish", bad}, {"handoff", bad, "--to", "bob"}, {"takeover", bad}, {"set", bad, "active"}}) {
      auto run = w.kavel(args);
      EXPECT_EQ(run.code, 1) << args.front();
      // The error must quote the id as it was typed, which shows that it was refused for itself
      // and not cleaned up into some other id.
      EXPECT_NE(run.err.find(bad), std::string::npos) << run.err;
    }
  }
  // The pattern matches everything under refs/heads/kavel, so the full output being one line rules
  // out a stray branch from any of the bad ids.
  EXPECT_EQ(w.git("for-each-ref '--format=%(refname)' refs/heads/kavel"), "refs/heads/kavel/ISS-01\n");
  // Where "../x" would lead: .kavel/worktrees/../x is .kavel/x. Likewise "a/b" would leave a
  // folder "a" inside worktrees.
  EXPECT_FALSE(fs::exists(w.root / ".kavel" / "x"));
  EXPECT_FALSE(fs::exists(w.root / ".kavel" / "worktrees" / "a"));
  EXPECT_TRUE(fs::exists(w.worktree("ISS-01")));
}
