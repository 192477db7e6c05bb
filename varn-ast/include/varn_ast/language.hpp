// Languages, the extension tables and the one place that parses.
//
// parse_source keeps a per-thread, single-entry syntax-tree memo keyed by the
// extension and the source text: two calls with the same pair parse once.
// Returned trees are the caller's own references and stay valid after later
// calls (tree-sitter trees are reference-counted).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

namespace varn_ast {

enum class Language : std::uint8_t { Rust = 0, Go = 1, Python = 2, JavaScript = 3, TypeScript = 4, Cpp = 5, Swift = 6 };

inline constexpr int kLanguageCount = 7;

[[nodiscard]] std::string_view language_id(Language language);
[[nodiscard]] std::string_view language_display_name(Language language);
[[nodiscard]] std::string_view language_feature(Language language);

// Exact, case-sensitive: "RS" selects nothing.
[[nodiscard]] std::optional<Language> language_from_extension(std::string_view extension);

enum class Grammar : std::uint8_t { Cpp, Go, Python, Rust, Swift, TypeScript, Tsx };
inline constexpr int kGrammarCount = 7;

[[nodiscard]] std::optional<Grammar> grammar_for_extension(std::string_view extension);
[[nodiscard]] const TSLanguage* grammar_language(Grammar grammar);
[[nodiscard]] std::string_view grammar_name(Grammar grammar);

// A shared reference to an immutable tree-sitter tree.
class SyntaxTree {
 public:
  explicit SyntaxTree(TSTree* owned) : tree_(owned, &ts_tree_delete) {}
  [[nodiscard]] TSNode root() const { return ts_tree_root_node(tree_.get()); }
  [[nodiscard]] const TSTree* raw() const { return tree_.get(); }

 private:
  std::shared_ptr<TSTree> tree_;
};

[[nodiscard]] std::optional<SyntaxTree> parse_source(std::string_view extension, std::string_view source);
// Empties the calling thread's tree memo (its tree and its copy of the text).
void forget_parsed_source();

struct PathParse {
  SyntaxTree tree;
  std::string extension;
};
[[nodiscard]] std::optional<PathParse> parse_path_source(std::string_view path, std::string_view source);

// False only when the name node's text, leading blanks skipped, starts with "_".
[[nodiscard]] bool python_name_is_public(std::string_view source, TSNode name_node);

}  // namespace varn_ast
