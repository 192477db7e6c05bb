#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../src/write_plan.hpp"
#include "model/store/grouped_flush.hpp"
#include "model/store/store_lock.hpp"
#include "store_fixture.hpp"

namespace {
using namespace store_test;
using model::store::GroupedFlush;
using model::store::detail::WritePlan;

constexpr const char* kHead = "kavel write intent 1\n";

// One write of `files` (target, bytes) and `removals` under the store
// folder `dir`, carried out on the calling thread.
void write(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files,
           const std::vector<std::string>& removals = {}) {
  WritePlan plan(dir);
  for (const auto& [target, bytes] : files) ASSERT_TRUE(plan.add_file(dir / target, bytes)) << target;
  for (const auto& target : removals) plan.add_removal(dir / target);
  auto made = plan.carry_out();
  ASSERT_TRUE(made) << made.error().message;
}

std::string rename_line(const std::string& target) {
  const fs::path path(target);
  return "rename\t" + (path.parent_path() / (path.stem().string() + ".rec.tmp." + std::to_string(::getpid()))).string() +
         "\t" + target + "\n";
}

// Writes of one store made one after another under grouped flushes before
// any of them is flushed, as the owner's queued writes are: until the last
// wait, the intent file on disk names every rename and removal not yet
// flushed, each target's last step alone (finishing it never undoes a later
// write to a path an earlier one removed), and this process does not take
// it for a killed writer's. Whichever way the flushes end (the waits, a
// write of this process that flushes its own folders at once, or a write of
// one file, which always does), the intent file is gone and every file
// holds the last write's bytes.
TEST(GroupedFlush, TheIntentFileNamesEveryRenameNotYetFlushedUntilTheyAre) {
  struct Case {
    const char* name;
    bool last_flushes_at_once;  // the last write made outside any GroupedFlush
    bool last_of_one_file;      // the last write of GONE.rec alone
  };
  for (const Case c : {Case{"waits", false, false}, Case{"a write flushed at once", true, false},
                       Case{"a write of one file", false, true}}) {
    TempDir tmp;
    const fs::path dir = tmp.path() / ".kavel";
    fs::create_directories(dir / "records" / "issues");
    spit(dir / "records/issues/GONE.rec", "old");
    model::store::group_store_flushes(dir);
    const fs::path intent = model::store::detail::write_intent_path(dir);
    auto first = std::make_unique<GroupedFlush>();
    write(dir, {{"records/issues/ISS-1.rec", "one"}, {"store.meta", "meta 1"}}, {"records/issues/GONE.rec"});
    ASSERT_TRUE(fs::exists(intent)) << c.name;
    EXPECT_EQ(slurp(intent), std::string(kHead) + rename_line("records/issues/ISS-1.rec") + rename_line("store.meta") +
                                 "remove\trecords/issues/GONE.rec\nend\n")
        << c.name;
    EXPECT_FALSE(model::store::detail::interrupted_write_pending(dir)) << c.name;
    EXPECT_TRUE(model::store::detail::finish_interrupted_write(dir)) << c.name;
    EXPECT_TRUE(fs::exists(intent)) << c.name;

    // A second write on another thread, as the next call of the queue is,
    // before the first is flushed: a file where the first removed one, and
    // store.meta again.
    std::string listed;
    std::thread second([&] {
      std::optional<GroupedFlush> flush;
      if (!c.last_flushes_at_once) flush.emplace();
      if (c.last_of_one_file) write(dir, {{"records/issues/GONE.rec", "back"}});
      else write(dir, {{"records/issues/GONE.rec", "back"}, {"store.meta", "meta 2"}});
      if (fs::exists(intent)) listed = slurp(intent);
    });
    second.join();
    if (c.last_flushes_at_once || c.last_of_one_file) {
      EXPECT_EQ(listed, "") << c.name;
    } else {
      EXPECT_EQ(listed, std::string(kHead) + rename_line("records/issues/ISS-1.rec") +
                            rename_line("records/issues/GONE.rec") + rename_line("store.meta") + "end\n")
          << c.name;
    }
    first.reset();
    EXPECT_FALSE(fs::exists(intent)) << c.name;
    EXPECT_EQ(slurp(dir / "records/issues/ISS-1.rec"), "one") << c.name;
    EXPECT_EQ(slurp(dir / "records/issues/GONE.rec"), "back") << c.name;
    EXPECT_EQ(slurp(dir / "store.meta"), c.last_of_one_file ? "meta 1" : "meta 2") << c.name;
  }
}

// A write that is killed once it has written a temporary file again, before
// its own intent replaces the one left for the earlier writes not yet
// flushed, leaves on disk what is copied here: the writer that finishes the
// interrupted write then keeps the earlier write's files, never the
// unfinished bytes (an empty store.meta, a record change never answered).
TEST(GroupedFlush, AWriteKilledBeforeItsIntentLeavesTheEarlierWritesFilesAsTheyWere) {
  struct Case {
    const char* target;
    const char* unfinished;  // what the killed write had put in its temporary
  };
  for (const Case c : {Case{"store.meta", ""}, Case{"store.meta", "meta 2"}, Case{"records/issues/ISS-1.rec", "two"}}) {
    TempDir tmp;
    const fs::path dir = tmp.path() / ".kavel";
    const fs::path killed = tmp.path() / "killed";
    fs::create_directories(dir / "records" / "issues");
    model::store::group_store_flushes(dir);
    {
      GroupedFlush flush;
      write(dir, {{"records/issues/ISS-1.rec", "one"}, {"store.meta", "meta 1"}});
      ASSERT_TRUE(fs::exists(model::store::detail::write_intent_path(dir))) << c.target;
      WritePlan next(dir);
      ASSERT_TRUE(next.add_file(dir / c.target, c.unfinished)) << c.target;
      fs::copy(dir, killed, fs::copy_options::recursive);
    }
    ASSERT_TRUE(model::store::detail::finish_interrupted_write(killed)) << c.target;
    EXPECT_FALSE(fs::exists(model::store::detail::write_intent_path(killed))) << c.target;
    EXPECT_EQ(slurp(killed / "store.meta"), "meta 1") << c.target;
    EXPECT_EQ(slurp(killed / "records/issues/ISS-1.rec"), "one") << c.target;
  }
}

// A wait that finds the store held by another caller of this process
// leaves the intent file, its writes flushed, to that hold, which removes
// it as it ends.
TEST(GroupedFlush, AnIntentFileTheWaitCannotRemoveGoesAtTheEndOfTheHoldInTheWay) {
  TempDir tmp;
  const fs::path dir = tmp.path() / ".kavel";
  fs::create_directories(dir / "records" / "issues");
  model::store::group_store_flushes(dir);
  const fs::path intent = model::store::detail::write_intent_path(dir);
  std::promise<void> held, release;
  std::thread holder([&] {
    (void)model::store::with_whole_store_hold(dir, [&]() -> core::Status {
      held.set_value();
      release.get_future().wait();
      return {};
    });
  });
  held.get_future().wait();
  {
    GroupedFlush flush;
    write(dir, {{"records/issues/ISS-1.rec", "one"}, {"store.meta", "meta 1"}});
  }
  EXPECT_TRUE(fs::exists(intent));
  EXPECT_FALSE(model::store::detail::interrupted_write_pending(dir));
  release.set_value();
  holder.join();
  EXPECT_FALSE(fs::exists(intent));
  EXPECT_EQ(slurp(dir / "records/issues/ISS-1.rec"), "one");
}

}  // namespace
