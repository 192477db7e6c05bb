// Routes a parsed command to its query operation.
#include <charconv>

#include "commands/rendering_cmds.hpp"
#include "query/common.hpp"

namespace lorvex {

// Tests the command word against each name in turn and hands the parsed options to the matching
// run function. Text options without a value become an empty string or the default written here,
// while optional ones are passed on as absent. `root` comes from the command and is "." by
// default; `base` is where relative file names start.
std::optional<core::Status> dispatch_query(const cli::ParsedCommand& c, bool operator_caller, Output& out,
                                           const Root& base) {
  const Root root = c.value_or("root", ".");
  // An output file the caller named starts from the base folder as well.
  const auto output = [&]() -> std::optional<std::string> {
    // An absent option stays absent, so the command can tell "no output file" from a named one.
    // Being a lambda, this runs only for the commands that take an output file.
    auto v = c.value("output");
    if (v) v = query::from_base(base, *v).string();
    return v;
  };
  const std::string& w = c.word;
  if (w == "summary") return run_summary(out, root);
  if (w == "cat") return run_cat(out, root, c.value("file"), c.value("region"), c.value("symbol"), c.flag("source"),
                   operator_caller);
  if (w == "tree") {
    std::string text = c.value_or("depth", "1");
    unsigned depth = 1;
    // The result of the parse is not looked at, because `depth` keeps its value of 1 when the text
    // has no leading digits or the number does not fit. "3x" gives 3.
    std::from_chars(text.data(), text.data() + text.size(), depth);
    // The cap must come before the narrowing: 300 becomes 255, whereas a direct cast to eight bits
    // would turn it into 44.
    return run_tree(out, root, static_cast<std::uint8_t>(std::min(depth, 255u)));
  }
  if (w == "callers")
    return run_callers(out, root, c.value_or("symbol", ""), c.value_or("depth", "1"), c.value("file"), c.flag("lsp"));
  if (w == "diff-impact") return run_diff_impact(out, root, c.value_or("git_ref", ""));
  if (w == "path") return run_path(out, root, c.value_or("from", ""), c.value_or("to", ""));
  if (w == "where") return run_where(out, root, c.value_or("symbol", ""), c.value("file"));
  if (w == "inspect") return run_inspect(out, root, c.value_or("file", ""));
  if (w == "trace") return run_trace(out, root, c.value_or("entry", ""), c.value_or("mode", "dependency"));
  if (w == "context") return run_context(out, root, c.value_or("task", ""));
  if (w == "find") return run_find(out, root, c.value_or("query", ""));
  if (w == "search") return run_search(out, root, c.value_or("query", ""));
  if (w == "read") return run_read(out, root, c.value_or("file", ""), c.value_or("symbol", ""), operator_caller);
  if (w == "deps")
    return run_deps(out, root, base, c.value_or("file", "LORVEX.md"), c.value_or("format", "structured"), c.flag("mermaid"),
                    c.flag("check"));
  if (w == "validate") return run_validate(out, root, base, c.value_or("file", "LORVEX.md"), c.flag("strict"));
  if (w == "region") return run_region(out, root, c.value_or("file", ""));
  if (w == "grep") {
    // This flag switches on all four path classes, whatever the single flags say.
    const bool all = c.flag("include_all");
    GrepSwitches s;
    s.tests = all || c.flag("include_tests");
    s.vendor = all || c.flag("include_vendor");
    s.generated = all || c.flag("include_generated");
    s.config = all || c.flag("include_config");
    return run_grep(out, root, c.value_or("pattern", ""), s);
  }
  if (w == "docs") {
    DocsOptions o;
    o.undocumented = c.flag("undocumented");
    o.file = c.value("file");
    o.json = c.flag("json");
    o.lang = c.value("lang");
    o.check = c.flag("check");
    return run_docs(out, root, o);
  }
  if (w == "gaps") return run_gaps(out, root, c.flag("draft"));
  // Carries the operator flag and the command word to the live reads of analyze, concat and
  // preview.
  const query::LiveAccess access{operator_caller, w};
  if (w == "analyze") return run_analyze(out, base, c.value_or("file", ""), output(), c.flag("no_clipboard"), access);
  if (w == "concat") return run_concat(out, base, c.list("paths"), c.flag("skeleton"), c.flag("stdout"), output(), access);
  if (w == "preview")
    return run_preview(out, base, c.list("paths"), c.flag("expand"), root, c.flag("stdout"), output(), access);
  if (w == "style") return run_style(out, root, c.flag("stdout"), output());
  // Only the "cat" form of override is handled here; another subcommand falls through to the
  // nullopt below.
  if (w == "override" && c.sub == "cat") return run_override_cat(out, root, c.value_or("file", ""), operator_caller);
  return std::nullopt;
}

}  // namespace lorvex
