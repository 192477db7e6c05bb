#include "query/grep_match.hpp"

#include <algorithm>
#include <cstring>

#include <re2/re2.h>

#include "core/utf8.hpp"
#include "query/common.hpp"

namespace lorvex::query {
namespace {

// Whether the pattern means the same on a whole text in multi-line mode
// (with no match across a line break) as on each line by itself. It does
// unless it names the text's own ends (\A, \z), single bytes (\C), quotes a
// literal stretch (\Q...\E, which could hide either) or sets the m flag
// itself; those patterns are run line by line.
bool same_on_whole_text(std::string_view p) {
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\' && i + 1 < p.size()) {
      char c = p[++i];
      if (c == 'A' || c == 'z' || c == 'C' || c == 'Q') return false;
      continue;
    }
    if (p[i] == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      for (std::size_t j = i + 2; j < p.size() && p[j] != ')' && p[j] != ':'; ++j)
        if (p[j] == 'm') return false;
    }
  }
  return true;
}

// The quote state of a line, advanced from its start; positions only grow.
struct QuoteScanner {
  std::string_view line;
  std::size_t pos = 0;
  bool in_double = false, in_single = false, escaped = false;
  bool inside_at(std::size_t at) {
    for (; pos < at && pos < line.size(); ++pos) {
      char c = line[pos];
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"' && !in_single) {
        in_double = !in_double;
      } else if (c == '\'' && !in_double) {
        in_single = !in_single;
      }
    }
    return in_double || in_single;
  }
};

std::size_t char_length_at(std::string_view s, std::size_t i) {
  std::size_t len = 1;
  (void)core::decode_utf8(s, i, len);
  return len == 0 ? 1 : len;
}

// Calls `start` with the start of every match in `line`, left to right and
// without overlap, until it returns false.
template <class F>
void each_match_start(const re2::RE2& re, std::string_view line, F&& start) {
  std::size_t pos = 0;
  while (pos <= line.size()) {
    re2::StringPiece m;
    if (!re.Match(re2::StringPiece(line.data(), line.size()), pos, line.size(), re2::RE2::UNANCHORED, &m, 1)) return;
    const std::size_t s = static_cast<std::size_t>(m.data() - line.data());
    if (!start(s)) return;
    const std::size_t e = s + m.size();
    if (e > s) pos = e;
    else if (s < line.size()) pos = s + char_length_at(line, s);
    else return;
  }
}

bool starts_comment(std::string_view line) {
  auto t = core::trim_unicode_whitespace(line);
  return t.starts_with("//") || t.starts_with("/*") || t.starts_with("#") || t.starts_with("*");
}

}  // namespace

std::string_view grep_kind_name(GrepLineKind kind) {
  switch (kind) {
    case GrepLineKind::Test: return "test";
    case GrepLineKind::Def: return "def";
    case GrepLineKind::Comment: return "comment";
    case GrepLineKind::String: return "string";
    case GrepLineKind::Call: return "call";
  }
  return "call";
}

bool starts_inside_quotes(std::string_view line, std::size_t at) {
  QuoteScanner q{line};
  return q.inside_at(at);
}

core::Result<GrepMatcher> GrepMatcher::compile(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  GrepMatcher m;
  m.line_ = std::make_unique<re2::RE2>(pattern, options);
  if (!m.line_->ok()) return core::fail(m.line_->error());
  if (same_on_whole_text(pattern)) {
    re2::RE2::Options whole = options;
    whole.set_never_nl(true);
    auto text = std::make_unique<re2::RE2>("(?m)" + pattern, whole);
    if (text->ok()) m.text_ = std::move(text);
  }
  return m;
}

GrepMatcher::GrepMatcher(GrepMatcher&&) noexcept = default;
GrepMatcher& GrepMatcher::operator=(GrepMatcher&&) noexcept = default;
GrepMatcher::~GrepMatcher() = default;

void GrepMatcher::for_each_matching_line_by_line(
    std::string_view text, const std::function<bool(std::uint64_t, std::string_view)>& hit) const {
  std::uint64_t number = 0;
  for (auto line : split_lines(text)) {
    ++number;
    if (line_->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), re2::RE2::UNANCHORED, nullptr, 0) &&
        !hit(number, line))
      return;
  }
}

void GrepMatcher::for_each_matching_line(std::string_view text,
                                         const std::function<bool(std::uint64_t, std::string_view)>& hit) const {
  // The whole text in one search per matching line, so that lines without a
  // match cost only the search; a text with carriage returns (which the
  // lines drop) goes line by line.
  if (!text_ || std::memchr(text.data(), '\r', text.size()) != nullptr) {
    for_each_matching_line_by_line(text, hit);
    return;
  }
  const re2::StringPiece whole(text.data(), text.size());
  std::size_t pos = 0;       // always the start of a line
  std::uint64_t number = 1;  // the number of the line at `pos`
  while (pos <= text.size()) {
    re2::StringPiece m;
    if (!text_->Match(whole, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) return;
    const std::size_t start = static_cast<std::size_t>(m.data() - text.data());
    // After a final line break there is no line to match.
    if (start == text.size() && (text.empty() || text.back() == '\n')) return;
    std::size_t line_start = pos;
    for (const char* nl; (nl = static_cast<const char*>(std::memchr(text.data() + line_start, '\n', start - line_start)));) {
      line_start = static_cast<std::size_t>(nl - text.data()) + 1;
      ++number;
    }
    const char* nl = static_cast<const char*>(std::memchr(text.data() + start, '\n', text.size() - start));
    const std::size_t line_end = nl ? static_cast<std::size_t>(nl - text.data()) : text.size();
    if (!hit(number, text.substr(line_start, line_end - line_start))) return;
    if (!nl) return;
    pos = line_end + 1;
    ++number;
  }
}

GrepLineKind GrepMatcher::classify_line(std::string_view line, bool test_file, bool definition_line,
                                        std::size_t string_until) const {
  if (test_file) return GrepLineKind::Test;
  // Past the close of a string the line began in, quotes count from there.
  std::size_t code_from = 0;
  if (string_until > 0) {
    bool in_string = false;
    each_match_start(*line_, line, [&](std::size_t s) {
      in_string = s < string_until;
      return false;
    });
    if (in_string) return GrepLineKind::String;
    code_from = std::min(line.size(), string_until + 3);
  }
  if (definition_line) {
    const std::size_t brace = line.find('{');
    const std::size_t limit = brace == std::string_view::npos ? line.size() + 1 : brace;
    bool def = false;
    QuoteScanner q{line};
    each_match_start(*line_, line, [&](std::size_t s) {
      if (s >= limit) return false;
      if (!q.inside_at(s)) def = true;
      return !def;
    });
    if (def) return GrepLineKind::Def;
  }
  if (starts_comment(line)) return GrepLineKind::Comment;
  bool quoted = false;
  QuoteScanner q{line, code_from};
  each_match_start(*line_, line, [&](std::size_t s) {
    quoted = q.inside_at(s);
    return !quoted;
  });
  return quoted ? GrepLineKind::String : GrepLineKind::Call;
}

}  // namespace lorvex::query
