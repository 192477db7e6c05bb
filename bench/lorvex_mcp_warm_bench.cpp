// The warm server's tool calls on an index already generated (a kernel
// tree, say): one long-lived `lorvex mcp` per build, a first pass over every
// query to warm it, then the measured passes, each call timed as the client
// sees it. With --before, the other build runs the same passes in the same
// round, the two taking turns at going first; each reply of one build must
// be byte for byte the other's. Prints p50 and p99 per tool and build, each
// the median over the rounds.
//
// "first" counts the first measured ask of each query (the server has
// answered others, not this one); "again" counts the asks after it.
//
// Usage: lorvex_mcp_warm_bench --root ROOT [--before LORVEX] [--rounds N]
//                              [--passes N] [--tool NAME]...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lorvex_mcp_session.hpp"

namespace {

struct Call {
  std::string tool, arguments;
};

// Two words of the kernel's own vocabulary in each query, none asked twice.
std::vector<Call> find_calls() {
  const char* words[] = {"socket",  "buffer", "page",      "cache",  "inode",   "lock",     "timer",
                         "queue",   "device", "interrupt", "packet", "journal", "signal",   "process",
                         "mutex",   "memory", "firmware",  "block",  "network", "schedule", "allocation"};
  std::vector<Call> out;
  const std::size_t n = std::size(words);
  for (std::size_t step = 1; out.size() < 60; ++step)
    for (std::size_t i = 0; i < n && out.size() < 60; i += 3)
      out.push_back({"lorvex_find", std::string(R"({"query":")") + words[i] + " " + words[(i + step) % n] + "\"}"});
  return out;
}

std::vector<Call> other_calls() {
  std::vector<Call> out;
  for (const char* s : {"schedule_timeout", "kmem_cache_alloc", "copy_process", "tcp_sendmsg", "vfs_read"})
    out.push_back({"lorvex_where", std::string(R"({"symbol":")") + s + "\"}"});
  for (const char* f : {"kernel/fork.c", "kernel/exit.c", "fs/namei.c", "mm/slab.c", "net/ipv4/tcp.c"})
    out.push_back({"lorvex_cat", std::string(R"({"file":")") + f + "\"}"});
  for (const auto& [f, s] : std::vector<std::pair<const char*, const char*>>{{"kernel/fork.c", "copy_process"},
                                                                         {"kernel/exit.c", "do_exit"},
                                                                         {"fs/namei.c", "path_lookupat"}})
    out.push_back({"lorvex_read", std::string(R"({"file":")") + f + R"(","symbol":")" + s + "\"}"});
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[at];
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// Times by tool, then "first" or "again".
using Times = std::map<std::string, std::map<std::string, std::vector<double>>>;

// One server of `binary`, warmed by calls of its own (none of the measured
// ones), then `passes` passes over `calls`; the replies of the first pass
// are kept.
bool run_server(const std::string& binary, const std::filesystem::path& root, const std::vector<Call>& calls,
                int passes, Times& times, std::vector<std::string>& replies) {
  bench_lorvex::McpSession server(binary, root);
  for (const Call& c : {Call{"lorvex_find", R"({"query":"warm up"})"}, Call{"lorvex_where", R"({"symbol":"printk"})"},
                        Call{"lorvex_cat", R"({"file":"kernel/panic.c"})"}})
    (void)server.tool(c.tool, c.arguments);
  bool ok = true;
  for (int pass = 0; pass < passes; ++pass)
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const double took = server.tool(calls[i].tool, calls[i].arguments);
      if (took < 0) {
        std::fprintf(stderr, "%s failed: %s %s\n", binary.c_str(), calls[i].tool.c_str(), calls[i].arguments.c_str());
        ok = false;
        continue;
      }
      times[calls[i].tool][pass == 0 ? "first" : "again"].push_back(took * 1000);
      if (pass == 0) replies[i] = server.last_reply;
    }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path root;
  std::string before;
  int rounds = 3, passes = 2;
  std::vector<std::string> tools;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--root") root = argv[i + 1];
    else if (a == "--before") before = argv[i + 1];
    else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (a == "--passes") passes = std::atoi(argv[i + 1]);
    else if (a == "--tool") tools.push_back(argv[i + 1]);
  }
  if (root.empty() || !std::filesystem::exists(root / ".lorvex")) {
    std::fprintf(stderr, "usage: lorvex_mcp_warm_bench --root ROOT (an index generated there) [--before LORVEX] "
                         "[--rounds N] [--passes N] [--tool NAME]...\n");
    return 2;
  }
  std::vector<Call> calls = find_calls();
  for (Call& c : other_calls()) calls.push_back(std::move(c));
  if (!tools.empty())
    std::erase_if(calls, [&](const Call& c) { return std::find(tools.begin(), tools.end(), c.tool) == tools.end(); });
  std::vector<std::string> builds{LORVEX_BINARY};
  if (!before.empty()) builds.push_back(before);
  // By build: each round's p50 and p99 by tool and kind.
  std::vector<std::map<std::string, std::vector<double>>> p50(builds.size()), p99(builds.size());
  bool ok = true, same = true;
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::vector<std::string>> replies(builds.size(), std::vector<std::string>(calls.size()));
    for (std::size_t k = 0; k < builds.size(); ++k) {
      const std::size_t b = (k + static_cast<std::size_t>(r)) % builds.size();
      Times times;
      ok = run_server(builds[b], root, calls, passes, times, replies[b]) && ok;
      for (const auto& [tool, kinds] : times)
        for (const auto& [kind, v] : kinds) {
          p50[b][tool + " " + kind].push_back(percentile(v, 0.5));
          p99[b][tool + " " + kind].push_back(percentile(v, 0.99));
        }
    }
    for (std::size_t b = 1; b < builds.size(); ++b)
      for (std::size_t i = 0; i < calls.size(); ++i)
        if (replies[b][i] != replies[0][i]) {
          same = false;
          std::fprintf(stderr, "round %d: the builds answer %s %s differently\n", r + 1, calls[i].tool.c_str(),
                       calls[i].arguments.c_str());
        }
  }
  std::printf("| tool, ask | build | p50 (median of %d rounds) | p99 |\n|---|---|---|---|\n", rounds);
  for (const auto& [key, v] : p50[0])
    for (std::size_t b = 0; b < builds.size(); ++b)
      std::printf("| %s | %s | %.1f ms | %.1f ms |\n", key.c_str(), b == 0 ? "this build" : "before",
                  median(p50[b][key]), median(p99[b][key]));
  if (builds.size() > 1) std::printf("\nreplies %s\n", same ? "byte-identical" : "DIFFER");
  return ok && same ? 0 : 1;
}
