// A child process with piped standard streams, for the integration tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace mcp_test {

class Child {
 public:
  // `via_intermediate`: the server runs as the grandchild of this process,
  // under a middle process that only waits, so a test can kill its parent.
  static Child spawn(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& env = {}, bool via_intermediate = false);
  Child(Child&&) noexcept;
  Child(const Child&) = delete;
  ~Child();

  void write(std::string_view bytes);
  void close_stdin();
  void close_stdout();
  // One line without its "\n"; nothing on end of output or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Whole standard error collected so far (non-blocking).
  std::string read_stderr();
  // The exit code, or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Kills the middle process of a via_intermediate child.
  void kill_intermediate();

 private:
  Child() = default;
  pid_t pid_ = -1;           // the direct child
  pid_t intermediate_ = -1;  // set when the server is a grandchild
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_;
  bool reaped_ = false;
  int exit_code_ = -1;
};

}  // namespace mcp_test
