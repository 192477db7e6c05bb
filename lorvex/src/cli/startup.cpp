/*
 * Turns the argument list into a process exit code. lorvex_main parses the arguments, starts the
 * two servers itself and passes the remaining commands to lorvex_dispatch, which tries generate,
 * install-protocol, the queries and architecture in turn. Results go to standard output; notes and
 * errors go to standard error, so neither mixes with a result that is piped on. The LORVEX_CLI
 * variable picks the route: an operator may print directly, while others get only the reading
 * commands, wrapped in the JSON envelope.
 */
#include "cli/startup.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "architecture/dispatch.hpp"
#include "commands/generate_cmd.hpp"
#include "commands/query_cmds.hpp"
#include "core/debug_text.hpp"
#include "core/json.hpp"
#include "lorvex_index/location.hpp"
#include "mcp/protocol.hpp"
#include "mcp/server.hpp"
#include "output/capture.hpp"
#include "query/common.hpp"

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
  // Cleared first, so that a value left by an earlier call is not reported as the reason. The
  // stream's error flag outlives a successful flush, so a write that failed earlier is still
  // noticed; errno may then be 0 and the message goes out without a reason.
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int error = errno;
  write_err("Error: failed to write standard output" + (error ? ": " + std::string(std::strerror(error)) : "") + "\n");
  return false;
}

constexpr std::string_view kRefusal =
    "lorvex: this command requires operator authorization and is not available here. The supported interface is the "
    "MCP server. To start it now, run `lorvex mcp`; to install the resident hub, run `lorvex serve "
    "--install-service`.\n";

// Consulted twice in lorvex_main: these commands skip the borrowed-index note, and without
// operator rights they are refused even with --json.
bool writes_index(const ParsedCommand& c) {
  return c.word == "generate" || c.word == "gaps" || (c.word == "architecture" && c.sub == "generate");
}

}  // namespace

// An unset variable arrives from getenv as null and counts as no. The comparison is exact: "True"
// or "1 " does not match.
bool is_operator(const char* value) {
  if (!value) return false;
  std::string_view v(value);
  return v == "1" || v == "true" || v == "TRUE";
}

core::Result<int> lorvex_dispatch(const ParsedCommand& command, Output& out, const std::filesystem::path& base) {
  // lorvex_main returns for mcp and serve before any call to this function, so arriving here with
  // either is a programming error and ends the process.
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
    // A named output starts from `base`, but the default sits in the root: root "sub" without an
    // output gives "sub/LORVEX.md".
    std::filesystem::path output =
        command.value("output") ? query::from_base(base, *command.value("output")) : root / "LORVEX.md";
    GenerateOptions options;
    options.format = command.value_or("format", "md");
    options.name = command.value("name");
    options.purpose = command.value("purpose");
    options.chat = command.flag("chat");
    options.chat_stdout = command.flag("chat_stdout");
    if (auto c = command.value("chat_output")) options.chat_output = query::from_base(base, *c);
    CORE_TRY(generate(out, root, output, options));
    return 0;
  }
  if (command.word == "install-protocol") {
    mcp::run_install_protocol(out);
    return 0;
  }
  // An empty result means the word is not a query, and the search goes on to architecture; a
  // filled one is final, whether success or error.
  if (auto r = dispatch_query(command, is_operator(std::getenv("LORVEX_CLI")), out, base)) {
    CORE_TRY(*r);
    return 0;
  }
  if (auto r = architecture::dispatch_architecture(command, out)) return std::move(*r);
  std::string word = command.word + (command.sub.empty() ? "" : " " + command.sub);
  return core::fail("`lorvex " + word + "` is not available in this build yet.");
}

std::string serialize_json_envelope(std::string_view command, std::string_view text) {
  // Members in this order, so written by hand around core's string quoting.
  return "{\"lorvex_schema_version\":\"1\",\"command\":" + core::json_quoted(command) +
         ",\"text\":" + core::json_quoted(text) + "}\n";
}

// A POSIX exit status keeps only the low eight bits, so 256 would arrive as 0 and look like
// success. Values outside 0 to 255 become 1 instead: 256 gives 1, -1 gives 1, 3 stays 3.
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

  // Both servers are started ahead of the operator test, so they run without LORVEX_CLI.
  if (command.word == "mcp") return server_exit_code(mcp::run_mcp_stdio(command.value_or("root", ".")));
  if (command.word == "serve") {
    const auto port = static_cast<std::uint16_t>(std::stoul(command.value_or("port", "7978")));
    if (command.flag("install_service") || command.flag("uninstall_service"))
      return server_exit_code(mcp::run_serve_service(port, command.flag("install_service")));
    return server_exit_code(mcp::run_serve_http(command.value_or("root", "."), port));
  }
  if (op && !cli.json) {
    Output out = Output::standard_output();
    auto r = lorvex_dispatch(command, out, {});
    if (!r) {
      write_err("Error: " + r.error().text() + "\n");
      return 1;
    }
    return stdout_delivered() ? *r : 1;
  }
  // What passes this point has --json set, and either comes from an operator or leaves the index
  // alone. Exit code 2 keeps a refusal apart from the 1 of a failed command.
  if (!op && (writes_index(command) || !cli.json)) {
    write_err(kRefusal);
    return 2;
  }
  // The envelope. The command's root is made absolute once; relative file
  // paths it names start from there, as they would inside that folder.
  const std::string dir = query::absolute_folder(command_root(command)).string();
  if (command.has_root_field() && command.word != "override") command.values["root"] = {dir};
  auto captured = capture_output(dir, [&](Output& out) { return lorvex_dispatch(command, out, dir); });
  // Two separate failures are told apart: the capture itself did not work, or it worked and the
  // command inside returned an error. In both cases no envelope is written.
  if (!captured) {
    write_err("lorvex: --json capture failed: " + captured.error().text() + "\n");
    return 1;
  }
  if (!captured->outcome) {
    write_err("Error: " + captured->outcome.error().text() + "\n");
    return 1;
  }
  // A command that ends with an exit code of its own (architecture check's
  // stale and policy outcomes) has said so on standard error: no envelope.
  if (*captured->outcome != 0) return *captured->outcome;
  write_out(serialize_json_envelope(command.word, captured->text));
  return stdout_delivered() ? 0 : 1;
}

}  // namespace lorvex::cli
