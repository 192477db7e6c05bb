// The tools that change one existing issue: edit, resolve, version
// assessment, the three ways to retire it, deletion and renaming. Each is a
// layer over the model operation the command line uses for the same verb.
#include <sstream>

#include "core/join.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "handlers.hpp"
#include "mcp/errors.hpp"
#include "mcp/projection.hpp"
#include "mcp/workspace.hpp"
#include "model/commands/cli_edit.hpp"
#include "model/records/service_text.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/services/issues/issue_edit_refs.hpp"
#include "model/services/issues/service_issue_ops.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "support.hpp"

namespace mcp {

namespace {

constexpr std::string_view kTierGuidance =
    "The derived routine tier certificate was invalidated by this material edit; re-supply execution, scope, "
    "acceptance, and risk shape facts to re-derive it (DEC-105).";

constexpr std::string_view kVerificationGuidance =
    "Verification must record command + key output + exit code through the real surface; if you only compiled, "
    "write 'built, not behavior-verified'. If this issue's Why states a durable rule, boundary, or contract-shaped "
    "rationale that no ACCEPTED ADR or registered knowledge doc captures, propose capturing it: an ADR if it passes "
    "the DEC-12 rubric, a knowledge doc (DEC-87) if it is narrative.";

constexpr std::string_view kReviewRecordedGuidance =
    "Independent review evidence was recorded in the **Review:** line. Before kavel_done, address relevant findings "
    "by fixing them or recording a disposition, and re-run verification if code changes. This remains advisory and "
    "never a done gate (DEC-120).";

constexpr std::string_view kReviewMissingGuidance =
    "This acceptance=review_needed issue is resolved without **Review:** evidence. Before kavel_done, seek an "
    "independent diff review. Independence means a reviewer context that did not implement the change. Use a review "
    "subagent, a separate session, or a dedicated review command; an unavailable named tool does not mean review is "
    "unavailable. Address relevant findings by fixing them or recording a disposition, and re-run verification if "
    "code changes. Then call kavel_resolve again with a review object containing reviewer, verdict, and "
    "findings_fixed; re-resolving updates the contract. This is advisory and never a done gate (DEC-120).";

// The warnings cli_edit writes for the operator, one line each.
class WarningLines {
 public:
  explicit WarningLines(const ToolCall& call) : call_(call) {}
  WarningLines(const WarningLines&) = delete;
  WarningLines& operator=(const WarningLines&) = delete;
  ~WarningLines() {
    std::istringstream lines(stream_.str());
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) call_.warn(line);
  }
  std::ostream& stream() { return stream_; }

 private:
  const ToolCall& call_;
  std::ostringstream stream_;
};

std::optional<std::string> text_member(const Json& arguments, std::string_view key) {
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> joined_list_member(const Json& arguments, std::string_view key) {
  auto list = string_list_arg(arguments, key);
  if (!list) return std::nullopt;
  return core::join(*list, ",");
}

struct ReviewEvidence {
  std::string reviewer;
  std::string verdict;
  std::uint64_t findings_fixed = 0;
};

ToolExpected<std::string> review_text_field(const Json& review, std::string_view key) {
  auto it = review.find(key);
  const std::string field(key);
  if (it == review.end() || !it->is_string() ||
      core::trim_unicode_whitespace(it->get_ref<const std::string&>()).empty())
    return invalid_params("review." + field + " is required and must be a non-empty string");
  std::string text(core::trim_unicode_whitespace(it->get_ref<const std::string&>()));
  if (text.find_first_of(";\r\n") != std::string::npos)
    return invalid_params("review." + field + " cannot contain semicolons or newlines");
  if (model::records::char_count(text) > 300)
    return invalid_params("review." + field + " exceeds the 300-character limit");
  return text;
}

ToolExpected<std::optional<ReviewEvidence>> review_evidence_arg(const Json& arguments) {
  auto it = arguments.find("review");
  if (it == arguments.end()) return std::optional<ReviewEvidence>{};
  if (!it->is_object()) return invalid_params("'review' must be an object when provided");
  const Json& review = *it;
  for (auto field = review.begin(); field != review.end(); ++field)
    if (field.key() != "reviewer" && field.key() != "verdict" && field.key() != "findings_fixed")
      return invalid_params("unknown review field '" + field.key() +
                            "'; expected reviewer, verdict, findings_fixed");
  auto findings = unsigned_arg(review, "findings_fixed");
  if (!findings) return invalid_params("review.findings_fixed is required and must be a non-negative integer");
  auto reviewer = review_text_field(review, "reviewer");
  if (!reviewer) return std::unexpected(reviewer.error());
  auto verdict = review_text_field(review, "verdict");
  if (!verdict) return std::unexpected(verdict.error());
  return std::optional<ReviewEvidence>(ReviewEvidence{std::move(*reviewer), std::move(*verdict), *findings});
}

}  // namespace

ToolResult handle_kavel_edit(const ToolCall& call) {
  const Json& arguments = call.arguments;
  auto id = required_string_arg(arguments, "id");
  if (!id) return std::unexpected(id.error());
  const bool facts_supplied = arguments.is_object() && (arguments.contains("execution") || arguments.contains("scope") ||
                                                        arguments.contains("acceptance") || arguments.contains("risk"));
  auto facts = parse_shape_facts(arguments);
  if (!facts) return std::unexpected(facts.error());
  bool routine_requested = false;
  if (auto labels = arguments.find("labels"); labels != arguments.end() && labels->is_array())
    for (const auto& label : *labels)
      if (label.is_string() && label.get_ref<const std::string&>() == "routine") routine_requested = true;

  model::commands::EditOptions options;
  options.title = text_member(arguments, "title");
  options.description = text_member(arguments, "description");
  options.owner = text_member(arguments, "owner");
  options.labels = joined_list_member(arguments, "labels");
  options.files = joined_list_member(arguments, "files");
  options.links = joined_list_member(arguments, "links");
  options.depends_on = joined_list_member(arguments, "depends_on");
  options.decisions = joined_list_member(arguments, "decisions");
  const bool fields_given = options.title || options.description || options.labels || options.files ||
                            options.links || options.depends_on || options.decisions;
  if (!facts_supplied && !options.owner && !fields_given)
    return invalid_params("kavel_edit requires at least one field to change besides id");

  // The edited issue and those its new references name, as the command
  // line's edit reads them; a change of owner reads the people beside it.
  model::store::IssueSelection selection;
  selection.ids = {*id};
  for (std::string_view kind : {"links", "depends_on"})
    for (auto& ref : string_list_arg(arguments, kind).value_or(std::vector<std::string>{}))
      selection.ids.push_back(std::move(ref));
  auto workspace = load_call_workspace_for(call.root, selection);
  if (!workspace) return std::unexpected(workspace.error());
  std::vector<FieldViolation> violations;
  if (options.title)
    if (auto v = model::services::issues::check_title_length(*options.title)) violations.push_back(*v);
  if (options.description)
    for (auto& v :
         model::services::issues::check_contract_sizes(*options.description, model::services::issues::SCOPE_FIELDS))
      violations.push_back(std::move(v));
  for (std::string_view kind : {"links", "depends_on"})
    for (const auto& ref : string_list_arg(arguments, kind).value_or(std::vector<std::string>{}))
      if (auto r = model::services::issues::validate_issue_refs(*workspace, *id, kind, {ref}); !r)
        violations.push_back({std::string(kind), r.error().text(), {}, {}, {}});
  for (const auto& ref : string_list_arg(arguments, "decisions").value_or(std::vector<std::string>{}))
    if (auto r = model::services::issues::validate_decision_refs(*workspace, {ref}); !r)
      violations.push_back({"decisions", r.error().text(), {}, {}, {}});
  if (!violations.empty()) return std::unexpected(validation_failed_error(violations));

  Json result;
  const bool edited = options.owner || fields_given;
  if (!edited) {
    result = Json::object();
    result["id"] = *id;
    result["tier_invalidated"] = false;
    result["warnings"] = Json::array();
  } else {
    WarningLines warnings(call);
    auto outcome = model::commands::cli_edit(*workspace, *id, options, model::commands::EditSurface::AgentTool,
                                             warnings.stream());
    if (!outcome) return refuse(outcome.error());
    result = model::commands::edit_result_json(*outcome);
  }
  if (facts_supplied) {
    auto* issue = find_issue(workspace->issues, *id);
    if (issue == nullptr) {
      ToolError missing{kInvalidParams, "Issue " + *id + " not found", std::nullopt, false};
      return std::unexpected(edited ? after_write(std::move(missing), "the field edit") : missing);
    }
    shape_fact_fields(*issue, *facts);
    model::services::issues::remove_routine_label(issue->labels);
    if (shape_facts_are_routine(*facts)) issue->labels.emplace_back(model::services::issues::kRoutineLabel);
    if (auto saved = model::workspace::save_workspace(*workspace); !saved) {
      ToolError failed = save_failed_error(saved.error().text());
      return std::unexpected(edited ? after_write(std::move(failed), "the field edit") : failed);
    }
  }
  if (auto flag = result.find("tier_invalidated"); flag != result.end() && flag->is_boolean() && flag->get<bool>())
    attach_guidance(result, kTierGuidance);
  if (routine_requested && result.is_object()) result["routine_label_guidance"] = std::string(kRoutineLabelGuidance);
  return result;
}

ToolResult handle_kavel_resolve(const ToolCall& call) {
  const Json& arguments = call.arguments;
  auto read = required_string_args(arguments, std::array<std::string_view, 5>{"id", "what_changed", "why",
                                                                               "verification", "handoff"});
  if (!read) return std::unexpected(read.error());
  const auto& texts = *read;
  const std::string& id = texts[0];
  auto review = review_evidence_arg(arguments);
  if (!review) return std::unexpected(review.error());
  std::string contract = "**What changed:** " + texts[1] + "\n\n**Why:** " + texts[2] + "\n\n**Verification:** " + texts[3];
  if (*review)
    contract += "\n\n**Review:** reviewer=" + (*review)->reviewer + "; verdict=" + (*review)->verdict +
                "; findings_fixed=" + std::to_string((*review)->findings_fixed);
  contract += "\n\n**Handoff:** " + texts[4];
  if (auto missing = model::services::issues::missing_resolution_fields(contract); !missing.empty())
    return invalid_params("assembled Resolution Contract is incomplete (missing: " + core::join(missing, ", ") + ")");

  auto workspace = load_call_workspace_for_issues(call.root, {id});
  if (!workspace) return std::unexpected(workspace.error());
  bool review_needed = false;
  if (const auto* issue = find_issue(workspace->issues, id))
    for (const auto& [name, value] : issue->extra_fields)
      if (name == model::records::kShapeAcceptanceField && value == "review_needed") review_needed = true;
  model::commands::EditOptions options;
  options.resolution = contract;
  WarningLines warnings(call);
  auto outcome =
      model::commands::cli_edit(*workspace, id, options, model::commands::EditSurface::AgentTool, warnings.stream());
  if (!outcome) return refuse(outcome.error());
  Json result = model::commands::edit_result_json(*outcome);
  if (*review && result.is_object()) {
    Json evidence = Json::object();
    evidence["reviewer"] = (*review)->reviewer;
    evidence["verdict"] = (*review)->verdict;
    evidence["findings_fixed"] = (*review)->findings_fixed;
    result["review"] = std::move(evidence);
  }
  attach_guidance(result, kVerificationGuidance);
  if (review_needed) attach_guidance(result, *review ? kReviewRecordedGuidance : kReviewMissingGuidance);
  return result;
}

ToolResult handle_kavel_version_assess(const ToolCall& call) {
  const Json& arguments = call.arguments;
  auto id = required_string_arg(arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto impact = required_string_arg(arguments, "impact");
  if (!impact) return std::unexpected(impact.error());
  std::vector<std::string> facts;
  if (auto it = arguments.find("facts"); it != arguments.end() && !it->is_null()) {
    auto list = required_list_arg(arguments, "facts");
    if (!list) return std::unexpected(list.error());
    facts = std::move(*list);
  }
  auto workspace = load_call_workspace_for_issues(call.root, {*id});
  if (!workspace) return std::unexpected(workspace.error());
  auto assessment = model::services::issues::cli_version_assess(*workspace, *id, *impact, facts);
  if (!assessment) return refuse(assessment.error());
  Json result = Json::object();
  result["id"] = *id;
  result["impact"] = model::records::version_impact_name(assessment->impact);
  result["facts"] = string_array(assessment->facts);
  return result;
}

// Shelving and declining: the id and the reason, then the retirement on the
// call's workspace, of the issues only the retired one; the answer echoes
// both as sent.
template <class Retire>
ToolResult retire(const ToolCall& call, Retire&& apply) {
  auto read = required_string_args(call.arguments, std::array<std::string_view, 2>{"id", "reason"});
  if (!read) return std::unexpected(read.error());
  const auto& [id, reason] = *read;
  auto workspace = load_call_workspace_for_issues(call.root, {id});
  if (!workspace) return std::unexpected(workspace.error());
  Json result = Json::object();
  result["id"] = id;
  result["reason"] = reason;
  result["status"] = "declined";
  if (auto applied = apply(*workspace, id, reason, result); !applied) return refuse(applied.error());
  return result;
}

ToolResult handle_kavel_shelve(const ToolCall& call) {
  return retire(
      call, [](model::workspace::Workspace& workspace, const std::string& id, const std::string& reason, Json& result) {
        result["shelved"] = true;
        return model::services::issues::cli_shelve(workspace, id, reason);
      });
}

ToolResult handle_kavel_decline(const ToolCall& call) {
  return retire(call,
                [&](model::workspace::Workspace& workspace, const std::string& id, const std::string& reason,
                    Json& result) -> core::Status {
                  auto removed = model::services::issues::cli_decline(workspace, call.root, id, reason);
                  if (!removed) return std::unexpected(removed.error());
                  result["worktree_removed"] = *removed;
                  return {};
                });
}

ToolResult handle_kavel_supersede(const ToolCall& call) {
  auto read = required_string_args(call.arguments, std::array<std::string_view, 3>{"id", "replacement", "reason"});
  if (!read) return std::unexpected(read.error());
  const auto& texts = *read;
  // The superseded issue and its replacement, named as the supersession
  // reads it.
  auto workspace =
      load_call_workspace_for_issues(call.root, {texts[0], std::string(model::records::trim_text(texts[1]))});
  if (!workspace) return std::unexpected(workspace.error());
  auto removed = model::services::issues::cli_supersede(*workspace, call.root, texts[0], texts[1], texts[2]);
  if (!removed) return refuse(removed.error());
  Json result = Json::object();
  result["id"] = texts[0];
  result["reason"] = texts[2];
  result["status"] = "declined";
  result["superseded_by"] = std::string(core::trim_unicode_whitespace(texts[1]));
  result["worktree_removed"] = *removed;
  return result;
}

namespace {

// A deletion reads and changes the deleted issue and those whose links or
// blockers name it, found in the owner's store the copy is taken from.
ToolExpected<model::workspace::Workspace> workspace_for_deletion(const std::filesystem::path& root,
                                                                 const std::string& id) {
  auto workspace = model::workspace::store_for_selection(root, [&](const model::workspace::Workspace& kept) {
    model::store::IssueSelection selection;
    selection.ids = {id};
    for (const auto& issue : kept.issues)
      if (std::ranges::find(issue.links, id) != issue.links.end() ||
          std::ranges::find(issue.depends_on, id) != issue.depends_on.end())
        selection.ids.push_back(issue.id);
    return selection;
  });
  if (!workspace) return invalid_params("could not load workspace: " + workspace.error().text());
  return std::move(*workspace);
}

}  // namespace

ToolResult handle_kavel_delete(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  const bool force = true_arg(call.arguments, "force");
  auto workspace = workspace_for_deletion(call.root, *id);
  if (!workspace) return std::unexpected(workspace.error());
  if (const auto* issue = find_issue(workspace->issues, *id);
      issue && issue->status == model::records::IssueStatus::Done && !force)
    return invalid_params(*id + " is DONE; refusing to delete landed work without force:true");
  model::workspace::IssueDeletion deletion;
  auto removed = workspace->delete_issue(*id, &deletion);
  if (!removed) return refuse(removed.error());
  Json result = Json::object();
  result["deleted"] = true;
  result["id"] = removed->id;
  result["title"] = removed->title;
  result["pruned_plan_entries"] = deletion.pruned_plan_entries;
  result["unlinked_issues"] = deletion.unlinked_issues;
  return result;
}

ToolResult handle_kavel_rename_id(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto new_id = required_string_arg(call.arguments, "new_id");
  if (!new_id) return std::unexpected(new_id.error());
  // The checks on the issues as the owner holds them, read in place; the
  // rename, in one write, goes over every reference the store holds.
  auto workspace = read_call_workspace(call.root);
  if (!workspace) return std::unexpected(workspace.error());
  if (auto checked = model::services::issues::check_issue_id_rename((*workspace)->issues, *id, *new_id); !checked)
    return refuse(checked.error());
  if (auto renamed = model::workspace::rename_issue_in_workspace((*workspace)->root, *id, *new_id); !renamed)
    return refuse(renamed.error());
  Json result = Json::object();
  result["old_id"] = *id;
  result["new_id"] = *new_id;
  return result;
}

}  // namespace mcp
