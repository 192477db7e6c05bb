/*
 * Reads tool arguments out of JSON, turns errors into refusals and adds derived data to issues and
 * results. A missing or wrongly typed optional argument counts as not given, while an unknown
 * shape word is refused. Shape facts flow one way: parse_shape_facts reads them, shape_fact_fields
 * stores them on the issue, and shape_facts_are_routine tells apply_routine_label whether to add
 * the label. No state is kept between calls; only the path overload of attach_governing_decisions
 * loads a workspace itself.
 */
#include "support.hpp"

#include <algorithm>
#include <array>

#include "core/utf8.hpp"
#include "mcp/workspace.hpp"
#include "model/render/service_view.hpp"
#include "model/services/decisions/adr.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/store/store_io.hpp"

namespace mcp {

namespace {

// Ties one argument name to its two words and to the optional member it fills, so read_axis can
// serve four enum types. Word order matters: `first` is stored as value 0 of Shape and `second` as
// value 1.
template <class Shape>
struct Axis {
  std::string_view key;
  std::string_view first;
  std::string_view second;
  std::optional<Shape> model::records::IssueShapeFacts::*slot;
};

template <class Shape>
ToolExpected<void> read_axis(const Json& arguments, const Axis<Shape>& axis, model::records::IssueShapeFacts& facts) {
  if (!arguments.is_object()) return {};
  auto it = arguments.find(axis.key);
  if (it == arguments.end() || !it->is_string()) return {};
  std::string_view word = core::trim_unicode_whitespace(it->template get_ref<const std::string&>());
  if (word.empty()) return {};
  if (word == axis.first) facts.*axis.slot = static_cast<Shape>(0);
  else if (word == axis.second) facts.*axis.slot = static_cast<Shape>(1);
  else
    return invalid_params("invalid " + std::string(axis.key) + " shape fact '" + std::string(word) +
                          "'; expected one of: " + std::string(axis.first) + ", " + std::string(axis.second));
  return {};
}

}  // namespace

ToolError model_error(const core::Error& error) {
  return ToolError{kInvalidParams, error.text(), std::nullopt, false};
}

// The refusal is taken by value and extended, so its code and original text survive with the note
// appended.
ToolError after_write(ToolError error, std::string_view kept) {
  error.message += " (" + std::string(kept) +
                   " was already saved and stays; it is committed to refs/kavel/store and published with this "
                   "answer, so do not redo that part)";
  error.wrote = true;
  return error;
}

// The first bad word ends the call, and facts gathered before it are dropped. {"scope":"open"}
// sets scope alone; {"scope":"Open"} is refused.
ToolExpected<model::records::IssueShapeFacts> parse_shape_facts(const Json& arguments) {
  model::records::IssueShapeFacts facts;
  using model::records::IssueShapeFacts;
  if (auto r = read_axis(
          arguments,
          Axis<model::records::ExecutionShape>{"execution", "mechanical", "reasoning", &IssueShapeFacts::execution},
          facts);
      !r)
    return std::unexpected(r.error());
  if (auto r = read_axis(arguments,
                         Axis<model::records::ScopeShape>{"scope", "closed", "open", &IssueShapeFacts::scope}, facts);
      !r)
    return std::unexpected(r.error());
  if (auto r = read_axis(arguments,
                         Axis<model::records::AcceptanceShape>{"acceptance", "decisive", "review_needed",
                                                               &IssueShapeFacts::acceptance},
                         facts);
      !r)
    return std::unexpected(r.error());
  if (auto r = read_axis(
          arguments, Axis<model::records::RiskShape>{"risk", "ordinary", "protected", &IssueShapeFacts::risk}, facts);
      !r)
    return std::unexpected(r.error());
  return facts;
}

void shape_fact_fields(model::records::WorkspaceIssue& issue, const model::records::IssueShapeFacts& facts) {
  // Old pairs go first, so an axis that is now unset loses its field and a second call does not
  // append duplicates.
  model::services::issues::clear_shape_pairs(issue.extra_fields);
  if (facts.execution)
    issue.extra_fields.emplace_back(model::records::kShapeExecutionField, model::records::shape_text(*facts.execution));
  if (facts.scope)
    issue.extra_fields.emplace_back(model::records::kShapeScopeField, model::records::shape_text(*facts.scope));
  if (facts.acceptance)
    issue.extra_fields.emplace_back(model::records::kShapeAcceptanceField,
                                    model::records::shape_text(*facts.acceptance));
  if (facts.risk)
    issue.extra_fields.emplace_back(model::records::kShapeRiskField, model::records::shape_text(*facts.risk));
}

bool shape_facts_are_routine(const model::records::IssueShapeFacts& facts) {
  // An empty optional never equals a value, so one unset axis is enough to make this false.
  return facts.execution == model::records::ExecutionShape::Mechanical &&
         facts.scope == model::records::ScopeShape::Closed &&
         facts.acceptance == model::records::AcceptanceShape::Decisive &&
         facts.risk == model::records::RiskShape::Ordinary;
}

void apply_routine_label(std::vector<std::string>& known, std::vector<std::string>& stripped,
                         const model::records::IssueShapeFacts& facts, bool requested) {
  // Removal runs before the append below, so the label asked for without routine facts is gone,
  // and with them it appears once. A request backed by routine facts leaves it in both lists.
  model::services::issues::remove_routine_label(known);
  if (requested && std::ranges::find(stripped, model::services::issues::kRoutineLabel) == stripped.end())
    stripped.emplace_back(model::services::issues::kRoutineLabel);
  if (shape_facts_are_routine(facts)) known.emplace_back(model::services::issues::kRoutineLabel);
}

std::string contract_section_text(std::string_view text, std::string_view label) {
  const std::string marker = "**" + std::string(label) + ":**";
  const auto at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + marker.size());
  // With label "Why" and text "**Why:** a\n**Next:** b", `rest` is " a\n**Next:** b", the cut
  // falls at 2 and "a" is returned. A bold line inside the body ends the section too; without one
  // it runs to the end of the text.
  if (auto end = rest.find("\n**"); end != std::string_view::npos) rest = rest.substr(0, end);
  return std::string(core::trim_unicode_whitespace(rest));
}

ToolResult attach_governing_decisions(const std::filesystem::path& root, Json result, std::string_view id) {
  if (!result.is_object()) return result;
  // A failed load returns its error in place of the result. `shared` stays in scope past the last
  // use of the raw pointer taken from it.
  auto shared = read_call_workspace(root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  attach_governing_decisions(*workspace, result, id);
  return result;
}

void attach_governing_decisions(const model::workspace::Workspace& workspace, Json& result, std::string_view id) {
  if (!result.is_object()) return;
  std::vector<model::services::decisions::GoverningDecision> governing;
  if (const auto* issue = find_issue(workspace.issues, id)) {
    governing = model::services::decisions::governing_decisions_for(workspace.decisions, *issue);
  } else {
    for (const auto* decision : model::services::decisions::active_accepted_decisions(workspace.decisions))
      governing.push_back(model::services::decisions::governing_headline(*decision));
  }
  Json list = Json::array();
  for (const auto& decision : governing) list.push_back(model::render::governing_decision_headline_json(decision));
  // Assigning replaces an earlier value under this key, and no decisions gives an empty array, not
  // a missing key.
  result["governing_decisions"] = std::move(list);
}

bool true_arg(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return false;
  auto it = arguments.find(key);
  return it != arguments.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::uint64_t> unsigned_arg(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A 5 held as a signed integer is accepted here; -1 and 5.0 give none. The sign test has to
  // precede the cast, which would turn -1 into 18446744073709551615.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

Json string_array(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace mcp
