// Error and missing nodes of a tree, less the ones the grammars report for
// constructs that are in fact valid.
#include <array>

#include "varn_ast/stages.hpp"
#include "walk_steps.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

namespace {

constexpr std::array<std::string_view, 14> kNumericSuffixes{"u8",  "u16",  "u32", "u64", "u128", "usize", "i8",
                                                            "i16", "i32", "i64", "i128", "isize", "f32", "f64"};

bool is_ident_char(char32_t c) { return c == '_' || is_alphanumeric(c); }
bool is_ident_start(char32_t c) {
  if (c < 0x80) return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c > 0xa9 && is_alphabetic(c);
}

bool ident_start_after(std::string_view t, std::size_t offset) {
  if (offset >= t.size()) return false;
  std::size_t pos = offset;
  return is_ident_start(decode_utf8(t, pos));
}

// The source split at every line feed; carriage returns stay, and a final
// empty piece counts.
std::optional<std::string_view> line_at(std::string_view source, std::uint64_t line_number) {
  if (line_number == 0) return std::nullopt;
  std::size_t start = 0;
  for (std::uint64_t i = 1; i < line_number; ++i) {
    auto next = source.find('\n', start);
    if (next == std::string_view::npos) return std::nullopt;
    start = next + 1;
  }
  auto end = source.find('\n', start);
  return source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::size_t line_offset(std::string_view source, std::uint64_t line_number) {
  std::size_t start = 0;
  for (std::uint64_t i = 1; i < line_number; ++i) {
    auto next = source.find('\n', start);
    if (next == std::string_view::npos) return std::string_view::npos;
    start = next + 1;
  }
  return start;
}

bool digits_and_underscores(std::string_view text) {
  for (char c : text)
    if (!(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

}  // namespace

bool is_ts_false_syntax_error(const SyntaxError& error, std::string_view source, std::string_view path) {
  std::string_view t = trim(error.text);
  if (t == "in" || t == "out") return true;
  if (t.starts_with("out ") && ident_start_after(t, 4)) return true;
  if (t.starts_with("in out ") && ident_start_after(t, 7)) return true;
  if (t.starts_with("in ") && ident_start_after(t, 3)) return true;
  auto line = line_at(source, error.start_line);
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
  if ((path.ends_with(".tsx") || path.ends_with(".jsx")) && t.starts_with("&") && line &&
      (contains(*line, "=\"") || contains(*line, "='")))
    return true;
  return false;
}

bool is_rust_false_syntax_error(const SyntaxError& error, std::string_view source) {
  std::string_view t = trim(error.text);
  auto line = line_at(source, error.start_line);
  if (t.starts_with("c\"") || t.starts_with("c'")) return true;
  if (t.starts_with("cr\"") || t.starts_with("cr#\"")) return true;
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
  if (line) {
    std::size_t from = line_offset(source, error.start_line);
    auto inner = source.find("#![", from);
    if (inner != std::string_view::npos) {
      std::int64_t balance = 0;
      for (std::size_t i = inner; i < source.size(); ++i) {
        if (source[i] == '(') ++balance;
        if (source[i] == ')') --balance;
      }
      if (balance > 0) return true;
    }
  }
  if (t.starts_with("raw const") || t.starts_with("raw mut")) return true;
  if (t == "raw" && line && (contains(*line, "&raw const") || contains(*line, "&raw mut"))) return true;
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
  if (t == "}" && line) {
    std::size_t end = line_offset(source, error.start_line);
    for (auto before : split_lines(source.substr(0, end)))
      if (contains(trim(before), "unsafe extern")) return true;
  }
  return false;
}

std::optional<SyntaxError> syntax_error_record(TSNode node, std::string_view source) {
  bool missing = ts_node_is_missing(node);
  if (!missing && !ts_node_is_error(node)) return std::nullopt;
  SyntaxError error;
  std::string_view text = node_text_view(node, source);
  if (is_valid_utf8(text)) error.text = std::string(text);
  TSPoint start = ts_node_start_point(node), end = ts_node_end_point(node);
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

bool keep_syntax_error(const SyntaxError& error, std::string_view source, std::string_view extension,
                       std::string_view path) {
  if (error.missing) return true;
  if (extension == "rs") return !is_rust_false_syntax_error(error, source);
  if (extension == "py") return true;
  return !is_ts_false_syntax_error(error, source, path);
}

std::vector<SyntaxError> syntax_errors(TSNode root, std::string_view source, std::string_view extension,
                                       std::string_view path) {
  std::vector<SyntaxError> errors;
  if (!syntax_errors_reported(extension)) return errors;
  walk_preorder(root, [&](TSNode node, std::uint32_t) {
    if (auto error = syntax_error_record(node, source))
      if (keep_syntax_error(*error, source, extension, path)) errors.push_back(std::move(*error));
    return true;
  });
  return errors;
}

}  // namespace varn_ast
