// One long-lived `lorvex mcp` started in a root and spoken to over its
// standard input and output, a JSON-RPC message a line, for the benchmarks
// that time a warm server's tool calls as a client sees them.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace bench_lorvex {

class McpSession {
 public:
  McpSession(const std::string& binary, const std::filesystem::path& root) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::close(in[1]);
      ::close(out[0]);
      if (::chdir(root.c_str()) != 0) ::_exit(127);
      ::execl(binary.c_str(), binary.c_str(), "mcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    call("initialize", R"({"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"bench","version":"1"}})");
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  }
  ~McpSession() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  McpSession(const McpSession&) = delete;
  McpSession& operator=(const McpSession&) = delete;

  // The seconds one tools/call took, or a negative number when it failed;
  // its reply line is kept in last_reply.
  double tool(const std::string& name, const std::string& arguments) {
    const auto start = std::chrono::steady_clock::now();
    last_reply = call("tools/call", R"({"name":")" + name + R"(","arguments":)" + arguments + "}");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return last_reply.find("\"result\"") == std::string::npos || last_reply.find("\"isError\":true") != std::string::npos
               ? -1
               : took;
  }

  std::string last_reply;

 private:
  void send(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(to_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  std::string call(const std::string& method, const std::string& params) {
    send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id_) + R"(,"method":")" + method + R"(","params":)" + params +
         "}");
    for (;;) {
      const auto eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 1);
        if (line.find("\"id\":" + std::to_string(id_)) != std::string::npos) return line;
        continue;
      }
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

}  // namespace bench_lorvex
