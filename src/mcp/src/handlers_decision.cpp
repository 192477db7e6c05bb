// The ops of `kavel_decision`. The writing ops check everything they can
// against the call's workspace first, then make their change inside one
// write on the decisions as freshly loaded for it: two agents changing
// decisions at the same time both keep their change.
#include <functional>

#include "core/join.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "handlers.hpp"
#include "mcp/errors.hpp"
#include "mcp/workspace.hpp"
#include "model/records/service_text.hpp"
#include "model/services/decisions/adr.hpp"
#include "model/services/decisions/decision_service.hpp"
#include "model/services/issues/issue_edit_refs.hpp"
#include "support.hpp"

namespace mcp {

namespace {

// The three escaped bytes are the UTF-8 form of a long dash. A hex escape takes in every hex digit
// that follows it, so the blank after \x94 must stay: a letter such as 'a' right behind it would
// become part of the escape.
constexpr std::string_view kEditConfirmation =
    "decision_edit changes this ADR IN PLACE \xE2\x80\x94 intended only for typos, wording, or truthing a stale "
    "headline, NOT for changing what the decision means. Per DEC-12, any change of meaning must be a new ADR that "
    "supersedes this one so the reasoning chain survives. If this is genuinely a clarification, re-call "
    "kavel_decision with op:\"edit\" and confirm:true.";

// The pointer leads into the workspace's own vector: it is valid only while that workspace lives
// and the vector is not changed. Ids are compared exactly, including case, and nullptr means no
// match.
const model::workspace::Decision* find_decision(const model::workspace::Workspace& workspace, std::string_view id) {
  for (const auto& decision : workspace.decisions)
    if (decision.decision_id == id) return &decision;
  return nullptr;
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Optional fields are written as null when unset, so the set of keys is the same for every
// decision. The tags keep the name `tags` here, while the list op calls them `labels`.
Json decision_json(const model::workspace::Decision& d) {
  Json result = Json::object();
  result["id"] = d.decision_id;
  result["title"] = d.title;
  result["decision"] = d.decision;
  result["problem"] = d.problem;
  result["scope"] = d.scope;
  result["rule"] = d.rule;
  result["consequences"] = d.consequences;
  result["alternatives_rejected"] = d.alternatives_rejected;
  result["operational_impact"] = d.operational_impact;
  result["supporting_note"] = d.supporting_note;
  result["related_issues"] = string_array(d.related_issues);
  result["related_files"] = string_array(d.related_files);
  result["tags"] = string_array(d.tags);
  result["recorded_at"] = d.recorded_at;
  result["status"] = model::services::decisions::decision_status_word(d.status);
  result["supersedes"] = optional_text(d.supersedes);
  result["superseded_by"] = optional_text(d.superseded_by);
  result["closed_at"] = optional_text(d.closed_at);
  return result;
}

// For a new decision a missing text and an empty one are the same. Edit must not use this, because
// there a missing field has to stay distinct from an empty one.
std::string trimmed_or_empty(const Json& arguments, std::string_view key) {
  return optional_string_arg(arguments, key).value_or(std::string());
}

// Shared by show and adr, which differ only in `render`. That is a plain function pointer, so a
// lambda passed here must not capture anything; whatever it needs has to come through its
// parameters.
ToolResult found_decision(const ToolCall& call,
                          Json (*render)(const model::workspace::Decision&, std::string_view id)) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  const auto* decision = find_decision(*workspace, *id);
  if (decision == nullptr) return invalid_params("decision '" + *id + "' not found");
  // Rendering happens while `shared` still holds the workspace that `decision` points into; the
  // Json is returned by value and outlives both.
  return render(*decision, *id);
}

// A decision op reads and changes the decisions alone: the owner's store
// with none of its issues.
core::Status change_decisions(const std::filesystem::path& root,
                              const std::function<core::Status(model::workspace::Workspace&)>& change) {
  // The default-made selection asks for no issues, so `change` cannot check anything against them.
  // Ops that need issues, such as new with its related ones, do that beforehand on the workspace
  // from read_call_workspace.
  return change_call_workspace_for(root, model::store::IssueSelection{}, change);
}

// The one write of a decision op: `change` runs on the decisions as loaded
// for the write.
ToolExpected<void> write_decisions(
    const std::filesystem::path& root,
    const std::function<core::Status(std::vector<model::workspace::Decision>&)>& change) {
  // Narrows the workspace to its decisions, so a change passed in here can reach nothing else. The
  // error is turned into a tool error at this point, and callers pass it on without calling
  // refuse() again.
  auto written =
      change_decisions(root, [&](model::workspace::Workspace& workspace) { return change(workspace.decisions); });
  if (!written) return refuse(written.error());
  return {};
}

}  // namespace

ToolResult handle_kavel_decision_show(const ToolCall& call) {
  return found_decision(call, [](const model::workspace::Decision& d, std::string_view) { return decision_json(d); });
}

ToolResult handle_kavel_decision_adr(const ToolCall& call) {
  return found_decision(call, [](const model::workspace::Decision& d, std::string_view id) {
    Json result = Json::object();
    result["id"] = std::string(id);
    result["markdown"] = model::services::decisions::decision_adr_markdown(d);
    return result;
  });
}

// Both filters are optional and a decision has to pass each one that is given; with neither, all
// decisions are listed in store order.
ToolResult handle_kavel_decision_list(const ToolCall& call) {
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  const auto label = optional_string_arg(call.arguments, "label");
  const auto text = optional_string_arg(call.arguments, "text");
  // Lowered once here, and the searched text is lowered the same way below, so the search ignores
  // case beyond ASCII too.
  const std::optional<std::string> needle =
      text ? std::optional<std::string>(model::records::unicode_lower_text(*text)) : std::nullopt;
  Json rows = Json::array();
  for (const auto& d : workspace->decisions) {
    // A label must equal a tag exactly, so unlike the text search this filter does respect case.
    if (label && std::ranges::find(d.tags, *label) == d.tags.end()) continue;
    if (needle) {
      // All parts are joined with blanks into one text, so a search can match across fields: title
      // "Use locks" followed by decision "Keep one" is found by "locks keep". Tags are included;
      // related issues and files are not.
      std::string haystack;
      for (const std::string* part : {&d.decision_id, &d.title, &d.decision, &d.problem, &d.scope, &d.rule,
                                      &d.consequences, &d.alternatives_rejected, &d.operational_impact,
                                      &d.supporting_note})
        haystack += (haystack.empty() ? "" : " ") + *part;
      haystack += " " + core::join(d.tags, " ");
      if (model::records::unicode_lower_text(haystack).find(*needle) == std::string::npos) continue;
    }
    Json row = Json::object();
    row["id"] = d.decision_id;
    row["title"] = d.title;
    row["status"] = model::services::decisions::decision_status_word(d.status);
    row["labels"] = string_array(d.tags);
    rows.push_back(std::move(row));
  }
  Json result = Json::object();
  result["decisions"] = std::move(rows);
  return result;
}

// Runs from the cheap checks to the costly ones: required texts, sizes, then the workspace for the
// issue references, then the labels. The write comes last, so a refusal up to there leaves the
// store as it was.
ToolResult handle_kavel_decision_new(const ToolCall& call) {
  const Json& arguments = call.arguments;
  auto read = required_string_args(arguments, std::array<std::string_view, 3>{"title", "decision", "problem"});
  if (!read) return std::unexpected(read.error());
  model::services::decisions::NewDecision input;
  input.title = (*read)[0];
  input.decision = (*read)[1];
  input.problem = (*read)[2];
  input.scope = trimmed_or_empty(arguments, "scope");
  input.rule = trimmed_or_empty(arguments, "rule");
  input.consequences = trimmed_or_empty(arguments, "consequences");
  input.alternatives_rejected = trimmed_or_empty(arguments, "alternatives_rejected");
  input.operational_impact = trimmed_or_empty(arguments, "operational_impact");
  input.supporting_note = trimmed_or_empty(arguments, "supporting_note");
  input.related_issues = string_list_arg(arguments, "related_issues").value_or(std::vector<std::string>{});
  input.related_files = string_list_arg(arguments, "related_files").value_or(std::vector<std::string>{});
  input.status = model::records::DecisionStatus::Proposed;
  // Needs no workspace, so oversized input is refused before the store is opened. The violations
  // are reported together, and the caller can correct them in one go.
  if (auto violations = model::services::decisions::check_decision_new_sizes(input); !violations.empty())
    return std::unexpected(validation_failed_error(violations));
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  // This must happen here, on the workspace that was read, because the one loaded for the write
  // holds no issues to compare with.
  if (auto r = model::services::issues::validate_issue_refs(*workspace, "", "related_issues", input.related_issues); !r)
    return refuse(r.error());
  auto labels = model::services::decisions::check_decision_labels(
      string_list_arg(arguments, "tags").value_or(std::vector<std::string>{}));
  if (!labels) return refuse(labels.error());
  // The result is a pair: the labels to keep, and those that were stripped, which are returned so
  // the caller sees what was dropped.
  input.tags = labels->first;

  // The id is allocated from the decisions as they are at the write.
  std::string id;
  auto written = change_decisions(call.root, [&](model::workspace::Workspace& fresh) -> core::Status {
    CORE_TRY_ASSIGN(record, model::services::decisions::decision_new(fresh, input, core::now_rfc3339()));
    // Copied before the record is moved into the list, since a moved-from record no longer has a
    // dependable id. The variable outside the lambda carries it to the answer.
    id = record.decision_id;
    fresh.decisions.push_back(std::move(record));
    return {};
  });
  if (!written) return refuse(written.error());
  Json result = Json::object();
  result["id"] = id;
  result["status"] = "PROPOSED";
  result["stripped_labels"] = string_array(labels->second);
  return result;
}

ToolResult handle_kavel_decision_edit(const ToolCall& call) {
  const Json& arguments = call.arguments;
  auto id = required_string_arg(arguments, "id");
  if (!id) return std::unexpected(id.error());
  bool something = false;
  // Looks at which keys are present, not at their values. `id` with `confirm` alone is refused,
  // while `id` with `title` goes on. Doing this before the confirmation spares the caller from
  // confirming an edit that changes nothing.
  for (auto it = arguments.begin(); it != arguments.end(); ++it)
    if (it.key() != "id" && it.key() != "confirm") something = true;
  if (!something) return invalid_params("kavel_decision_edit requires at least one field to change besides id");
  // An answer, not an error, given before the store is opened. It therefore does not tell whether
  // the id exists.
  if (!true_arg(arguments, "confirm")) {
    Json result = Json::object();
    result["id"] = *id;
    result["status"] = "confirmation_required";
    result["message"] = std::string(kEditConfirmation);
    result["to_change_meaning"] = "kavel_decision op:\"new\" + kavel_decision op:\"supersede\"";
    return result;
  }
  // The fields stay optional all the way to decision_edit, so one the caller left out can be told
  // from one that was given. Filling in empty strings, as new does, would lose that difference.
  model::services::decisions::DecisionEdit edit;
  edit.title = optional_string_arg(arguments, "title");
  edit.decision = optional_string_arg(arguments, "decision");
  edit.problem = optional_string_arg(arguments, "problem");
  edit.scope = optional_string_arg(arguments, "scope");
  edit.rule = optional_string_arg(arguments, "rule");
  edit.consequences = optional_string_arg(arguments, "consequences");
  edit.alternatives_rejected = optional_string_arg(arguments, "alternatives_rejected");
  edit.operational_impact = optional_string_arg(arguments, "operational_impact");
  edit.supporting_note = optional_string_arg(arguments, "supporting_note");
  edit.related_issues = string_list_arg(arguments, "related_issues");
  edit.related_files = string_list_arg(arguments, "related_files");
  if (auto violations = model::services::decisions::check_decision_edit_sizes(edit); !violations.empty())
    return std::unexpected(validation_failed_error(violations));
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  // Checked only when the caller sends the list; an edit of the title alone is not held up by
  // references already stored.
  if (edit.related_issues)
    if (auto r = model::services::issues::validate_issue_refs(*workspace, "", "related_issues", *edit.related_issues);
        !r)
      return refuse(r.error());
  // Stays empty when no tags are sent, and `edit.tags` then stays unset, so the answer still has
  // `stripped_labels` as an empty array.
  std::vector<std::string> stripped;
  if (auto tags = string_list_arg(arguments, "tags")) {
    auto labels = model::services::decisions::check_decision_labels(std::move(*tags));
    if (!labels) return refuse(labels.error());
    edit.tags = labels->first;
    stripped = labels->second;
  }
  // No step above looks the id up, so the freshly loaded list is the first place where a decision
  // that is missing can be noticed.
  auto written = write_decisions(call.root, [&](std::vector<model::workspace::Decision>& decisions) {
    return model::services::decisions::decision_edit(decisions, *id, edit);
  });
  if (!written) return std::unexpected(written.error());
  Json result = Json::object();
  result["id"] = *id;
  result["stripped_labels"] = string_array(stripped);
  return result;
}

ToolResult handle_kavel_decision_accept(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  // The store must open; the decisions are written on their own.
  if (auto workspace = read_call_workspace(call.root); !workspace) return std::unexpected(workspace.error());
  // Whether the decision may be accepted is left to accept_decision, which judges it as it is at
  // the write and not as it was when the workspace was opened above.
  auto written = write_decisions(call.root, [&](std::vector<model::workspace::Decision>& decisions) {
    return model::services::decisions::accept_decision(decisions, *id);
  });
  if (!written) return std::unexpected(written.error());
  Json result = Json::object();
  result["id"] = *id;
  result["status"] = "ACCEPTED";
  return result;
}

ToolResult handle_kavel_decision_supersede(const ToolCall& call) {
  auto read =
      required_string_args(call.arguments, std::array<std::string_view, 3>{"superseded_id", "new_id", "reason"});
  if (!read) return std::unexpected(read.error());
  // These names refer to the strings inside `read`, which must outlive the lambda below. Capturing
  // them there by [&] needs C++20 or later.
  const auto& [replaced, replacement, reason] = *read;
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  // Gathered before the write, as the write loads no issues. Only active and backlog issues count:
  // if one of each and one in another status refer to the decision, two are listed.
  std::vector<std::string> affected;
  for (const auto& issue : workspace->issues)
    if ((issue.status == model::records::IssueStatus::Active || issue.status == model::records::IssueStatus::Backlog) &&
        std::ranges::find(issue.decision_refs, replaced) != issue.decision_refs.end())
      affected.push_back(issue.id);
  auto written = write_decisions(call.root, [&](std::vector<model::workspace::Decision>& decisions) {
    return model::services::decisions::supersede_decision_with_reason(decisions, replaced, replacement, reason);
  });
  if (!written) return std::unexpected(written.error());
  Json result = Json::object();
  result["superseded"] = replaced;
  result["superseded_by"] = replacement;
  // The service gets the reason as it was read; only the copy in the answer is trimmed here.
  result["reason"] = std::string(core::trim_unicode_whitespace(reason));
  result["affected_live_issue_count"] = affected.size();
  result["affected_live_issues"] = string_array(affected);
  result["status"] = "SUPERSEDED";
  return result;
}

ToolResult handle_kavel_decision_delete(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  // As with edit, this returns before the store is opened, so nothing is removed and an unknown id
  // is not yet noticed.
  if (!true_arg(call.arguments, "confirm")) {
    Json result = Json::object();
    result["status"] = "confirmation_required";
    result["id"] = *id;
    result["message"] = std::string(kDecisionDeleteConfirmation);
    result["prefer"] = std::string(kDecisionDeletePrefer);
    return result;
  }
  // Carries the decision out of the lambda, so the answer can name it after it has left the store.
  std::optional<model::workspace::Decision> removed;
  auto written = change_decisions(call.root, [&](model::workspace::Workspace& fresh) -> core::Status {
    // The search runs on the decisions loaded for the write, so one that another agent has just
    // deleted is reported as not found.
    auto it = std::ranges::find_if(fresh.decisions,
                                   [&](const model::workspace::Decision& d) { return d.decision_id == *id; });
    if (it == fresh.decisions.end()) return core::fail("Decision " + *id + " not found");
    // Must come before the erase, which destroys the element's place in the vector and makes `it`
    // invalid.
    removed = std::move(*it);
    fresh.decisions.erase(it);
    return {};
  });
  if (!written) return refuse(written.error());
  Json result = Json::object();
  // Reading the optional without a test is sound here: the lambda's only successful path fills it,
  // and a failed one has returned above.
  result["id"] = removed->decision_id;
  result["title"] = removed->title;
  result["deleted"] = true;
  return result;
}

}  // namespace mcp
