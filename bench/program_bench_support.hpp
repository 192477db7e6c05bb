// What the benchmarks that run the built program share: running a program
// with a commit identity, and filling an initialised store with many issues
// (every third one done, each with a complete Scope Contract) behind the
// program's back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/store/store_io.hpp"
#include "platform/command.hpp"

namespace bench_store {

inline platform::CommandRun run_in(const std::filesystem::path& cwd, const std::string& program,
                                   std::vector<std::string> args) {
  platform::CommandSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.cwd = cwd;
  spec.env = {{"GIT_AUTHOR_NAME", "b"}, {"GIT_AUTHOR_EMAIL", "b@example.com"},
              {"GIT_COMMITTER_NAME", "b"}, {"GIT_COMMITTER_EMAIL", "b@example.com"}};
  return platform::run_command(spec);
}

// Appends ISS-01 .. ISS-<count> to the store at `root`; the error text, or
// empty on success.
inline std::string fill_issues(const std::filesystem::path& root, int count) {
  auto store = model::store::load_store(root);
  if (!store) return store.error().text();
  std::string document = store->documents.entries.empty() ? "" : store->documents.entries.front().document_id;
  for (int i = 1; i <= count; ++i) {
    model::records::IssueRecord issue;
    issue.issue_id = "ISS-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    issue.title = "Issue number " + std::to_string(i) + " of the benchmark store";
    issue.status = i % 3 == 0 ? model::records::IssueStatus::Done : model::records::IssueStatus::Backlog;
    issue.description_md = "**Concrete change:** change " + std::to_string(i) +
                           "\n**Main surface:** src/x.cpp\n**Proof of done:** a test\n**Out of scope:** nothing else\n";
    issue.label_keys = {"feat"};
    issue.file_paths = {"src/file_" + std::to_string(i % 50) + ".cpp"};
    issue.document_id = document;
    issue.sort_order = static_cast<std::uint32_t>(i);
    issue.recorded_at = "2026-03-07T10:00:00Z";
    store->issues.entries.push_back(std::move(issue));
  }
  if (auto written = model::store::write_store(*store, root); !written) return written.error().text();
  return {};
}

}  // namespace bench_store
