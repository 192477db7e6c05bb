// `kavel_new` and `kavel_decompose`: filing issues with a complete Scope
// Contract, an explicit plan home, decision linkage and blockers. A filing
// remembers its mutation key, so a retried call answers with the issue the
// first one made instead of filing a second.
#include <cstdio>
#include <functional>
#include <sstream>

#include "core/join.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

#include "handlers.hpp"
#include "mcp/errors.hpp"
#include "mcp/workspace.hpp"
#include "model/commands/file_issue.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/issue_create.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/services/issues/issue_edit_refs.hpp"
#include "model/services/issues/service_decompose.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/plans/plan_next.hpp"
#include "model/services/plans/plan_service.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/workspace/workspace_owner.hpp"
#include "support.hpp"

namespace mcp {

namespace {

inline constexpr std::string_view kMutationField = "kavel:mcp:mutation_id";

constexpr std::string_view kFiledGuidance =
    "You own this issue you just filed \xE2\x80\x94 its scope and its non-duplication. Before it is relied on, "
    "search (kavel_candidates / kavel_list / LORVEX) to confirm the work is not already done and does not "
    "duplicate or overlap another issue, and does not contradict an ACCEPTED ADR. If it does, edit / decline / "
    "supersede it now rather than leave a redundant or conflicting issue for the next agent.";

constexpr std::string_view kUrgencyGuidance =
    "Assess urgency by cost direction if ignored: if left alone and the cost keeps rising \xE2\x86\x92 urgent "
    "(cross-plan). If cost is flat (irritating papercut or big static feature) \xE2\x86\x92 not urgent \xE2\x80\x94 "
    "use important/mid/later by magnitude. shelved = retained knowledge out of next work. One tier label or "
    "intentionally unlabeled (DEC-90).";

constexpr std::string_view kDecomposeGuidance =
    "For each child, attest four shape facts: execution \xE2\x80\x94 is the recipe mechanical or does it require "
    "reasoning? scope \xE2\x80\x94 can a deterministic enumerator find the complete work set? acceptance \xE2\x80\x94 "
    "do the stated checks decisively accept the result without smarter diff review? risk \xE2\x80\x94 is it "
    "local/reversible and outside protected areas? Kavel derives `routine` only from mechanical + closed + "
    "decisive + ordinary; never set `routine` directly (DEC-105).";

enum class Priority : unsigned char { Present, Absent, Unchecked };

struct ScopeFields {
  std::string concrete_change;
  std::string main_surface;
  std::string proof_of_done;
  std::string out_of_scope;

  [[nodiscard]] std::string contract() const {
    return "**Concrete change:** " + concrete_change + "\n\n**Main surface:** " + main_surface +
           "\n\n**Proof of done:** " + proof_of_done + "\n\n**Out of scope:** " + out_of_scope;
  }
};

ToolExpected<ScopeFields> read_scope_fields(const Json& arguments) {
  ScopeFields fields;
  for (auto [key, slot] : {std::pair{"concrete_change", &fields.concrete_change},
                           std::pair{"main_surface", &fields.main_surface},
                           std::pair{"proof_of_done", &fields.proof_of_done},
                           std::pair{"out_of_scope", &fields.out_of_scope}}) {
    auto value = required_string_arg(arguments, key);
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  return fields;
}

std::string category_arg(const Json& arguments) {
  return optional_string_arg(arguments, "category").value_or(std::string(kDefaultIssueCategory));
}

// The refusal texts of the plan service are written for the command line.
std::string without_error_prefix(std::string text) {
  if (text.starts_with("Error: ")) text.erase(0, 7);
  return text;
}

std::string fingerprint(const std::string& title, const std::string& category, const std::string& plan,
                        const ScopeFields& scope, const std::vector<std::string>& decisions,
                        const std::vector<std::string>& depends_on, const model::records::IssueShapeFacts& facts) {
  std::uint64_t state = 0xd85c1d04cee8cd95ULL;
  auto feed_byte = [&](unsigned char byte) {
    state ^= byte;
    state *= 0x100000001b3ULL;
  };
  auto feed = [&](std::string_view text) {
    for (char c : text) feed_byte(static_cast<unsigned char>(c));
    feed_byte(0xff);
  };
  for (const std::string* text : {&title, &category, &plan, &scope.concrete_change, &scope.main_surface,
                                  &scope.proof_of_done, &scope.out_of_scope})
    feed(*text);
  for (const auto& ref : decisions) feed(ref);
  feed_byte(0x1f);
  feed_byte(0xff);
  for (const auto& ref : depends_on) feed(ref);
  feed(model::records::shape_facts_json(facts));
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(state));
  return "kavel_new:" + std::string(hex);
}

std::optional<model::services::issues::CreatedIssue> find_issue_by_mutation_id(
    const std::vector<model::records::WorkspaceIssue>& issues, std::string_view key) {
  for (const auto& issue : issues)
    for (const auto& [name, value] : issue.extra_fields)
      if (name == kMutationField && value == key)
        return model::services::issues::CreatedIssue{issue.id, issue.title, issue.status, {}};
  return std::nullopt;
}

void set_mutation_key(model::records::WorkspaceIssue& issue, std::string_view key) {
  for (auto& [name, value] : issue.extra_fields)
    if (name == kMutationField) {
      value = std::string(key);
      return;
    }
  issue.extra_fields.emplace_back(kMutationField, key);
}

// A `new:"X"` target whose plan exists by now names that plan.
ToolExpected<model::services::plans::PlanTarget> replay_plan_target(const model::services::plans::PlanState& state,
                                                                    const std::string& argument) {
  if (auto name = model::services::plans::new_plan_target_name(argument)) {
    for (const auto& plan : state.named_plans)
      if (core::ascii_lower(plan.name) == core::ascii_lower(*name))
        return model::services::plans::PlanTarget{model::services::plans::ExistingPlanTarget{plan.name}};
  }
  auto target = model::services::plans::validate_plan_target(state, argument);
  if (!target) return invalid_params(without_error_prefix(target.error().message));
  return std::move(*target);
}

ToolResult creation_result(const model::services::issues::CreatedIssue& created, std::string_view key,
                           std::string_view status, const std::vector<std::string>& stripped, Priority priority) {
  Json result = model::services::issues::created_issue_json(created);
  if (!result.is_object()) return result;
  Json mutation = Json::object();
  mutation["id"] = std::string(key);
  mutation["status"] = std::string(status);
  result["mutation"] = std::move(mutation);
  if (!stripped.empty()) result["stripped_labels"] = string_array(stripped);
  if (priority == Priority::Absent) {
    Json urgency = Json::object();
    urgency["status"] = "not_set";
    urgency["guidance"] = std::string(kUrgencyGuidance);
    result["urgency_assessment"] = std::move(urgency);
  }
  return result;
}

namespace commands = model::commands;

struct ParsedFiling {
  commands::IssueFiling filing;
  ScopeFields scope;
  model::records::IssueShapeFacts facts;
  bool routine_requested = false;
};

// The Scope Contract fields, decisions, blockers, shape facts and labels of
// one issue to file. "routine" never comes from a caller: it is derived from
// the shape facts once the other labels are split.
ToolExpected<ParsedFiling> read_filing(const Json& fields, const std::string& title, const std::string& category) {
  ParsedFiling parsed;
  auto scope = read_scope_fields(fields);
  if (!scope) return std::unexpected(scope.error());
  auto decisions = required_list_arg(fields, "decisions");
  if (!decisions) return std::unexpected(decisions.error());
  auto depends_on = required_list_arg(fields, "depends_on");
  if (!depends_on) return std::unexpected(depends_on.error());
  auto facts = parse_shape_facts(fields);
  if (!facts) return std::unexpected(facts.error());
  parsed.scope = std::move(*scope);
  parsed.facts = *facts;
  commands::IssueFiling& filing = parsed.filing;
  filing.title = title;
  filing.category = category;
  filing.description = parsed.scope.contract();
  filing.decision_refs = parse_none_list(std::move(*decisions));
  filing.depends_on = parse_none_list(std::move(*depends_on));
  filing.labels = string_list_arg(fields, "labels").value_or(std::vector<std::string>{});
  parsed.routine_requested = has_routine_label(filing.labels);
  model::services::issues::remove_routine_label(filing.labels);
  filing.settle_labels = [facts = parsed.facts, requested = parsed.routine_requested](
                             std::vector<std::string>& known, std::vector<std::string>& stripped) {
    apply_routine_label(known, stripped, facts, requested);
  };
  return parsed;
}

// The store a filing opened, kept in `workspace`; a store that cannot be
// loaded leaves its refusal in `load_error`.
core::Result<std::reference_wrapper<model::workspace::Workspace>> opened_into(
    ToolExpected<model::workspace::Workspace> loaded, std::optional<ToolError>& load_error,
    std::optional<model::workspace::Workspace>& workspace) {
  if (!loaded) {
    load_error = loaded.error();
    return core::fail(load_error->message);
  }
  workspace = std::move(*loaded);
  return std::ref(*workspace);
}

// Opens the call's whole store into `workspace` (see opened_into).
std::function<core::Result<std::reference_wrapper<model::workspace::Workspace>>()> call_store_opener(
    const std::filesystem::path& root, std::optional<ToolError>& load_error,
    std::optional<model::workspace::Workspace>& workspace) {
  return [&root, &load_error, &workspace] { return opened_into(load_call_workspace(root), load_error, workspace); };
}

// The refusal of a filing or decomposition as the call's error.
ToolError filing_error(const commands::FilingRefusal& refusal, const std::optional<ToolError>& load_error,
                       const std::function<std::string(const std::vector<std::string>& missing)>& incomplete) {
  switch (refusal.failure) {
    case commands::FilingFailure::Refused: {
      const commands::FilingViolation& first = refusal.violations.front();
      if (first.check == commands::FilingCheck::EmptyContract ||
          first.check == commands::FilingCheck::IncompleteContract)
        return invalid_params(incomplete(first.missing_fields)).error();
      if (first.check == commands::FilingCheck::Labels) return model_error(first.error);
      std::vector<FieldViolation> violations;
      for (const auto& v : refusal.violations) {
        violations.push_back(v.violation);
        if (v.check == commands::FilingCheck::PlanTarget)
          violations.back() = {"plan", without_error_prefix(v.error.message), {}, {}, {}};
      }
      return validation_failed_error(violations);
    }
    case commands::FilingFailure::LoadFailed:
      return load_error ? *load_error : model_error(refusal.error);
    case commands::FilingFailure::SaveFailed:
      return save_failed_error(refusal.error.text());
    default:
      return model_error(refusal.error);
  }
}

}  // namespace

ToolResult handle_kavel_new(const ToolCall& call) {
  const Json& arguments = call.arguments;
  auto title = required_string_arg(arguments, "title");
  if (!title) return std::unexpected(title.error());
  auto plan = required_string_arg(arguments, "plan");
  if (!plan) return std::unexpected(plan.error());
  const std::string category = category_arg(arguments);
  auto parsed = read_filing(arguments, *title, category);
  if (!parsed) return std::unexpected(parsed.error());
  commands::IssueFiling& filing = parsed->filing;
  const model::records::IssueShapeFacts& facts = parsed->facts;
  const bool routine_requested = parsed->routine_requested;
  const auto files = string_list_arg(arguments, "files").value_or(std::vector<std::string>{});
  const std::string key =
      optional_string_arg(arguments, "mutation_id")
          .value_or(fingerprint(*title, category, *plan, parsed->scope, filing.decision_refs, filing.depends_on, facts));
  filing.annotate = [&](model::records::WorkspaceIssue& issue) {
    if (!files.empty()) issue.files = files;
    shape_fact_fields(issue, facts);
    set_mutation_key(issue, key);
  };

  // Each attempt takes the issues the filing reads out of the owner's store;
  // a replay of this very call is recognised by its key in the whole store
  // they were taken from, and enrolled once more.
  std::optional<ToolError> load_error;
  std::optional<model::workspace::Workspace> workspace;
  std::shared_ptr<const model::workspace::Workspace> whole;
  commands::FileIssueOptions options;
  options.open = [&](const model::store::IssueSelection& selection) {
    return opened_into(load_call_workspace_for(call.root, selection, &whole), load_error, workspace);
  };
  options.store_record_first = false;
  options.every_violation = true;
  options.check_sizes = true;
  // The issue and its enrolment in an existing plan are one store write. A
  // plan the filing makes is made after the save, on the plans as they are
  // then (see enrol_target below).
  options.new_plan_after_save = true;
  options.replay = [&](const model::workspace::Workspace& opened) {
    auto found = find_issue_by_mutation_id(whole ? whole->issues : opened.issues, key);
    // Let go of the whole store before the save: the owner moves a store no
    // one else holds on to the saved one instead of copying it.
    whole.reset();
    return found;
  };
  // The first attempt's target may name a plan it creates; a rerun after
  // another writer made that plan enrols into it.
  options.enrol_target = [&](const model::services::plans::PlanState& state,
                             const std::optional<model::services::plans::PlanTarget>& checked)
      -> core::Result<model::services::plans::PlanTarget> {
    auto chosen = replay_plan_target(state, *plan);
    if (!chosen) return core::fail(chosen.error().message);
    if (!checked || std::holds_alternative<model::services::plans::ExistingPlanTarget>(*chosen))
      return std::move(*chosen);
    return *checked;
  };
  auto filed = commands::file_issue(call.root, filing, *plan, options);
  if (!filed) {
    const commands::FilingRefusal& refusal = filed.error();
    if (refusal.failure == commands::FilingFailure::EnrolFailed) {
      if (refusal.replayed) return std::unexpected(plan_enrollment_error(refusal.error.text()));
      return std::unexpected(after_write(plan_enrollment_error(refusal.error.text()),
                                         "the issue " + refusal.kept.front().id +
                                             " (retry with the same mutation_id to enrol it)"));
    }
    return std::unexpected(filing_error(refusal, load_error, [](const std::vector<std::string>& missing) {
      return "assembled Scope Contract is incomplete (missing: " + core::join(missing, ", ") + ")";
    }));
  }
  if (filed->replayed) return creation_result(filed->created, key, "already_created", {}, Priority::Unchecked);

  auto result = creation_result(filed->created, key, "created", filed->stripped,
                                model::services::plans::has_priority_label(filed->labels) ? Priority::Present
                                                                                          : Priority::Absent);
  if (!result) return result;
  attach_guidance(*result, kFiledGuidance);
  if (routine_requested && result->is_object())
    (*result)["routine_label_guidance"] = std::string(kRoutineLabelGuidance);
  return result;
}

ToolResult handle_kavel_decompose(const ToolCall& call) {
  const Json& arguments = call.arguments;
  auto parent = required_string_arg(arguments, "parent");
  if (!parent) return std::unexpected(parent.error());
  const Json* children = nullptr;
  if (auto it = arguments.find("children"); it != arguments.end() && it->is_array() && !it->empty())
    children = &*it;
  const auto links = string_list_arg(arguments, "link").value_or(std::vector<std::string>{});
  if (children == nullptr && links.empty()) return std::unexpected(decompose_requires_children_error());

  commands::DecomposeRequest request;
  request.parent = *parent;
  request.links = links;
  bool routine_requested = false;
  if (children != nullptr) {
    for (const Json& child : *children) {
      const Json& fields = child.is_object() ? child : Json::object();
      auto title = required_string_arg(fields, "title");
      if (!title) return std::unexpected(title.error());
      std::string category = kDefaultIssueCategory.data();
      if (auto c = fields.find("category"); c != fields.end() && c->is_string()) {
        std::string_view trimmed = core::trim_unicode_whitespace(c->get_ref<const std::string&>());
        if (!trimmed.empty()) category = std::string(trimmed);
      }
      auto parsed = read_filing(fields, *title, category);
      if (!parsed) return std::unexpected(parsed.error());
      routine_requested = routine_requested || parsed->routine_requested;
      parsed->filing.annotate = [facts = parsed->facts](model::records::WorkspaceIssue& issue) {
        shape_fact_fields(issue, facts);
      };
      request.children.push_back(std::move(parsed->filing));
    }
  }

  std::optional<ToolError> load_error;
  std::optional<model::workspace::Workspace> workspace;
  commands::DecomposeOptions options;
  options.open = call_store_opener(call.root, load_error, workspace);
  auto outcome = commands::decompose_issue(call.root, request, options);
  if (!outcome) {
    const commands::FilingRefusal& refusal = outcome.error();
    const std::string& child_title =
        refusal.child < request.children.size() ? request.children[refusal.child].title : request.parent;
    return std::unexpected(filing_error(refusal, load_error, [&](const std::vector<std::string>& missing) {
      return "child '" + child_title + "' Scope Contract is incomplete (missing: " + core::join(missing, ", ") + ")";
    }));
  }
  if (outcome->unenrolled) {
    std::vector<std::string> ids;
    for (const auto& child : outcome->decomposed->children) ids.push_back(child.id);
    return std::unexpected(after_write(plan_enrollment_error(outcome->unenrolled->text()),
                                       "the new children " + core::join(ids, ", ")));
  }

  Json result;
  if (outcome->decomposed) {
    result = model::services::issues::decompose_result_json(*outcome->decomposed);
    if (outcome->linked && result.is_object())
      result["linked"] = model::services::issues::decompose_link_result_json(*outcome->linked);
  } else {
    result = model::services::issues::decompose_link_result_json(*outcome->linked);
  }
  attach_guidance(result, kDecomposeGuidance);
  if (!outcome->stripped.empty() && result.is_object()) result["stripped_labels"] = string_array(outcome->stripped);
  if (routine_requested && result.is_object()) result["routine_label_guidance"] = std::string(kRoutineLabelGuidance);
  return result;
}

}  // namespace mcp
