// Input schemas of the issue tools: reading, filing, editing, resolving,
// retiring and the lifecycle verbs.
#include <string>

#include "mcp/schemas.hpp"
#include "model/services/issues/contract.hpp"
#include "schema_parts.hpp"

namespace mcp {

using namespace schema;

namespace {

// Shared by `schema_kavel_new` and the child schema of `schema_kavel_decompose`, so both describe
// the prefix alike.
constexpr std::string_view kCategoryText = "Id prefix, e.g. fix, cli (default iss)";

// The number comes from the issue contract's constant, so the text follows a changed limit. It is
// description only: no `maxLength` is set, and a longer title still fits the schema.
std::string title_text() {
  return "Issue title; maximum " + std::to_string(model::services::issues::kTitleCharLimit) + " characters.";
}

// An empty description selects the overload that writes no `description` member, instead of one
// holding an empty string. `schema_kavel_new` explains each fact; the decompose and edit schemas
// pass the words alone.
Json shape_fact_choice(std::span<const std::string_view> words, std::string_view description = {}) {
  return description.empty() ? choice(words) : choice(words, description);
}

// Makes `[]` invalid without making the list itself mandatory; that still depends on the
// `required` names of the enclosing object. So `link` may be left out of a decompose call but not
// sent empty, while `files` of a hotfix must be present with at least one entry.
Json with_min_items(Json list) {
  list["minItems"] = 1;
  return list;
}

}  // namespace

// An empty property map in a closed frame admits only `{}`. `with_root_property` later adds
// `root`, which is then the one member a call may carry.
Json schema_no_arguments() { return object_without_required(Json::object()); }

// The outer braces form the property map and each inner pair is a member name with its schema. The
// second argument repeats the names that must be present, here just `id`.
Json schema_issue_id() { return object({{"id", text("Issue id, e.g. MCP-03")}}, {"id"}); }

// Nothing is required, so `{}` is a valid call and each filter is optional. The default and
// maximum of `limit` are given in its description only; the property carries no `minimum` or
// `maximum`.
Json schema_kavel_list() {
  return object_without_required({
      {"status", text("Filter by status: active, backlog, done")},
      {"label", text("Filter by label (issue must carry it)")},
      {"prefix", text("Filter by id category prefix, e.g. FIX, MCP")},
      {"text", text("Substring filter over id/title/description/labels")},
      {"recorded_after", text("Only issues recorded on/after this ISO date (YYYY-MM-DD)")},
      {"recorded_before", text("Only issues recorded on/before this ISO date (YYYY-MM-DD)")},
      {"compact", flag("Return a bounded, paginated projection (id/title/status/recorded_at/plan/labels) instead "
                       "of full records — use this to audit a large store without truncation")},
      {"limit", typed("integer", "Max compact rows to return (default 200, max 1000)")},
      {"offset", typed("integer", "Compact-mode pagination offset (default 0)")},
  });
}

Json schema_kavel_new() {
  // One text serves the four contract fields. It names both the limit per field and the limit of
  // the assembled contract, since four fields that each fit can still be too long together.
  const std::string contract_text = "Scope Contract field; maximum " +
                                    std::to_string(model::services::issues::kContractFieldCharLimit) +
                                    " characters (assembled contract maximum " +
                                    std::to_string(model::services::issues::kContractCharLimit) + " characters).";
  // The names in the second list must match keys of the first by hand. `decisions` and
  // `depends_on` are required although they may be empty: the caller has to send `[]` to state
  // that nothing applies, and cannot just leave them out. The four shape facts, `category`,
  // `labels`, `files` and `mutation_id` stay optional.
  return object(
      {
          {"title", text(title_text())},
          {"mutation_id", text("Optional idempotency key for retrying a timed-out kavel_new call")},
          {"category", text(kCategoryText)},
          {"plan", text("Existing plan name, or new:\"<name>\" (DEC-55)")},
          {"concrete_change", text(contract_text)},
          {"main_surface", text(contract_text)},
          {"proof_of_done", text(contract_text)},
          {"out_of_scope", text(contract_text)},
          {"decisions", string_list("Governing DEC ids; [] asserts none constrains it (ADR-02)")},
          {"depends_on", string_list("Blocking issue ids; [] asserts none blocks it (DEC-43)")},
          {"labels",
           string_list("Optional canonical labels, max 5; unknown labels are stripped with a warning. `routine` is "
                       "derived from shape facts and cannot be set directly (DEC-105). Assess urgency by cost "
                       "*direction* if ignored (not magnitude/frequency): if left alone, does the cost keep rising? "
                       "yes → urgent (cross-plan interrupt). Static papercuts that never grow are not urgent. "
                       "important = high value with flat cost of delay; mid = normal; later = deferred; shelved = "
                       "retained knowledge excluded from next work. Choose one urgency tier, or intentionally leave "
                       "unlabeled (DEC-90).")},
          {"execution", shape_fact_choice(kExecutionWords, "DEC-105: concrete recipe leaving only ordinary local "
                                                           "adjustments, else reasoning")},
          {"scope", shape_fact_choice(kScopeWords,
                                      "DEC-105: a deterministic enumerator finds the complete work set, else open")},
          {"acceptance", shape_fact_choice(kAcceptanceWords, "DEC-105: stated checks suffice without smarter diff "
                                                             "review, else review_needed")},
          {"risk", shape_fact_choice(kRiskWords,
                                     "DEC-105: local, reversible, and outside protected areas, else protected")},
          {"files", string_list("Optional source files this issue touches — matches kavel_edit (MCP-50)")},
      },
      {"title", "plan", "concrete_change", "main_surface", "proof_of_done", "out_of_scope", "decisions",
       "depends_on"});
}

Json schema_kavel_decompose() {
  // A child has no `plan` property because it inherits the parent's. As the frame is closed, a
  // child that names a plan violates the schema, and so does one with `files` or `mutation_id`.
  // The contract fields are required just as for a new issue.
  Json child = object(
      {
          {"title", text()},
          {"category", text(kCategoryText)},
          {"concrete_change", text()},
          {"main_surface", text()},
          {"proof_of_done", text()},
          {"out_of_scope", text()},
          {"decisions", string_list()},
          {"depends_on", string_list()},
          {"labels", string_list("Optional per-child canonical labels (FEAT-17 / DEC-25). Not inherited from the "
                                 "parent. Unknown labels are stripped with a note; max 5. `routine` is derived from "
                                 "shape facts and cannot be set directly.")},
          {"execution", shape_fact_choice(kExecutionWords)},
          {"scope", shape_fact_choice(kScopeWords)},
          {"acceptance", shape_fact_choice(kAcceptanceWords)},
          {"risk", shape_fact_choice(kRiskWords)},
      },
      {"title", "concrete_change", "main_surface", "proof_of_done", "out_of_scope", "decisions", "depends_on"});
  Json children = typed("array", "One or more child issues to carve from the parent; each inherits the parent's plan.");
  // `items` applies the child schema to every element, so one malformed child invalidates the
  // whole call.
  children["items"] = std::move(child);
  children["minItems"] = 1;
  // Only `parent` is required, since a call may carve new children, attach existing issues through
  // `link`, or do both. An empty array is ruled out for either list.
  return object(
      {
          {"parent", text("Id of the parent issue to split (DEC-61)")},
          {"children", std::move(children)},
          {"link", with_min_items(string_list("Existing issue ids to attach as children under parent (FIX-87 / "
                                              "DEC-61). Writes both directions atomically; rejects cycles, "
                                              "self-links, and unknown ids."))},
      },
      {"parent"});
}

Json schema_kavel_resolve() {
  // One schema value serves both `reviewer` and `verdict`; it is passed by copy, so it must be
  // complete before the object is built.
  Json review_text = text();
  review_text["minLength"] = 1;
  review_text["maxLength"] = 300;
  // The class excludes the characters that would break the persisted line: `approved` matches,
  // `approved; minor` does not. The doubled backslashes are C++ escapes, so the schema holds `\r`
  // and `\n` for the regex engine to read.
  review_text["pattern"] = "^[^;\\r\\n]+$";
  Json findings = typed("integer");
  // Zero is valid and records a review that led to no fixes; a negative count is not.
  findings["minimum"] = 0;
  // All three members are required once `review` is given, while `review` itself is absent from
  // the outer required list. Evidence is therefore either complete or left out.
  Json review = object({{"reviewer", review_text}, {"verdict", review_text}, {"findings_fixed", std::move(findings)}},
                       {"reviewer", "verdict", "findings_fixed"});
  // Set afterwards because `object` takes no description.
  review["description"] =
      "Optional advisory independent-review evidence; never a completion gate. Text values are non-empty and cannot "
      "contain semicolons or newlines because the persisted line uses semicolon-delimited key/value pairs.";
  return object(
      {
          {"id", text()},
          {"what_changed", text()},
          {"why", text()},
          {"verification", text()},
          {"handoff", text()},
          {"review", std::move(review)},
      },
      {"id", "what_changed", "why", "verification", "handoff"});
}

// Everything but `id` is optional, so a call can carry just the fields it changes. There is no
// `category` property; the id prefix changes through `schema_kavel_rename_id`.
Json schema_kavel_edit() {
  // `description` takes the contract as one text, where `schema_kavel_new` takes four separate
  // fields. Both quote the same two limits from the same constants.
  return object(
      {
          {"id", text("Issue id to edit")},
          {"title", text(title_text())},
          {"description",
           text("Full Scope Contract text; maximum " + std::to_string(model::services::issues::kContractCharLimit) +
                " characters total and " + std::to_string(model::services::issues::kContractFieldCharLimit) +
                " characters per contract field.")},
          {"labels", string_list()},
          {"files", string_list()},
          {"links", string_list()},
          {"depends_on", string_list()},
          {"decisions", string_list()},
          {"execution", shape_fact_choice(kExecutionWords)},
          {"scope", shape_fact_choice(kScopeWords)},
          {"acceptance", shape_fact_choice(kAcceptanceWords)},
          {"risk", shape_fact_choice(kRiskWords)},
          {"owner", text()},
      },
      {"id"});
}

// `force` stays optional because the need for it depends on the issue's status, which a schema
// cannot see.
Json schema_kavel_delete() {
  return object(
      {
          {"id", text("Issue id to delete")},
          {"force", flag("Required to delete a DONE issue (default false)")},
      },
      {"id"});
}

// Listing `reason` as required only makes the member present. That it must not be empty is said in
// the description, as no `minLength` is set; the same holds for `schema_kavel_decline` and
// `schema_kavel_supersede`.
Json schema_kavel_shelve() {
  return object(
      {
          {"id", text("Issue id to shelve (must carry the `shelved` label)")},
          {"reason", text("Required non-empty rationale for shelving this retained-knowledge issue")},
      },
      {"id", "reason"});
}

Json schema_kavel_decline() {
  return object(
      {
          {"id", text("Issue id to decline (retire as a rejected idea)")},
          {"reason", text("Required non-empty rationale for declining this issue")},
      },
      {"id", "reason"});
}

// Both ids are plain strings here. That the replacement exists and differs from `id` relates
// values to each other and to the store, so the description has to carry the rule.
Json schema_kavel_supersede() {
  return object(
      {
          {"id", text("Issue id being superseded (retired)")},
          {"replacement", text("The replacement issue id — must exist and differ from `id`")},
          {"reason", text("Required non-empty rationale for the replacement")},
      },
      {"id", "replacement", "reason"});
}

Json schema_kavel_rename_id() {
  return object(
      {
          {"id", text("Current issue id")},
          {"new_id", text("New id, e.g. CLI-03 (re-categorizes the prefix)")},
      },
      {"id", "new_id"});
}

Json schema_kavel_handoff() {
  return object(
      {
          {"id", text("Issue id, e.g. OWN-31")},
          {"to", text("Registered target PersonId")},
      },
      {"id", "to"});
}

Json schema_kavel_done() { return object({{"id", text("Issue id to land")}}, {"id"}); }

// `impact` is optional because it is needed only in a version-managed project, which the schema
// cannot tell. `none` is one of its words, so a caller can state explicitly that the version is
// unaffected.
Json schema_kavel_hotfix() {
  return object(
      {
          {"title", text("Short title for the filed-as-DONE hotfix issue")},
          {"what_changed", text()},
          {"why", text()},
          {"verification", text()},
          {"handoff", text()},
          {"files", with_min_items(string_list("Exact dirty tracked-file set to adopt"))},
          {"impact", choice(kImpactWords, "Required when the project is version-managed")},
          {"impact_facts", string_list("Hard facts justifying a non-none version impact")},
      },
      {"title", "what_changed", "why", "verification", "handoff", "files"});
}

}  // namespace mcp
