// `lorvex concat <paths>...`: the full text of several files, each under a
// header line, for a chat; with --skeleton, Rust, JavaScript/TypeScript and
// Python bodies are cut down to one marker line each.
#include <algorithm>

#include "commands/rendering_cmds.hpp"
#include "core/utf8.hpp"
#include "output/rendered_output.hpp"
#include "query/common.hpp"
#include "varn_ast/facts.hpp"

namespace lorvex {
namespace {

using namespace query;

std::size_t count_char(std::string_view s, char c) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), c)); }

// Selects which lines count as a body's header and how the starting depth is found.
enum class HeaderRule { Rust, Script };

// Works line by line: headers and lines outside bodies are copied, and lines inside are counted
// until the depth falls to 0. A Rust function of "fn f() {", two statements and "}" becomes the
// header, "// ... [2 lines omitted]" and the closing line.
std::string skeleton_by_braces(std::string_view text, HeaderRule rule) {
  std::string out;
  bool in_body = false;
  long long depth = 0;
  std::size_t omitted = 0;
  for (auto line : split_lines(text)) {
    if (!in_body) {
      out.append(line).push_back('\n');
      auto t = core::trim_unicode_whitespace(line);
      bool header = false;
      if (rule == HeaderRule::Rust) {
        header = (t.starts_with("fn ") || t.find(" fn ") != std::string_view::npos) && t.ends_with("{");
        // A Rust header must end in "{", so its body starts exactly one level deep.
        depth = 1;
      } else {
        // Any line ending in "{" qualifies, whatever statement it opens, unless it starts as an
        // import or an exported type or interface.
        header = (t.starts_with("function ") || t.starts_with("class ") || t.find("=> {") != std::string_view::npos ||
                  t.ends_with("{")) &&
                 !(t.starts_with("import ") || t.starts_with("export type") || t.starts_with("export interface"));
        // The net count keeps one-line bodies out: "function f() { return 1; }" gives 1 - 1 = 0
        // and is copied with no body opened.
        depth = static_cast<long long>(count_char(line, '{')) - static_cast<long long>(count_char(line, '}'));
      }
      if (header && depth > 0) {
        in_body = true;
        omitted = 0;
      }
      continue;
    }
    // Nested blocks raise and lower the depth together, so only the brace matching the header
    // brings it to 0. A line such as "} else {" nets 0 and is counted as omitted.
    depth += static_cast<long long>(count_char(line, '{')) - static_cast<long long>(count_char(line, '}'));
    if (depth > 0) {
      ++omitted;
      continue;
    }
    // An empty body gets no marker, and the closing line is copied whole either way.
    if (omitted > 0) out += "    // ... [" + std::to_string(omitted) + " lines omitted]\n";
    out.append(line).push_back('\n');
    in_body = false;
  }
  return out;
}

std::size_t space_indent(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// A body is every line indented deeper than its header, so a class collapses to one marker with
// its methods inside it. The first non-blank line at the header's indent or less ends the body and
// is itself copied.
std::string skeleton_by_indentation(std::string_view text) {
  std::string out;
  bool in_def = false;
  std::size_t def_indent = 0, body_indent = 4, omitted = 0;
  auto marker = [&] { out += std::string(body_indent, ' ') + "# ... [" + std::to_string(omitted) + " lines omitted]\n"; };
  for (auto line : split_lines(text)) {
    auto t = core::trim_unicode_whitespace(line);
    if (t.empty()) {
      // Blank lines inside a body are neither copied nor counted, and they do not end it.
      if (!in_def) out.append(line).push_back('\n');
      continue;
    }
    if (!in_def) {
      out.append(line).push_back('\n');
      if ((t.starts_with("def ") || t.starts_with("class ")) && t.ends_with(":")) {
        in_def = true;
        omitted = 0;
        def_indent = space_indent(line);
        // Places the marker one four-space step inside the header, whatever indent the body really
        // uses.
        body_indent = def_indent + 4;
      }
      continue;
    }
    if (space_indent(line) > def_indent) {
      ++omitted;
      continue;
    }
    if (omitted > 0) marker();
    out.append(line).push_back('\n');
    in_def = false;
  }
  // A body that runs to the end of the text has no later line to close it, so its marker is
  // written here.
  if (in_def && omitted > 0) marker();
  return out;
}

}  // namespace

// Matches the extension exactly and without a dot; a file of any other extension is returned in
// full.
std::string skeletonize_source(std::string_view text, std::string_view extension) {
  if (extension == "rs") return skeleton_by_braces(text, HeaderRule::Rust);
  if (extension == "js" || extension == "ts") return skeleton_by_braces(text, HeaderRule::Script);
  if (extension == "py") return skeleton_by_indentation(text);
  return std::string(text);
}

// Builds the whole document before delivering it, so one unreadable path fails the command with
// nothing emitted. Paths appear in the order given, and repeated ones are repeated.
core::Status run_concat(Output& out, const Root& base, const std::vector<std::string>& paths, bool skeleton, bool stdout_,
                        const std::optional<std::string>& output, const LiveAccess& access) {
  if (paths.empty()) return core::fail("No file paths provided");
  std::string document;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Each section already ends in a newline, so this one leaves a blank line before the next
    // header.
    if (i > 0) document += "\n";
    auto text = read_live_text(base.empty() ? Root(".") : base, paths[i], access);
    if (!text) return core::fail("Failed to read " + paths[i] + ": " + text.error().text());
    document += "==> " + display_path(paths[i]) + " <==\n";
    std::string body = skeleton ? skeletonize_source(*text, varn_ast::path_extension(paths[i])) : std::move(*text);
    // Tested before appending, so that the next header starts on its own line. An empty file has
    // no last character to test and gets a newline too.
    const bool needs_break = body.empty() || body.back() != '\n';
    document += body;
    if (needs_break) document += "\n";
  }
  std::optional<fs::path> file;
  if (output) file = fs::path(*output);
  CORE_TRY_ASSIGN(delivered, emit_rendered_output(out, document, chat_document_delivery(stdout_, file)));
  const std::string n = std::to_string(paths.size());
  chat_delivery_status(delivered, n + " files");
  return {};
}

}  // namespace lorvex
