// Documentation comment blocks tied to definitions, and their digests.
#include <algorithm>
#include <set>

#include <core/fnv.hpp>

#include "extractors.hpp"
#include "lang_group.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

namespace {

DocLink make_link(const CommentBlock& block, const DefinitionEntry* target) {
  DocLink link;
  link.text = block.text;
  std::string_view text = block.text;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find('\n', start);
    auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto marker = doc_marker_for_line(piece)) link.markers.push_back(std::move(*marker));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  link.line = block.start_line;
  if (target) {
    link.target = target->name;
    link.target_kind = target->kind;
  }
  return link;
}

}  // namespace

std::optional<DocLink> attach_doc_block(const std::vector<DefinitionEntry>& definitions, std::uint64_t gap,
                                        bool python, const CommentBlock& block) {
  if (block.module_level) return make_link(block, nullptr);
  auto next_it = std::find_if(definitions.begin(), definitions.end(),
                              [&](const DefinitionEntry& e) { return e.start_line >= block.end_line; });
  const DefinitionEntry* next = next_it == definitions.end() ? nullptr : &*next_it;
  const DefinitionEntry* previous = next_it == definitions.begin() ? nullptr : &*(next_it - 1);
  bool next_far = !next || next->start_line > block.end_line + gap;
  bool previous_far = !previous || block.start_line > previous->end_line + gap;
  if (next_far && previous_far) return make_link(block, nullptr);
  if (python) {
    const DefinitionEntry* owner = nullptr;
    for (const auto& entry : definitions)
      if (entry.start_line < block.start_line) owner = &entry;
    if (!owner || block.start_line > owner->end_line + gap) return std::nullopt;
    return make_link(block, owner);
  }
  if (next_far) return std::nullopt;
  return make_link(block, next);
}

std::vector<DocLink> link_doc_comments(std::string_view path, std::string_view source,
                                       const std::vector<FunctionDef>& functions, const std::vector<TypeDef>& types,
                                       const std::vector<StaticDef>& statics) {
  std::string extension = path_extension(path);
  auto blocks = doc_comment_blocks(source, extension);
  std::vector<DefinitionEntry> entries;
  for (const auto& f : functions) entries.push_back({f.name, f.location.start_line, f.location.end_line, 0});
  for (const auto& t : types) entries.push_back({t.name, t.location.start_line, t.location.end_line, 1});
  for (const auto& s : statics) entries.push_back({s.name, s.location.start_line, s.location.end_line, 2});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const DefinitionEntry& a, const DefinitionEntry& b) { return a.start_line < b.start_line; });
  bool python = extension == "py";
  std::uint64_t gap = is_cpp_extension(extension) ? 4 : 5;
  std::vector<DocLink> links;
  for (const auto& block : blocks)
    if (auto link = attach_doc_block(entries, gap, python, block)) links.push_back(std::move(*link));
  return links;
}

std::optional<std::string> module_doc_comment(std::string_view path, std::string_view source) {
  std::string extension = path_extension(path);
  auto blocks = doc_comment_blocks(source, extension);
  for (const auto& block : blocks)
    if (extension == "py" || block.module_level) return block.text;
  return std::nullopt;
}

std::vector<std::string> undocumented_public_names(const std::vector<FunctionDef>& functions,
                                                   const std::vector<TypeDef>& types,
                                                   const std::vector<StaticDef>& statics,
                                                   const std::vector<DocLink>& links) {
  std::set<std::string> documented;
  for (const auto& link : links)
    if (link.target) documented.insert(*link.target);
  std::vector<std::string> names;
  for (const auto& f : functions)
    if (f.visibility == DefinitionVisibility::Public && !f.metadata.contains("trait_impl") &&
        !documented.contains(f.name))
      names.push_back(f.name);
  for (const auto& t : types)
    if (t.visibility == DefinitionVisibility::Public && !documented.contains(t.name)) names.push_back(t.name);
  for (const auto& s : statics)
    if (s.visibility == DefinitionVisibility::Public && !documented.contains(s.name)) names.push_back(s.name);
  return names;
}

std::optional<DocLinkDigest> doc_link_digest(const DocLink& link) {
  if (!link.target) return std::nullopt;
  // ASCII text (nearly every comment) is lowered byte by byte below, as it
  // is read; other text is lowered as a whole first. Lowering an ASCII byte
  // of already lowered text changes nothing.
  std::string_view view = link.text;
  std::string lowered;
  if (!std::all_of(view.begin(), view.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    lowered = to_lower(link.text);
    view = lowered;
  }
  std::string normalized;
  normalized.reserve(view.size());
  std::uint64_t words = 0;
  std::size_t pos = 0;
  bool in_word = false;
  while (pos < view.size()) {
    std::size_t start = pos;
    // ASCII bytes (nearly all of a comment) are classified in place.
    const auto lead = static_cast<unsigned char>(view[pos]);
    bool space;
    if (lead < 0x80) {
      space = lead == ' ' || (lead >= 0x09 && lead <= 0x0d);
      ++pos;
    } else {
      space = is_white_space(decode_utf8(view, pos));
    }
    if (!space) {
      if (!in_word) {
        if (words > 0) normalized.push_back(' ');
        ++words;
      }
      if (lead < 0x80)
        normalized.push_back(lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead - 'A' + 'a') : static_cast<char>(lead));
      else
        normalized.append(view.substr(start, pos - start));
    }
    in_word = !space;
  }
  DocLinkDigest digest;
  digest.target = *link.target;
  digest.text_hash = core::fnv1a64_hex(normalized);
  digest.start_line = link.line;
  digest.end_line = link.line;
  digest.coverage = std::min(1.0f, static_cast<float>(words) / 50.0f);
  return digest;
}

}  // namespace varn_ast
