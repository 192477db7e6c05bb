// A 10,000-issue store in a clone of a bare remote: after one issue changes,
// the snapshot onto refs/kavel/store (the whole .kavel hashed, one new blob,
// a few new trees, one commit) and its push to the remote; and the snapshot
// alone without a remote; and the tree of an unchanged store. Then two
// clones of that store, each with ten issues changed and committed since
// they last met: one sync pass of the second (fetch, three-way merge of the
// two histories, merge commit and push).
//
// Figures on the development machine (16 cores, ext4), before and after
// blobs were hashed before writing and trees written without a tree builder:
//   snapshot + push after one edit   829 ms -> 392 ms
//   snapshot after one edit          699 ms -> 192 ms
//   tree of the unchanged store      530 ms -> 136 ms
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <tuple>

#include <benchmark/benchmark.h>

#include "git/store_snapshot.hpp"
#include "model/records/project_store.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_io.hpp"
#include "model/store/store_sync.hpp"
#include "platform/command.hpp"

namespace {
namespace fs = std::filesystem;

constexpr int kIssues = 10000;

void sh(const std::string& script, const fs::path& in) {
  platform::CommandSpec spec;
  spec.program = "sh";
  spec.args = {"-c", script};
  spec.cwd = in;
  if (!platform::run_command(spec).succeeded()) std::abort();
}

model::records::IssueRecord bench_issue(int n) {
  model::records::IssueRecord r;
  r.issue_id = "ISS-" + std::to_string(n);
  r.title = "Issue number " + std::to_string(n) + " with a title of ordinary length";
  r.description_md = "Some description text for the issue, a few lines long.\n\n- one point\n- another point\n";
  r.label_keys = {"feat", "mid"};
  r.document_id = "issues";
  r.recorded_at = "2026-01-02T03:04:05Z";
  return r;
}

struct SyncedStore {
  fs::path top, ws;
  model::records::ProjectStore base;
  explicit SyncedStore(bool with_remote) {
    std::string pattern = (fs::temp_directory_path() / "kavel-sync-bench-XXXXXX").string();
    top = ::mkdtemp(pattern.data());
    ws = top / "ws";
    sh("git init -q -b main ws && cd ws && git config user.name Bench && git config user.email b@example.com && "
       "git commit -q --allow-empty -m init",
       top);
    if (with_remote) sh("git init -q --bare remote.git && git -C ws remote add origin ../remote.git", top);
    base = model::records::new_project_store(ws.string(), "2026-01-02T03:04:05Z");
    for (int n = 1; n <= kIssues; ++n) base.issues.entries.push_back(bench_issue(n));
    if (!model::store::write_store(base, ws)) std::abort();
    if (!git::snapshot_store_to_ref_default(ws, "seed")) std::abort();
    auto loaded = model::store::load_store(ws);
    if (!loaded) std::abort();
    base = *loaded;
  }
  ~SyncedStore() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  void edit_one(int round) {
    model::records::ProjectStore next = base;
    next.issues.entries[5000].title = "changed " + std::to_string(round);
    if (!model::store::write_store_guarded(ws / ".kavel", &base, next)) std::abort();
    base = std::move(next);
  }
};

void run(benchmark::State& state, bool with_remote) {
  SyncedStore store(with_remote);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    store.edit_one(++round);
    state.ResumeTiming();
    auto outcome = git::snapshot_store_to_ref(store.ws, "chore(kavel): commit store mutation", git::Publish::Foreground,
                                              std::chrono::seconds(30));
    if (!outcome) state.SkipWithError(outcome.error().message.c_str());
    auto want = with_remote ? git::StoreSyncOutcome::Kind::Pushed : git::StoreSyncOutcome::Kind::NoRemote;
    if (outcome && outcome->kind != want) state.SkipWithError(git::to_string(*outcome).c_str());
  }
}

void BM_SnapshotAndPushAfterOneEdit10k(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_SnapshotAndPushAfterOneEdit10k)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_SnapshotAfterOneEdit10k(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_SnapshotAfterOneEdit10k)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Only the tree of the working store, nothing changed since the last
// snapshot: the part of every snapshot that grows with the store.
void BM_StoreTreeUnchanged10k(benchmark::State& state) {
  SyncedStore store(false);
  for (auto _ : state) {
    auto tree = git::write_store_tree(store.ws);
    if (!tree) state.SkipWithError(tree.error().message.c_str());
  }
}
BENCHMARK(BM_StoreTreeUnchanged10k)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Two clones of one 10,000-issue store and their bare remote.
struct TwoClones {
  fs::path top;
  fs::path a, b;
  model::records::ProjectStore base_a, base_b;
  TwoClones() {
    std::string pattern = (fs::temp_directory_path() / "kavel-sync-bench-XXXXXX").string();
    top = ::mkdtemp(pattern.data());
    a = top / "a";
    b = top / "b";
    sh("git init -q --bare remote.git && git init -q -b main a && cd a && git config user.name Bench && "
       "git config user.email a@example.com && git commit -q --allow-empty -m init && "
       "git remote add origin ../remote.git && git push -q origin main",
       top);
    base_a = model::records::new_project_store(a.string(), "2026-01-02T03:04:05Z");
    for (int n = 1; n <= kIssues; ++n) base_a.issues.entries.push_back(bench_issue(n));
    if (!model::store::write_store(base_a, a)) std::abort();
    if (!git::snapshot_store_to_ref_default(a, "seed")) std::abort();
    sh("git clone -q remote.git b && cd b && git config user.name Bench && git config user.email b@example.com && "
       "git fetch -q origin +refs/kavel/store:refs/kavel/store",
       top);
    if (!git::materialize_store_ref(b)) std::abort();
    reload();
  }
  ~TwoClones() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  void reload() {
    auto la = model::store::load_store(a), lb = model::store::load_store(b);
    if (!la || !lb) std::abort();
    base_a = std::move(*la);
    base_b = std::move(*lb);
  }
  // Ten issues changed and committed on each side, A's published first.
  void diverge(int round) {
    for (auto [dir, base, first] : {std::tuple{&a, &base_a, 100}, std::tuple{&b, &base_b, 5000}}) {
      model::records::ProjectStore next = *base;
      for (int k = 0; k < 10; ++k) next.issues.entries[first + k * 7].title = "changed " + std::to_string(round);
      if (!model::store::write_store_guarded(*dir / ".kavel", base, next)) std::abort();
      *base = std::move(next);
      // B's push is refused: origin's store has moved on.
      if (!git::snapshot_store_to_ref(*dir, "chore(kavel): commit store mutation", git::Publish::Foreground,
                                      std::chrono::seconds(30)))
        std::abort();
    }
  }
  // A takes up the merge; both working stores follow their refs.
  void settle() {
    if (!model::store::reconcile_working_store(b)) std::abort();
    if (!model::store::sync_store(a.string())) std::abort();
    if (!model::store::reconcile_working_store(a)) std::abort();
    reload();
  }
};

void BM_SyncTenChangedOnEachSide10k(benchmark::State& state) {
  ::setenv("KAVEL_STORE_PUSH_TIMEOUT_MS", "30000", 1);
  TwoClones clones;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    clones.diverge(++round);
    state.ResumeTiming();
    auto synced = model::store::sync_store(clones.b.string());
    if (!synced) state.SkipWithError(synced.error().message.c_str());
    else if (synced->kind != git::StoreSyncOutcome::Kind::Pushed) state.SkipWithError(git::to_string(*synced).c_str());
    state.PauseTiming();
    clones.settle();
    state.ResumeTiming();
  }
}
// Each round sets up ten seconds or more of writes around the timed pass: a
// fixed number of rounds keeps the run short.
BENCHMARK(BM_SyncTenChangedOnEachSide10k)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
