// Documentation comment blocks per language (read from the text alone, no
// tree) and the marker reader for single documentation lines.
//
// Marker tags: "safety", "todo", "hack", "allow", and "custom:" followed by
// the custom name (a lower-cased heading, or an "@" tag as written).
#include <algorithm>

#include "../extractors.hpp"
#include "../lang_group.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

namespace {

struct Builder {
  std::vector<CommentBlock>& out;
  std::optional<CommentBlock> open;
  // Views into the file's text (which outlives the builder): a block's
  // lines are copied once, when it is joined.
  std::vector<std::string_view> lines;

  void start(std::uint64_t line, bool inner) {
    open = CommentBlock{};
    open->start_line = line;
    open->end_line = line;
    open->module_level = inner;
    lines.clear();
  }
  void add(std::string_view text, std::uint64_t line) {
    lines.emplace_back(text);
    open->end_line = line;
  }
  void finish() {
    if (!open) return;
    std::string text;
    std::size_t size = lines.empty() ? 0 : lines.size() - 1;
    for (std::string_view line : lines) size += line.size();
    text.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += '\n';
      text += lines[i];
    }
    open->text = std::move(text);
    out.push_back(std::move(*open));
    open.reset();
    lines.clear();
  }
};

bool outer_triple_slash(std::string_view t) { return t.starts_with("///") && (t.size() == 3 || t[3] != '/'); }

void rust_blocks(const std::vector<std::string_view>& lines, std::vector<CommentBlock>& out) {
  Builder b{out, {}, {}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto t = trim(lines[i]);
    std::uint64_t line = i + 1;
    std::optional<std::string_view> content;
    bool inner = false;
    if (t.starts_with("//!")) {
      content = trim(t.substr(3));
      inner = true;
    } else if (outer_triple_slash(t)) {
      content = trim(t.substr(3));
    } else if (t.starts_with("#![doc = \"") && t.size() >= 12 && t.ends_with("\"]")) {
      content = t.substr(10, t.size() - 12);
      inner = true;
    } else if (t.starts_with("#[doc = \"") && t.size() >= 11 && t.ends_with("\"]")) {
      content = t.substr(9, t.size() - 11);
    }
    if (!content) {
      b.finish();
      continue;
    }
    if (!b.open) b.start(line, inner);
    b.add(*content, line);
  }
  b.finish();
}

void prefix_runs(const std::vector<std::string_view>& lines, std::string_view prefix, std::vector<CommentBlock>& out) {
  Builder b{out, {}, {}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto t = trim(lines[i]);
    if (!t.starts_with(prefix)) {
      b.finish();
      continue;
    }
    if (!b.open) b.start(i + 1, false);
    b.add(trim(t.substr(prefix.size())), i + 1);
  }
  b.finish();
}

std::string_view strip_stars(std::string_view text) {
  while (text.starts_with('*')) text.remove_prefix(1);
  return trim_start(text);
}

void block_comments(const std::vector<std::string_view>& lines, bool cpp, std::vector<CommentBlock>& out) {
  Builder block{out, {}, {}};
  Builder run{out, {}, {}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Outside a block only lines starting with "/" once trimmed matter; the
    // end of a line is trimmed only then (trimming the end keeps the first
    // character of a line that is not all blanks).
    std::string_view t = trim_start(lines[i]);
    if (!block.open && (t.empty() || t.front() != '/')) {
      if (cpp) run.finish();
      continue;
    }
    t = trim_end(t);
    std::uint64_t line = i + 1;
    if (block.open) {
      if (t.ends_with("*/")) {
        auto content = strip_stars(t.substr(0, t.find("*/")));
        if (!content.empty()) block.add(content, line);
        block.open->end_line = line;
        block.finish();
      } else {
        auto content = strip_stars(t);
        if (!content.empty()) block.add(content, line);
      }
      continue;
    }
    if (t.starts_with("/**") || t.starts_with("/*!")) {
      if (cpp) run.finish();
      block.start(line, false);
      auto rest = trim(t.substr(3));
      if (rest.size() >= 2 && rest.ends_with("*/")) {
        block.add(trim(rest.substr(0, rest.size() - 2)), line);
        block.finish();
      } else if (!rest.empty()) {
        block.add(rest, line);
      }
      continue;
    }
    if (!cpp) continue;
    if (outer_triple_slash(t)) {
      if (!run.open) run.start(line, false);
      run.add(trim(t.substr(3)), line);
    } else {
      run.finish();
    }
  }
  // A block comment still open at the end is dropped; a "///" run is kept.
  if (cpp) run.finish();
  if (cpp)
    std::stable_sort(out.begin(), out.end(),
                     [](const CommentBlock& a, const CommentBlock& b) { return a.start_line < b.start_line; });
}

void python_docstrings(const std::vector<std::string_view>& lines, std::vector<CommentBlock>& out) {
  Builder b{out, {}, {}};
  std::string_view delimiter;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto t = trim(lines[i]);
    std::uint64_t line = i + 1;
    if (b.open) {
      if (!t.ends_with(delimiter)) {
        b.add(t, line);
        continue;
      }
      auto content = trim(t.substr(0, t.find(delimiter)));
      if (!content.empty()) b.add(content, line);
      b.open->end_line = line;
      b.finish();
      continue;
    }
    auto rest = t;
    if (rest.starts_with("rb") || rest.starts_with("br")) rest.remove_prefix(2);
    else if (rest.starts_with('b') || rest.starts_with('r') || rest.starts_with('f')) rest.remove_prefix(1);
    if (rest.size() <= 2) continue;
    if (rest.starts_with("\"\"\"")) delimiter = "\"\"\"";
    else if (rest.starts_with("'''")) delimiter = "'''";
    else continue;
    auto after = rest.substr(3);
    b.start(line, false);
    if (after.size() >= 3 && after.ends_with(delimiter)) {
      b.add(trim(after.substr(0, after.size() - 3)), line);
      b.finish();
    } else if (!after.empty()) {
      b.add(after, line);
    }
  }
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

std::vector<CommentBlock> doc_comment_blocks(std::string_view source, std::string_view extension) {
  std::vector<CommentBlock> out;
  auto lines = split_lines(source);
  if (extension == "rs") rust_blocks(lines, out);
  else if (extension == "go") prefix_runs(lines, "//", out);
  else if (extension == "swift") prefix_runs(lines, "///", out);
  else if (extension == "py") python_docstrings(lines, out);
  else if (lang_group(extension) == LangGroup::TypeScript) block_comments(lines, false, out);
  else if (lang_group(extension) == LangGroup::Cpp) block_comments(lines, true, out);
  return out;
}

std::optional<DocMarker> doc_marker_for_line(std::string_view line) {
  // Every marker starts with one of a few ASCII characters (the prefixes
  // below, either case); most lines start with none of them. Trimming the
  // end keeps the first character of a line that is not all blanks.
  const std::string_view from_first = trim_start(line);
  if (from_first.empty()) return std::nullopt;
  switch (from_first.front()) {
    case 'q': case '#': case '@': case 's': case 'S': case 't': case 'T':
    case 'f': case 'F': case 'h': case 'H': case 'k': case 'K': break;
    default: return std::nullopt;
  }
  auto t = trim_end(from_first);
  if (t.starts_with("quorl:allow(")) {
    auto rest = t.substr(12);
    while (rest.ends_with(')')) rest.remove_suffix(1);
    return DocMarker{std::string(trim(rest)), "allow"};
  }
  if (t.starts_with("# ")) {
    auto heading = trim(t.substr(2));
    auto lower = to_lower(heading);
    std::string tag;
    if (lower == "safety") tag = "safety";
    else if (lower == "todo") tag = "todo";
    else if (lower == "hack" || lower == "kludge") tag = "hack";
    else tag = "custom:" + lower;
    return DocMarker{std::string(heading), std::move(tag)};
  }
  static constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"SAFETY:", "safety"}, {"TODO:", "todo"}, {"FIXME:", "todo"}, {"HACK:", "hack"}, {"KLUDGE:", "hack"}};
  // The prefixes start with different letters: only the one of the line's
  // first letter can match.
  const char first = static_cast<char>(from_first.front() >= 'a' && from_first.front() <= 'z'
                                           ? from_first.front() - 'a' + 'A'
                                           : from_first.front());
  for (const auto& [prefix, tag] : kPrefixes)
    if (prefix.front() == first && starts_with_ascii_ci(t, prefix))
      return DocMarker{std::string(trim(t.substr(prefix.size()))), std::string(tag)};
  if (t.starts_with('@')) {
    // Up to the first blank; ASCII bytes are classified in place.
    std::size_t end = 0;
    while (end < t.size()) {
      const auto lead = static_cast<unsigned char>(t[end]);
      if (lead < 0x80) {
        if (lead == ' ' || (lead >= 0x09 && lead <= 0x0d)) break;
        ++end;
        continue;
      }
      std::size_t next = end;
      if (is_white_space(decode_utf8(t, next))) break;
      end = next;
    }
    return DocMarker{std::string(trim(t.substr(end))), "custom:" + std::string(t.substr(0, end))};
  }
  return std::nullopt;
}

}  // namespace varn_ast
