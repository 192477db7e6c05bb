// kavel's single-record commands as whole processes beside Taskwarrior's
// matching commands on the same titles, at several store sizes:
//
//   new / add, edit --title / modify, comment add / annotate, show / info,
//   list / list, status / -
//
// For each size a kavel store is filled with one `kavel batch` file and a
// Taskwarrior database with one `task import` of the same titles, each in a
// temporary folder that is its own HOME (the real one is never read or
// written) and is removed at the end. The two programs then run in turn,
// command by command, for several rounds (which of the two starts flips
// every round); the tables show medians, the ratio of the medians, and the
// growth per 1,000 issues as the least-squares slope over the sizes. The
// peak memory of `kavel new` is the largest resident set among its process
// and the children it waited for.
//
// Taskwarrior comes from Debian (bench/kavel_cli/setup installs it when
// `task` is missing).
//
// Usage: kavel_cli_bench [--sizes 1000,10000,20000] [--rounds N] [--kavel KAVEL]
//                        [--task TASK] [--keep]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
  double ms = 0, rss_mb = 0;  // peak resident set in MB (10^6 bytes)
  bool ok = false;
  std::string err;  // standard error of a failed run
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs `argv` in `cwd` with exactly the environment `env`, standard output
// to `out` (or /dev/null), and measures it.
Sample run(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env,
           const fs::path& scratch, const fs::path& out = {}) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const fs::path err_file = scratch / "stderr.txt";
  const std::string out_name = out.empty() ? std::string("/dev/null") : out.string();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
        ::chdir(cwd.c_str()) != 0)
      ::_exit(127);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  Sample s;
  if (pid < 0) return s;
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  s.rss_mb = static_cast<double>(use.ru_maxrss) * 1024.0 / 1e6;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!s.ok) s.err = read_all(err_file);
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() < 2) return 0;
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= static_cast<double>(x.size());
  my /= static_cast<double>(x.size());
  double num = 0, den = 0;
  for (std::size_t i = 0; i < x.size(); ++i) num += (x[i] - mx) * (y[i] - my), den += (x[i] - mx) * (x[i] - mx);
  return den > 0 ? num / den : 0;
}

// One scratch folder per store size: a repository with the kavel store, a
// Taskwarrior database and a HOME for both.
struct Scratch {
  fs::path dir;
  bool keep = false;
  Scratch() {
    char tmpl[] = "/tmp/kavel-cli-bench-XXXXXX";
    if (const char* made = ::mkdtemp(tmpl)) dir = made;
  }
  ~Scratch() {
    if (dir.empty()) return;
    if (keep) {
      std::fprintf(stderr, "kept %s\n", dir.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

std::string title_of(int i) { return "Issue number " + std::to_string(i) + " of the benchmark store"; }

constexpr const char* kScope =
    "**Concrete change:** a change\n**Main surface:** src/x.cpp\n**Proof of done:** a test\n"
    "**Out of scope:** nothing else\n";

std::string toml_escaped(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\n') o += "\\n";
    else if (c == '"' || c == '\\') o += '\\', o += c;
    else o += c;
  }
  return o;
}

struct Command {
  std::string name;
  std::vector<std::string> kavel;
  std::vector<std::string> task;  // empty: Taskwarrior has no such command
  std::string target;             // what the target says, for the table
};

struct Measured {
  std::map<std::string, std::vector<double>> kavel, task;
  std::vector<double> new_rss;
};

struct Store {
  Scratch scratch;
  fs::path repo, home, taskdata;
  std::vector<std::string> env;
  std::string mid_id;   // a kavel issue in the middle of the store
  int mid_task = 0;     // the Taskwarrior task with the same title
  std::string error;
};

std::vector<std::string> environment_for(const fs::path& dir) {
  std::vector<std::string> env;
  const char* path = std::getenv("PATH");
  env.push_back(std::string("PATH=") + (path ? path : "/usr/local/bin:/usr/bin:/bin"));
  env.push_back("HOME=" + (dir / "home").string());
  env.push_back("XDG_CONFIG_HOME=" + (dir / "home/.config").string());
  env.push_back("XDG_CACHE_HOME=" + (dir / "home/.cache").string());
  env.push_back("XDG_DATA_HOME=" + (dir / "home/.local/share").string());
  env.push_back("XDG_STATE_HOME=" + (dir / "home/.local/state").string());
  env.push_back("LANG=C.UTF-8");
  env.push_back("GIT_CONFIG_GLOBAL=/dev/null");
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) env.push_back(std::string(k) + "=bench");
  for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) env.push_back(std::string(k) + "=bench@example.com");
  env.push_back("TASKRC=" + (dir / "taskrc").string());
  env.push_back("TASKDATA=" + (dir / "task").string());
  return env;
}

void build_store(Store& s, int size, const std::string& kavel, const std::string& task) {
  const fs::path& dir = s.scratch.dir;
  if (dir.empty()) {
    s.error = "cannot make a temporary folder";
    return;
  }
  s.repo = dir / "repo";
  s.home = dir / "home";
  s.taskdata = dir / "task";
  for (const auto& d : {s.repo, s.home / ".config", s.home / ".cache", s.taskdata}) fs::create_directories(d);
  s.env = environment_for(dir);
  auto step = [&](const std::vector<std::string>& argv, const fs::path& out = {}) {
    auto r = run(argv, s.repo, s.env, dir, out);
    if (!r.ok && s.error.empty()) s.error = argv.front() + " " + argv[1] + " failed: " + r.err;
    return r.ok;
  };
  if (!step({"git", "init", "-q", "-b", "main"}) ||
      !step({"git", "commit", "-q", "--allow-empty", "-m", "start"}) || !step({kavel, "init"}))
    return;

  std::ofstream(dir / "scope.md") << kScope;
  {
    std::ofstream batch(dir / "batch.toml");
    batch << "version = 1\n";
    for (int i = 1; i <= size; ++i)
      batch << "\n[[command]]\nop = \"new\"\ntitle = \"" << title_of(i) << "\"\nlabels = \"feat\"\n"
            << "files = \"src/file_" << i % 50 << ".cpp\"\ndescription = \"" << toml_escaped(kScope) << "\"\n";
  }
  const fs::path batch_out = dir / "batch.out";
  if (!step({kavel, "batch", (dir / "batch.toml").string()}, batch_out)) return;
  // The id the batch gave the middle issue.
  {
    std::istringstream lines(read_all(batch_out));
    std::string line;
    const std::string wanted = "title=\"" + title_of(size / 2 + 1) + "\"";
    while (std::getline(lines, line)) {
      if (line.find(wanted) == std::string::npos) continue;
      std::istringstream words(line.substr(line.find("new")));
      std::string op, arrow;
      words >> op >> arrow >> s.mid_id;
      break;
    }
  }
  if (s.mid_id.empty()) {
    s.error = "the batch output names no id for \"" + title_of(size / 2 + 1) + "\"";
    return;
  }
  // A first filing creates the plan the measured ones name; it also does
  // the first-open work of a freshly written store.
  if (!step({kavel, "new", "Warm-up issue", "--plan", "new:\"bench\"", "--decisions", "none", "--depends-on", "none",
             "--description-file", (dir / "scope.md").string(), "--labels", "feat"}))
    return;

  std::ofstream(dir / "taskrc") << "data.location=" << s.taskdata.string()
                                << "\nconfirmation=off\nhooks=off\ncolor=off\nverbose=nothing\n"
                                   "news.version=9.9.9\nrecurrence=off\n";
  {
    std::ofstream json(dir / "tasks.json");
    json << "[\n";
    for (int i = 1; i <= size; ++i) {
      char uuid[64];
      std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", i);
      json << (i > 1 ? ",\n" : "") << R"({"uuid":")" << uuid << R"(","status":"pending","entry":"20260307T100000Z",)"
           << R"("description":")" << title_of(i) << "\"}";
    }
    json << "\n]\n";
  }
  if (!step({task, "import", (dir / "tasks.json").string()}) || !step({task, "add", "Warm-up issue"})) return;
  s.mid_task = size / 2 + 1;
}

std::string ms_text(double ms) {
  char b[32];
  std::snprintf(b, sizeof b, "%.0f ms", ms);
  return b;
}

std::string fixed(double v, int digits) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", digits, v);
  return b;
}

// Whether kavel's figures meet the command's target; empty when there is
// nothing to judge.
std::string verdict(const std::string& name, double k, double t, double k_growth) {
  bool met = true;
  if (name == "new" || name == "edit" || name == "comment") met = t > 0 && k <= t / 2 && k_growth <= 3.0;
  else if (name == "show") met = k <= 20;
  else if (name == "list") met = t > 0 && k <= t / 4;
  else if (name == "status") met = k <= 100;
  return met ? "met" : "missed";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000, 20000};
  int rounds = 5;
  std::string kavel = KAVEL_BINARY;
  std::string task = "task";
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kavel_cli_bench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--sizes") {
      sizes.clear();
      std::istringstream list(value());
      for (std::string n; std::getline(list, n, ',');)
        if (int v = std::atoi(n.c_str()); v > 1) sizes.push_back(v);
    } else if (a == "--rounds") rounds = std::max(1, std::atoi(value().c_str()));
    else if (a == "--kavel") kavel = fs::absolute(value()).string();
    else if (a == "--task") task = value();
    else if (a == "--keep") keep = true;
    else {
      std::fprintf(stderr, "kavel_cli_bench: unknown argument '%s'\n", a.c_str());
      return 2;
    }
  }
  if (sizes.empty()) {
    std::fprintf(stderr, "kavel_cli_bench: --sizes names no size above 1\n");
    return 2;
  }
  std::sort(sizes.begin(), sizes.end());
  if (task == "task" && std::system("command -v task >/dev/null 2>&1") != 0 &&
      std::system(KAVEL_CLI_SETUP) != 0) {
    std::fprintf(stderr, "kavel_cli_bench: Taskwarrior is missing and %s could not install it\n", KAVEL_CLI_SETUP);
    return 1;
  }

  std::map<int, Measured> by_size;
  std::vector<std::string> order;
  std::map<std::string, bool> has_task;
  std::map<std::string, std::string> targets;
  bool failed = false;
  for (const int size : sizes) {
    std::fprintf(stderr, "building the %d-issue stores\n", size);
    Store store;
    store.scratch.keep = keep;
    build_store(store, size, kavel, task);
    if (!store.error.empty()) {
      std::fprintf(stderr, "kavel_cli_bench: %d issues: %s\n", size, store.error.c_str());
      return 1;
    }
    const std::string tid = std::to_string(store.mid_task);
    const std::string scope = (store.scratch.dir / "scope.md").string();
    Measured& m = by_size[size];
    for (int r = 0; r < rounds; ++r) {
      const std::string n = std::to_string(r);
      const std::vector<Command> commands = {
          {"new",
           {kavel, "new", "Bench filing " + n, "--plan", "bench", "--decisions", "none", "--depends-on", "none",
            "--description-file", scope, "--labels", "feat"},
           {task, "add", "Bench filing " + n},
           "<= 1/2 task, growth <= 3 ms"},
          {"edit",
           {kavel, "edit", store.mid_id, "--title", "Edited title " + n},
           {task, tid, "modify", "Edited title " + n},
           "<= 1/2 task, growth <= 3 ms"},
          {"comment",
           {kavel, "comment", "add", store.mid_id, "Bench note " + n},
           {task, tid, "annotate", "Bench note " + n},
           "<= 1/2 task, growth <= 3 ms"},
          {"show", {kavel, "show", store.mid_id}, {task, tid, "info"}, "<= 20 ms"},
          {"list", {kavel, "list"}, {task, "list"}, "<= 1/4 task"},
          {"status", {kavel, "status"}, {}, "<= 100 ms"},
      };
      for (const auto& c : commands) {
        if (r == 0 && size == sizes.front()) {
          order.push_back(c.name);
          has_task[c.name] = !c.task.empty();
          targets[c.name] = c.target;
        }
        auto one = [&](bool is_kavel) {
          const auto& argv = is_kavel ? c.kavel : c.task;
          if (argv.empty()) return;
          Sample s = run(argv, store.repo, store.env, store.scratch.dir);
          if (!s.ok) {
            std::fprintf(stderr, "kavel_cli_bench: %d issues: %s %s failed: %s\n", size, argv.front().c_str(),
                         argv[1].c_str(), s.err.c_str());
            failed = true;
          }
          (is_kavel ? m.kavel : m.task)[c.name].push_back(s.ms);
          if (is_kavel && c.name == "new") m.new_rss.push_back(s.rss_mb);
        };
        const bool kavel_first = r % 2 == 0;
        one(kavel_first);
        one(!kavel_first);
      }
    }
  }

  std::printf("kavel %s against %s; medians of %d interleaved rounds\n\n", kavel.c_str(), task.c_str(), rounds);
  std::vector<double> xs;
  for (int size : sizes) xs.push_back(size / 1000.0);
  for (int size : sizes) {
    const Measured& m = by_size[size];
    std::printf("%d issues\n\n", size);
    std::printf("| command | kavel | task | kavel/task |\n|---|---|---|---|\n");
    for (const auto& name : order) {
      const double k = median(m.kavel.at(name));
      const double t = has_task[name] ? median(m.task.at(name)) : 0;
      std::printf("| %s | %s | %s | %s |\n", name.c_str(), ms_text(k).c_str(),
                  has_task[name] ? ms_text(t).c_str() : "-", has_task[name] ? fixed(k / t, 2).c_str() : "-");
    }
    std::printf("\npeak memory of kavel new: %.0f MB (target <= 69 MB)\n\n", median(m.new_rss));
  }
  // The summary at the size nearest 10,000 issues, with the growth.
  int focus = sizes.front();
  for (int size : sizes)
    if (std::abs(size - 10000) < std::abs(focus - 10000)) focus = size;
  std::printf("summary at %d issues (growth: least-squares slope over", focus);
  for (int size : sizes) std::printf(" %d", size);
  std::printf(")\n\n| command | kavel | task | kavel/task | growth per +1,000 issues (kavel / task) | target | |\n"
              "|---|---|---|---|---|---|---|\n");
  for (const auto& name : order) {
    std::vector<double> ky, ty;
    for (int size : sizes) {
      ky.push_back(median(by_size[size].kavel.at(name)));
      if (has_task[name]) ty.push_back(median(by_size[size].task.at(name)));
    }
    const double k = median(by_size[focus].kavel.at(name));
    const double t = has_task[name] ? median(by_size[focus].task.at(name)) : 0;
    const double kg = slope(xs, ky), tg = has_task[name] ? slope(xs, ty) : 0;
    std::printf("| %s | %s | %s | %s | %s ms / %s | %s | %s |\n", name.c_str(), ms_text(k).c_str(),
                has_task[name] ? ms_text(t).c_str() : "-", has_task[name] ? fixed(k / t, 2).c_str() : "-",
                fixed(kg, 1).c_str(), has_task[name] ? (fixed(tg, 1) + " ms").c_str() : "-", targets[name].c_str(),
                verdict(name, k, t, kg).c_str());
  }
  const double rss = median(by_size[focus].new_rss);
  std::printf("| peak memory of new | %.0f MB | | | | <= 69 MB | %s |\n", rss, rss <= 69 ? "met" : "missed");
  return failed ? 1 : 0;
}
