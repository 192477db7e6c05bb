// The shared argument groups and the namespace subcommands built by helper
// builders: read-query and bulk-selection filters, and the plan, decision,
// verification and comment namespaces.
#include "tree_builders.hpp"

namespace cli::tree {

// Only declares the filters; matching is done by whatever reads the parsed values. It appends to
// the existing args, so a command may hold its own arguments first. Calling it twice on one
// command, or together with add_bulk_query_args, would leave repeated ids such as `filter` and
// `label` in the list.
void add_issue_query_args(CommandSpec& cmd) {
  auto& a = cmd.args;
  a.push_back(opt("filter", "FILTER").shrt('f').about(
      "Case-insensitive text matched across issue identity, content, and metadata"));
  // Repeats of this filter narrow the result, while repeats of `any_label` widen it. By the help
  // text, asking for labels a and b here needs an issue carrying both, whereas giving a and b to
  // `any_label` accepts an issue carrying either.
  a.push_back(opt("label", "LABEL").append().about(
      "Label every matching issue must carry; repeat to require several labels"));
  a.push_back(opt("any_label", "ANY_LABEL").append().about(
      "Alternative labels where carrying any supplied value is sufficient"));
  a.push_back(opt("touches_file", "TOUCHES_FILE").append().about(
      "Source-path fragment that must occur in the issue's declared files"));
  a.push_back(opt("links_to", "LINKS_TO").append().about(
      "Local or cross-project issue reference that must occur in `links`"));
  a.push_back(opt("depends_on", "DEPENDS_ON").append().about(
      "Local or cross-project blocker reference that must occur in `depends_on`"));
  // The four date bounds take a single value each, so they lack the append() that the list filters
  // have. Both ends are inclusive: giving 2024-03-05 as `recorded_after` and as `recorded_before`
  // describes exactly that one day. The text is declared as a plain value here, with no check of
  // its format or of the order of the two bounds.
  a.push_back(opt("recorded_after", "RECORDED_AFTER").about(
      "Inclusive lower bound for the issue's recorded date (`YYYY-MM-DD`)"));
  a.push_back(opt("recorded_before", "RECORDED_BEFORE").about(
      "Inclusive upper bound for the issue's recorded date (`YYYY-MM-DD`)"));
  a.push_back(opt("closed_after", "CLOSED_AFTER").about(
      "Inclusive lower bound for the issue's completion date (`YYYY-MM-DD`)"));
  a.push_back(opt("closed_before", "CLOSED_BEFORE").about(
      "Inclusive upper bound for the issue's completion date (`YYYY-MM-DD`)"));
  // Repeats widen the match, unlike those of `label`, because the help promises a match on any
  // supplied status.
  a.push_back(opt("status", "STATUS").append().about(
      "Durable status to include; repeat to match any supplied status"));
  // The id stays `file` while the option is named `document`, with `file` kept as an alias. Code
  // that looks the argument up by id has to use `file`, whichever spelling the user typed.
  a.push_back(opt("file", "FILE").named("document").alias("file").about(
      "Owning document partition to match; `--file` remains an alias"));
  // The prefix ends at the first `-`, so FIX-12 belongs to category FIX. Repeats are alternatives,
  // as with `status`.
  a.push_back(opt("category", "CATEGORY").append().about(
      "Filter by category prefix (the part before the first `-` in an issue ID, e.g. FIX, UX, ISS). "
      "Repeatable: --category FIX --category UX matches either"));
  // This is an assignment, not an append: any description the command already had is replaced. A
  // caller that wants its own text must set `about` and `long_about` after this call, not before
  // it.
  cmd.about =
      "Accepts the full read-query filter set: repeated values within an axis are combined according to "
      "that axis, and omitted axes impose no constraint";
  cmd.long_about = {};
}

// Declares five of the filters of add_issue_query_args under the same ids, value names and
// aliases, so code reading those ids can treat both kinds of command alike. The two lists are
// written out separately: a filter added to one does not reach the other, and a changed id has to
// be changed in both.
void add_bulk_query_args(CommandSpec& cmd) {
  auto& a = cmd.args;
  a.push_back(opt("filter", "FILTER").shrt('f').about(
      "Case-insensitive text matched across issue identity, content, and metadata"));
  a.push_back(opt("label", "LABEL").append().about(
      "Label every selected issue must carry; repeat to require several labels"));
  a.push_back(opt("any_label", "ANY_LABEL").append().about(
      "Alternative labels where carrying any supplied value is sufficient"));
  a.push_back(opt("status", "STATUS").append().about(
      "Durable status to include; repeat to select any supplied status"));
  a.push_back(opt("file", "FILE").named("document").alias("file").about(
      "Owning document partition to select; `--file` remains an alias"));
  // Replaces the command's description just as add_issue_query_args does, so command-specific text
  // has to be assigned after this call.
  cmd.about =
      "Restricts batch mutations to text, label, status, and document filters so bulk-changing commands "
      "share one deliberately smaller selection surface";
  cmd.long_about = {};
}

// Fills the plan namespace by assigning the whole subcommand list, so entries added to
// `plan.subcommands` earlier are lost. Other fields of `plan`, such as its own name and
// description, are left alone.
void add_plan_args(CommandSpec& plan) {
  // Shared shape for the subcommands whose sole argument is one required plan name, such as `use`
  // and `archive`. One that needs a further argument has to be spelled out in the list, as
  // `milestone` is.
  auto named = [](std::string_view name, std::string_view about) {
    return CommandSpec{.name = name, .about = about, .args = {pos("name", "NAME").req()}};
  };
  // `add` and `move` declare the conflict on `after` alone, naming the id `before`, so renaming
  // that id means updating the conflicts() call too. In `milestone` the plan is required but the
  // second positional is not, since leaving it out is how a link is cleared. `rebalance` is marked
  // hidden and has no help text. Designated initializers must follow the field order of
  // CommandSpec, so `.about` comes before `.args` in each entry.
  plan.subcommands = {
      {.name = "show", .about = "Show the current persisted plan"},
      {.name = "add",
       .about = "Add an issue to the plan (appends, or use --after/--before to position)",
       .args = {pos("id", "ID").req(),
                opt("after", "AFTER").conflicts("before").about("Insert immediately after this issue"),
                opt("before", "BEFORE").about("Insert immediately before this issue")}},
      {.name = "move",
       .about = "Reposition an existing plan entry with --after/--before",
       .args = {pos("id", "ID").req(),
                opt("after", "AFTER").conflicts("before").about("Move immediately after this issue"),
                opt("before", "BEFORE").about("Move immediately before this issue")}},
      {.name = "remove", .about = "Remove an issue from the plan", .args = {pos("id", "ID").req()}},
      {.name = "set",
       .about = "Replace the plan with an explicit ordered list (accepts done ids for history)",
       .args = {pos("ids", "IDS").append()}},
      {.name = "clear", .about = "Clear the current plan"},
      {.name = "next", .about = "Show the next non-done plan item"},
      {.name = "populate",
       .about = "Populate the plan from local issues, optionally filtered by labels",
       .args = {opt("labels", "LABELS")}},
      {.name = "generate", .about = "Generate a TOML batch plan", .args = {pos("kind", "KIND").req()}},
      named("new-plan", "Create a new named plan and switch to it"),
      {.name = "list-plans",
       .about = "List named plans (archived hidden unless --all)",
       .args = {flag("all").about("Include archived plans")}},
      named("use", "Switch the active named plan"),
      {.name = "deactivate", .about = "Set the active plan back to Backlog (the default plan)"},
      named("rename", "Rename the active named plan in place (entries unchanged)"),
      named("archive", "Archive a plan: hide it from the list/dropdown but keep it (DEC-26)"),
      named("delete", "Delete a plan only if it has zero entries (DEC-26 keeps non-empty plans)"),
      named("drop-plan", "Delete a named plan"),
      {.name = "milestone",
       .about = "Link a plan to a release-checkpoint milestone (omit <milestone> to clear) (DEC-73)",
       .args = {pos("plan", "PLAN").req(), pos("milestone", "MILESTONE")}},
      {.name = "rebalance", .hidden = true},
  };
}

namespace {

// The eight ADR sections, each followed by its file twin. `edit` gives every
// option a help line; `new` only the file twins.
std::vector<ArgSpec> adr_sections(bool with_text_help) {
  // One row describes a pair of options: the section given as text and the same section read from
  // a file. The members are views of string literals, which live for the whole program, so they
  // stay valid after the function returns.
  struct Section {
    std::string_view id, value, file_id, file_value, text_help, file_help_new, file_help_edit;
  };
  // The row order is the order in which the options appear in both `new` and `edit`. The last two
  // columns differ only for `consequences`, where `edit` has shorter wording; merging them would
  // change the help of one command.
  static const Section sections[] = {
      {"decision", "DECISION", "decision_file", "DECISION_FILE", "Decision section text",
       "Read Decision section text from a file", "Read Decision section text from a file"},
      {"problem", "PROBLEM", "problem_file", "PROBLEM_FILE", "Problem section text",
       "Read Problem section text from a file", "Read Problem section text from a file"},
      {"scope", "SCOPE", "scope_file", "SCOPE_FILE", "Scope section text",
       "Read Scope section text from a file", "Read Scope section text from a file"},
      {"rule", "RULE", "rule_file", "RULE_FILE", "Rule section text", "Read Rule section text from a file",
       "Read Rule section text from a file"},
      {"consequences", "CONSEQUENCES", "consequences_file", "CONSEQUENCES_FILE",
       "Consequences section text", "Read Consequences section text from a file",
       "Read consequences from a file"},
      {"alternatives_rejected", "ALTERNATIVES_REJECTED", "alternatives_rejected_file",
       "ALTERNATIVES_REJECTED_FILE", "Alternatives Rejected section text",
       "Read Alternatives Rejected section text from a file",
       "Read Alternatives Rejected section text from a file"},
      {"operational_impact", "OPERATIONAL_IMPACT", "operational_impact_file", "OPERATIONAL_IMPACT_FILE",
       "Operational Impact section text", "Read Operational Impact section text from a file",
       "Read Operational Impact section text from a file"},
      {"supporting_note", "SUPPORTING_NOTE", "supporting_note_file", "SUPPORTING_NOTE_FILE",
       "Optional supporting note / appendix text", "Read optional supporting note / appendix text from a file",
       "Read optional supporting note / appendix text from a file"},
  };
  std::vector<ArgSpec> out;
  // Each row yields two entries, text first and file twin second, so the eight rows give sixteen
  // arguments.
  for (const auto& s : sections) {
    // With the switch off, the text option gets an empty description. For `decision` that means no
    // help line under `new` and "Decision section text" under `edit`.
    out.push_back(opt(s.id, s.value).about(with_text_help ? s.text_help : std::string_view{}));
    // The file twin has a description in both modes, and the switch only picks which column
    // supplies it. It is also the one of the pair marked with path().
    out.push_back(opt(s.file_id, s.file_value).path().about(with_text_help ? s.file_help_edit : s.file_help_new));
  }
  return out;
}

// Joins two argument lists, keeping the order of each, with `head` first. Both are taken by value,
// so the braced lists and temporaries passed in are owned here and can be consumed. Nested calls
// build longer lists: `new` joins 1 title, 16 section options and 4 trailing options into 21
// arguments.
std::vector<ArgSpec> concat(std::vector<ArgSpec> head, std::vector<ArgSpec> tail) {
  // Moving is fine because `tail` is this function's own copy and is not used again. Growing
  // `head` may reallocate it, but that leaves references into `tail` untouched.
  for (auto& a : tail) head.push_back(std::move(a));
  return head;
}

}  // namespace

// Assigns the full list of decision subcommands, replacing earlier ones. `new` and `edit` both
// draw their section options from adr_sections, so a section added to its table shows up in both
// at once.
void add_decision_args(CommandSpec& decision) {
  // Shared shape for the subcommands that need nothing but a decision id: `show`, `accept` and
  // `adr`.
  auto one_id = [](std::string_view name, std::string_view about) {
    return CommandSpec{.name = name, .about = about, .args = {pos("id", "ID").req()}};
  };
  // The title is a required positional in `new` but an option in `edit`, where the positional is
  // the id. Only `new` offers a status option, defaulting to `proposed`; `edit` has none, so a
  // later status change goes through `accept`, `supersede` or `set`. `supersede` takes the old
  // decision first and its replacement second, and swapping those two entries would silently
  // reverse what a command line means.
  decision.subcommands = {
      {.name = "new",
       .about = "Create a new decision record",
       .args = concat(concat({pos("title", "TITLE").req()}, adr_sections(false)),
                      {opt("issues", "ISSUES").about("Comma-separated related issue IDs"),
                       opt("files", "FILES").about("Comma-separated related file paths"),
                       opt("tags", "TAGS").about("Comma-separated tags"),
                       opt("status", "STATUS").def("proposed")})},
      {.name = "list",
       .about = "List decision records (optionally filtered by label and/or text)",
       .args = {opt("label", "LABEL").about("Only decisions carrying this domain label (DEC-62)"),
                opt("text", "TEXT").about("Case-insensitive substring over id/title/body/tags")}},
      one_id("show", "Show a decision record in full detail"),
      one_id("accept", "Mark a decision as accepted"),
      {.name = "supersede",
       .about = "Mark a decision as superseded by a newer decision",
       .args = {pos("superseded", "SUPERSEDED").req(), pos("new", "NEW").req(),
                opt("reason", "REASON").req().about("Why the old decision is being replaced (required, DECI-01)")}},
      {.name = "set",
       .about = "Set the status of a decision",
       .args = {pos("id", "ID").req(), pos("status", "STATUS").req()}},
      one_id("adr", "Print a decision as ADR markdown"),
      {.name = "draft-issues",
       .about = "Generate a batch TOML issue-draft from an accepted decision",
       .long_about = text::kDecisionDraftIssuesLong,
       .args = {pos("id", "ID").req(), opt("category", "CATEGORY").def("iss").about("Issue ID category prefix"),
                opt("document", "DOCUMENT").def("issues-active.md").about("Owning document for generated issues"),
                flag("allow_non_accepted").about("Allow draft generation for proposed or superseded decisions")}},
      {.name = "delete",
       .about = "Permanently delete a decision record from the store",
       .args = {pos("id", "ID").req(), flag("confirm").about("Confirm permanent deletion (required)")}},
      {.name = "edit",
       .about = "Edit fields of a decision record",
       .long_about = text::kDecisionEditLong,
       .args = concat(concat({pos("id", "ID").req(), opt("title", "TITLE").about("Replace the decision title")},
                             adr_sections(true)),
                      {opt("tags", "TAGS").about("Comma-separated tags (replaces existing)"),
                       opt("issues", "ISSUES").about("Comma-separated issue ids (replaces existing)"),
                       opt("files", "FILES").about("Comma-separated file paths (replaces existing)")})},
  };
}

// Declares the three steps in their working order: `configure` names the checks, `record` attaches
// a result to one of them, and `waive` accepts a failed one. The check name links them, being the
// part before the colon in `configure` and the `name` option in the other two.
void add_verification_args(CommandSpec& verification) {
  // The `configure` option has the id `requirements` but is named `requirement`, because each use
  // supplies one check; lookups by id need the plural. In `record`, `passed` is the only argument
  // not marked required, so a result can be given without it. `waive` requires all its arguments,
  // including commit and tree, which tie the approval to one exact candidate.
  verification.subcommands = {
      {.name = "configure",
       .about = "Replace the named invariant, required, and advisory checks for an issue",
       .args = {pos("id", "ID").req().about("Issue whose completion candidate will be checked"),
                opt("requirements", "REQUIREMENTS").named("requirement").append().req().about(
                    "One check as <name>:<class> (class: invariant, required or advisory); give the option "
                    "once per configured check")}},
      {.name = "record",
       .about = "Attach one external check result to the issue's exact frozen candidate",
       .args = {pos("id", "ID").req().about("Issue carrying the frozen completion candidate"),
                opt("name", "NAME").req().about("Configured check name this result satisfies"),
                flag("passed").about("Whether the external check succeeded"),
                opt("commit", "COMMIT").req().about("Full candidate commit inspected by the external check"),
                opt("tree", "TREE").req().about("Full candidate tree inspected by the external check"),
                opt("evidence", "EVIDENCE").req().about("Command, key output, and exit status supporting the result")}},
      {.name = "waive",
       .about = "Approve one exact failed required check; invariant checks cannot be waived",
       .args = {pos("id", "ID").req().about("Issue carrying the frozen completion candidate"),
                opt("name", "NAME").req().about("Failed configured check receiving the waiver"),
                opt("commit", "COMMIT").req().about("Full candidate commit whose failure was reviewed"),
                opt("tree", "TREE").req().about("Full candidate tree whose failure was reviewed"),
                opt("failed_evidence", "FAILED_EVIDENCE").req().about("Original evidence from the failed external check"),
                opt("explanation", "EXPLANATION").req().about("Narrow reason this exact failure is acceptable"),
                opt("approved_by", "APPROVED_BY").req().about("Human identity authorizing the waiver")}},
  };
}

// Assigns the comment namespace's subcommands, replacing any set before. Its two helpers keep the
// issue and index arguments identical wherever they are used.
void add_comment_args(CommandSpec& comment) {
  auto issue = [] { return pos("id", "ID").req().about("Issue id (e.g. FEAT-05)"); };
  // Counting starts at zero from the oldest comment, so in a thread of three the newest has index
  // 2. `edit` and `remove` share this definition, and both place it after the issue id.
  auto index = [] {
    return pos("index", "INDEX").req().count().about("Zero-based comment index, oldest first (from `comment list`)");
  };
  // In `add` and `edit` the positional text is not marked required, because `text_file` can supply
  // it instead. It also has to stay last among the positionals: placed before the index, an
  // omitted text would make the index be read as the text.
  comment.subcommands = {
      {.name = "add",
       .about = "Append a comment/note to an issue",
       .args = {issue(), pos("text", "TEXT").about("Comment text. Omit when using --text-file"),
                opt("text_file", "TEXT_FILE").about("Read comment text from a file instead of the positional argument"),
                opt("author", "AUTHOR").about("Author person user_id. Defaults to the issue owner")}},
      {.name = "list", .about = "List the comment thread on an issue", .args = {issue()}},
      {.name = "edit",
       .about = "Edit a comment by its index (see `comment list`)",
       .args = {issue(), index(), pos("text", "TEXT").about("New comment text. Omit when using --text-file"),
                opt("text_file", "TEXT_FILE").about(
                    "Read new comment text from a file instead of the positional argument")}},
      {.name = "remove", .about = "Remove a comment by its index (see `comment list`)", .args = {issue(), index()}},
  };
}

}  // namespace cli::tree
