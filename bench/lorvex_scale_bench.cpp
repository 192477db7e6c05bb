// `lorvex generate` at scale, as whole processes, beside its floor and a
// common tag indexer on the same trees:
//   raw    lorvex_raw_parse: the same files read and parsed once on 16
//          threads with the same tree-sitter runtime and grammars;
//   ctags  universal-ctags over the same languages (one thread);
//   lorvex a clean `lorvex generate` (index and map removed first), with
//          the binary given by --before next to this build's.
// Then what keeping the index fresh costs with this build: a second
// generate with nothing changed, and the refresh the MCP server runs before
// a tool call after one source file was edited (in a child process of its
// own, so it starts cold, as a newly started server would). On the C trees,
// the queries on that index: each command as a new process (cold, killed
// after two minutes), and the MCP tools through one long-lived `lorvex mcp`
// (the median of five calls after a first).
//
// Corpora (fetched by bench/lorvex_scale/setup into --corpora, default
// $LORVEX_SCALE_DIR): "typescript" (pinned npm packages), "subset"
// (drivers/net, kernel and fs of Linux 6.1, hard links) and "kernel" (the
// whole Linux 6.1 tree; peaks at several GiB, so only when asked).
// Rounds are rotated so that each program runs first once; the table shows
// medians and the ratios of medians of the same run.
//
// Usage: lorvex_scale_bench [--corpora DIR] [--before LORVEX] [--rounds N]
//                           [--corpus typescript|subset|kernel]...
//        lorvex_scale_bench --refresh-only ROOT   (one refresh, for a profiler)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lorvex_mcp_session.hpp"
#include "pipeline/refresh.hpp"

namespace {

namespace fs = std::filesystem;

struct Sample {
  double wall = 0, cpu = 0, rss_mib = 0;
  bool ok = false;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs `body` in a child process (its standard output and error to
// /dev/null unless `keep_output`) and measures it.
template <class Body>
Sample measure(Body body, bool keep_output = false) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!keep_output) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::_exit(body());
  }
  Sample s;
  if (pid < 0) return s;
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.cpu = seconds(use.ru_utime) + seconds(use.ru_stime);
  s.rss_mib = static_cast<double>(use.ru_maxrss) / 1024.0;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

Sample run_program(const std::vector<std::string>& argv, const fs::path& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return measure([&] {
    if (::chdir(cwd.c_str()) != 0) return 127;
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    return 127;
  });
}

// Runs a program in `cwd` as run_program does, killed after `limit`
// seconds (then not ok).
Sample run_bounded(const std::vector<std::string>& argv, const fs::path& cwd,
                   const std::vector<std::pair<std::string, std::string>>& env, int limit) {
  return measure([&] {
    if (::chdir(cwd.c_str()) != 0) return 127;
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    const pid_t child = ::fork();
    if (child == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return 124;
      }
      ::usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  });
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Series {
  std::vector<Sample> samples;
  bool failed = false;
  void add(const Sample& s) {
    samples.push_back(s);
    if (!s.ok) failed = true;
  }
  double wall() const {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(s.wall);
    return median(v);
  }
  double cpu() const {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(s.cpu);
    return median(v);
  }
  double rss() const {
    std::vector<double> v;
    for (const auto& s : samples) v.push_back(s.rss_mib);
    return median(v);
  }
};

// A query command and its arguments, as the query rounds run it.
struct Query {
  std::vector<std::string> args;
  std::string tool, tool_arguments;  // the MCP tool measured warm, when any
};

struct Corpus {
  std::string name;
  fs::path root;
  std::string ctags_languages;
  std::string edited;  // the file the refresh round edits, relative to the root
  std::vector<Query> queries;
};

// The query rounds on the C trees: names both the subset and the whole
// kernel hold.
const std::vector<Query> kKernelQueries{
    {{"where", "schedule_timeout"}, "lorvex_where", R"({"symbol":"schedule_timeout"})"},
    {{"find", "schedule timeout"}, "lorvex_find", R"({"query":"schedule timeout"})"},
    {{"context", "slab memory allocation"}, "lorvex_context", R"({"task":"slab memory allocation"})"},
    {{"cat", "kernel/fork.c"}, "lorvex_cat", R"({"file":"kernel/fork.c"})"},
    {{"read", "kernel/fork.c", "--symbol", "copy_process"}, "lorvex_read",
     R"({"file":"kernel/fork.c","symbol":"copy_process"})"},
    {{"cat", "kernel/fork.c", "--symbol", "copy_process"}, "", ""},
    {{"region", "kernel/fork.c"}, "", ""},
    {{"inspect", "kernel/fork.c"}, "", ""},
    {{"trace", "kernel/fork.c"}, "", ""},
    {{"path", "kernel/fork.c", "kernel/exit.c"}, "", ""},
    {{"deps", "--check"}, "", ""},
    {{"callers", "kmem_cache_alloc"}, "", ""},
    {{"callers", "kmem_cache_alloc", "--depth", "2"}, "", ""},
    {{"tree", "--depth", "2"}, "", ""},
    {{"summary"}, "", ""},
    {{"chapters"}, "", ""},
};

void clean_index(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root / ".lorvex", ec);
  fs::remove(root / "LORVEX.md", ec);
}

// The longest a query round waits for one command.
constexpr int kQueryLimit = 120;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces a file by a new one with `text` (never writing through a hard
// link into the tree it was linked from).
void replace_file(const fs::path& p, const std::string& text) {
  const fs::path tmp = p.string() + ".bench-tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  fs::rename(tmp, p);
}

std::string size_text(double mib) {
  char b[32];
  if (mib >= 1024) std::snprintf(b, sizeof b, "%.1f GiB", mib / 1024);
  else std::snprintf(b, sizeof b, "%.0f MiB", mib);
  return b;
}

std::string secs(double s) {
  char b[32];
  if (s < 1) std::snprintf(b, sizeof b, "%.0f ms", s * 1000);
  else std::snprintf(b, sizeof b, "%.2f s", s);
  return b;
}

std::string ratio(double a, double b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", b > 0 ? a / b : 0.0);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  // A server that ends early fails its calls instead of ending the run.
  std::signal(SIGPIPE, SIG_IGN);
  fs::path corpora = std::getenv("LORVEX_SCALE_DIR") ? std::getenv("LORVEX_SCALE_DIR") : "";
  std::optional<std::string> before;
  int rounds = 3;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lorvex_scale_bench: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--corpora") corpora = value();
    else if (a == "--before") before = value();
    else if (a == "--rounds") rounds = std::max(1, std::atoi(value().c_str()));
    else if (a == "--corpus") names.push_back(value());
    else if (a == "--refresh-only") {
      // One refresh of the given root, for profiling it alone.
      const fs::path root = value();
      auto r = lorvex::refresh_index_before_call(root, [] { return core::fail("no full regeneration here"); });
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().text().c_str());
        return 1;
      }
      std::fwrite(r->timings.data(), 1, r->timings.size(), stderr);
      std::printf("kind %d, %lld ms %s\n", static_cast<int>(r->kind), static_cast<long long>(r->elapsed.count()),
                  r->note.c_str());
      return 0;
    }
    else {
      std::fprintf(stderr, "lorvex_scale_bench: unknown argument '%s'\n", a.c_str());
      return 2;
    }
  }
  if (corpora.empty()) {
    std::fputs("lorvex_scale_bench: give --corpora DIR or set LORVEX_SCALE_DIR (about 3 GB of room)\n", stderr);
    return 2;
  }
  if (names.empty()) names = {"typescript", "subset"};
  // Only what the chosen corpora need is fetched.
  std::string wanted;
  if (std::find(names.begin(), names.end(), "typescript") != names.end()) wanted += " typescript";
  if (std::find_if(names.begin(), names.end(), [](const std::string& n) { return n != "typescript"; }) != names.end())
    wanted += " linux";
  if (std::system(("'" LORVEX_SCALE_SETUP "' '" + corpora.string() + "'" + wanted).c_str()) != 0) {
    std::fputs("lorvex_scale_bench: fetching the corpora failed\n", stderr);
    return 1;
  }
  corpora = fs::absolute(corpora);
  std::vector<Corpus> list;
  for (const auto& n : names) {
    if (n == "typescript") {
      std::ofstream(corpora / "typescript" / "README.md") << "TypeScript packages.\n";
      list.push_back({n, corpora / "typescript", "TypeScript", "packages/zod/src/v4/core/util.ts", {}});
    } else if (n == "subset") {
      const fs::path root = corpora / "subset";
      if (!fs::exists(root / ".made")) {
        fs::remove_all(root);
        fs::create_directories(root / "drivers");
        for (const char* d : {"drivers/net", "kernel", "fs"})
          fs::copy(corpora / "linux" / d, root / d, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        std::ofstream(root / "README.md") << "Linux 6.1: drivers/net, kernel and fs.\n";
        std::ofstream(root / ".made");
      }
      list.push_back({n, root, "C,C++", "kernel/fork.c", kKernelQueries});
    } else if (n == "kernel") {
      list.push_back({n, corpora / "linux", "C,C++", "kernel/fork.c", kKernelQueries});
    } else {
      std::fprintf(stderr, "lorvex_scale_bench: unknown corpus '%s' (typescript, subset or kernel)\n", n.c_str());
      return 2;
    }
  }

  std::printf("| corpus | build | lorvex wall / CPU / peak RSS | raw 16 threads | ctags (1 thread) | lorvex/raw wall | "
              "lorvex/ctags RSS |\n|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  std::vector<std::string> fresh_rows, query_rows;
  for (const auto& c : list) {
    Series raw, ctags, after, unchanged, refresh, old;
    std::vector<Series> cold(c.queries.size());
    std::vector<std::vector<double>> warm(c.queries.size());
    const std::vector<std::string> generate = {"generate", "--purpose", "Benchmark tree"};
    const std::vector<std::pair<std::string, std::string>> operator_env = {{"LORVEX_CLI", "1"}};
    const fs::path tags = corpora / ("tags-" + c.name);
    auto run_generate = [&](const std::string& binary) {
      clean_index(c.root);
      std::vector<std::string> argv{binary};
      argv.insert(argv.end(), generate.begin(), generate.end());
      return run_program(argv, c.root, operator_env);
    };
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::function<void()>> steps{
          [&] { raw.add(run_program({LORVEX_RAW_PARSE, c.root.string()}, c.root)); },
          [&] {
            ctags.add(run_program({"ctags", "-R", "--languages=" + c.ctags_languages, "-f", tags.string(), "."},
                                  c.root));
          },
          [&] {
            after.add(run_generate(LORVEX_BINARY));
            // Freshness, with this build's index in place.
            std::vector<std::string> argv{LORVEX_BINARY};
            argv.insert(argv.end(), generate.begin(), generate.end());
            unchanged.add(run_program(argv, c.root, operator_env));
            const fs::path edited = c.root / c.edited;
            const std::string original = read_all(edited);
            replace_file(edited, original + "\n/* edited by the benchmark */\n");
            refresh.add(measure([&] {
              auto r = lorvex::refresh_index_before_call(c.root, [] { return core::fail("no full regeneration here"); });
              return r && r->kind == lorvex::RefreshOutcome::Kind::Incremental ? 0 : 1;
            }));
            replace_file(edited, original);
            // The queries on this index: each command as a new process,
            // then the tools through one server, warm after a first call.
            if (!c.queries.empty()) {
              // In a child of its own, so that what it takes stays out of the
              // figures of the processes started after it.
              (void)measure([&] {
                auto r = lorvex::refresh_index_before_call(c.root, [] { return core::fail("no full regeneration here"); });
                return r ? 0 : 1;
              });
              for (std::size_t q = 0; q < c.queries.size(); ++q) {
                std::vector<std::string> argv{LORVEX_BINARY};
                argv.insert(argv.end(), c.queries[q].args.begin(), c.queries[q].args.end());
                cold[q].add(run_bounded(argv, c.root, operator_env, kQueryLimit));
              }
              bench_lorvex::McpSession server(LORVEX_BINARY, c.root);
              for (std::size_t q = 0; q < c.queries.size(); ++q) {
                if (c.queries[q].tool.empty()) continue;
                (void)server.tool(c.queries[q].tool, c.queries[q].tool_arguments);
                for (int k = 0; k < 5; ++k) warm[q].push_back(server.tool(c.queries[q].tool, c.queries[q].tool_arguments));
              }
            }
          },
      };
      if (before) steps.push_back([&] { old.add(run_generate(*before)); });
      std::rotate(steps.begin(), steps.begin() + (r % steps.size()), steps.end());
      for (auto& s : steps) s();
    }
    std::error_code ec;
    fs::remove(tags, ec);
    clean_index(c.root);
    auto row = [&](const char* build, const Series& s) {
      std::printf("| %s | %s | %s / %s / %s%s | %s | %s / %s | %s | %s |\n", c.name.c_str(), build, secs(s.wall()).c_str(),
                  secs(s.cpu()).c_str(), size_text(s.rss()).c_str(), s.failed ? " (failed)" : "",
                  secs(raw.wall()).c_str(), secs(ctags.wall()).c_str(), size_text(ctags.rss()).c_str(),
                  ratio(s.wall(), raw.wall()).c_str(), ratio(s.rss(), ctags.rss()).c_str());
    };
    if (before) row("before", old);
    row("after", after);
    std::fflush(stdout);
    char line[512];
    std::snprintf(line, sizeof line, "| %s | %s / %s | %s / %s | %s / %s%s | %s |\n", c.name.c_str(),
                  secs(after.wall()).c_str(), size_text(after.rss()).c_str(), secs(unchanged.wall()).c_str(),
                  size_text(unchanged.rss()).c_str(), secs(refresh.wall()).c_str(), size_text(refresh.rss()).c_str(),
                  refresh.failed ? " (failed)" : "", (ratio(refresh.wall() * 100, after.wall()) + " %").c_str());
    fresh_rows.push_back(line);
    for (std::size_t q = 0; q < c.queries.size(); ++q) {
      std::string command = "lorvex";
      for (const auto& a : c.queries[q].args) command += " " + a;
      std::string warm_text = "-";
      if (!warm[q].empty()) {
        const bool failed = std::find_if(warm[q].begin(), warm[q].end(), [](double t) { return t < 0; }) != warm[q].end();
        warm_text = c.queries[q].tool + " " + secs(median(warm[q])) + (failed ? " (failed)" : "");
      }
      char qline[768];
      std::snprintf(qline, sizeof qline, "| %s | %s | %s / %s%s | %s |\n", c.name.c_str(), command.c_str(),
                    secs(cold[q].wall()).c_str(), size_text(cold[q].rss()).c_str(),
                    cold[q].failed ? " (failed or over the limit)" : "", warm_text.c_str());
      query_rows.push_back(qline);
    }
  }
  std::printf("\n| corpus | clean generate (wall / RSS) | generate, nothing changed | refresh before a tool call, "
              "one file edited | refresh / clean |\n|---|---|---|---|---|\n");
  for (const auto& r : fresh_rows) std::fputs(r.c_str(), stdout);
  if (!query_rows.empty()) {
    std::printf("\n| corpus | query | cold, a new process (wall / peak RSS) | MCP tool, one warm server (p50 of 5) |\n"
                "|---|---|---|---|\n");
    for (const auto& r : query_rows) std::fputs(r.c_str(), stdout);
  }
  return 0;
}
