// The reading tools of issues: one issue in full, the filtered listing, and
// the bounded next-work candidates for a lens.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/json_append.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "handlers.hpp"
#include "mcp/projection.hpp"
#include "mcp/workspace.hpp"
#include "model/render/issue_query.hpp"
#include "model/render/json_views.hpp"
#include "model/render/service_view.hpp"
#include "model/services/issues/candidate_gather.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/services/plans/plan_state.hpp"
#include "support.hpp"

namespace mcp {

namespace {

// The trailing return after the switch covers a value outside the four enumerators, which reads as
// BACKLOG. Leaving out a default case lets the compiler warn here when an enumerator is added.
std::string_view upper_status(model::records::IssueStatus status) {
  switch (status) {
    case model::records::IssueStatus::Active:
      return "ACTIVE";
    case model::records::IssueStatus::Backlog:
      return "BACKLOG";
    case model::records::IssueStatus::Done:
      return "DONE";
    case model::records::IssueStatus::Declined:
      return "DECLINED";
  }
  return "BACKLOG";
}

// JSON has no form for NaN or infinity, so a non-finite score becomes null just as a missing one
// does. A caller cannot tell the two apart.
Json number_or_null(std::optional<float> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return static_cast<double>(*value);
}

// The plan each issue lives in: the Backlog first, then every named plan in
// stored order (archived ones too), the last one naming the issue winning.
std::map<std::string, std::string, std::less<>> plan_name_by_issue(const std::filesystem::path& root) {
  auto state = model::services::plans::load_plan_state(root);
  std::map<std::string, std::string, std::less<>> names;
  // Plain assignment through operator[] is what makes later entries win: an issue listed in the
  // Backlog, then in plan A, then in plan B ends as B. An emplace would keep the first name
  // instead.
  for (const auto& entry : state.entries) names[entry.issue_id] = std::string(model::services::plans::kBacklogName);
  for (const auto& plan : state.named_plans)
    for (const auto& entry : plan.entries) names[entry.issue_id] = plan.name;
  return names;
}

// The clamp runs on the 64-bit value before it is narrowed, so a huge number cannot wrap to a
// small one. No limit gives 200, 0 gives 1 and 5000 gives 1000.
std::size_t compact_limit(const Json& arguments) {
  auto limit = unsigned_arg(arguments, "limit");
  if (!limit) return 200;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, 1000));
}

}  // namespace

ToolResult handle_kavel_show(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  // This pointer only borrows from `shared`, so `shared` has to stay in scope for as long as the
  // workspace is read.
  const model::workspace::Workspace* workspace = shared->get();
  auto view = model::render::issue_view(*workspace, *id);
  if (!view) return invalid_params("issue '" + *id + "' not found");
  auto json = model::render::issue_view_json(*view);
  if (!json) return invalid_params("Failed to serialize issue: " + json.error().text());
  // The issue object is decorated in place inside the serialized answer, so this has to come
  // before the return; an answer without an "issue" key passes through undecorated.
  if (auto issue = json->find("issue"); issue != json->end()) decorate_issue_projection(*issue);
  // The decisions come from the same load as the view, so both describe one
  // state of the store.
  attach_governing_decisions(*workspace, *json, *id);
  // `*json` is an lvalue inside the result wrapper, so without the move the whole JSON tree would
  // be copied into the answer.
  return std::move(*json);
}

namespace {

// Builds the filter for both print_kavel_list and handle_kavel_list, so the two accept and reject
// the same arguments. Only the status word is checked here; the other filters pass on as given,
// and an absent argument leaves its filter unset. The paging arguments and `compact` are read
// elsewhere.
ToolExpected<model::render::IssueQuery> list_query(const Json& arguments) {
  model::render::IssueQuery query;
  if (auto status = optional_string_arg(arguments, "status")) {
    // Folding lets "Done" and "DONE" match, while the error message quotes the word as the caller
    // typed it. The accepted words are fewer than upper_status can print: "declined" ends in the
    // error branch.
    const std::string folded = core::ascii_lower(*status);
    if (folded == "active")
      query.statuses.push_back(model::records::IssueStatus::Active);
    else if (folded == "backlog")
      query.statuses.push_back(model::records::IssueStatus::Backlog);
    else if (folded == "done")
      query.statuses.push_back(model::records::IssueStatus::Done);
    else return invalid_params("Invalid status '" + *status + "': expected active, backlog, or done");
  }
  if (auto label = optional_string_arg(arguments, "label")) query.labels.push_back(*label);
  // The argument is called prefix, but it filters on the query's categories.
  if (auto prefix = optional_string_arg(arguments, "prefix")) query.categories.push_back(*prefix);
  query.text = optional_string_arg(arguments, "text");
  query.recorded_after = optional_string_arg(arguments, "recorded_after");
  query.recorded_before = optional_string_arg(arguments, "recorded_before");
  return query;
}

}  // namespace

// Has three outcomes: an error, a finished text answer, or an empty optional meaning that this
// printer does not serve the request. The empty one is returned for the compact form, which
// handle_kavel_list builds, and it is decided before the workspace is read so that declining costs
// no load.
ToolExpected<std::optional<PrintedAnswer>> print_kavel_list(const ToolCall& call) {
  if (true_arg(call.arguments, "compact")) return std::nullopt;
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  auto query = list_query(call.arguments);
  if (!query) return std::unexpected(query.error());
  // handle_kavel_list's full answer, written from the kept issues in place.
  const auto rows = model::render::matching_issue_rows(workspace->issues, *query, false);
  // The counts run over every issue in the workspace, not over the filtered rows. With 500 issues
  // and a filter matching 3, the array holds 3 objects while the counts still cover all 500.
  const auto stats = model::records::count_issue_statuses(workspace->issues);
  PrintedAnswer answer{std::string(), "stats"};
  std::string& out = answer.compact;
  // A size estimate to avoid repeated regrowth: 200 rows reserve 200 * 1024 + 256 = 205056 bytes.
  // Longer rows are still correct, since the string grows as needed.
  out.reserve(rows.size() * 1024 + 256);
  // The surrounding JSON is written by hand, so brackets and commas must balance across the lines
  // down to the closing brace. The comma goes before each row but the first, and zero rows leave a
  // valid empty array.
  out += "{\"issues\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i != 0) out += ',';
    append_listed_issue_json(out, *rows[i]);
  }
  out += "],\"stats\":";
  auto counts = model::records::serialize_status_counts_json(stats);
  // On failure the partly written text is dropped with the local answer, so no half-finished JSON
  // is returned.
  if (!counts) return invalid_params("Failed to serialize list: " + counts.error().text());
  core::append_compact_json(out, *counts);
  out += '}';
  return answer;
}

// Answers in one of two shapes. The compact form pages through short rows with their plan names;
// the full form returns the whole serialized issues with the status counts and reads neither
// `offset` nor `limit`.
ToolResult handle_kavel_list(const ToolCall& call) {
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  const Json& arguments = call.arguments;
  auto parsed_query = list_query(arguments);
  if (!parsed_query) return std::unexpected(parsed_query.error());
  const model::render::IssueQuery& query = *parsed_query;

  if (true_arg(arguments, "compact")) {
    // The plan names are gathered once into a map before the loop, so each row costs a lookup
    // rather than another load of the plan state.
    const auto plans = plan_name_by_issue(call.root);
    std::vector<const model::records::WorkspaceIssue*> selected;
    // Collects every match before any paging, because `total` reports the full number of matches.
    // The stored addresses point into the workspace held by `shared`, whose issues are not changed
    // here.
    for (const auto& issue : workspace->issues)
      if (model::render::issue_query_matches(query, issue)) selected.push_back(&issue);
    const std::size_t offset = static_cast<std::size_t>(unsigned_arg(arguments, "offset").value_or(0));
    const std::size_t limit = compact_limit(arguments);
    Json rows = Json::array();
    // The limit is compared with the rows built so far, so offset and limit are never added and
    // cannot overflow. With 25 matches, offset 20 and limit 10, the loop takes indexes 20 to 24
    // and returns 5 rows; an offset past the end returns none, with `total` still 25.
    for (std::size_t i = offset; i < selected.size() && rows.size() < limit; ++i) {
      const auto& issue = *selected[i];
      auto plan = plans.find(issue.id);
      Json row = Json::object();
      row["id"] = issue.id;
      row["title"] = issue.title;
      row["status"] = upper_status(issue.status);
      row["recorded_at"] = issue.recorded_at ? Json(*issue.recorded_at) : Json(nullptr);
      // An issue that no plan entry names is shown under the Backlog name instead of null, so the
      // field is always a string.
      row["plan"] = plan == plans.end() ? std::string(model::services::plans::kBacklogName) : plan->second;
      row["labels"] = string_array(issue.labels);
      rows.push_back(std::move(row));
    }
    Json result = Json::object();
    // The size must be read before the next line moves the rows away.
    result["returned"] = rows.size();
    result["issues"] = std::move(rows);
    result["total"] = selected.size();
    result["offset"] = offset;
    // This is the limit after clamping, so a caller who asked for 5000 sees that 1000 was applied.
    result["limit"] = limit;
    return result;
  }

  auto listing = model::render::issue_list(*workspace, query, false);
  auto json = model::render::issue_list_json(listing.issues, listing.stats);
  if (!json) return invalid_params("Failed to serialize list: " + json.error().text());
  if (auto issues = json->find("issues"); issues != json->end() && issues->is_array())
    for (auto& issue : *issues) decorate_issue_projection(issue);
  return std::move(*json);
}

ToolResult handle_kavel_candidates(const ToolCall& call) {
  auto lens = required_string_arg(call.arguments, "lens");
  if (!lens) return std::unexpected(lens.error());
  // Twelve candidates are asked for by default. A given 0 is raised to 1, and no upper bound is
  // applied here.
  std::uint64_t top = 12;
  if (auto given = unsigned_arg(call.arguments, "top")) top = std::max<std::uint64_t>(*given, 1);
  // Among the owner's issues; a store the owner cannot read is reported as
  // a load of its own reports it.
  auto shared = read_call_workspace(call.root);
  // Each arm must give the same type, hence the explicit Result around the first. When the shared
  // read failed, its error is not returned; the second arm works from the root alone, and its
  // outcome, success or failure, becomes the answer.
  auto set = shared ? core::Result<model::services::issues::CandidateSet>(
                          model::services::issues::gather_candidates_among(call.root, (*shared)->issues, *lens, top))
                    : model::services::issues::gather_candidates(call.root, *lens, top);
  if (!set) return refuse(set.error());
  Json candidates = Json::array();
  for (const auto& candidate : set->candidates) {
    Json row = Json::object();
    row["id"] = candidate.id;
    row["title"] = candidate.title;
    row["labels"] = string_array(candidate.labels);
    // Either score may be missing for a candidate, and number_or_null then keeps the key with a
    // null value, so each row has the same keys.
    row["concept_score"] = number_or_null(candidate.concept_score);
    row["rank_score"] = number_or_null(candidate.rank_score);
    row["by_concept"] = candidate.by_concept;
    row["by_anchor"] = candidate.by_anchor;
    candidates.push_back(std::move(row));
  }
  Json result = Json::object();
  result["lens"] = set->lens;
  // Counted before the move on the next line, which would leave the array without its rows.
  result["candidate_count"] = candidates.size();
  result["candidates"] = std::move(candidates);
  result["total_live"] = set->total_live;
  result["concept_hits"] = set->concept_hits;
  result["concept_search_ran"] = set->concept_search_ran;
  result["dropped_blocked"] = string_array(set->dropped_blocked);
  result["note"] = set->note ? Json(*set->note) : Json(nullptr);
  return result;
}

}  // namespace mcp
