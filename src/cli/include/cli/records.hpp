// The typed result of parsing `kavel`'s command line: `Cli` holds the
// workspace path and at most one `CliCommand`, a variant with one alternative
// per top-level command in the order of the command tree. Namespace commands
// hold a record whose one field is the chosen subcommand.
//
// Text fields hold the value exactly as typed (never trimmed or split unless
// the option itself splits at commas); path fields keep the bytes the OS gave.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cli {

using Text = std::string;
using OptText = std::optional<std::string>;
using Path = std::filesystem::path;
using OptPath = std::optional<std::filesystem::path>;
using List = std::vector<std::string>;

// The kind stays a closed set here, so code that handles it can switch over the enumerators
// without comparing text.
enum class RefKind { All, Links, DependsOn };
enum class MergePreference { Source, Survivor };

// Equality compares field by field, and lists compare in order: labels {a, b} differ from {b, a}.
// An absent optional also differs from one holding empty text.
struct IssueQueryArgs {
  OptText filter;
  List label, any_label, touches_file, links_to, depends_on;
  OptText recorded_after, recorded_before, closed_after, closed_before;
  List status;
  OptText file;
  List category;
  friend bool operator==(const IssueQueryArgs&, const IssueQueryArgs&) = default;
};

// Comparing with a default-constructed BulkQueryArgs tells whether any filter was given. A new
// field is covered by the defaulted operator without further work.
struct BulkQueryArgs {
  OptText filter;
  List label, any_label, status;
  OptText file;
  friend bool operator==(const BulkQueryArgs&, const BulkQueryArgs&) = default;
};

struct HelpArgs {
  bool all = false;
  OptText command;
};

namespace plan {
// Records without fields still need a type of their own, since the variant tells subcommands apart
// by type alone.
struct Show {};
// Both anchors are optional and independent: the type can hold neither, one or both, so a rule
// against giving both cannot rest on this record.
struct Add { Text id; OptText after, before; };
struct Move { Text id; OptText after, before; };
struct Remove { Text id; };
struct Set { List ids; };
struct Clear {};
struct Next {};
struct Populate { OptText labels; };
struct Generate { Text kind; };
struct NewPlan { Text name; };
struct ListPlans { bool all = false; };
struct Use { Text name; };
struct Deactivate {};
struct Rename { Text name; };
struct Archive { Text name; };
struct Delete { Text name; };
// Has the same field as Delete, but remains a separate type so that a visitor can treat the two
// commands differently.
struct DropPlan { Text name; };
struct Milestone { Text plan; OptText milestone; };
struct Rebalance {};
using Command = std::variant<Show, Add, Move, Remove, Set, Clear, Next, Populate, Generate, NewPlan, ListPlans, Use,
                             Deactivate, Rename, Archive, Delete, DropPlan, Milestone, Rebalance>;
}  // namespace plan
// A default-constructed PlanArgs holds Show, the first alternative, and so cannot be told from a
// parsed `show`. The order of alternatives therefore matters.
struct PlanArgs { plan::Command command; };

namespace decision {
// The eight ADR sections, each with its file twin.
struct Sections {
  // The text and its file twin are stored side by side and can both be set. Only the path is held
  // here, not the contents of the file.
  OptText decision; OptPath decision_file;
  OptText problem; OptPath problem_file;
  OptText scope; OptPath scope_file;
  OptText rule; OptPath rule_file;
  OptText consequences; OptPath consequences_file;
  OptText alternatives_rejected; OptPath alternatives_rejected_file;
  OptText operational_impact; OptPath operational_impact_file;
  OptText supporting_note; OptPath supporting_note_file;
};
// issues, files and tags are single strings: "a,b" stays one value of three characters in this
// record. Status is plain Text, so it cannot express that it was left out.
struct New { Text title; Sections sections; OptText issues, files, tags; Text status; };
// Inside this namespace List now names the subcommand and hides the string list alias of cli; a
// string list here would have to be written cli::List.
struct List { OptText label, text; };
struct Show { Text id; };
struct Accept { Text id; };
struct Supersede { Text superseded, new_id, reason; };
struct Set { Text id, status; };
struct Adr { Text id; };
struct DraftIssues { Text id, category, document; bool allow_non_accepted = false; };
// Starts false, so a record built without the switch does not claim a confirmation.
struct Delete { Text id; bool confirm = false; };
// Shares Sections with New, so a section added there appears in both commands at once.
struct Edit { Text id; OptText title; Sections sections; OptText tags, issues, files; };
using Command = std::variant<New, List, Show, Accept, Supersede, Set, Adr, DraftIssues, Delete, Edit>;
}  // namespace decision
struct DecisionArgs { decision::Command command; };

namespace milestone {
struct New { Text title; OptText target_version; };
struct List {};
struct Show { Text id; };
struct Close { Text id; };
struct Link { Text issue_id, milestone_id; };
struct Check { Text id; };
using Command = std::variant<New, List, Show, Close, Link, Check>;
}  // namespace milestone
struct MilestoneArgs { milestone::Command command; };

namespace version {
struct Get {};
struct Bump { Text target_version; bool dry_run = false; };
struct SetSource { Text source_file; Text kind; };
struct Assess { Text id; Text impact; cli::List facts; };
using Command = std::variant<Get, Bump, SetSource, Assess>;
}  // namespace version
struct VersionArgs { version::Command command; };

namespace verification {
struct Configure { Text id; List requirements; };
// passed starts false: a record in which nobody set it states a failed result, never a passed one.
struct Record { Text id, name; bool passed = false; Text commit, tree, evidence; };
// With plain Text throughout, a missing value would look like an empty one, so presence has to be
// settled before the record is filled.
struct Waive { Text id, name, commit, tree, failed_evidence, explanation, approved_by; };
using Command = std::variant<Configure, Record, Waive>;
}  // namespace verification
struct VerificationArgs { verification::Command command; };

namespace backup {
struct Create { Text to; };
struct Restore { Text bundle, into; };
using Command = std::variant<Create, Restore>;
}  // namespace backup
struct BackupArgs { backup::Command command; };

namespace charter {
// Used by both Set and Edit below, which differ only in type and not in what they can carry.
struct Fields {
  OptText purpose; OptPath purpose_file;
  OptText audience; OptPath audience_file;
  OptText success; OptPath success_file;
  OptText non_goals; OptPath non_goals_file;
};
struct Set { Fields fields; };
struct Show {};
struct Edit { Fields fields; };
using Command = std::variant<Set, Show, Edit>;
}  // namespace charter
struct CharterArgs { charter::Command command; };

namespace epic {
struct New { Text prefix, name; OptText description, milestone_id; };
struct List {};
struct Show { Text prefix; };
using Command = std::variant<New, List, Show>;
}  // namespace epic
struct EpicArgs { epic::Command command; };

namespace roadmap {
struct Show {};
// The vector keeps the prefixes in the order given, and repeated ones stay in it.
struct Set { List prefixes; };
using Command = std::variant<Show, Set>;
}  // namespace roadmap
struct RoadmapArgs { roadmap::Command command; };

namespace people {
struct Add { Text user_id, name; OptText avatar, title, bio; };
struct List {};
struct Use { Text user_id; };
struct Whoami {};
// Two ids of the same type stand next to each other, so swapping them in an initializer compiles;
// the source comes first.
struct Merge { Text source_id, survivor_id; MergePreference prefer = MergePreference::Source; };
using Command = std::variant<Add, List, Use, Whoami, Merge>;
}  // namespace people
struct PeopleArgs { people::Command command; };

namespace comment {
// text_file is a string here, unlike the file twins in decision and charter, which are paths.
struct Add { Text id; OptText text, text_file, author; };
struct List { Text id; };
// The index is unsigned, so a negative position cannot be represented, and 0 is what an unset
// index reads as.
struct Edit { Text id; std::uint64_t index = 0; OptText text, text_file; };
struct Remove { Text id; std::uint64_t index = 0; };
using Command = std::variant<Add, List, Edit, Remove>;
}  // namespace comment
struct CommentArgs { comment::Command command; };

// One record per top-level command, named after it in CamelCase.
namespace cmd {
struct Init {};
struct Reinstall { Path path; };
struct AgentGuard { bool check_rg = false; cli::List args; };
struct Enable { bool user = false, remove = false, git_auth = false, shell_guard = false; };
// After this declaration a bare List inside cmd means this record, which is why later string lists
// in the namespace are spelled cli::List.
struct List { Text group_by; bool compact = false; bool linked = false; IssueQueryArgs query_args; };
struct Labels {};
struct Files {};
struct Refs { RefKind kind = RefKind::All; };
struct Show { Text id; };
struct Decline { Text id, reason; };
struct Supersede { Text id, replacement, reason; };
struct Shelve { Text id, reason; };
// status and active are independent fields, so the record can hold a status text together with the
// switch.
struct New {
  Text title; Text category; Text status; bool active = false;
  OptText labels, description; OptPath description_file;
  OptText file, plan, decisions, depends_on;
};
struct Decompose {
  Text parent; OptText title; Text category;
  OptText description; OptPath description_file;
  OptText decisions, depends_on; cli::List link; OptText labels;
};
// Apart from id every field is optional, so a field that was not mentioned can be told from one
// set to empty text: nullopt against "".
struct Edit {
  Text id; OptText title; OptPath title_file; OptText status, labels, files, links, depends_on, decisions;
  OptText description; OptPath description_file; OptText resolution; OptPath resolution_file;
  OptText file, owner;
};
// Ids named directly and a query can both be present, since the record does not choose between
// them.
struct Move { cli::List ids; Text to; BulkQueryArgs bulk_args; };
struct Plan { PlanArgs args; };
struct Apply { Path plan; bool dry_run = false; };
struct Batch { OptPath file; bool dry_run = false; };
struct Lint { bool strict = false; };
// Every field may be absent, so an empty record is a valid value and the reader has to decide by
// what is set.
struct Link { OptPath target; OptText key, label; bool list = false; OptText repo; };
struct Relink { Text key; Path new_path; };
struct Set { Text id, status; };
struct RenameId { Text old_id, new_id; };
struct Help { HelpArgs args; };
struct Delete { Text id; bool force = false; };
struct Split { Text to; BulkQueryArgs bulk_args; };
struct Archive { Text to; BulkQueryArgs bulk_args; };
struct Start { Text id; };
struct Finish { Text id; };
struct Handoff { Text id, to; };
struct Done { Text id; };
struct Hotfix {
  Text title, what_changed, why, verification, handoff;
  cli::List files; OptText impact; cli::List impact_facts;
};
struct Land { Text id; };
struct Restore { Text target; };
struct Takeover { Text id; };
struct Gc {};
struct MigrateStores { bool all = false, yes = false; };
struct Heatmap {};
struct Dash {};
struct Decision { DecisionArgs args; };
struct Milestone { MilestoneArgs args; };
struct Version { VersionArgs args; };
struct Verification { VerificationArgs args; };
struct Backup { BackupArgs args; };
struct Charter { CharterArgs args; };
struct Epic { EpicArgs args; };
struct Roadmap { RoadmapArgs args; };
struct People { PeopleArgs args; };
struct Comment { CommentArgs args; };
struct Status {};
struct Preflight { Text id; };
struct ExportArchitecture { Path lorvex_bundle; Path out_dir; };
// An option in the command table may carry a default as text as well; where it does, the two must
// agree, or a record built in code would differ from a parsed one.
struct SearchIssues { Text query; std::uint64_t top = 10; };
struct Candidates { Text lens; std::uint64_t top = 12; };
struct Doctor { bool fix = false; };
struct ResolveStore { OptText side; };
struct Brief {};
struct Mcp { bool hub = false; };
// The 16-bit type holds exactly 0 to 65535, the range of ValueType::Port. The three switches can
// all be true at once as far as this type is concerned.
struct Serve { std::uint16_t port = 7977; bool install_service = false, uninstall_service = false, check = false; };
struct Setup { bool user = false; };
struct McpOwner {};
}  // namespace cmd

using CliCommand = std::variant<
    cmd::Init, cmd::Reinstall, cmd::AgentGuard, cmd::Enable, cmd::List, cmd::Labels, cmd::Files, cmd::Refs,
    cmd::Show, cmd::Decline, cmd::Supersede, cmd::Shelve, cmd::New, cmd::Decompose, cmd::Edit, cmd::Move,
    cmd::Plan, cmd::Apply, cmd::Batch, cmd::Lint, cmd::Link, cmd::Relink, cmd::Set, cmd::RenameId, cmd::Help,
    cmd::Delete, cmd::Split, cmd::Archive, cmd::Start, cmd::Finish, cmd::Handoff, cmd::Done, cmd::Hotfix,
    cmd::Land, cmd::Restore, cmd::Takeover, cmd::Gc, cmd::MigrateStores, cmd::Heatmap, cmd::Dash,
    cmd::Decision, cmd::Milestone, cmd::Version, cmd::Verification, cmd::Backup, cmd::Charter, cmd::Epic,
    cmd::Roadmap, cmd::People, cmd::Comment, cmd::Status, cmd::Preflight, cmd::ExportArchitecture,
    cmd::SearchIssues, cmd::Candidates, cmd::Doctor, cmd::ResolveStore, cmd::Brief, cmd::Mcp, cmd::Serve,
    cmd::Setup, cmd::McpOwner>;

// The optional is needed to express that no command was given: a bare CliCommand would default to
// its first alternative, Init, and look like a request for it.
struct Cli {
  // A relative path, so the workspace depends on the current directory at the moment the path is
  // used.
  Path path = ".";
  std::optional<CliCommand> command;
};

}  // namespace cli
