// Documentation comment blocks tied to definitions, and their digests.
#include <algorithm>
#include <array>
#include <set>

#include <core/fnv.hpp>

#include "extractors.hpp"
#include "lang_group.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

namespace {

// The link of a block whose text is `text` (the block's own, or a copy).
DocLink make_link(std::string text, const CommentBlock& block, const std::string* target_name,
                  std::uint8_t target_kind) {
  DocLink link;
  link.text = std::move(text);
  std::string_view view = link.text;
  std::size_t start = 0;
  for (;;) {
    auto end = view.find('\n', start);
    auto piece = view.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (auto marker = doc_marker_for_line(piece)) link.markers.push_back(std::move(*marker));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  link.line = block.start_line;
  if (target_name) {
    link.target = *target_name;
    link.target_kind = target_kind;
  }
  return link;
}

// A definition as the linking reads it: its name stays with its record.
struct LinkEntry {
  const std::string* name;
  std::uint64_t start_line;
  std::uint64_t end_line;
  std::uint8_t kind;
};

const std::string& entry_name(const DefinitionEntry& entry) { return entry.name; }
const std::string& entry_name(const LinkEntry& entry) { return *entry.name; }

// Which definition `block` documents, if any: the next one starting at or
// below the block's last line when close enough, or for Python the last one
// starting above it. `sorted` tells that the definitions are in order of
// their first lines, so the next one is found by halving.
template <typename Entry>
std::optional<DocLink> attach_block(const std::vector<Entry>& definitions, std::uint64_t gap, bool python,
                                    const CommentBlock& block, std::string text, bool sorted) {
  if (block.module_level) return make_link(std::move(text), block, nullptr, 3);
  auto starts_at_or_below = [&](const Entry& e) { return e.start_line >= block.end_line; };
  auto next_it = sorted ? std::partition_point(definitions.begin(), definitions.end(),
                                               [&](const Entry& e) { return !starts_at_or_below(e); })
                        : std::find_if(definitions.begin(), definitions.end(), starts_at_or_below);
  const Entry* next = next_it == definitions.end() ? nullptr : &*next_it;
  const Entry* previous = next_it == definitions.begin() ? nullptr : &*(next_it - 1);
  bool next_far = !next || next->start_line > block.end_line + gap;
  bool previous_far = !previous || block.start_line > previous->end_line + gap;
  if (next_far && previous_far) return make_link(std::move(text), block, nullptr, 3);
  if (python) {
    const Entry* owner = nullptr;
    for (const auto& entry : definitions)
      if (entry.start_line < block.start_line) owner = &entry;
    if (!owner || block.start_line > owner->end_line + gap) return std::nullopt;
    return make_link(std::move(text), block, &entry_name(*owner), owner->kind);
  }
  if (next_far) return std::nullopt;
  return make_link(std::move(text), block, &entry_name(*next), next->kind);
}

}  // namespace

std::optional<DocLink> attach_doc_block(const std::vector<DefinitionEntry>& definitions, std::uint64_t gap,
                                        bool python, const CommentBlock& block) {
  return attach_block(definitions, gap, python, block, block.text, false);
}

std::vector<DocLink> link_doc_comments(std::string_view path, std::string_view source,
                                       const std::vector<FunctionDef>& functions, const std::vector<TypeDef>& types,
                                       const std::vector<StaticDef>& statics) {
  std::string extension = path_extension(path);
  auto blocks = doc_comment_blocks(source, extension);
  if (blocks.empty()) return {};
  std::vector<LinkEntry> entries;
  entries.reserve(functions.size() + types.size() + statics.size());
  for (const auto& f : functions) entries.push_back({&f.name, f.location.start_line, f.location.end_line, 0});
  for (const auto& t : types) entries.push_back({&t.name, t.location.start_line, t.location.end_line, 1});
  for (const auto& s : statics) entries.push_back({&s.name, s.location.start_line, s.location.end_line, 2});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LinkEntry& a, const LinkEntry& b) { return a.start_line < b.start_line; });
  bool python = extension == "py";
  std::uint64_t gap = is_cpp_extension(extension) ? 4 : 5;
  std::vector<DocLink> links;
  for (auto& block : blocks) {
    std::string text = std::move(block.text);  // each block is read once
    if (auto link = attach_block(entries, gap, python, block, std::move(text), true)) links.push_back(std::move(*link));
  }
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

namespace {

// What an ASCII byte is to the digest's normalising: 0 for a blank, the
// byte lower-cased for any other; kPastAscii for a byte past ASCII.
constexpr unsigned char kPastAscii = 0x80;
constexpr std::array<unsigned char, 256> kDigestBytes = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) table[c] = kPastAscii;
    else if (c == ' ' || (c >= 0x09 && c <= 0x0d)) table[c] = 0;
    else table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return table;
}();

}  // namespace

std::optional<DocLinkDigest> doc_link_digest(const DocLink& link) {
  if (!link.target) return std::nullopt;
  // ASCII text (nearly every comment) is lowered byte by byte below, as it
  // is read; other text is lowered as a whole first. Lowering an ASCII byte
  // of already lowered text changes nothing.
  std::string_view view = link.text;
  std::string lowered;
  unsigned char any_high = 0;
  for (char c : view) any_high |= static_cast<unsigned char>(c);
  if (any_high >= 0x80) {
    lowered = to_lower(link.text);
    view = lowered;
  }
  // The words lower-cased and joined by single spaces: never longer than
  // the text, as each space stands for at least one blank byte.
  std::string normalized;
  normalized.resize(view.size());
  char* const out = normalized.data();
  std::size_t size = 0;
  std::uint64_t words = 0;
  std::size_t pos = 0;
  const std::size_t n = view.size();
  bool in_word = false;
  while (pos < n) {
    unsigned char byte = kDigestBytes[static_cast<unsigned char>(view[pos])];
    if (byte == 0) {  // an ASCII blank
      in_word = false;
      ++pos;
      continue;
    }
    std::size_t start = pos;
    bool space = false;
    if (byte == kPastAscii) space = is_white_space(decode_utf8(view, pos));
    if (space) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      if (words > 0) out[size++] = ' ';
      ++words;
      in_word = true;
    }
    if (byte == kPastAscii) {
      for (; start < pos; ++start) out[size++] = view[start];
      continue;
    }
    // A run of ASCII bytes that are no blanks, lowered as they are copied.
    do {
      out[size++] = static_cast<char>(byte);
      if (++pos == n) break;
      byte = kDigestBytes[static_cast<unsigned char>(view[pos])];
    } while (byte != 0 && byte != kPastAscii);
  }
  normalized.resize(size);
  DocLinkDigest digest;
  digest.target = *link.target;
  digest.text_hash = core::fnv1a64_hex(normalized);
  digest.start_line = link.line;
  digest.end_line = link.line;
  digest.coverage = std::min(1.0f, static_cast<float>(words) / 50.0f);
  return digest;
}

}  // namespace varn_ast
