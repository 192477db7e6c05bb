/*
 * Detects shell commands that call ripgrep with a short flag cluster containing -r and answers
 * them with a fixed block message. A hook payload is parsed as JSON down to its Bash command,
 * which is cut into segments at unquoted shell operators, then into words, and the words after an
 * rg word are tested as flag clusters. Anything missing, malformed or of another type ends in
 * nullopt, which means no objection. The functions share no mutable state.
 */
#include "mcp_dravel/agent_guard.hpp"

#include <string>
#include <vector>

#include "core/json.hpp"
#include "utf8.hpp"

namespace mcp_dravel {

const std::string_view kAgentGuardBlockMessage =
    "BLOCKED by agent-guard: `rg` called with a short `-r` flag (e.g. -rn/-rln). In ripgrep, -r means --replace, "
    "NOT recursive \xE2\x80\x94 rg recurses by default. `rg -rn PAT` runs `rg --replace n PAT`: every match in the "
    "output is silently rewritten to the letter 'n', which reads exactly like corrupted data. Re-run as "
    "`rg -n PAT [PATH]`. If you genuinely want replacement output, spell out `--replace <text>`.";

namespace {

// Short flags of ripgrep that take the rest of the cluster as their value.
bool takes_value(char c) {
  switch (c) {
    case 'A': case 'B': case 'C': case 'E': case 'M': case 'T': case 'd':
    case 'e': case 'f': case 'g': case 'j': case 'm': case 'r': case 't':
      return true;
    default:
      return false;
  }
}

// Operators inside quotes do not cut. For example, `a | rg "x|y"` gives the two segments `a ` and
// ` rg "x|y"`. The views point into the command, so the caller has to keep it alive.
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
    } else if ((c == '&' || c == '|') && i + 1 < command.size() && command[i + 1] == c) {
      segments.push_back(command.substr(start, i - start));
      start = i + 2;
      // Steps over the second character of && or ||, which would otherwise cut an extra empty
      // segment.
      ++i;
    } else if (c == '|' || c == ';') {
      segments.push_back(command.substr(start, i - start));
      start = i + 1;
    }
  }
  segments.push_back(command.substr(start));
  return segments;
}

bool holds_whitespace(std::string_view word) {
  for (std::size_t i = 0; i < word.size();) {
    std::size_t len = 1;
    auto cp = decode_utf8(word, i, len);
    if (cp && is_unicode_whitespace(*cp)) return true;
    i += len;
  }
  return false;
}

bool names_ripgrep(std::string_view word) {
  // Only the part after the last slash or backslash counts, so /usr/bin/rg matches and
  // /opt/rg/tool does not.
  auto slash = word.find_last_of("/\\");
  return (slash == std::string_view::npos ? word : word.substr(slash + 1)) == "rg";
}

}  // namespace

bool has_short_r_flag(std::string_view arg) {
  if (!arg.empty() && arg.front() == '-') arg.remove_prefix(1);
  for (char c : arg) {
    // The first value-taking letter decides, since the rest of the cluster is its value. In -nr
    // the n is passed over and r matches; in -er the e takes "r" as its pattern, so the answer is
    // false.
    if (takes_value(c)) return c == 'r';
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) return false;
  }
  return false;
}

std::vector<std::string> shell_words(std::string_view segment) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (std::size_t i = 0; i < segment.size();) {
    std::size_t len = 1;
    auto cp = decode_utf8(segment, i, len);
    char c = segment[i];
    if (quote) {
      if (c == quote) quote = 0;
      else word.append(segment.substr(i, len));
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (cp && is_unicode_whitespace(*cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(segment.substr(i, len));
    }
    i += len;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::optional<std::string_view> check_shell_command(std::string_view command) {
  if (command.find("rg") == std::string_view::npos) return std::nullopt;
  for (auto segment : split_segments(command)) {
    auto words = shell_words(segment);
    for (std::size_t w = 0; w < words.size(); ++w) {
      if (!names_ripgrep(words[w])) continue;
      for (std::size_t a = w + 1; a < words.size(); ++a) {
        std::string_view arg = words[a];
        if (arg == "--") break;
        // A lone "-", a long option and a word with quoted whitespace are not read as short flag
        // clusters.
        if (arg.size() < 2 || arg.starts_with("--") || !arg.starts_with("-") || holds_whitespace(arg)) continue;
        if (has_short_r_flag(arg)) return kAgentGuardBlockMessage;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> check_hook_payload(std::string_view payload) {
  auto parsed = core::parse_json(payload);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto tool = parsed->find("tool_name");
  if (tool == parsed->end() || *tool != "Bash") return std::nullopt;
  auto input = parsed->find("tool_input");
  if (input == parsed->end() || !input->is_object()) return std::nullopt;
  auto command = input->find("command");
  if (command == input->end() || !command->is_string()) return std::nullopt;
  // The result views the constant message, not the parsed document, so it stays valid after
  // `parsed` is destroyed.
  return check_shell_command(command->get_ref<const std::string&>());
}

}  // namespace mcp_dravel
