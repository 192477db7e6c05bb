// 10,000 issues spread over five documents: the full Markdown projection
// (grouping, names, every file's text), the strict-lint drift check of those
// files written to a temporary docs/issues folder, and the text of the
// readable issues export.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "model/render/lint.hpp"
#include "model/render/projection.hpp"
#include "model/render/readable_export.hpp"

namespace {
namespace fs = std::filesystem;

// Each benchmark prepares its input from the same generated issue list before its timed loop, so
// building issues is never measured. Two of them share a pipeline: issues are grouped into
// targets, file names come from the grouping, and the files are rendered from both. One times that
// pipeline, while the other runs it once to fill a folder and then times the comparison of that
// folder with the same issues. The last renders a single text from a workspace.
constexpr int kIssues = 10000;

std::vector<model::records::WorkspaceIssue> bench_issues() {
  static const char* documents[] = {"issues-active.md", "issues-backlog.md", "issues-done.md", "archive/2025.md",
                                    "release_notes.md"};
  std::vector<model::records::WorkspaceIssue> issues;
  issues.reserve(kIssues);
  for (int n = 0; n < kIssues; ++n) {
    model::records::WorkspaceIssue i;
    i.id = "ISS-" + std::to_string(n + 1);
    i.title = "Issue number " + std::to_string(n) + " with a title of ordinary length";
    i.status = static_cast<model::records::IssueStatus>(n % 4);
    i.description = "Some description text for the issue, a few lines long.\n\n- one point\n- another point\n";
    i.labels = {"feat", "mid"};
    i.files = {"src/model/src/workspace.cpp"};
    i.depends_on = {"ISS-1"};
    i.recorded_at = "2026-01-02T03:04:05Z";
    // Status cycles by 4 and document by 5, so the two are independent: n = 7 gets status 3 and
    // issues-done.md, and each document holds 2,000 issues, 500 of each status.
    i.source_file = documents[n % 5];
    issues.push_back(std::move(i));
  }
  return issues;
}

void BM_ProjectionRender(benchmark::State& state) {
  const auto issues = bench_issues();
  for (auto _ : state) {
    const auto grouping = model::render::projection_targets(issues);
    auto files = model::render::render_projection_files(model::render::projection_file_names(grouping), grouping);
    benchmark::DoNotOptimize(files);
  }
  state.SetItemsProcessed(state.iterations() * kIssues);
}
BENCHMARK(BM_ProjectionRender)->Unit(benchmark::kMillisecond);

void BM_LintExportDrift(benchmark::State& state) {
  const auto issues = bench_issues();
  // mkdtemp replaces the X's in place, so the pattern must be a writable string.
  std::string pattern = (fs::temp_directory_path() / "kavel-render-bench-XXXXXX").string();
  const fs::path folder = ::mkdtemp(pattern.data());
  const auto grouping = model::render::projection_targets(issues);
  for (const auto& file :
       model::render::render_projection_files(model::render::projection_file_names(grouping), grouping)) {
    // An ofstream does not create missing directories, so a name containing a subfolder needs its
    // parent made first.
    fs::create_directories((folder / file.name).parent_path());
    std::ofstream(folder / file.name, std::ios::binary) << file.text;
  }
  for (auto _ : state) {
    auto findings = model::render::lint_export_drift(folder, issues);
    // The files were rendered from these very issues, so any finding invalidates the timing.
    if (!findings.empty()) state.SkipWithError("unexpected drift");
    benchmark::DoNotOptimize(findings);
  }
  state.SetItemsProcessed(state.iterations() * kIssues);
  fs::remove_all(folder);
}
BENCHMARK(BM_LintExportDrift)->Unit(benchmark::kMillisecond);

void BM_ReadableIssuesExport(benchmark::State& state) {
  model::workspace::Workspace ws;
  ws.issues = bench_issues();
  for (auto _ : state) {
    auto text = model::render::render_issues_export(ws);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kIssues);
}
BENCHMARK(BM_ReadableIssuesExport)->Unit(benchmark::kMillisecond);

}  // namespace
