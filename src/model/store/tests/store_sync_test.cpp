// Syncing real stores between two clones of one bare remote.
#include <gtest/gtest.h>

#include <functional>

#include "git/tests/store_fixture.hpp"
#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_io.hpp"
#include "model/store/store_sync.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using K = git::StoreSyncOutcome::Kind;
using git::MergePreference;

model::records::IssueRecord issue(std::string id, std::string title) {
  model::records::IssueRecord r;
  r.issue_id = std::move(id);
  r.title = std::move(title);
  r.document_id = "issues";
  return r;
}

model::records::ProjectStore load(const fs::path& ws) {
  auto s = model::store::load_store(ws);
  EXPECT_TRUE(s) << s.error().message;
  return s ? *s : model::records::ProjectStore{};
}

std::vector<std::string> titles(const model::records::ProjectStore& s) {
  std::vector<std::string> out;
  for (const auto& i : s.issues.entries) out.push_back(i.issue_id + ": " + i.title);
  std::sort(out.begin(), out.end());
  return out;
}

// Adds or retitles an issue the way a command would, then snapshots.
void file_issue(const fs::path& ws, const std::string& id, const std::string& title,
                const std::function<void(model::records::ProjectStore&)>& also = {}) {
  auto s = load(ws);
  if (also) also(s);
  auto it = std::find_if(s.issues.entries.begin(), s.issues.entries.end(), [&](auto& i) { return i.issue_id == id; });
  if (it == s.issues.entries.end()) s.issues.entries.push_back(issue(id, title));
  else it->title = title;
  auto written = model::store::write_store(s, ws);
  ASSERT_TRUE(written) << written.error().message;
  auto snap = git::snapshot_store_to_ref_default(ws, "chore(kavel): commit store mutation");
  ASSERT_TRUE(snap) << snap.error().message;
}

struct TwoMachines {
  StoreWorld w;
  fs::path a, b;
  TwoMachines() {
    a = w.clone("a");
    auto s = model::records::new_project_store(a.string(), "2026-01-02T03:04:05Z");
    s.issues.entries.push_back(issue("ISS-1", "first"));
    EXPECT_TRUE(model::store::write_store(s, a));
    EXPECT_TRUE(git::snapshot_store_to_ref_default(a, "m"));
    b = w.clone("b");
    EXPECT_TRUE(git::configure_store_fetch_refspec(b));
  }
};

TEST(StoreSyncModel, TwoMachinesThatEachFiledAnIssueMergeCleanly) {
  TwoMachines m;
  // Each machine also changes a different store-wide field, so store.meta
  // differs on both sides.
  file_issue(m.a, "ISS-2", "from a", [](auto& s) { s.metadata.current_focus_issue_id = "ISS-2"; });
  file_issue(m.b, "ISS-3", "from b", [](auto& s) { s.metadata.notes = "b's notes"; });
  auto ga = load(m.a).metadata.generation, gb = load(m.b).metadata.generation;

  auto outcome = model::store::sync_store(m.b.string());
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, K::Pushed) << git::to_string(*outcome);
  ASSERT_EQ(git::ensure_store_reconciled(m.b).value(), git::StoreDrift::Behind);
  auto merged = load(m.b);
  EXPECT_EQ(titles(merged), (std::vector<std::string>{"ISS-1: first", "ISS-2: from a", "ISS-3: from b"}));
  EXPECT_EQ(merged.metadata.generation, std::max(ga, gb) + 1);
  EXPECT_EQ(merged.metadata.current_focus_issue_id, "ISS-2");
  EXPECT_EQ(merged.metadata.notes, "b's notes");

  // The other machine pulls the merge and reads the same store.
  ASSERT_EQ(model::store::sync_store(m.a.string())->kind, K::Pulled);
  ASSERT_EQ(git::ensure_store_reconciled(m.a).value(), git::StoreDrift::Behind);
  EXPECT_EQ(titles(load(m.a)), titles(merged));
}

// Puts the shard of `id` from `scratch` (a store this process wrote
// elsewhere) into `ws` the way another writer would: by rename, unnoticed
// by this process.
void place_shard_of(const fs::path& scratch, const fs::path& ws, const std::string& id) {
  const fs::path from = scratch / ".kavel" / "records" / "issues" / (id + ".rec");
  const fs::path to = ws / ".kavel" / "records" / "issues" / (id + ".rec");
  fs::copy_file(from, to.string() + ".tmp.1", fs::copy_options::overwrite_existing);
  fs::rename(to.string() + ".tmp.1", to);
}

// A command's commit takes the ids of the shards as the command read them
// only where the tip holds the same: its own writes, a change another writer
// committed after the command's load, and a change a writer left behind
// uncommitted before it are all in the commit, which matches the working
// store file for file.
TEST(StoreSyncModel, ACommitMatchesTheWorkingStoreWhoeverChangedItSinceTheLoad) {
  struct Case {
    const char* name;
    const char* before_load;  // a shard another writer replaced and did not commit
    const char* after_load;   // a shard another writer replaced and committed
  };
  const std::vector<Case> cases = {
      {"only the command's own write", nullptr, nullptr},
      {"another writer's change committed after the load", nullptr, "ISS-2"},
      {"a change left uncommitted before the load", "ISS-3", nullptr},
  };
  for (const auto& c : cases) {
    StoreWorld w;
    const fs::path a = w.clone("a");
    // The store and the other writers' shards are made in scratch folders:
    // of the store's files this process writes only its own change.
    const fs::path first = w.top / "first", later = w.top / "later";
    auto s = model::records::new_project_store(a.string(), "2026-01-02T03:04:05Z");
    for (const char* id : {"ISS-1", "ISS-2", "ISS-3"}) s.issues.entries.push_back(issue(id, "first"));
    ASSERT_TRUE(model::store::write_store(s, first));
    for (auto& i : s.issues.entries) i.title = "by another writer";
    ASSERT_TRUE(model::store::write_store(s, later));
    fs::copy(first / ".kavel", a / ".kavel", fs::copy_options::recursive);
    ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "m"));
    if (c.before_load) place_shard_of(later, a, c.before_load);
    auto base = load(a);
    if (c.after_load) {
      place_shard_of(later, a, c.after_load);
      ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "chore(kavel): commit store mutation"));
    }
    auto changed = base;
    changed.issues.entries[0].title = "by this command";
    ASSERT_TRUE(model::store::save_store_with_base(a, base, changed)) << c.name;
    auto committed = model::store::commit_after_mutation(a, "chore(kavel): commit store mutation",
                                                          model::store::PublishMode::Foreground);
    ASSERT_TRUE(committed) << c.name << ": " << committed.error().message;
    const auto tip = git::read_store_ref_id(a, git::kStoreRef);
    ASSERT_TRUE(tip) << c.name;
    auto tip_tree = git::read_store_commit_tree(a, *tip);
    auto working = git::store_tree_id(a);
    ASSERT_TRUE(tip_tree && working) << c.name;
    EXPECT_EQ(*tip_tree, *working) << c.name;
    EXPECT_EQ(titles(load(a)).front(), "ISS-1: by this command") << c.name;
  }
}

// The gate a write remembers is carried over the store commits this
// process makes, and over a commit of the same checkout between them; a
// commit of another checkout sharing the ref (the marker left behind it)
// still sends the next write's gate to bring the working store up to it.
TEST(StoreSyncModel, TheGateBeforeAWriteStillBringsUpARefMovedPastThisProcesssOwnCommits) {
  StoreWorld w;
  const fs::path a = w.clone("solo", false);
  auto s = model::records::new_project_store(a.string(), "2026-01-02T03:04:05Z");
  s.issues.entries.push_back(issue("ISS-1", "first"));
  ASSERT_TRUE(model::store::write_store(s, a));
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "m"));
  const auto own_commit = [&](const std::string& id) {
    auto store = load(a);
    store.issues.entries.push_back(issue(id, "through this process"));
    ASSERT_TRUE(model::store::write_store(store, a));
    auto committed = model::store::commit_after_mutation(a, "chore(kavel): mcp kavel_new mutation",
                                                          model::store::PublishMode::Background);
    ASSERT_TRUE(committed) << committed.error().message;
    auto gate = model::store::reconcile_working_store_before_write(a);
    ASSERT_TRUE(gate) << gate.error().message;
    EXPECT_NE(gate->drift, git::StoreDrift::Behind) << id;
  };
  auto first_gate = model::store::reconcile_working_store_before_write(a);
  ASSERT_TRUE(first_gate) << first_gate.error().message;
  own_commit("ISS-2");
  file_issue(a, "ISS-3", "by the command line");
  own_commit("ISS-4");

  const fs::path kept = w.top / "kept";
  fs::copy(a / ".kavel", kept, fs::copy_options::recursive);
  file_issue(a, "ISS-5", "by another checkout");
  fs::remove_all(a / ".kavel");
  fs::copy(kept, a / ".kavel", fs::copy_options::recursive);
  ASSERT_EQ(titles(load(a)).size(), 4u);

  auto gate = model::store::reconcile_working_store_before_write(a);
  ASSERT_TRUE(gate) << gate.error().message;
  EXPECT_EQ(gate->drift, git::StoreDrift::Behind);
  EXPECT_EQ(titles(load(a)), (std::vector<std::string>{"ISS-1: first", "ISS-2: through this process",
                                                        "ISS-3: by the command line", "ISS-4: through this process",
                                                        "ISS-5: by another checkout"}));
}

// A commit origin never received (its push failed) is published by the next
// change's commit even when that change leaves nothing new to commit: the
// outcome then says where the store stands, never that it is up to date.
TEST(StoreSyncModel, ACommitWithNothingNewStillPublishesWhatOriginLacks) {
  TwoMachines m;
  const std::string origin_url = m.w.line("git remote get-url origin", m.a);
  m.w.sh("git remote set-url origin /nonexistent/remote.git", m.a);
  auto s = load(m.a);
  s.issues.entries.push_back(issue("ISS-2", "offline"));
  ASSERT_TRUE(model::store::write_store(s, m.a));
  auto offline = model::store::commit_after_mutation(m.a, "m", model::store::PublishMode::Foreground);
  ASSERT_TRUE(offline) << offline.error().message;
  EXPECT_EQ(offline->outcome.kind, K::Deferred);
  EXPECT_TRUE(model::store::unpublished_reason(*offline));
  const std::string tip = m.w.ref(m.a, "refs/kavel/store");
  ASSERT_NE(m.w.ref(m.w.remote, "refs/kavel/store"), tip);

  // Origin is back; nothing changed since.
  m.w.sh("git remote set-url origin " + origin_url, m.a);
  auto published = model::store::commit_after_mutation(m.a, "m", model::store::PublishMode::Foreground);
  ASSERT_TRUE(published) << published.error().message;
  EXPECT_EQ(published->outcome.kind, K::Pushed) << git::to_string(published->outcome);
  EXPECT_EQ(m.w.ref(m.w.remote, "refs/kavel/store"), tip);
  auto settled = model::store::commit_after_mutation(m.a, "m", model::store::PublishMode::Foreground);
  ASSERT_TRUE(settled) << settled.error().message;
  EXPECT_EQ(settled->outcome.kind, K::UpToDate);
  EXPECT_EQ(m.w.ref(m.a, "refs/kavel/store"), tip);
}

TEST(StoreSyncModel, SameIssueConflictAndEachResolution) {
  struct Case {
    git::StoreResolutionSide side;
    std::string kept;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {git::StoreResolutionSide::KeepMine, "mine", {"ISS-1: b's title", "ISS-2: from a", "ISS-3: from b"}},
      {git::StoreResolutionSide::TakeRemote, "remote", {"ISS-1: a's title", "ISS-2: from a", "ISS-3: from b"}},
  };
  for (const auto& c : cases) {
    TwoMachines m;
    file_issue(m.a, "ISS-1", "a's title");
    file_issue(m.a, "ISS-2", "from a");
    file_issue(m.b, "ISS-1", "b's title");
    file_issue(m.b, "ISS-3", "from b");
    std::string before = m.w.ref(m.b, "refs/kavel/store");
    auto outcome = model::store::sync_store(m.b.string());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(git::to_string(*outcome), "Conflict([\".kavel/records/issues/ISS-1.rec\"])");
    EXPECT_EQ(m.w.ref(m.b, "refs/kavel/store"), before);
    EXPECT_EQ(model::store::preview_store_resolution(m.b.string()).value(),
              std::vector<std::string>{".kavel/records/issues/ISS-1.rec"});

    auto res = model::store::resolve_store(m.b.string(), c.side);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->outcome.kind, K::Pushed);
    EXPECT_EQ(res->conflicts, (std::vector<git::ResolvedStorePath>{{".kavel/records/issues/ISS-1.rec", c.kept}}));
    EXPECT_EQ(titles(load(m.b)), c.titles);
  }
}

// The gate met two filings of one id after a plain fetch: where a sink is
// installed (the resident owner) the note goes there as it is made, and
// the merge the gate committed is flagged for publishing.
TEST(StoreSyncModel, TheGatesRenumberingNoteGoesToAnInstalledSink) {
  TwoMachines m;
  file_issue(m.a, "ISS-2", "from a");  // published
  file_issue(m.b, "ISS-2", "from b");
  StoreWorld::sh("git fetch -q", m.b);
  (void)model::store::take_gate_notes();
  (void)model::store::take_gate_merge();
  std::vector<std::string> sunk;
  model::store::set_gate_note_sink([&](const std::string& note) { sunk.push_back(note); });
  auto gate = model::store::reconcile_working_store(m.b);
  model::store::set_gate_note_sink({});
  ASSERT_TRUE(gate) << gate.error().message;
  EXPECT_TRUE(gate->conflicts.empty());
  EXPECT_EQ(sunk, std::vector<std::string>{"ISS-2 was filed on two clones; the later one, \"from b\" (this clone's), "
                                           "is now ISS-03."});
  EXPECT_TRUE(model::store::take_gate_notes().empty());
  EXPECT_TRUE(model::store::take_gate_merge());
  EXPECT_FALSE(model::store::take_gate_merge());
  EXPECT_EQ(titles(load(m.b)), (std::vector<std::string>{"ISS-03: from b", "ISS-1: first", "ISS-2: from a"}));
}

TEST(StoreSyncModel, StoreMetaMergesFieldByField) {
  model::store::StoreMeta base;
  base.metadata.generation = 4;
  base.metadata.notes = "n";
  struct Case {
    const char* name;
    std::optional<std::string> ours_focus, theirs_focus, ours_notes, theirs_notes;
    MergePreference prefer;
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> want;  // focus, notes
  };
  const Case cases[] = {
      {"each side its own field", "ISS-1", std::nullopt, "n", "theirs", MergePreference::None,
       std::pair<std::optional<std::string>, std::optional<std::string>>{"ISS-1", "theirs"}},
      {"same change", "ISS-1", "ISS-1", "n", "n", MergePreference::None,
       std::pair<std::optional<std::string>, std::optional<std::string>>{"ISS-1", "n"}},
      {"true conflict", "ISS-1", "ISS-2", "n", "n", MergePreference::None, std::nullopt},
      {"conflict, mine wins", "ISS-1", "ISS-2", "n", "n", MergePreference::Ours,
       std::pair<std::optional<std::string>, std::optional<std::string>>{"ISS-1", "n"}},
      {"conflict, theirs wins", "ISS-1", "ISS-2", "n", "n", MergePreference::Theirs,
       std::pair<std::optional<std::string>, std::optional<std::string>>{"ISS-2", "n"}},
  };
  for (const auto& c : cases) {
    model::store::StoreMeta ours = base, theirs = base;
    ours.metadata.generation = 6;
    theirs.metadata.generation = 9;
    ours.metadata.current_focus_issue_id = c.ours_focus;
    theirs.metadata.current_focus_issue_id = c.theirs_focus;
    ours.metadata.notes = c.ours_notes;
    theirs.metadata.notes = c.theirs_notes;
    auto got = model::store::merge_store_meta_versions(base, ours, theirs, c.prefer);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->metadata.current_focus_issue_id, c.want->first) << c.name;
    EXPECT_EQ(got->metadata.notes, c.want->second) << c.name;
    EXPECT_EQ(got->metadata.generation, 10u) << c.name;
  }
}

}  // namespace
