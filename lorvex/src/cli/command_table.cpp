// The thirty commands of lorvex with their arguments, defaults, help texts
// and conflicts, in table order.
#include "cli/command_line.hpp"

namespace lorvex::cli {
namespace {

// The other argument builders all end up here. The type matters for options and positionals only,
// since a flag has no value to check, and the short name only for options and flags. conflicts
// must be the id of another argument of the same command, spelled with underscores, because the
// parser compares ids and not long names.
ArgSpec make(std::string id, ArgKind kind, ValueType type, std::optional<std::string> def, std::string help,
             char short_name = 0, bool required = false, std::string conflicts = {}) {
  ArgSpec a;
  a.id = std::move(id);
  a.kind = kind;
  a.type = type;
  a.default_value = std::move(def);
  a.help = std::move(help);
  a.short_name = short_name;
  a.required = required;
  a.conflicts_with = std::move(conflicts);
  return a;
}
// Because of the '.' default, the parser stores a root for each command with this row even when
// the user gives none, and has_root_field relies on that.
ArgSpec root_arg(std::string help = {}) { return make("root", ArgKind::Option, ValueType::Path, ".", std::move(help), 'r'); }
ArgSpec opt(std::string id, ValueType type, std::optional<std::string> def = std::nullopt, std::string help = {},
            char short_name = 0) {
  return make(std::move(id), ArgKind::Option, type, std::move(def), std::move(help), short_name);
}
// There is no default to pass: the parser stores false for a flag that was not given.
ArgSpec flag(std::string id, std::string help = {}, char short_name = 0, std::string conflicts = {}) {
  return make(std::move(id), ArgKind::Flag, ValueType::String, std::nullopt, std::move(help), short_name, false,
              std::move(conflicts));
}
// Values fill the positionals in the order a command lists them, whatever options stand between.
// No slot can be skipped, so an optional positional belongs after the required ones.
ArgSpec pos(std::string id, ValueType type, std::string help, bool required = true) {
  return make(std::move(id), ArgKind::Positional, type, std::nullopt, std::move(help), 0, required);
}
// Being required means at least one path: the first one marks the id as given, and later ones are
// added to the same list.
ArgSpec paths(std::string help) {
  return make("paths", ArgKind::Repeated, ValueType::Path, std::nullopt, std::move(help), 0, true);
}

// P accepts raw bytes and S insists on valid UTF-8. Neither checks that a file exists or that a
// word belongs to a fixed set, so options such as format, mode and profile pass the parser with
// other words too.
constexpr auto P = ValueType::Path;
constexpr auto S = ValueType::String;

// long_about, subcommands and hidden keep their defaults here; a caller that needs them sets them
// before moving the result into its list.
CommandSpec cmd(std::string name, std::string about, std::vector<ArgSpec> args) {
  CommandSpec c;
  c.name = std::move(name);
  c.about = std::move(about);
  c.args = std::move(args);
  return c;
}

std::vector<CommandSpec> generation_and_reading() {
  std::vector<CommandSpec> out;
  // Typing 'validate' alone yields file LORVEX.md, root '.' and strict false, so a handler needs
  // no fallback of its own for these.
  out.push_back(cmd("validate", "Validate a LORVEX file",
                    {opt("file", P, "LORVEX.md", {}, 'f'), root_arg(), flag("strict")}));
  // output, name and purpose have no default, which lets a handler tell 'not given' from a value.
  // Only chat_stdout and chat_output exclude each other; chat combines with either.
  out.push_back(cmd("generate", "Generate a new LORVEX from a codebase",
                    {root_arg(), opt("output", P, std::nullopt, {}, 'o'), opt("name", S), opt("purpose", S),
                     opt("format", S, "md"), flag("chat", "Write LORVEX, then copy LORVEX + chat protocol to clipboard"),
                     flag("chat_stdout", "Write the chat bundle to stdout instead of clipboard", 0, "chat_output"),
                     opt("chat_output", P, std::nullopt, "Write the chat bundle to a file instead of clipboard")}));
  out.push_back(cmd("deps", "Analyze dependencies and generate a dependency map",
                    {opt("file", P, "LORVEX.md", {}, 'f'), root_arg(), opt("format", S, "structured"), flag("mermaid"),
                     flag("check")}));
  // file is optional so that 'cat --region core' parses, and the usage line shows it as [FILE].
  // ArgSpec cannot say that one argument needs another, so the parser also accepts --symbol
  // without a file.
  out.push_back(cmd("cat", "Print L2 file entry, L1 subsystem view, or L3 symbol metadata from index",
                    {pos("file", S, "File path to look up (exact or unambiguous suffix); omit when using --region", false),
                     opt("region", S, std::nullopt, "Subsystem name for L1 subsystem view"),
                     opt("symbol", S, std::nullopt, "Symbol name for L3 symbol metadata (requires file)"),
                     flag("source", "Also print the full source content of the file after the metadata card"),
                     root_arg()}));
  // Paths and options may be mixed: 'concat a.cpp -s b.cpp' stores both paths in order and sets
  // skeleton. With no root row here, command_root gives '.' for this command.
  out.push_back(cmd("concat", "Concatenate source files with headers for AI chat context",
                    {paths("File paths to concatenate"),
                     flag("skeleton", "Strip function bodies, leaving only signatures, imports, types, and docs", 's'),
                     flag("stdout", "Write concatenated output to stdout instead of clipboard", 0, "output"),
                     opt("output", P, std::nullopt, "Write concatenated output to a file instead of clipboard", 'o')}));
  out.push_back(cmd("trace", "Trace dependency spine from an entry point",
                    {opt("file", P, "LORVEX.md", {}, 'f'), root_arg(), opt("mode", S, "dependency"),
                     pos("entry", S, "Entry point file to trace from (e.g. src/commands.rs)")}));
  out.push_back(cmd("preview", "Generate AST-driven semantic preview of source files",
                    {paths("File paths to preview"),
                     flag("expand", "Show expanded detail: private symbols, doc comments, type fields", 'e'),
                     root_arg("Project root directory (for taxonomy loading)"),
                     flag("stdout", "Write preview output to stdout instead of clipboard", 0, "output"),
                     opt("output", P, std::nullopt, "Write preview output to a file instead of clipboard", 'o')}));
  return out;
}

std::vector<CommandSpec> analysis_and_search() {
  std::vector<CommandSpec> out;
  out.push_back(cmd("analyze", "Analyze intra-file architecture (internal DAG, roles, hotspots)",
                    {pos("file", P, "Source file to analyze"),
                     opt("output", P, std::nullopt, "Also write the rendered analysis to a file", 'o'),
                     flag("no_clipboard", "Skip the best-effort clipboard copy")}));
  out.push_back(cmd("style", "Print persisted coding style samples from .lorvex/style.json",
                    {root_arg(), flag("stdout", "Write style sample to stdout instead of clipboard", 0, "output"),
                     opt("output", P, std::nullopt, "Write style sample to a file instead of clipboard", 'o')}));
  out.push_back(cmd("summary", "Print L0 project summary from .lorvex/project.json", {root_arg()}));
  // This json flag is separate from the root one: 'lorvex docs --json' sets it in the command's
  // flags, while 'lorvex --json docs' sets Cli::json.
  out.push_back(cmd(
      "docs", "Print public API surface with signatures and doc comments",
      {root_arg(), flag("undocumented", "Show only symbols that lack a doc comment"),
       opt("file", S, std::nullopt, "Restrict output to symbols in this source file"),
       flag("json", "Emit typed health plus symbol records as JSON instead of markdown"),
       opt("lang", S, std::nullopt,
           "Restrict output to symbols from files of this language (rust, python, go, typescript, javascript, swift, c++)"),
       flag("check", "Exit non-zero if any public symbol has missing, short, or name-restating documentation")}));
  // With an empty argument list the parser refuses whatever follows, except -h, --help and a bare
  // '--'.
  out.push_back(cmd("install-protocol", "Emit a marker-delimited lorvex navigation snippet for harness context files", {}));
  out.push_back(cmd("gaps", "Report missing authored-meaning inputs as an agent work queue",
                    {root_arg(), flag("draft", "Write proposed lorvex.toml subsystem blocks to .lorvex/subsystems.draft.toml")}));
  out.push_back(cmd("inspect", "Print a full persisted analysis bundle for one indexed file",
                    {pos("file", S, "File path (exact or unambiguous suffix)"), root_arg()}));
  // query is a single positional, so several words need quotes: 'find size calculation' stores
  // size, then stops at calculation as an unexpected argument.
  out.push_back(cmd("find", "Search symbols by SWUM token match",
                    {pos("query", S, "Query string (e.g. \"size calculation\")"), root_arg()}));
  out.push_back(cmd("search", "Search prose/markdown docs by concept (ranked BM25 retrieval)",
                    {pos("query", S, "Query string (e.g. \"uncommitted changes\")"), root_arg()}));
  // A pattern that starts with a dash must follow '--', as in 'grep -- -x', or it is read as
  // options. The include flags declare no conflicts, so include_all may be given along with the
  // narrower ones.
  out.push_back(cmd("grep", "Grep text with index-backed file filters and hit labels",
                    {pos("pattern", S, "Regex pattern to search for"), root_arg(),
                     flag("include_tests", "Include test, fixture, benchmark, and example files"),
                     flag("include_vendor", "Include vendored third-party files"),
                     flag("include_generated", "Include generated files"),
                     flag("include_config", "Include docs, lockfiles, and config/manifest files"),
                     flag("include_all", "Include every readable text file under the root")}));
  return out;
}

CommandSpec architecture_entry() {
  // The arguments sit on the subcommands, so they are typed after the subcommand word:
  // 'architecture check -r lib' parses, while 'architecture -r lib check' stops at -r.
  CommandSpec a = cmd("architecture", "Inspect or generate versioned architecture documentation data", {});
  const std::string ai_profiles = "Rendering profile: ai (compact), human (explanatory), reference (exhaustive)";
  const std::string expected_profiles = "Expected rendering profile: ai, human, or reference";
  a.subcommands.push_back(cmd("data", "Emit the provenance-aware lorvex-architecture/1 intermediate model",
                              {root_arg(), flag("json", "Emit the raw versioned JSON contract"),
                               opt("subsystem", S, std::nullopt, "Restrict output to one subsystem by name")}));
  // The defaults of out and profile match those of check and manifest, so plain calls of the three
  // name the same directory and profile. Change them together.
  a.subcommands.push_back(cmd("generate", "Render the standalone canonical architecture bundle",
                              {root_arg(), opt("out", P, "docs/architecture", "Output directory, relative to root unless absolute"),
                               opt("profile", S, "ai", ai_profiles), opt("format", S, "markdown", "Output set: markdown, json, or both"),
                               flag("clean", "Remove only orphaned files declared by the previous manifest")}));
  CommandSpec check = cmd("check", "Verify source inputs, generator policy, profile, and generated documents",
                          {root_arg(), opt("out", P, "docs/architecture", "Bundle directory, relative to root unless absolute"),
                           opt("profile", S, "ai", expected_profiles),
                           flag("fail_on_stale_docs", "CI policy: exit 4 if any authored documentation comment is stale"),
                           flag("fail_on_unassigned", "CI policy: exit 4 if any production file is unassigned to a subsystem")});
  // render_help prints long_about in place of about, not after it, so the text starts by repeating
  // about. It appears for --help and for 'lorvex help architecture check', while -h keeps to the
  // short line.
  check.long_about = check.about +
                     "\n\nExit codes: 0 fresh; 1 usage/IO error (e.g. missing manifest); 3 projection stale or a document "
                     "was modified (regenerate); 4 a --fail-on-* documentation -health policy was violated. Authored-doc "
                     "debt is always reported but only fails the run when its flag is set, so it is never conflated with "
                     "freshness.";
  a.subcommands.push_back(std::move(check));
  a.subcommands.push_back(cmd("print", "Print a compact architecture bundle to stdout for AI context injection",
                              {root_arg(), opt("profile", S, "ai", ai_profiles),
                               opt("subsystem", S, std::nullopt, "Restrict output to a single subsystem chapter")}));
  a.subcommands.push_back(cmd("manifest", "Print the validated lorvex-architecture-docs/1 manifest",
                              {root_arg(), opt("out", P, "docs/architecture", "Bundle directory, relative to root unless absolute"),
                               opt("profile", S, "ai", expected_profiles)}));
  return a;
}

std::vector<CommandSpec> navigation_and_servers() {
  std::vector<CommandSpec> out;
  out.push_back(cmd("context", "Rank files most relevant to a task description",
                    {pos("task", S, "Task description (e.g. \"fix hang on large network drives\")"), root_arg()}));
  out.push_back(cmd("diff-impact", "Analyze call-graph impact of a git diff",
                    {pos("git_ref", S, "Git ref to compare against HEAD (e.g. HEAD~1, main, a1b2c3d)"), root_arg()}));
  out.push_back(cmd("region", "Show a file's subsystem membership and role",
                    {pos("file", S, "File path (exact or unambiguous suffix)"), root_arg()}));
  // The two files are told apart by position alone: 'path a.cpp b.cpp' sets from to a.cpp and to
  // to b.cpp, so swapping these rows would reverse the query.
  out.push_back(cmd("path", "Find shortest dependency path between two files",
                    {pos("from", S, "Source file (exact or unambiguous suffix)"),
                     pos("to", S, "Target file (exact or unambiguous suffix)"), root_arg()}));
  // depth is a String because it also takes the word all, which the Depth type would refuse as an
  // invalid digit. The parser therefore checks neither the number nor the cap.
  out.push_back(cmd("callers", "Show all callers of a symbol with optional depth traversal",
                    {pos("symbol", S, "Symbol name to look up"),
                     opt("depth", S, "1", "Traversal depth: 1 = direct callers, 2 = callers of callers, all = transitive (cap 20)"),
                     opt("file", S, std::nullopt, "Restrict seed lookup to this file"),
                     flag("lsp", "Try an optional language-server resolution pass; silently degrades to candidates"),
                     root_arg()}));
  // opt has no parameter for required, so it is set by hand. 'read a.cpp' alone then ends in a
  // usage error that names --symbol as not provided.
  ArgSpec symbol = opt("symbol", S, std::nullopt, "Symbol name to extract");
  symbol.required = true;
  out.push_back(cmd("read", "Print live source of a named symbol via re-parse",
                    {pos("file", S, "File path (exact or unambiguous suffix)"), symbol, root_arg()}));
  out.push_back(cmd("where", "Find all definitions of a symbol by name across the index",
                    {pos("symbol", S, "Symbol name to search for (exact match)"),
                     opt("file", S, std::nullopt, "Restrict search to this file (exact or unambiguous suffix)"), root_arg()}));
  // The Depth type limits the value to 0..255, so 300 is refused with '300 is not in 0..255'. The
  // value is still stored as text, and readers have to convert it themselves.
  out.push_back(cmd("tree", "Print subsystem hierarchy with optional file detail",
                    {root_arg(), opt("depth", ValueType::Depth, "1")}));
  out.push_back(cmd("chapters", "Emit per-subsystem chapter data (file cards + public-symbol docs) as JSON",
                    {root_arg(), opt("subsystem", S, std::nullopt, "Restrict output to one subsystem by name")}));
  out.push_back(architecture_entry());
  // A parsed 'override cat' has the word override and the sub cat, which keeps it apart from the
  // top-level cat, whose word is cat and whose sub is empty.
  CommandSpec ov = cmd("override", "Override guarded terminal actions", {});
  ov.subcommands.push_back(cmd("cat", "Print a raw file to stdout and audit non-auto-allowed reads",
                               {pos("file", P, "File path to print"), root_arg()}));
  out.push_back(std::move(ov));
  // gated_subcommand_names compares against the literal words mcp and serve, so renaming either
  // command means changing that test too.
  out.push_back(cmd("mcp", "Run the lorvex Model Context Protocol server over stdio",
                    {root_arg("Default project root for tools that omit an explicit root")}));
  // The Port type refuses typed values above 65535. The exclusion is written on install_service
  // alone but holds in whichever order the two flags are typed, and the message names
  // --install-service first.
  CommandSpec serve = cmd("serve", "Run the lorvex MCP server as a resident hub over loopback HTTP",
                          {root_arg("Default project root for tools that omit an explicit root"),
                           opt("port", ValueType::Port, "7978", "Loopback port to listen on"),
                           flag("install_service", "Install the user service that keeps the hub resident, then exit", 0,
                                "uninstall_service"),
                           flag("uninstall_service", "Stop and remove that service, then exit")});
  serve.long_about = serve.about +
                     "\n\nA host connects to a URL instead of spawning a child whose lifetime it owns, so a host crash or "
                     "cancel can no longer take the server down.";
  out.push_back(std::move(serve));
  return out;
}

}  // namespace

CommandSpec build_lorvex_cli() {
  CommandSpec root;
  root.name = "lorvex";
  root.about = "Lorvex generator and validator for codebases";
  // This row feeds the help text alone: parse_command_line matches --json itself and does not
  // parse against root.args. A new root option needs a row here and a branch there.
  root.args.push_back(flag("json",
                           "Emit output as a schema-versioned JSON envelope and un-gate read-only navigation commands for "
                           "cross-harness use (Aider, Codex, CI, Unix pipes) without requiring operator authorization.  "
                           "Write commands (generate, gaps) remain gated regardless"));
  // The plus turns each lambda into a plain function pointer, which gives the list one element
  // type. part() returns a fresh vector that lives until the inner loop ends, so its commands can
  // be moved out. The order of the three parts sets the order of commands in help and in
  // gated_subcommand_names.
  for (auto* part : {+[] { return generation_and_reading(); }, +[] { return analysis_and_search(); },
                     +[] { return navigation_and_servers(); }})
    for (auto& c : part()) root.subcommands.push_back(std::move(c));
  return root;
}

// Only top-level words are collected, so architecture and override each stand for all their
// subcommands. A hidden command is still included.
std::vector<std::string> gated_subcommand_names(const CommandSpec& root) {
  std::vector<std::string> out;
  for (const auto& c : root.subcommands)
    if (c.name != "mcp" && c.name != "serve") out.push_back(c.name);
  return out;
}

// hidden only drops the row from the command list in help; parsing and 'lorvex help' with the
// command's name still find it. Names that match no top-level command are ignored.
void hide_commands(CommandSpec& root, const std::vector<std::string>& names) {
  for (auto& c : root.subcommands)
    for (const auto& n : names)
      if (c.name == n) c.hidden = true;
}

}  // namespace lorvex::cli
