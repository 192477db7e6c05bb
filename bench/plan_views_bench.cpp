// The Home roadmap and the plan strip over 10,000 issues and 50 named plans
// of 200 entries each (every issue in one plan): the roadmap memo as the
// dashboard runs it (the store's meta read, then the model), the model
// alone, the roadmap pane's render unfiltered and with a search, and the
// plan strip's render of a 200-entry plan (one page of its lane).
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "model/records/issue_id_grammar.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace.hpp"
#include "ui/plans/plan_strip.hpp"
#include "ui/roadmap/roadmap_view.hpp"
#include "ui/view/host.hpp"

namespace {
namespace fs = std::filesystem;

constexpr int kIssues = 10000;
constexpr int kPlans = 50;

// Issues go through write_store and open_workspace, so the benchmarks see them as loaded from
// disk. The named plans are added afterwards in memory only and are not written to the folder.
struct BenchStore {
  fs::path root;
  std::vector<model::records::WorkspaceIssue> issues;
  model::workspace::WorkspacePlan plan;
  BenchStore() {
    std::string pattern = (fs::temp_directory_path() / "kavel-plan-views-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string.
    root = ::mkdtemp(pattern.data());
    model::records::ProjectStore store =
        model::workspace::new_named_project_store("bench", "bench", "2026-01-02T03:04:05Z");
    for (int n = 1; n <= kIssues; ++n) {
      model::records::IssueRecord r;
      // Odd numbers get ISS and even ones UI, with the number itself unique across both prefixes.
      r.issue_id = model::records::format_issue_id(n % 2 ? "ISS" : "UI", static_cast<std::uint32_t>(n));
      r.title = "Issue number " + std::to_string(n) + " with a title of ordinary length";
      // The labels cycle independently: 15 is divisible by 3 and 5, so it gets fix and urgent,
      // while 4 gets feat and mid.
      r.label_keys = {n % 3 ? "feat" : "fix", n % 5 ? "mid" : "urgent"};
      // One issue in four is done: 2,500 of the 10,000.
      r.status = n % 4 == 0 ? model::records::IssueStatus::Done : model::records::IssueStatus::Backlog;
      r.document_id = "doc-1";
      r.sort_order = static_cast<std::uint32_t>(n);
      r.recorded_at = "2026-01-02T03:04:05Z";
      store.issues.entries.push_back(std::move(r));
    }
    if (auto written = model::store::write_store(store, root); !written) std::abort();
    auto ws = model::workspace::open_workspace(
        root, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
    if (!ws) std::abort();
    issues = ws->issues;
    for (int p = 0; p < kPlans; ++p) {
      model::records::NamedPlanRecord named;
      named.plan_id = "plan-" + std::to_string(p);
      named.name = "Plan number " + std::to_string(p);
      // Steps through the issues by the number of plans, so no issue lands in two plans: plan-7
      // takes positions 7, 57, 107 and so on to 9957, which is 200 entries.
      for (int k = p; k < kIssues; k += kPlans)
        named.entries.push_back({"", "local", issues[static_cast<std::size_t>(k)].id, 0});
      plan.named_plans.plans.push_back(std::move(named));
    }
    plan.named_plans.active_plan_id = "plan-7";
  }
  ~BenchStore() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Filling the store is slow, so it happens once, on the first call; the benchmarks call this
// before their timed loops and must leave the shared data unchanged.
BenchStore& shared() {
  static BenchStore s;
  return s;
}

void BM_RoadmapMemo10k50Plans(benchmark::State& state) {
  auto& s = shared();
  for (auto _ : state) {
    auto model = ui::roadmap::roadmap_for_window(s.root, s.issues, s.plan.named_plans);
    // A roadmap that lost any of the 50 plans would be less work, so its timing is rejected.
    if (model.live_plans.size() != kPlans) state.SkipWithError("roadmap incomplete");
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_RoadmapMemo10k50Plans)->Unit(benchmark::kMillisecond);

void BM_RoadmapModel10k50Plans(benchmark::State& state) {
  auto& s = shared();
  // Filled by hand from the shared issues before the loop, which keeps opening the store out of
  // the measurement.
  model::workspace::Workspace ws;
  ws.root = s.root;
  ws.issues = s.issues;
  for (auto _ : state) {
    auto model = ui::roadmap::build_roadmap_model(ws, s.plan.named_plans);
    benchmark::DoNotOptimize(model);
  }
}
BENCHMARK(BM_RoadmapModel10k50Plans)->Unit(benchmark::kMillisecond);

// One render of the mounted roadmap (all plans collapsed), or with a search
// that opens every plan on its matching issues.
void roadmap_render(benchmark::State& state, const std::string& search) {
  auto& s = shared();
  model::workspace::Workspace ws;
  ws.root = s.root;
  ws.issues = s.issues;
  // The model and the issue index are built once here, so the timed loop does not include building
  // them.
  ui::roadmap::RoadmapProps props{ui::roadmap::build_roadmap_model(ws, s.plan.named_plans),
                                  ui::roadmap::build_home_issue_index(s.issues), {}, {}};
  ui::view::FakeExecutor executor;
  auto scope = ui::view::Scope::root(executor);
  // The view function reads this signal, which ties the view to it: setting a new value is what
  // asks for another render.
  ui::view::Signal<int> tick(0);
  {
    ui::view::ViewHost host(scope, [&] {
      (void)tick.get();
      return ui::roadmap::roadmap_view(props);
    }, [](const ui::view::Patch&) {});
    if (!search.empty()) {
      // Enters the search through the input's own handler, as typing would, and before the loop,
      // so the timed renders already have it applied.
      const auto* input = ui::view::find_by_class(host.tree(), "rmap-search")[0];
      ui::view::Event e;
      e.type = "input";
      e.value = search;
      (void)host.dispatch(*input->find_attr("data-on-input"), e);
    }
    for (auto _ : state) tick.set(tick.peek() + 1);
  }
  // The inner braces end the host's life first, so the scope it was mounted in is still live while
  // the host is destroyed.
  scope.dispose();
}
void BM_RoadmapRender10k50Plans(benchmark::State& state) { roadmap_render(state, ""); }
BENCHMARK(BM_RoadmapRender10k50Plans)->Unit(benchmark::kMillisecond);
// The text "number 12" occurs in 111 titles: 12, 120 to 129 and 1200 to 1299.
void BM_RoadmapRenderSearch10k50Plans(benchmark::State& state) { roadmap_render(state, "number 12"); }
BENCHMARK(BM_RoadmapRenderSearch10k50Plans)->Unit(benchmark::kMillisecond);

void BM_PlanStripRender10k200Entries(benchmark::State& state) {
  auto& s = shared();
  ui::plans::PlanStripProps props;
  props.root = s.root;
  props.plan = s.plan;
  props.issues = s.issues;
  ui::view::FakeExecutor executor;
  auto scope = ui::view::Scope::root(executor);
  ui::view::Signal<int> tick(0);
  {
    ui::view::ViewHost host(scope, [&] {
      (void)tick.get();
      return ui::plans::plan_strip(props);
    }, [](const ui::view::Patch&) {});
    // Checked before timing, so that a strip without cards is reported as an error and its loop
    // does not run.
    if (ui::view::find_by_class(host.tree(), "plan-card").empty()) state.SkipWithError("no cards");
    for (auto _ : state) tick.set(tick.peek() + 1);
  }
  scope.dispose();
}
BENCHMARK(BM_PlanStripRender10k200Entries)->Unit(benchmark::kMillisecond);

}  // namespace
