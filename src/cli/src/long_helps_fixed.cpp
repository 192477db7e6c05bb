// Long helps quoted word for word from the product texts. Kept apart from the
// composed ones because their bytes are checked as a whole.
#include "long_helps.hpp"

namespace cli::text {

// The definition gets external linkage from the extern declaration in long_helps.hpp; without that
// include the const would be private to this file and users of the header would fail to link. The
// text starts right after the opening parenthesis because a raw literal keeps every newline, so a
// break there would print an empty first line. It also ends without a newline, after "kavel help
// --all". Columns are padded by hand: in OPERATOR LOOP the --resolution command is 33 characters
// with its backticks plus one space, so the 17-character `kavel plan next` takes 17 spaces to line
// up.
const std::string_view kRootLong = R"TXT(Kavel — issue control plane for AI agents and humans.

MODEL
  - The main branch owns accepted canonical truth; the store is a sharded per-record directory <workspace>/.kavel/records/ (DEC-31), gitignored on main and auto-synced via the refs/kavel/store sidecar ref (DEC-51) — never commit .kavel
  - Store contents are published to the configured remote and are readable by anyone who can read the repository. Never put secrets in the store.
  - Active execution runs in isolated worktrees; canonical state updates only when `kavel done` (primary verb; `kavel land` is its compatibility alias) records accepted main-branch truth
  - Humans can export markdown projections from the desktop UI to docs/issues/*.md on request; export is not automatic
  - Issue ingestion is CLI-first
  - Existing markdown-canonical workspaces upgrade through `kavel init` plus explicit CLI transcription; there is no migrate/import parser
  - Durable status is one of: active, backlog, done
  - Durable ownership is Available, yours, another registered person's, or Done; ownership changes only through Start, Stop, Handoff, Takeover, and Done
  - `links` means related; `depends_on` means blocking
  - `files` lists source files relevant to the issue
  - `plan` is the local live execution queue for this workspace
  - Linked projects stay browsable and addressable, but cross-project blockers are expressed through canonical refs, not merged queues
  - `Plan` remains a compatibility alias for the same live plan
  - `plan generate/apply` is the separate batch document-planning surface
  - Decisions are stored as structured ADR records with explicit Decision, Problem, Scope, Rule, Consequences, Alternatives Rejected, Operational Impact, and Links sections
  - `--category <prefix>` controls id prefix: bug -> BUG-01, cli -> CLI-01

EXECUTION LOOP
  kavel plan next               inspect the next truthful plan item
  kavel start <id>              take durable ownership and prepare an isolated worktree
  <do work>                     compile, test, edit inside the worktree
  kavel handoff <id> --to <person> transfer ownership while preserving work, when needed
  kavel done <id>               record accepted main-branch truth and mark the issue done

OPERATOR LOOP
  1. `kavel plan next`                 find the next issue to work on
  2. `kavel start <id>`                take ownership and get your worktree path
  3. `kavel show <id>`                 read full issue detail
  4. <do work inside the worktree>
  5. `kavel edit <id> --resolution ""` record what changed and why
  6. `kavel done <id>`                 record the accepted result on the main branch

DISCOVERY
  `kavel list --compact` shows:
    id | status | recorded | closed | doc | labels | files | links | depends_on | decisions | owner | title
  `kavel plan show` shows plan order plus execution overlays.
  `kavel labels` lists every label currently in use.
  `kavel files` lists every referenced source file currently in use.
  `kavel refs` lists every referenced issue id in links and depends_on.
  `kavel link --list` lists linked projects.
  `kavel help --all` prints the full built-in help surface in one pass.

DECISION LOOP
  kavel decision new "Use postgres" --decision "Use Postgres as the primary relational store." --problem "SQLite write contention is now the bottleneck."
  kavel decision list
  kavel decision show DEC-01
  kavel decision accept DEC-01
  kavel decision edit DEC-01 --rule "All writes go through the shared DB layer."
  kavel decision adr DEC-01
  kavel decision draft-issues DEC-01 --category feat

EXAMPLES
  kavel list --compact
  kavel list --label ui --status active
  kavel list --touches-file src/model/cli.rs
  kavel list --depends-on ISS-24
  kavel list --recorded-after 2026-04-01
  kavel plan show
  kavel plan next
  kavel plan add local/ISS-42
  kavel labels
  kavel files
  kavel refs
  kavel refs --kind depends-on
  kavel show ISS-42
  kavel new "Fix login bug" --plan new:"login-fixes" --decisions none --depends-on none --labels cli,auth
  kavel edit ISS-42 --resolution "Fixed by ..."
  kavel done ISS-42
  kavel plan generate rebalance
  kavel help --all)TXT";

// The view takes its length from the first NUL in the literal, so the text must not contain one.
// That length counts bytes, not columns: an em dash fills one column but takes three bytes in
// UTF-8. Some content is repeated by hand and has to be changed in both places: the eight required
// ADR sections are also named under MODEL in kRootLong, and the warning that store contents are
// published to the remote has the same wording there. In the status table, "proposed" takes three
// spaces and "superseded" one, so both dashes land after eleven characters of name and padding.
const std::string_view kDecisionLong = R"TXT(Manage decision records (Architecture Decision Records).

MODEL
  Decisions constrain execution. Issues implement decisions.
  Decision records are for high-leverage or cross-cutting choices, not every small task.
  Accepted decisions are durable constraints that coding agents should read and follow.
  New ADRs use a compact structured schema so the export corpus stays dense and complete.

STATUS LIFECYCLE
  proposed   — recorded, not yet accepted
  accepted   — accepted constraint; issues should implement and follow this decision
  superseded — replaced by a newer decision; link is recorded in both records

USAGE
  kavel decision new <title> [options]
  kavel decision list
  kavel decision show <id>
  kavel decision accept <id>
  kavel decision supersede <superseded-id> <new-id>
  kavel decision set <id> <status>
  kavel decision edit <id> [field options]
  kavel decision adr <id>
  kavel decision draft-issues <id> [--category <cat>] [--document <doc>]

ADR SHAPE
  Required sections are stored explicitly:
    Decision
    Problem
    Scope
    Rule
    Consequences
    Alternatives Rejected
    Operational Impact
    Links

  Optional:
    Supporting Note

SUBCOMMANDS
  new
      Create a new decision record. Status defaults to `proposed`.
      Title is required. Any omitted required ADR sections are normalized to `None.`.

  list
      Print all decision records: id | status | title.

  show
      Full detail for one decision in structured ADR form.

  accept
      Transition a decision from `proposed` to `accepted`. Accepted decisions are durable constraints.

  supersede <superseded-id> <new-id>
      Mark <superseded-id> as superseded by <new-id>. Both records are linked.

  set <id> <status>
      Set the status of a decision to proposed, accepted, or superseded.

  edit <id>
      Update title, structured ADR fields, related issues/files, or tags.
      Use `*-file` variants for multi-line text.

  adr <id>
      Print one decision record as ADR markdown to stdout.

  draft-issues <id>
      Generate a batch TOML issue-draft from an accepted decision. Pipe to a file, review, then
      apply with `kavel batch <file>`. See `kavel decision draft-issues --help` for full detail.

FIELD OPTIONS (new / edit)
  --decision <text> / --decision-file <path>
      One-sentence policy or choice.

  --problem <text> / --problem-file <path>
      Tension, failure mode, or ambiguity that forced the decision.

  --scope <text> / --scope-file <path>
      Where the decision applies and does not apply.

  --rule <text> / --rule-file <path>
      Concrete constraints, invariants, or mandatory behaviors.

  --consequences <text> / --consequences-file <path>
      Short positive and negative effects.

  --alternatives-rejected <text> / --alternatives-rejected-file <path>
      Plausible options not taken and why not.

  --operational-impact <text> / --operational-impact-file <path>
      CLI, UI, docs, agents, export, migration, or testing impact.

  --supporting-note <text> / --supporting-note-file <path>
      Optional appendix or preserved legacy detail.

  --tags <comma,separated>
      Freeform tags for grouping or filtering.

  --issues <comma,separated,ids>
      Issue ids constrained by or implementing this decision.

  --files <comma,separated,paths>
      Source files directly relevant to this decision.

STORAGE
  Decision records are stored in the canonical sharded store <workspace>/.kavel/records/decisions/ (DEC-31)
  alongside issues and the live plan. The store is gitignored on main and shared automatically via the refs/kavel/store sidecar ref (DEC-51/52) — do not commit it by hand.
  Store contents are published to the configured remote and are readable by anyone who can read the repository. Never put secrets in the store.
  Markdown export is UI-only (ephemeral, gitignored projections) — there is no CLI export.

EXAMPLES
  kavel decision new "Adopt store-backed canonical model" --decision "Use the store as canonical truth."
  kavel decision edit DEC-01 --rule-file /tmp/rule.txt --issues ISS-42,ISS-43
  kavel decision accept DEC-01
  kavel decision draft-issues DEC-01 | kavel batch -)TXT";

// The defaults shown here, iss for --category and issues-active.md for --document, are plain
// characters in the literal, not values read from the option definitions. Changing a default in
// the command leaves this text as it was, so both need the same edit. kDecisionLong gives a short
// form of this command and sends the reader here for the detail, which makes this the place for a
// full account of an option such as --allow-non-accepted. Angle brackets, quotes and backslashes
// need no escaping inside the raw literal; the one sequence the text can't contain is a closing
// parenthesis followed directly by TXT and a double quote.
const std::string_view kDecisionDraftIssuesLong = R"TXT(Generate a batch TOML issue-draft from an accepted decision record.

USAGE
  kavel decision draft-issues <DEC-ID> [--category <cat>] [--document <doc>]

BEHAVIOR
  Reads an accepted decision record and prints a ready-to-edit batch TOML to stdout.
  The draft carries structured ADR context forward: Decision, Problem, Scope, Rule,
  Consequences, and Operational Impact, plus related files, related issues as links,
  default decision labels, dependency guidance, out-of-scope text, and acceptance criteria.
  Only accepted decisions are processed by default; use --allow-non-accepted to override.
  The output is not applied automatically — pipe it to a file, review it, then run
  `kavel batch <file>` to create the issue.

OPTIONS
  --category <prefix>
      ID prefix for the generated issue (default: iss)

  --document <doc>
      Owning document for the generated issue (default: issues-active.md)

  --allow-non-accepted
      Allow draft generation for proposed or superseded decisions

EXAMPLES
  kavel decision draft-issues DEC-01
  kavel decision draft-issues DEC-01 --category cli --document issues-active.md > draft.toml
  kavel decision draft-issues DEC-01 | kavel batch -
  kavel decision draft-issues DEC-01 --allow-non-accepted)TXT";

// The replace rule for list fields is spelled out because it can drop data. By that rule, a
// decision holding ISS-01 and ISS-02 that is edited with --issues ISS-03 keeps only ISS-03; to add
// one, the user passes all three ids. kDecisionLong lists the same options without this rule, so
// it has to stay in this text. The view doesn't own its characters, but the literal has static
// storage, so copies of the view stay valid for the whole run. Its initializer is a constant
// expression, so the text is ready before any dynamic initialization and other globals may read it
// while they are being built.
const std::string_view kDecisionEditLong = R"TXT(Update one or more fields of a decision record.

At least one field option is required. List fields (--tags, --issues, --files) replace
the entire field. Use `*-file` variants for multi-line text to avoid shell quoting issues.

EXAMPLES
  kavel decision edit DEC-01 --decision "Choose the store-backed model."
  kavel decision edit DEC-01 --rule-file /tmp/rule.txt
  kavel decision edit DEC-01 --tags architecture,model --issues ISS-01,ISS-02
  kavel decision edit DEC-01 --consequences "Smaller surface, stricter constraints."
  kavel decision edit DEC-01 --title "Revised title")TXT";

}  // namespace cli::text
