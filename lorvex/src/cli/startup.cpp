#include "cli/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "architecture/dispatch.hpp"
#include "commands/generate_cmd.hpp"
#include "commands/query_cmds.hpp"
#include "core/debug_text.hpp"
#include "core/json.hpp"
#include "lorvex_index/location.hpp"

namespace lorvex::cli {
namespace {

// Error texts quote repository text (paths, names, lines); a terminal shows
// its control characters as visible escapes.
void write_err(std::string_view s) {
  const std::string shown = ::isatty(STDERR_FILENO) == 1 ? core::terminal_safe_text(s) : std::string(s);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
}
void write_out(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// Whether everything written to standard output reached it; a full disk or
// a closed pipe is a failure of the command, not a success with lost text.
bool stdout_delivered() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int error = errno;
  write_err("Error: failed to write standard output" + (error ? ": " + std::string(std::strerror(error)) : "") + "\n");
  return false;
}

// A command that chose its own exit code (architecture check's 3 and 4).
[[noreturn]] void end_with(int code) { std::exit(stdout_delivered() ? code : 1); }

constexpr std::string_view kRefusal =
    "lorvex: this command requires operator authorization and is not available here. The supported interface is the "
    "MCP server. To start it now, run `lorvex mcp`; to install the resident hub, run `lorvex serve "
    "--install-service`.\n";

bool writes_index(const ParsedCommand& c) {
  return c.word == "generate" || c.word == "gaps" || (c.word == "architecture" && c.sub == "generate");
}

std::mutex& capture_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

bool is_operator(const char* value) {
  if (!value) return false;
  std::string_view v(value);
  return v == "1" || v == "true" || v == "TRUE";
}

core::Status lorvex_dispatch(const ParsedCommand& command) {
  if (command.word == "mcp") {
    std::fputs("Mcp is handled before entering dispatch()\n", stderr);
    std::abort();
  }
  if (command.word == "serve") {
    std::fputs("Serve is handled before entering dispatch()\n", stderr);
    std::abort();
  }
  if (command.word == "generate") {
    std::filesystem::path root = command.value_or("root", ".");
    std::filesystem::path output =
        command.value("output") ? std::filesystem::path(*command.value("output")) : root / "LORVEX.md";
    GenerateOptions options;
    options.format = command.value_or("format", "md");
    options.name = command.value("name");
    options.purpose = command.value("purpose");
    options.chat = command.flag("chat");
    options.chat_stdout = command.flag("chat_stdout");
    if (auto c = command.value("chat_output")) options.chat_output = std::filesystem::path(*c);
    return generate(root, output, options);
  }
  if (auto r = dispatch_query(command, is_operator(std::getenv("LORVEX_CLI")))) return *r;
  if (auto r = architecture::dispatch_architecture(command)) {
    if (!*r) return std::unexpected(std::move(r->error()));
    if (**r != 0) end_with(**r);
    return {};
  }
  std::string word = command.word + (command.sub.empty() ? "" : " " + command.sub);
  return core::fail("`lorvex " + word + "` is not available in this build yet.");
}

std::string serialize_json_envelope(std::string_view command, std::string_view text) {
  // Members in this order, so written by hand around core's string quoting.
  return "{\"lorvex_schema_version\":\"1\",\"command\":" + core::json_quoted(command) +
         ",\"text\":" + core::json_quoted(text) + "}\n";
}

core::Result<Captured> capture_stdout(const std::string& root, const ParsedCommand& command) {
  std::lock_guard lock(capture_lock());
  std::error_code ec;
  auto previous = std::filesystem::current_path(ec);
  if (ec) return core::fail("could not read current dir: " + ec.message());
  std::filesystem::current_path(root, ec);
  if (ec) return core::fail("could not enter root " + root + ": " + ec.message());
  std::fflush(stdout);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::filesystem::current_path(previous, ec);
    return core::fail("could not create the capture pipe");
  }
  int saved = ::dup(STDOUT_FILENO);
  if (saved < 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    if (saved >= 0) ::close(saved);
    std::filesystem::current_path(previous, ec);
    return core::fail("could not point standard output at the capture pipe");
  }
  ::close(fds[1]);
  std::string captured;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) captured.append(buf, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) break;
    }
  });
  core::Status result;
  try {
    result = lorvex_dispatch(command);
  } catch (const std::exception& e) {
    result = core::fail(std::string("command panicked: ") + e.what());
  } catch (...) {
    result = core::fail("command panicked: unknown payload");
  }
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  reader.join();
  ::close(fds[0]);
  std::filesystem::current_path(previous, ec);
  return Captured{std::move(captured), std::move(result)};
}

int server_exit_code(long long v) { return v >= 0 && v <= 255 ? static_cast<int>(v) : 1; }

int lorvex_main(const std::vector<std::string>& args) {
  const bool op = is_operator(std::getenv("LORVEX_CLI"));
  CommandSpec root = build_lorvex_cli();
  if (!op) hide_commands(root, gated_subcommand_names(root));
  auto parsed = parse_command_line(root, args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    if (exit->code == 0) write_out(exit->text);
    else write_err(exit->text);
    return exit->code;
  }
  Cli cli = std::get<Cli>(std::move(parsed));
  ParsedCommand& command = cli.command;

  if (!writes_index(command)) {
    if (auto borrowed = borrowed_index_root(command_root(command))) {
      write_err("lorvex: no .lorvex/ in this worktree \xE2\x80\x94 reading the index from the main worktree at " +
                borrowed->string() +
                " (source still comes from here; run `lorvex generate` for a worktree-local map)\n");
    }
  }

  if (command.word == "mcp" || command.word == "serve") {
    write_err("lorvex: the MCP server is not available in this build yet\n");
    return server_exit_code(1);
  }
  if (op && !cli.json) {
    auto r = lorvex_dispatch(command);
    if (!r) {
      write_err("Error: " + r.error().text() + "\n");
      return 1;
    }
    return stdout_delivered() ? 0 : 1;
  }
  if (!op && (writes_index(command) || !cli.json)) {
    write_err(kRefusal);
    return 2;
  }
  // The envelope. The capture switches the working directory to the command's
  // root; a relative --root is made absolute first so that the command does
  // not resolve it a second time below itself.
  std::string dir = command_root(command);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(dir, ec);
  if (!ec) {
    dir = absolute.lexically_normal().string();
    if (command.has_root_field() && command.word != "override") command.values["root"] = {dir};
  }
  auto captured = capture_stdout(dir, command);
  if (!captured) {
    write_err("lorvex: --json capture failed: " + captured.error().text() + "\n");
    return 1;
  }
  if (!captured->result) {
    write_err("Error: " + captured->result.error().text() + "\n");
    return 1;
  }
  write_out(serialize_json_envelope(command.word, captured->text));
  return stdout_delivered() ? 0 : 1;
}

}  // namespace lorvex::cli
