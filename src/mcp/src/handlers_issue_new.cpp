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

// Adds the issue to the target plan (a no-op when it is there), once more
// on a fresh load when another writer changed the plans meanwhile.
core::Status enrol(
    const std::filesystem::path& root, std::string_view issue_id,
    const std::function<core::Result<model::services::plans::PlanTarget>(const model::services::plans::PlanState&)>&
        target) {
  return model::workspace::retry_lost_save_race([&]() -> core::Status {
    CORE_TRY_ASSIGN(state, model::services::plans::load_plan_state_checked(root));
    CORE_TRY_ASSIGN(chosen, target(state));
    CORE_TRY(
        model::services::plans::resolve_new_issue_plan(state, chosen, issue_id, model::services::plans::now_millis()));
    return model::services::plans::save_plan_state(state, root);
  });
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

struct LabelOutcome {
  std::vector<std::string> known;
  std::vector<std::string> stripped;
  bool routine_requested = false;
};

ToolExpected<LabelOutcome> split_labels(const model::records::LabelRegistry& catalog, std::vector<std::string> labels,
                                        const model::records::IssueShapeFacts& facts) {
  LabelOutcome outcome;
  outcome.routine_requested = has_routine_label(labels);
  model::services::issues::remove_routine_label(labels);
  auto split = model::services::issues::check_labels(catalog, labels);
  if (!split) return refuse(split.error());
  outcome.known = std::move(split->registered);
  outcome.stripped = std::move(split->unknown);
  apply_routine_label(outcome.known, outcome.stripped, facts, outcome.routine_requested);
  return outcome;
}

}  // namespace

ToolResult handle_kavel_new(const ToolCall& call) {
  const Json& arguments = call.arguments;
  auto title = required_string_arg(arguments, "title");
  if (!title) return std::unexpected(title.error());
  auto plan = required_string_arg(arguments, "plan");
  if (!plan) return std::unexpected(plan.error());
  auto scope = read_scope_fields(arguments);
  if (!scope) return std::unexpected(scope.error());
  const std::string category = category_arg(arguments);
  auto decisions = required_list_arg(arguments, "decisions");
  if (!decisions) return std::unexpected(decisions.error());
  auto depends_on = required_list_arg(arguments, "depends_on");
  if (!depends_on) return std::unexpected(depends_on.error());
  const auto decision_refs = parse_none_list(std::move(*decisions));
  const auto blockers = parse_none_list(std::move(*depends_on));
  const auto files = string_list_arg(arguments, "files").value_or(std::vector<std::string>{});
  auto facts = parse_shape_facts(arguments);
  if (!facts) return std::unexpected(facts.error());
  auto labels = split_labels(label_catalog(call.root), string_list_arg(arguments, "labels").value_or(std::vector<std::string>{}), *facts);
  if (!labels) return std::unexpected(labels.error());
  const bool prioritised = model::services::plans::has_priority_label(labels->known);
  const std::string key = optional_string_arg(arguments, "mutation_id")
                              .value_or(fingerprint(*title, category, *plan, *scope, decision_refs, blockers, *facts));
  const std::string contract = scope->contract();
  if (auto missing = model::services::issues::missing_scope_fields(contract); !missing.empty())
    return invalid_params("assembled Scope Contract is incomplete (missing: " + core::join(missing, ", ") + ")");

  // Load, check, file and save as one attempt: a writer that took the
  // chosen id first makes it run again on a fresh load (where a replay of
  // this very call is recognised by its key).
  std::optional<model::services::plans::PlanTarget> target;
  std::optional<model::services::issues::CreatedIssue> replayed;
  std::optional<ToolError> refusal;
  auto filed = model::workspace::retry_lost_save_race([&]() -> core::Result<model::services::issues::CreatedIssue> {
    refusal.reset();
    auto workspace = load_call_workspace(call.root);
    if (!workspace) {
      refusal = workspace.error();
      return core::fail(refusal->message);
    }
    const auto state = model::services::plans::load_plan_state(call.root);
    if (auto existing = find_issue_by_mutation_id(workspace->issues, key)) {
      replayed = *existing;
      return *existing;
    }
    std::vector<FieldViolation> violations;
    if (auto v = model::services::issues::check_title_length(*title)) violations.push_back(*v);
    for (auto& v : model::services::issues::check_contract_sizes(contract, model::services::issues::SCOPE_FIELDS))
      violations.push_back(std::move(v));
    auto checked_target = model::services::plans::validate_plan_target(state, *plan);
    if (!checked_target)
      violations.push_back({"plan", without_error_prefix(checked_target.error().message), {}, {}, {}});
    for (const auto& ref : decision_refs)
      if (auto r = model::services::issues::validate_decision_refs(*workspace, {ref}); !r)
        violations.push_back({"decisions", r.error().text(), {}, {}, {}});
    for (const auto& ref : blockers)
      if (auto r = model::services::issues::validate_issue_refs(*workspace, "", "depends_on", {ref}); !r)
        violations.push_back({"depends_on", r.error().text(), {}, {}, {}});
    if (!violations.empty()) {
      refusal = validation_failed_error(violations);
      return core::fail(refusal->message);
    }
    target = *checked_target;
    model::services::issues::NewIssueRequest request;
    request.title = *title;
    request.category = category;
    request.labels = labels->known;
    request.description = contract;
    request.document = "issues-active.md";
    request.status = model::records::IssueStatus::Backlog;
    CORE_TRY_ASSIGN(created, model::services::issues::create_issue(*workspace, request, decision_refs, blockers));
    if (auto* issue = find_issue(workspace->issues, created.id)) {
      if (!files.empty()) issue->files = files;
      shape_fact_fields(*issue, *facts);
      set_mutation_key(*issue, key);
    }
    if (auto saved = model::workspace::save_workspace(*workspace); !saved) {
      if (model::workspace::lost_save_race(saved.error())) return std::unexpected(saved.error());
      refusal = save_failed_error(saved.error().text());
      return core::fail(refusal->message);
    }
    return created;
  });
  if (!filed) return std::unexpected(refusal ? *refusal : model_error(filed.error()));

  if (replayed) {
    auto enrolled = enrol(call.root, replayed->id, [&](const model::services::plans::PlanState& state) {
      auto chosen = replay_plan_target(state, *plan);
      if (!chosen) return core::Result<model::services::plans::PlanTarget>(core::fail(chosen.error().message));
      return core::Result<model::services::plans::PlanTarget>(std::move(*chosen));
    });
    if (!enrolled) return std::unexpected(plan_enrollment_error(enrolled.error().text()));
    return creation_result(*replayed, key, "already_created", {}, Priority::Unchecked);
  }

  const model::services::issues::CreatedIssue& created = *filed;
  // The first attempt's target may name a plan it creates; a rerun after
  // another writer made that plan enrols into it.
  auto enrolled = enrol(call.root, created.id, [&](const model::services::plans::PlanState& state) {
    auto chosen = replay_plan_target(state, *plan);
    if (!chosen) return core::Result<model::services::plans::PlanTarget>(core::fail(chosen.error().message));
    if (std::holds_alternative<model::services::plans::ExistingPlanTarget>(*chosen))
      return core::Result<model::services::plans::PlanTarget>(std::move(*chosen));
    return core::Result<model::services::plans::PlanTarget>(*target);
  });
  if (!enrolled)
    return std::unexpected(after_write(plan_enrollment_error(enrolled.error().text()),
                                       "the issue " + created.id + " (retry with the same mutation_id to enrol it)"));

  auto result = creation_result(created, key, "created", labels->stripped,
                                prioritised ? Priority::Present : Priority::Absent);
  if (!result) return result;
  attach_guidance(*result, kFiledGuidance);
  if (labels->routine_requested && result->is_object())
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

  auto workspace = load_call_workspace(call.root);
  if (!workspace) return std::unexpected(workspace.error());
  const auto catalog = label_catalog(call.root);

  std::vector<model::services::issues::ChildRequest> requests;
  std::vector<model::records::IssueShapeFacts> child_facts;
  std::vector<std::string> stripped;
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
      auto scope = read_scope_fields(fields);
      if (!scope) return std::unexpected(scope.error());
      auto decisions = required_list_arg(fields, "decisions");
      if (!decisions) return std::unexpected(decisions.error());
      auto depends_on = required_list_arg(fields, "depends_on");
      if (!depends_on) return std::unexpected(depends_on.error());
      auto facts = parse_shape_facts(fields);
      if (!facts) return std::unexpected(facts.error());
      auto labels = split_labels(catalog, string_list_arg(fields, "labels").value_or(std::vector<std::string>{}), *facts);
      if (!labels) return std::unexpected(labels.error());
      stripped.insert(stripped.end(), labels->stripped.begin(), labels->stripped.end());
      routine_requested = routine_requested || labels->routine_requested;
      const std::string contract = scope->contract();
      if (auto missing = model::services::issues::missing_scope_fields(contract); !missing.empty())
        return invalid_params("child '" + *title + "' Scope Contract is incomplete (missing: " +
                              core::join(missing, ", ") + ")");
      model::services::issues::ChildRequest request;
      request.decision_refs = parse_none_list(std::move(*decisions));
      request.depends_on = parse_none_list(std::move(*depends_on));
      if (auto r = model::services::issues::validate_decision_refs(*workspace, request.decision_refs); !r)
        return refuse(r.error());
      if (auto r = model::services::issues::validate_issue_refs(*workspace, "", "depends_on", request.depends_on); !r)
        return refuse(r.error());
      request.request.title = *title;
      request.request.category = category;
      request.request.labels = std::move(labels->known);
      request.request.description = contract;
      request.request.document = "issues-active.md";
      request.request.status = model::records::IssueStatus::Backlog;
      requests.push_back(std::move(request));
      child_facts.push_back(*facts);
    }
  }

  std::optional<model::services::issues::DecomposeResult> decomposed;
  if (!requests.empty()) {
    const auto plans = model::workspace::load_plan_state(call.root).named_plans.plans;
    auto outcome = model::services::issues::decompose(*workspace, plans, *parent, requests);
    if (!outcome) return refuse(outcome.error());
    for (std::size_t i = 0; i < outcome->children.size() && i < child_facts.size(); ++i)
      if (auto* issue = find_issue(workspace->issues, outcome->children[i].id))
        shape_fact_fields(*issue, child_facts[i]);
    decomposed = std::move(*outcome);
  }
  std::optional<model::services::issues::LinkDecompositionResult> linked;
  if (!links.empty()) {
    auto outcome = model::services::issues::link_decomposition(workspace->issues, *parent, links);
    if (!outcome) return refuse(outcome.error());
    linked = std::move(*outcome);
  }
  if (auto saved = model::workspace::save_workspace(*workspace); !saved)
    return std::unexpected(save_failed_error(saved.error().text()));

  if (decomposed && decomposed->inherited_plan_id) {
    std::vector<std::string> ids;
    for (const auto& child : decomposed->children) ids.push_back(child.id);
    auto enrolled = model::workspace::retry_lost_save_race([&]() -> core::Status {
      auto state = model::services::plans::load_plan_state(call.root);
      const model::services::plans::PlanTarget target{
          model::services::plans::ExistingPlanTarget{*decomposed->inherited_plan_id}};
      for (const auto& id : ids)
        CORE_TRY(
            model::services::plans::resolve_new_issue_plan(state, target, id, model::services::plans::now_millis()));
      return model::services::plans::save_plan_state(state, call.root);
    });
    if (!enrolled)
      return std::unexpected(after_write(plan_enrollment_error(enrolled.error().text()),
                                         "the new children " + core::join(ids, ", ")));
  }

  Json result;
  if (decomposed) {
    result = model::services::issues::decompose_result_json(*decomposed);
    if (linked && result.is_object()) result["linked"] = model::services::issues::decompose_link_result_json(*linked);
  } else {
    result = model::services::issues::decompose_link_result_json(*linked);
  }
  attach_guidance(result, kDecomposeGuidance);
  if (!stripped.empty() && result.is_object()) result["stripped_labels"] = string_array(stripped);
  if (routine_requested && result.is_object()) result["routine_label_guidance"] = std::string(kRoutineLabelGuidance);
  return result;
}

}  // namespace mcp
