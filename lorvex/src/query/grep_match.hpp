// The matching half of grep: a caller's pattern compiled once on RE2 (linear
// time in the text, whatever the pattern), the lines of a file it matches,
// and the kind of each matching line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace re2 {
class RE2;
}

namespace lorvex::query {

enum class GrepLineKind : std::uint8_t { Test, Def, Comment, String, Call };
[[nodiscard]] std::string_view grep_kind_name(GrepLineKind kind);

class GrepMatcher {
 public:
  // The pattern with RE2's default settings (case-sensitive, UTF-8); the
  // error is RE2's description of what does not compile.
  [[nodiscard]] static core::Result<GrepMatcher> compile(const std::string& pattern);

  GrepMatcher(GrepMatcher&&) noexcept;
  GrepMatcher& operator=(GrepMatcher&&) noexcept;
  ~GrepMatcher();

  // Calls `hit` with the number (from 1) and text of every line of `text`
  // the pattern matches somewhere, in order, until it returns false. Lines
  // end at "\n", a "\r" before it dropped; a last line without one counts.
  void for_each_matching_line(std::string_view text,
                              const std::function<bool(std::uint64_t, std::string_view)>& hit) const;
  // The same, one line at a time: the reference the whole-text search is
  // held to.
  void for_each_matching_line_by_line(std::string_view text,
                                      const std::function<bool(std::uint64_t, std::string_view)>& hit) const;

  // The kind of a matching line: a test file's line is a test; a line a
  // symbol starts on is a definition when a match outside quotes starts
  // before its first "{"; then comments; then a match inside quotes makes a
  // string; else a call. A line that begins inside a multi-line string
  // closing at byte `string_until` of it (npos: not on this line) is a
  // string when its first match starts before that byte.
  [[nodiscard]] GrepLineKind classify_line(std::string_view line, bool test_file, bool definition_line,
                                           std::size_t string_until = 0) const;

 private:
  GrepMatcher() = default;
  std::unique_ptr<re2::RE2> line_;
  // The same pattern over a whole text with "^" and "$" at line ends and no
  // match across a line break; absent when the pattern reads the text's own
  // ends (\A, \z), single bytes (\C) or switches multi-line off.
  std::unique_ptr<re2::RE2> text_;
};

// Whether a match starting at byte `at` of `line` lies inside quotes: double
// quotes toggle unless inside single quotes and the other way round; a
// backslash takes away the effect of the character after it.
[[nodiscard]] bool starts_inside_quotes(std::string_view line, std::size_t at);

}  // namespace lorvex::query
