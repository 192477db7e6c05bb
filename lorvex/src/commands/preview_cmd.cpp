// `lorvex preview <paths>...`: a compact, signature-level picture of source
// files without their bodies (what the file is, its shape, its public types,
// functions and constants, the modules it calls into and its module doc),
// from the syntax facts of the live files.
#include <algorithm>
#include <set>

#include "commands/rendering_cmds.hpp"
#include "output/rendered_output.hpp"
#include "query/common.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/taxonomy.hpp"
#include "varn_ast/text.hpp"

namespace lorvex {
namespace {

using namespace query;

bool is_public(varn_ast::DefinitionVisibility v) { return v == varn_ast::DefinitionVisibility::Public; }

std::string_view type_kind_name(varn_ast::TypeKind kind) {
  // A kind without a case here leaves the switch and is named "protocol".
  switch (kind) {
    case varn_ast::TypeKind::Struct: return "struct";
    case varn_ast::TypeKind::Class: return "class";
    case varn_ast::TypeKind::Enum: return "enum";
    case varn_ast::TypeKind::Interface: return "interface";
    case varn_ast::TypeKind::Trait: return "trait";
    case varn_ast::TypeKind::TypeAlias: return "type";
  }
  return "protocol";
}

// Lines split at "\n" (a "\r" before it dropped), empty lines kept, no line
// after a final line break.
std::vector<std::string_view> doc_lines(std::string_view text) { return split_lines(text); }

// Decodes the first code point instead of testing one byte, so capitals outside ASCII count too.
// The empty check comes first because decoding needs at least one byte.
bool starts_upper(std::string_view s) {
  std::size_t pos = 0;
  return !s.empty() && varn_ast::is_uppercase(varn_ast::decode_utf8(s, pos));
}

// Up to five parameters are shown in full. A longer list keeps the first four and counts the rest:
// seven parameters give four names and "...+3". The count is therefore at least 2, since a list of
// five is never cut.
std::string parameter_list(const std::vector<varn_ast::Parameter>& params) {
  std::vector<std::string> shown;
  for (const auto& p : params) {
    std::string name = p.name.value_or("_");
    // Kind 0 prints the bare name even when a type text exists; other kinds print it bare only
    // when the type is unknown.
    if (p.kind == 0 || !p.type_text) shown.push_back(name);
    else shown.push_back(name + ": " + *p.type_text);
  }
  if (shown.size() <= 5) return join(shown, ", ");
  std::vector<std::string> first(shown.begin(), shown.begin() + 4);
  return join(first, ", ") + ", ...+" + std::to_string(shown.size() - 4);
}

// The first link with this target name wins. The result points into `links`, so it is valid only
// while that vector lives unchanged; null means no such link.
const varn_ast::DocLink* doc_named(const std::vector<varn_ast::DocLink>& links, std::string_view name) {
  for (const auto& l : links)
    if (l.target && *l.target == name) return &l;
  return nullptr;
}

}  // namespace

void render_doc_first_line(std::string& document, std::string_view doc) {
  auto lines = doc_lines(doc);
  // Only the first line counts: a doc that opens with a blank line adds nothing, even when text
  // follows.
  if (lines.empty() || lines.front().empty()) return;
  document += "  > " + std::string(lines.front()) + "\n";
}

// Builds the Markdown blocks in a fixed order: semantic, shape, types, functions, constants,
// dependencies, module doc. A block with nothing to show is left out together with its heading.
// `text` supplies the source and `path` is passed along to the fact extractors. With `expand`,
// non-public definitions, type members and doc lines appear and the list limits rise.
std::string render_preview(std::string_view path, std::string_view text, bool expand, const Root& root) {
  const std::string extension = varn_ast::path_extension(path);
  const auto functions = varn_ast::file_function_defs(path, text);
  const auto types = varn_ast::file_type_defs(path, text);
  const auto calls = varn_ast::file_call_sites(path, text);
  const auto statics = varn_ast::file_static_defs(path, text);
  const auto links = varn_ast::link_doc_comments(path, text, functions, types, statics);
  const auto context = varn_ast::file_context_facts(path, text, extension);
  const auto taxonomy = varn_ast::load_project_taxonomy(root);
  const auto integrations = varn_ast::detect_integrations(taxonomy, path, text, context);

  std::string s;
  std::vector<std::string> semantic;
  // Adds one labelled group to `semantic` and skips empty ones, so the order of the calls below is
  // the order in the output. Roles "a" and "b" become "Role: a, b", and the groups are then joined
  // with " | ".
  auto label_part = [&](std::string_view title, const std::vector<std::string>& labels) {
    if (!labels.empty()) semantic.push_back(std::string(title) + ": " + join(labels, ", "));
  };
  label_part("Role", integrations.roles);
  label_part("Coupling", integrations.coupling);
  label_part("Behavior", integrations.behaviors);
  label_part("Surface", integrations.surfaces);
  if (!semantic.empty()) s += "**Semantic:** " + join(semantic, " | ") + "\n\n";

  // These counts cover all definitions, private ones included, so they can exceed what the lists
  // below show without `expand`. Five functions, two of them public, give "5 fn (2 pub, 3 priv)".
  // The condition ensures that at least one part is pushed before the line is written.
  if (!functions.empty() || !types.empty() || !calls.sites.empty()) {
    std::vector<std::string> shape;
    const auto pub_fns = static_cast<std::size_t>(
        std::count_if(functions.begin(), functions.end(), [](const auto& f) { return is_public(f.visibility); }));
    const auto pub_types = static_cast<std::size_t>(
        std::count_if(types.begin(), types.end(), [](const auto& t) { return is_public(t.visibility); }));
    if (!functions.empty())
      shape.push_back(std::to_string(functions.size()) + " fn (" + std::to_string(pub_fns) + " pub, " +
                      std::to_string(functions.size() - pub_fns) + " priv)");
    if (!types.empty()) shape.push_back(std::to_string(types.size()) + " types (" + std::to_string(pub_types) + " pub)");
    if (!calls.sites.empty()) shape.push_back(std::to_string(calls.sites.size()) + " calls");
    s += "**Shape:** " + join(shape, ", ") + "\n\n";
  }

  // Entries are gathered here first, so that a heading is written only when something passes the
  // visibility filter. The same buffer serves functions and constants and must be cleared before
  // each.
  std::string section;
  for (const auto& t : types) {
    if (!expand && !is_public(t.visibility)) continue;
    section += "- `" + std::string(is_public(t.visibility) ? "pub " : "") + std::string(type_kind_name(t.kind)) + " " +
               t.name + "`";
    std::vector<std::string> counts;
    // Zero counts are dropped, and the brackets go too when both are zero.
    if (t.field_count != 0) counts.push_back(std::to_string(t.field_count) + " fields");
    if (t.method_count != 0) counts.push_back(std::to_string(t.method_count) + " methods");
    if (!counts.empty()) section += " (" + join(counts, ", ") + ")";
    section += "\n";
    if (expand) {
      for (const auto& m : t.members)
        section += "  - `" + m.name.value_or("_") + ": " + m.type_text.value_or("?") + "`\n";
      if (const auto* doc = doc_named(links, t.name)) render_doc_first_line(section, doc->text);
    }
  }
  if (!section.empty()) s += "### Types\n\n" + section + "\n";

  section.clear();
  for (const auto& f : functions) {
    if (!expand && !is_public(f.visibility)) continue;
    section += "- `" + std::string(is_public(f.visibility) ? "pub " : "") + "fn " +
               (f.owning_type ? *f.owning_type + "::" : std::string()) + f.name + "(" + parameter_list(f.parameters) +
               ")" + (f.return_type ? " -> " + f.return_type->text : std::string()) + "`";
    // Complexity is shown only from 10 upwards, so that simple functions stay uncluttered.
    if (f.cognitive_complexity >= 10) section += " *cc=" + std::to_string(f.cognitive_complexity) + "*";
    section += "\n";
    if (expand)
      if (const auto* doc = doc_named(links, f.name)) render_doc_first_line(section, doc->text);
  }
  if (!section.empty()) s += "### Functions\n\n" + section + "\n";

  section.clear();
  for (const auto& st : statics) {
    if (!expand && !is_public(st.visibility)) continue;
    static constexpr std::array<std::string_view, 4> kValue{" (string)", " (numeric)", " (collection)", ""};
    // The index is capped at 3, the empty suffix, so a larger value kind prints no suffix instead
    // of reading past the array.
    section += "- `" + std::string(st.const_only ? "const" : "static") + " " + st.name + "`" +
               std::string(kValue[std::min<std::size_t>(st.value_kind, 3)]) + "\n";
  }
  if (!section.empty()) s += "### Constants/Statics\n\n" + section + "\n";

  // The set removes repeated receivers and sorts them, so the list does not depend on the order of
  // the calls in the file.
  std::set<std::string> receivers;
  for (const auto& c : calls.sites) {
    if (!c.qualified || !c.receiver) continue;
    const std::string& r = *c.receiver;
    // Receivers that start with a capital are skipped, as are the self names. The next test then
    // keeps only names with a "::" or "." in them: "fs" is dropped, "std::fs" stays, and
    // "Config::load" has already gone because of its capital.
    if (r.empty() || starts_upper(r) || r == "self" || r == "Self") continue;
    if (r.find("::") == std::string::npos && r.find('.') == std::string::npos) continue;
    receivers.insert(r);
  }
  if (!receivers.empty()) {
    // With 11 receivers and no `expand`, eight are listed and the last line says "...3 more".
    const std::size_t limit = expand ? 20 : 8;
    s += "### Key Dependencies (calls into)\n\n";
    std::size_t listed = 0;
    for (const auto& r : receivers) {
      if (listed == limit) break;
      s += "- `" + r + "`\n";
      ++listed;
    }
    if (receivers.size() > limit) s += "- *..." + std::to_string(receivers.size() - limit) + " more*\n";
    s += "\n";
  }

  for (const auto& l : links) {
    // Only the first link of this kind is rendered; the break at the end of the body stops the
    // loop after it.
    if (l.target_kind != 3) continue;
    const std::size_t limit = expand ? 10 : 3;
    auto lines = doc_lines(l.text);
    s += "### Module Doc\n\n";
    // Lines are quoted up to the limit, so a five-line doc without `expand` shows three and then
    // "...2 more lines".
    for (std::size_t i = 0; i < lines.size() && i < limit; ++i) s += "> " + std::string(lines[i]) + "\n";
    if (lines.size() > limit) s += "> *..." + std::to_string(lines.size() - limit) + " more lines*\n";
    s += "\n";
    break;
  }
  return s;
}

// The whole document is built in memory before it is delivered. A file that cannot be read
// therefore ends the command with an error, and nothing of the files before it is emitted.
core::Status run_preview(Output& out, const Root& base, const std::vector<std::string>& paths, bool expand, const Root& root, bool stdout_,
                         const std::optional<std::string>& output, const LiveAccess& access) {
  if (paths.empty()) return core::fail("No file paths provided");
  std::string document;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) document += "\n";
    // A relative path is the caller's, from its base folder; the root only
    // decides where a caller other than the operator may read.
    std::error_code ec;
    const fs::path given = from_base(base, paths[i]);
    fs::path where = fs::absolute(given, ec);
    // When no absolute path can be formed, the path joined to the base is used as it is, and the
    // read below decides the outcome.
    if (ec) where = given;
    auto text = read_live_text(root, where, access);
    if (!text) return core::fail("Failed to read " + paths[i] + ": " + text.error().text());
    // The heading and the renderer get the path as the caller wrote it; the absolute form serves
    // only for reading.
    document += "## " + display_path(paths[i]) + "\n\n";
    document += render_preview(paths[i], *text, expand, root);
  }
  std::optional<fs::path> file;
  if (output) file = fs::path(*output);
  CORE_TRY_ASSIGN(delivered, emit_rendered_output(out, document, chat_document_delivery(stdout_, file)));
  const std::string n = std::to_string(paths.size());
  chat_delivery_status(delivered, "preview of " + n + " files");
  return {};
}

}  // namespace lorvex
