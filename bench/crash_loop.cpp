// kavel killed at random moments, over and over: a store in a temporary
// repository with a bare remote takes writer after writer (set active,
// comments, title edits, new issues), each killed with SIGKILL after a
// random delay within its usual run time (kavel alone or its whole process
// group, in turn), with now and then a writer that is left to finish and
// must succeed. At the end one ordinary write runs, and then every command
// must work: no lock is left beside the store's refs, lint and the doctor
// find nothing, at most one issue is active, and every acknowledged comment
// is there. A program of its own, run by hand:
//   kavel_crash_loop [--kills N] [--seed S] [--keep]
// It prints the figures and exits non-zero when anything did not hold.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path repo;

struct Run {
  int code = -1;  // -1: killed
  std::string out, err;
  std::chrono::microseconds took{0};
};

void set_identity() {
  for (const char* name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(name, "crash loop", 1);
  for (const char* name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(name, "loop@example.com", 1);
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `args` in the repository; with `kill_after` set, kills it (alone, or
// its process group with `group`) once that much time has passed.
Run run(const std::vector<std::string>& args, std::optional<std::chrono::microseconds> kill_after = {},
        bool group = false) {
  const fs::path out = repo.parent_path() / "out", err = repo.parent_path() / "err";
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (::chdir(repo.c_str()) != 0) ::_exit(127);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  int status = 0;
  if (kill_after) {
    const auto deadline = start + *kill_after;
    for (;;) {
      if (::waitpid(pid, &status, WNOHANG) == pid) break;
      if (Clock::now() >= deadline) {
        ::kill(group ? -pid : pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  } else {
    ::waitpid(pid, &status, 0);
  }
  Run r;
  r.took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

Run kavel(std::vector<std::string> args, std::optional<std::chrono::microseconds> kill_after = {}, bool group = false) {
  args.insert(args.begin(), KAVEL_BINARY);
  return run(args, kill_after, group);
}

Run git(std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  return run(args);
}

std::vector<fs::path> ref_locks() {
  std::vector<fs::path> locks;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(repo / ".git" / "refs", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".lock") locks.push_back(it->path());
  for (const char* name : {"packed-refs.lock", "index.lock"})
    if (fs::exists(repo / ".git" / name)) locks.push_back(repo / ".git" / name);
  return locks;
}

int active_count(const std::string& list) {
  std::istringstream lines(list);
  int n = 0;
  bool in_active = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "ACTIVE") in_active = true;
    else if (!line.starts_with("  [")) in_active = false;
    else if (in_active) ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int kills = 1000;
  unsigned seed = std::random_device{}();
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kills" && i + 1 < argc) kills = std::atoi(argv[++i]);
    else if (a == "--seed" && i + 1 < argc) seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--keep") keep = true;
    else {
      std::cerr << "usage: kavel_crash_loop [--kills N] [--seed S] [--keep]\n";
      return 2;
    }
  }
  set_identity();
  char pattern[] = "/tmp/kavel-crash-loop-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const fs::path base = pattern;
  ::setenv("KAVEL_DATA_DIR", (base / "data").c_str(), 1);
  ::setenv("HOME", (base / "home").c_str(), 1);
  fs::create_directories(base / "home");
  const fs::path remote = base / "remote.git";
  repo = base / "repo";
  fs::create_directories(repo);
  std::mt19937 random(seed);
  std::vector<std::string> problems;
  auto expect = [&](bool held, const std::string& what) {
    if (!held) problems.push_back(what);
  };

  if (run({"git", "init", "-q", "--bare", remote.string()}).code != 0 || git({"init", "-q", "-b", "main"}).code != 0)
    return 2;
  std::ofstream(repo / "README.md") << "crash loop\n";
  git({"add", "README.md"});
  git({"commit", "-qm", "init"});
  git({"remote", "add", "origin", remote.string()});
  git({"push", "-q", "origin", "main"});
  std::ofstream(repo / "scope.md") << "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n"
                                      "**Out of scope:** d\n";
  expect(kavel({"init"}).code == 0, "init failed");
  auto file = [&](const std::string& title, const std::string& plan) {
    return std::vector<std::string>{"new", title, "--plan", plan, "--decisions", "none", "--depends-on", "none",
                                    "--description-file", "scope.md", "--labels", "feat,mid"};
  };
  expect(kavel(file("Seed 1", "new:\"loop\"")).code == 0, "seeding failed");
  for (int i = 2; i <= 4; ++i) expect(kavel(file("Seed " + std::to_string(i), "loop")).code == 0, "seeding failed");

  // The usual run time of a writer, to kill within.
  std::chrono::microseconds usual{0};
  for (int i = 0; i < 5; ++i) usual = std::max(usual, kavel({"edit", "ISS-01", "--title", "Seed 1"}).took);

  int killed_running = 0, finished_first = 0, locks_after_kill = 0, acknowledged = 0, failed_unkilled = 0;
  std::vector<std::string> acks;
  const auto start = Clock::now();
  for (int i = 0; i < kills; ++i) {
    const std::string issue = "ISS-0" + std::to_string(1 + random() % 4);
    std::vector<std::string> command;
    switch (random() % 5) {
      case 0: command = {"set", issue, "active"}; break;
      case 1: command = {"comment", "add", issue, "killed " + std::to_string(i)}; break;
      case 2: command = {"edit", issue, "--title", "Title " + std::to_string(i)}; break;
      case 3: command = {"set", issue, "backlog"}; break;
      default: command = file("Filed " + std::to_string(i), "loop"); break;
    }
    const auto delay = std::chrono::microseconds(random() % (usual.count() * 6 / 5 + 1));
    const Run r = kavel(command, delay, i % 2 == 1);
    if (r.code == -1) ++killed_running;
    else ++finished_first;
    if (!ref_locks().empty()) ++locks_after_kill;
    // Every tenth round a writer that is not killed: it must succeed, and
    // what it acknowledged must stay.
    if (i % 10 == 9) {
      const std::string text = "kept " + std::to_string(i);
      const Run kept = kavel({"comment", "add", "ISS-01", text});
      if (kept.code == 0) {
        ++acknowledged;
        acks.push_back(text);
      } else {
        ++failed_unkilled;
        problems.push_back("an unkilled writer failed: " + kept.err);
      }
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // One ordinary write, then every command must work.
  const Run settle = kavel({"comment", "add", "ISS-02", "after the loop"});
  expect(settle.code == 0, "the write after the loop failed: " + settle.err);
  for (const auto& lock : ref_locks()) problems.push_back("lock left: " + lock.string());
  const Run list = kavel({"list"});
  expect(list.code == 0, "list failed: " + list.err);
  expect(active_count(list.out) <= 1, "more than one active issue:\n" + list.out);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"show", "ISS-01"}, std::vector<std::string>{"status"},
        std::vector<std::string>{"plan", "show"}, std::vector<std::string>{"edit", "ISS-03", "--title", "Final"}}) {
    const Run r = kavel(command);
    expect(r.code == 0, command[0] + " failed: " + r.err);
  }
  const Run lint = kavel({"lint"});
  expect(lint.out == "Lint passed: no issues found.\n", "lint: " + lint.out);
  const Run doctor = kavel({"doctor"});
  expect(doctor.code == 0, "doctor: " + doctor.out + doctor.err);
  const Run comments = kavel({"comment", "list", "ISS-01"});
  int lost = 0;
  for (const auto& ack : acks)
    if (comments.out.find(ack + "\n") == std::string::npos) ++lost;
  expect(lost == 0, std::to_string(lost) + " acknowledged comment(s) lost");
  const Run remote_tip = run({"git", "--git-dir", remote.string(), "rev-parse", "refs/kavel/store"});
  const Run local_tip = git({"rev-parse", "refs/kavel/store"});
  expect(remote_tip.out == local_tip.out, "origin's store is not the local one");

  std::printf("crash loop: seed %u, %d kills in %.0f s (usual writer run %.0f ms)\n", seed, kills, seconds,
              usual.count() / 1000.0);
  std::printf("  killed while running: %d; finished before the kill: %d\n", killed_running, finished_first);
  std::printf("  kills after which a ref lock was left: %d (taken over by later writers)\n", locks_after_kill);
  std::printf("  unkilled writers: %d acknowledged, %d failed; acknowledged comments lost: %d\n", acknowledged,
              failed_unkilled, lost);
  for (const auto& p : problems) std::printf("  NOT HELD: %s\n", p.c_str());
  std::printf("%s\n", problems.empty() ? "every command works, no stale lock, no broken invariant"
                                       : "FAILED");
  if (!keep) {
    std::error_code ec;
    fs::remove_all(base, ec);
  } else {
    std::printf("kept: %s\n", base.c_str());
  }
  return problems.empty() ? 0 : 1;
}
