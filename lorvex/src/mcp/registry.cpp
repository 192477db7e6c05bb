/*
 * Builds the table of tools that the server offers, pairing a name and a text for the agent with a
 * JSON Schema of the arguments and a pointer to the handler that runs the call. Small helpers make
 * the schema of one argument, a tool's block collects them in an object, and the local `add` wraps
 * that object with the required names and appends the entry. No state is kept between calls, and
 * hub and stdio servers get the same table, so a rule that differs between them has to be enforced
 * outside the schemas.
 */
#include "mcp/registry.hpp"

#include "mcp/handlers.hpp"

namespace lorvex::mcp {

namespace {

// The object has no `enum` or `default` key, so accepted values and defaults are told only in the
// description. An unknown profile name, for instance, still fits the schema, and nothing here
// turns it away.
Json text_property(std::string_view description) {
  Json p = Json::object();
  p["type"] = "string";
  p["description"] = description;
  return p;
}

// Only JSON booleans match: true fits, the string "true" does not. A default named in the
// description is text for the agent and must be kept in step by hand with what the handler does
// when the flag is absent.
Json flag_property(std::string_view description) {
  Json p = Json::object();
  p["type"] = "boolean";
  p["description"] = description;
  return p;
}

// The bound is inclusive: 1 fits, 0 and -1 do not, and there is no upper bound. An argument that
// also takes a word such as "all" needs text_property instead, as `depth` of lorvex_callers does.
Json whole_number_property(std::string_view description) {
  Json p = Json::object();
  p["type"] = "integer";
  p["minimum"] = 1u;
  p["description"] = description;
  return p;
}

}  // namespace

// Keeps the order given, so {"file", "symbol"} becomes ["file","symbol"]. The explicit array
// matters for tools without a required argument: the loop then adds nothing, and the value must
// still be [].
Json required_names_json(std::initializer_list<std::string_view> names) {
  Json list = Json::array();
  for (std::string_view name : names) list.push_back(name);
  return list;
}

// The names in `required` are not compared with the keys of `properties`. A misspelt one would
// demand an argument that `additionalProperties` forbids, leaving a schema that no call can
// satisfy, so the two must be edited together.
Json object_input_schema(Json properties, std::initializer_list<std::string_view> required) {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = required_names_json(required);
  // Closes the set of arguments: {"task": "x", "tsak": "y"} does not fit a tool that declares only
  // `task` and `root`. An argument that a handler learns to read must therefore be declared in its
  // block too, before a client that keeps to the schema can send it.
  schema["additionalProperties"] = false;
  return schema;
}

// Callers put this under `root` but do not list it as required, because one table serves both
// modes and stdio has a default to fall back on. On the hub a missing root is refused by the
// pre-call hook, with kHubRootMissing, and not by the schema.
Json root_property_schema() {
  return text_property(
      "Project root (absolute directory path); required on the HTTP hub, defaults to the workspace over stdio. May "
      "point at any directory the server's OS user can read (DEC-16)");
}

// `minItems` makes an empty list a mismatch: ["a.cpp"] fits, [] does not. The items are checked
// for type only, so [""] fits as well, and whether a path exists is left to the handler.
Json string_array_property_schema(std::string_view description) {
  Json p = Json::object();
  p["type"] = "array";
  p["items"] = Json{{"type", "string"}};
  p["minItems"] = 1u;
  p["description"] = description;
  return p;
}

// The order of the blocks is the order of the result, so moving a block changes what agents see
// first. Each block has its own scope and its own `p`, which keeps the arguments of one tool, or
// an object already moved from, out of the next.
std::vector<ToolDefinition> build_tool_registry() {
  std::vector<ToolDefinition> tools;
  // Room for the blocks below, to spare regrowth while they are appended. It is no limit: one more
  // tool would still be added, at the price of a reallocation, but the count told in registry.hpp
  // would then need changing too.
  tools.reserve(33);
  // The name and the description are stored as views, so they must be string literals, which live
  // as long as the program; a view of a local std::string would dangle once this function returns.
  // The `required` list is read before `add` returns, so a braced temporary at the call is enough.
  auto add = [&](std::string_view name, std::string_view description, Json properties,
                 std::initializer_list<std::string_view> required, ToolHandlerFn handler) {
    tools.push_back(ToolDefinition{name, description, object_input_schema(std::move(properties), required), handler});
  };
  {
    // The empty object gives `properties` the value {}, and as extra arguments are ruled out, not
    // even `root` fits. That agrees with kHubRootMissing, which excuses this tool by name from the
    // hub's demand for a root.
    Json p = Json::object();
    // The dash is spelled as its three UTF-8 bytes. A hex escape swallows all hex digits that
    // follow it, so the literal is closed right after \x94 and the text goes on in a new one; text
    // starting with a letter such as `a` would otherwise become part of the escape.
    add("lorvex_brief",
        "The full lorvex navigation protocol: how to use the map to navigate this codebase \xE2\x80\x94"
        " the progressive ladder (orient -> locate -> assess -> focused structure -> cross-file flow -> full source "
        "last resort -> after-edit impact), when to use each tool, and the discipline. Read this first; re-read on "
        "demand (e.g. after context compaction).",
        std::move(p), {}, &handle_brief);
  }
  {
    Json p = Json::object();
    p["root"] = root_property_schema();
    add("lorvex_summary",
        "Print the L0 project summary: name, purpose, subsystems, file count, five-axis documentation health, index "
        "staleness, and hotspots. Mirrors `lorvex summary`. Start here to orient.",
        std::move(p), {}, &handle_summary);
  }
  {
    Json p = Json::object();
    p["task"] = text_property("Task description, e.g. \"fix hang on large network drives\"");
    p["root"] = root_property_schema();
    // With `task` as the one required name, {"task": "fix hang"} fits and {"root": "/srv/app"}
    // alone does not.
    add("lorvex_context",
        "Start here for every task. Ranks the files most relevant to a task description (IDF-weighted coverage over "
        "the index). If the top result's purpose is clear and score is strong, open source directly; if weak or "
        "unclear, follow with lorvex_cat <file> before opening source. Mirrors `lorvex context \"<task>\"`.",
        std::move(p), {"task"}, &handle_context);
  }
  {
    Json p = Json::object();
    p["query"] = text_property("Query string, e.g. \"size calculation\"");
    p["root"] = root_property_schema();
    add("lorvex_find", "Search symbols by SWUM token match. Mirrors `lorvex find \"<concept>\"`.", std::move(p),
        {"query"}, &handle_find);
  }
  {
    Json p = Json::object();
    p["query"] = text_property("Query string, e.g. \"uncommitted changes\"");
    p["root"] = root_property_schema();
    // Takes the same two arguments as lorvex_find but covers prose instead of symbols. The
    // descriptions are all an agent has to choose between the two, so keep them distinct.
    add("lorvex_search",
        "Search prose/markdown docs by concept with ranked BM25 retrieval. Mirrors `lorvex search \"<concept>\"`.",
        std::move(p), {"query"}, &handle_search);
  }
  {
    Json p = Json::object();
    p["symbol"] = text_property("Symbol name (exact match)");
    // Optional, since finding the definitions in all files is the main use; it narrows the answer
    // when one name is defined in several places.
    p["file"] = text_property("Restrict search to this file (exact or unambiguous suffix)");
    p["root"] = root_property_schema();
    add("lorvex_where", "Find all definitions of a symbol by name across the index. Mirrors `lorvex where <symbol>`.",
        std::move(p), {"symbol"}, &handle_where);
  }
  {
    Json p = Json::object();
    p["file"] = text_property("File path (exact or unambiguous suffix)");
    p["root"] = root_property_schema();
    add("lorvex_region", "Show a file's subsystem membership, role, and peer files. Mirrors `lorvex region <file>`.",
        std::move(p), {"file"}, &handle_region);
  }
  {
    Json p = Json::object();
    // `file` and `region` are alternatives and `symbol` needs `file`. A flat list of required
    // names cannot say that, so none is required and the rule stands in these texts; the schema
    // also accepts {} and {"symbol": "x"}, which therefore reach the handler.
    p["file"] = text_property("File path (exact or unambiguous suffix); omit when using region");
    p["region"] = text_property("Subsystem name for the L1 subsystem view");
    p["symbol"] = text_property("Symbol name for L3 metadata (requires file)");
    p["source"] = flag_property("Also print the full source after the card (default false)");
    p["root"] = root_property_schema();
    add("lorvex_cat",
        "Print the L2 file entry, L1 subsystem view (--region), or L3 symbol metadata (--symbol) from the index; add "
        "`source:true` to append the full file source. Mirrors `lorvex cat`.",
        std::move(p), {}, &handle_cat);
  }
  {
    Json p = Json::object();
    p["file"] = text_property("File path (exact or unambiguous suffix)");
    p["root"] = root_property_schema();
    add("lorvex_inspect",
        "Print the full persisted analysis bundle for one indexed file. Mirrors `lorvex inspect <file>`.", std::move(p),
        {"file"}, &handle_inspect);
  }
  {
    Json p = Json::object();
    // Plural and a list even for one file: {"paths": ["a.cpp"]} fits, {"paths": "a.cpp"} does not.
    p["paths"] = string_array_property_schema("File paths to preview");
    p["expand"] = flag_property("Show expanded detail (default false)");
    p["root"] = root_property_schema();
    add("lorvex_preview",
        "AST-driven semantic preview of source files (signatures, types, docs). Add `expand:true` for private symbols, "
        "doc comments, and type fields. Mirrors `lorvex preview --stdout`.",
        std::move(p), {"paths"}, &handle_preview);
  }
  {
    Json p = Json::object();
    p["file"] = text_property("Source file to analyze");
    p["root"] = root_property_schema();
    add("lorvex_analyze",
        "Analyze intra-file architecture: internal DAG, roles, hotspots. Mirrors `lorvex analyze <file>`.",
        std::move(p), {"file"}, &handle_analyze);
  }
  {
    Json p = Json::object();
    p["file"] = text_property("File path (exact or unambiguous suffix)");
    // Required along with `file`, unlike in lorvex_where, because this tool parses one given file
    // again instead of looking the name up across the index.
    p["symbol"] = text_property("Symbol name to extract");
    p["root"] = root_property_schema();
    add("lorvex_read",
        "Print the live source of a named symbol via re-parse. Mirrors `lorvex read <file> --symbol <name>`.",
        std::move(p), {"file", "symbol"}, &handle_read);
  }
  {
    Json p = Json::object();
    p["symbol"] = text_property("Symbol name to look up");
    // Text and not a whole number, because "all" is a value beside "1" and "2". By the schema
    // {"depth": "2"} fits and {"depth": 2} does not, the reverse of `depth` in lorvex_tree.
    p["depth"] = text_property("1 = direct, 2 = callers of callers, all = transitive (cap 20). Default 1");
    // Narrows only where the starting symbol is looked up; by this text it does not confine the
    // callers that are reported to that file.
    p["file"] = text_property("Restrict seed lookup to this file");
    p["lsp"] = flag_property("Try an optional language-server resolution pass (default false)");
    p["root"] = root_property_schema();
    add("lorvex_callers",
        "Show callers of a symbol with optional depth traversal (1, 2, or all). Mirrors `lorvex callers <symbol>`.",
        std::move(p), {"symbol"}, &handle_callers);
  }
  {
    Json p = Json::object();
    p["from"] = text_property("Source file (exact or unambiguous suffix)");
    p["to"] = text_property("Target file (exact or unambiguous suffix)");
    p["root"] = root_property_schema();
    add("lorvex_path", "Find the shortest dependency path between two files. Mirrors `lorvex path <from> <to>`.",
        std::move(p), {"from", "to"}, &handle_path);
  }
  {
    Json p = Json::object();
    p["entry"] = text_property("Entry-point file to trace from, e.g. src/commands.rs");
    p["mode"] = text_property("Trace mode (default \"dependency\")");
    // Here `file` is the map to read, not a source file as in lorvex_cat or lorvex_read; the
    // source to start from is `entry`. lorvex_deps and lorvex_validate use the name in this second
    // sense too.
    p["file"] = text_property("LORVEX file to read (default <root>/LORVEX.md)");
    p["root"] = root_property_schema();
    add("lorvex_trace",
        "Trace the dependency spine from an entry-point file (cross-file ownership/flow). Mirrors `lorvex trace "
        "<entry>`.",
        std::move(p), {"entry"}, &handle_trace);
  }
  {
    Json p = Json::object();
    p["format"] = text_property("Output format (default \"structured\")");
    p["mermaid"] = flag_property("Emit a Mermaid diagram (default false)");
    p["check"] = flag_property("Check the current dependency map against the code for drift (default false)");
    p["file"] = text_property("LORVEX file to read (default <root>/LORVEX.md)");
    p["root"] = root_property_schema();
    add("lorvex_deps",
        "Analyze dependencies and render a dependency map. Mirrors `lorvex deps`. `check:true` validates the current "
        "map against the code and reports drift.",
        std::move(p), {}, &handle_deps);
  }
  {
    Json p = Json::object();
    // The one argument in the table that uses the integer helper: {"depth": 3} fits, {"depth":
    // "3"} and {"depth": 0} do not.
    p["depth"] = whole_number_property("Tree depth (default 1)");
    p["root"] = root_property_schema();
    add("lorvex_tree", "Print the subsystem hierarchy with optional file detail. Mirrors `lorvex tree`.", std::move(p),
        {}, &handle_tree);
  }
  {
    Json p = Json::object();
    // Leaving this out asks for all subsystems, so an agent with little room for the answer should
    // name one.
    p["subsystem"] = text_property("Restrict output to one subsystem by name");
    p["root"] = root_property_schema();
    add("lorvex_chapters",
        "Emit per-subsystem chapter data as one JSON document (schema lorvex-chapters/1): each subsystem's purpose "
        "with provenance, member file cards, public-symbol doc facts, and the source commit the index derives from "
        "\xE2\x80\x94"
        " the structural input for architecture-doc generators. lorvex writes no files; rendering is the caller's job. "
        "Mirrors `lorvex chapters`.",
        std::move(p), {}, &handle_chapters);
  }
  {
    Json p = Json::object();
    p["subsystem"] = text_property("Restrict output to one subsystem by name");
    p["root"] = root_property_schema();
    add("lorvex_architecture_data",
        "Emit the versioned, provenance-aware architecture IR (schema lorvex-architecture/1) as JSON: project "
        "identity, freshness, coverage, subsystems with files/symbols/docs, the dependency analysis, and "
        "representative flows \xE2\x80\x94"
        " the renderer- neutral model downstream bundles and enrichers consume. lorvex writes no files. Mirrors "
        "`lorvex architecture data --json`.",
        std::move(p), {}, &handle_architecture_data);
  }
  {
    Json p = Json::object();
    // The check and manifest tools name the same default directory and the same default profile,
    // so the three called without arguments speak of one bundle. A default changed here has to be
    // changed in those blocks and in the handlers as well.
    p["out"] = text_property("Output directory, relative to root unless absolute (default docs/architecture)");
    p["profile"] =
        text_property("Rendering profile: ai (compact), human (explanatory), reference (exhaustive); default ai");
    p["format"] = text_property("Output set: markdown, json, or both (default markdown)");
    // Off by default because it deletes. Its reach is tied to the previous manifest: a file that
    // the manifest does not declare is described as left alone, even if it lies in the output
    // directory.
    p["clean"] = flag_property("Remove only orphaned files declared by the previous manifest (default false)");
    p["root"] = root_property_schema();
    add("lorvex_architecture_generate",
        "Render the standalone canonical architecture bundle to a directory (README/SYSTEM/DEPENDENCIES/FLOWS/HEALTH, "
        "subsystem chapters, manifest.json). Writes only its declared output path and, with `clean`, removes only "
        "files the previous manifest declared. `profile` is ai|human|reference; `format` is markdown|json|both. "
        "Mirrors `lorvex architecture generate`.",
        std::move(p), {}, &handle_architecture_generate);
  }
  {
    Json p = Json::object();
    p["out"] = text_property("Bundle directory, relative to root unless absolute (default docs/architecture)");
    p["profile"] = text_property("Expected rendering profile: ai, human, or reference (default ai)");
    // This and the next flag turn documentation debt from something reported into a failure. With
    // both left out the debt is only told, while drift between the bundle and the source fails the
    // check either way.
    p["fail_on_stale_docs"] = flag_property("Fail if any authored documentation comment is stale (default false)");
    p["fail_on_unassigned"] = flag_property("Fail if any production file is unassigned to a subsystem (default false)");
    p["root"] = root_property_schema();
    add("lorvex_architecture_check",
        "Verify a generated architecture bundle against current source without regenerating it. Reports fresh with "
        "documentation-health debt, or fails on projection drift or a configured policy. "
        "`fail_on_stale_docs`/`fail_on_unassigned` turn authored-doc debt into a failure. lorvex writes no files. "
        "Mirrors `lorvex architecture check`.",
        std::move(p), {}, &handle_architecture_check);
  }
  {
    Json p = Json::object();
    // Unlike lorvex_architecture_generate there is no `out` argument, as the result is returned as
    // text and not written to a directory.
    p["profile"] =
        text_property("Rendering profile: ai (compact), human (explanatory), reference (exhaustive); default ai");
    p["subsystem"] = text_property("Restrict output to a single subsystem chapter");
    p["root"] = root_property_schema();
    add("lorvex_architecture_print",
        "Print a compact architecture bundle to text for direct AI context injection, without writing files or "
        "refreshing the index. `profile` is ai|human|reference; `subsystem` restricts the output to a single subsystem "
        "chapter. Mirrors `lorvex architecture print`.",
        std::move(p), {}, &handle_architecture_print);
  }
  {
    Json p = Json::object();
    p["out"] = text_property("Bundle directory, relative to root unless absolute (default docs/architecture)");
    // States which profile the bundle should have and does not choose how to render it. After
    // generating with "human", a call without this argument still expects "ai".
    p["profile"] = text_property("Expected rendering profile: ai, human, or reference (default ai)");
    p["root"] = root_property_schema();
    add("lorvex_architecture_manifest",
        "Print the validated lorvex-architecture-docs/1 manifest (source commit, generator/extractor versions, input "
        "digests, document hashes) without checking or regenerating it. `profile` is the expected rendering profile. "
        "Mirrors `lorvex architecture manifest`.",
        std::move(p), {}, &handle_architecture_manifest);
  }
  {
    Json p = Json::object();
    p["undocumented"] = flag_property("Show only symbols lacking a doc comment (default false)");
    p["file"] = text_property("Restrict output to symbols in this source file");
    // The accepted names stand only in this text, so support for another language means editing it
    // by hand.
    p["lang"] = text_property("Restrict to one language: rust, python, go, typescript, javascript, swift, c++");
    p["json"] = flag_property("Emit typed documentation health plus symbol records as JSON (default false)");
    p["check"] =
        flag_property("Fail if any public symbol has missing, short, or name-restating documentation (default false)");
    p["root"] = root_property_schema();
    add("lorvex_docs",
        "Print the public API surface with signatures and doc comments. Mirrors `lorvex docs`. Supports "
        "`undocumented`, `file`, `lang`, `json`, and `check` (non-zero exit for missing or weak public-symbol docs).",
        std::move(p), {}, &handle_docs);
  }
  {
    Json p = Json::object();
    add("lorvex_install_protocol",
        "Emit a marker-delimited lorvex navigation-ladder snippet for a harness context file (AGENTS.md, CLAUDE.md, "
        "etc.). The tool only returns text; callers review and paste the block themselves.",
        std::move(p), {}, &handle_install_protocol);
  }
  {
    Json p = Json::object();
    // The one required argument. With the flags below left out the search keeps to first-party
    // source; each of them adds a kind of file and none takes one away.
    p["pattern"] = text_property("Regex pattern to search for");
    p["include_tests"] = flag_property("Include test/fixture/benchmark/example files");
    p["include_vendor"] = flag_property("Include vendored third-party files");
    p["include_generated"] = flag_property("Include generated files");
    p["include_config"] = flag_property("Include docs, lockfiles, config/manifest files");
    // The widest setting: it covers readable text files under the root whatever kind they are, so
    // the narrower flags add nothing beside it.
    p["include_all"] = flag_property("Include every readable text file under the root");
    p["root"] = root_property_schema();
    add("lorvex_grep",
        "Grep text with index-backed file filters and hit labels. Mirrors `lorvex grep <pattern>`. By default scopes "
        "to first-party source; the include_* flags widen the set.",
        std::move(p), {"pattern"}, &handle_grep);
  }
  {
    Json p = Json::object();
    // Names one side of the comparison only, the other being fixed to HEAD. With HEAD~1 the impact
    // is that of the last commit.
    p["git_ref"] = text_property("Git ref to compare against HEAD, e.g. HEAD~1, main, a1b2c3d");
    p["root"] = root_property_schema();
    add("lorvex_diff_impact",
        "Analyze the call-graph impact of a git diff against HEAD. Mirrors `lorvex diff-impact <git_ref>`.",
        std::move(p), {"git_ref"}, &handle_diff_impact);
  }
  {
    Json p = Json::object();
    p["paths"] = string_array_property_schema("File paths to concatenate");
    p["skeleton"] = flag_property("Strip bodies, leaving signatures/imports/types/docs (default false)");
    p["root"] = root_property_schema();
    add("lorvex_concat",
        "Concatenate source files with headers into a chat-ready bundle. Add `skeleton:true` for signatures-only. "
        "Mirrors `lorvex concat --stdout`.",
        std::move(p), {"paths"}, &handle_concat);
  }
  {
    Json p = Json::object();
    p["root"] = root_property_schema();
    add("lorvex_style", "Print persisted coding-style samples from the index. Mirrors `lorvex style --stdout`.",
        std::move(p), {}, &handle_style);
  }
  {
    Json p = Json::object();
    // The flag that makes this tool write a file. Whether a tool may write is published per tool
    // and not per call, so server.cpp lists lorvex_gaps among the mutating ones even though a
    // plain call only reports.
    p["draft"] = flag_property("Write proposed subsystem blocks to .lorvex/subsystems.draft.toml (default false)");
    p["root"] = root_property_schema();
    add("lorvex_gaps",
        "Report missing authored-meaning inputs as an agent work queue. Mirrors `lorvex gaps`. `draft:true` writes "
        "proposed lorvex.toml subsystem blocks to .lorvex/subsystems.draft.toml.",
        std::move(p), {}, &handle_gaps);
  }
  {
    Json p = Json::object();
    p["file"] = text_property("LORVEX file to validate (default <root>/LORVEX.md)");
    p["strict"] = flag_property("Enable strict validation (default false)");
    p["root"] = root_property_schema();
    add("lorvex_validate",
        "Validate a LORVEX file against the codebase. Mirrors `lorvex validate`. `strict:true` enables stricter "
        "checks.",
        std::move(p), {}, &handle_validate);
  }
  {
    Json p = Json::object();
    // None of these is required. By the note in refresh.hpp a full refresh equals this tool run
    // with no arguments, so a change to what an absent argument means also changes the refresh
    // that precedes other tools.
    p["name"] = text_property("Override the project name");
    p["purpose"] = text_property("Override the project purpose/one-liner");
    p["format"] = text_property("Output format (default \"md\")");
    p["output"] = text_property("LORVEX output path (default <root>/LORVEX.md)");
    p["chat"] = flag_property("Also emit the chat bundle (LORVEX + protocol) to stdout (default false)");
    p["root"] = root_property_schema();
    add("lorvex_generate",
        "Generate the lorvex index and LORVEX.md for a codebase (writes <root>/LORVEX.md and <root>/.lorvex/). Mirrors "
        "`lorvex generate`. Run this first if no index exists, or to refresh a stale one.",
        std::move(p), {}, &handle_generate);
  }
  {
    Json p = Json::object();
    p["file"] =
        text_property("File path to print raw; absolute paths and paths outside root are permitted (audited, DEC-16)");
    p["root"] = root_property_schema();
    add("lorvex_override_cat",
        "Print a raw file to stdout and audit non-auto-allowed reads (escape hatch). Reads any file the server's OS "
        "user can read, including absolute paths outside the workspace (DEC-16) \xE2\x80\x94"
        " hosts should weigh that reach when auto-approving. Mirrors `lorvex override cat <file>`.",
        std::move(p), {"file"}, &handle_override_cat);
  }
  // Returned by value and built anew on each call. build_mcp_server relies on that, as it moves
  // the schemas out of the list while walking it.
  return tools;
}

}  // namespace lorvex::mcp
