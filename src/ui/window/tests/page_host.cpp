// Test host for the page, built with the tests and never installed: serves
// the window's page on 127.0.0.1 under a random token, with the shell open
// on a fixture repository, so headless Chromium can drive real DOM events.
// Events arrive as POST <token>/event and answer with what changed since
// the page's last body: the changed elements when they chain onto it, else
// the whole body.
// Prints the page address on its first line; ends when standard input closes.
// With a number as its argument the fixture holds that many issues; with
// "views", a project the lifecycle can act on: a first commit, one
// registered person and three issues with complete Scope Contracts.
// with "labels", labelled issues in two categories; with "home", what the
// Home page shows (a plan of twelve, a decision, landings and the
// durability log).
#include <httplib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "fake_window.hpp"
#include "home_fixture.hpp"
#include "git/runner.hpp"
#include "model/services/people/current_person.hpp"
#include "model/services/plans/plan_service.hpp"
#include "model/services/plans/plan_service_entries.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "platform/random.hpp"
#include "ui/app/shell.hpp"
#include "ui/app/window_state.hpp"
#include "ui/view/host.hpp"
#include "ui/window/desktop.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void add_views_fixture(const fs::path& root) {
  {
    std::ofstream(root / "README.md") << "hello\n";
  }
  (void)git::git_run(root.string(), {"add", "-A"});
  (void)git::git_run(root.string(), {"commit", "-qm", "init"});
  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  if (!ws) return;
  ws->people = {{"orla", "Orla Venn", std::nullopt, std::string("Maintainer"), std::string("Keeps the login flow honest.")},
                {"bosk", "Bosk Tamrue", std::string("\xf0\x9f\xa6\x8a"), std::string("Reviewer"), std::nullopt}};
  (void)model::workspace::save_workspace(*ws);
  auto chosen = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  if (chosen) (void)model::services::people::set_current_person(*chosen, "orla");
  const char* titles[] = {"Login form", "Logout button", "Session timeout"};
  for (int i = 0; i < 3; ++i) {
    model::records::WorkspaceIssue issue;
    issue.id = "ABC-" + std::to_string(i + 1);
    issue.title = titles[i];
    issue.status = model::records::IssueStatus::Backlog;
    issue.recorded_at = "2026-01-02T10:00:00Z";
    issue.labels = {"ux", "fix"};
    issue.files = {"src/login.cpp"};
    issue.description = "The form keeps **every** key typed.\n\n**Concrete change:** the form\n**Main surface:** login\n"
                        "**Proof of done:** a test\n**Out of scope:** sign-up";
    if (i == 1) issue.depends_on = {"ABC-1"};
    if (i == 0) issue.comments = {{"orla", "2026-01-03T09:00:00Z", "Started on the caret handling."}};
    (void)model::workspace::update_issue_in_workspace(root, issue);
  }
}

void add_labels_fixture(const fs::path& root) {
  const char* labels[] = {"feat", "fix", "docs", "ux", "api", "perf", "test", "chore"};
  for (int i = 0; i < 8; ++i) {
    model::records::WorkspaceIssue issue;
    issue.id = std::string(i % 2 ? "FIX-" : "DOC-") + std::to_string(i + 1);
    issue.title = std::string("Labelled ") + labels[i];
    issue.labels = {labels[i]};
    issue.recorded_at = "2026-01-02T10:00:00Z";
    (void)model::workspace::update_issue_in_workspace(root, issue);
  }
}

// The two issues the page tests use, `count` numbered ones for a long list,
// or the views fixture (count -1) or the labels fixture (count -2).
fs::path make_fixture(int count) {
  std::string pattern = (fs::temp_directory_path() / "kavel-page-XXXXXX").string();
  fs::path root = ::mkdtemp(pattern.data());
  (void)git::git_run(root.string(), {"init", "-q", "-b", "main"});
  (void)git::git_run(root.string(), {"config", "user.name", "Page Host"});
  (void)git::git_run(root.string(), {"config", "user.email", "host@example.invalid"});
  (void)model::workspace::init_store(root);
  if (count < 0) {
    if (count == -2) {
      add_labels_fixture(root);
    } else {
      add_views_fixture(root);
    }
    return root;
  }
  if (count > 0) {
    auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
    if (!ws) return root;
    for (int i = 1; i <= count; ++i) {
      model::records::WorkspaceIssue issue;
      issue.id = "LONG-" + std::to_string(i);
      issue.title = "Row " + std::to_string(i);
      issue.recorded_at = "2026-01-02T10:00:00Z";
      ws->issues.push_back(std::move(issue));
    }
    (void)model::workspace::save_workspace(*ws);
    return root;
  }
  for (auto [id, title] : {std::pair{"ABC-1", "Login form"}, std::pair{"ABC-2", "Logout button"}}) {
    model::records::WorkspaceIssue issue;
    issue.id = id;
    issue.title = title;
    issue.recorded_at = "2026-01-02T10:00:00Z";
    (void)model::workspace::update_issue_in_workspace(root, issue);
  }
  // One named plan holding both, for the roadmap.
  if (model::services::plans::plan_new(root, "Login work"))
    for (const char* id : {"ABC-1", "ABC-2"}) (void)model::services::plans::plan_add(root, id, std::nullopt);
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  fs::path root = make_fixture(mode == "views" ? -1 : mode == "labels" ? -2 : mode == "home" ? 0 : std::atoi(mode.c_str()));
  if (mode == "home") ui_test::fill_home_fixture(root);
  // KAVEL_PAGE_THEME=dark opens the project in the dark theme, as a saved
  // window state does.
  if (const char* theme = std::getenv("KAVEL_PAGE_THEME"); theme && std::string_view(theme) == "dark")
    ui::app::save_window_state(root, {0, 0, ui::app::kDefaultWidth, ui::app::kDefaultHeight, false,
                                            ui::app::Theme::Dark});
  // The Home page reads this user's agent setup: a home inside the fixture.
  ::setenv("HOME", (root / ".page-host-home").c_str(), 1);
  ui::app::set_dashboard_workspace(root);
  std::mutex ui;  // the shell is single-threaded: every touch holds this
  ui::view::FakeExecutor executor;
  ui::view::Scope scope = ui::view::Scope::root(executor);
  ui_test::FakeWindow window;
  ui::app::ShellEnv env;
  env.window = &window;
  env.start_services = false;
  env.now_ms = [] { return std::uint64_t(0); };
  std::unique_ptr<ui::view::ViewHost> host;
  // The renders since the page's last body, as one chain of parts.
  std::uint64_t page_generation = 0;
  std::uint64_t chain_base = 0;
  std::uint64_t chain_to = 0;
  bool chain = false;
  bool chain_broken = false;
  std::vector<ui::view::PatchPart> chain_parts;
  auto on_render = [&](const ui::view::Patch& patch) {
    if (!chain) {
      chain = true;
      chain_base = patch.generation - 1;
    } else if (chain_to + 1 != patch.generation) {
      chain_broken = true;
    }
    chain_to = patch.generation;
    if (patch.full)
      chain_broken = true;
    else
      chain_parts.insert(chain_parts.end(), patch.parts.begin(), patch.parts.end());
  };
  auto page_took = [&] {
    page_generation = host->generation();
    chain = false;
    chain_broken = false;
    chain_parts.clear();
  };
  {
    std::lock_guard lock(ui);
    host = std::make_unique<ui::view::ViewHost>(scope, ui::app::make_app_root(scope, env), on_render);
  }
  bool running = true;
  std::thread pump([&] {
    while (running) {
      executor.wait_for_post(10ms);
      std::lock_guard lock(ui);
      executor.advance(10ms);
    }
  });

  const std::string token = platform::random_hex(16);
  const std::string prefix = "/" + token + "/";
  httplib::Server server;
  auto body_json = [&](std::uint64_t answered) {
    core::Json out = {{"html", host->html()}, {"answered", answered}, {"calls", window.calls}};
    return core::to_compact_json(out);
  };
  auto answer_json = [&](std::uint64_t answered) {
    core::Json out = {{"html", host->html()}, {"answered", answered}, {"calls", window.calls}, {"parts", nullptr}};
    if (!chain)
      out["parts"] = "[]";
    else if (!chain_broken && chain_base == page_generation)
      out["parts"] = ui::view::patch_parts_json(chain_parts);
    page_took();
    return core::to_compact_json(out);
  };
  server.Get(prefix + "state", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(ui);
    res.set_content(body_json(0), "application/json");
  });
  // The store as the command line sees it: each issue's owner, status,
  // resolution, labels and whether its execution worktree exists, the store
  // commits made so far and the fixture's folder.
  server.Get(prefix + "store", [&](const httplib::Request&, httplib::Response& res) {
    core::Json out = core::Json::object();
    auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
    if (ws)
      for (const auto& issue : ws->issues)
        out[issue.id] = {{"owner", issue.owner_id ? core::Json(*issue.owner_id) : core::Json(nullptr)},
                         {"status", model::records::issue_status_name(issue.status)},
                         {"resolution", issue.resolution},
                         {"labels", issue.labels},
                         {"worktree", fs::is_directory(root / ".kavel/worktrees" / issue.id)}};
    auto commits = git::git_output_bounded(root.string(), {"rev-list", "--count", "refs/kavel/store"});
    res.set_content(core::to_compact_json({{"issues", out},
                                           {"store_commits", commits ? *commits : std::string()},
                                           {"root", root.string()}}),
                    "application/json");
  });
  server.Post(prefix + "event", [&](const httplib::Request& req, httplib::Response& res) {
    auto parsed = core::parse_json(req.body);
    if (!parsed || !parsed->is_object()) {
      res.status = 400;
      return;
    }
    std::lock_guard lock(ui);
    const auto& m = *parsed;
    ui::view::Event event{m.value("type", ""), m.value("value", ""), m.value("key", ""), m.value("checked", false),
                          m.value("scrollTop", 0.0), m.value("scrollHeight", 0.0), m.value("clientHeight", 0.0)};
    event.delta_x = m.value("deltaX", 0.0);
    event.delta_y = m.value("deltaY", 0.0);
    event.in_field = m.value("inField", false);
    host->dispatch(m.value("id", ""), event);
    executor.run_ready();
    res.set_content(answer_json(std::uint64_t(m.value("seq", 0.0))), "application/json");
  });
  server.Get(prefix + R"((.+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.matches[1];
    auto file = ui::window::page_file(path);
    if (!file) {
      res.status = 404;
      return;
    }
    std::string bytes(file->bytes);
    if (path == "index.html") {
      std::lock_guard lock(ui);
      auto at = bytes.find("<!--kavel:body-->");
      if (at != std::string::npos) bytes.replace(at, 17, host->html());
      page_took();
    }
    res.set_header("Content-Security-Policy", std::string(ui::window::content_security_policy()));
    res.set_content(bytes, std::string(file->content_type));
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "page host: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::thread serve([&] { server.listen_after_bind(); });
  std::printf("http://127.0.0.1:%d%sindex.html\n", port, prefix.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.stop();
  serve.join();
  running = false;
  pump.join();
  {
    std::lock_guard lock(ui);
    host.reset();
    scope.dispose();
  }
  model::workspace::shutdown_store_owner_registry();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
