// Long helps of the top-level commands, laid out by hand: an opening line,
// then upper-case sections whose lines are indented two spaces and whose
// option explanations are indented six. One-paragraph helps stay on one line.
#include "long_helps.hpp"

namespace cli::text {

// Adjacent literals join with nothing between them, so a piece that stops mid-sentence ends in a
// space; without it this text would read "in thetarget directory". The views point at literals
// with static storage and stay valid for the whole run. A namespace-scope const has internal
// linkage unless an earlier declaration says extern, so a text used by other sources needs that
// declaration in the header.
const std::string_view kInitLong =
    "Initialize a new issue tracker by creating the canonical sharded store under .kavel/records/ in the "
    "target directory (gitignored on main; its history rides the refs/kavel/store sidecar ref). Store "
    "contents are published to the configured remote and are readable by anyone who can read the "
    "repository. Never put secrets in the store. Markdown issue files are not created automatically; "
    "humans can export markdown projections from the desktop UI when needed.";

// A piece ending in a line break closes a paragraph, one ending in a space continues it. The last
// piece has neither, because render_help adds the line break after the text. Renaming a file
// changes its directory entry and not the file behind it, which is why a running process keeps its
// image.
const std::string_view kReinstallLong =
    "Developer reinstall that never requires killing running kavel processes.\n"
    "Builds the source tree at --path with CMake and Ninja (into <path>/build-reinstall), then installs "
    "the whole set that kavel runs with into ~/.local/bin: kavel, the desktop program kavel-desktop, the "
    "service host stavik and the download module libkavel_http_get.so. A file already there is renamed "
    "to <name>.old-<timestamp> first, so a running kavel mcp / mcp-owner / desktop process keeps the "
    "image it started from; stranded .old-* files of an earlier reinstall are removed, and this "
    "workspace's resident MCP owner is retired so that the next call elects the new binary. A failed "
    "build installs nothing.";

// The exit code is the contract: 2 blocks the command, 0 lets it through, and an unreadable
// payload gives 0. In `rg -rn`, ripgrep takes the attached n as the value of --replace, hence the
// matches rewritten to that letter.
const std::string_view kAgentGuardLong =
    "Reads a Claude Code PreToolUse hook payload from stdin and exits 2 with an explanation on stderr "
    "when the command must be blocked (e.g. ripgrep's short -r/--replace misuse, where grep-style `rg "
    "-rn` silently rewrites every match to the letter n), else exits 0. Registered automatically into "
    ".claude/settings.local.json by `kavel enable`. Fail-open: unparseable or non-Bash payloads always "
    "exit 0. With --check-rg, evaluate the given rg argv directly instead (the PATH-shim mode installed "
    "by `kavel enable --shell-guard`, ADPT-07).";

// The order is part of the promise: user scope first, repository files second, because tables
// merged per key could otherwise hold a url and an old command for the same server. --user stops
// after the first half.
const std::string_view kEnableLong =
    "By default, first reconcile Kavel + LORVEX in user/global host configuration, then materialize "
    "this repo's optional host-adapter files (ADPT-01): .mcp.json, .codex/config.toml, "
    ".claude/settings.local.json, .claude/.gitignore, CLAUDE.md, and AGENTS.md. Reconciling user scope "
    "first is required for Codex, which merges MCP server tables per-key: a repo HTTP url must never be "
    "layered over a legacy global stdio command. With --user, repair only the user/global registrations "
    "(ADPT-03), without materializing repo files. Every merge is idempotent and non-clobbering; "
    "existing foreign servers, settings, and user prose are preserved. Per DEC-88 these files "
    "materialize ONLY here, never on a tool call or startup. With --git-auth, run the one-time GitHub "
    "HTTPS publish setup for this repository: GitHub CLI device-flow login, git credential-helper "
    "setup, and an origin rewritten to https://github.com/<owner>/<repo>.git.";

// A raw literal keeps line breaks and indentation as typed, so the text starts right after the
// parenthesis; a line break at its end would add a blank line above the generated usage. The help
// screen also lists options from the ArgSpec entries, so an option change has to be made here by
// hand as well. Repeated --label narrows and --any-label widens: an issue labelled only feat
// passes --any-label feat --any-label cli, but not --label feat --label cli.
const std::string_view kListLong = R"TXT(List issues matching a query.

USAGE
  kavel list [query options] [--compact] [--linked]

QUERY OPTIONS
  --filter <text>
      Match text in id, title, description, resolution, files, or labels

  --status <active|backlog|done>
      Repeat to match multiple statuses

  --label <label>
      Require all listed labels

  --any-label <label>
      Match any listed labels

  --touches-file <path>
      Match issues whose files list includes the given path fragment

  --links-to <ref>
      Match issues whose links include the given local or cross-project ref

  --depends-on <ref>
      Match issues whose depends_on include the given local or cross-project ref

  --recorded-after <YYYY-MM-DD>
      Match issues recorded on or after the given day

  --recorded-before <YYYY-MM-DD>
      Match issues recorded on or before the given day

  --closed-after <YYYY-MM-DD>
      Match issues closed on or after the given day

  --closed-before <YYYY-MM-DD>
      Match issues closed on or before the given day

  --file <doc>
      Match owning document

OUTPUT
  default
      Human-readable grouped list

  --compact
      One issue per line:
        id | status | recorded | closed | doc | labels | files | links | depends_on | decisions | owner | title

  --linked
      After the local list, print issues from each linked project.
      Linked issues are shown grouped by project key and status.
      Format: [<project-key>/<issue-id>] <title>
      Unresolved projects (path not found on this machine) are flagged.)TXT";

// Case does not separate labels here, so Bug and bug share one line.
const std::string_view kLabelsLong = R"TXT(List all labels currently used in the canonical store.

USAGE
  kavel labels

OUTPUT
  One label per line with the number of issues using it.
  Labels are deduplicated case-insensitively and sorted alphabetically.

EXAMPLES
  kavel labels)TXT";

// The number counts issues: a path named by three issues is one line with 3. Unlike kLabelsLong,
// this text promises no merging of different case.
const std::string_view kFilesLong = R"TXT(List all source files referenced by issues in the canonical store.

USAGE
  kavel files

OUTPUT
  One file path per line with the number of issues that mention it.
  Paths are sorted alphabetically.

EXAMPLES
  kavel files)TXT";

// The option only narrows. Leaving it out is the way to get both kinds, as neither listed value
// means both. The value is typed depends-on, while the stored field is depends_on.
const std::string_view kRefsLong = R"TXT(List issue references currently used in links and dependencies.

USAGE
  kavel refs
  kavel refs --kind links
  kavel refs --kind depends-on

OUTPUT
  By default, prints both link refs and dependency refs with usage counts.
  Use `--kind` to restrict the list to one field.

EXAMPLES
  kavel refs
  kavel refs --kind links
  kavel refs --kind depends-on)TXT";

// These are the stored field names, with underscores; the options that change them in kEditLong
// use hyphens. The list is typed by hand, so a new issue field has to be added here too.
const std::string_view kShowLong = R"TXT(Show one issue in full detail.

USAGE
  kavel show <id>

DETAILS
  Shows the full stored issue, including:
    id
    title
    status
    recorded_at
    closed_at
    document
    files
    labels
    links
    depends_on
    decisions
    description
    resolution)TXT";

// Declining keeps the record, and the reason is what makes it useful later. kSupersedeLong and
// kShelveLong describe the same final status with other conditions: a replacement id in one, the
// `shelved` label in the other.
const std::string_view kDeclineLong = R"TXT(Retire an issue as declined while preserving why it was rejected.

USAGE
  kavel decline <id> --reason <text>

BEHAVIOR
  Sets the issue status to declined and stores the required non-empty rationale.
  The issue remains queryable as durable negative knowledge (DEC-47).)TXT";

// The replacement must exist already, so the new issue is created first and the old one superseded
// afterwards.
const std::string_view kSupersedeLong = R"TXT(Retire an issue because another issue replaces it.

USAGE
  kavel supersede <id> --by <replacement-id> --reason <text>

BEHAVIOR
  Sets the issue status to declined and records both the existing replacement
  issue id and the required non-empty rationale (DEC-47).)TXT";

// The label has to be there before this command runs. Because `kavel edit --labels` replaces the
// whole list, an issue with feat,mid that is given only `shelved` loses the other two; name the
// labels to keep as well, as in feat,shelved.
const std::string_view kShelveLong = R"TXT(Shelve a shelved-labeled issue as retained knowledge (DEC-90).

USAGE
  kavel shelve <id> --reason <text>

BEHAVIOR
  Retires the issue (status declined, leaves the live queue, stays queryable per
  DEC-47) WITHOUT the normal implementation-completion gates. The issue must
  already carry the `shelved` tier label — add it with `kavel edit <id> --labels
  shelved`, or use `kavel decline` to retire a non-shelved issue. A non-empty
  --reason is required.)TXT";

// `none` is an answer and not a default: leaving out --depends-on is an error, while `--depends-on
// none` states that nothing blocks the issue. The TXT delimiter lets the text hold quotes and
// parentheses freely. The defaults backlog and iss are repeated in kBatchLong, so change them in
// both.
const std::string_view kNewLong = R"TXT(Create a new issue.

USAGE
  kavel new <title> --plan <target> --decisions <DEC-ids|none> --depends-on <ids|none> [options]

OPTIONS
  --plan <existing-plan | new:"name">
      REQUIRED (DEC-46/DEC-55).
      Declare a NAMED plan home: an existing plan name/id, or `new:"name"` to
      create and activate one.
      `backlog` is a status, not a plan target, and is rejected here (set it
      with --status).

  --decisions <comma,separated,DEC-ids | none>
      REQUIRED (ADR-02).
      Link the governing decision(s), or `none` to assert no ADR constrains
      this issue.
      Referenced decisions must exist and not be superseded.

  --depends-on <comma,separated,ids | none>
      REQUIRED (DEC-43).
      Declare the blocking issue(s), or `none` to assert no issue blocks this
      one.
      Referenced issues must exist.
      Plan order is derived from these edges, so a blocker is sequenced ahead
      of its dependent.

  --status <active|backlog|done>
      Initial status
      Default: backlog

  --labels <comma,separated,labels>
      Labels to assign at creation time.
      Assess urgency while filing: `urgent` interrupts across plans;
      `important` is high-value active-plan work; `mid` is normal work;
      `later` is deferred; `shelved` is retained knowledge excluded from
      normal next work.
      Choose one tier, or intentionally leave the issue without a tier (DEC-90).

  --file <doc>
      Owning markdown document
      Example: issues-active.md

  --category <prefix>
      Id prefix category
      Example: bug -> BUG-01, cli -> CLI-01
      Default: iss

EXAMPLES
  kavel new "Fix login bug" --plan new:"login-fixes" --decisions none --depends-on none
  kavel new "Shard the store" --plan agent-surface --decisions DEC-31,DEC-30 --depends-on STOR-09 --labels refactor,important
  kavel new "Agent task" --plan new:"agent-surface" --decisions none --depends-on none --file issues-active.md)TXT";

// The child inherits the plan, which is why no plan target is asked for as in kNewLong. Three
// children take three runs with the same parent.
const std::string_view kDecomposeLong =
    "Split a parent issue into a focused child, recording the typed parent-child decomposition lineage "
    "(DEC-61). The child takes a full Scope Contract like `new` and inherits the parent's plan; the "
    "parent stays an umbrella. Run once per child — repeated calls accumulate children under the same "
    "parent. Use this for a scope-BLOCK split so lineage is durable instead of orphaned sub-issues.";

// `done` is missing from --status because completion has its own command; kSetLong makes the same
// exclusion and must offer the same values. List options replace: on an issue labelled
// feed,polish, `--labels links` leaves links alone, so adding one label means passing the old ones
// too. The file forms avoid what a shell does to quotes and line breaks in an argument.
const std::string_view kEditLong = R"TXT(Edit one issue.

USAGE
  kavel edit <id> [field options]

BEHAVIOR
  Updates only the provided fields.
  For multi-line fields (description, resolution), use the file forms
  `--description-file` / `--resolution-file`: inline multi-line text is fragile
  under shell quoting and awkward in lock-file and CI contexts, so the inline
  forms are for short single-line values.
  Kavel does not support markdown round-trip editing; agents should send
  explicit field mutations through the CLI.
  `done` is not an editable status; reach it with `kavel done <id>` (primary
  verb, DEC-13; `kavel land` is the shared-tree alias).

FIELD OPTIONS
  --title <text>
      Replace title

  --title-file <path>
      Read title text from a file instead of the shell command line

  --status <active|backlog>
      Replace status

  --labels <comma,separated,labels>
      Replace labels list

  --files <comma,separated,paths>
      Replace files list

  --links <comma,separated,ids>
      Replace related issue ids

  --depends-on <comma,separated,ids>
      Replace blocking issue ids

  --decisions <comma,separated,DEC-ids>
      Replace related decision record ids

  --description <text>
      Replace description

  --description-file <path>
      Read description text from a file instead of the shell command line

  --resolution <text>
      Replace resolution

  --resolution-file <path>
      Read resolution text from a file instead of the shell command line

  --file <doc>
      Move this issue to another document

NOTES
  - At least one field option is required
  - List-style fields replace the full field value
  - Multi-line description/resolution: strongly prefer `--description-file`/`--resolution-file` (see BEHAVIOR); inline forms are for short single-line text only
  - Run `kavel lint --strict` after changing references

EXAMPLES
  kavel edit ISS-140 --status active
  kavel edit ISS-140 --labels "feed,polish,links"
  kavel edit ISS-140 --files "src/ui/app.rs,src/ui/feed_lens.rs"
  kavel edit ISS-140 --links "ISS-136"
  kavel edit ISS-140 --depends-on "ISS-131,ISS-136"
  kavel edit ISS-140 --decisions "DEC-01,DEC-02"
  kavel edit ISS-140 --resolution-file /tmp/resolution.txt
  kavel edit ISS-140 --file issues-active.md)TXT";

// Issues are chosen by id or by query, and both forms need --to. The ids do not change in a move,
// so references between issues still hold.
const std::string_view kMoveLong = R"TXT(Move issues to another document.

USAGE
  kavel move <id>... --to <doc>
  kavel move --to <doc> [query options]

BEHAVIOR
  Changes document ownership for matching issues.
  Issue content stays the same; only the owning markdown document changes.

NOTES
  - Use explicit ids for exact moves
  - Use query options for bulk moves
  - `move` is the main bulk reorganization primitive)TXT";

// CLI-01 and local/CLI-01 name the same entry. On a plan of A and B, adding C gives A, B, C, while
// populating with C gives C, A, B, and `set` drops whatever it does not list. The last section
// keeps two operations apart: `plan archive <name>` acts on a named plan, `plan generate archive`
// only proposes moves.
const std::string_view kPlanLong = R"TXT(Inspect or mutate the live execution plan, plus the separate batch-plan generator.

USAGE
  kavel plan show
  kavel plan add <id|local/id>
  kavel plan remove <id|local/id>
  kavel plan set <id|local/id>...
  kavel plan clear
  kavel plan next
  kavel plan populate [--labels <comma,separated,labels>]
  kavel plan generate <rebalance|archive>

LIVE PLAN
  show
      Print the current plan in order.

  add
      Append a local issue to the plan. Bare ids are treated as local/<id>.
      Linked-project issues are rejected; express cross-project blockers with
      canonical depends_on refs instead.
      Done issues are rejected.

  remove
      Remove one issue from the plan. Bare ids are treated as local/<id>.

  set
      Replace the full plan with the given ordered list of local issues.

  clear
      Empty the current plan.

  next
      Print the first non-done plan item in a stable agent-friendly format.

  populate
      Prepend local live issues to the front of the plan, optionally requiring
      all listed labels.
      Existing plan entries remain behind the new dependency-safe batch.

BATCH PLAN GENERATION
  generate rebalance
      Propose document reorganization for live issues.

  generate archive
      Propose moving inactive docs or done-only issue sets into an archive area.

COMPATIBILITY
  `kavel Plan` remains available as a compatibility alias for the same live plan.

LEGACY SHORTCUTS
  kavel plan rebalance
      The same as `kavel plan generate rebalance`. `kavel plan archive <name>`
      archives a named plan; the archive proposal is `kavel plan generate archive`.)TXT";

// Validation comes before the first change, so a conflict is reported while the documents are
// still as they were. --dry-run stops at that point.
const std::string_view kApplyLong = R"TXT(Validate or execute a TOML plan.

USAGE
  kavel apply <plan.toml> [--dry-run]

BEHAVIOR
  Reads a plan generated by `kavel plan generate ...` or written manually.
  Validates matches, conflicts, and target documents before applying changes.

OPTIONS
  --dry-run
      Preview matches and conflicts without changing files)TXT";

// The raw literal matters here: the \n in the sample descriptions stays a backslash and an n,
// which TOML turns into a line break when it reads the file. In an ordinary literal the sample
// would break across lines and no longer be a valid quoted TOML string. If the first command is
// given the id CLI-98, @baseline in a later one resolves to CLI-98. Checking all commands before
// the single save is what makes the batch all or nothing.
const std::string_view kBatchLong = R"TXT(Apply a batch of mutations atomically from a TOML file or stdin.

USAGE
  kavel batch <file.toml>
  kavel batch -
  kavel batch <file.toml> --dry-run

FORMAT
  version = 1

  [[command]]
  op = "new"
  key = "baseline"            # optional local batch key for @baseline refs
  title = "Issue title"
  category = "cli"            # optional, default: iss
  status = "backlog"          # optional, default: backlog
  labels = "feat,mid"         # optional labels
  # required for new: the Scope Contract, one section a line
  description = "Concrete change: ...\nMain surface: ...\nProof of done: ...\nOut of scope: ..."
  file = "issues.md"          # optional owning document
  files = "src/lib.rs"        # optional touched files
  links = "ISS-01"            # optional related issue refs or @keys
  depends_on = "@baseline"    # optional blocking issue refs or @keys
  decisions = "DEC-01"        # optional related decision refs
  owner = "alice"             # optional registered person user_id

  [[command]]
  op = "edit"
  id = "CLI-01"
  description = "Concrete change: ...\nMain surface: ...\nProof of done: ...\nOut of scope: ..."
  labels = "feat,important"
  depends_on = "@baseline"
  decisions = "DEC-01"

  [[command]]
  op = "set"
  id = "CLI-02"
  status = "active"

  [[command]]
  op = "plan_set"
  refs = "@baseline,CLI-02"   # replace live plan with local refs

OPS
  new          Create a fully scoped issue. Requires title and description.
  edit         Edit an existing issue. Requires id and at least one field.
  set          Set the status of an existing issue. Requires id and status.
  plan_clear   Clear the live plan.
  plan_set     Replace the live plan with refs.
  plan_add     Add one or more refs to the live plan.
  plan_remove  Remove one or more refs from the live plan.

SYMBOLIC REFS
  new commands may declare key = "name".
  Later links, depends_on, and plan refs may use @name instead of guessing the generated id.
  Keys are local to the batch and may contain letters, digits, hyphens, or underscores.

BEHAVIOR
  1. Parse and validate all commands — no write occurs until every command is valid.
  2. If --dry-run, print a preview with final generated ids and resolved refs, then exit without writing.
  3. Apply all mutations in order to the in-memory workspace.
  4. Save once (atomic write with backup), including live plan changes.

  Machine-readable per-command output lines:
    [OK]   new      → CLI-99 title="Issue title" status=BACKLOG document=issues.md labels=feat,mid files=src/lib.rs links=ISS-01 depends_on=CLI-98 decisions=DEC-01 owner=alice key=baseline
    [OK]   plan_set  2 entries
    [OK]   edit     CLI-01 decisions=DEC-01
    [FAIL] set      CLI-99: Issue CLI-99 not found

SECURITY
  All inputs go through the same validation as the individual CLI commands.
  Partial success is impossible; the store is only written if every command passes.

OPTIONS
  --dry-run
      Validate and print preview without writing

EXAMPLES
  kavel batch mutations.toml
  kavel batch mutations.toml --dry-run
  cat mutations.toml | kavel batch -)TXT";

// The plain run looks at records; --strict adds the generated markdown, which can be out of date
// while the store is sound. The warning about published contents also stands in kInitLong,
// kLinkLong and kDoctorLong, so reword all four together.
const std::string_view kLintLong = R"TXT(Check issue hygiene and canonical-store consistency.

USAGE
  kavel lint [--strict]

CHECKS
  - duplicate issue ids
  - broken dependency references
  - broken link references
  - missing required authored fields
  - empty titles
  - linked-project reference integrity

STRICT MODE
  `--strict` also checks generated markdown projections for drift and stale
  generated files.

NOTES
  For store-backed workspaces, lint reads the canonical .kavel store.
  Store contents are published to the configured remote and are readable by
  anyone who can read the repository. Never put secrets in the store.
  Exported markdown is projection output and is not the source of truth.)TXT";

// Two files with different reach are described: the registry is shared, the paths stay on one
// machine. A teammate therefore receives the key but still has to supply a path, which is what
// kRelinkLong covers. The limit of 10 is plain text and does not follow a change in the code.
const std::string_view kLinkLong = R"TXT(Register a folder as a linked project.

USAGE
  kavel link <path>
  kavel link --key <key> --label <label> <path>
  kavel link --list

BEHAVIOR
  Adds the folder to the linked-project registry and records the local path.
  Key and label are derived from the folder name unless --key / --label are given.
  The registry (.kavel/linked-projects.toml) is shared automatically via the
  refs/kavel/store sidecar ref (DEC-51); .kavel is gitignored on main, so never
  commit it by hand.
  Store contents are published to the configured remote and are readable by
  anyone who can read the repository. Never put secrets in the store.
  The local paths file (.kavel/linked-projects.local.toml) stays machine-local —
  it is excluded from the shared store snapshot.

OPTIONS
  --key <key>
      Override the derived key (lowercase, hyphen-separated)

  --label <label>
      Override the derived label (human-readable name)

  --repo <url>
      Git remote URL for syncing when local path is unavailable.
      Uses existing SSH/git credentials — no separate token needed.

  --list
      Print all registered linked projects with resolved/unresolved status

LIMITS
  Maximum 10 linked projects.
  Duplicate keys are rejected.
  Path must exist as a directory.

EXAMPLES
  kavel link ../lorvex
  kavel link ../lorvex --key lx --label "Lorvex"
  kavel link ../lorvex --repo git@github.com:example/lorvex.git
  kavel link --list)TXT";

// Only the machine-local file changes, so others who share the store see no difference. The key
// comes first and must be registered already, whereas `link` takes the path and can derive the
// key.
const std::string_view kRelinkLong = R"TXT(Update the local resolution path for an existing linked project.

USAGE
  kavel relink <key> <path>

BEHAVIOR
  Updates .kavel/linked-projects.local.toml for the given key.
  The registry entry is not changed; only the local path is updated.
  Use this when the project moved on disk or when setting up on a new machine.

EXAMPLES
  kavel relink lorvex ../lorvex
  kavel relink lorvex /home/user/projects/lorvex)TXT";

// A shorter way to write one case of `kavel edit`, so the statuses named here and in kEditLong
// have to stay the same.
const std::string_view kSetLong = R"TXT(Set the status of an issue.

USAGE
  kavel set <id> <active|backlog>

BEHAVIOR
  Changes only the status field. Equivalent to `kavel edit <id> --status <status>`.
  `done` is reserved for accepted main-branch truth; reach it with
  `kavel done <id>` (primary verb, DEC-13; `kavel land` is the shared-tree alias).

EXAMPLES
  kavel set ISS-42 active
  kavel set ISS-42 backlog)TXT";

// Numeric ids can only be left behind: 202 may become ISS-202, but ISS-202 cannot become 202,
// since NEW needs a category. References in this store and its plan follow the rename; those in
// other projects have to be edited there.
const std::string_view kRenameIdLong = R"TXT(Rename an issue ID and update all back-references.

USAGE
  kavel rename-id <OLD> <NEW>

BEHAVIOR
  Renames the issue whose id is OLD to NEW.
  Updates all links and depends_on fields across every issue in the store.
  Updates plan entries that reference the old id under the local project key.
  OLD may be a legacy numeric id (e.g. 202) or an existing categorical id (e.g. ISS-42).
  NEW must be a categorical id (CATEGORY-number, e.g. ISS-202).

NOTES
  - NEW must not already exist as an issue id.
  - Cross-project references living in other projects are not updated.

EXAMPLES
  kavel rename-id 202 ISS-202
  kavel rename-id ISS-42 BUG-42)TXT";

// render_help and render_help_all in help.cpp carry this out. The --all form skips hidden
// commands, yet a hidden command can still be asked for by name, because the lookup of a single
// topic does not test for it.
const std::string_view kHelpLong = R"TXT(Print built-in help.

USAGE
  kavel help
  kavel help <command>
  kavel help --all

BEHAVIOR
  Without arguments, prints the root help text.
  With a command name, prints the long help for that command.
  With `--all`, prints the root help plus every visible command help section.

EXAMPLES
  kavel help
  kavel help list
  kavel help --all)TXT";

// Running it twice gives the same person the same worktree, while another person is refused.
// Taking over is a separate command, so ownership does not change hands as a side effect of
// starting.
const std::string_view kStartLong =
    "Take durable ownership of an available issue and prepare its isolated execution worktree. "
    "Ownership is stored on the issue and survives restarts. If another person owns the issue, Start "
    "refuses; use `kavel takeover` for an explicit takeover. Starting an issue you already own simply "
    "resumes its worktree.";

// Finishing is not completing: the issue becomes available again, whereas kDoneLong describes
// closing it. The worktree goes, but commits not yet merged stay on their branch.
const std::string_view kFinishLong =
    "Stop your work on an issue, return it to Available, and remove its disposable worktree. Unmerged "
    "branch work is preserved for recovery.";

// The present owner starts this transfer; in kTakeoverLong the new owner does. Both raise the
// epoch, so a hand-off at epoch 4 leaves the recipient at 5.
const std::string_view kHandoffLong =
    "Transfer durable ownership of an issue you own to another registered PersonId. The ownership "
    "epoch increments exactly once and execution substrate is preserved. The recipient can resume with "
    "`kavel start <id>`.";

// The command is meant to be repeated: the first call freezes a candidate, a later one reads the
// results and integrates. Results belong to one exact tree, so they say nothing about code edited
// after the freeze. Failures fall into three groups: invariants block without exception, required
// checks block unless a human waives them, and advisory ones do not block.
const std::string_view kDoneLong = R"TXT(Complete an issue by freezing, externally verifying, and integrating one exact candidate.

USAGE
  kavel done <id>

MODEL
  `done` is the default completion verb (DEC-13).
  It is the worktree path: pair it with `kavel start <id>`, which isolates the
  work in its own worktree and branch.
  `kavel land <id>` is the alternative shared-tree path for developers who
  commit by hand.

BEHAVIOR
  The first call runs fast structural gates and freezes an exact candidate
  commit/tree (DEC-125).
  Kavel does not run build/test/typecheck.
  External workers run configured checks against that candidate and record
  tree-bound results through the verification surface.
  Retry `done` to evaluate those results and integrate only the unchanged tree.
  Failed invariants always block; failed required checks block unless narrowly
  human-waived; advisory failures do not (DEC-126).
  On success Kavel marks the issue `done`, stamps `closed_at`, releases
  ownership, and removes the worktree.

EXAMPLES
  kavel done EXEC-04)TXT";

// With no expiry, an abandoned issue stays owned until somebody acts. The epoch does the fencing:
// an owner from epoch 2 who returns after a takeover raised it to 3 can no longer complete the
// issue.
const std::string_view kTakeoverLong =
    "Explicitly take durable ownership from the current owner. Ownership never expires by time: "
    "takeover is an attributed action that increments the epoch and fences the displaced owner from "
    "completing. Their branch and worktree are preserved.";

// The list must cover every dirty tracked file. With a.cpp and b.cpp changed, naming only a.cpp is
// refused, so an unrelated edit is noticed before the commit. The rule speaks of tracked files
// only.
const std::string_view kHotfixLong =
    "Commit exactly the declared dirty tracked files from the shared integration tree, push, and file a "
    "DONE issue labeled hotfix. Any dirty tracked file outside --files blocks. This is for small "
    "work-first fixes, not planned feature work; repeated use produces non-blocking usage warnings.";

// Each lone line break forms the blank line between two paragraphs, as joined literals add nothing
// themselves. On a history A, B, C, restoring A adds a commit D with the tree of A; D descends
// from C, so the push is a fast-forward. Issues are found through the `Issue:` trailers, so a
// commit without one reopens nothing.
const std::string_view kRestoreLong =
    "Restore the project to an older commit the safe way (DEC-75): create a NEW commit whose tree "
    "equals the target commit, on top of the current HEAD. History is kept, sync stays "
    "fast-forward-only, and no force-push ever happens — teammates' clones never break.\n"
    "\n"
    "The issues whose landed commits the rewind undoes (from their `Issue:` commit trailers) are "
    "reopened to backlog with a comment naming the restore, so the tracker keeps matching reality.\n"
    "\n"
    "The target must be an ancestor of HEAD, and the working tree must be clean. A destructive history "
    "rewrite is deliberately NOT offered here.";

// A branch is removed only if its issue has no owner and its commits are fully merged. An orphan
// branch with unmerged commits fails the second test and stays.
const std::string_view kGcLong =
    "Garbage-collect orphaned execution substrate left by a crash (DEC-35): remove worktrees and fully "
    "merged execution branches for issues with no durable owner. Owned work and unmerged orphan "
    "branches are preserved. A clean state prints nothing to do.";

// The preview is the default because the conversion cannot be undone and reaches other machines:
// one run with --yes shuts out every older program that shares the store. Upgrading first and
// migrating second is therefore an order this text must keep.
const std::string_view kMigrateStoresLong =
    "Convert this project's store — or, with --all, every project in your Library — to the "
    "additive-safe v3 shard format, so future Kavel upgrades can add fields without ever bricking the "
    "store (the FIX-120 class). This is a ONE-WAY flip: once a store is v3, an OLDER Kavel binary will "
    "refuse to read it, so upgrade Kavel on every machine that shares the store BEFORE migrating. Runs "
    "as a dry-run preview unless you pass --yes.";

// The source pages are input only and the result goes to a separate tree, so a rerun leaves the
// source as it was. The bundle format is spelled out here and has to follow the one the command
// accepts.
const std::string_view kExportArchitectureLong =
    "Validate and consume a fresh lorvex-architecture-docs/1 bundle, then render only Kavel's additive "
    "governance pages and typed appendix into a separate output tree (DEC-127).\n"
    "Canonical Lorvex pages are never changed or copied.";

// Reading and repairing are kept apart by --fix. Untracking takes a path out of the git index and
// leaves the file on disk. A record whose body is gone is reported and not rebuilt, so --fix does
// not bring it back.
const std::string_view kDoctorLong =
    "Diagnose store durability faults the normal mutation path cannot reach: store paths under .kavel/ "
    "still tracked on the main branch (a legacy, half-migrated store), plan entries that point at absent "
    "records, and local refs ahead of the remote.\n"
    "Read-only by default; pass --fix to untrack legacy paths (working files are preserved), "
    "re-snapshot the store to refs/kavel/store, and publish.\n"
    "Lost record bodies are reported as unrecoverable, never fabricated.\n"
    "Store contents are published to the configured remote and are readable by anyone who can read the "
    "repository.\n"
    "Never put secrets in the store.";

// An ordinary literal needs its quotes escaped, unlike the raw ones above. The chosen side applies
// to all conflicting records at once: with five conflicts, `keep-mine` keeps five local versions.
// Records changed on one side only are not affected by the choice.
const std::string_view kResolveStoreLong =
    "When kavel reports \"the same record changed on the remote\", converge by keeping every conflicting "
    "record from one side: `keep-mine` retains this checkout's version, `take-remote` takes origin's.\n"
    "Distinct-record edits already auto-merge; this only decides the records that changed on both "
    "sides, then advances and pushes the merged store ref.\n"
    "Run with no side to just list the conflicting records.";

// Standard output is the protocol channel, with one JSON message a line, so a note for humans
// printed there would upset the host's parser.
const std::string_view kMcpLong =
    "Serve kavel as an MCP (Model Context Protocol) server over standard input and output.\n"
    "Reads newline-delimited JSON-RPC requests on stdin and writes responses on stdout, answering "
    "initialize / tools/list / tools/call.\n"
    "Tool handlers call the core operations directly and return structured JSON (DEC-49).\n"
    "Intended to be launched by an MCP host (e.g. Claude Code via .mcp.json), not run interactively.";

// The three steps run in order, because registering a hub that does not answer would point the
// agent hosts at nothing. The exit status covers them together: two hubs that answer with only one
// registered still give a non-zero result. Adding --port here would break the last step, since the
// registrations name the default endpoint.
const std::string_view kSetupLong =
    "INST-13. Install the supervisor for the Kavel and LORVEX hubs, PROVE each one answers over its own "
    "loopback transport, and register both with this user's agent hosts -- the three steps the Windows "
    "installer runs in the installing user's session. A Linux package cannot run them itself: its "
    "post-install script runs as root, and root cannot write the user's `systemd --user` unit or the "
    "user's agent-host configuration.\n"
    "Composes `serve --install-service`, `serve --check` and `enable --user` rather than reimplementing "
    "them, so no two surfaces can disagree about what a working install is.\n"
    "Idempotent: re-running re-probes and reports, and a unit left pointing at a different build is "
    "restarted so the hub that answers is the one installed (INST-08).\n"
    "Exits non-zero unless every step held: both hubs supervised, both answering, and both registered.\n"
    "There is deliberately no --port: the registrations `enable --user` writes always name the default "
    "endpoint, so a custom port could only ever produce a hub that answers and a host configuration "
    "that cannot reach it (DEC-77 -- the illegal state is removed rather than detected).\n"
    "Use `serve --port` and `enable` directly if you need a non-default hub.";

}  // namespace cli::text
