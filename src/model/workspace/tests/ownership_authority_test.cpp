// Ownership changes confirmed by a real bare remote, refused when another
// writer wins, and rolled back when the remote cannot be verified.
#include <gtest/gtest.h>

#include "git/tests/store_fixture.hpp"
#include "git/store_merge.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/ownership_authority.hpp"
#include "model/workspace/store_owner.hpp"

namespace fs = std::filesystem;

namespace {

// Two machines sharing a store; machine a is about to change ownership.
struct Authority {
  // The remote belongs to this world as well, so every clone and every ref the tests compare comes
  // from here.
  StoreWorld w;
  fs::path a, b;
  // With seed_store false only machine a is cloned: b stays an empty path and the remote has no
  // store ref, which is the starting point for one of the refusal tests.
  explicit Authority(bool seed_store = true) {
    a = w.clone("a");
    if (seed_store) {
      w.write(a, ".kavel/store.meta", "meta\n");
      w.write(a, ".kavel/records/issues/ISS-1.rec", "owner = \"\"\n");
      EXPECT_TRUE(git::snapshot_store_to_ref_default(a, "seed"));
      // The second clone comes after the seed snapshot so that both machines start from the same
      // store. A plain clone fetches branches only, and refs/kavel/store is not a branch, hence
      // the extra refspec.
      b = w.clone("b");
      EXPECT_TRUE(git::configure_store_fetch_refspec(b));
    }
  }
  // Builds the mutation callback that is handed to confirm_ownership_mutation. It only rewrites
  // the record in the working folder and reports success; committing and publishing are left to
  // the caller. Both arguments are captured by value because the callback outlives this call.
  std::function<core::Status()> take(const fs::path& ws, const std::string& who) {
    return [ws, who] {
      StoreWorld::write(ws, ".kavel/records/issues/ISS-1.rec", "owner = \"" + who + "\"\n");
      return core::Status{};
    };
  }
};

TEST(OwnershipAuthority, ConfirmedByTheRemote) {
  Authority t;
  auto owner = model::workspace::store_owner_for(t.a).value();
  // Subscribing and reading the generation must both happen before the mutation, or the event
  // could be missed and there would be no starting value to compare with.
  auto events = owner->events.subscribe();
  auto before = owner->write_generation.load();
  auto done = model::workspace::confirm_ownership_mutation(t.a, {"ISS-1", "ISS-2"}, t.take(t.a, "ana"));
  ASSERT_TRUE(done) << done.error().message;
  // Equal tips here and on the remote show that the confirmed commit is the very one that was
  // pushed.
  std::string tip = t.w.ref(t.a, "refs/kavel/store");
  EXPECT_EQ(t.w.ref(t.w.remote, "refs/kavel/store"), tip);
  // The ids go into the subject in the order given, joined by a comma without a space.
  EXPECT_EQ(t.w.line("git log -1 --format=%s " + tip, t.a),
            "chore(kavel): authority-confirmed ownership mutation (ISS-1,ISS-2)");
  EXPECT_EQ(owner->write_generation.load(), before + 1);
  // The wait is bounded, so a missing event fails the assertion below instead of hanging. With a
  // generation of 4 before the call, both the counter and the event must say 5.
  auto event = events->next(std::chrono::milliseconds(100));
  ASSERT_TRUE(event);
  EXPECT_EQ(event->generation, before + 1);
}

TEST(OwnershipAuthority, AnotherWriterWinsAndTheCandidateIsKept) {
  Authority t;
  std::string theirs;
  // The competing push runs inside the mutation callback, that is, after the confirmation has
  // begun and before it publishes its own candidate. The value it expects on the remote is then
  // out of date by the time it pushes.
  auto race = [&]() -> core::Status {
    // Machine b changes ownership first and reaches the remote.
    StoreWorld::write(t.b, ".kavel/records/issues/ISS-1.rec", "owner = \"bo\"\n");
    EXPECT_TRUE(git::snapshot_store_to_ref_default(t.b, "b wins"));
    theirs = t.w.ref(t.w.remote, "refs/kavel/store");
    return t.take(t.a, "ana")();
  };
  auto refused = model::workspace::confirm_ownership_mutation(t.a, {"ISS-1"}, race);
  ASSERT_FALSE(refused);
  const std::string& text = refused.error().message;
  const std::string prefix =
      "ownership CAS not confirmed: another writer won the expected-old store CAS; rejected candidate preserved at ";
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // has to be fatal, since cutting off the prefix below throws when the message is shorter than
  // it.
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  std::string pending = text.substr(prefix.size());
  // The pending ref carries this process's id followed by a dash; the rest of the name is not
  // predictable here and is left unchecked.
  EXPECT_EQ(pending.rfind("refs/kavel/pending/ownership/" + std::to_string(::getpid()) + "-", 0), 0u);
  // The rejected commit stays reachable; the local store follows the winner.
  EXPECT_EQ(t.w.line("git log -1 --format=%s " + pending, t.a),
            "chore(kavel): authority-confirmed ownership mutation (ISS-1)");
  // The ref and the record file must move together: a ref at the winner with "ana" still in the
  // file would show up as a fresh local change.
  EXPECT_EQ(t.w.ref(t.a, "refs/kavel/store"), theirs);
  EXPECT_EQ(t.w.read(t.a, ".kavel/records/issues/ISS-1.rec"), "owner = \"bo\"\n");
  EXPECT_EQ(t.w.ref(t.w.remote, "refs/kavel/store"), theirs);
}

// The remote is reached through an ssh command that serves pushes but fails
// every fetch once a push has happened: the network goes away between the
// publish and its verification.
TEST(OwnershipAuthority, NetworkFailureAtVerificationRollsBack) {
  Authority t;
  std::string seed = t.w.ref(t.a, "refs/kavel/store");
  // Every ssh call is a separate process, so the script remembers that a push has happened through
  // this file.
  auto marker = t.w.top / "pushed";
  // Git passes the remote command as the last argument, and the empty loop leaves exactly that in
  // $last. A push is run locally, then the marker is created and the push's own exit code
  // returned. Other commands work until the marker exists; after that they print the network error
  // and exit with 255, the code ssh uses for its own failures.
  StoreWorld::write(t.w.top, "flaky-ssh.sh",
                    "#!/bin/sh\nfor last; do :; done\n"
                    "case \"$last\" in\n"
                    "  *receive-pack*) sh -c \"$last\"; rc=$?; touch " + marker.string() + "; exit $rc;;\n"
                    "  *) if [ -e " + marker.string() + " ]; then echo 'ssh: connect to host: Network is unreachable' >&2; exit 255; fi;"
                    " exec sh -c \"$last\";;\n"
                    "esac\n");
  fs::permissions(t.w.top / "flaky-ssh.sh", fs::perms::owner_all);
  // An ssh URL makes git go through GIT_SSH_COMMAND. The script ignores the host and runs the
  // command on this machine, so no ssh server is needed.
  t.w.sh("git remote set-url origin ssh://localhost" + t.w.remote.string(), t.a);
  ::setenv("GIT_SSH_COMMAND", (t.w.top / "flaky-ssh.sh").c_str(), 1);
  ::setenv("KAVEL_STORE_SYNC_RETRIES", "1", 1);
  // Both variables are cleared right after this call and before any fatal assertion, which would
  // leave the test early and pass them on to later tests.
  auto refused = model::workspace::confirm_ownership_mutation(t.a, {"ISS-1"}, t.take(t.a, "ana"));
  ::unsetenv("GIT_SSH_COMMAND");
  ::unsetenv("KAVEL_STORE_SYNC_RETRIES");
  ASSERT_FALSE(refused);
  const std::string prefix = "ownership CAS not confirmed: the configured authority could not be verified: ";
  EXPECT_EQ(refused.error().message.rfind(prefix, 0), 0u) << refused.error().message;
  EXPECT_NE(refused.error().message.find("Network is unreachable"), std::string::npos);
  EXPECT_NE(refused.error().message.find("; rejected candidate preserved at refs/kavel/pending/ownership/"),
            std::string::npos);
  // The rollback covers the ref and the record file, both back to the seeded state with no owner.
  EXPECT_EQ(t.w.ref(t.a, "refs/kavel/store"), seed);
  EXPECT_EQ(t.w.read(t.a, ".kavel/records/issues/ISS-1.rec"), "owner = \"\"\n");
}

TEST(OwnershipAuthority, RefusalsBeforeAnythingIsWritten) {
  Authority empty(false);
  bool wrote = false;
  auto refused = model::workspace::confirm_ownership_mutation(empty.a, {"ISS-1"}, [&] {
    wrote = true;
    return core::Status{};
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "configured ownership authority has no store ref");
  EXPECT_FALSE(wrote);

  Authority t;
  // Nothing was ever created at this path. Machine a does have a store ref of its own, so the
  // refusal comes from the unreachable remote and not from a missing store.
  t.w.sh("git remote set-url origin " + (t.w.top / "gone.git").string(), t.a);
  ::setenv("KAVEL_STORE_SYNC_RETRIES", "1", 1);
  refused = model::workspace::confirm_ownership_mutation(t.a, {"ISS-1"}, [&] {
    wrote = true;
    return core::Status{};
  });
  ::unsetenv("KAVEL_STORE_SYNC_RETRIES");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind(
                "ownership authority is unavailable; configured remote must confirm the transition: ", 0),
            0u)
      << refused.error().message;
  // The flag is shared with the first half and never reset, so it proves that neither refusal ran
  // its callback.
  EXPECT_FALSE(wrote);
}

// With no remote to ask, the callback runs and the generation still rises by one, so subscribers
// to the store see the change, but the store ref stays empty.
TEST(OwnershipAuthority, WithoutOriginItIsAnOrdinaryWrite) {
  StoreWorld w;
  auto solo = w.clone("solo", false);
  w.write(solo, ".kavel/store.meta", "meta\n");
  auto owner = model::workspace::store_owner_for(solo).value();
  auto before = owner->write_generation.load();
  bool wrote = false;
  ASSERT_TRUE(model::workspace::confirm_ownership_mutation(solo, {"ISS-1"}, [&] {
    wrote = true;
    return core::Status{};
  }));
  EXPECT_TRUE(wrote);
  EXPECT_EQ(owner->write_generation.load(), before + 1);
  EXPECT_EQ(w.ref(solo, "refs/kavel/store"), "");
}

}  // namespace
