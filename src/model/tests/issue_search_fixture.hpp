// Real temporary workspaces holding chosen issues, for the issue search,
// embedding worker and candidate tests, and the small readers they share.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "issue_search_model_fixture.hpp"
#include "model/search/embedding_worker.hpp"
#include "model/workspace/workspace.hpp"
#include "model/workspace/store_owner.hpp"
#include "service_fixture.hpp"

namespace search_test {
namespace fs = std::filesystem;

struct IssueSpec {
  std::string id;
  std::string title;
  model::records::IssueStatus status = model::records::IssueStatus::Backlog;
  std::vector<std::string> labels = {};
  std::string description = {};
  std::vector<std::string> depends_on = {};
};

inline model::records::WorkspaceIssue make_issue(const IssueSpec& spec) {
  model::records::WorkspaceIssue issue;
  issue.id = spec.id;
  issue.title = spec.title;
  issue.status = spec.status;
  issue.labels = spec.labels;
  issue.description = spec.description;
  issue.depends_on = spec.depends_on;
  issue.source_file = "issues-backlog.md";
  // Complete time stamps: opening the workspace has nothing to repair.
  issue.recorded_at = "2026-01-02T03:04:05Z";
  if (spec.status == model::records::IssueStatus::Done || spec.status == model::records::IssueStatus::Declined)
    issue.closed_at = "2026-01-03T03:04:05Z";
  return issue;
}

// The test process feeds its stores' embedding workers, as kavel does;
// installed before the workspace's first save.
struct EmbeddingSinksInstalled {
  EmbeddingSinksInstalled() { model::search::install_embedding_sinks(); }
};

// A git repository with a store holding `specs`, in this order.
class IssueWorkspace : private EmbeddingSinksInstalled, public service_test::TempWorkspace {
 public:
  explicit IssueWorkspace(const std::vector<IssueSpec>& specs = {}) {
    if (specs.empty()) return;
    model::workspace::Workspace ws = open();
    for (const auto& spec : specs) ws.issues.push_back(make_issue(spec));
    auto saved = model::workspace::save_workspace(ws);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().text());
    // The save queued its issues with the store's embedding worker: the
    // workspace is ready once that work is done.
    EXPECT_TRUE(model::search::wait_for_embedding_idle(root(), std::chrono::seconds(120)));
  }

  [[nodiscard]] fs::path cache_dir() const { return root() / ".kavel" / "cache"; }
  [[nodiscard]] fs::path cache_file() const { return cache_dir() / "issue-embeddings.json"; }
  [[nodiscard]] fs::path diagnostics_file() const { return cache_dir() / "issue-search-diagnostics.jsonl"; }
};

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The "stage" of every diagnostics line, in file order.
inline std::vector<std::string> diagnostic_stages(const fs::path& file) {
  std::vector<std::string> stages;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("\"stage\":\"");
    if (at == std::string::npos) continue;
    const auto start = at + 9;
    stages.push_back(line.substr(start, line.find('"', start) - start));
  }
  return stages;
}

// Points the per-user model cache at a temporary folder for the life of the
// object, holding either a small generated model or one whose config.json
// is damaged; with all three files present the hub is never contacted.
class ModelCache {
 public:
  enum class Kind { Tiny, Broken };
  explicit ModelCache(Kind kind) {
    std::string pattern = (fs::temp_directory_path() / "kavel-model-cache-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    if (const char* old = ::getenv("XDG_CACHE_HOME")) previous_ = old;
    ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
    const fs::path files = dir_ / "kavel" / "model-hub" / "sentence-transformers--all-MiniLM-L6-v2" / "main";
    search_fixture::ModelShape shape;
    shape.words = search_fixture::small_words();
    EXPECT_TRUE(search_fixture::write_model(files, shape));
    if (kind == Kind::Broken) search_fixture::write_text(files / "config.json", "{ not a config");
  }
  ~ModelCache() {
    if (previous_)
      ::setenv("XDG_CACHE_HOME", previous_->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  ModelCache(const ModelCache&) = delete;
  ModelCache& operator=(const ModelCache&) = delete;

 private:
  fs::path dir_;
  std::optional<std::string> previous_;
};

}  // namespace search_test
