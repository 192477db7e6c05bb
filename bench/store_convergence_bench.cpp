// Two clones of one repository writing their stores at once through the
// built program, then brought together: 16 writers on clone A and 4 on
// clone B add comments to a handful of shared issues and file new ones for
// a fixed time; then one `kavel status` runs on each clone. The run passes
// when refs/kavel/store is the same commit on both clones and the bare
// remote, and every write a command acknowledged (exit 0) is on both clones.
// It prints what each clone did and how long the writes took.
//
// Usage: store_convergence_bench [--seconds 30] [--writers-a 16] [--writers-b 4] [--kavel KAVEL] [--keep]
// Exit status 0 when the clones converged with every acknowledged write,
// 1 otherwise.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/command.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Drives many concurrent command processes against two clones and then checks that nothing
// acknowledged was lost. main turns the arguments into options and hands them to run, which builds
// both repositories under one temporary folder and seeds the issues that the writers comment on.
// Writer threads then start one process per write and record the outcome in their clone's tally.
// Once all threads have joined, run settles the clones, compares the store refs and searches each
// clone for the writes in both tallies.
struct Options {
  int seconds = 30, writers_a = 16, writers_b = 4;
  std::string kavel = KAVEL_BINARY;
  bool keep = false;
};

// Filled in before the first thread starts and only read afterwards, so the writers share it
// without a lock.
struct World {
  fs::path top, remote, a, b;
  std::string kavel;
};

// Keeps the machine's own git configuration out of the run and places home, config and cache under
// the temporary folder. Only the identity and KAVEL_DATA_DIR depend on `who`, so clones A and B
// act as separate users with separate data folders.
std::vector<std::pair<std::string, std::optional<std::string>>> environment(const World& w, const std::string& who) {
  return {{"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_AUTHOR_NAME", "User " + who},
          {"GIT_AUTHOR_EMAIL", who + "@example.com"},
          {"GIT_COMMITTER_NAME", "User " + who},
          {"GIT_COMMITTER_EMAIL", who + "@example.com"},
          {"HOME", (w.top / "home").string()},
          {"KAVEL_DATA_DIR", (w.top / ("data-" + who)).string()},
          {"XDG_CONFIG_HOME", (w.top / "config").string()},
          {"XDG_DATA_HOME", (w.top / "share").string()},
          {"XDG_CACHE_HOME", (w.top / "cache").string()}};
}

platform::CommandRun run_in(const World& w, const fs::path& dir, const std::string& program,
                            std::vector<std::string> args, const std::string& who) {
  platform::CommandSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.cwd = dir;
  spec.env = environment(w, who);
  spec.input = std::string();
  // The limit applies to one command. Writers look at the clock only between commands, so a slow
  // one can carry the writing phase past its deadline.
  spec.timeout = std::chrono::minutes(5);
  return platform::run_command(spec);
}

// Runs as identity "t", apart from both clones' users. A failure prints the script with its error
// output and returns false, so set-up steps can be chained with &&.
bool sh(const World& w, const fs::path& dir, const std::string& script) {
  auto run = run_in(w, dir, "sh", {"-c", script}, "t");
  if (!run.succeeded()) std::fprintf(stderr, "%s: %s\n", script.c_str(), run.err.c_str());
  return run.succeeded();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One per clone, shared by that clone's writers. The mutex guards every other field while threads
// run; after the join the fields are read without it.
struct Tally {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> comments;  // issue, text
  std::vector<std::string> titles;                             // filed issues
  std::map<std::string, int> failures;                         // first line of the error, count
  int deferred = 0, commands = 0;
};

void writer(const World& w, const fs::path& dir, const std::string& who, int number, Clock::time_point until,
            const std::vector<std::string>& shared, Tally& tally) {
  // The seed is fixed, so a writer draws the same choices in each run, though timing decides how
  // many it gets through. The last term separates equal numbers on the two clones: writer 2 gets
  // 15839 on A and 15840 on B.
  std::mt19937 draw(static_cast<unsigned>(number * 7919 + (who == "a" ? 1 : 2)));
  for (int k = 0; Clock::now() < until; ++k) {
    // Clone, writer number and round make the token unique, as in a3-17, so each write can be
    // searched for later. k also advances after a failure, so a failed token is not used again.
    const std::string token = who + std::to_string(number) + "-" + std::to_string(k);
    const bool file = draw() % 8 == 0;
    // Needs a non-empty list, as the modulo would otherwise divide by zero; run starts the writers
    // only after six issues are filed.
    const std::string issue = shared[draw() % shared.size()];
    platform::CommandRun run =
        file ? run_in(w, dir, w.kavel,
                      {"new", "T " + token, "--plan", "p", "--decisions", "none", "--depends-on", "none",
                       "--description-file", (w.top / "scope.md").string()},
                      who)
             : run_in(w, dir, w.kavel, {"comment", "add", issue, "c " + token}, who);
    // Taken only after the command has finished. Holding it during the command would make a
    // clone's writers take turns instead of competing.
    std::lock_guard hold(tally.mutex);
    ++tally.commands;
    // Counted before the exit code is looked at, so a deferred publish can still belong to an
    // acknowledged write.
    if (run.err.find("publish deferred") != std::string::npos) ++tally.deferred;
    if (!run.succeeded()) {
      // Failures are grouped by the first line of their error text; without a newline, the whole
      // text is the key.
      ++tally.failures[run.err.substr(0, run.err.find('\n'))];
      continue;
    }
    if (file) tally.titles.push_back("T " + token);
    else tally.comments.emplace_back(issue, "c " + token);
  }
}

int run(const Options& o) {
  World w;
  std::string pattern = (fs::temp_directory_path() / "kavel-converge-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  w.top = pattern;
  w.remote = w.top / "remote.git";
  w.a = w.top / "a";
  w.b = w.top / "b";
  w.kavel = o.kavel;
  fs::create_directories(w.top / "home");
  std::ofstream(w.top / "scope.md") << "Concrete change: x\nMain surface: y\nProof of done: z\nOut of scope: w\n";
  // The bare repository's HEAD is pointed at main so that the later clone checks out the pushed
  // branch, whatever git's default branch name is.
  bool ok = sh(w, w.top, "git init -q --bare remote.git && git --git-dir=remote.git symbolic-ref HEAD refs/heads/main") &&
            sh(w, w.top, "git init -q -b main a && cd a && echo hi > README.md && git add README.md && "
                         "git commit -qm init && git remote add origin ../remote.git && git push -q origin main") &&
            run_in(w, w.a, w.kavel, {"init"}, "a").succeeded();
  std::vector<std::string> shared;
  for (int n = 0; ok && n < 6; ++n) {
    auto filed = run_in(w, w.a, w.kavel,
                        {"new", "Shared " + std::to_string(n), "--plan", n == 0 ? "new:\"p\"" : "p", "--decisions",
                         "none", "--depends-on", "none", "--description-file", (w.top / "scope.md").string()},
                        "a");
    ok = filed.succeeded();
    // Takes the text between the first pair of brackets: in "[X-1] Shared 0" they stand at 0 and
    // 4, so 3 characters from position 1 give X-1.
    if (ok) shared.push_back(filed.out.substr(filed.out.find('[') + 1, filed.out.find(']') - filed.out.find('[') - 1));
  }
  // B is cloned only after the shared issues exist, and a first command must succeed there before
  // any writer starts.
  ok = ok && sh(w, w.top, "git clone -q remote.git b") && run_in(w, w.b, w.kavel, {"list"}, "b").succeeded();
  if (!ok) {
    std::fprintf(stderr, "set-up failed in %s\n", w.top.c_str());
    return 1;
  }

  Tally tally[2];
  const auto started = Clock::now();
  const auto until = started + std::chrono::seconds(o.seconds);
  std::vector<std::thread> threads;
  // The lambdas take i by value because the loop changes it, and the rest by reference, which
  // holds because every thread is joined before run returns.
  for (int i = 0; i < o.writers_a; ++i)
    threads.emplace_back([&, i] { writer(w, w.a, "a", i, until, shared, tally[0]); });
  for (int i = 0; i < o.writers_b; ++i)
    threads.emplace_back([&, i] { writer(w, w.b, "b", i, until, shared, tally[1]); });
  for (auto& t : threads) t.join();
  const double writing = std::chrono::duration<double>(Clock::now() - started).count();

  const auto settle_start = Clock::now();
  auto status_a = run_in(w, w.a, w.kavel, {"status"}, "a");
  auto status_b = run_in(w, w.b, w.kavel, {"status"}, "b");
  const double settling = std::chrono::duration<double>(Clock::now() - settle_start).count();

  auto tip = [&](const fs::path& dir) {
    return trimmed(run_in(w, dir, "git", {"rev-parse", "refs/kavel/store"}, "t").out);
  };
  // Read before the listings below, so the comparison shows the state right after the two status
  // commands.
  const std::string tips[3] = {tip(w.a), tip(w.b), tip(w.remote)};
  const bool same = tips[0] == tips[1] && tips[1] == tips[2] && !tips[0].empty();

  // Every acknowledged write, looked for on both clones.
  int missing = 0;
  // Both clones are checked against both tallies, so a write absent from A and B counts twice.
  for (const fs::path& dir : {w.a, w.b}) {
    const std::string listing = run_in(w, dir, w.kavel, {"list"}, "t").out;
    std::map<std::string, std::string> comments;
    for (const auto& id : shared) comments[id] = run_in(w, dir, w.kavel, {"comment", "list", id}, "t").out;
    // The newline in the search stops "c a1-1" from matching inside "c a1-10". For titles, the
    // leading bracket and space also pin the start.
    for (const auto& t : tally)
      for (const auto& [id, text] : t.comments)
        if (comments[id].find(text + "\n") == std::string::npos) ++missing;
    for (const auto& t : tally)
      for (const auto& title : t.titles)
        if (listing.find("] " + title + "\n") == std::string::npos) ++missing;
  }

  std::printf("writes for %d s: %d writers on A, %d on B\n", o.seconds, o.writers_a, o.writers_b);
  for (int i = 0; i < 2; ++i) {
    int failed = 0;
    for (const auto& [line, count] : tally[i].failures) failed += count;
    std::printf("  clone %c: %d commands, %zu comments and %zu filings acknowledged, %d failed, %d publishes deferred\n",
                i == 0 ? 'A' : 'B', tally[i].commands, tally[i].comments.size(), tally[i].titles.size(), failed,
                tally[i].deferred);
    for (const auto& [line, count] : tally[i].failures) std::printf("    %dx %s\n", count, line.c_str());
  }
  std::printf("  writing took %.1f s; one status on each clone took %.1f s (exit %d, %d)\n", writing, settling,
              status_a.exit_code, status_b.exit_code);
  std::printf("  refs/kavel/store: A %s, B %s, remote %s -> %s\n", tips[0].substr(0, 12).c_str(),
              tips[1].substr(0, 12).c_str(), tips[2].substr(0, 12).c_str(), same ? "identical" : "DIFFERENT");
  std::printf("  acknowledged writes missing from a clone: %d\n", missing);
  if (o.keep) std::printf("  kept: %s\n", w.top.c_str());
  else fs::remove_all(w.top);
  // Failed commands and the exit codes of the status runs are printed but do not affect the
  // result.
  return same && missing == 0 ? 0 : 1;
}

}  // namespace

// Bad usage returns 2, which keeps it apart from the 1 of a run that did not converge.
int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the operand. A missing operand gives an empty string, which atoi reads as 0:
    // that is rejected for --seconds but means no writers for the writer counts.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--seconds") o.seconds = std::atoi(value().c_str());
    else if (arg == "--writers-a") o.writers_a = std::atoi(value().c_str());
    else if (arg == "--writers-b") o.writers_b = std::atoi(value().c_str());
    else if (arg == "--kavel") o.kavel = value();
    else if (arg == "--keep") o.keep = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (o.seconds <= 0 || o.writers_a < 0 || o.writers_b < 0) {
    std::fprintf(stderr, "--seconds must be positive and the writer counts not negative\n");
    return 2;
  }
  return run(o);
}
