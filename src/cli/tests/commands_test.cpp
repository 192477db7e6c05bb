// Every command of the tree parses into its typed record, in tree order, with
// defaults applied and values kept exactly as typed.
#include <gtest/gtest.h>

#include "cli/parse.hpp"
#include "cli/command_table.hpp"

namespace {

// Turns a word list into a parse result for the checks below by putting the program name in front,
// as a shell would pass it. The tests mostly go through get, which unwraps the typed record of one
// command, and namespaced commands then take a second unwrapping of args.command. Several checks
// tie variant indexes to positions in the command tree, so the tree, the variants and the sample
// lines must keep one common order. The words come in by value, so the inserted name never shows
// up in the caller's list.
std::expected<cli::Cli, cli::CliExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "kavel");
  return cli::parse_cli(std::span<const std::string>(words));
}

// Returns a copy of the record when the line selects command T, and a default T after recording a
// failure otherwise. The checks are non-fatal because GoogleTest's ASSERT macros need a function
// that returns void. T must therefore be default constructible, and a caller carries on with
// default fields after a failure.
template <class T>
T get(std::vector<std::string> words) {
  auto r = parse(words);
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  // The order matters: the result is tested before its command, and the optional before the
  // variant inside it, so nothing is dereferenced while empty.
  if (!r || !r->command || !std::holds_alternative<T>(*r->command)) {
    // parse worked on its own copy, so the front word here is still the command and not the
    // program name. The list must hold at least one word.
    ADD_FAILURE() << "wrong or missing command for " << words.front();
    return T{};
  }
  return std::get<T>(*r->command);
}

// One minimal command line per top-level command, in tree order.
const std::vector<std::vector<std::string>> kMinimal = {
    {"init"}, {"reinstall"}, {"agent-guard"}, {"enable"}, {"list"}, {"labels"}, {"files"}, {"refs"},
    {"show", "F-1"}, {"decline", "F-1", "--reason", "r"}, {"supersede", "F-1", "--by", "F-2", "--reason", "r"},
    {"shelve", "F-1", "--reason", "r"}, {"new", "T"}, {"decompose", "P-1"}, {"edit", "F-1"},
    {"move", "--to", "a.md"}, {"plan", "show"}, {"apply", "p.toml"}, {"batch"}, {"lint"}, {"link"},
    {"relink", "k", "../p"}, {"set", "F-1", "active"}, {"rename-id", "202", "ISS-202"}, {"help"},
    {"delete", "F-1"}, {"split", "-t", "a.md"}, {"archive"}, {"start", "F-1"}, {"finish", "F-1"},
    {"handoff", "F-1", "--to", "bob"}, {"done", "F-1"},
    {"hotfix", "T", "--what-changed", "w", "--why", "y", "--verification", "v", "--handoff", "h", "--files", "a"},
    {"land", "F-1"}, {"restore", "abc"}, {"takeover", "F-1"}, {"gc"}, {"migrate-stores"}, {"heatmap"}, {"dash"},
    {"decision", "list"}, {"milestone", "list"}, {"version", "get"},
    {"verification", "configure", "F-1", "--requirement", "build:required"}, {"backup", "create", "--to", "/tmp/bk"},
    {"charter", "show"}, {"epic", "list"}, {"roadmap", "show"}, {"people", "list"}, {"comment", "list", "F-1"},
    {"status"}, {"preflight", "F-1"}, {"export-architecture", "--lorvex-bundle", "docs/architecture"},
    {"search-issues", "q"}, {"candidates", "lens"}, {"doctor"}, {"resolve-store"}, {"brief"}, {"mcp"}, {"serve"},
    {"setup"}, {"mcp-owner"},
};

// Position i has to mean the same command in the tree, in kMinimal and in the variant. For
// example, "init" sits at 0, "show" at 8 and "hotfix" at 32 in each of them. A new command
// therefore has to go in at the same place everywhere.
TEST(EveryCommand, MinimalLineSelectsTheAlternativeAtItsTreePosition) {
  const auto& tree = cli::build_cli().subcommands;
  // These size checks are fatal because the loop counts over kMinimal but also indexes the tree.
  // With unequal sizes tree[i] could run past the end.
  ASSERT_EQ(tree.size(), 62u);
  ASSERT_EQ(kMinimal.size(), 62u);
  ASSERT_EQ(std::variant_size_v<cli::CliCommand>, 62u);
  for (std::size_t i = 0; i < kMinimal.size(); ++i) {
    EXPECT_EQ(tree[i].name, kMinimal[i].front());
    auto r = parse(kMinimal[i]);
    // Fatal, since the lines after it dereference the result.
    ASSERT_TRUE(r) << kMinimal[i].front() << ": " << r.error().text;
    ASSERT_TRUE(r->command.has_value());
    // The index, not the type, is compared, which lets one loop cover alternatives of different
    // types. Two swapped alternatives would fail at both positions.
    EXPECT_EQ(r->command->index(), i) << kMinimal[i].front();
  }
}

TEST(EveryCommand, DefaultsApplyWhenOptionsAreLeftOut) {
  auto list = get<cli::cmd::List>({"list"});
  EXPECT_EQ(list.group_by, "status");
  EXPECT_FALSE(list.compact || list.linked);
  // Compares the whole query record with a default one, so a filter that gained a preset value
  // would show up here without a line of its own.
  EXPECT_EQ(list.query_args, cli::IssueQueryArgs{});
  auto n = get<cli::cmd::New>({"new", "Fix login"});
  EXPECT_EQ(n.title, "Fix login");
  EXPECT_EQ(n.category, "iss");
  EXPECT_EQ(n.status, "backlog");
  EXPECT_FALSE(n.active);
  // Optional fields are joined with ||, so a single one holding a value fails the check. An absent
  // option must stay empty and not become an empty string.
  EXPECT_FALSE(n.labels || n.description || n.description_file || n.file || n.plan || n.decisions || n.depends_on);
  auto d = get<cli::cmd::Decompose>({"decompose", "P-1"});
  EXPECT_EQ(d.category, "iss");
  EXPECT_FALSE(d.title.has_value());
  EXPECT_TRUE(d.link.empty());
  auto e = get<cli::cmd::ExportArchitecture>({"export-architecture", "--lorvex-bundle", "docs/architecture"});
  // Without an output option the field still holds a path, so code that reads it needs no test for
  // absence.
  EXPECT_EQ(e.out_dir, cli::Path("docs/architecture-governed"));
  // A typed --out-dir replaces the default completely. Help shows this option as --out, and both
  // spellings fill the same field.
  EXPECT_EQ(get<cli::cmd::ExportArchitecture>({"export-architecture", "--lorvex-bundle", "b", "--out-dir", "x"}).out_dir,
            cli::Path("x"));
  // Index 32 is the hotfix line, the only long one in the list. Inserting a command ahead of it
  // shifts the index, and get then reports a wrong command.
  auto h = get<cli::cmd::Hotfix>(kMinimal[32]);
  EXPECT_EQ(h.files, (cli::List{"a"}));
  EXPECT_TRUE(h.impact_facts.empty());
  EXPECT_FALSE(h.impact.has_value());
  // Namespaced commands are unwrapped twice: get picks the top-level record, then std::get picks
  // the subcommand from args.command. std::get throws on a wrong alternative, which fails the test
  // at this point.
  auto dn = std::get<cli::decision::New>(get<cli::cmd::Decision>({"decision", "new", "Adopt X"}).args.command);
  EXPECT_EQ(dn.status, "proposed");
  auto di = std::get<cli::decision::DraftIssues>(
      get<cli::cmd::Decision>({"decision", "draft-issues", "DEC-1"}).args.command);
  EXPECT_EQ(di.category, "iss");
  EXPECT_EQ(di.document, "issues-active.md");
  EXPECT_FALSE(di.allow_non_accepted);
  // The kind is not inferred from the file name: a file called VERSION still gets "cargo" when no
  // kind is typed.
  auto src = std::get<cli::version::SetSource>(get<cli::cmd::Version>({"version", "set-source", "VERSION"}).args.command);
  EXPECT_EQ(src.kind, "cargo");
}

TEST(EveryCommand, FieldsKeepValuesExactlyAsTyped) {
  // The empty --owner word is a real value. It has to reach the record, because an edit that
  // empties a field must differ from one that leaves it alone.
  auto e = get<cli::cmd::Edit>({"edit", "F-1", "--owner", "", "--file", "issues-active.md", "--labels",
                                "feed,polish,links", "--description-file", "/tmp/d.txt"});
  // Comparing an optional with "" holds only when it contains an empty string, so this line fails
  // if the parser drops the empty word.
  EXPECT_EQ(e.owner, "");
  EXPECT_EQ(e.file, "issues-active.md");
  // The labels stay one string with their commas; the parser does not split this option.
  EXPECT_EQ(e.labels, "feed,polish,links");
  EXPECT_EQ(e.description_file, cli::Path("/tmp/d.txt"));
  // The counterpart of the empty owner above: with no --owner typed the optional holds nothing.
  EXPECT_FALSE(get<cli::cmd::Edit>({"edit", "F-1"}).owner.has_value());
  // The option comes before the id on purpose: "dup" must be taken as the value of --reason, which
  // leaves F-1 as the positional.
  auto s = get<cli::cmd::Supersede>({"supersede", "--reason", "dup", "F-1", "--by", "F-2"});
  EXPECT_EQ(s.id, "F-1");
  EXPECT_EQ(s.replacement, "F-2");
  EXPECT_EQ(s.reason, "dup");
  // Positionals are collected across the options between them, so A-3 joins A-1 and A-2 in typed
  // order although --to x.md stands in the middle. The short -f means the text filter here, while
  // --file is a separate option.
  auto m = get<cli::cmd::Move>({"move", "A-1", "A-2", "--to", "x.md", "A-3", "-f", "text", "--file", "d.md"});
  EXPECT_EQ(m.ids, (cli::List{"A-1", "A-2", "A-3"}));
  EXPECT_EQ(m.to, "x.md");
  EXPECT_EQ(m.bulk_args.filter, "text");
  EXPECT_EQ(m.bulk_args.file, "d.md");
  // Sets each kind of query option in one line, so a value that lands in a neighbouring field is
  // noticed. The four dates differ from one another for that reason.
  auto q = get<cli::cmd::List>({"list", "--compact", "--linked", "-f", "login", "--any-label", "a", "--any-label", "b",
                                "--touches-file", "src/x", "--links-to", "L-1", "--depends-on", "D-1",
                                "--recorded-after", "2026-04-01", "--recorded-before", "2026-05-01", "--closed-after",
                                "2026-04-02", "--closed-before", "2026-05-02", "--status", "active", "--document",
                                "d.md", "--category", "FIX", "--category", "UX", "--group-by", "label"});
  EXPECT_TRUE(q.compact && q.linked);
  EXPECT_EQ(q.group_by, "label");
  EXPECT_EQ(q.query_args.filter, "login");
  // A repeated option appends to its list in typed order and does not replace the earlier value.
  EXPECT_EQ(q.query_args.any_label, (cli::List{"a", "b"}));
  EXPECT_EQ(q.query_args.touches_file, (cli::List{"src/x"}));
  EXPECT_EQ(q.query_args.links_to, (cli::List{"L-1"}));
  EXPECT_EQ(q.query_args.depends_on, (cli::List{"D-1"}));
  EXPECT_EQ(q.query_args.recorded_after, "2026-04-01");
  EXPECT_EQ(q.query_args.recorded_before, "2026-05-01");
  EXPECT_EQ(q.query_args.closed_after, "2026-04-02");
  EXPECT_EQ(q.query_args.closed_before, "2026-05-02");
  EXPECT_EQ(q.query_args.status, (cli::List{"active"}));
  // The option is typed as --document but is stored in the field named file.
  EXPECT_EQ(q.query_args.file, "d.md");
  EXPECT_EQ(q.query_args.category, (cli::List{"FIX", "UX"}));
  // On delete, -f is a plain flag that sets force. If it took a value as it does on list and move,
  // it would swallow F-1 and leave the id missing.
  auto del = get<cli::cmd::Delete>({"delete", "-f", "F-1"});
  EXPECT_TRUE(del.force);
  auto b = get<cli::cmd::Batch>({"batch", "-"});
  // A lone dash counts as a value and not as an option, and it reaches the record unchanged as a
  // path.
  EXPECT_EQ(b.file, cli::Path("-"));
  auto st = get<cli::cmd::Set>({"set", "ISS-42", "done"});
  EXPECT_EQ(st.status, "done");
  auto rn = get<cli::cmd::RenameId>({"rename-id", "202", "ISS-202"});
  EXPECT_EQ(rn.old_id, "202");
  EXPECT_EQ(rn.new_id, "ISS-202");
  // Uses the short form -s for the status. The quotes inside the plan value are part of the word,
  // so they must survive parsing.
  auto ns = get<cli::cmd::New>({"new", "T", "-s", "active", "--plan", "new:\"x\""});
  EXPECT_EQ(ns.status, "active");
  EXPECT_EQ(ns.plan, "new:\"x\"");
}

TEST(EveryCommand, PlanSubcommandsParseIntoTheirRecords) {
  using namespace cli::plan;
  // Puts "plan" in front and returns the inner variant by value. The copy is needed, since the
  // record that get returns is gone once the lambda ends.
  auto plan = [](std::vector<std::string> w) {
    w.insert(w.begin(), "plan");
    return get<cli::cmd::Plan>(w).args.command;
  };
  // The order has to match the alternatives of the plan variant, because the loop below checks by
  // position only. In the line with "generate", the word "rebalance" is an argument at index 8,
  // while the command of that name is the last one, at index 18.
  const std::vector<std::vector<std::string>> lines = {
      {"show"}, {"add", "F-1"}, {"move", "F-1"}, {"remove", "F-1"}, {"set"}, {"clear"}, {"next"}, {"populate"},
      {"generate", "rebalance"}, {"new-plan", "p"}, {"list-plans"}, {"use", "p"}, {"deactivate"}, {"rename", "p"},
      {"archive", "p"}, {"delete", "p"}, {"drop-plan", "p"}, {"milestone", "p"}, {"rebalance"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(plan(lines[i]).index(), i) << lines[i].front();
  auto add = std::get<Add>(plan({"add", "F-1", "--after", "F-2"}));
  EXPECT_EQ(add.after, "F-2");
  EXPECT_FALSE(add.before.has_value());
  EXPECT_EQ(std::get<Set>(plan({"set", "A", "B", "C"})).ids, (cli::List{"A", "B", "C"}));
  // Setting a plan with no ids is a valid line and yields an empty list, not a usage error.
  EXPECT_TRUE(std::get<Set>(plan({"set"})).ids.empty());
  auto ms = std::get<Milestone>(plan({"milestone", "P", "MS-01"}));
  EXPECT_EQ(ms.plan, "P");
  EXPECT_EQ(ms.milestone, "MS-01");
  EXPECT_TRUE(std::get<ListPlans>(plan({"list-plans", "--all"})).all);
  // As with labels elsewhere, the comma stays in the single string.
  EXPECT_EQ(std::get<Populate>(plan({"populate", "--labels", "a,b"})).labels, "a,b");
}

TEST(EveryCommand, DecisionSubcommandsParseIntoTheirRecords) {
  using namespace cli::decision;
  // Works like the plan helper: prepends the namespace and hands back a copy of the inner variant.
  auto dec = [](std::vector<std::string> w) {
    w.insert(w.begin(), "decision");
    return get<cli::cmd::Decision>(w).args.command;
  };
  // Listed in the order of the decision variant's alternatives, from "new" at 0 to "edit" at 9.
  const std::vector<std::vector<std::string>> lines = {
      {"new", "T"}, {"list"}, {"show", "D"}, {"accept", "D"}, {"supersede", "D-1", "D-2", "--reason", "r"},
      {"set", "D", "accepted"}, {"adr", "D"}, {"draft-issues", "D"}, {"delete", "D"}, {"edit", "D"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(dec(lines[i]).index(), i) << lines[i].front();
  // The text and the file form of one section may appear together; parsing accepts both and stores
  // each in its own field. The tags keep their blank entry and the status keeps its capitals, so
  // any tidying has to happen after parsing.
  auto n = std::get<New>(dec({"new", "T", "--decision", "x", "--decision-file", "f", "--tags", "a, ,b", "--status",
                              "ACCEPTED"}));
  EXPECT_EQ(n.sections.decision, "x");
  EXPECT_EQ(n.sections.decision_file, cli::Path("f"));
  EXPECT_EQ(n.tags, "a, ,b");
  EXPECT_EQ(n.status, "ACCEPTED");
  // An empty reason counts as supplied. The first positional is the decision being replaced and
  // the second the new one, so swapping them reverses the meaning.
  auto sup = std::get<Supersede>(dec({"supersede", "D-1", "D-2", "--reason", ""}));
  EXPECT_EQ(sup.superseded, "D-1");
  EXPECT_EQ(sup.new_id, "D-2");
  EXPECT_EQ(sup.reason, "");
  EXPECT_TRUE(std::get<Delete>(dec({"delete", "D-3", "--confirm"})).confirm);
  auto ed = std::get<Edit>(dec({"edit", "D", "--consequences-file", "c.txt", "--issues", "I-1"}));
  EXPECT_EQ(ed.sections.consequences_file, cli::Path("c.txt"));
  EXPECT_EQ(ed.issues, "I-1");
}

TEST(EveryCommand, OtherNamespacesParseIntoTheirRecords) {
  // The issue comes first and the milestone second. Both are plain text to the parser, so a
  // swapped pair would still parse.
  auto ms = std::get<cli::milestone::Link>(
      get<cli::cmd::Milestone>({"milestone", "link", "ISS-01", "MS-01"}).args.command);
  EXPECT_EQ(ms.issue_id, "ISS-01");
  EXPECT_EQ(ms.milestone_id, "MS-01");
  EXPECT_EQ(std::get<cli::milestone::New>(get<cli::cmd::Milestone>({"milestone", "new", "Beta"}).args.command)
                .target_version,
            std::nullopt);
  auto assess = std::get<cli::version::Assess>(
      get<cli::cmd::Version>({"version", "assess", "ISS-01", "--impact", "minor", "--fact", "first", "--fact", "second"})
          .args.command);
  // Each --fact adds one entry, in typed order.
  EXPECT_EQ(assess.facts, (cli::List{"first", "second"}));
  EXPECT_TRUE(std::get<cli::version::Bump>(
                  get<cli::cmd::Version>({"version", "bump", "1.3.0", "--dry-run"}).args.command)
                  .dry_run);
  // Mixes the attached form --commit=c with separate words; both must fill their fields alike. The
  // line leaves out the passed flag, so the record has to say false.
  auto rec = std::get<cli::verification::Record>(
      get<cli::cmd::Verification>({"verification", "record", "F-1", "--name", "n", "--commit=c", "--tree", "t",
                                   "--evidence", "e"})
          .args.command);
  EXPECT_FALSE(rec.passed);
  EXPECT_EQ(rec.commit, "c");
  auto waive = std::get<cli::verification::Waive>(
      get<cli::cmd::Verification>({"verification", "waive", "F-1", "--name", "n", "--commit", "c", "--tree", "t",
                                   "--failed-evidence", "f", "--explanation", "x", "--approved-by", "a"})
          .args.command);
  EXPECT_EQ(waive.failed_evidence, "f");
  EXPECT_EQ(waive.approved_by, "a");
  auto restore = std::get<cli::backup::Restore>(
      get<cli::cmd::Backup>({"backup", "restore", "proj.bundle", "--into", "./fresh"}).args.command);
  EXPECT_EQ(restore.bundle, "proj.bundle");
  EXPECT_EQ(restore.into, "./fresh");
  auto cs = std::get<cli::charter::Set>(
      get<cli::cmd::Charter>({"charter", "set", "--purpose-file", "purpose.md"}).args.command);
  EXPECT_FALSE(cs.fields.purpose.has_value());
  EXPECT_EQ(cs.fields.purpose_file, cli::Path("purpose.md"));
  // Index 2 makes edit the third alternative of the charter variant. The line also shows that edit
  // parses with no field given.
  EXPECT_EQ(get<cli::cmd::Charter>({"charter", "edit"}).args.command.index(), 2u);
  auto epic = std::get<cli::epic::New>(
      get<cli::cmd::Epic>({"epic", "new", "CORE", "Core engine", "--milestone-id", "MS-01"}).args.command);
  EXPECT_EQ(epic.name, "Core engine");
  EXPECT_EQ(epic.milestone_id, "MS-01");
  EXPECT_FALSE(epic.description.has_value());
  // The typed order of the prefixes is kept as it stands.
  EXPECT_EQ(std::get<cli::roadmap::Set>(get<cli::cmd::Roadmap>({"roadmap", "set", "CORE", "UI", "DOCS"}).args.command)
                .prefixes,
            (cli::List{"CORE", "UI", "DOCS"}));
  auto merge = std::get<cli::people::Merge>(
      get<cli::cmd::People>({"people", "merge", "dev-2", "dev", "--prefer", "survivor"}).args.command);
  // The typed word becomes an enumerator during parsing, so later code compares no strings.
  EXPECT_EQ(merge.prefer, cli::MergePreference::Survivor);
  // After "--" a word with a leading dash is taken as a positional. Without it, -x would be read
  // as an option.
  auto add = std::get<cli::comment::Add>(get<cli::cmd::Comment>({"comment", "add", "F-1", "--", "-x"}).args.command);
  EXPECT_EQ(add.text, "-x");
  EXPECT_FALSE(add.author.has_value());
  // An empty author is present but blank, unlike the missing one above. The line also leaves out
  // the comment text, which the parser allows.
  EXPECT_EQ(std::get<cli::comment::Add>(
                get<cli::cmd::Comment>({"comment", "add", "F-1", "--author", ""}).args.command)
                .author,
            "");
}

}  // namespace

namespace {

// Builds the smallest accepted line for a leaf command from the tree itself:
// every required argument gets a value its type and value list accept.
std::vector<std::string> minimal_line(const cli::CommandSpec& cmd, std::vector<std::string> path) {
  // Walks the arguments in definition order, which keeps the positionals in the order the parser
  // expects. For export-architecture the result is the path followed by --lorvex-bundle v.
  for (const auto& a : cmd.args) {
    if (!a.required) continue;
    // The value list is tried first, because an argument with fixed choices would refuse a made-up
    // word. "1" satisfies both numeric types, and the remaining types accept "v".
    std::string value = !a.possible_values.empty() ? std::string(a.possible_values.front().name)
                        : a.type == cli::ValueType::Count || a.type == cli::ValueType::Port ? "1"
                                                                                              : "v";
    // Options are written by their long name, so a required option must have one.
    if (!a.is_positional()) path.push_back("--" + a.long_name);
    path.push_back(value);
  }
  return path;
}

// Descends the tree and parses one line for each command without subcommands. The path is passed
// by value and grows on the way down, while the counter is shared by reference through the whole
// walk.
void parse_every_leaf(const cli::CommandSpec& cmd, std::vector<std::string> path, int& leaves) {
  // A command with subcommands is not a leaf: it is skipped in the count, since typed alone it
  // ends in a usage error.
  if (cmd.subcommands.empty()) {
    auto words = minimal_line(cmd, path);
    auto r = parse(words);
    std::string line;
    for (const auto& w : words) line += w + " ";
    EXPECT_TRUE(r) << line << "\n" << (r ? "" : r.error().text);
    ++leaves;
    return;
  }
  for (const auto& sub : cmd.subcommands) {
    // Each subcommand gets a fresh copy of the path, otherwise the name of one sibling would stay
    // in the line of the next.
    auto next = path;
    next.emplace_back(sub.name);
    parse_every_leaf(sub, next, leaves);
  }
}

// A reader that asks for an id or a type the definition lacks turns a valid
// line into an error, so parsing every leaf proves the two agree.
TEST(EveryCommand, DefinitionAndReaderAgreeOnEveryLeafCommand) {
  int leaves = 0;
  for (const auto& top : cli::build_cli().subcommands) parse_every_leaf(top, {std::string(top.name)}, leaves);
  // The sum is 112. The first term is the 62 top-level commands less the 11 namespaces, and the
  // other terms are the subcommands of each namespace in tree order, starting with 19 for plan and
  // 10 for decision. Adding a subcommand changes just its own term.
  EXPECT_EQ(leaves, 51 + 19 + 10 + 6 + 4 + 3 + 2 + 3 + 3 + 2 + 5 + 4);
}

}  // namespace
