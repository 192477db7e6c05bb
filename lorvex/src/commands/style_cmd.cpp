// `lorvex style`: the style samples generate stored in the index, as one
// document asking its reader to write a conventions.md, the excerpts grouped
// by language and idiom.
#include <map>

#include "commands/rendering_cmds.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/location.hpp"
#include "output/rendered_output.hpp"
#include "query/common.hpp"

namespace lorvex {
namespace {

using namespace query;

// Reads the stored style index and turns it into one Markdown document: a fixed instruction
// header, then the excerpts under language, category and file headings. The builder returns only
// text or an error, and the command then hands that text to the clipboard, a file or standard
// output and reports where it went. The two halves share the form of the file heading, since the
// number of files in the report is counted from the finished text.
constexpr std::string_view kNoStyle =
    "No style index found or style index is empty \xE2\x80\x94 run lorvex generate and ensure GEN-06 completed "
    "successfully";

constexpr std::string_view kHeader =
    "# Conventions Template\n"
    "\n"
    "Use this repository style index before writing or editing code.\n"
    "\n"
    "> Analyze the code style samples below and produce a `conventions.md` file covering:\n"
    "> 1. **Error handling** \xE2\x80\x94 how errors are represented and propagated\n"
    "> 2. **State management** \xE2\x80\x94 how mutable state is managed (structs, globals, channels, etc.)\n"
    "> 3. **Naming conventions** \xE2\x80\x94 casing for functions, types, variables, modules\n"
    "> 4. **Import organization** \xE2\x80\x94 grouping and ordering of imports/use statements\n"
    "> 5. **Module structure** \xE2\x80\x94 how files are laid out (public API at top/bottom, helpers, etc.)\n"
    "> 6. **Test conventions** \xE2\x80\x94 test file placement, naming patterns, assertion style\n"
    "\n"
    "---\n"
    "\n"
    "# Style Sample\n";

// Returns a view of a string literal, not of the argument, so the result stays valid after the
// language string is gone. An unlisted language gives an empty tag, which opens a plain fence.
std::string_view fence_tag(std::string_view language) {
  for (std::string_view known : {"rust", "go", "python", "typescript", "javascript", "swift"})
    if (language == known) return known;
  if (language == "cpp" || language == "c++") return "cpp";
  return "";
}

// Counts matches that do not overlap, going on after the end of each one. The needle must not be
// empty, because the search position would then never move and the loop would not end.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

}  // namespace

core::Result<std::string> build_style_template(const Root& root) {
  const fs::path file = index_dir(root) / "style.json";
  auto text = read_text(file);
  // An unreadable file, invalid UTF-8 and, further down, an index without entries share one
  // message; a file that is text but does not parse gets its own, with the parser's reason.
  if (!text || !core::is_valid_utf8(*text)) return core::fail(std::string(kNoStyle));
  auto style = core::parse_json_as<StyleIndex>(*text);
  if (!style) return core::fail("Could not parse " + file.string() + ": " + style.error().message + std::string(kRunGenerate));
  if (style->entries.empty()) return core::fail(std::string(kNoStyle));
  std::string s(kHeader);
  s += "\nGenerated: " + style->generated_at + "\n";
  // Ordered maps sort languages and categories by name, so the same index gives the same document.
  // Within a category the entries keep their stored order. The pointers refer to style->entries,
  // which must not change until the text is built.
  std::map<std::string, std::map<std::string, std::vector<const StyleExcerpt*>>> grouped;
  for (const auto& e : style->entries) grouped[e.language][e.idiom_category].push_back(&e);
  for (const auto& [language, categories] : grouped) {
    s += "\n## " + language + "\n";
    for (const auto& [category, entries] : categories) {
      s += "\n### " + category + "\n";
      for (const auto* e : entries) {
        // run_style looks for the newline, four hashes and space written here to count files, so a
        // change to this heading has to be made there too.
        s += "\n#### " + e->file + "\n\n```" + std::string(fence_tag(e->language)) + "\n";
        s += join(e->excerpts, "\n") + "\n```\n";
      }
    }
  }
  return s;
}

core::Status run_style(Output& out, const Root& root, bool stdout_, const std::optional<std::string>& output) {
  CORE_TRY_ASSIGN(document, build_style_template(root));
  const std::size_t n = count_occurrences(document, "\n#### ");
  std::optional<fs::path> file;
  if (output) file = fs::path(*output);
  // Nothing is reported until the delivery has succeeded; an error returned here ends the command
  // without a status line.
  CORE_TRY_ASSIGN(delivered, emit_rendered_output(out, document, chat_document_delivery(stdout_, file)));
  const std::string count = std::to_string(n);
  // A clipboard failure does not end the report: the line below still tells where the document
  // went instead. Of the outcomes only the first that holds is named, in the order copied,
  // written, printed.
  if (delivered.clipboard_error) rendered_status("! Clipboard unavailable: " + *delivered.clipboard_error);
  if (delivered.copied) rendered_status("* Style sample: " + count + " files copied to clipboard");
  else if (delivered.written_to)
    rendered_status("* Style sample: " + count + " files written to " + display_path(*delivered.written_to));
  else if (delivered.printed) rendered_status("* Style sample: " + count + " files written to stdout");
  return {};
}

}  // namespace lorvex
