// Error and missing nodes of a tree, less the ones the grammars report for
// constructs that are in fact valid.
#include <algorithm>
#include <array>
#include <memory>

#include "core/utf8.hpp"
#include "varn_ast/stages.hpp"
#include "walk_steps.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

namespace {

// No entry is the tail of another, so at most one can match a text and their order is free.
constexpr std::array<std::string_view, 14> kNumericSuffixes{"u8",  "u16",  "u32", "u64", "u128", "usize", "i8",
                                                            "i16", "i32", "i64", "i128", "isize", "f32", "f64"};

bool is_ident_char(char32_t c) { return c == '_' || is_alphanumeric(c); }
bool is_ident_start(char32_t c) {
  if (c < 0x80) return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c > 0xa9 && is_alphabetic(c);
}

// `offset` is a byte offset just past a keyword and its space; when nothing follows, the answer is
// false.
bool ident_start_after(std::string_view t, std::size_t offset) {
  if (offset >= t.size()) return false;
  std::size_t pos = offset;
  return is_ident_start(decode_utf8(t, pos));
}

}  // namespace

// What the false-alarm filters need to know about the whole source, computed
// once per file so that a file with many error nodes stays linear.
class SyntaxSourceIndex {
 public:
  // Only a view of the source is kept, so the text must outlive the index.
  explicit SyntaxSourceIndex(std::string_view source) : source_(source) {
    // The source split at every line feed; carriage returns stay, and a
    // final empty piece counts.
    starts_.push_back(0);
    for (std::size_t i = 0; i < source.size(); ++i)
      if (source[i] == '\n') starts_.push_back(i + 1);
    // Inner attributes with the parenthesis balance from each to the end.
    std::vector<std::size_t> inner;
    for (auto at = source.find("#!["); at != std::string_view::npos; at = source.find("#![", at + 1))
      inner.push_back(at);
    std::int64_t balance = 0;
    std::size_t next = inner.size();
    unbalanced_from_.assign(inner.size(), false);
    // One backward pass serves every attribute, since `inner` is ascending and its offsets are met
    // last to first. For "#![a(" followed by a line "#![b()]", the balance is 0 at the second
    // attribute and 1 at the first, so only the first is marked.
    for (std::size_t i = source.size(); i-- > 0;) {
      if (source[i] == '(') ++balance;
      if (source[i] == ')') --balance;
      while (next > 0 && inner[next - 1] == i) {
        --next;
        unbalanced_from_[next] = balance > 0;
      }
    }
    inner_ = std::move(inner);
    // Only the earliest such line is stored, as it alone decides whether one comes before a given
    // line. The number is 1-based, which leaves 0 to mean none.
    for (std::size_t n = 0; n < starts_.size() && !unsafe_extern_line_; ++n)
      if (contains(line_piece(n), "unsafe extern")) unsafe_extern_line_ = n + 1;
  }

  [[nodiscard]] std::optional<std::string_view> line(std::uint64_t number) const {
    if (number == 0 || number > starts_.size()) return std::nullopt;
    return line_piece(number - 1);
  }
  // The first "#![" from the start of the line on has more "(" than ")"
  // from there to the end of the source.
  [[nodiscard]] bool unclosed_inner_attribute_from(std::uint64_t number) const {
    if (number == 0 || number > starts_.size()) return false;
    auto it = std::lower_bound(inner_.begin(), inner_.end(), starts_[number - 1]);
    return it != inner_.end() && unbalanced_from_[it - inner_.begin()];
  }
  // Some line before this one contains "unsafe extern".
  [[nodiscard]] bool unsafe_extern_before(std::uint64_t number) const {
    return unsafe_extern_line_ != 0 && unsafe_extern_line_ < number && number <= starts_.size();
  }

 private:
  [[nodiscard]] std::string_view line_piece(std::size_t index) const {
    std::size_t start = starts_[index];
    // The next line's start minus one leaves out the line feed; the last line has none and runs to
    // the end of the source.
    std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] - 1 : source_.size();
    return source_.substr(start, end - start);
  }

  std::string_view source_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> inner_;
  std::vector<bool> unbalanced_from_;
  std::uint64_t unsafe_extern_line_ = 0;
};

namespace {

// Empty text passes, which the callers must allow for.
bool digits_and_underscores(std::string_view text) {
  for (char c : text)
    if (!(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

}  // namespace

namespace {

// Each rule is enough by itself to call the error a false alarm; an error that meets none of them
// is kept.
bool ts_false_alarm(const SyntaxError& error, const SyntaxSourceIndex& index, std::string_view path) {
  std::string_view t = trim(error.text);
  if (t == "in" || t == "out") return true;
  if (t.starts_with("out ") && ident_start_after(t, 4)) return true;
  if (t.starts_with("in out ") && ident_start_after(t, 7)) return true;
  if (t.starts_with("in ") && ident_start_after(t, 3)) return true;
  auto line = index.line(error.start_line);
  // The error may cover just the name, as with "T" in "interface A<out T>", so the line is
  // searched for the keyword before it. Empty text is excluded because "out " alone would then
  // match.
  if (!t.empty() && line) {
    bool all_ident = true;
    std::size_t pos = 0;
    while (pos < t.size() && all_ident) all_ident = is_ident_char(decode_utf8(t, pos));
    if (all_ident) {
      std::string text(t);
      if (contains(*line, "out " + text) || contains(*line, "in " + text) || contains(*line, "in out " + text))
        return true;
    }
  }
  if (t == "type" && line && trim_start(*line).starts_with("export")) return true;
  // Meant for an ampersand within a quoted attribute, such as "&b=2" in href="?a=1&b=2". The line
  // only has to contain an equals sign followed by a quote.
  if ((path.ends_with(".tsx") || path.ends_with(".jsx")) && t.starts_with("&") && line &&
      (contains(*line, "=\"") || contains(*line, "='")))
    return true;
  return false;
}

bool rust_false_alarm(const SyntaxError& error, const SyntaxSourceIndex& index) {
  std::string_view t = trim(error.text);
  auto line = index.line(error.start_line);
  if (t.starts_with("c\"") || t.starts_with("c'")) return true;
  if (t.starts_with("cr\"") || t.starts_with("cr#\"")) return true;
  // For "1u8.." the dots go first, then the suffix, and "1" is left, which passes. For "x.." the
  // "x" remains, and the later rules still get their turn.
  if (t.ends_with("..")) {
    std::string_view before = trim(t.substr(0, t.size() - 2));
    for (auto suffix : kNumericSuffixes)
      if (before.ends_with(suffix)) {
        before.remove_suffix(suffix.size());
        break;
      }
    if (digits_and_underscores(before)) return true;
  }
  for (auto suffix : kNumericSuffixes)
    if (t.ends_with(suffix) && t.size() > suffix.size() && digits_and_underscores(t.substr(0, t.size() - suffix.size())))
      return true;
  if (t.size() >= 3 && t.starts_with("#![")) return true;
  // This rule ignores the error's own text: whatever it says, the error is dropped when the next
  // inner attribute from its line on is unclosed.
  if (index.unclosed_inner_attribute_from(error.start_line)) return true;
  if (t.starts_with("raw const") || t.starts_with("raw mut")) return true;
  if (t == "raw" && line && (contains(*line, "&raw const") || contains(*line, "&raw mut"))) return true;
  // Only the counts of parentheses are compared: "#[a(b)]" has one of each and is dropped, while
  // "#[a(b]" goes on to the remaining rules.
  if (t.starts_with("#[") && t.ends_with("]")) {
    std::int64_t open = 0, close = 0;
    for (char c : t) {
      open += c == '(';
      close += c == ')';
    }
    if (open == close) return true;
  }
  if (t.starts_with("unsafe extern")) return true;
  if (t.starts_with("{") && line && contains(*line, "unsafe extern")) return true;
  // A lone closing brace says nothing about its block, so an "unsafe extern" on any earlier line
  // is enough, however far above.
  if (t == "}" && line && index.unsafe_extern_before(error.start_line)) return true;
  return false;
}

}  // namespace

// The index is built anew for this single call; for many errors in one source, SyntaxFilter builds
// it once and shares it.
bool is_ts_false_syntax_error(const SyntaxError& error, std::string_view source, std::string_view path) {
  return ts_false_alarm(error, SyntaxSourceIndex(source), path);
}

bool is_rust_false_syntax_error(const SyntaxError& error, std::string_view source) {
  return rust_false_alarm(error, SyntaxSourceIndex(source));
}

SyntaxFilter::SyntaxFilter(std::string_view source, std::string_view extension, std::string_view path)
    : source_(source), extension_(extension), path_(path) {}

// Defined here because deleting the index needs the complete SyntaxSourceIndex type, which this
// file defines.
SyntaxFilter::~SyntaxFilter() = default;

bool SyntaxFilter::keep(const SyntaxError& error) {
  // Missing nodes and Python errors are kept unfiltered, and returning before the index is built
  // spares them the scan of the source. Extensions other than "py" and "rs" all take the
  // TypeScript rules.
  if (error.missing || extension_ == "py") return true;
  if (!index_) index_ = std::make_unique<SyntaxSourceIndex>(source_);
  if (extension_ == "rs") return !rust_false_alarm(error, *index_);
  return !ts_false_alarm(error, *index_, path_);
}

std::optional<SyntaxError> syntax_error_record(TSNode node, std::string_view source) {
  bool missing = ts_node_is_missing(node);
  if (!missing && !ts_node_is_error(node)) return std::nullopt;
  SyntaxError error;
  std::string_view text = node_text_view(node, source);
  // Text that is not valid UTF-8 is left empty, but the record and its position are still
  // returned.
  if (core::is_valid_utf8(text)) error.text = std::string(text);
  TSPoint start = ts_node_start_point(node), end = ts_node_end_point(node);
  // Tree-sitter counts rows and byte columns from zero and its end point is exclusive, so "ab" at
  // the start of a line gets columns 1 to 3.
  error.start_line = start.row + 1ULL;
  error.start_column = start.column + 1ULL;
  error.end_line = end.row + 1ULL;
  error.end_column = end.column + 1ULL;
  error.missing = missing;
  return error;
}

bool syntax_errors_reported(std::string_view extension) {
  return extension == "rs" || extension == "py" || extension == "ts" || extension == "js" || extension == "mjs" ||
         extension == "jsx" || extension == "tsx";
}

std::vector<SyntaxError> syntax_errors(TSNode root, std::string_view source, std::string_view extension,
                                       std::string_view path) {
  std::vector<SyntaxError> errors;
  // An empty list for any other extension means the tree was not examined, not that it has no
  // errors.
  if (!syntax_errors_reported(extension)) return errors;
  // One filter serves the whole walk, so the source is indexed at most once, however many errors
  // the tree holds.
  SyntaxFilter filter(source, extension, path);
  walk_preorder(root, [&](TSNode node, std::uint32_t) {
    if (auto error = syntax_error_record(node, source))
      if (filter.keep(*error)) errors.push_back(std::move(*error));
    return true;
  });
  return errors;
}

}  // namespace varn_ast
