#include "model/services/lifecycle/front.hpp"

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
  return {};
}

std::string tool_call(Step step, const std::string& id) {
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

std::string next_step(Front front, Step step, std::string_view id) {
  const std::string text(id);
  return front == Front::Tools ? tool_call(step, text) : command_line(step, text);
}

}  // namespace model::services::lifecycle
