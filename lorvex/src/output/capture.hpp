// Runs one command with its answer collected as text: the --json envelope of
// the command line and every MCP tool that runs a command use it. The
// command writes to a buffer of its own (never to the process's standard
// output) and gets its root as a path, so nothing here changes process-wide
// state; captures still run one at a time under one process-wide lock,
// because two commands on one root (a generate and a query, two gaps
// drafts) must not interleave their reads and writes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "output/output.hpp"

namespace lorvex {

// A command run inside a capture: prints to the output it is given and
// returns the exit code it wants (0, or architecture check's 3 and 4) or its
// error.
using CapturedCommand = std::function<core::Result<int>(Output& out)>;

struct Captured {
  std::string text;  // every byte the command printed, invalid UTF-8 replaced by U+FFFD
  core::Result<int> outcome;
};

// Waits for the capture lock, checks that `root` is a folder ("could not
// enter root {root}: {error}" otherwise, the command not run) and runs the
// command. An exception escaping the command becomes its error "command
// panicked: {what}" ("unknown panic" without a text). The error of the
// result is the capture's own failure.
[[nodiscard]] core::Result<Captured> capture_output(const std::filesystem::path& root, const CapturedCommand& command);

}  // namespace lorvex
