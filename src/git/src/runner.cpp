/*
 * Builds git commands and runs them, one at a time per repository within this process. The runners
 * here all end in run_guarded, which applies the guards, the time limit and the repository's
 * mutex. Above it the layers differ in what counts as failure: run_command_with_timeout returns
 * the raw outcome, run_git_bounded fails when git did not start or finish but leaves the exit code
 * to the caller, and git_output_bounded also fails on a non-zero exit.
 */
#include "git/runner.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/git_command.hpp"

namespace git {

namespace {

// One mutex per repository key, for the life of the process.
std::shared_ptr<std::mutex> repository_mutex(const std::string& key) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> registry;
  // Held for the lookup only, not while git runs, so commands in different repositories do not
  // wait for each other.
  std::lock_guard<std::mutex> guard(registry_mutex);
  auto& slot = registry[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

}  // namespace

GitCommand git_command(bool keep_hooks) { return platform::git_command({.autocrlf_off = true, .keep_hooks = keep_hooks}); }
GitCommand git_command_native_eol(bool keep_hooks) {
  return platform::git_command({.autocrlf_off = false, .keep_hooks = keep_hooks});
}
GitCommand plain_git() {
  GitCommand c;
  c.program = "git";
  return c;
}

// Cuts the folder after the first -C just before ".kavel/worktrees", so a worktree shares its main
// checkout's mutex: "/r/.kavel/worktrees/w1" and "/r" both give "/r". Paths are compared as text
// and not resolved. Commands without -C all share one key.
std::string repository_key(const GitCommand& command) {
  for (std::size_t i = 0; i + 1 < command.args.size(); ++i) {
    if (command.args[i] != "-C") continue;
    std::filesystem::path dir(command.args[i + 1]);
    std::filesystem::path key;
    std::vector<std::filesystem::path> parts(dir.begin(), dir.end());
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (parts[k] == ".kavel" && k + 1 < parts.size() && parts[k + 1] == "worktrees") return key.string();
      key /= parts[k];
    }
    return key.string();
  }
  return "<no-cwd>";
}

namespace {

// The guards every git child gets; standard input is the command's own.
CommandRun run_guarded(GitCommand command, std::chrono::milliseconds limit) {
  platform::guard_git_command(command);
  // A limit too large to matter waits without one.
  command.timeout = limit.count() > 0 && limit < std::chrono::hours(24 * 365) ? limit : std::chrono::milliseconds(0);
  // The wait for this mutex comes before the child starts and is not part of the time limit.
  auto mutex = repository_mutex(repository_key(command));
  std::lock_guard<std::mutex> hold(*mutex);
  return platform::run_command(command);
}

}  // namespace

CommandRun run_command_with_timeout(GitCommand command, std::chrono::milliseconds limit) {
  // Drops any input the command carries; a command that must feed git goes through run_git_in.
  command.input.reset();
  return run_guarded(std::move(command), limit);
}

CommandRun run_git_in(const std::string& dir, GitCommand command, std::vector<std::string> args,
                      const std::filesystem::path& index, std::optional<std::string> input) {
  // These go after what the builder put in args, since git wants its global options before the
  // subcommand.
  command.args.insert(command.args.end(), {"-C", dir});
  command.args.insert(command.args.end(), args.begin(), args.end());
  // An empty index path leaves git on the repository's own index.
  if (!index.empty()) command.env.emplace_back("GIT_INDEX_FILE", index.string());
  command.input = std::move(input);
  return run_guarded(std::move(command), local_git_timeout());
}

// Reads a whole number of milliseconds: "1500" and "+1500" both give 1500, while "15s", "-5" and
// an empty value give the fallback.
std::chrono::milliseconds duration_setting(const char* variable, std::chrono::milliseconds fallback) {
  const char* raw = std::getenv(variable);
  if (!raw) return fallback;
  std::string_view text(raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return fallback;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fallback;
    unsigned long long digit = static_cast<unsigned long long>(c - '0');
    // Tests before multiplying, because an unsigned overflow would wrap silently to a small,
    // valid-looking limit.
    if (value > (~0ULL - digit) / 10) return fallback;
    value = value * 10 + digit;
  }
  // Zero would mean "no limit" further down, so it is not accepted as a setting.
  if (value == 0) return fallback;
  constexpr unsigned long long kMax = static_cast<unsigned long long>(std::chrono::milliseconds::max().count());
  // Holds a huge value at the largest one the type can carry, which run_guarded then treats as no
  // limit.
  return std::chrono::milliseconds(static_cast<long long>(std::min(value, kMax)));
}

std::chrono::milliseconds local_git_timeout() {
  // Read from the environment on each call; 90 seconds when unset.
  return duration_setting("KAVEL_LOCAL_GIT_TIMEOUT_MS", std::chrono::milliseconds(90000));
}

core::Result<CommandRun> run_git_bounded(GitCommand command, std::string_view label) {
  // Read once, so the message names the limit that was really applied.
  auto limit = local_git_timeout();
  CommandRun run = run_command_with_timeout(std::move(command), limit);
  switch (run.kind) {
    case CommandRun::Kind::Completed:
      return run;
    case CommandRun::Kind::TimedOut:
      return core::fail("git " + std::string(label) + " did not complete within " + std::to_string(limit.count()) +
                        "ms (likely git lock contention — a concurrent git op in this repo); aborted safely, the "
                        "tree is intact, retry the operation (FIX-90)");
    case CommandRun::Kind::SpawnFailed:
      break;
  }
  return core::fail("Failed to run git " + std::string(label) + ": " + run.spawn_error);
}

std::string trimmed(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string redact_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t scheme = text.find("://", pos);
    if (scheme == std::string_view::npos) break;
    std::size_t host_start = scheme + 3;
    std::size_t end = host_start;
    while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '\n' && text[end] != '\'' &&
           text[end] != '"')
      ++end;
    // Takes the last @ before the end of the host part, so a password that itself contains an @ is
    // hidden whole. An @ found before host_start belongs to earlier text and is ignored.
    std::size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    out.append(text.substr(pos, host_start - pos));
    if (at != std::string_view::npos && at >= host_start && at < end) {
      out += "***";
      out.append(text.substr(at, end - at));
    } else {
      out.append(text.substr(host_start, end - host_start));
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return trimmed(out);
}

core::Result<std::string> git_output_bounded(const std::string& dir, const std::vector<std::string>& args) {
  GitCommand c = git_command();
  c.args.insert(c.args.end(), {"-C", dir});
  c.args.insert(c.args.end(), args.begin(), args.end());
  std::string label = args.empty() ? std::string() : args.front();
  CORE_TRY_ASSIGN(run, run_git_bounded(std::move(c), label));
  // Git repeats remote addresses in its errors, so they are masked before the text reaches a
  // message.
  if (run.exit_code != 0) return core::fail("git " + label + " failed: " + redact_credentials(run.err));
  return trimmed(run.out);
}

core::Status git_run(const std::string& dir, const std::vector<std::string>& args) {
  // Keeps the failure rules of git_output_bounded and drops the output.
  CORE_TRY(git_output_bounded(dir, args));
  return {};
}

}  // namespace git
