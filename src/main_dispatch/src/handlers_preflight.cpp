// preflight <id>: the read-only readiness card of one issue before it lands,
// drawn by the card renderer the status card uses.
#include "handlers_landing.hpp"

#include "core/join.hpp"
#include "main_dispatch/dispatch.hpp"
#include "main_dispatch/status_report.hpp"
#include "model/records/service_text.hpp"
#include "model/render/service_view.hpp"
#include "main_dispatch/output.hpp"

namespace main_dispatch {

// Turns the report from model::render::preflight into a text card and prints it. The report
// supplies the facts and this function mostly words them, pushing one section after another and
// then setting the command hints. If the report cannot be built, its message goes to error_line
// and the result is kExitFailure. Blockers are not a failure: a blocked issue still returns
// kExitOk, so a caller cannot learn readiness from the exit code.
int handle_preflight(const std::filesystem::path& root, const std::string& id) {
  auto report = model::render::preflight(root, id);
  if (!report) {
    error_line(report.error().message);
    return kExitFailure;
  }
  const model::render::PreflightReport& r = *report;
  TextCard card;
  card.title = "PREFLIGHT " + r.id;
  // The card is moved into each call and comes back extended, so the result must be assigned
  // before the next section is pushed.
  card = push_card_section(std::move(card), "Issue",
                           {"status: " + r.status,
                            std::string("scope contract: ") + (r.scope_complete ? "complete" : "incomplete"),
                            std::string("resolution contract: ") + (r.resolution_complete ? "complete" : "incomplete")});
  // substr stops at the end of a shorter string, so a 7-character base_commit is shown whole.
  card = push_card_section(
      std::move(card), "Execution",
      {r.worktree_present ? "worktree: present" : "worktree: none",
       r.base_commit ? "base_commit: " + r.base_commit->substr(0, 12) : "base_commit: none (scope check will be skipped)"});
  std::vector<std::string> scope;
  // Without a preview this single line is the whole section; candidate_paths is not looked at,
  // even if set.
  if (!r.scope_preview) {
    scope.emplace_back("unavailable: no base_commit or not a git repo");
  } else {
    const auto& p = *r.scope_preview;
    std::string verdict = p.verdict;
    // Only the local copy is reworded; a verdict other than block or warn is shown as it came.
    if (verdict == "block") verdict = "block (decompose before landing)";
    else if (verdict == "warn") verdict = "warn (consider splitting)";
    scope = {"files changed: " + std::to_string(p.files), "subsystems touched: " + std::to_string(p.subsystems),
             "verdict: " + verdict};
    // This must follow the assignment to scope, which replaces the whole vector. An absent list
    // adds no line, an empty one gives "paths (0): none", and two entries give "paths (2): a, b".
    if (r.candidate_paths)
      scope.push_back("paths (" + std::to_string(r.candidate_paths->size()) + "): " +
                      (r.candidate_paths->empty() ? std::string("none") : core::join(*r.candidate_paths, ", ")));
  }
  card = push_card_section(std::move(card), "Scope Gate Preview", std::move(scope));
  card = push_card_section(std::move(card), "Verification",
                           {"correctness gate: deterministic build/test check, run at done (DEC-59)",
                            std::string("quorl report (advisory only): ") + (r.quorl_report_present ? "present" : "missing")});
  if (!r.new_undocumented_public_symbols.empty()) {
    std::vector<std::string> lines{
        "advisory (DEC-118): " + std::to_string(r.new_undocumented_public_symbols.size()) +
        " new public symbol(s) so far carry no doc comment. Every pub symbol is part of the documented system map "
        "\u2014 add a three-axis fact or demote to pub(crate). Non-blocking; fixing it now costs no commit, fixing it "
        "after done costs a second one."};
    for (const auto& symbol : r.new_undocumented_public_symbols) lines.push_back("  " + symbol);
    card = push_card_section(std::move(card), "Documentation Coverage", std::move(lines));
  }
  if (r.umbrella_ready)
    card = push_card_section(std::move(card), "Decomposition",
                             {"all decomposed children are done \u2014 this umbrella is ready for its Resolution "
                              "Contract; write it (kavel resolve) then close it (kavel done)"});
  // Either list opens the section, so it can appear with no blockers at all. Blockers are numbered
  // from 1; pending items are only indented.
  if (!r.blockers.empty() || !r.not_evaluated.empty()) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < r.blockers.size(); ++i) lines.push_back(std::to_string(i + 1) + ". " + r.blockers[i]);
    if (!r.not_evaluated.empty()) {
      lines.emplace_back("not yet evaluated (they run at done):");
      for (const auto& item : r.not_evaluated) lines.push_back("  " + item);
    }
    card = push_card_section(std::move(card), "Land Blockers", std::move(lines));
  }
  card.next_commands = {r.recommended_next};
  // Depends on r.blocked alone, not on whether r.blockers has entries.
  if (r.blocked) card.do_not_run = DoNotRun{r.blocked->commands, r.blocked->reason};
  out_line(render_text_card(card));
  return kExitOk;
}

}  // namespace main_dispatch
