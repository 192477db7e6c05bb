// `lorvex mcp` as a client starts it: a real process spoken to over its
// standard input and output. A server that has answered keeps what it
// learnt for its next calls; whatever changes beside it between two calls
// (a source edited, the index made again, a table beside the lists removed
// or damaged), its next answer is the one a server started afresh gives,
// byte for byte.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using Json = core::Json;

// One `lorvex mcp` in `root`, a JSON-RPC message a line.
class McpProcess {
 public:
  explicit McpProcess(const fs::path& root) {
    // A server that died is a failed answer, not the end of the test.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      if (::chdir(root.c_str()) != 0) ::_exit(126);
      ::execl(LORVEX_BINARY, LORVEX_BINARY, "mcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    request("initialize", {{"protocolVersion", "2025-03-26"},
                           {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
    send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"params", Json::object()}}.dump());
  }
  ~McpProcess() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        // Standard input closed: the server ends by itself, else it is ended.
        for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::kill(pid_, 0) == 0) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
        }
      }
    }
  }
  McpProcess(const McpProcess&) = delete;
  McpProcess& operator=(const McpProcess&) = delete;

  // The text of a tool's answer, or "ERROR <code>: <message>".
  std::string call(const std::string& tool, const Json& arguments) {
    const Json reply = request("tools/call", {{"name", tool}, {"arguments", arguments}});
    if (reply.contains("error"))
      return "ERROR " + std::to_string(reply["error"]["code"].get<int>()) + ": " +
             reply["error"]["message"].get<std::string>();
    if (!reply.contains("result")) return "NO REPLY";
    return reply["result"]["content"][0]["text"].get<std::string>();
  }

 private:
  Json request(const std::string& method, Json params) {
    send(Json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", std::move(params)}}.dump());
    while (true) {
      const std::string line = read_line();
      if (line.empty()) return Json();
      Json reply = Json::parse(line, nullptr, false);
      if (reply.is_object() && reply.contains("id") && reply["id"] == id_) return reply;
    }
  }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(to_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // The next line the server wrote; empty when it wrote none within a minute.
  std::string read_line() {
    while (true) {
      if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        return line;
      }
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) return {};
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int id_ = 0;
  std::string buffer_;
};

struct ToolCall {
  std::string tool;
  Json arguments;
};

// The answers of a server started now, one call each.
std::vector<std::string> cold_answers(const fs::path& root, const std::vector<ToolCall>& calls) {
  McpProcess cold(root);
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(cold.call(c.tool, c.arguments));
  return out;
}

// Files whose descriptions are their own words: a leading comment, and the
// doc comment of the function named like the file; and a file of many
// functions.
void write_tree(const testkit::TempRepo& repo) {
  repo.write("README.md", "Page handling.\n");
  repo.write("mm/cache.c",
             "/* Keeps recently used pages in memory. */\n"
             "int page_cache_lookup(int key) { return key + 1; }\n"
             "int page_cache_evict(int key) { return page_cache_lookup(key) - 1; }\n");
  repo.write("mm/writeback.c",
             "int writeback_helper(int n) { return n; }\n\n"
             "/** Flushes dirty pages to the disk. */\n"
             "int writeback(int n) { return writeback_helper(n) * 2; }\n");
  // Enough symbols that the tables beside the lists span many pages.
  std::string many;
  for (int i = 0; i < 600; ++i)
    many += "int slab_step_" + std::to_string(i) + "(int n) { return n + " + std::to_string(i) + "; }\n";
  repo.write("mm/steps.c", many);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "pages"});
}

// Waits until what was written so far lies far enough in the past that a
// server may take it as settled (its times no longer within a tick of now).
void let_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(2200)); }

// Rewrites `relative` through a new file renamed over it (another inode).
void replace_file(const fs::path& root, const std::string& relative, const std::string& text) {
  const fs::path tmp = root / (relative + ".new");
  std::ofstream(tmp, std::ios::binary) << text;
  fs::rename(tmp, root / relative);
}

// Flips one byte in the middle of a file, in place (its stamp changes).
void damage(const fs::path& file) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  const auto size = static_cast<std::streamoff>(fs::file_size(file));
  f.seekg(size / 2);
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x5a);
  f.seekp(size / 2);
  f.write(&c, 1);
}

TEST(WarmMcpServer, EachAnswerAfterAChangeBesideItIsAFreshServersByteForByte) {
  testkit::TempRepo repo;
  write_tree(repo);
  const fs::path root = repo.path();
  {
    McpProcess generate(root);
    ASSERT_FALSE(generate.call("lorvex_generate", Json::object()).starts_with("ERROR"));
  }
  const std::vector<ToolCall> calls{
      {"lorvex_find", {{"query", "recently used pages"}}},
      {"lorvex_find", {{"query", "flushes dirty pages"}}},
      {"lorvex_cat", {{"file", "mm/cache.c"}}},
      {"lorvex_cat", {{"file", "mm/writeback.c"}}},
      {"lorvex_where", {{"symbol", "page_cache_lookup"}}},
  };
  let_settle();
  McpProcess warm(root);
  auto answers = [&] {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(warm.call(c.tool, c.arguments));
    return out;
  };
  const auto first = answers();
  ASSERT_EQ(first, cold_answers(root, calls));
  // The fixture shows the labels it is about: the file's words as its own.
  EXPECT_NE(first[0].find("[authored] Keeps recently used pages in memory."), std::string::npos) << first[0];
  EXPECT_NE(first[1].find("[authored] Flushes dirty pages to the disk."), std::string::npos) << first[1];

  struct Case {
    std::string name;
    std::function<void()> change;
    bool sources = false;  // a source changed: asked again once it settled
  };
  const fs::path index = root / ".lorvex";
  const std::vector<Case> cases{
      {"nothing changed", [] {}, true},
      {"a leading comment edited in place",
       [&] {
         repo.write("mm/cache.c",
                    "/* Holds recently used pages in memory. */\n"
                    "int page_cache_lookup(int key) { return key + 1; }\n"
                    "int page_cache_evict(int key) { return page_cache_lookup(key) - 1; }\n");
       },
       true},
      {"a function's doc comment edited through a new file",
       [&] {
         replace_file(root, "mm/writeback.c",
                      "int writeback_helper(int n) { return n; }\n\n"
                      "/** Flushes dirty pages to the disk soon. */\n"
                      "int writeback(int n) { return writeback_helper(n) * 2; }\n");
       },
       true},
      {"the index made again from outside",
       [&] {
         McpProcess other(root);
         EXPECT_FALSE(other.call("lorvex_generate", Json::object()).starts_with("ERROR"));
       }},
      {"the look-up table removed", [&] { fs::remove(index / "lookup.bin"); }},
      {"the index made again", [&] { EXPECT_FALSE(warm.call("lorvex_generate", Json::object()).starts_with("ERROR")); }},
      {"the term index removed", [&] { fs::remove(index / "terms.bin"); }},
      {"the index made again once more",
       [&] { EXPECT_FALSE(warm.call("lorvex_generate", Json::object()).starts_with("ERROR")); }},
      {"the look-up table damaged", [&] { damage(index / "lookup.bin"); }},
      {"the index made again after the damage",
       [&] { EXPECT_FALSE(warm.call("lorvex_generate", Json::object()).starts_with("ERROR")); }},
      {"the look-up table cut short in place",
       [&] { fs::resize_file(index / "lookup.bin", fs::file_size(index / "lookup.bin") / 2); }},
      {"the term index cut short in place",
       [&] { fs::resize_file(index / "terms.bin", fs::file_size(index / "terms.bin") / 2); }},
      {"the index made again after the cuts",
       [&] { EXPECT_FALSE(warm.call("lorvex_generate", Json::object()).starts_with("ERROR")); }},
      {"the term index damaged", [&] { damage(index / "terms.bin"); }},
      {"the symbols' list damaged", [&] { damage(index / "symbols.json"); }},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    c.change();
    // Asked at once, and again once the change has settled.
    for (int ask = 0; ask < (c.sources ? 2 : 1); ++ask) {
      SCOPED_TRACE(ask == 0 ? "at once" : "once settled");
      if (ask == 1) let_settle();
      const auto now = answers();
      EXPECT_EQ(now, cold_answers(root, calls));
    }
  });
}

}  // namespace
