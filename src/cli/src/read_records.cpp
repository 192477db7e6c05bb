// Reads a matched command line into the typed `Cli` record. Fields are read
// by argument id in declaration order; the first failure ends the reading.
#include <functional>
#include <map>

#include "reader.hpp"
#include "records_reader.hpp"

namespace cli::engine {

namespace {

// Reads the filter group of the "list" command. The reader must already stand on the level that
// holds these arguments, so callers pass their own reader and not a nested one.
IssueQueryArgs read_issue_query(Reader& r) {
  IssueQueryArgs q;
  q.filter = r.opt_text("filter");
  q.label = r.list("label");
  q.any_label = r.list("any_label");
  q.touches_file = r.list("touches_file");
  q.links_to = r.list("links_to");
  q.depends_on = r.list("depends_on");
  q.recorded_after = r.opt_text("recorded_after");
  q.recorded_before = r.opt_text("recorded_before");
  q.closed_after = r.opt_text("closed_after");
  q.closed_before = r.opt_text("closed_before");
  q.status = r.list("status");
  q.file = r.opt_text("file");
  q.category = r.list("category");
  return q;
}

// The smaller filter group shared by "move", "split" and "archive". It repeats five ids of the
// issue query but fills a separate type, so a filter added to one function does not reach the
// other.
BulkQueryArgs read_bulk_query(Reader& r) {
  BulkQueryArgs q;
  q.filter = r.opt_text("filter");
  q.label = r.list("label");
  q.any_label = r.list("any_label");
  q.status = r.list("status");
  q.file = r.opt_text("file");
  return q;
}

// Reads a namespace: picks the reader of the chosen subcommand by name.
template <class Variant>
Variant read_namespace(Reader& r, const std::map<std::string_view, std::function<Variant(Reader&)>>& readers) {
  // r stands on the namespace itself, such as "plan"; the chosen subcommand is the node below it.
  const MatchNode* sub = r.sub();
  // A missing subcommand gives a value-initialized result without recording a failure.
  if (sub == nullptr) return Variant{};
  // The key is the name in the command spec, not the typed word, so a subcommand reached through
  // an alias finds the same reader.
  auto it = readers.find(sub->cmd->name);
  // The command tree and this table must agree. A subcommand added to the tree without a reader
  // here matches correctly and then ends in this failure.
  if (it == readers.end()) {
    r.fail("the subcommand '" + std::string(sub->cmd->name) + "' wasn't recognized");
    return Variant{};
  }
  // The arguments of the subcommand live on its own node, so it needs its own reader; r would look
  // them up one level too high.
  Reader inner(*sub);
  Variant v = it->second(inner);
  // inner disappears on return, so its failure has to be copied to r or the caller would take v as
  // valid. The result is returned even then, which is why parse_cli tests the reader's error
  // before using the command.
  if (inner.error()) r.fail(*inner.error());
  return v;
}

// The table is built anew on each call, unlike the static one in read_command. Its keys view
// string literals, so they stay valid.
plan::Command read_plan(Reader& r) {
  using C = plan::Command;
  // Wraps a function that returns one concrete plan type into one that returns C. Entries written
  // with "-> C" do the same conversion themselves, so the two styles behave alike.
  auto name = [](auto make) { return [make](Reader& x) -> C { return make(x); }; };
  // Braced initializers are evaluated left to right and fill members by position. In Add and Move,
  // "after" and "before" are both read with opt_text, so exchanging those two members in the
  // struct would still compile and swap their meaning.
  return read_namespace<C>(r, {
      {"show", [](Reader&) -> C { return plan::Show{}; }},
      {"add", [](Reader& x) -> C { return plan::Add{x.text("id"), x.opt_text("after"), x.opt_text("before")}; }},
      {"move", [](Reader& x) -> C { return plan::Move{x.text("id"), x.opt_text("after"), x.opt_text("before")}; }},
      {"remove", [](Reader& x) -> C { return plan::Remove{x.text("id")}; }},
      {"set", [](Reader& x) -> C { return plan::Set{x.list("ids")}; }},
      {"clear", [](Reader&) -> C { return plan::Clear{}; }},
      {"next", [](Reader&) -> C { return plan::Next{}; }},
      {"populate", [](Reader& x) -> C { return plan::Populate{x.opt_text("labels")}; }},
      {"generate", [](Reader& x) -> C { return plan::Generate{x.text("kind")}; }},
      {"new-plan", name([](Reader& x) { return plan::NewPlan{x.text("name")}; })},
      {"list-plans", [](Reader& x) -> C { return plan::ListPlans{x.flag("all")}; }},
      {"use", name([](Reader& x) { return plan::Use{x.text("name")}; })},
      {"deactivate", [](Reader&) -> C { return plan::Deactivate{}; }},
      {"rename", name([](Reader& x) { return plan::Rename{x.text("name")}; })},
      {"archive", name([](Reader& x) { return plan::Archive{x.text("name")}; })},
      {"delete", name([](Reader& x) { return plan::Delete{x.text("name")}; })},
      {"drop-plan", name([](Reader& x) { return plan::DropPlan{x.text("name")}; })},
      {"milestone", [](Reader& x) -> C { return plan::Milestone{x.text("plan"), x.opt_text("milestone")}; }},
      {"rebalance", [](Reader&) -> C { return plan::Rebalance{}; }},
  });
}

// Shared by "new" and "edit", so a section added here reaches both. Each section has two ids, one
// for the text and one for a file path. Both are carried over as given: no file is opened here and
// neither form is preferred over the other.
decision::Sections read_sections(Reader& x) {
  decision::Sections s;
  s.decision = x.opt_text("decision");
  s.decision_file = x.opt_path("decision_file");
  s.problem = x.opt_text("problem");
  s.problem_file = x.opt_path("problem_file");
  s.scope = x.opt_text("scope");
  s.scope_file = x.opt_path("scope_file");
  s.rule = x.opt_text("rule");
  s.rule_file = x.opt_path("rule_file");
  s.consequences = x.opt_text("consequences");
  s.consequences_file = x.opt_path("consequences_file");
  s.alternatives_rejected = x.opt_text("alternatives_rejected");
  s.alternatives_rejected_file = x.opt_path("alternatives_rejected_file");
  s.operational_impact = x.opt_text("operational_impact");
  s.operational_impact_file = x.opt_path("operational_impact_file");
  s.supporting_note = x.opt_text("supporting_note");
  s.supporting_note_file = x.opt_path("supporting_note_file");
  return s;
}

decision::Command read_decision(Reader& r) {
  using C = decision::Command;
  return read_namespace<C>(r, {
      {"new", [](Reader& x) -> C {
         decision::New n;
         n.title = x.text("title");
         // The sections are ordinary arguments of this same level, so x is passed on directly;
         // there is no nested node for them.
         n.sections = read_sections(x);
         n.issues = x.opt_text("issues");
         n.files = x.opt_text("files");
         n.tags = x.opt_text("tags");
         // Read with text here, while issues, files and tags use opt_text. The "edit" reader below
         // takes no status at all.
         n.status = x.text("status");
         return n;
       }},
      {"list", [](Reader& x) -> C { return decision::List{x.opt_text("label"), x.opt_text("text")}; }},
      {"show", [](Reader& x) -> C { return decision::Show{x.text("id")}; }},
      {"accept", [](Reader& x) -> C { return decision::Accept{x.text("id")}; }},
      {"supersede", [](Reader& x) -> C {
         decision::Supersede s;
         s.superseded = x.text("superseded");
         // The argument id is "new", but the field is new_id because new is a C++ keyword. Keep
         // the id string when renaming the field.
         s.new_id = x.text("new");
         s.reason = x.text("reason");
         return s;
       }},
      {"set", [](Reader& x) -> C {
         decision::Set s;
         s.id = x.text("id");
         s.status = x.text("status");
         return s;
       }},
      {"adr", [](Reader& x) -> C { return decision::Adr{x.text("id")}; }},
      {"draft-issues", [](Reader& x) -> C {
         decision::DraftIssues d;
         d.id = x.text("id");
         d.category = x.text("category");
         d.document = x.text("document");
         // Just passes the choice on. Whether the decision is accepted is not looked at here.
         d.allow_non_accepted = x.flag("allow_non_accepted");
         return d;
       }},
      {"delete", [](Reader& x) -> C {
         decision::Delete d;
         d.id = x.text("id");
         // Carried along for the code that runs the command; reading succeeds with or without it.
         // The top-level "delete" uses the id "force" for its flag.
         d.confirm = x.flag("confirm");
         return d;
       }},
      {"edit", [](Reader& x) -> C {
         decision::Edit e;
         e.id = x.text("id");
         // Uses opt_text where "new" uses text, because an edit may leave the title alone. The
         // sections come from the same helper in both.
         e.title = x.opt_text("title");
         e.sections = read_sections(x);
         e.tags = x.opt_text("tags");
         e.issues = x.opt_text("issues");
         e.files = x.opt_text("files");
         return e;
       }},
  });
}

milestone::Command read_milestone(Reader& r) {
  using C = milestone::Command;
  return read_namespace<C>(r, {
      {"new", [](Reader& x) -> C { return milestone::New{x.text("title"), x.opt_text("target_version")}; }},
      {"list", [](Reader&) -> C { return milestone::List{}; }},
      {"show", [](Reader& x) -> C { return milestone::Show{x.text("id")}; }},
      {"close", [](Reader& x) -> C { return milestone::Close{x.text("id")}; }},
      {"link", [](Reader& x) -> C {
         // Both ids are plain text, so they are assigned by name; a positional initializer would
         // hide an accidental swap.
         milestone::Link l;
         l.issue_id = x.text("issue_id");
         l.milestone_id = x.text("milestone_id");
         return l;
       }},
      {"check", [](Reader& x) -> C { return milestone::Check{x.text("id")}; }},
  });
}

version::Command read_version(Reader& r) {
  using C = version::Command;
  return read_namespace<C>(r, {
      {"get", [](Reader&) -> C { return version::Get{}; }},
      {"bump", [](Reader& x) -> C {
         version::Bump b;
         b.target_version = x.text("target_version");
         // The flag travels with the command; nothing is written or compared at this point.
         b.dry_run = x.flag("dry_run");
         return b;
       }},
      {"set-source", [](Reader& x) -> C {
         version::SetSource s;
         s.source_file = x.text("source_file");
         s.kind = x.text("kind");
         return s;
       }},
      {"assess", [](Reader& x) -> C {
         version::Assess a;
         a.id = x.text("id");
         a.impact = x.text("impact");
         // Facts are a list, so several can be given, while id and impact are single texts. The
         // "hotfix" command reads the same kind of data under "impact" and "impact_facts".
         a.facts = x.list("facts");
         return a;
       }},
  });
}

verification::Command read_verification(Reader& r) {
  using C = verification::Command;
  return read_namespace<C>(r, {
      {"configure", [](Reader& x) -> C {
         verification::Configure c;
         c.id = x.text("id");
         // Requirements are gathered as a list and go along unparsed; their inner form is not
         // examined here.
         c.requirements = x.list("requirements");
         return c;
       }},
      {"record", [](Reader& x) -> C {
         verification::Record rec;
         rec.id = x.text("id");
         rec.name = x.text("name");
         // The outcome is a flag, not a text: the matcher stores an entry for a flag when it
         // appears on the command line, and typing it twice is a usage error.
         rec.passed = x.flag("passed");
         rec.commit = x.text("commit");
         rec.tree = x.text("tree");
         rec.evidence = x.text("evidence");
         return rec;
       }},
      {"waive", [](Reader& x) -> C {
         verification::Waive w;
         w.id = x.text("id");
         w.name = x.text("name");
         w.commit = x.text("commit");
         w.tree = x.text("tree");
         // A waiver has its own id "failed_evidence", distinct from "evidence" in "record". It
         // also reads no "passed" flag, so the two readers cannot share a helper as they stand.
         w.failed_evidence = x.text("failed_evidence");
         w.explanation = x.text("explanation");
         w.approved_by = x.text("approved_by");
         return w;
       }},
  });
}

backup::Command read_backup(Reader& r) {
  using C = backup::Command;
  // Names such as "restore", "list" or "show" recur in several tables without clashing, because
  // each namespace looks up its own map with the node one level below it.
  return read_namespace<C>(r, {
      {"create", [](Reader& x) -> C { return backup::Create{x.text("to")}; }},
      {"restore", [](Reader& x) -> C {
         backup::Restore rs;
         rs.bundle = x.text("bundle");
         rs.into = x.text("into");
         return rs;
       }},
  });
}

// Serves both "set" and "edit", which therefore accept the same fields. As with the decision
// sections, each field has a text id and a file id, and both are passed on without choosing.
charter::Fields read_charter_fields(Reader& x) {
  charter::Fields f;
  f.purpose = x.opt_text("purpose");
  f.purpose_file = x.opt_path("purpose_file");
  f.audience = x.opt_text("audience");
  f.audience_file = x.opt_path("audience_file");
  f.success = x.opt_text("success");
  f.success_file = x.opt_path("success_file");
  f.non_goals = x.opt_text("non_goals");
  f.non_goals_file = x.opt_path("non_goals_file");
  return f;
}

// "set" and "edit" read identical fields and differ in nothing but the type that wraps them, which
// is how the rest of the program tells them apart.
charter::Command read_charter(Reader& r) {
  using C = charter::Command;
  return read_namespace<C>(r, {
      {"set", [](Reader& x) -> C { return charter::Set{read_charter_fields(x)}; }},
      {"show", [](Reader&) -> C { return charter::Show{}; }},
      {"edit", [](Reader& x) -> C { return charter::Edit{read_charter_fields(x)}; }},
  });
}

epic::Command read_epic(Reader& r) {
  using C = epic::Command;
  return read_namespace<C>(r, {
      {"new", [](Reader& x) -> C {
         epic::New n;
         n.prefix = x.text("prefix");
         n.name = x.text("name");
         // Description and milestone are optional here, while prefix and name are read with text.
         // "show" later looks an epic up by that prefix, not by a separate id.
         n.description = x.opt_text("description");
         n.milestone_id = x.opt_text("milestone_id");
         return n;
       }},
      {"list", [](Reader&) -> C { return epic::List{}; }},
      {"show", [](Reader& x) -> C { return epic::Show{x.text("prefix")}; }},
  });
}

roadmap::Command read_roadmap(Reader& r) {
  using C = roadmap::Command;
  // The prefixes stay in the order the reader returns them; no sorting or removal of duplicates
  // happens here.
  return read_namespace<C>(r, {
      {"show", [](Reader&) -> C { return roadmap::Show{}; }},
      {"set", [](Reader& x) -> C { return roadmap::Set{x.list("prefixes")}; }},
  });
}

people::Command read_people(Reader& r) {
  using C = people::Command;
  return read_namespace<C>(r, {
      {"add", [](Reader& x) -> C {
         people::Add a;
         // user_id is the key that "use" reads as well; avatar, title and bio are optional
         // additions.
         a.user_id = x.text("user_id");
         a.name = x.text("name");
         a.avatar = x.opt_text("avatar");
         a.title = x.opt_text("title");
         a.bio = x.opt_text("bio");
         return a;
       }},
      {"list", [](Reader&) -> C { return people::List{}; }},
      {"use", [](Reader& x) -> C { return people::Use{x.text("user_id")}; }},
      {"whoami", [](Reader&) -> C { return people::Whoami{}; }},
      {"merge", [](Reader& x) -> C {
         people::Merge m;
         m.source_id = x.text("source_id");
         m.survivor_id = x.text("survivor_id");
         std::string prefer = x.text("prefer");
         // Just the exact word "survivor" selects Survivor, and any other text falls to Source. A
         // third preference would need its own branch here, or it would be treated as Source
         // without a message. If reading "prefer" failed, the value chosen here does not matter,
         // since the failure is what the caller reports.
         m.prefer = prefer == "survivor" ? MergePreference::Survivor : MergePreference::Source;
         return m;
       }},
  });
}

comment::Command read_comment(Reader& r) {
  using C = comment::Command;
  return read_namespace<C>(r, {
      {"add", [](Reader& x) -> C {
         comment::Add a;
         a.id = x.text("id");
         a.text = x.opt_text("text");
         // The file name is read with opt_text here, although the "_file" ids of decisions and
         // charters go through opt_path. The field types follow that difference, so a line copied
         // from those readers does not fit unchanged.
         a.text_file = x.opt_text("text_file");
         a.author = x.opt_text("author");
         return a;
       }},
      {"list", [](Reader& x) -> C { return comment::List{x.text("id")}; }},
      {"edit", [](Reader& x) -> C {
         comment::Edit e;
         e.id = x.text("id");
         // A comment is addressed by issue id and index together. The index is read with count, so
         // it is a number by the time the command sees it; whether such a comment exists is not
         // checked here.
         e.index = x.count("index");
         e.text = x.opt_text("text");
         e.text_file = x.opt_text("text_file");
         return e;
       }},
      {"remove", [](Reader& x) -> C {
         comment::Remove rm;
         rm.id = x.text("id");
         // The same id and index pair as in "edit"; no text is read, so nothing shows which
         // comment was meant if the index is off by one.
         rm.index = x.count("index");
         return rm;
       }},
  });
}

}  // namespace

// Entry point for parse_cli, which passes a reader on the root node. After the call the reader's
// error must be tested before the command is used. For "plan add", three readers are involved:
// root, plan and add. A failure in the innermost one is copied upwards by fail() at each step
// until the root reader holds it.
CliCommand read_command(Reader& r) {
  using C = CliCommand;
  using namespace cmd;
  // Built once, on the first call, and reused. The readers capture nothing, so no state is carried
  // from one call to the next, and C++ guarantees that the initialization of a local static is
  // thread-safe.
  static const std::map<std::string_view, std::function<C(Reader&)>> readers = {
      {"init", [](Reader&) -> C { return Init{}; }},
      {"reinstall", [](Reader& x) -> C { return Reinstall{x.path("path")}; }},
      {"agent-guard", [](Reader& x) -> C { return AgentGuard{x.flag("check_rg"), x.list("args")}; }},
      {"enable", [](Reader& x) -> C {
         Enable e;
         e.user = x.flag("user");
         e.remove = x.flag("remove");
         e.git_auth = x.flag("git_auth");
         e.shell_guard = x.flag("shell_guard");
         return e;
       }},
      {"list", [](Reader& x) -> C {
         cmd::List l;
         l.group_by = x.text("group_by");
         l.compact = x.flag("compact");
         l.linked = x.flag("linked");
         // The query filters sit beside group_by, compact and linked on the same level, so the
         // helper gets x itself.
         l.query_args = read_issue_query(x);
         return l;
       }},
      {"labels", [](Reader&) -> C { return Labels{}; }},
      {"files", [](Reader&) -> C { return Files{}; }},
      {"refs", [](Reader& x) -> C {
         std::string kind = x.text("kind");
         // "links" and "depends-on" are matched exactly and everything else means All. Note the
         // hyphen: this is a value typed by the user, while argument ids such as "depends_on" use
         // an underscore.
         return Refs{kind == "links" ? RefKind::Links : kind == "depends-on" ? RefKind::DependsOn : RefKind::All};
       }},
      {"show", [](Reader& x) -> C { return Show{x.text("id")}; }},
      {"decline", [](Reader& x) -> C {
         Decline d;
         d.id = x.text("id");
         d.reason = x.text("reason");
         return d;
       }},
      {"supersede", [](Reader& x) -> C {
         Supersede s;
         s.id = x.text("id");
         // Here the successor is read from "replacement", whereas the decision namespace uses the
         // ids "superseded" and "new" for its own supersede command.
         s.replacement = x.text("replacement");
         s.reason = x.text("reason");
         return s;
       }},
      {"shelve", [](Reader& x) -> C {
         Shelve s;
         s.id = x.text("id");
         s.reason = x.text("reason");
         return s;
       }},
      {"new", [](Reader& x) -> C {
         New n;
         n.title = x.text("title");
         n.category = x.text("category");
         n.status = x.text("status");
         n.active = x.flag("active");
         // Labels, decisions and depends_on are each taken as one text in this command. The
         // filters of read_issue_query read "depends_on" as a list, so the same id has a different
         // shape there.
         n.labels = x.opt_text("labels");
         n.description = x.opt_text("description");
         n.description_file = x.opt_path("description_file");
         n.file = x.opt_text("file");
         n.plan = x.opt_text("plan");
         n.decisions = x.opt_text("decisions");
         n.depends_on = x.opt_text("depends_on");
         return n;
       }},
      {"decompose", [](Reader& x) -> C {
         Decompose d;
         d.parent = x.text("parent");
         d.title = x.opt_text("title");
         d.category = x.text("category");
         d.description = x.opt_text("description");
         d.description_file = x.opt_path("description_file");
         d.decisions = x.opt_text("decisions");
         d.depends_on = x.opt_text("depends_on");
         // Links are a list, while labels and depends_on next to it are single texts; the reader
         // method has to suit the type of the field.
         d.link = x.list("link");
         d.labels = x.opt_text("labels");
         return d;
       }},
      {"edit", [](Reader& x) -> C {
         Edit e;
         e.id = x.text("id");
         // Title, description and resolution each come as a text and a file path, and both are
         // passed on without choosing. Apart from the id, all fields use optional readers, so an
         // edit can touch a single field.
         e.title = x.opt_text("title");
         e.title_file = x.opt_path("title_file");
         e.status = x.opt_text("status");
         e.labels = x.opt_text("labels");
         e.files = x.opt_text("files");
         e.links = x.opt_text("links");
         e.depends_on = x.opt_text("depends_on");
         e.decisions = x.opt_text("decisions");
         e.description = x.opt_text("description");
         e.description_file = x.opt_path("description_file");
         e.resolution = x.opt_text("resolution");
         e.resolution_file = x.opt_path("resolution_file");
         // "file" and "files" are two separate arguments of this command and fill two separate
         // fields.
         e.file = x.opt_text("file");
         e.owner = x.opt_text("owner");
         return e;
       }},
      {"move", [](Reader& x) -> C {
         Move m;
         // Issues can be named by id or picked with the bulk filters. Both are carried over, and
         // nothing here chooses between them.
         m.ids = x.list("ids");
         m.to = x.text("to");
         m.bulk_args = read_bulk_query(x);
         return m;
       }},
      {"plan", [](Reader& x) -> C { return Plan{PlanArgs{read_plan(x)}}; }},
      {"apply", [](Reader& x) -> C {
         Apply a;
         // In this command "plan" is a path, while in "new" the same id is an optional text. Ids
         // are looked up per level, so the two do not interfere.
         a.plan = x.path("plan");
         a.dry_run = x.flag("dry_run");
         return a;
       }},
      {"batch", [](Reader& x) -> C {
         Batch b;
         // The file is optional here, in contrast to the plan of "apply"; what an absent file
         // means is left to the code that runs the batch.
         b.file = x.opt_path("file");
         b.dry_run = x.flag("dry_run");
         return b;
       }},
      {"lint", [](Reader& x) -> C { return Lint{x.flag("strict")}; }},
      {"link", [](Reader& x) -> C {
         Link l;
         // Target, key, label and repo are optional and list is a flag, so which combination makes
         // sense is not decided here.
         l.target = x.opt_path("target");
         l.key = x.opt_text("key");
         l.label = x.opt_text("label");
         l.list = x.flag("list");
         l.repo = x.opt_text("repo");
         return l;
       }},
      {"relink", [](Reader& x) -> C {
         Relink rl;
         // Key and new path are read with text and path, where "link" uses the optional forms of
         // both kinds.
         rl.key = x.text("key");
         rl.new_path = x.path("new_path");
         return rl;
       }},
      {"set", [](Reader& x) -> C {
         Set s;
         s.id = x.text("id");
         s.status = x.text("status");
         return s;
       }},
      {"rename-id", [](Reader& x) -> C {
         RenameId rn;
         // The ids are "old" and "new"; the fields carry an _id suffix, since new could not be a
         // member name.
         rn.old_id = x.text("old");
         rn.new_id = x.text("new");
         return rn;
       }},
      {"help", [](Reader& x) -> C {
         // This is the "help" subcommand, read like other commands. The "--help" and "-h" options
         // end in the matcher and do not get this far. The values go into the nested args member.
         Help h;
         h.args.all = x.flag("all");
         h.args.command = x.opt_text("command");
         return h;
       }},
      {"delete", [](Reader& x) -> C {
         Delete d;
         d.id = x.text("id");
         d.force = x.flag("force");
         return d;
       }},
      {"split", [](Reader& x) -> C {
         Split s;
         // Like "move" but without a list of ids: the issues are chosen by the bulk filters.
         s.to = x.text("to");
         s.bulk_args = read_bulk_query(x);
         return s;
       }},
      {"archive", [](Reader& x) -> C {
         Archive a;
         a.to = x.text("to");
         a.bulk_args = read_bulk_query(x);
         return a;
       }},
      {"start", [](Reader& x) -> C { return Start{x.text("id")}; }},
      {"finish", [](Reader& x) -> C { return Finish{x.text("id")}; }},
      {"handoff", [](Reader& x) -> C {
         Handoff h;
         h.id = x.text("id");
         h.to = x.text("to");
         return h;
       }},
      {"done", [](Reader& x) -> C { return Done{x.text("id")}; }},
      {"hotfix", [](Reader& x) -> C {
         Hotfix h;
         h.title = x.text("title");
         h.what_changed = x.text("what_changed");
         h.why = x.text("why");
         h.verification = x.text("verification");
         // "handoff" is a text argument here and has nothing to do with the command of that name.
         // Title, what_changed, why, verification and handoff are read with text, while impact is
         // optional.
         h.handoff = x.text("handoff");
         h.files = x.list("files");
         h.impact = x.opt_text("impact");
         h.impact_facts = x.list("impact_facts");
         return h;
       }},
      {"land", [](Reader& x) -> C { return Land{x.text("id")}; }},
      {"restore", [](Reader& x) -> C { return Restore{x.text("target")}; }},
      {"takeover", [](Reader& x) -> C { return Takeover{x.text("id")}; }},
      {"gc", [](Reader&) -> C { return Gc{}; }},
      {"migrate-stores", [](Reader& x) -> C {
         MigrateStores m;
         // Two independent flags; a missing "yes" does not stop the reading.
         m.all = x.flag("all");
         m.yes = x.flag("yes");
         return m;
       }},
      {"heatmap", [](Reader&) -> C { return Heatmap{}; }},
      {"dash", [](Reader&) -> C { return Dash{}; }},
      {"decision", [](Reader& x) -> C { return Decision{DecisionArgs{read_decision(x)}}; }},
      {"milestone", [](Reader& x) -> C { return Milestone{MilestoneArgs{read_milestone(x)}}; }},
      {"version", [](Reader& x) -> C { return Version{VersionArgs{read_version(x)}}; }},
      {"verification", [](Reader& x) -> C { return Verification{VerificationArgs{read_verification(x)}}; }},
      {"backup", [](Reader& x) -> C { return Backup{BackupArgs{read_backup(x)}}; }},
      {"charter", [](Reader& x) -> C { return Charter{CharterArgs{read_charter(x)}}; }},
      {"epic", [](Reader& x) -> C { return Epic{EpicArgs{read_epic(x)}}; }},
      {"roadmap", [](Reader& x) -> C { return Roadmap{RoadmapArgs{read_roadmap(x)}}; }},
      {"people", [](Reader& x) -> C { return People{PeopleArgs{read_people(x)}}; }},
      {"comment", [](Reader& x) -> C { return Comment{CommentArgs{read_comment(x)}}; }},
      {"status", [](Reader&) -> C { return Status{}; }},
      {"preflight", [](Reader& x) -> C { return Preflight{x.text("id")}; }},
      {"export-architecture", [](Reader& x) -> C {
         ExportArchitecture e;
         // Both locations are read as paths, so neither is optional in the way "batch" treats its
         // file.
         e.lorvex_bundle = x.path("lorvex_bundle");
         e.out_dir = x.path("out_dir");
         return e;
       }},
      {"search-issues", [](Reader& x) -> C {
         SearchIssues s;
         s.query = x.text("query");
         // Read as a number. A Count argument was checked by the matcher, which admits zero, so
         // the code using top has to cope with 0.
         s.top = x.count("top");
         return s;
       }},
      {"candidates", [](Reader& x) -> C {
         Candidates c;
         c.lens = x.text("lens");
         c.top = x.count("top");
         return c;
       }},
      {"doctor", [](Reader& x) -> C { return Doctor{x.flag("fix")}; }},
      {"resolve-store", [](Reader& x) -> C { return ResolveStore{x.opt_text("side")}; }},
      {"brief", [](Reader&) -> C { return Brief{}; }},
      {"mcp", [](Reader& x) -> C { return Mcp{x.flag("hub")}; }},
      {"serve", [](Reader& x) -> C {
         Serve s;
         // A Port argument reaches this point with its text verified to lie in 0..=65535, and 0 is
         // within that range.
         s.port = x.port("port");
         // The three flags are passed on independently. A rule that forbids a combination belongs
         // in conflicts_with of the argument specs, where check_conflicts applies it before this
         // code runs.
         s.install_service = x.flag("install_service");
         s.uninstall_service = x.flag("uninstall_service");
         s.check = x.flag("check");
         return s;
       }},
      {"setup", [](Reader& x) -> C { return Setup{x.flag("user")}; }},
      {"mcp-owner", [](Reader&) -> C { return McpOwner{}; }},
  };
  const MatchNode* sub = r.sub();
  // parse_cli calls this function just when a subcommand is present, so this guards other callers;
  // they get a value-initialized command and no failure.
  if (sub == nullptr) return C{};
  auto it = readers.find(sub->cmd->name);
  // As in read_namespace, a top-level command in the tree needs an entry in the table above, or it
  // is refused here after a successful match.
  if (it == readers.end()) {
    r.fail("the subcommand '" + std::string(sub->cmd->name) + "' wasn't recognized");
    return C{};
  }
  Reader inner(*sub);
  C command = it->second(inner);
  // Without this copy the failure would be lost with inner, and parse_cli would run a half-filled
  // command.
  if (inner.error()) r.fail(*inner.error());
  return command;
}

}  // namespace cli::engine
