// The Home page on a 10,000-issue store with 5,000 durability events: the
// feed memo (every issue, decision and plan into one sorted list), one
// render of the page for each panel and pane, and the log read the
// activity rail's task makes off the interface thread.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/time.hpp"
#include "git/durability.hpp"
#include "model/services/issues/service_labels.hpp"
#include "ui/home/feed.hpp"
#include "ui/home/shell.hpp"
#include "ui/view/host.hpp"

namespace fs = std::filesystem;
using model::records::IssueStatus;

namespace {

constexpr int kIssues = 10'000;
constexpr int kEvents = 5'000;
// Every time in the data counts back from this fixed moment, so the benchmarks read the same dates
// on whatever day they run.
const std::string kNow = "2026-03-10T12:00:00Z";

// A larger argument means an older time: stamp(90) is 10:30 on the day of kNow. The parse result
// is dereferenced unchecked, which holds as long as kNow stays a valid RFC 3339 string.
std::string stamp(int minutes_back) {
  return core::format_rfc3339(*core::parse_rfc3339(kNow) - std::chrono::minutes(minutes_back));
}

// Built on the first call and kept until exit; later callers get a reference to the same list.
const std::vector<model::records::WorkspaceIssue>& issues() {
  static const auto list = [] {
    std::vector<model::records::WorkspaceIssue> out;
    out.reserve(kIssues);
    for (int i = 0; i < kIssues; ++i) {
      model::records::WorkspaceIssue issue;
      issue.id = "PERF-" + std::to_string(i + 1);
      issue.title = "Issue number " + std::to_string(i + 1) + " of the benchmark store";
      issue.labels = {i % 2 ? "ui" : "store"};
      // The first issue lies 30,000 minutes back and the last one 3, so the list runs oldest first
      // in three-minute steps.
      issue.recorded_at = stamp(3 * (kIssues - i));
      // A quarter of the issues are done, a quarter active, and the other half keep the record's
      // default status.
      switch (i % 4) {
        case 0:
          issue.status = IssueStatus::Done;
          issue.started_at = stamp(3 * (kIssues - i) - 2);
          issue.closed_at = stamp(3 * (kIssues - i) - 1);
          model::services::issues::set_land_field(issue, "files", "3");
          model::services::issues::set_land_field(issue, "scope", "PASS");
          break;
        case 1:
          issue.status = IssueStatus::Active;
          issue.started_at = stamp(3 * (kIssues - i) - 1);
          issue.owner_id = "ada";
          break;
        default: break;
      }
      // Ids run one ahead of i, so these are the next two issues: at i = 50, PERF-51 is split into
      // PERF-52 and PERF-53. The bound keeps both ids inside the list.
      if (i % 50 == 0 && i + 3 < kIssues) issue.decomposed_into = {"PERF-" + std::to_string(i + 2), "PERF-" + std::to_string(i + 3)};
      out.push_back(std::move(issue));
    }
    return out;
  }();
  return list;
}

// Newest first, 40 minutes apart, the opposite order to the issues. The dates reach back 3,960
// minutes and so fall among those of the later issues.
std::vector<model::workspace::Decision> decisions() {
  std::vector<model::workspace::Decision> out(100);
  for (int i = 0; i < 100; ++i) {
    out[i].decision_id = "ADR-" + std::to_string(i);
    out[i].title = "Decision " + std::to_string(i);
    out[i].recorded_at = stamp(40 * i);
  }
  return out;
}

// The inputs are static, so after the first call only the building of the feed is repeated.
// Passing kNow instead of the clock keeps the calls alike.
std::vector<ui::home::FeedItem> build_feed() {
  static const auto decided = decisions();
  static const std::vector<ui::home::NamedPlanSummary> plans = {{"plan-perf-1773000000000", "Perf", 40}};
  return ui::home::build_activity_feed(issues(), decided, plans, {}, std::size_t(-1), kNow);
}

// The feed is local to the pass, so freeing it is part of the time measured.
void BM_FeedMemo(benchmark::State& state) {
  std::size_t items = 0;
  for (auto _ : state) {
    auto feed = build_feed();
    items = feed.size();
    benchmark::DoNotOptimize(feed);
  }
  state.counters["items"] = double(items);
}
BENCHMARK(BM_FeedMemo)->Unit(benchmark::kMillisecond);

// A log of 5,000 events in a folder of its own, removed at exit.
struct Log {
  fs::path root;
  Log() {
    std::string pattern = (fs::temp_directory_path() / "kavel-home-bench-XXXXXX").string();
    // mkdtemp writes the final name into the buffer it is given, hence the named, writable string.
    root = ::mkdtemp(pattern.data());
    // Written line by line: the recorder keeps the log bounded, an older
    // writer (or a hand-made file) may not have.
    fs::create_directories(git::durability_log_path(root).parent_path());
    std::ofstream out(git::durability_log_path(root));
    // Five events share a cycle: i = 0 to 4 is cycle 1000 with seq 0 to 4, and the last cycle is
    // 1999.
    for (int i = 0; i < kEvents; ++i) {
      git::DurabilityEvent e;
      e.cycle_id = std::uint64_t(1000 + i / 5);
      e.seq = std::uint32_t(i % 5);
      // Within a cycle the steps come out as 0, 0, 1, 2, 3: step 0 appears twice, first as Started
      // and then as Ok, and each later step once as Ok.
      e.step = git::DurabilityStep(i % 5 == 4 ? 3 : (i % 5) / 2 + (i % 5 == 3 ? 1 : 0));
      e.state = i % 5 == 0 ? git::DurabilityState::Started : git::DurabilityState::Ok;
      // File order is time order, from 5,000 minutes back to 1.
      e.at = stamp(kEvents - i);
      e.ref_name = "main";
      e.from_sha = std::string(40, 'a');
      e.to_sha = std::string(40, 'b');
      out << git::durability_event_line(e) << "\n";
    }
  }
  ~Log() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};
// One folder serves the log benchmark and all the render cases. The constructor's stream is closed
// by the time this returns, so readers find the whole file.
Log& log() {
  static Log l;
  return l;
}

void BM_DurabilityLogRead(benchmark::State& state) {
  // Counted once outside the timing, to report how long the file is; the timed read below passes
  // kDurabilityLogLimit instead.
  std::size_t all = git::read_all_durability_events(log().root).size();
  for (auto _ : state) {
    auto events = git::read_durability_events(log().root, git::kDurabilityLogLimit);
    benchmark::DoNotOptimize(events);
  }
  state.counters["log_events"] = double(all);
}
BENCHMARK(BM_DurabilityLogRead)->Unit(benchmark::kMicrosecond);

// One render of the page after a click, in a host on virtual time.
void render_case(benchmark::State& state, int pane) {
  ui::view::FakeExecutor executor;
  auto scope = ui::view::Scope::root(executor);
  ui::home::HomeServices services;  // nothing read: the facts are set below
  ui::home::HomeShellState st;
  scope.run([&] { st = ui::home::mount_home_shell(scope, log().root, services); });
  st.durability_events.set(git::read_durability_events(log().root, git::kDurabilityLogLimit));
  st.activity_now.set(kNow);
  ui::home::HomeShellProps props;
  // Built once and shared, so the passes do not include the cost of the feed memo.
  props.feed = std::make_shared<const std::vector<ui::home::FeedItem>>(build_feed());
  // The cards name PERF-1, PERF-5 and so on up to PERF-157, all of them issues in the list above.
  for (int i = 0; i < 40; ++i)
    props.plan.cards.push_back({"PERF-" + std::to_string(4 * i + 1),
                                i < 20 ? ui::home::PlanNodeState::Done : ui::home::PlanNodeState::Open});
  props.plan.total_count = 40;
  props.open_item = [](const std::string&) { return true; };
  // The lambda holds props and st by reference, so both must outlive the host.
  auto host = std::make_unique<ui::view::ViewHost>(scope, [&] { return ui::home::home_shell(props, st); }, nullptr);
  if (pane == 2) st.timeline_open.set(true);
  if (pane == 3) {
    st.timeline_open.set(true);
    st.timeline->search_text.set("perf-9");
  }
  // Settles the mount and the pane settings, so that the first timed pass does not pay for them.
  executor.run_ready();
  // Counts on across passes: rail_panel goes 1, 0, 1 and so on, while the status line gets a text
  // it has not had before.
  std::uint64_t flip = 0;
  for (auto _ : state) {
    // Each pass changes what the page shows, so each is one real render.
    if (pane == 1)
      st.rail_panel.set(std::uint8_t(++flip % 2));
    else
      st.update_status_line.set("status " + std::to_string(++flip));
    executor.run_ready();
  }
  state.counters["html_kb"] = double(host->html().size()) / 1024.0;
  // The host was built on this scope and goes first, after its HTML size has been read.
  host.reset();
  scope.dispose();
}
void BM_HomeRenderFeed(benchmark::State& state) { render_case(state, 0); }
void BM_HomeRenderActivityRail(benchmark::State& state) { render_case(state, 1); }
void BM_HomeRenderTimeline(benchmark::State& state) { render_case(state, 2); }
void BM_HomeRenderTimelineSearch(benchmark::State& state) { render_case(state, 3); }
BENCHMARK(BM_HomeRenderFeed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeRenderActivityRail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeRenderTimeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomeRenderTimelineSearch)->Unit(benchmark::kMillisecond);

}  // namespace
