/*
 * Words a follow-up action as a shell command or as a tool call, so that one message can serve
 * both kinds of caller. next_step picks the wording by front, while as_tool_call translates text
 * already written as a command and sends the lifecycle verbs through the same tool_call table. The
 * results are text for a reader, with angle brackets marking what is to be filled in; nothing is
 * run here.
 */
#include "model/services/lifecycle/front.hpp"

#include <algorithm>
#include <vector>

#include "core/json.hpp"

namespace model::services::lifecycle {

namespace {

std::string command_line(Step step, const std::string& id) {
  switch (step) {
    case Step::Start: return "kavel start " + id;
    case Step::Done: return "kavel done " + id;
    case Step::Takeover: return "kavel takeover " + id;
    case Step::Resolve: return "kavel edit " + id + " --resolution-file <file>";
    case Step::ConfigureVerification: return "kavel verification configure " + id + " --requirement <name>:<class>";
    case Step::RecordVerification:
      return "kavel verification record " + id +
             " --name <name> --commit <commit> --tree <tree> --evidence <text> [--passed]";
    case Step::PeopleUse: return "kavel people use <user_id>";
  }
  // A step without a case falls through to an empty string, so a new step needs a case in both
  // switches.
  return {};
}

std::string tool_call(Step step, const std::string& id) {
  // Quoting the id as JSON keeps the call well formed when the id holds a quote or a backslash.
  const std::string q = core::json_quoted(id);
  switch (step) {
    case Step::Start: return "kavel_start {\"id\": " + q + "}";
    case Step::Done: return "kavel_done {\"id\": " + q + "}";
    case Step::Takeover: return "kavel_admin {\"op\": \"takeover\", \"id\": " + q + ", \"reason\": \"<why>\"}";
    case Step::Resolve: return "kavel_resolve {\"id\": " + q + ", ...}";
    case Step::ConfigureVerification:
      return "kavel_verification {\"op\": \"configure\", \"id\": " + q + ", \"requirements\": [...]}";
    case Step::RecordVerification:
      return "kavel_verification {\"op\": \"record\", \"id\": " + q +
             ", \"name\": \"<name>\", \"commit\": \"<commit>\", \"tree\": \"<tree>\", \"evidence\": \"<text>\", "
             "\"passed\": true|false}";
    case Step::PeopleUse: return "kavel_people_use {\"user_id\": \"<user_id>\"}";
  }
  return {};
}

}  // namespace

// Text that matches no known command comes back unchanged, so callers may pass any string.
std::string as_tool_call(std::string_view command) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < command.size();) {
    // Without a further space, find returns npos and min cuts it to the end of the text. Two
    // spaces in a row give end equal to at, and the empty word is dropped.
    const std::size_t end = std::min(command.find(' ', at), command.size());
    if (end > at) words.emplace_back(command.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() < 2 || words[0] != "kavel") return std::string(command);
  const std::string& verb = words[1];
  if (words.size() == 3 && words[2] == "next" && verb == "plan") return "kavel_plan {\"op\": \"next\"}";
  // The exact word count keeps options from being lost: "kavel done A1 --x" has four words and is
  // returned as it came.
  if (words.size() == 3) {
    const std::string& id = words[2];
    if (verb == "start") return tool_call(Step::Start, id);
    if (verb == "done" || verb == "land") return tool_call(Step::Done, id);
    if (verb == "takeover") return tool_call(Step::Takeover, id);
    if (verb == "show") return "kavel_show {\"id\": " + core::json_quoted(id) + "}";
  }
  if (words.size() == 5 && verb == "edit" && words[3] == "--resolution-file") return tool_call(Step::Resolve, words[2]);
  if (words.size() == 5 && verb == "edit" && words[3] == "--description-file")
    return "kavel_edit {\"id\": " + core::json_quoted(words[2]) + ", \"description\": \"<Scope Contract>\"}";
  return std::string(command);
}

std::string next_step(Front front, Step step, std::string_view id) {
  const std::string text(id);
  return front == Front::Tools ? tool_call(step, text) : command_line(step, text);
}

}  // namespace model::services::lifecycle
