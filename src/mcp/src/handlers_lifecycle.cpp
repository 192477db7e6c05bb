// The ownership verbs: set active, start, stop, hand off and take over. The
// lifecycle gates decide and write; these handlers map a verdict to the
// tool result (a refusal is a BLOCKED result, not an error), add the working
// guidance of a start and the decisions that govern the issue.
#include <algorithm>

#include "core/utf8.hpp"
#include "handlers.hpp"
#include "mcp/workspace.hpp"
#include "model/services/lifecycle/lifecycle.hpp"
#include "support.hpp"

namespace mcp {

namespace {

// Attached by set_active and start only when the verdict is not blocked, so a refused caller is
// never told that it owns the issue. In the literals a hex escape runs on over hex digits that
// follow it, so the character after the last escape must stay a non-hex one, as the space is here.
constexpr std::string_view kOwnershipGuidance =
    "You now own this issue end to end \xE2\x80\x94 its scope, correctness, and non-duplication. Before building, "
    "confirm it is still right: re-read it for spirit and letter, and search (kavel_candidates / kavel_list / "
    "LORVEX) to verify the work is not already done or overlapping another issue and does not contradict an "
    "ACCEPTED ADR. If it is wrong, already done, duplicative, or ADR-violating, fix / re-scope / supersede it "
    "\xE2\x80\x94 do not build it blindly, and whoever filed it is never the excuse.";

constexpr std::string_view kBoundarySentence =
    "Stay inside this boundary; verification must drive the surface named in proof-of-done.";

// Goes into the start guidance only for an issue whose acceptance field is exactly
// "review_needed"; boundary_guidance decides that.
constexpr std::string_view kReviewGuidance =
    "Because acceptance=review_needed, after in-shell verification and before kavel_done, seek an independent diff "
    "review. Independence means a reviewer context that did not implement the change. Use a review subagent, a "
    "separate session, or a dedicated review command; an unavailable named tool does not mean review is "
    "unavailable. Address relevant findings by fixing them or recording a disposition, and re-run verification if "
    "code changes. Then pass kavel_resolve a review object with reviewer, verdict, and findings_fixed; it records "
    "the **Review:** line. This is advisory and never a done gate (DEC-120).";

// The <id> parts are plain text for the reader to fill in. worktree_paragraph appends this string
// unchanged and puts no issue id into it.
constexpr std::string_view kHygiene =
    "keep heavy output OUTSIDE the tree so teardown stays fast and safe. Rust: handled for you (Kavel redirects "
    "Cargo's target/). Go: `go build -o /tmp/kavel-go/<id>/app .`, or verify via `go vet ./...`/`go test ./...` (no "
    "in-tree binary). Python: `PYTHONPYCACHEPREFIX=/tmp/kavel-pycache pytest`. C++: build out-of-source (`cmake -B "
    "/tmp/kavel-build/<id> -S .`). Swift: `swift build --scratch-path /tmp/kavel-swift/<id>`. JS/TS: install/build "
    "from a shared/external location, not the worktree.";

// A template because the set_active, start and finish verdicts need only share an iterable
// `warnings` member whose items call.warn accepts. The callers run it before they look at
// `blocked`, so the warnings of a blocked verdict are passed on as well.
template <class Verdict>
void forward_warnings(const ToolCall& call, const Verdict& verdict) {
  for (const auto& line : verdict.warnings) call.warn(line);
}

// The path goes through shell_quoted because the reader is told to run the `cd` command as it is
// printed.
std::string worktree_paragraph(const std::string& path) {
  return "Work from this issue's worktree: `cd " + shell_quoted(path) +
         "` before building or testing. A previous `kavel_done` removes its worktree, and a shell that was inside "
         "it is silently relocated to the repository root without erroring \xE2\x80\x94 builds run from there "
         "compile the default branch and can pass without touching your changes. Worktree build hygiene: " +
         std::string(kHygiene);
}

// Builds the second guidance of a start from the issue's own text: its two contract sections, the
// fixed boundary sentence, then the review and worktree paragraphs where they apply. With no
// worktree the last paragraph is left out, since there is no directory to name.
std::string boundary_guidance(const model::records::WorkspaceIssue& issue, const std::optional<std::string>& worktree) {
  bool review_needed = false;
  // The loop never sets the flag back, so one matching pair is enough even when another pair of
  // the same field holds a different value.
  for (const auto& [name, value] : issue.extra_fields)
    if (name == model::records::kShapeAcceptanceField && value == "review_needed") review_needed = true;
  std::string text = "Out of scope: " + contract_section_text(issue.description, "Out of scope") +
                     "\nProof of done: " + contract_section_text(issue.description, "Proof of done") + "\n" +
                     std::string(kBoundarySentence) + "\n\n" +
                     (review_needed ? std::string(kReviewGuidance) + "\n\n" : std::string()) +
                     (worktree ? worktree_paragraph(*worktree) : std::string());
  // The optional paragraphs leave their separators behind. With no review and no worktree the text
  // ends in the boundary sentence plus two newlines, and both are dropped here. The empty() test
  // must come first, as back() on an empty string is undefined.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  return text;
}

// A verdict that wrote stays written when its decisions cannot be read
// afterwards: the answer then says what was kept.
ToolResult with_governing_decisions(const std::filesystem::path& root, Json result, const std::string& id, bool wrote,
                                    const std::string& what) {
  // The result is moved into the call, so it can't be used afterwards. On failure just the error
  // is left, which is why `what` has to describe the write in words.
  auto enriched = attach_governing_decisions(root, std::move(result), id);
  // With nothing written, the read error goes back as it is; the after_write wording would claim a
  // change that did not happen.
  if (!enriched && wrote) return std::unexpected(after_write(enriched.error(), what));
  return enriched;
}

}  // namespace

// Two kinds of no are kept apart: an error from the service leaves through refuse, while a blocked
// verdict goes on as a normal result. The blocked one still gets its governing decisions but no
// ownership guidance.
ToolResult handle_kavel_set_active(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto verdict = model::services::lifecycle::set_active(call.root, *id);
  if (!verdict) return refuse(verdict.error());
  forward_warnings(call, *verdict);
  Json result = model::services::lifecycle::to_json(*verdict);
  if (!verdict->blocked) attach_guidance(result, kOwnershipGuidance);
  return with_governing_decisions(call.root, std::move(result), *id, !verdict->blocked, "the activation of " + *id);
}

// Follows the same path as set_active and adds the issue's own boundary. That needs a workspace
// read after the gate has written, so the steps past the gate must report a failure as one that
// came after the write.
ToolResult handle_kavel_start(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto verdict = model::services::lifecycle::start(call.root, *id, model::services::lifecycle::Front::Tools);
  if (!verdict) return refuse(verdict.error());
  forward_warnings(call, *verdict);
  Json result = model::services::lifecycle::to_json(*verdict);
  if (!verdict->blocked) {
    attach_guidance(result, kOwnershipGuidance);
    auto workspace = read_call_workspace(call.root);
    // The start already stands at this point. A plain read error would suggest that nothing
    // happened and invite a needless second start.
    if (!workspace) return std::unexpected(after_write(workspace.error(), "the start of " + *id));
    // When the issue is not found in this read, the boundary text is skipped and the start is
    // still answered as a success.
    if (const auto* issue = find_issue((*workspace)->issues, *id))
      attach_guidance(result, boundary_guidance(*issue, verdict->worktree));
  }
  return with_governing_decisions(call.root, std::move(result), *id, !verdict->blocked, "the start of " + *id);
}

// The stop verb maps to the lifecycle service's finish. No guidance is attached, whatever the
// verdict.
ToolResult handle_kavel_stop(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto verdict = model::services::lifecycle::finish(call.root, *id, model::services::lifecycle::Front::Tools);
  if (!verdict) return refuse(verdict.error());
  forward_warnings(call, *verdict);
  return with_governing_decisions(call.root, model::services::lifecycle::to_json(*verdict), *id, !verdict->blocked,
                                  "the stop of " + *id);
}

// Both arguments are checked before the service runs, so a call without `to` changes nothing.
ToolResult handle_kavel_handoff(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  auto to = required_string_arg(call.arguments, "to");
  if (!to) return std::unexpected(to.error());
  auto verdict = model::services::lifecycle::handoff(call.root, *id, *to);
  if (!verdict) return refuse(verdict.error());
  // This verdict is judged by its status text: "HANDED_OFF" alone counts as written. Any other
  // status makes a later failure to read the decisions come back as a plain error.
  return with_governing_decisions(call.root, model::services::lifecycle::to_json(*verdict), *id,
                                  verdict->status == "HANDED_OFF", "the handoff of " + *id);
}

// Taking work away from its owner is audited: the actor must be a person
// registered in the store (never one made up from a git user name); a call
// that gives no reason is audited with the default one.
ToolResult handle_kavel_admin_takeover(const ToolCall& call) {
  auto id = required_string_arg(call.arguments, "id");
  if (!id) return std::unexpected(id.error());
  // There are two layers: the outer one fails on a bad `reason`, the inner one is empty when none
  // was given. Only the empty case takes the default below.
  auto given = optional_text_arg(call.arguments, "reason");
  if (!given) return std::unexpected(given.error());
  const std::string reason = given->value_or("explicit takeover via kavel_admin");
  {
    // The block ends the life of the shared workspace handle before takeover runs, so the snapshot
    // used for these checks is not held across the write.
    auto shared = read_call_workspace(call.root);
    if (!shared) return std::unexpected(shared.error());
    const model::workspace::Workspace* workspace = shared->get();
    const auto* issue = find_issue(workspace->issues, *id);
    if (issue == nullptr) return invalid_params("issue '" + *id + "' not found");
    // An issue without an owner has nobody to displace. The caller gets a BLOCKED result that
    // names kavel_start as the next step, and the service is not called.
    if (!issue->owner_id) {
      Json blocked = Json::object();
      blocked["status"] = "BLOCKED";
      blocked["taken_over"] = false;
      blocked["reason"] = "not_owned";
      blocked["id"] = *id;
      blocked["next"] = "kavel_start " + *id;
      return blocked;
    }
  }
  auto verdict =
      model::services::lifecycle::takeover(call.root, *id, reason);
  if (!verdict) return refuse(verdict.error());
  Json result = Json::object();
  result["id"] = *id;
  result["owner"] = verdict->owner ? Json(*verdict->owner) : Json(nullptr);
  // The caller already owns the issue. This answer leaves out previous_owner and ownership_epoch,
  // so a client must look at `taken_over` before it reads them.
  if (verdict->status == "NOOP") {
    result["status"] = "NOOP";
    result["taken_over"] = false;
    result["reason"] = "already_yours";
    result["next"] = "kavel_start " + *id + " resumes your work";
    return result;
  }
  result["status"] = "TAKEN_OVER";
  result["taken_over"] = true;
  // The key is present in every completed takeover, with null when the verdict names no previous
  // owner.
  result["previous_owner"] = verdict->previous_owner ? Json(*verdict->previous_owner) : Json(nullptr);
  result["ownership_epoch"] = verdict->ownership_epoch;
  result["note"] = "displaced work is preserved on its execution branch but can no longer complete";
  return result;
}

}  // namespace mcp
