// Name, path and text helpers.
#include "varn_ast/names.hpp"

#include "lang_group.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

// The index stores pointers into `functions`, so that vector must outlive it and must not grow or
// move its elements while the index is in use. Functions that share a name keep the vector's
// order.
DefinitionIndex functions_by_name(const std::vector<FunctionDef>& functions) {
  DefinitionIndex index;
  for (const auto& function : functions) index[function.name].push_back(&function);
  return index;
}

// Gives a name only when the candidates that remain agree on a single display name; an ambiguous
// callee yields nullopt rather than a first guess.
std::optional<std::string> resolve_callee_by_name(std::string_view callee, const std::optional<std::string>& receiver,
                                                  bool qualified, const DefinitionIndex& index) {
  auto it = index.find(std::string(callee));
  if (it == index.end()) return std::nullopt;
  std::vector<std::string> names;
  for (const FunctionDef* candidate : it->second) {
    // A qualified call without a receiver rejects every candidate, while an unqualified one
    // accepts them whatever their owner.
    if (qualified && (!receiver || !candidate->owning_type || *candidate->owning_type != *receiver)) continue;
    std::string name = display_name(*candidate);
    // Comparing with the last name is enough: A, A shrinks to one entry, while A, B, A keeps
    // three, and any count other than one gives nullopt anyway.
    if (!names.empty() && names.back() == name) continue;
    names.push_back(std::move(name));
  }
  if (names.size() != 1) return std::nullopt;
  return names.front();
}

std::string module_caller_name() { return "<module>"; }

std::vector<std::string> split_identifier_words(std::string_view identifier) {
  std::vector<std::string> words;
  // One underscore anywhere selects this split alone, so case changes inside a piece are ignored:
  // "get_HTTPName" gives "get" and "httpname".
  if (identifier.find('_') != std::string_view::npos) {
    std::size_t start = 0;
    for (;;) {
      auto end = identifier.find('_', start);
      auto piece = identifier.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // Leading, trailing and doubled underscores make empty pieces, which are dropped: "__init__"
      // gives only "init".
      if (!piece.empty()) words.push_back(to_lower(piece));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    return words;
  }
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < identifier.size();) chars.push_back(decode_utf8(identifier, pos));
  auto upper = [](char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 0xc0 && is_uppercase(c)); };
  auto lower = [](char32_t c) { return (c >= 'a' && c <= 'z') || (c > 0xa9 && is_lowercase(c)); };
  std::vector<char32_t> current;
  auto end_word = [&] {
    if (current.empty()) return;
    std::string word;
    for (char32_t c : current) append_utf8(word, c);
    words.push_back(to_lower(word));
    current.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (upper(c) && !current.empty()) {
      bool p_lower = i > 0 && lower(chars[i - 1]);
      // A capital after a lower-case letter starts a word: "parseName" splits before the "N".
      if (p_lower) {
        end_word();
      } else if (i + 1 < chars.size() && lower(chars[i + 1])) {
        // A capital followed by a lower-case letter ends a run of capitals: at the "S" of
        // "HTTPServer" the current word is "HTTP", so the result is "http", "server". A digit in
        // the run prevents the split, so "V2Parser" stays one word.
        bool all_upper = true;
        for (char32_t w : current) all_upper = all_upper && upper(w);
        if (all_upper) end_word();
      }
    }
    current.push_back(c);
  }
  end_word();
  return words;
}

std::string normalize_type_text(std::string_view text) {
  std::string replaced(text);
  for (char& c : replaced)
    if (c == '\t' || c == '\n') c = ' ';
  // The second trim removes the blanks a comma was shielding: "int ,\n" becomes "int ,", then "int
  // ", then "int".
  return std::string(trim(strip_char_both(trim(replaced), ',')));
}

std::optional<std::string> unquote_text(std::string_view text) {
  // The quote kinds come off in this order, so backquotes around double quotes both go, but
  // backquotes inside double quotes stay.
  auto value = strip_char_both(strip_char_both(strip_char_both(trim(text), '`'), '"'), '\'');
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> tag_key_before_colon(std::string_view word) {
  auto colon = word.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The first colon decides: "a:b:c" gives "a", and ":x" gives an empty string, not nullopt.
  return std::string(strip_char_both(word.substr(0, colon), '`'));
}

FileContext set_context_string_list(FileContext context, std::vector<std::string> names) {
  context.export_names = std::move(names);
  return context;
}

std::uint8_t verb_rank(std::string_view word) {
  for (auto w : {"parse", "decode", "extract"})
    if (word == w) return 0;
  for (auto w : {"check", "verify", "validate"})
    if (word == w) return 1;
  for (auto w : {"print", "render", "format", "display"})
    if (word == w) return 2;
  for (auto w : {"infer", "classify"})
    if (word == w) return 3;
  for (auto w : {"get", "find", "query", "search", "lookup"})
    if (word == w) return 4;
  return 5;
}

std::unordered_map<std::string, std::uint64_t> methods_per_owner(std::string_view extension,
                                                                 const std::vector<FunctionDef>& functions) {
  std::unordered_map<std::string, std::uint64_t> counts;
  if (lang_group(extension) == LangGroup::None) return counts;
  for (const auto& function : functions)
    if (function.owning_type) counts[*function.owning_type] += 1;
  return counts;
}

// A type without an entry gives nullopt instead of zero; methods_per_owner creates an entry only
// on counting a method, and none for an extension without a language group.
std::optional<std::uint64_t> method_count_of(const std::unordered_map<std::string, std::uint64_t>& counts,
                                             std::string_view type_name) {
  auto it = counts.find(std::string(type_name));
  if (it == counts.end()) return std::nullopt;
  return it->second;
}

bool is_cpp_header_path(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The dot is sought after the last slash, so "a.h/readme" has no extension.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  auto extension = name.substr(dot + 1);
  return extension == "h" || extension == "hh" || extension == "hpp" || extension == "hxx";
}

bool is_test_path(std::string_view path) {
  // Lossy conversion first: invalid bytes cannot form "test" or "spec".
  std::string lowered = to_lower(path);
  return lowered.find("test") != std::string::npos || lowered.find("spec") != std::string::npos;
}

}  // namespace varn_ast
