// Launch to first paint of the board layout's dashboard, and click to patch
// (a zoom click, a click on an issue row, a hover over the title bar), timed
// in C++ on the UI thread, on a 10,000-issue store and, in the same window,
// on an empty one: the ratios of the two are the figures that matter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "git/runner.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "ui/app/background.hpp"
#include "ui/app/dashboard_model.hpp"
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
  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  if (!ws) std::abort();
  for (int i = 1; i <= issues; ++i) {
    model::records::WorkspaceIssue issue;
    issue.id = "PERF-" + std::to_string(i);
    issue.title = "Issue number " + std::to_string(i) + " of the benchmark store";
    issue.recorded_at = "2026-01-02T10:00:00Z";
    issue.status = i % 3 == 0 ? model::records::IssueStatus::Done : model::records::IssueStatus::Backlog;
    // Complete timestamps: the window repairs none of them when it opens.
    if (issue.status == model::records::IssueStatus::Done) issue.closed_at = "2026-01-03T10:00:00Z";
    ws->issues.push_back(std::move(issue));
  }
  if (!model::workspace::save_workspace(*ws)) std::abort();
  return root;
}

struct Timings {
  double first_paint_ms = 0;
  double click_ms = 0;  // mean over the clicks
};

enum class Action { Zoom, Row, Hover };

Timings run_window(const fs::path& root, int issues, int clicks, Action action) {
  // The board layout: its title bar, zoom control and long list.
  ::setenv("KAVEL_LEGACY", "1", 1);
  ui::app::set_dashboard_workspace(root);
  // Every issue of the store is there once the list's spacer below its
  // window holds the rest (an empty store: once the search box is shown).
  const std::size_t below = std::size_t(issues) > ui::app::kListWindowRows ? std::size_t(issues) - ui::app::kListWindowRows : 0;
  const std::string loaded = issues == 0 ? std::string("search-input")
                                         : "height:" + std::to_string(below * ui::app::kIssueRowPx) + "px";
  Timings t;
  auto start = Clock::now();
  Clock::time_point clicked;
  int done = 0;
  bool shown = false;
  ui::window::DesktopOptions::Control* control = nullptr;
  ui::window::DesktopOptions options;
  options.start_services = false;
  options.on_ready = [&](ui::window::DesktopOptions::Control& c) { control = &c; };
  // Zoom clicks relayout the shown rows; a row click opens the issue's
  // dialog; hovering the title bar only changes the help line, so its
  // time is the render-and-patch road alone.
  auto click = [&] {
    clicked = Clock::now();
    switch (action) {
      case Action::Hover: {
        const char* type = done % 2 == 0 ? "mouseenter" : "mouseleave";
        control->run_script(std::string("document.querySelector('.titlebar').dispatchEvent(new MouseEvent('") +
                            type + "'));");
        return;
      }
      case Action::Zoom: {
        const char* button = done % 2 == 0 ? "+" : "-";
        control->run_script(
            std::string("for (const b of document.querySelectorAll('.zoom button')) if (b.textContent === '") +
            button + "') b.click();");
        return;
      }
      case Action::Row:
        // An empty store has no rows: the search box's input is the same
        // road of one event and one patch.
        control->run_script(std::string("{ const rows = document.querySelectorAll('.issue-row');") +
                            " if (rows.length) rows[" + std::to_string(done % 2) + "].click();" +
                            " else { const s = document.querySelector('.search-input'); s.value = '" +
                            (done % 2 ? "" : "x") + "'; s.dispatchEvent(new Event('input', {bubbles: true})); } }");
        return;
    }
  };
  options.on_patched = [&](const std::string& html) {
    if (!control) return;
    if (!shown) {
      if (html.find(loaded) == std::string::npos) return;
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
  (void)ui::app::wait_for_background_commits(std::chrono::minutes(2));
  t.click_ms /= clicks;
  return t;
}

void BM_DesktopWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY: run under xvfb-run");
    return;
  }
  const auto action = Action(state.range(1));
  const int clicks = int(state.range(0));
  // Made once for every action, removed when the program ends.
  struct Stores {
    fs::path empty = make_store(0);
    fs::path full = make_store(10000);
    ~Stores() {
      model::workspace::shutdown_store_owner_registry();
      std::error_code ec;
      fs::remove_all(empty, ec);
      fs::remove_all(full, ec);
    }
  };
  static Stores stores;
  const fs::path& empty = stores.empty;
  const fs::path& full = stores.full;
  Timings base, big;
  int runs = 0;
  for (auto _ : state) {
    auto e = run_window(empty, 0, clicks, action);
    auto f = run_window(full, 10000, clicks, action);
    base.first_paint_ms += e.first_paint_ms;
    base.click_ms += e.click_ms;
    big.first_paint_ms += f.first_paint_ms;
    big.click_ms += f.click_ms;
    ++runs;
  }
  state.counters["empty_first_paint_ms"] = base.first_paint_ms / runs;
  state.counters["empty_click_ms"] = base.click_ms / runs;
  state.counters["10k_first_paint_ms"] = big.first_paint_ms / runs;
  state.counters["10k_click_ms"] = big.click_ms / runs;
  state.counters["first_paint_ratio"] = big.first_paint_ms / base.first_paint_ms;
  state.counters["click_ratio"] = big.click_ms / base.click_ms;
}
// {clicks, action}: zoom, row, hover.
BENCHMARK(BM_DesktopWindow)
    ->Args({20, int(Action::Zoom)})
    ->Args({20, int(Action::Row)})
    ->Args({20, int(Action::Hover)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
