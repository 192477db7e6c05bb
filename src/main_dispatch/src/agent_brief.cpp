/*
 * Assembles the Markdown text that tells a coding agent how to work in a repository. The text
 * starts as a protocol compiled into the program, may be replaced whole by a file in the user's
 * home folder, and then gets the repository's charter added at the end. Replacement comes before
 * the append, so a personal text still carries the charter. Both outside sources are optional:
 * when one is absent or fails to load, the text built so far stands and the caller is not told.
 * This code caches nothing, so each request for a brief asks for the folder, the file and the
 * charter again.
 */
#include "main_dispatch/agent_brief.hpp"

#include <cstdlib>

#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "model/services/decisions/charter_service.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// The raw string runs until a closing parenthesis, md and a double quote stand together, so
// quotes, backslashes and parentheses in the Markdown need no escaping, but that sequence must not
// appear in the text. The first heading follows the opening parenthesis directly; a line break
// there would become the first byte of the brief. The line break before the terminator is part of
// the text too, so the charter is appended after a finished line. Figures in the prose, such as 5
// subsystems or 8 files, are parsed by nothing here; editing them changes only what the reader is
// told.
constexpr std::string_view kProtocol = R"md(# Agent Protocol

You are in a Kavel-managed repo. Tools are source of truth:

**LORVEX orients. Kavel controls work. You verify in-shell.**

Use the smallest LORVEX view that answers the question; full source is last resort. If the user names a sibling repo or different code owner, move there first — Kavel state is repo-local.

## Start

You may read the user task, this brief, and active issue text first. Before implementation source:

1. Review the `governing_decisions` surfaced by `kavel_status`/`kavel_set_active`/`kavel_start`/`kavel_show`. For any ACCEPTED ADR that may constrain the work, read the full record with `kavel_decision` (`op:show`) (MCP); do not propose changes that contradict an ACCEPTED ADR.
2. Orient with LORVEX (`lorvex generate` if no/stale index, then `lorvex summary`, `lorvex context "<task>"`). State: project purpose, relevant layer/hotspot evidence, a 2–5 file working set, and why it suffices.

Use LORVEX progressively — locate → assess → focused structure → cross-file flow → full source (last resort), then `diff-impact <ref>` after edits; `lorvex_brief` has the full ladder. If you skip levels or read outside the working set, say why.

**Manager mode (DEC-124).** When explicitly appointed by the human, delegate bounded subtasks to configured subagents; retain scope, review, integration, and verification. If none is callable, ask the human. Kavel never launches agents or routes by model.

## Kavel

Kavel exposes typed **MCP tools**; never use the CLI or edit its store. Preserve structured arguments and branch on returned JSON, never scrape prose.

**Codex code-mode transport rail.** When composing MCP calls inside Codex `functions.exec`/`exec`, never run multiple calls to the same MCP server concurrently (for example, several `mcp__kavel__*` calls in one `Promise.all`). Sequence calls per server; calls to different MCP servers may still run concurrently. Some Codex hosts can strand the session transport when a same-server concurrent batch is cancelled even though the MCP server and resident owner remain healthy.

**MCP-only for agents (DEC-49).** This repo registers a `kavel` MCP server via `.mcp.json` (`kavel mcp`); a compliant host receives concise Kavel instructions automatically on connect. Call `kavel_brief` to re-read this protocol on demand. Every capability is a registered tool (diffable against the registry — DEC-49):

- **Orient / read:** `kavel_status` (focus, contract completeness, recommended next, governing ADRs, `urgent_review`; review urgent work first — DEC-90) · `kavel_brief` · `kavel_plan` (`op:next`/`op:show`) · `kavel_show` / `kavel_list` · `kavel_candidates` (bounded next-work set for a lens — see *Picking the next work*) · `kavel_admin` (`op:inventory`/`op:lint`/`op:preflight` — preflight is observational, never the acceptance authority).
- **Projects:** `kavel_project {op}` — `op:discover` lists machine-known repositories with canonical roots, stable project ids, and health; `op:list` reads the selected repository's links; `op:link`/`op:relink`/`op:unlink` manage typed linked-project registrations. Use the common optional `root` argument to select the repository a call affects.
- **Decisions:** `kavel_decision {op}` (DEC-86) — `op:show`/`op:list`/`op:adr` (read governing ADRs before changing code); `op:new`/`op:accept`/`op:edit`/`op:supersede`/`op:delete`. Per DEC-12 mint an ADR only when it is governing, has a non-obvious why with a real rejected alternative, and is costly to reverse — else the rationale lives in the Resolution Contract. `op:edit` (needs `confirm:true`) is wording-only; to change what a decision *means*, author a new ADR and `op:supersede` the old one (never delete) so the reasoning chain survives.
- **Verification:** `kavel_verification {op}` — `op:configure` selects invariant/required/advisory checks; `op:record` stores external pass/fail evidence bound to the exact frozen candidate commit and tree; `op:waive` records a narrow human approval for one exact failed required check. Invariants and blanket waivers are never accepted. `kavel_done` integrates only the unchanged candidate whose configured blocking checks pass or carry an exact permitted waiver.
- **Author / retire issues:** `kavel_new` (complete Scope Contract + `title`/`plan`/`decisions`/`depends_on`; optional `labels`/`files`) · `kavel_decompose` (typed parent→children split — DEC-61) · `kavel_edit` (any non-resolution field by id; a present empty value clears) · `kavel_resolve` (the Resolution Contract) · `kavel_rename_id` (re-categorize the id prefix) · `kavel_comment {op}` (`add`/`list`/`edit`/`remove`) · `kavel_delete` (erase; a DONE issue needs `force`) · `kavel_shelve` (retire `shelved` retained-knowledge with a `reason`, no completion gates) · `kavel_decline` (retire a rejected idea to declined — DEC-47) · `kavel_supersede` (retire an issue a `replacement` takes over — DEC-47) · `kavel_version_assess` (record/update an issue's SemVer version-impact assessment — enum + justifying facts, DEC-128) · `kavel_hotfix` (bounded work-first land — DEC-117). Prefer decline/supersede (kept as knowledge) over delete (erase a true typo).
- **Plan control:** `kavel_plan {op}` (DEC-86) — reads `op:next`/`op:show`/`op:list`; entry edits `op:add`/`op:move`/`op:remove`/`op:clear`/`op:set`/`op:populate`; lifecycle `op:use`/`op:new`/`op:rename`/`op:deactivate`/`op:archive`/`op:delete`/`op:drop`/`op:milestone`. Prefer expressing order through `depends_on` (via `kavel_edit`): plan order is derived from blocker edges (DEC-43).
- **Runtime signals:** `kavel_hero_signal` records typed, expiring Home hero activity facts (agents contribute only enum `active` signals; `attention` stays system-owned).
- **Transitions:** `kavel_set_active` / `kavel_start` / `kavel_stop` / `kavel_handoff` / `kavel_done` return typed verdicts. Handoff transfers ownership and bumps its epoch. Done returns `LANDED` or `BLOCKED` with reasons and removes only safe substrate.
- **Restore (human-gated):** `kavel_restore {op}` (REST-02, DEC-75/DEC-62) — after a human confirms restore intent on a landed issue: `op:preview` (non-mutating: verified target commit/tree, `expected_head`, changed paths, reopen set, typed refusal facts) then `op:apply` (`expected_head` from a fresh preview; one forward snapshot commit, history kept, never force-push; reopens undone issues). Fails closed with no mutation on any refusal. Never initiate a restore yourself.
- **Maintenance:** `kavel_admin {op}` — `op:takeover` (explicitly take durable ownership from the current owner; their work is preserved) · `op:gc` (sweep safe substrate for unowned issues; unmerged work is kept — DEC-35) · `op:doctor` (read-only; `fix:true` runs the bounded Kavel-owned store heal — DEC-53/DEC-62).

Milestones, epics, roadmap, version, and people management stay CLI/UI-only. If Start reports ambiguous identity, call `kavel_people_whoami`, then `kavel_people_use {user_id}`; selection is machine-local (DEC-115).

**Naming (DEC-86).** The *issue* is the implicit default domain: issue CRUD/lifecycle are bare verbs (`kavel_new`, `kavel_edit`, `kavel_done`, …); workspace controls are nouns (`kavel_status`); secondary entities collapse into one op-dispatched tool each (`kavel_plan`/`kavel_decision`/`kavel_comment`/`kavel_admin`/`kavel_project`).

**No CLI fallback for agents.** If the `kavel_*` tools are not present in your session, stop and ask the user to enable the Kavel MCP server. Do not run `kavel` CLI commands as a substitute for MCP.

**Cross-repo work decomposes per repo (DEC-107).** Split sibling-repo work into per-repo issues, each through that repo's own start→done lifecycle. A sibling missing from a worktree is grounds to decompose, never to bypass (sibling path deps resolve via the worktrees dir's links).

**Store lives on a sidecar ref (DEC-51).** The canonical store is `.kavel/` — gitignored, never tracked on `main`; its history rides the hidden `refs/kavel/store` ref (every mutation snapshotted via plumbing), so `git log main`/blame/bisect and your code commits stay free of store churn. You never stage or commit `.kavel/`. Store contents are published to the configured remote and are readable by anyone who can read the repository. Never put secrets in the store. Kavel syncs and reconstructs its own store at load/mutation/MCP-startup boundaries; inspect `kavel_status.store_sync`. A same-record conflict is surfaced for manual resolution, never silently overwritten.

**code_branch: relay, never freelance (DURA-10, DEC-48/DEC-62).** `kavel_status.code_branch.agent_action` tells you what to do with the user-code branch. `none`/`fast_forward`/`investigate` you handle directly (a clean fast-forward is safe to perform; `investigate` = look before acting). `ask_human` means Kavel hit an ambiguous, tradeoff-heavy choice that is the human's — `code_branch.decision` then carries a typed choice: a plain-language `question`, a `recommended` option id, and an ordered `options` list, each with a stable `id`, a `label`, a `consequence`, and the exact `git_steps` to run for that id (from the repo root). **Relay it verbatim** as a simple multiple-choice (note which is recommended); do not invent prose, add options, or pick for them. The human picks; you then run only that option's `git_steps` — never other git on the user-code branch in this state. Kavel itself never runs these (DEC-62: the agent owns user-code execution); it only emits the typed decision (`None` for every non-`ask_human` state).

**Issue IDs.** `--category <CAT>` mints `<CAT>-NN` (uppercased prefix, per-namespace counter, ≥2 digits — `FIX-01`, `CLI-01`, `FIX-02`, …). `kavel_new` returns the id (`Created [<ID>] <title>` on the CLI).

**Filing requirements (creation rejected if absent).** `kavel_new` requires all three: `--plan` — an existing plan name or `new:"<name>"` (`backlog` is a status, not a plan — DEC-55). `--decisions` — governing id(s) or an explicit `none` (ADR-02); the same ADRs `kavel show` lists as `Decisions:`. `--depends-on` — blocking id(s) or an explicit `none` (DEC-43); plan order derives from these edges, so declare true blockers at filing and convert later-discovered ones with `kavel_edit`. Presence is required, not correctness; referenced ids must exist and not be superseded.

**Labels (optional, max 5 — DEC-25).** Canonical set: `agent`, `api`, `breaking`, `chore`, `cleanup`, `config`, `decision`, `docs`, `dx`, `enforcement`, `feat`, `fix`, `generated-draft`, `important`, `later`, `lint`, `mid`, `model`, `multi-agent`, `naming`, `perf`, `refactor`, `routine`, `safety`, `shelved`, `test`, `urgent`, `ux`. Unknown labels are stripped with a warning. **Urgency tiers (DEC-90):** `urgent` > `important` > `mid` > (unlabeled) > `later`, plus `shelved`; at most one per issue, never auto-assigned. Queue mechanics (unchanged): `urgent` is the only cross-plan interrupt (recommended first even outside the active plan; unfinished blockers inherit its pressure); `important`/`mid`/`later` only reorder within the active plan; `shelved` is retained knowledge excluded from next-work (close via `kavel_shelve`). `routine` is Kavel-derived from the four DEC-105 shape facts; never set it directly.

**Pick a tier by cost *direction* if ignored, not magnitude or frequency.** If doing nothing lets the cost keep rising → `urgent`; otherwise not urgent (even static friction) — choose `important` (high value, flat cost of delay), `mid`, or `later` by magnitude.

If no issue is specified, call `kavel_plan` (`op:next`). Before code changes, identify/create the issue, ensure its Scope Contract, and set it active. Work one issue at a time; split broad work first.

**You own every issue you file or start** — its scope, correctness, and non-duplication. Search first (`kavel_candidates`/`kavel_list`, LORVEX); never file or begin blindly on the prior author's word. If it is already done, duplicative, or contradicts an ACCEPTED ADR, fix/re-scope/supersede it rather than build it.

## Picking the next work (charter→lens→sequence)

`kavel_plan` (`op:next`) recommends the active plan's ready front. To choose the best next work **across plans**, don't read the whole store and don't invent a stored priority field (priority is relative, computed at query time — there deliberately is none). Instead:

1. **Draft a lens** — a ~15-word phrase of the highest-priority *concepts* for the current phase, from the charter/goals. You draft it; it's human-reviewable, never auto-generated. e.g. *"data-loss on save; multi-agent store conflicts; crash recovery; land integrity"*.
2. **Gather the bounded candidate set** with `kavel_candidates` — concept recall unioned with an always-on `safety`/`breaking` label anchor (the severity backstop that forces the worst work in even when the lens misses it), live issues only, minus anything blocked by an unfinished dependency. It reports each candidate's reason (`by_concept`/`by_anchor`) and score. If concept search is unavailable it degrades to the anchor alone and says so in `note`.
3. **Deep-read only the candidates** with `kavel_show` — not the whole store. That is the point of the bounding.
4. **Sequence the best 3–10 by failure severity** — data-loss/corruption/land-integrity first, then correctness, then UX/polish. The concept score is recall, not rank.
5. **Escalate only on a true tie** — present the human a short multiple-choice (top candidates, one-line consequences) and let them pick. Don't escalate when severity already separates the front.

## Scope Contract

Required before completion:

```md
**Concrete change:** ...
**Main surface:** ...
**Proof of done:** ...
**Out of scope:** ...
```

Proof of done must name the user-facing command/surface it drives, never only an internal API call.
If one primary change and surface cannot be stated, split. Do not silently narrow scope — put extra work in linked follow-ups. Named plans are only for multi-issue sequencing; they do not replace issue scope.

**Decompose routing (ROUT-02).** Attest the four shape facts — execution, scope, acceptance, and risk. Kavel derives the `routine` marker only for mechanical+closed+decisive+ordinary; never set `routine` directly.

## Done and Scope Gate

Default completion is `kavel_done <id>` after `kavel_resolve`. For a started worktree it stages, gates, synthesizes one commit from the Resolution Contract (DEC-38), fast-forwards `main`, pushes, releases ownership, and tears down safe substrate. Gates cover configured scope enforcement, contracts, and store integrity. Without a worktree, dirty tracked source blocks (DEC-22). Kavel runs no build/test gate (DEC-125).

**Scope-size check** diffs `base_commit..HEAD` for distinct counted files and subsystems. A path counts only if it is a source file in a supported language (`.rs`, `.c/.cc/.cpp/.h/.hpp/…`, `.py`, `.js/.ts/.tsx/…`, `.swift`, `.go` — DEC-37). Excluded: non-source/generated (incl. `.lorvex/*`, `LORVEX.md`); test files by cross-language convention (`tests/`, `__tests__/`, `*_test.rs`, `*_test.go`, `test_*.py`, `*.spec.*`, `*Tests.swift`, …); and a Rust `.rs` whose diff touches **only** `#[cfg(test)]` lines (CLI-55). Fails safe: any git/parse uncertainty makes the file count. Each counted file maps to a subsystem via `lorvex region` (path-prefix fallback when lorvex is unavailable).

- **Mode** (DEC-131): unset defaults to **Require**. Require measures and blocks; Warn measures and guides without blocking; Off skips scope. Other structural gates always remain.
- **Require BLOCK** (≥5 subsystems or ≥8 files — DEC-132 Balanced): decompose into focused children, start one, and land it. Never bypass the parent block while children remain.
- **WARN** (≥3 subsystems or ≥5 files): proceeds with a stderr warning; consider splitting.
- **PASS**: proceeds silently. (Issues with no recorded base commit skip the check.)

**Closing an already-landed (stranded) issue.** When the work already shipped to `main`, the tree is clean, and there is no live worktree: write the Resolution Contract, then `kavel_done` — the shared-tree path is deliberately NOT scope-gated (diffing a stale `base..HEAD` would only count unrelated later commits and falsely block — the CLI-79 class) and a clean tree commits nothing. This reconciles stranded tracker state; it does **not** bypass the gate on real worktree work (still measured `base..worktree-HEAD` on the execution branch).

**Lifecycle bypass is guarded (DEC-107).** Raw `git commit`/`git push` on an ACTIVE unowned issue bypasses every gate; the agent-guard hook blocks it and `kavel_status` raises a typed alert. Reconcile via `kavel_start`, or `kavel_resolve` + `kavel_done` when the work already shipped — never work around the block; only a human may run that git.

**External verification (DEC-125/126).** Kavel runs no build/test/typecheck. `kavel_done` freezes exact candidate commit/tree; workers run checks and record tree-bound results. Retry evaluates the unchanged candidate: invariants always block; required failures block unless narrowly human-waived; advisories never block. No blanket skip.

**Version-impact gate (DEC-128, version-managed projects only).** With a configured version source, completion blocks until you attest SemVer impact via `kavel_version_assess`: `none`, `patch`, `minor`, or `major`, plus at least one hard fact naming the changed surface for any non-`none` impact. Kavel validates and records the assessment, but completion never changes the public version. Only the explicit release/version-bump workflow writes the configured source. Judge impact yourself, with LORVEX (`lorvex diff-impact <base>`, `lorvex region <file>`) as evidence when unclear. Most repos are not version-managed, so this gate is usually inert.

## Implementation

Keep diffs minimal; hotspots need smaller changes and stronger tests. For user-/CLI-/repo-facing, generated-output, or signal-quality behavior, test real behavior through the actual surface and report command, key output/artifact, and exit code. Do not claim behavior is fixed unless observed; else say it was implemented but not behavior-verified.

## Verification

After freeze, run checks externally; record each tree-bound result with command/output/exit. Compiled only: say "built, not behavior-verified" (DEC-125/126).

Keep heavy output outside `.kavel/worktrees/<id>/`; `kavel_start` supplies redirects (Rust automatic).

**Independent review (DEC-120).** `acceptance=review_needed`: after verification and before `kavel_done`, use a reviewer context that did not implement the change—a review subagent, separate session, or dedicated review command. An unavailable named tool does not mean review is unavailable. Disposition findings, reverify; pass `review` to `kavel_resolve` for `**Review:**`. `acceptance=decisive` skips it. Advisory, never a gate.

`pellisk delta` is an **optional advisory** witness, never a gate. `pellisk-verification.json`: `cleared` (exit 0), `findings` (exit 9), or `not_run` (exit 8). Record command/stamp/exit. For `findings`, fix each relevant finding or explicitly justify it; never call passed. `not_run`: record why. Missing/malformed = evidence gap.

## Resolution Contract

Required before landing:

```md
**What changed:** ...
**Why:** ...
**Verification:** ...
**Handoff:** ...
```

Resolution must close against the Scope Contract; do not claim work outside the stated change/surface. Once scope is satisfied, verification is triaged, and no observed failure remains, stop polishing — track follow-ups through Kavel, then land.

## Final report

Report: issue, LORVEX evidence/working set, files changed, the in-shell build/test you ran (command, key output, exit code) and any real-behavior check, optional `pellisk delta` stamp + findings triage, and the issue/plan handoff.
)md";

// Finds the folder in which agent_brief looks for a personal brief; no value means that no
// personal brief is looked for. The variable is taken as it stands: the folder is not checked to
// exist, and a wrong one shows up later as a file that cannot be read. Several threads may call
// std::getenv at once only while none of them changes the environment, so variables must not be
// set elsewhere during this call.
std::optional<fs::path> home_folder() {
  // getenv returns null for a variable that is not set, but a pointer to an empty string for one
  // that is set to nothing, and the next two lines treat these cases differently. The pointer
  // refers to storage owned by the environment, so it must not be freed or written through, and a
  // later change to the environment may invalidate it.
  const char* home = std::getenv("HOME");
  // USERPROFILE is the usual variable on Windows, where HOME is often unset. HOME wins when both
  // exist: with HOME=/home/a and USERPROFILE=C:/Users/a the result is /home/a. The test is for
  // null only, so a HOME that is set but empty does not lead here; it goes on to the next check
  // and gives no folder.
  if (!home) home = std::getenv("USERPROFILE");
  // The null test must come first, since *home reads through the pointer. The empty test keeps a
  // relative path from forming: an empty folder joined with .kavel and brief.md gives
  // .kavel/brief.md, which would be looked up in the current directory, so the brief would depend
  // on where the program was started.
  if (!home || !*home) return std::nullopt;
  // Building the path copies the characters, so the result stays valid even if the environment
  // changes afterwards.
  return fs::path(home);
}

}  // namespace

// Hands out the compiled-in text without copying it. The view refers to a string literal, which
// lives as long as the program, so callers may keep it and have nothing to free. This is the
// protocol alone: neither the personal file nor the charter is consulted, and it can therefore
// differ from what agent_brief returns on the same machine. Code that needs the text in force for
// a repository has to call agent_brief.
std::string_view builtin_agent_protocol() { return kProtocol; }

// The root serves only to find the charter; the personal file depends on the user's environment
// alone, so it applies to whichever repository that user works in. With no personal file and no
// charter, the result equals the protocol byte for byte. With a personal file holding "Be brief."
// and a charter, the result is that sentence, a rule and the charter, with none of the protocol
// left. The two texts are not merged, so whatever the personal one omits is missing from the
// brief.
std::string agent_brief(const fs::path& root) {
  // An owned copy is needed because the steps below assign to the text and append to it, while
  // kProtocol is a read-only view that builtin_agent_protocol also hands out. Starting from the
  // protocol makes it the fallback as well: no later branch has to restore it when the folder, the
  // file or the encoding check fails.
  std::string text(kProtocol);
  // Three conditions must hold before the text is replaced, tested in this order: a home folder is
  // known, the file could be read, and its bytes are valid UTF-8. The && keeps own from being
  // dereferenced when the read gave nothing. A file saved as UTF-16 with the byte-order mark FF FE
  // fails the last test, since FF never occurs in UTF-8, and the protocol silently stays in place.
  // Length and headings are not checked. Moving out of own is fine because it ends with this
  // statement.
  if (auto home = home_folder())
    if (auto own = core::read_file(*home / ".kavel" / "brief.md"); own && core::is_valid_utf8(*own))
      text = std::move(*own);
  // Two levels are tested: charter says whether loading worked, *charter whether there is a
  // charter to show. The order matters, because the inner value must not be read after a failed
  // load. A repository without a charter and one whose charter cannot be loaded thus give the same
  // brief, with no separator and no message. Code that must report a load failure has to call
  // load_charter itself.
  if (auto charter = model::services::decisions::load_charter(root); charter && *charter) {
    // Matters for a personal file whose last line has no line break; the protocol ends in one. In
    // Markdown, dashes right under a line of text turn that text into a heading. Without this step
    // "Be brief." would be followed by one break and the dashes, and so become a heading; with it,
    // two breaks come first and leave a blank line, so the dashes draw a rule. An empty text also
    // gets a break here, since ends_with is false for it.
    if (!text.ends_with('\n')) text += '\n';
    // The first break makes the blank line above the rule, given that the text already ends in
    // one. The last two close the rule and leave a blank line under it, so the charter's first
    // line starts a block of its own. The separator is added only in this branch, so a brief
    // without a charter does not end in a stray rule.
    text += "\n---\n\n";
    // The charter goes in as it comes and nothing follows it, so whether the brief ends in a line
    // break depends on what charter_markdown returns. A further section added after this point
    // would need the same line-break check as above.
    text += model::services::decisions::charter_markdown(**charter);
  }
  return text;
}

}  // namespace main_dispatch
