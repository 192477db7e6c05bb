// Filling an initialised store with many issues for the benchmarks that run
// the built program: every third one done, each with a complete Scope
// Contract, written behind the program's back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "model/store/store_io.hpp"

namespace bench_store {

// Appends ISS-01 .. ISS-<count> to the store at `root`; the error text, or
// empty on success.
inline std::string fill_issues(const std::filesystem::path& root, int count) {
  auto store = model::load_store(root);
  if (!store) return store.error().text();
  std::string document = store->documents.entries.empty() ? "" : store->documents.entries.front().document_id;
  for (int i = 1; i <= count; ++i) {
    model::IssueRecord issue;
    issue.issue_id = "ISS-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    issue.title = "Issue number " + std::to_string(i) + " of the benchmark store";
    issue.status = i % 3 == 0 ? model::IssueStatus::Done : model::IssueStatus::Backlog;
    issue.description_md = "**Concrete change:** change " + std::to_string(i) +
                           "\n**Main surface:** src/x.cpp\n**Proof of done:** a test\n**Out of scope:** nothing else\n";
    issue.label_keys = {"feat"};
    issue.file_paths = {"src/file_" + std::to_string(i % 50) + ".cpp"};
    issue.document_id = document;
    issue.sort_order = static_cast<std::uint32_t>(i);
    issue.recorded_at = "2026-03-07T10:00:00Z";
    store->issues.entries.push_back(std::move(issue));
  }
  if (auto written = model::write_store(*store, root); !written) return written.error().text();
  return {};
}

}  // namespace bench_store
