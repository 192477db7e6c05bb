// Where a command writes its answer. The command line hands every command
// the process's standard output; a tool call of the MCP server hands it a
// buffer of the call's own, so commands running for different calls never
// share a stream, and nothing a command prints can reach the transport.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace lorvex {

class Output {
 public:
  // The process's standard output, through C stdio's buffer. Everything a
  // command prints can hold repository text (names, comments, whole files),
  // so on a terminal its control characters are shown as visible escapes; a
  // pipe or a file gets the bytes unchanged.
  [[nodiscard]] static Output standard_output();
  // Appends to `buffer`, which must outlive the Output.
  explicit Output(std::string& buffer) : buffer_(&buffer) {}

  // One line and its line break.
  void operator()(std::string_view line);
  // Text as it is, without a line break.
  void raw(std::string_view text);
  // Hands buffered bytes on; false (errno set) when the stream refused them.
  [[nodiscard]] bool flush();
  // Whether an earlier write failed (errno may tell why).
  [[nodiscard]] bool failed() const;

 private:
  Output(std::FILE* file, bool terminal) : file_(file), terminal_(terminal) {}
  std::FILE* file_ = nullptr;
  std::string* buffer_ = nullptr;
  bool terminal_ = false;
};

}  // namespace lorvex
