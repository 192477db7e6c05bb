// Input schemas of the op-selected tools and of the small tools beside them.
// An `op` enum is read off the tool's op table, so the two cannot disagree.
#include <array>
#include <string>

#include "mcp/schemas.hpp"
#include "mcp/tool_table.hpp"
#include "schema_parts.hpp"

namespace mcp {

using namespace schema;

namespace {

// Takes the words in table order, so a row added to an op table shows up in the enum without a
// change here. It repeats the steps of `choice` because the words sit inside table entries, not in
// a span of strings. An empty description adds no member.
Json op_choice(std::span<const ToolOpEntry> table, std::string_view description = {}) {
  Json out = text();
  Json words = Json::array();
  for (const auto& entry : table) words.push_back(std::string(entry.op));
  out["enum"] = std::move(words);
  if (!description.empty()) out["description"] = std::string(description);
  return out;
}

// The tests ask whether a bound was given, not whether it is nonzero, so a minimum of 0 is written
// out. A bound left empty adds no keyword: `integer(d, 1)` sets a minimum of 1 and no maximum.
Json integer(std::string_view description, std::optional<int> minimum, std::optional<int> maximum = {}) {
  Json out = typed("integer", description);
  if (minimum) out["minimum"] = *minimum;
  if (maximum) out["maximum"] = *maximum;
  return out;
}

// These enum words are spelled out here, unlike the `op` words, which come from tables.
constexpr std::array<std::string_view, 5> kHeroSignalKinds{"working", "running_checks", "preparing_resolution",
                                                           "waiting_on_tool", "handoff_ready"};
constexpr std::array<std::string_view, 3> kVerificationClasses{"invariant", "required", "advisory"};
constexpr std::array<std::string_view, 3> kStoreResolutionSides{"keep-mine", "take-remote", "newest"};

}  // namespace

Json root_property() {
  return text(
      "Optional repository path for this call. Omit to use the server's launch repository. Explicit paths are "
      "canonicalized and must resolve to a Kavel-managed repository; failures never fall back to the launch "
      "repository.");
}

// Every tool registered through `tool_entry_for_row` gets `root` here, so the schema functions
// need not declare it. Without this step a call naming a repository would violate their closed
// frames. `root` is not added to `required`, although a hub insists on it in `resolve_call_root`.
// For example, `{"properties":{}}` becomes `{"properties":{"root":…}}`; an existing `root`
// property is replaced.
Json with_root_property(Json schema) {
  if (!schema.is_object()) return schema;
  auto properties = schema.find("properties");
  // `emplace` returns the position of the new member, so the line below handles a found and a
  // created `properties` alike.
  if (properties == schema.end()) properties = schema.emplace("properties", Json::object()).first;
  // A `properties` value that is not an object is left untouched.
  if (properties->is_object()) (*properties)["root"] = root_property();
  return schema;
}

Json schema_kavel_people_use() {
  return object({{"user_id", text("Registered PersonId to select on this machine")}}, {"user_id"});
}

Json schema_kavel_candidates() {
  // `top` must be at least 1 and has no upper bound. Its default of 12 appears only in the text,
  // so the schema does not supply it.
  return object(
      {
          {"lens", text("A short phrase of high-priority concepts (from the charter / current phase) to rank "
                        "candidates by meaning")},
          {"top", integer("Max concept-search hits to union into the candidate set (default 12)", 1)},
      },
      {"lens"});
}

// One flat property list serves all operations, and only `op` is required. What a single operation
// needs is told in the descriptions: `{"op":"relink"}` fits the schema even though relink needs a
// `key`.
Json schema_kavel_project() {
  return object(
      {
          {"op", op_choice(project_op_table(), "Project operation to perform")},
          {"path", text("Local target repository path — for link/relink")},
          {"key", text("Stable linked-project key — optional for link, required for relink/unlink")},
          {"label", text("Human label for a new link; defaults to the target directory name")},
          {"repo", text("Optional portable Git remote hint for a new local link")},
      },
      {"op"});
}

Json schema_kavel_hero_signal() {
  // `ttl_secs` accepts 1 to 3600 inclusive, so 0 is not a way to ask for no expiry; leaving it out
  // means the described 300 seconds.
  return object(
      {
          {"operation_id",
           text("Stable idempotency key for this agent operation; a repeated id replaces the prior signal")},
          {"kind", choice(kHeroSignalKinds, "Enum-only activity signal. No display text is accepted.")},
          {"source", text("Attribution for the signal source, such as the agent or host id")},
          {"ttl_secs", integer("Optional lifetime in seconds before the signal expires; default 300", 1, 3600)},
      },
      {"operation_id", "kind", "source"});
}

Json schema_kavel_plan() {
  // `ref` names the single issue of add, move and remove, while `ids` carries the whole ordered
  // list for set. `name` and `plan` are separate members too: milestone reads its plan from
  // `plan`, which may also be an id.
  return object(
      {
          {"op", op_choice(plan_op_table(), "Which plan operation to run (mirrors `kavel plan <op>`).")},
          {"name", text("Plan name — for show/use/new/rename/archive/delete/drop.")},
          {"ref", text("Issue id — for add/move/remove.")},
          {"after", text("Anchor issue id to position after — add/move.")},
          {"before", text("Anchor issue id to position before — add/move.")},
          {"ids", string_list("Ordered issue ids — for set.")},
          {"labels", string_list("Filter labels — for populate.")},
          {"plan", text("Plan name or id — for milestone.")},
          {"milestone", text("Milestone id to link, omit to clear — for milestone.")},
      },
      {"op"});
}

Json schema_kavel_comment() {
  // `id` is described as serving all operations but is not in the required list. `index` starts at
  // 0 for the oldest comment, and the minimum rules out negative positions.
  return object(
      {
          {"op", op_choice(comment_op_table(), "Which comment operation to run (mirrors `kavel comment <op>`).")},
          {"id", text("Issue id to act on (all ops).")},
          {"text", text("Comment body — for add/edit.")},
          {"author", text("Optional author; defaults to the issue owner — for add.")},
          {"index", integer("0-based, oldest-first comment index (as op:list orders them) — for edit/remove.", 0)},
      },
      {"op"});
}

Json schema_kavel_admin() {
  // The arguments of all operations share this one object, so most descriptions open with the
  // operation they belong to. `side` is optional on purpose: leaving it out lists the conflicts
  // without resolving them.
  return object(
      {
          {"op", op_choice(admin_op_table(), "Which maintenance/diagnostic operation to run.")},
          {"strict", flag("lint: also run strict checks (export drift + malformed contracts).")},
          {"id", text("Issue id — for preflight/takeover.")},
          {"reason", text("takeover: why you are taking the issue over — recorded in the immutable ownership audit "
                          "(DEC-112).")},
          {"fix", flag("doctor: apply the bounded heal after diagnosis (default false).")},
          {"side",
           choice(kStoreResolutionSides,
                  "resolve-store: how to resolve each conflicting record — keep-mine, take-remote, or newest "
                  "(newest-mutation-wins, the diverged-store recovery default that backs up both tips first); omit "
                  "to only list the conflicting records (DEC-50/FEAT-32).")},
      },
      {"op"});
}

// `facts` cannot simply be required, since an impact of `none` needs no justification. The
// condition is left to the description.
Json schema_kavel_version_assess() {
  return object(
      {
          {"id", text("Issue id to assess")},
          {"impact",
           choice(kImpactWords, "SemVer impact of this issue's change on the managed public version (DEC-128)")},
          {"facts",
           string_list("Hard facts justifying the impact; at least one is required for any non-`none` impact")},
      },
      {"id", "impact"});
}

Json schema_kavel_verification() {
  // Describes one element of `requirements`; its `name` is separate from the `name` at the top
  // level of the call.
  Json requirement = object({{"name", text()}, {"class", choice(kVerificationClasses)}}, {"name", "class"});
  // No `minItems` is set, so an empty list fits the schema, unlike the lists built with a minimum
  // for decompose and hotfix.
  Json requirements = typed("array");
  requirements["items"] = std::move(requirement);
  return object(
      {
          {"op", op_choice(verification_op_table())},
          {"id", text()},
          {"requirements", std::move(requirements)},
          {"name", text()},
          {"passed", typed("boolean")},
          {"commit", text()},
          {"tree", text()},
          {"evidence", text()},
          {"failed_evidence", text()},
          {"explanation", text()},
          {"approved_by", text()},
      },
      {"op", "id"});
}

// The two operations form a sequence: a preview reports `expected_head`, and apply takes that
// value back so it can refuse once HEAD has moved. Since preview has no such value to send,
// `expected_head` is not required.
Json schema_kavel_restore() {
  return object(
      {
          {"op", op_choice(restore_op_table(),
                           "preview: non-mutating facts + refusals; apply: the fenced DEC-75 safe rewind.")},
          {"id", text("Landed issue id whose recorded landing identity is the restore target.")},
          {"expected_head", text("apply only: the exact HEAD commit a fresh preview reported as expected_head; apply "
                                 "refuses without mutation when HEAD no longer matches.")},
      },
      {"op", "id"});
}

// Returns a bare map of properties, not an object schema, so a caller can add members before
// wrapping it in `object`.
Json decision_field_schemas() {
  // Both texts take their limits from constants, so a changed limit reaches the descriptions by
  // itself. The numbers are not set as `maxLength`.
  const std::string decision_text =
      "Required ADR decision statement; maximum " + std::to_string(kAdrDecisionCharLimit) + " characters (DEC-12).";
  const std::string section_text = "Maximum " + std::to_string(kAdrSectionCharLimit) +
                                   " characters (DEC-12); use supporting_note for longer context.";
  Json fields = Json::object();
  fields["title"] = text();
  fields["decision"] = text(decision_text);
  // The six sections share one text and one limit, so a new section needs only its name in this
  // list.
  for (auto section : {"problem", "scope", "rule", "consequences", "alternatives_rejected", "operational_impact"})
    fields[section] = text(section_text);
  fields["supporting_note"] =
      text("Uncapped escape valve for context that does not belong in the compact governed sections.");
  for (auto list : {"related_issues", "related_files", "tags"}) fields[list] = string_list();
  return fields;
}

// Extends the shared ADR fields with the members that select and address an operation. These
// assignments would replace a field of the same name, so a new name must not repeat one from
// `decision_field_schemas`.
Json schema_kavel_decision() {
  Json properties = decision_field_schemas();
  properties["op"] = op_choice(decision_op_table(), "Which ADR operation to run (mirrors `kavel decision <op>`).");
  properties["id"] = text("ADR id — for show/adr/accept/edit/delete.");
  properties["label"] = text("Filter by domain label — for list.");
  properties["text"] = text("Filter by text substring — for list.");
  properties["superseded_id"] = text("OLD ADR id — for supersede.");
  properties["new_id"] = text("NEW ADR id that replaces it — for supersede.");
  properties["reason"] = text("Why the old ADR is replaced — for supersede (DECI-01).");
  // The schema accepts `false` or no value at all; that edit and delete need `true` is stated in
  // the description.
  properties["confirm"] = flag(
      "Must be true for edit (typos/wording only — meaning changes supersede, DEC-12) and delete (discouraged; "
      "prefer supersede).");
  // Only `op` is required, even though the `decision` text calls itself required: operations such
  // as show and list share this schema and have no statement to send.
  return object(std::move(properties), {"op"});
}

}  // namespace mcp
