/*
 * Holds the fixed texts that agents read and works out whether the running binary matches its
 * source tree. The brief joins the two: current_brief passes the commit and source path recorded
 * at build time to check_binary_currency, which asks git about the local main branch, and
 * brief_text appends the verdict to the protocol. The verdict is Current, Behind or Unknown, and
 * whatever keeps git from giving an answer ends as Unknown with a reason, not as an error. No
 * state is kept between calls, so each brief asks git again.
 */
#include "mcp/protocol.hpp"

#include <chrono>
#include <system_error>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "kavel_build_info.hpp"
#include "platform/git_command.hpp"

namespace lorvex::mcp {

namespace fs = std::filesystem;

namespace {

// Adjacent literals are joined into one string by the compiler, so line breaks exist only where \n
// is written and a piece that runs on needs its own space at the end. The escapes \xE2\x80\x94 are
// the UTF-8 bytes of an em dash. A hex escape takes in every hex digit that follows it, so keep a
// space after the last one: a letter from a to f there would be read as part of the escape.
constexpr std::string_view kInstructions =
    "This repository is mapped by lorvex. The lorvex_* MCP tools are the supported agent "
    "interface (DEC-11); the CLI is operator-gated and not the agent's path.\n"
    "Default path for every task:\n"
    "1. Call lorvex_context \"<task>\" to rank the relevant files.\n"
    "2. If the top-ranked file's purpose is clear and score is strong, open source directly.\n"
    "3. If the score is weak or the file purpose is unclear, call lorvex_cat <file> first "
    "to read the file card, then open source.\n"
    "When context alone is insufficient, escalate through the navigation ladder:\n"
    "- Orient \xE2\x80\x94 lorvex_summary (purpose, subsystems, hotspots), lorvex_tree "
    "(hierarchy)\n"
    "- Locate further \xE2\x80\x94 lorvex_find \"<concept>\", lorvex_where <symbol>\n"
    "- Assess \xE2\x80\x94 lorvex_region <file>, lorvex_inspect <file>\n"
    "- Focused structure \xE2\x80\x94 lorvex_preview, lorvex_analyze, lorvex_callers, "
    "lorvex_read <file> symbol:<name>\n"
    "- Cross-file flow \xE2\x80\x94 lorvex_trace <entry>, lorvex_path <from> <to>\n"
    "- Full source (last resort) \xE2\x80\x94 lorvex_cat <file> source:true, lorvex_concat "
    "<files>\n"
    "- After editing \xE2\x80\x94 lorvex_diff_impact <git-ref> (blast radius)\n"
    "Run lorvex_generate first if no index exists (or to refresh a stale one). Every "
    "repository tool requires an explicit absolute directory `root` on the HTTP hub; "
    "stdio defaults to its workspace. lorvex_brief needs no root. Call lorvex_brief for "
    "the full navigation protocol.";

// This is the long form that the instructions above refer to. It ends without a newline, and
// brief_text counts on that when it adds the next section. The tool names are plain text that the
// compiler cannot check, so renaming a tool means editing all three texts by hand.
constexpr std::string_view kProtocol =
    "# lorvex navigation protocol\n"
    "\n"
    "lorvex maps this codebase so you can navigate it without reading raw source first. "
    "Navigating THROUGH lorvex is the primary workflow: orient, localize, assess, and "
    "open full source only when a cheaper view cannot answer the question. Every tool "
    "requires an explicit absolute directory `root` on the HTTP hub, except lorvex_brief. "
    "Over stdio, root defaults to the server workspace.\n"
    "\n"
    "## The ladder \xE2\x80\x94 use the smallest view that answers the question\n"
    "\n"
    "1. Orient (project shape)\n"
    "   - lorvex_summary \xE2\x80\x94 purpose, subsystems, sizes, hotspots, doc coverage\n"
    "   - lorvex_tree \xE2\x80\x94 the subsystem hierarchy\n"
    "2. Locate (find the working set) \xE2\x80\x94 start any task here\n"
    "   - lorvex_context \"<task>\" \xE2\x80\x94 rank files by relevance to a task description\n"
    "   - lorvex_find \"<concept>\" \xE2\x80\x94 symbols matching a concept (vocabulary "
    "search)\n"
    "   - lorvex_search \"<concept>\" \xE2\x80\x94 prose/markdown docs (ADRs, design "
    "notes) ranked by concept\n"
    "   - lorvex_where <symbol> \xE2\x80\x94 every definition of a symbol\n"
    "3. Assess a file before opening it\n"
    "   - lorvex_region <file> \xE2\x80\x94 its subsystem, role, siblings, hotspot flag\n"
    "   - lorvex_cat <file> \xE2\x80\x94 the L2 card: exports, surface, evidence (no "
    "body)\n"
    "   - lorvex_inspect <file> \xE2\x80\x94 the full persisted analysis bundle\n"
    "4. Focused structure (still cheaper than full source)\n"
    "   - lorvex_preview <files> \xE2\x80\x94 signatures, types, docs (skeleton)\n"
    "   - lorvex_analyze <file> \xE2\x80\x94 intra-file DAG, roles, hotspots\n"
    "   - lorvex_callers <symbol> \xE2\x80\x94 who calls it (impact)\n"
    "   - lorvex_read <file> symbol:<name> \xE2\x80\x94 one symbol's live source\n"
    "5. Cross-file flow\n"
    "   - lorvex_trace <entry> \xE2\x80\x94 the dependency/execution spine from an entry "
    "point\n"
    "   - lorvex_path <from> <to> \xE2\x80\x94 shortest dependency path between two files\n"
    "6. Full source \xE2\x80\x94 LAST RESORT, only when the rungs above cannot answer\n"
    "   - lorvex_cat <file> source:true \xE2\x80\x94 card plus full source\n"
    "   - lorvex_concat <files> \xE2\x80\x94 several files concatenated\n"
    "7. After you edit\n"
    "   - lorvex_diff_impact <git-ref> \xE2\x80\x94 call-graph blast radius of your change\n"
    "\n"
    "## Discipline\n"
    "\n"
    "- Begin every task with lorvex_summary, then lorvex_context \"<task>\". State the "
    "2-5 file working set and why it suffices before reading any source.\n"
    "- Prefer the cheapest rung that answers the question. If you skip rungs or read "
    "a file outside the working set, say why a cheaper lorvex view was insufficient.\n"
    "- If a tool reports no index (\"run lorvex generate\"), call lorvex_generate first; "
    "re-run it when the map is stale. Artifacts are gitignored and regenerated on demand.\n"
    "- lorvex output is computed fact or transported authored meaning; inference is labeled "
    "as proposals \xE2\x80\x94 trust the [authored]/[computed]/[proposed] labels.";

// The BEGIN and END lines are HTML comments, which rendered Markdown does not show, and they mark
// where the block starts and stops in a file it is pasted into. Unlike the protocol, this text
// ends with a newline, so it can be printed as it is.
constexpr std::string_view kSnippet =
    "<!-- BEGIN LORVEX NAVIGATION LADDER -->\n"
    "Use lorvex as the first navigation surface for this repo.\n"
    "\n"
    "At the start of a task:\n"
    "1. If the index is missing or stale, call `lorvex_generate`.\n"
    "2. Call `lorvex_summary` to orient to the project.\n"
    "3. Call `lorvex_context` with the concrete task and name a 2-5 file working set "
    "before opening source.\n"
    "\n"
    "Default path:\n"
    "- Strong `lorvex_context` hit: open the relevant source or use raw tools as needed.\n"
    "- Uncertain hit: use `lorvex_cat` on the top candidates before opening source.\n"
    "- Exact symbol or literal text: use `lorvex_where`, `lorvex_find`, or raw grep freely.\n"
    "\n"
    "Escalate only when needed:\n"
    "- `lorvex_region`, `lorvex_cat`, and `lorvex_inspect` assess a file before full "
    "source.\n"
    "- `lorvex_read`, `lorvex_callers`, `lorvex_trace`, and `lorvex_path` answer focused "
    "symbol/flow questions.\n"
    "- Full source is the last rung, used when cheaper lorvex views cannot answer.\n"
    "- After edits, run `lorvex_diff_impact` to inspect call-graph blast radius.\n"
    "\n"
    "Lorvex complements raw filesystem tools; it does not replace or forbid them.\n"
    "<!-- END LORVEX NAVIGATION LADDER -->\n";

// Each git question of the currency check is bounded: a wedged repository
// (a lock, a network file system) must not hold up the brief.
constexpr std::chrono::seconds kGitTimeout{20};

// Builds each Unknown verdict, so that a reason is always given. The tip is passed only once main
// has been read; the count stays 0 and the remedy stays empty.
BinaryCurrency unknown(std::string_view build, std::string reason, std::optional<std::string> tip = std::nullopt) {
  BinaryCurrency c;
  c.status = BinaryCurrency::Status::Unknown;
  c.build_commit = std::string(build);
  c.reason = std::move(reason);
  c.main_tip = std::move(tip);
  return c;
}

// Only composes the command as text for the reader; nothing here runs it. It configures and builds
// in a build-reinstall folder inside the source tree, then installs the one program. The && links
// stop at the first step that fails, so a broken build does not replace the installed binary. The
// shell that runs the line expands the ~.
std::string reinstall_command(const fs::path& source) {
  const std::string s = source.string();
  return "cmake -S " + s + " -B " + s + "/build-reinstall -G Ninja && cmake --build " + s +
         "/build-reinstall --target lorvex && install -D " + s + "/build-reinstall/lorvex/src/lorvex ~/.local/bin/lorvex";
}

}  // namespace

// These three return views of constants, which stay valid for the whole run, so callers may keep
// them without copying.
std::string_view server_instructions() { return kInstructions; }
std::string_view navigation_protocol() { return kProtocol; }
std::string_view navigation_ladder_snippet() { return kSnippet; }

std::string_view build_commit() { return KAVEL_BUILD_COMMIT; }
std::string_view build_source_path() { return KAVEL_BUILD_SOURCE_DIR; }
// A build from commit abc123 reports 0.6.0+abc123; with an empty commit only "0.6.0+" remains.
std::string server_version() { return "0.6.0+" + std::string(build_commit()); }

std::optional<std::string> git_output(const fs::path& dir, const std::vector<std::string>& args) {
  platform::CommandSpec spec = platform::git_command();
  // -C has to stand before the subcommand, because git reads its global options there. Both
  // insertions go at the end, which keeps whatever arguments git_command had already set in front.
  spec.args.insert(spec.args.end(), {"-C", dir.string()});
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.timeout = kGitTimeout;
  auto run = platform::run_git(std::move(spec));
  // A failed run and an empty answer give the same empty result, so callers cannot tell them
  // apart. A command that succeeds silently therefore cannot be asked through this function.
  if (!run.succeeded()) return std::nullopt;
  // Invalid bytes are replaced before trimming, so the text can go into a reply as valid UTF-8.
  // The string is copied within the same expression, while the repaired temporary that trim works
  // on still exists. An output of "abc" and a newline becomes "abc".
  std::string text(core::trim(core::replace_invalid_utf8(run.out)));
  if (text.empty()) return std::nullopt;
  return text;
}

// The checks run from cheap to costly, and each relies on those before it: a known commit, a
// reachable folder, a readable main, equality, ancestry and last the count. The first one that
// fails decides the reason given.
BinaryCurrency check_binary_currency(const fs::path& source, std::string_view build) {
  // Both an empty commit and the literal word "unknown" mean that no commit was recorded, and
  // neither could be compared with a hash.
  if (build.empty() || build == "unknown")
    return unknown(build, "the source commit was not available when this binary was built");
  std::error_code ec;
  // The overload with an error code reports a failed lookup as false instead of throwing, so an
  // unreadable or vanished path also ends as Unknown.
  if (source.empty() || !fs::is_directory(source, ec))
    return unknown(build, "the source path this binary was built from is unreachable: " + source.string());
  // The full ref name picks the local branch, so a tag or a remote branch that is also called main
  // cannot be taken for it. The later steps use the hash read here, so they agree with each other
  // even if main moves meanwhile.
  auto tip = git_output(source, {"rev-parse", "refs/heads/main"});
  if (!tip)
    return unknown(build, "the source path this binary was built from is not a readable git repository with a main "
                          "branch: " + source.string());
  // This compares text, and rev-parse prints the full hash, so the build commit has to be recorded
  // in full as well to count as current.
  if (*tip == build) {
    BinaryCurrency c;
    c.status = BinaryCurrency::Status::Current;
    c.build_commit = std::string(build);
    c.main_tip = tip;
    return c;
  }
  platform::CommandSpec ancestor = platform::git_command();
  // merge-base --is-ancestor answers through its exit status and prints nothing, so git_output
  // would report none even for a yes. That is why this command is put together and run by hand,
  // with the same time limit.
  ancestor.args.insert(ancestor.args.end(), {"-C", source.string(), "merge-base", "--is-ancestor", std::string(build), *tip});
  ancestor.timeout = kGitTimeout;
  // A "no" and a git failure both land here. A binary built from a side branch that never reached
  // main is one such case: it is not simply behind, so no count or remedy is offered.
  if (!platform::run_git(std::move(ancestor)).succeeded())
    return unknown(build, "the commit this binary was built from is not an ancestor of the source main tip", tip);
  // The range build..tip holds the commits reachable from the tip but not from the build. With a
  // history of A, B, C and a binary built from A, the count is 2. Commits that came in through
  // merges are counted too.
  auto counted = git_output(source, {"rev-list", "--count", std::string(build) + ".." + *tip});
  auto count = counted ? core::parse_plus_u32(*counted) : std::nullopt;
  // A failed git run and an answer that does not parse as a number are treated alike. The tip is
  // still passed on, because it was read successfully.
  if (!count)
    return unknown(build, "git could not count the commits between the build commit and the source main tip", tip);
  BinaryCurrency c;
  c.status = BinaryCurrency::Status::Behind;
  c.build_commit = std::string(build);
  c.main_tip = tip;
  c.commit_count = *count;
  // Replacing the file does not change a process that is already running, so the remedy names the
  // restart as well.
  c.remedy = reinstall_command(source) + ", then restart the lorvex hub";
  return c;
}

// Turns a verdict into text without asking git, so it gives the same result for the same input.
// Each case reads only the fields that its status fills in.
std::string brief_text(const BinaryCurrency& c) {
  std::string text(kProtocol);
  // The protocol ends without a newline, so the first \n closes its last line and the second makes
  // the blank line before the heading.
  text += "\n\n## Binary currency\n\n";
  switch (c.status) {
    case BinaryCurrency::Status::Current:
      text += "This binary is current: it was built from " + c.build_commit + ", which is the source `main` tip.";
      break;
    case BinaryCurrency::Status::Behind:
      // check_binary_currency sets the tip whenever it reports Behind; value_or covers a record
      // filled in elsewhere without one. A count of 3 reads as "BEHIND its source by 3 commit(s)".
      text += "**This binary is BEHIND its source by " + std::to_string(c.commit_count) +
              " commit(s).** It was built from " + c.build_commit + "; the source `main` tip is now " +
              c.main_tip.value_or("") +
              ". Fixes that landed in those commits are NOT in the process answering you right now, and a resident "
              "hub keeps serving this build until it is replaced and restarted. To bring it current: `" +
              c.remedy + "`.";
      break;
    case BinaryCurrency::Status::Unknown:
      // Only the reason is printed. A tip that was read, as when the build is not an ancestor of
      // main, stays in the record but not in the text.
      text += "Unknown \xE2\x80\x94 this binary cannot prove whether it is current: " + c.reason +
              ". No remedy is claimed.";
      break;
  }
  return text;
}

// The build commit and path are fixed in the binary, while main is read on each call. A
// long-running hub therefore starts to report Behind as soon as main moves on, without a restart.
std::string current_brief() {
  return brief_text(check_binary_currency(fs::path(std::string(build_source_path())), build_commit()));
}

// Writes the same constant that the MCP tool returns, so the command line and the tool hand out
// identical text.
void run_install_protocol(Output& out) { out.raw(kSnippet); }

}  // namespace lorvex::mcp
