// Launch to first paint of the dashboard, and click to patch (a zoom click,
// which re-renders the whole page), timed in C++ on the UI thread; the same
// window on an empty store gives the baseline the ratios are taken against.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "git/runner.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "ui/app/window_state.hpp"
#include "ui/window/desktop.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path make_store(int issues) {
  std::string pattern = (fs::temp_directory_path() / "kavel-desk-bench-XXXXXX").string();
  fs::path root = ::mkdtemp(pattern.data());
  (void)git::git_run(root.string(), {"init", "-q", "-b", "main"});
  (void)git::git_run(root.string(), {"config", "user.name", "Bench"});
  (void)git::git_run(root.string(), {"config", "user.email", "bench@example.invalid"});
  (void)model::workspace::init_store(root);
  if (issues == 0) return root;
  auto ws = model::workspace::load_workspace(root);
  if (!ws) std::abort();
  for (int i = 1; i <= issues; ++i) {
    model::records::WorkspaceIssue issue;
    issue.id = "PERF-" + std::to_string(i);
    issue.title = "Issue number " + std::to_string(i) + " of the benchmark store";
    issue.recorded_at = "2026-01-02T10:00:00Z";
    issue.status = i % 3 == 0 ? model::records::IssueStatus::Done : model::records::IssueStatus::Backlog;
    ws->issues.push_back(std::move(issue));
  }
  if (!model::workspace::save_workspace(*ws)) std::abort();
  return root;
}

struct Timings {
  double first_paint_ms = 0;
  double click_ms = 0;  // mean over the clicks
};

Timings run_window(const fs::path& root, int clicks, bool hover) {
  ui::app::set_dashboard_workspace(root);
  Timings t;
  auto start = Clock::now();
  Clock::time_point clicked;
  int done = 0;
  bool shown = false;
  ui::window::DesktopOptions::Control* control = nullptr;
  ui::window::DesktopOptions options;
  options.start_services = false;
  options.on_ready = [&](ui::window::DesktopOptions::Control& c) { control = &c; };
  // Zoom clicks relayout the whole list; hovering the title bar only
  // changes the help line, so its time is the render-and-patch road alone.
  auto click = [&] {
    clicked = Clock::now();
    if (hover) {
      const char* type = done % 2 == 0 ? "mouseenter" : "mouseleave";
      control->run_script(std::string("document.querySelector('.titlebar').dispatchEvent(new MouseEvent('") + type +
                          "'));");
      return;
    }
    const char* button = done % 2 == 0 ? "+" : "-";
    control->run_script(std::string("for (const b of document.querySelectorAll('.zoom button')) if (b.textContent === '") +
                        button + "') b.click();");
  };
  options.on_patched = [&](const std::string& html) {
    if (!control) return;
    if (!shown) {
      if (html.find("issue-count") == std::string::npos) return;
      shown = true;
      t.first_paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      click();
      return;
    }
    t.click_ms += std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
    if (++done == clicks) {
      control->close();
      return;
    }
    click();
  };
  if (!ui::window::run_desktop(root, options)) std::abort();
  t.click_ms /= clicks;
  return t;
}

void BM_DesktopWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY: run under xvfb-run");
    return;
  }
  fs::path root = make_store(int(state.range(0)));
  Timings sum;
  int runs = 0;
  for (auto _ : state) {
    auto t = run_window(root, int(state.range(1)), state.range(2) != 0);
    sum.first_paint_ms += t.first_paint_ms;
    sum.click_ms += t.click_ms;
    ++runs;
  }
  state.counters["first_paint_ms"] = sum.first_paint_ms / runs;
  state.counters["click_to_patch_ms"] = sum.click_ms / runs;
  model::workspace::shutdown_store_owner_registry();
  fs::remove_all(root);
}
// {issues, clicks, hover instead of zoom}: the whole page is re-rendered and
// diffed on each event, which takes seconds at 10,000 rows, hence fewer there.
BENCHMARK(BM_DesktopWindow)
    ->Args({0, 20, 0})
    ->Args({0, 20, 1})
    ->Args({10000, 3, 0})
    ->Args({10000, 3, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
