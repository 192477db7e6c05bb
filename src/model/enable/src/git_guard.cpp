// The git agent guard's reading of a shell command line: segments between
// separators, words with quotes removed, wrappers and assignments skipped,
// then git's own options up to the subcommand.
#include "model/enable/git_guard.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "mcp_dravel/agent_guard.hpp"

namespace model::enable {

namespace fs = std::filesystem;

namespace {

// Decides whether a shell command line, run in a given directory, should be answered with a
// refusal text because it holds a raw git commit or push. A hook payload yields the command and
// directory; the command is cut into segments, each segment into words, and the first segment that
// reads as a commit or push becomes the candidate. The candidate is then weighed against the
// workspace found above the directory and its cached state file. An empty result means no
// objection, and unreadable or unexpected input ends that way too.
constexpr int kRootSearchDepth = 32;

// Cuts at ";", line feeds, "&", "&&", "|" and "||" outside quotes; quote
// characters stay in the segment.
std::vector<std::string_view> split_segments(std::string_view command) {
  std::vector<std::string_view> segments;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';' || c == '\n' || c == '&' || c == '|') {
      segments.push_back(command.substr(start, i - start));
      // Takes both characters of a doubled operator at once, so "a && b" gives "a " and " b" with
      // no empty segment between.
      if ((c == '&' || c == '|') && i + 1 < command.size() && command[i + 1] == c) ++i;
      start = i + 1;
    }
  }
  // The tail is added even when empty, so the result has at least one segment.
  segments.push_back(command.substr(start));
  return segments;
}

// True for words such as "FOO=1"; "=x" and "1A=2" fail because a name must be non-empty and not
// start with a digit.
bool is_assignment(std::string_view word) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (word[0] >= '0' && word[0] <= '9') return false;
  for (char c : word.substr(0, eq))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

bool is_wrapper(std::string_view word) {
  for (std::string_view w : {"env", "time", "exec", "sudo", "nohup", "command", "builtin"})
    if (word == w) return true;
  return false;
}

// These options have their value in the next word. The joined form "--git-dir=x" does not match
// and is passed over as one dashed word.
bool takes_value(std::string_view option) {
  for (std::string_view o : {"-c", "--git-dir", "--work-tree", "--namespace", "--exec-path", "--config-env"})
    if (option == o) return true;
  return false;
}

struct Candidate {
  std::string subcommand;
  std::optional<std::string> directory;  // -C
};

// The git commit or push of one segment's words, if it is one.
std::optional<Candidate> git_candidate(const std::vector<std::string>& words) {
  std::size_t i = 0;
  while (i < words.size() && (is_assignment(words[i]) || is_wrapper(words[i]))) ++i;
  if (i == words.size()) return std::nullopt;
  std::string_view program = words[i];
  // Reduces a path to its last component, so "/usr/bin/git" compares as "git".
  if (auto cut = program.find_last_of("/\\"); cut != std::string_view::npos) program.remove_prefix(cut + 1);
  if (program != "git") return std::nullopt;
  Candidate candidate;
  // For "git -C sub -c a=b push", directory becomes "sub", "a=b" is skipped as the value of -c,
  // and "push" is the subcommand.
  for (++i; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-C") {
      if (i + 1 < words.size()) candidate.directory = words[i + 1];
      ++i;
    } else if (takes_value(word)) {
      ++i;
    } else if (!word.starts_with("-")) {
      // The first plain word is the subcommand, so "git log push" stops at "log".
      if (word != "commit" && word != "push") return std::nullopt;
      candidate.subcommand = word;
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> workspace_root_above(const fs::path& dir) {
  fs::path current = dir;
  // Tests dir itself and at most 31 ancestors.
  for (int tested = 0; tested < kRootSearchDepth; ++tested) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present.
    if (fs::exists(fs::symlink_status(current / ".kavel", ec))) return current;
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return std::nullopt;
    current = std::move(parent);
  }
  return std::nullopt;
}

// Compares whole path components, so "/a/bc" is not inside "/a/b", while equal paths are. Both
// paths must be in the same form, which the caller ensures by making them canonical.
bool inside(const fs::path& target, const fs::path& root) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (t == target.end() || *t != *r) return false;
  }
  return true;
}

struct GuardState {
  std::optional<std::string> version, focus_id, focus_status;
};

// Lines without "=" and unknown keys are ignored, and a repeated key keeps its last value. Fields
// never seen stay empty, distinct from a key with an empty value.
GuardState read_state(std::string_view text) {
  GuardState state;
  for (std::string_view line : core::split_lines(text)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = core::trim_unicode_whitespace(line.substr(0, eq));
    std::string_view value = core::trim_unicode_whitespace(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    if (key == "version") state.version = std::string(value);
    if (key == "focus_id") state.focus_id = std::string(value);
    if (key == "focus_status") state.focus_status = std::string(value);
  }
  return state;
}

}  // namespace

// Turns the words "$(git" and "push)" into "git" and "push", so a substituted command reads like a
// plain one. Words left empty are dropped, since git_candidate would otherwise take them for the
// program.
std::vector<std::string> scan_shell_substitutions(std::vector<std::string> words) {
  std::vector<std::string> out;
  for (auto& word : words) {
    std::string_view w = word;
    while (w.starts_with("$(")) w.remove_prefix(2);
    while (w.starts_with("(")) w.remove_prefix(1);
    while (w.ends_with(")")) w.remove_suffix(1);
    if (!w.empty()) out.emplace_back(w);
  }
  return out;
}

std::string git_block_message(std::string_view subcommand, std::string_view issue_id) {
  const std::string id(issue_id);
  return "BLOCKED by agent-guard (DEC-107): raw `git " + std::string(subcommand) + "` while Kavel issue " + id +
         " is ACTIVE with no execution worktree bypasses the lifecycle gates. Drive the change through the Kavel MCP "
         "tools instead: kavel_start " +
         id + " \u2192 work in its worktree \u2192 kavel_done " + id +
         ". Work that already shipped reconciles via kavel_resolve + kavel_done (the stranded shared-tree path). "
         "Cross-repo work: decompose into per-repo issues, never bypass. If kavel_status disagrees with this state, "
         "or the human explicitly directed this exact git command, have the human run or confirm it.";
}

std::optional<std::string> check_git_command(std::string_view command, const fs::path& dir) {
  if (command.find("git") == std::string_view::npos) return std::nullopt;
  std::optional<Candidate> candidate;
  for (std::string_view segment : split_segments(command)) {
    candidate = git_candidate(scan_shell_substitutions(mcp_dravel::shell_words(segment)));
    if (candidate) break;
  }
  if (!candidate) return std::nullopt;

  auto root = workspace_root_above(dir);
  if (!root) return std::nullopt;
  if (candidate->directory) {
    std::error_code ec;
    // An absolute -C value replaces dir under the path "/" operator. canonical needs an existing
    // target, so a missing one ends the check without a message.
    fs::path target = fs::canonical(dir / *candidate->directory, ec);
    if (ec) return std::nullopt;
    // The root is resolved as well, otherwise a symlink above it would make inside() fail.
    fs::path canonical_root = fs::canonical(*root, ec);
    if (ec || !inside(target, canonical_root)) return std::nullopt;
  }

  auto text = core::read_file(*root / ".kavel" / "cache" / "agent-guard.state");
  if (!text) return std::nullopt;
  GuardState state = read_state(*text);
  // An absent optional compares unequal to a string, so a missing version or status also returns
  // here.
  if (state.version != "1" || !state.focus_id || state.focus_id->empty() || state.focus_status != "ACTIVE")
    return std::nullopt;
  std::error_code ec;
  // An entry named after the focus issue under worktrees means it has an execution worktree, so
  // the message would not apply.
  if (fs::exists(fs::symlink_status(*root / ".kavel" / "worktrees" / *state.focus_id, ec))) return std::nullopt;
  return git_block_message(candidate->subcommand, *state.focus_id);
}

std::optional<std::string> agent_guard_hook(std::string_view payload) {
  auto doc = core::parse_json(payload);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto tool = doc->find("tool_name");
  if (tool == doc->end() || !tool->is_string() || tool->get_ref<const std::string&>() != "Bash") return std::nullopt;
  auto input = doc->find("tool_input");
  if (input == doc->end() || !input->is_object()) return std::nullopt;
  auto command = input->find("command");
  if (command == input->end() || !command->is_string()) return std::nullopt;
  fs::path dir;
  if (auto cwd = doc->find("cwd"); cwd != doc->end() && cwd->is_string()) {
    dir = cwd->get_ref<const std::string&>();
  } else {
    std::error_code ec;
    // Without a string cwd in the payload, the process's own directory is the starting point.
    dir = fs::current_path(ec);
    if (ec) return std::nullopt;
  }
  return check_git_command(command->get_ref<const std::string&>(), dir);
}

}  // namespace model::enable
