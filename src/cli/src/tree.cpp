// The 62 top-level commands of `kavel`, in the order the root help lists
// them. Namespaces built by their own helpers live in tree_groups.cpp.
#include <utility>

#include "tree_builders.hpp"

namespace cli::tree {

namespace {

// Fields not named here keep the defaults of CommandSpec; aliases, for example, are added by the
// caller afterwards. Long help comes before the arguments, so a command with arguments but no long
// help, such as `delete`, passes {} to keep its list in the fourth place.
CommandSpec command(std::string_view name, std::string_view about, std::string_view long_about,
                    std::vector<ArgSpec> args = {}) {
  return CommandSpec{.name = name, .about = about, .long_about = long_about, .args = std::move(args)};
}

// Takes the spec by value and returns the changed one, so it can wrap a command() call directly
// inside push_back. Hiding only sets a flag: the spec still joins the list with all its arguments.
CommandSpec hidden(CommandSpec c) {
  c.hidden = true;
  return c;
}

// Marks the command as needing a subcommand, the situation in which Reader::sub() reports a
// failure if none was chosen. There is no parameter for long help, so `plan` and `decision` assign
// long_about afterwards.
CommandSpec namespace_of(std::string_view name, std::string_view about, std::vector<CommandSpec> subs) {
  return CommandSpec{.name = name, .about = about, .subcommand_required = true, .subcommands = std::move(subs)};
}

// Builds the second level of a namespace. An argument id belongs to its own command, because
// Reader::lookup searches only the spec of its node: `target_version` is an optional option in
// `milestone new` and a required positional in `version bump`.
CommandSpec sub(std::string_view name, std::string_view about, std::vector<ArgSpec> args = {}) {
  return CommandSpec{.name = name, .about = about, .args = std::move(args)};
}

// Gives `charter set` and `charter edit` the same eight ids, so the two can be read alike. Only
// the help differs: with text_help false the four inline options get an empty help string, while
// the four file options keep theirs. `purpose` therefore has a help sentence under `set` but not
// under `edit`, and `purpose_file` has one under both.
std::vector<ArgSpec> charter_fields(bool text_help) {
  auto text = [&](std::string_view id, std::string_view value, std::string_view help) {
    return opt(id, value).about(text_help ? help : std::string_view{});
  };
  // Purpose is described as required yet carries no req(), since its text may come through
  // `purpose_file` instead. With req() on `purpose`, a call that gives only the file would be
  // refused.
  return {
      text("purpose", "PURPOSE", "What this project is and why it exists (required)"),
      opt("purpose_file", "PURPOSE_FILE").path().about("Read purpose text from a file"),
      text("audience", "AUDIENCE", "Who the project is for"),
      opt("audience_file", "AUDIENCE_FILE").path().about("Read audience text from a file"),
      text("success", "SUCCESS", "What success looks like"),
      opt("success_file", "SUCCESS_FILE").path().about("Read success text from a file"),
      text("non_goals", "NON_GOALS", "Explicit non-goals (what this project will NOT do)"),
      opt("non_goals_file", "NON_GOALS_FILE").path().about("Read non-goals text from a file"),
  };
}

std::vector<CommandSpec> setup_and_query() {
  std::vector<CommandSpec> out;
  out.push_back(command("init", "Initialize a new issue tracker", text::kInitLong));
  // The default is written as text, just as a user would type it, and path() sets the type that
  // Reader::lookup compares. Reader::path is therefore the getter that fits; Reader::text would
  // report a mismatch for this id.
  out.push_back(command("reinstall", "Rebuild and reinstall kavel and its programs via rename-aside (DEC-93 / FIX-165)",
                        text::kReinstallLong,
                        {opt("path", "PATH").path().def(".").about(
                            "The kavel source tree to build (default: current directory)")}));
  // An rg command line carries options of its own, so `args` uses rest() to take the trailing
  // words as they are. As an ordinary positional it would leave those options to be parsed as
  // options of `agent-guard`.
  out.push_back(hidden(command(
      "agent-guard",
      "Host hook entry point: evaluate an agent shell command for known output-corrupting footguns (ADPT-06)",
      text::kAgentGuardLong,
      {flag("check_rg").about("PATH-shim mode: evaluate the trailing rg argv instead of reading hook JSON from stdin"),
       pos("args", "ARGS").rest().about("The rg argv to evaluate (pass after `--`)")})));
  // Only `git_auth` conflicts with `remove`. The other two flags are meant to combine with it:
  // `user` with `remove` uninstalls the user-wide entries, and `shell_guard` with `remove`
  // uninstalls the guard. A conflict added to either would block that way of undoing it.
  out.push_back(command(
      "enable", "Enable Kavel for agent hosts: user-wide MCP registration, repo adapters, or GitHub publish auth",
      text::kEnableLong,
      {flag("user").about("Register/repair user-wide Claude Code and Codex MCP entries instead of repo files"),
       flag("remove").about("Uninstall: with --user, remove Kavel-owned user MCP entries; without --user, remove "
                            "only the managed kavel block from CLAUDE.md / AGENTS.md (ONBO-01), leaving all user "
                            "prose"),
       flag("git_auth").conflicts("remove").about(
           "Configure GitHub HTTPS credential-helper auth for environment-independent publishing"),
       flag("shell_guard").about("Install the universal shell-guard (ADPT-07): an rg PATH shim + a managed PATH "
                                 "block in shell startup files, guarding every agent host (unix only). With "
                                 "--remove, uninstall it.")}));

  // The command's own three arguments are set first and the shared query arguments are added by
  // the helper. Both help texts are assigned after that call, so they are final whatever the
  // helper does to the spec. `list` is moved from at the end and must not be used afterwards.
  CommandSpec list = command("list", "", {},
                             {opt("group_by", "GROUP_BY").def("status").hide(), flag("compact"), flag("linked")});
  add_issue_query_args(list);
  list.about = "List issues matching a query";
  list.long_about = text::kListLong;
  out.push_back(std::move(list));

  out.push_back(command("labels", "List labels currently in use", text::kLabelsLong));
  out.push_back(command("files", "List source files referenced by issues", text::kFilesLong));
  // The default has to remain one of the listed values. Renaming `all` in the list means changing
  // def() as well, or a call without the option would carry a kind that the list does not contain.
  out.push_back(command(
      "refs", "List referenced issue refs", text::kRefsLong,
      {opt("kind", "KIND").def("all").values({
           {"all", "Include both related links and blocking dependencies"},
           {"links", "Include only non-blocking related issue references"},
           {"depends-on", "Include only dependency references that express blockers"},
       })}));
  out.push_back(command("show", "Show one issue in full detail", text::kShowLong, {pos("id", "ID").req()}));
  return out;
}

std::vector<CommandSpec> issue_records() {
  std::vector<CommandSpec> out;
  out.push_back(command("decline", "Retire an issue as declined", text::kDeclineLong,
                        {pos("id", "ID").req(), opt("reason", "REASON").req()}));
  // named() changes what the user types, not the id: the value given with `--by` is still looked
  // up as `replacement`. Code that reads it with the id `by` would get the unknown argument
  // failure from Reader::lookup.
  out.push_back(command("supersede", "Retire an issue as replaced by another issue", text::kSupersedeLong,
                        {pos("id", "ID").req(), opt("replacement", "REPLACEMENT").named("by").req(),
                         opt("reason", "REASON").req()}));
  out.push_back(command("shelve", "Shelve a shelved-labeled issue as retained knowledge", text::kShelveLong,
                        {pos("id", "ID").req(), opt("reason", "REASON").req()}));
  // The id `file` is typed as `--document`, with `--file` as an alias, so both spellings reach the
  // same value. The help calls `plan`, `decisions` and `depends_on` required, but none of them has
  // req(); code that reads them must deal with a missing value itself. `labels` has no split(), so
  // "a,b" arrives as one string and still has to be divided at the comma.
  out.push_back(command(
      "new", "Create a new issue", text::kNewLong,
      {pos("title", "TITLE").req(), opt("category", "CATEGORY").def("iss"),
       opt("status", "STATUS").shrt('s').def("backlog"),
       flag("active").about("Create the issue active (default is backlog). Plain `new` never displaces the active issue"),
       opt("labels", "LABELS").about("Comma-separated labels to assign at creation time; assess urgency with a tier"),
       opt("description", "DESCRIPTION").about(
           "Issue description (purpose and context). Prefer --description-file for multi-line text"),
       opt("description_file", "DESCRIPTION_FILE").path().about(
           "Read description from a file (avoids shell quoting issues)"),
       opt("file", "FILE").named("document").alias("file").about("Target document partition (e.g. issues-backlog.md)"),
       opt("plan", "PLAN").about("Required named plan home: an existing plan name/id, or new:\"<name>\" (DEC-55; "
                                 "backlog is a status, not a target)"),
       opt("decisions", "DECISIONS").about("Governing decision link(s): comma-separated DEC ids, or `none` to assert "
                                           "no ADR constrains this issue (ADR-02). Required"),
       opt("depends_on", "DEPENDS_ON").about("Blocking issue id(s): comma-separated, or `none` to assert no issue "
                                             "blocks this one (DEC-43). Required — derived plan order needs "
                                             "blockers declared at filing")}));
  // `title` is optional because a call may only attach existing issues through `link`. That option
  // both repeats and splits at commas, so `--link A,B --link C` yields the three values A, B and
  // C, which Reader::list returns together. `labels`, `decisions` and `depends_on` also take
  // comma-separated text but have no split(), so each of them stays a single string.
  out.push_back(command(
      "decompose", "Split a parent into a child issue, recording parent/child lineage (DEC-61)",
      text::kDecomposeLong,
      {pos("parent", "PARENT").req().about("The parent issue id to split"),
       pos("title", "TITLE").about("Title of the child issue to file. Omit when only using `--link` (FIX-87)"),
       opt("category", "CATEGORY").def("iss"),
       opt("description", "DESCRIPTION").about("Child Scope Contract text. Prefer --description-file for multi-line text"),
       opt("description_file", "DESCRIPTION_FILE").path().about(
           "Read the child's Scope Contract from a file (avoids shell quoting issues)"),
       opt("decisions", "DECISIONS").about("Governing decision link(s): comma-separated DEC ids, or `none` (ADR-02). "
                                           "Required when filing a new child"),
       opt("depends_on", "DEPENDS_ON").about("Blocking issue id(s): comma-separated, or `none` (DEC-43). Required "
                                             "when filing a new child"),
       opt("link", "LINK").append().split(',').about(
           "Existing issue id(s) to attach as children under the parent (FIX-87 / DEC-61). Repeatable; "
           "comma-separated values accepted. Writes both lineage directions"),
       opt("labels", "LABELS").about("Labels for a newly filed child (FEAT-17 / DEC-25). Comma-separated; not "
                                     "inherited from the parent. Unknown labels are stripped with a note")}));
  // Apart from `id`, everything is optional and has no default. This keeps "not given" distinct
  // from "given", as Reader::opt_text returns nullopt only for the former. A def() on `status`,
  // for example, would supply a status on an edit that was meant to change the title alone. The
  // distinction also matters for `owner`, where empty text is a request to clear it and leaving
  // the option out is not.
  out.push_back(command(
      "edit", "Edit one issue", text::kEditLong,
      {pos("id", "ID").req(), opt("title", "TITLE").about("Replace title (single-line; omit shell metacharacters)"),
       opt("title_file", "TITLE_FILE").path().about("Read title from a file (safe for special characters)"),
       opt("status", "STATUS"), opt("labels", "LABELS"), opt("files", "FILES"), opt("links", "LINKS"),
       opt("depends_on", "DEPENDS_ON"), opt("decisions", "DECISIONS"),
       opt("description", "DESCRIPTION").about("Replace description inline. For multi-line text or text containing "
                                               "backticks / $() / special characters, prefer --description-file."),
       opt("description_file", "DESCRIPTION_FILE").path().about(
           "Read description from a file (avoids shell quoting issues)"),
       opt("resolution", "RESOLUTION").about("Replace resolution inline. For multi-line text or text containing "
                                             "backticks / $() / special characters, prefer --resolution-file."),
       opt("resolution_file", "RESOLUTION_FILE").path().about(
           "Read resolution from a file (avoids shell quoting issues)"),
       opt("file", "FILE").named("document").alias("file").about("Move this issue to a different document partition"),
       opt("owner", "OWNER").about("Assign an owner (user_id from the people registry). Use empty string to clear")}));
  // `ids` collects several positionals, as in `move A B --to x`, and carries no req(), so its own
  // definition does not demand one. `to` does have req(): there is no default destination here,
  // unlike in `archive`.
  CommandSpec move = command("move", "", {}, {pos("ids", "IDS").append(), opt("to", "TO").shrt('t').req()});
  add_bulk_query_args(move);
  move.about = "Move issues to another document";
  move.long_about = text::kMoveLong;
  out.push_back(std::move(move));
  return out;
}

std::vector<CommandSpec> plan_to_archive() {
  std::vector<CommandSpec> out;
  // Starts as a namespace without subcommands and is then handed to the helper by reference. The
  // help texts follow the helper call so that nothing in it can replace them.
  CommandSpec plan = namespace_of("plan", "", {});
  add_plan_args(plan);
  plan.about = "Inspect or mutate the persisted plan";
  plan.long_about = text::kPlanLong;
  // The root help promises the capitalised form as a compatibility alias.
  plan.hidden_aliases.push_back("Plan");
  out.push_back(std::move(plan));
  // `plan` here is the path of a file, not a plan name as in the `new` command, so the two share
  // an id but differ in type. This one needs Reader::path.
  out.push_back(command("apply", "Validate or execute a plan", text::kApplyLong,
                        {pos("plan", "PLAN").req().path(), flag("dry_run")}));
  // `file` has no req(), so Reader::opt_path suits it: it returns nullopt when the argument is
  // left out, where Reader::path would record a failure. The `-` for stdin is an ordinary path
  // value at this level, and whoever opens the file has to recognise it.
  out.push_back(command("batch", "Apply a batch of mutations atomically", text::kBatchLong,
                        {pos("file", "FILE").path().about("TOML batch file path (use - to read from stdin)"),
                         flag("dry_run").about("Validate and preview without writing")}));
  out.push_back(command("lint", "Check issue hygiene and consistency", text::kLintLong, {flag("strict")}));
  // `target` cannot be required, because `--list` is used without a folder. The id and the name
  // shown in help differ: help prints PATH, while lookups use `target`.
  out.push_back(command("link", "Register a linked project", text::kLinkLong,
                        {pos("target", "PATH").path().about("Folder to register (omit when using --list)"),
                         opt("key", "KEY"), opt("label", "LABEL"), flag("list"),
                         opt("repo", "REPO").about("Git remote URL for syncing when local path is unavailable")}));
  out.push_back(command("relink", "Update local path for a linked project", text::kRelinkLong,
                        {pos("key", "KEY").req(), pos("new_path", "PATH").req().path()}));
  out.push_back(command("set", "Set the status of an issue (shorthand for edit --status)", text::kSetLong,
                        {pos("id", "ID").req(), pos("status", "STATUS").req()}));
  // The order of the two positionals carries the meaning: `rename-id A B` reads A as `old` and B
  // as `new`. Swapping the entries would reverse the rename without any error from the
  // definitions, since both are plain required text.
  out.push_back(command("rename-id", "Rename an issue ID and update all references", text::kRenameIdLong,
                        {pos("old", "OLD").req(), pos("new", "NEW").req()}));
  // conflicts() takes the id of the other argument, here a positional declared after the flag.
  // Renaming `command` therefore means changing this string too.
  out.push_back(command("help", "Print help for a command or the full command surface", text::kHelpLong,
                        {flag("all").conflicts("command").about("Include root help and every visible subcommand section"),
                         pos("command", "COMMAND").about("Visible subcommand whose long help should be printed")}));
  out.push_back(command("delete", "Permanently delete an issue from the store", {},
                        {pos("id", "ID").req(), flag("force").shrt('f').about("Skip the done-issue safety check")}));
  // `split` and `archive` differ in their destination. `split` requires `to`, while `archive`
  // falls back to `archive.md`, so a bare `archive` is accepted where a bare `split` is refused.
  // Both are hidden before the helper adds the query arguments, which works because the helper
  // changes the same spec in place.
  CommandSpec split = hidden(command("split", "", {}, {opt("to", "TO").shrt('t').req()}));
  add_bulk_query_args(split);
  out.push_back(std::move(split));
  CommandSpec archive = hidden(command("archive", "", {}, {opt("to", "TO").shrt('t').def("archive.md")}));
  add_bulk_query_args(archive);
  out.push_back(std::move(archive));
  return out;
}

std::vector<CommandSpec> lifecycle() {
  std::vector<CommandSpec> out;
  // Returns a new vector on each call, because command() takes the arguments by value and moves
  // them into its spec. Five commands here use it; `handoff` spells out its list since it also
  // needs `to`.
  auto id = [] { return std::vector<ArgSpec>{pos("id", "ID").req()}; };
  out.push_back(command("start", "Start work: take durable ownership and prepare an isolated worktree",
                        text::kStartLong, id()));
  out.push_back(command("finish", "Stop work: release durable ownership and remove the worktree", text::kFinishLong,
                        id()));
  out.push_back(command("handoff", "Hand your issue to another registered person", text::kHandoffLong,
                        {pos("id", "ID").req(), opt("to", "TO").req()}));
  out.push_back(command("done", "Freeze, externally verify, and integrate one exact candidate (default path)",
                        text::kDoneLong, id()));
  // The two repeatable options treat commas differently. `files` splits, so `--files a,b --files
  // c` gives a, b and c. `impact_facts` only appends, so a fact such as "renames x, drops y" stays
  // one value. That option is typed `--impact-fact`, in the singular, because each use adds one
  // fact. `impact` is optional, but when given it must be one of the four listed words, whose
  // descriptions are left empty.
  out.push_back(command(
      "hotfix", "Land an enumerated dirty tracked-file fix in one audited call (DEC-117)", text::kHotfixLong,
      {pos("title", "TITLE").req(), opt("what_changed", "WHAT_CHANGED").req(), opt("why", "WHY").req(),
       opt("verification", "VERIFICATION").req(), opt("handoff", "HANDOFF").req(),
       opt("files", "FILES").append().split(',').req(),
       opt("impact", "IMPACT").values({{"none", {}}, {"patch", {}}, {"minor", {}}, {"major", {}}}),
       opt("impact_facts", "IMPACT_FACTS").named("impact-fact").append()}));
  out.push_back(command("land", "Mark an issue done and accepted into the main branch", {}, id()));
  out.push_back(command(
      "restore",
      "Safely rewind: land a NEW commit whose tree equals an older commit (no force-push), reopening the issues it "
      "undoes",
      text::kRestoreLong,
      {pos("target", "TARGET").req().about(
          "The commit to restore to (a sha or any rev that resolves to an ancestor of HEAD)")}));
  // command() has no parameter for aliases, so the spec needs a local variable before it is moved
  // into the list. `reclaim` then leads to this same command and needs no entry of its own.
  CommandSpec takeover = command("takeover", "Take over an issue owned by another person", text::kTakeoverLong, id());
  takeover.hidden_aliases.push_back("reclaim");
  out.push_back(std::move(takeover));
  out.push_back(command("gc", "Sweep orphaned execution substrate (crash backstop)", text::kGcLong));
  // The flags are independent: `all` widens the set of projects and `yes` permits the writing.
  // `--all` alone therefore previews every project, and `--yes` alone converts just the current
  // one. Since the conversion cannot be undone, the bare command has to remain the preview.
  out.push_back(command("migrate-stores", "Convert Kavel stores to the additive-safe v3 wire format (ARCH-04)",
                        text::kMigrateStoresLong,
                        {flag("all").about("Migrate every project in the Library, not just the current one"),
                         flag("yes").about("Actually perform the irreversible conversion (otherwise preview only)")}));
  out.push_back(hidden(command("heatmap", "", {})));
  out.push_back(hidden(command("dash", "", {})));
  return out;
}

std::vector<CommandSpec> namespaces() {
  std::vector<CommandSpec> out;
  // Follows the same steps as `plan`: an empty namespace, the helper, then the help texts.
  // `verification` and `comment` below do so too, but set no long help.
  CommandSpec decision = namespace_of("decision", "", {});
  add_decision_args(decision);
  decision.about = "Manage decision records";
  decision.long_about = text::kDecisionLong;
  out.push_back(std::move(decision));

  // `link` takes the issue first and the milestone second. Both are plain required text, so the
  // definitions cannot notice ids given in the wrong order.
  out.push_back(namespace_of(
      "milestone", "Manage milestones",
      {sub("new", "Create a new milestone", {pos("title", "TITLE").req(), opt("target_version", "TARGET_VERSION")}),
       sub("list", "List all milestones"),
       sub("show", "Show milestone details and issue completion", {pos("id", "ID").req()}),
       sub("close", "Close a milestone", {pos("id", "ID").req()}),
       sub("link", "Link an issue to a milestone",
           {pos("issue_id", "ISSUE_ID").req(), pos("milestone_id", "MILESTONE_ID").req()}),
       sub("check", "Check if milestone is release-ready (all issues done)", {pos("id", "ID").req()})}));
  // In `assess`, `facts` is needed only when the impact is something other than `none`. req()
  // cannot express that condition and would refuse an assessment of `none` without a fact, so the
  // rule is stated in the help alone at this level. `impact` has no values() list, unlike in
  // `hotfix`; the definition accepts it as free text. `kind` in `set-source` is free text as well,
  // with `cargo` as the default.
  out.push_back(namespace_of(
      "version", "Manage version configuration",
      {sub("get", "Read the current version from the configured source"),
       sub("bump", "Update the configured version source to a target version",
           {pos("target_version", "TARGET_VERSION").req(), flag("dry_run")}),
       sub("set-source", "Configure the version source file",
           {pos("source_file", "SOURCE_FILE").req(), opt("kind", "KIND").def("cargo")}),
       sub("assess", "Record or update an issue's version-impact assessment (DEC-128)",
           {pos("id", "ID").req().about("Issue id to assess"),
            opt("impact", "IMPACT").req().about("SemVer impact of this issue's change: none, patch, minor, or major"),
            opt("facts", "FACTS").named("fact").append().about(
                "A hard fact justifying the impact; repeatable. At least one is required for any non-`none` "
                "impact")})}));
  CommandSpec verification = namespace_of("verification", "", {});
  add_verification_args(verification);
  verification.about = "Record candidate-bound external verification evidence";
  out.push_back(std::move(verification));
  // `to`, `bundle` and `into` hold file system locations but are not marked path(), so they are
  // read with Reader::text. Adding path() to one of them means changing its getter to Reader::path
  // in the same step, or each read of it fails as a type mismatch.
  out.push_back(namespace_of(
      "backup", "Write or restore a one-file project backup (code history + issue store)",
      {sub("create", "Write <project>-<date>.bundle into a folder you choose",
           {opt("to", "TO").req().about("Folder to write the backup into. Kavel writes a file; where it lives is "
                                        "your choice — a bundle is inert, so a cloud folder is safe for it")}),
       sub("restore", "Rebuild a working project from a backup file, into a new empty folder",
           {pos("bundle", "BUNDLE").req().about("The .bundle file to restore from"),
            opt("into", "INTO").req().about("A new, empty folder to restore into. An occupied folder is refused")})}));
  out.push_back(namespace_of(
      "charter", "Manage the project charter (purpose, audience, success, non-goals)",
      {sub("set", "Create the project charter (errors if one already exists — use `edit` to change it)",
           charter_fields(true)),
       sub("show", "Print the project charter"),
       sub("edit", "Amend the existing charter (only provided fields change)", charter_fields(false))}));
  out.push_back(namespace_of(
      "epic", "Manage named epics (ID-prefix workstreams)",
      {sub("new", "Declare a named epic (ID prefix as workstream)",
           {pos("prefix", "PREFIX").req(), pos("name", "NAME").req(), opt("description", "DESCRIPTION"),
            opt("milestone_id", "MILESTONE_ID")}),
       sub("list", "List all declared epics"),
       sub("show", "Show epic details and associated issues", {pos("prefix", "PREFIX").req()})}));
  // The order of the words is the data: `roadmap set A B C` keeps A, B, C in that sequence, and
  // Reader::list returns the values in stored order. There is no split(), so "A,B" would count as
  // one prefix.
  out.push_back(namespace_of("roadmap", "Manage the roadmap (ordered sequence of epics)",
                             {sub("show", "Show the current roadmap"),
                              sub("set", "Set the roadmap as an ordered list of epic prefixes",
                                  {pos("prefixes", "PREFIXES").append()})}));
  // `merge` depends on the order of its positionals: the first person is removed and the second
  // remains. `prefer` is a separate choice, so the survivor can still end up with profile values
  // from the removed record. It is required and has no default, which makes the caller decide
  // which values are lost.
  out.push_back(namespace_of(
      "people", "Manage the people registry",
      {sub("add", "Register a person in the people registry",
           {pos("user_id", "USER_ID").req(), pos("name", "NAME").req(), opt("avatar", "AVATAR"), opt("title", "TITLE"),
            opt("bio", "BIO")}),
       sub("list", "List registered people"),
       sub("use", "Set the machine-local current person (not shared in the store)",
           {pos("user_id", "USER_ID").req().about("Registered person user_id to make current on this machine")}),
       sub("whoami", "Print the machine-local current person"),
       sub("merge", "Merge a duplicate person into an explicit survivor",
           {pos("source_id", "SOURCE_ID").req().about("Duplicate PersonId to remove from the active roster"),
            pos("survivor_id", "SURVIVOR_ID").req().about("PersonId that remains after the merge"),
            opt("prefer", "PREFER")
                .req()
                .values({{"source", "Keep conflicting profile values from the duplicate being removed"},
                         {"survivor", "Keep conflicting profile values from the person record that remains"}})
                .about("Which record wins when both carry different non-empty profile data")})}));
  CommandSpec comment = namespace_of("comment", "", {});
  add_comment_args(comment);
  comment.about = "Add or list comments/notes on an issue";
  out.push_back(std::move(comment));
  return out;
}

std::vector<CommandSpec> orientation_and_servers() {
  std::vector<CommandSpec> out;
  out.push_back(command("status", "Print the live orientation card (workspace, focus, contracts, next command)", {}));
  out.push_back(command("preflight", "Print the mechanical readiness card for an issue before landing", {},
                        {pos("id", "ID").req()}));
  // The output folder is read under the id `out_dir`, whether it was typed as `--out` or as
  // `--out-dir`. The default makes it present even when neither is used, while the bundle has no
  // fallback and must be given.
  out.push_back(command(
      "export-architecture", "Render a Kavel governance overlay for a verified Lorvex architecture bundle",
      text::kExportArchitectureLong,
      {opt("lorvex_bundle", "LORVEX_BUNDLE").req().path().about(
           "Canonical Lorvex bundle directory (relative to the repo root)"),
       opt("out_dir", "OUT_DIR").named("out").alias("out-dir").path().def("docs/architecture-governed").about(
           "Output directory for the governance overlay (relative to the repo root)")}));
  // count() sets the type that Reader::count expects, and the default is given as text to match.
  // Without the option, "10" goes through the same conversion as typed input and becomes the
  // number 10. The `top` of `candidates` works alike, with its own default of 12.
  out.push_back(command("search-issues", "Concept search over issues by meaning (synonyms/concepts), not literal words",
                        {},
                        {pos("query", "QUERY").req().about("The concept to search for (a phrase is fine; matched by meaning)"),
                         opt("top", "TOP").count().def("10").about("Max results to return")}));
  out.push_back(command(
      "candidates",
      "Gather the bounded next-work candidate set for a lens (concept recall ∪ safety/breaking anchor, minus blocked)",
      {},
      {pos("lens", "LENS").req().about(
           "The lens: a short phrase of high-priority concepts (from the charter / current phase)"),
       opt("top", "TOP").count().def("12").about("Max concept-search hits to union into the candidate set")}));
  out.push_back(command(
      "doctor", "Detect & heal split/legacy/dangling stores (tracked .kavel, dangling plan refs, unpublished refs)",
      text::kDoctorLong, {flag("fix").about("Apply the bounded heal instead of only reporting")}));
  // Leaving `side` out is a mode of its own, which only lists the conflicts. For that reason it
  // has neither req() nor def(): the first would remove the listing, and the second would turn a
  // bare call into one that resolves records.
  out.push_back(command(
      "resolve-store",
      "Resolve a same-record store conflict by keeping one side of every conflicting record (DEC-50)",
      text::kResolveStoreLong,
      {pos("side", "SIDE")
           .values({{"keep-mine", {}}, {"take-remote", {}}, {"newest", {}}})
           .about("How to resolve each conflicting record: keep-mine, take-remote, or newest (newest-mutation-wins, "
                  "the diverged-store recovery default). Omit to only list the conflicts. `newest` backs up both "
                  "original tips to refs/kavel/backup/*.")}));
  out.push_back(command("brief", "Print the agent protocol (LORVEX-first workflow + command ladder)", {}));
  out.push_back(command("mcp", "Run the MCP server (stdio JSON-RPC) for agent tool calls (DEC-49)", text::kMcpLong,
                        {flag("hub").about("Run the universal user-scope hub. Repository-bound tools then require an "
                                           "explicit `root`; only machine project discovery may omit it")}));
  // Installing, uninstalling and checking exclude one another. Each of the three pairs is declared
  // once: install with uninstall on the first flag, and check with either of them on the last. A
  // further mode flag would need a conflict with all three. `port` is a typed value that
  // Reader::port returns as 16 bits, and its 0 is a real request for an ephemeral port, not a sign
  // that the option is missing.
  out.push_back(command(
      "serve",
      "SERV-01: serve the universal hub over loopback HTTP, so agent hosts connect to a URL instead of spawning a "
      "child whose lifetime they own. Stays running until stopped; a host that crashes or cancels can no longer take "
      "it down",
      {},
      {opt("port", "PORT").port().def("7977").about(
           "Loopback port to listen on. 0 picks an ephemeral port (useful for a second instance or a test); the "
           "default is stable so a host config pinned to the URL keeps working across restarts"),
       flag("install_service").conflicts("uninstall_service").about(
           "SERV-02: install and start the supervisor that keeps the hub resident across reboots and crashes, then "
           "exit instead of serving in the foreground. Explicit: enabling a repo never installs a service"),
       flag("uninstall_service").about("Stop, disable, and remove that supervisor, then exit"),
       flag("check").conflicts("install_service").conflicts("uninstall_service").about(
           "INST-02: ask the Kavel and LORVEX hubs whether they are answering, print one line each, and exit "
           "non-zero if either is not usable. Measures the transport rather than the supervisor's opinion of it, "
           "so a task the scheduler calls Running but whose process is dead reports as dead. The installer runs "
           "this; so can you, any time")}));
  // `user` is a flag, so leaving it out is no parsing error; Reader::flag just returns false. Code
  // that runs `setup` must test it to tell a bare call from one that names the user's machine.
  out.push_back(command("setup", "Finish the per-user half of an install: hub services, a probe, and host registrations",
                        text::kSetupLong,
                        {flag("user").about("Set up this user's machine. Named rather than implied because every file "
                                            "this writes is the user's, not the system's -- the same reason `enable "
                                            "--user` spells it out")}));
  out.push_back(hidden(command("mcp-owner", "", {})));
  return out;
}

}  // namespace

// Joins the six groups into one flat list. The order of the calls and the order of the push_back
// lines inside each group together fix the order of the result, so moving a command to another
// group also moves its place in the root help.
std::vector<CommandSpec> top_level_commands() {
  std::vector<CommandSpec> all;
  // Elements of a braced list are const, so `part` is a copy on purpose. Bound as a const
  // reference instead, the std::move below would still compile but would copy each spec. The list
  // is complete before the first pass, so all six groups are built up front.
  for (auto part : {setup_and_query(), issue_records(), plan_to_archive(), lifecycle(), namespaces(),
                    orientation_and_servers()}) {
    // Moves out of the local copy, which is dropped after this pass, so the emptied specs are
    // never read.
    for (auto& c : part) all.push_back(std::move(c));
  }
  return all;
}

}  // namespace cli::tree
