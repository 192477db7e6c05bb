// Who acts on this machine (a machine-local choice, never a store change)
// and the comment thread of an issue.
#include "core/utf8.hpp"
#include "handlers.hpp"
#include "mcp/workspace.hpp"
#include "model/services/issues/service_comments.hpp"
#include "model/services/people/current_person.hpp"
#include "model/services/people/people_service.hpp"
#include "support.hpp"

namespace mcp {

namespace {

// Shared by whoami and use, so both answer with the same five keys. When nobody is selected,
// user_id and display_label are null rather than absent, and a client can read them without
// testing for the key.
Json person_result(const model::workspace::Workspace& workspace, const std::optional<std::string>& user_id) {
  Json result = Json::object();
  result["machine_local"] = true;
  if (!user_id) {
    result["status"] = "unselected";
    result["selected"] = false;
    result["user_id"] = nullptr;
    result["display_label"] = nullptr;
    return result;
  }
  result["status"] = "selected";
  result["selected"] = true;
  result["user_id"] = *user_id;
  // An id for which the people list yields no label is shown as the id itself, so a selected
  // person never has a null label.
  result["display_label"] = model::services::people::person_display_label(workspace.people, user_id).value_or(*user_id);
  return result;
}

// Last step of add, edit and remove. The service call is the argument, so it has already changed
// the caller's workspace in memory when this body starts; what is left is to save that workspace
// and answer with the comment.
ToolResult saved_comment(model::workspace::Workspace& workspace,
                         const core::Result<model::records::CommentRecord>& comment) {
  // A refused change returns before the save, so nothing is written and the caller's in-memory
  // workspace is simply dropped.
  if (!comment) return refuse(comment.error());
  if (auto saved = model::workspace::save_workspace(workspace); !saved) return refuse(saved.error());
  return model::records::comment_json(*comment);
}

}  // namespace

// Having no person selected is a normal "unselected" answer, not an error. The workspace is read
// only to turn the id into a label.
ToolResult handle_kavel_people_whoami(const ToolCall& call) {
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  return person_result(*workspace, model::services::people::load_current_person(call.root));
}

// The workspace is passed as const and is not saved here; the service keeps the choice by itself.
ToolResult handle_kavel_people_use(const ToolCall& call) {
  auto user_id = required_string_arg(call.arguments, "user_id");
  if (!user_id) return std::unexpected(user_id.error());
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  auto stored = model::services::people::set_current_person(*workspace, *user_id);
  if (!stored) return refuse(stored.error());
  // Answers with the id the service returned, not with the argument, so the caller sees what was
  // really stored.
  return person_result(*workspace, *stored);
}

// An unknown issue is an invalid_params error, while an issue without comments gives an empty
// array. The array keeps the order in which the issue holds its comments.
ToolResult handle_kavel_comment_list(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  const auto* issue = find_issue(workspace->issues, *id);
  if (issue == nullptr) return invalid_params("issue '" + *id + "' not found");
  Json comments = Json::array();
  for (const auto& comment : issue->comments) comments.push_back(model::records::comment_json(comment));
  Json result = Json::object();
  result["comments"] = std::move(comments);
  result["id"] = *id;
  return result;
}

// Works on a workspace loaded for this one issue, not on the shared read-only one, because the
// service changes its issues in place.
ToolResult handle_kavel_comment_add(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto text = required_string_arg(call.arguments, "text");
  if (!text) return std::unexpected(text.error());
  // A comment reads and changes its own issue alone.
  auto workspace = load_call_workspace_for_issues(call.root, {*id});
  if (!workspace) return std::unexpected(workspace.error());
  // The author is the `author` argument if given, else the issue's owner, else the empty string.
  // An unknown issue also ends up with an empty author here and is left for the service to answer.
  std::string author;
  if (auto given = optional_string_arg(call.arguments, "author")) author = *given;
  else if (const auto* issue = find_issue(workspace->issues, *id); issue && issue->owner_id) author = *issue->owner_id;
  return saved_comment(*workspace, model::services::issues::add_comment_by_id(workspace->issues, *id, author, *text));
}

// The arguments are checked in the order id, index, text, all before the workspace is loaded, so a
// malformed call costs no load.
ToolResult handle_kavel_comment_edit(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  // Tested apart from the parsing below so that an absent index is reported as a missing field,
  // and one of the wrong type or sign as an invalid value.
  if (!call.arguments.contains("index")) return std::unexpected(missing_field_error(call.arguments, "index"));
  auto index = unsigned_arg(call.arguments, "index");
  if (!index) return invalid_params("'index' must be a non-negative integer");
  auto text = required_string_arg(call.arguments, "text");
  if (!text) return std::unexpected(text.error());
  // A comment reads and changes its own issue alone.
  auto workspace = load_call_workspace_for_issues(call.root, {*id});
  if (!workspace) return std::unexpected(workspace.error());
  // The index is not compared with the number of comments here. An index past the end goes to the
  // service, and its error comes back through saved_comment without a save.
  return saved_comment(*workspace, model::services::issues::edit_comment_by_id(
                                       workspace->issues, *id, static_cast<std::size_t>(*index), *text));
}

// Takes the same steps as edit, without the text. The answer is the comment record that the
// service returns for the removal.
ToolResult handle_kavel_comment_remove(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  if (!call.arguments.contains("index")) return std::unexpected(missing_field_error(call.arguments, "index"));
  auto index = unsigned_arg(call.arguments, "index");
  if (!index) return invalid_params("'index' must be a non-negative integer");
  // A comment reads and changes its own issue alone.
  auto workspace = load_call_workspace_for_issues(call.root, {*id});
  if (!workspace) return std::unexpected(workspace.error());
  return saved_comment(*workspace, model::services::issues::remove_comment_by_id(workspace->issues, *id,
                                                                                 static_cast<std::size_t>(*index)));
}

}  // namespace mcp
