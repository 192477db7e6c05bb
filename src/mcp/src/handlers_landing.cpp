// The landing side: done, hotfix, restore, the sweep of execution branches
// and candidate-bound verification evidence. The lifecycle gates decide and
// write; these handlers read the arguments, call one gate and answer its
// verdict (a refusal the gate reports is a result, not an error).
#include <filesystem>
#include <system_error>

#include "git/repo.hpp"
#include "handlers.hpp"
#include "mcp/errors.hpp"
#include "mcp/workspace.hpp"
#include "model/services/lifecycle/hotfix.hpp"
#include "model/services/lifecycle/land.hpp"
#include "model/services/lifecycle/restore.hpp"
#include "model/services/lifecycle/sweep.hpp"
#include "model/services/lifecycle/verification.hpp"
#include "model/workspace/workspace.hpp"
#include "support.hpp"

namespace mcp {

namespace lifecycle = model::services::lifecycle;

namespace {

// Asks about the path itself without following a symbolic link, so a dangling link still counts as
// present. Any error counts as absent, whether the path is missing or merely cannot be queried.
bool present(const std::filesystem::path& path) {
  std::error_code error;
  (void)std::filesystem::symlink_status(path, error);
  return !error;
}

std::string worktree_removed_warning(const std::filesystem::path& path) {
  return "Worktree removed: " + path.string() +
         " no longer exists. If your shell's working directory was inside it, you are now silently at the "
         "repository root \xE2\x80\x94 no command will error to tell you. Before building or testing for the next "
         "issue, `cd` to that issue's own worktree path, which `kavel_start` returns. A build run from the "
         "repository root compiles the default branch and can pass without touching your changes.";
}

// The last step of the three verification handlers. The gate has already run on the in-memory
// workspace by the time this is entered, since its status is an argument. A refused gate returns
// before the save, so its changes are not written from here, and the reply goes out only once the
// save has succeeded.
ToolResult saved(model::workspace::Workspace& workspace, const core::Status& gate, Json reply) {
  if (!gate) return refuse(gate.error());
  if (auto written = model::workspace::save_workspace(workspace); !written) return refuse(written.error());
  return reply;
}

}  // namespace

ToolResult handle_kavel_done(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  // Noted before landing, because afterwards a removed worktree looks the same as one that never
  // existed. Without this earlier look the warning could not tell the two apart.
  std::optional<std::filesystem::path> worktree;
  // A missing git root is not an error at this point; it only means that no worktree is noted and
  // no warning can follow. Whether the issue can land is left to the gate.
  if (auto git_root = git::find_git_root(call.root)) {
    auto candidate = std::filesystem::path(*git_root) / ".kavel" / "worktrees" / *id;
    if (present(candidate)) worktree = candidate;
  }
  auto verdict = lifecycle::land(call.root, *id, lifecycle::Front::Tools);
  if (!verdict) return refuse(verdict.error());
  Json result = lifecycle::to_json(*verdict);
  // The warning needs all three facts: the issue landed, its worktree was there before the call,
  // and it is gone now. Any other verdict is returned without the guidance.
  if (verdict->status == "LANDED" && worktree && !present(*worktree))
    attach_guidance(result, worktree_removed_warning(*worktree));
  return result;
}

ToolResult handle_kavel_hotfix(const ToolCall& call) {
  lifecycle::HotfixRequest request;
  // Pairs each argument name with the request field it fills, so the five required texts share one
  // check. They are read in this order and the first failure ends the call: if both `title` and
  // `why` are missing, the error is about `title`. The pointers refer to the local request, which
  // outlives the loop.
  for (auto [key, slot] : {std::pair{"title", &request.title}, std::pair{"what_changed", &request.what_changed},
                           std::pair{"why", &request.why}, std::pair{"verification", &request.verification},
                           std::pair{"handoff", &request.handoff}}) {
    auto value = required_string_arg(call.arguments, key);
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  auto files = required_list_arg(call.arguments, "files");
  if (!files) return std::unexpected(files.error());
  request.files = std::move(*files);
  request.impact = optional_string_arg(call.arguments, "impact");
  // Missing impact facts become an empty list, while a missing `impact` stays an empty optional.
  request.impact_facts = string_list_arg(call.arguments, "impact_facts").value_or(std::vector<std::string>{});
  request.front = lifecycle::Front::Tools;
  // The request is moved into the gate, so its fields must not be read after this line.
  auto verdict = lifecycle::hotfix(call.root, std::move(request));
  if (!verdict) return refuse(verdict.error());
  return lifecycle::to_json(*verdict);
}

// Loads the workspace, asks for the assessment and returns it; this handler has no save step. It
// opens the workspace itself because the gate takes the issues as an argument.
ToolResult handle_kavel_restore_preview(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto workspace = model::workspace::open_workspace(call.root);
  if (!workspace) return refuse(workspace.error());
  auto assessment = lifecycle::restore_preview(workspace->issues, call.root, *id);
  if (!assessment) return refuse(assessment.error());
  return lifecycle::to_json(*assessment);
}

// Unlike the preview, this hands the gate only the root and opens no workspace here, so loading
// and writing are left to the gate. `expected_head` is required and passed on as given.
ToolResult handle_kavel_restore_apply(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto expected_head = required_string_arg(call.arguments, "expected_head");
  if (!expected_head) return std::unexpected(expected_head.error());
  auto result = lifecycle::restore_apply(call.root, *id, *expected_head);
  if (!result) return refuse(result.error());
  return lifecycle::to_json(*result);
}

ToolResult handle_kavel_admin_gc(const ToolCall& call) {
  // The sweep has nothing to work on without a repository, so a missing git root is refused here,
  // whereas handle_kavel_done carries on without one.
  auto git_root = git::find_git_root(call.root);
  if (!git_root) return refuse(git_root.error());
  // The gate gets the git root that was found, not the root of the call, which may differ from it.
  auto report = lifecycle::gc_execution_branches(*git_root);
  if (!report) return refuse(report.error());
  Json inner = Json::object();
  inner["empty"] = report->empty();
  inner["removed_worktrees"] = string_array(report->removed_worktrees);
  // The reply key differs from the field name: the report's deleted branches are answered as
  // `removed_branches`. Unmerged branches that were kept have their own list below.
  inner["removed_branches"] = string_array(report->deleted_branches);
  inner["kept_unmerged_branches"] = string_array(report->kept_unmerged_branches);
  Json result = Json::object();
  // CLEAN means the report is empty, and CLEANED means that it holds something. The same test is
  // given as a boolean under `empty` inside the report.
  result["status"] = report->empty() ? "CLEAN" : "CLEANED";
  result["report"] = std::move(inner);
  return result;
}

ToolResult handle_kavel_verification_configure(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto list = call.arguments.find("requirements");
  // Only the type is checked, so an empty array is accepted and reaches the gate as an empty list.
  if (list == call.arguments.end() || !list->is_array()) return invalid_params("'requirements' must be an array");
  std::vector<lifecycle::VerificationRequirement> requirements;
  for (const auto& element : *list) {
    // Every element is parsed before the workspace is loaded, so one bad requirement in the list
    // stops the call with nothing changed. It is answered as a refusal, while a `requirements`
    // value that is not an array is an invalid-parameter error.
    auto requirement = lifecycle::parse_requirements_json(element);
    if (!requirement) return refuse(requirement.error());
    requirements.push_back(std::move(*requirement));
  }
  auto workspace = load_call_workspace_for_issues(call.root, {*id});
  if (!workspace) return std::unexpected(workspace.error());
  Json reply = Json::object();
  reply["id"] = *id;
  Json echoed = Json::array();
  // Echoes the parsed requirements rather than the raw input, so the caller sees what was
  // understood.
  for (const auto& requirement : requirements) echoed.push_back(lifecycle::to_json(requirement));
  reply["requirements"] = std::move(echoed);
  // The gate runs while the arguments are being evaluated, so it has changed the workspace or
  // refused before saved() looks at its status.
  return saved(*workspace, lifecycle::configure_verification_requirements(*workspace, *id, requirements),
               std::move(reply));
}

ToolResult handle_kavel_verification_record(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto name = required_string_arg(call.arguments, "name");
  if (!name) return std::unexpected(name.error());
  auto passed = call.arguments.find("passed");
  // Only a JSON boolean is taken: the string "true" and the number 1 are both rejected. A false
  // value is valid input and goes on to the gate like a true one.
  if (passed == call.arguments.end() || !passed->is_boolean()) return invalid_params("'passed' must be boolean");
  auto candidate = candidate_arg(call.arguments);
  if (!candidate) return std::unexpected(candidate.error());
  auto evidence = required_string_arg(call.arguments, "evidence");
  if (!evidence) return std::unexpected(evidence.error());
  // The result carries the commit and the tree of the candidate, which ties the evidence to that
  // exact state. The fields are filled by position, so their order here must follow the struct.
  lifecycle::VerificationResult result{*name, passed->get<bool>(), {candidate->commit, candidate->tree}, *evidence};
  auto workspace = load_call_workspace_for_issues(call.root, {*id});
  if (!workspace) return std::unexpected(workspace.error());
  Json reply = Json::object();
  reply["id"] = *id;
  reply["result"] = lifecycle::to_json(result);
  return saved(*workspace, lifecycle::record_verification_result(*workspace, *id, result), std::move(reply));
}

ToolResult handle_kavel_verification_waive(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto name = required_string_arg(call.arguments, "name");
  if (!name) return std::unexpected(name.error());
  auto candidate = candidate_arg(call.arguments);
  if (!candidate) return std::unexpected(candidate.error());
  std::array<std::string, 3> texts;
  // The order of these keys fixes the meaning of `texts`: index 0 is the failed evidence, 1 the
  // explanation and 2 the approver.
  constexpr std::array<std::string_view, 3> keys{"failed_evidence", "explanation", "approved_by"};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto value = required_string_arg(call.arguments, keys[i]);
    if (!value) return std::unexpected(value.error());
    texts[i] = std::move(*value);
  }
  // All three texts are strings, so swapping two keys above or two indexes here would still
  // compile and store them in the wrong fields.
  lifecycle::VerificationWaiver waiver{*name, {candidate->commit, candidate->tree}, texts[0], texts[1], texts[2]};
  // Loaded only after every argument has been accepted, so a malformed call ends without touching
  // the store.
  auto workspace = load_call_workspace_for_issues(call.root, {*id});
  if (!workspace) return std::unexpected(workspace.error());
  Json reply = Json::object();
  reply["id"] = *id;
  reply["waiver"] = lifecycle::to_json(waiver);
  return saved(*workspace, lifecycle::approve_verification_waiver(*workspace, *id, waiver), std::move(reply));
}

}  // namespace mcp
