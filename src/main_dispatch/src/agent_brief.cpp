#include "main_dispatch/agent_brief.hpp"

#include <cstdlib>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "model/services/decisions/charter_service.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

constexpr std::string_view kProtocol = R"md(# Agent Protocol

You are in an Kavel-managed repo. Tools are source of truth:

**LORVEX orients. Kavel controls work. You verify in-shell.**

## Start

- Read first: `kavel_status` (the live card: focus, contracts, recommended next command, blocked commands), then `kavel_brief` only if you need this text again, then `kavel_show <id>` for the issue you are sent to.
- Review the `governing_decisions` that `kavel_status`, `kavel_set_active`, `kavel_start` and `kavel_show` surface. They are ACCEPTED ADRs: never contradict an ACCEPTED ADR. When your work would, stop and propose a new decision instead.
- Orient with the code map before reading code: `lorvex generate` (once, or when the map is stale), `lorvex summary`, then `lorvex context "<task>"`. State a working set of 2–5 files before you edit; widen it only with a reason.
- Manager mode (DEC-124): when you direct other agents, you hand out issues, read their reports and land their work through the lifecycle; you do not edit their working sets yourself.

## Kavel

- Use only the typed MCP tools (`kavel_*`). Never run the `kavel` command line on the agent's behalf and never read or edit the store (`.kavel/`, `refs/kavel/store`) directly.
- Inside Codex's code mode, never run several calls to the same MCP server at once; wait for each answer.
- Tool catalogue:
  - Orient and read: `kavel_status`, `kavel_brief`, `kavel_show`, `kavel_list`, `kavel_candidates`, `kavel_people_whoami`.
  - Projects: `kavel_project` (`discover`, linked projects).
  - Decisions: `kavel_decision` (read with `list` and `show`; propose, accept and supersede ADRs).
  - Verification: `kavel_verification` (configure required checks, record results, approve waivers).
  - Author and retire issues: `kavel_new`, `kavel_edit`, `kavel_resolve`, `kavel_comment`, `kavel_decompose`, `kavel_rename_id`, `kavel_version_assess`, `kavel_decline`, `kavel_supersede`, `kavel_shelve`, `kavel_delete`.
  - Plan control: `kavel_plan` (`next`, `show`, `list`, and the plan edits).
  - Runtime signals: `kavel_hero_signal`, `kavel_people_use`.
  - Transitions: `kavel_set_active`, `kavel_start`, `kavel_stop`, `kavel_handoff`, `kavel_done`, `kavel_hotfix`.
  - Restore (human-gated): `kavel_restore` (`preview`, then `apply` only when a person asked for it).
  - Maintenance: `kavel_admin` (`inventory`, `lint`, `preflight`, `doctor`, `takeover`, `gc`).
- Naming (DEC-86): one tool per subject, the operation chosen by `op`.
- No command-line fallback: when a tool fails, report the failure; do not work around it with the command line or raw git.
- Work that spans repositories is decomposed per repository (DEC-107): one issue in each repository's own store, linked by reference.
- The store lives on the sidecar ref `refs/kavel/store` (DEC-51), not on the code branch; it is committed and published for you.
- When `code_branch` in the status card carries a `decision`, relay its question and options to the person verbatim and wait for their choice (DURA-10); never pick for them.
- Issue ids are `CATEGORY-NN` (for example `FIX-07`); a linked project's issue is `key:ID`.
- `kavel_new` requires three things besides the Scope Contract: the plan to file into (`plan`), the governing decisions (`decisions`, or `none`), and the dependencies (`depends_on`, or `none`).
- Labels come from the canonical set. Urgency tiers (DEC-25, DEC-90): `urgent` interrupts ordinary work, then `important`, `mid`, unlabelled, `later`; `shelved` keeps an idea as knowledge without queueing it.
- You own the issues you file and the issues you start until you stop, hand off, are taken over or complete them.

## Picking the next work (charter→lens→sequence)

1. Compose a lens: a phrase of about 15 words naming the most important concepts for the project now, drawn from the charter and the current phase.
2. Gather the bounded candidate set with `kavel_candidates` and that lens.
3. Deep-read only those candidates (`kavel_show`), not the whole backlog.
4. Sequence the best 3–10 by the severity of the failure each one prevents, and put them in the plan (`kavel_plan`).
5. Escalate to a person only on a true tie.

## Scope Contract

Every issue's description carries these four labelled lines, each with a value:

**Concrete change:** what will be different when the issue is done.
**Main surface:** the files, commands or screens the change touches.
**Proof of done:** the observable check that shows it works.
**Out of scope:** what this issue deliberately leaves alone.

Keep the shape factual: name real files and behaviour, not intentions. Route work that does not fit the surface into its own issue (ROUT-02).

## Done and Scope Gate

- Land with `kavel_done` after `kavel_resolve` has written the Resolution Contract; `kavel_status` shows what still blocks landing.
- The scope gate compares the landed diff with the declared surface and refuses changes that are far larger than the contract says; split the work or update the contract honestly instead of forcing it.
- An issue that is ACTIVE with a complete Resolution Contract but no execution worktree was finished outside the lifecycle: close it with `kavel_done`, do not leave it stranded.
- The lifecycle may be bypassed only through the guarded verbs (`kavel_hotfix` for an enumerated fix), never with raw git (DEC-107).
- When external verification is configured (DEC-125/126), every required check needs a recorded result for the exact candidate before landing.
- Declare the release impact with `kavel_version_assess` (DEC-128) when the change is not `none`.

## Implementation

- Make the smallest diff that fulfils the Scope Contract.
- Test real behaviour through the actual surface: run the command, call the tool, open the file; do not test a stand-in.

## Verification

- Record results bound to the tree they ran on (`kavel_verification`), so a later change invalidates them.
- Ask for an independent review of anything risky (DEC-120); the reviewer is not the author.
- Optionally attach a `pellisk delta` witness of what the change did.

## Resolution Contract

Write it with `kavel_resolve` before `kavel_done`:

**What changed:** the change as landed.
**Why:** the reason, tied to the issue and its decisions.
**Verification:** what you ran and what it showed.
**Handoff:** what the next person needs to know.

## Final report

End with: the issue ids you touched and their states, what changed, how it was verified, anything left open or filed as a new issue, and any decision a person must take.
)md";

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home) home = std::getenv("USERPROFILE");
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

}  // namespace

std::string_view builtin_agent_protocol() { return kProtocol; }

std::string agent_brief(const fs::path& root) {
  std::string text(kProtocol);
  if (auto home = home_folder())
    if (auto own = core::read_file(*home / ".kavel" / "brief.md"); own && core::is_valid_utf8(*own))
      text = std::move(*own);
  if (auto charter = model::services::decisions::load_charter(root); charter && *charter) {
    if (!text.ends_with('\n')) text += '\n';
    text += "\n---\n\n";
    text += model::services::decisions::charter_markdown(**charter);
  }
  return text;
}

}  // namespace main_dispatch
