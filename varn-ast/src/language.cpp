#include "varn_ast/language.hpp"

#include <array>

#include "varn_ast/facts.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

extern "C" {
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_swift();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
}

namespace varn_ast {

namespace {

struct LanguageNames {
  std::string_view id, display, feature;
};
constexpr std::array<LanguageNames, kLanguageCount> kLanguageNames{{
    {"rust", "Rust", "lang-rust"},
    {"go", "Go", "lang-go"},
    {"python", "Python", "lang-python"},
    {"javascript", "JavaScript", "lang-javascript"},
    {"typescript", "TypeScript", "lang-javascript"},
    {"cpp", "C/C++", "lang-cpp"},
    {"swift", "Swift", "lang-swift"},
}};

struct ExtensionRow {
  std::string_view extension;
  Language language;
  Grammar grammar;
};
constexpr std::array<ExtensionRow, 17> kExtensions{{
    {"rs", Language::Rust, Grammar::Rust},
    {"go", Language::Go, Grammar::Go},
    {"py", Language::Python, Grammar::Python},
    {"js", Language::JavaScript, Grammar::TypeScript},
    {"mjs", Language::JavaScript, Grammar::TypeScript},
    {"jsx", Language::JavaScript, Grammar::Tsx},
    {"ts", Language::TypeScript, Grammar::TypeScript},
    {"tsx", Language::TypeScript, Grammar::Tsx},
    {"c", Language::Cpp, Grammar::Cpp},
    {"h", Language::Cpp, Grammar::Cpp},
    {"cc", Language::Cpp, Grammar::Cpp},
    {"hh", Language::Cpp, Grammar::Cpp},
    {"cpp", Language::Cpp, Grammar::Cpp},
    {"cxx", Language::Cpp, Grammar::Cpp},
    {"hpp", Language::Cpp, Grammar::Cpp},
    {"hxx", Language::Cpp, Grammar::Cpp},
    {"swift", Language::Swift, Grammar::Swift},
}};

const ExtensionRow* find_extension(std::string_view extension) {
  for (const auto& row : kExtensions)
    if (row.extension == extension) return &row;
  return nullptr;
}

struct TreeMemo {
  std::string extension;
  std::string source;
  std::optional<SyntaxTree> tree;
};
thread_local TreeMemo tree_memo;

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};

const char* read_source(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
  auto* source = static_cast<std::string_view*>(payload);
  if (byte_index >= source->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(source->size() - byte_index);
  return source->data() + byte_index;
}

}  // namespace

std::string_view language_id(Language language) { return kLanguageNames[static_cast<int>(language)].id; }
std::string_view language_display_name(Language language) {
  return kLanguageNames[static_cast<int>(language)].display;
}
std::string_view language_feature(Language language) { return kLanguageNames[static_cast<int>(language)].feature; }

std::optional<Language> language_from_extension(std::string_view extension) {
  if (const auto* row = find_extension(extension)) return row->language;
  return std::nullopt;
}

std::optional<Grammar> grammar_for_extension(std::string_view extension) {
  if (const auto* row = find_extension(extension)) return row->grammar;
  return std::nullopt;
}

const TSLanguage* grammar_language(Grammar grammar) {
  switch (grammar) {
    case Grammar::Cpp: return tree_sitter_cpp();
    case Grammar::Go: return tree_sitter_go();
    case Grammar::Python: return tree_sitter_python();
    case Grammar::Rust: return tree_sitter_rust();
    case Grammar::Swift: return tree_sitter_swift();
    case Grammar::TypeScript: return tree_sitter_typescript();
    case Grammar::Tsx: return tree_sitter_tsx();
  }
  return nullptr;
}

std::string_view grammar_name(Grammar grammar) {
  static constexpr std::array<std::string_view, kGrammarCount> kNames{"cpp", "go", "python", "rust",
                                                                     "swift", "typescript", "tsx"};
  return kNames[static_cast<int>(grammar)];
}

std::optional<SyntaxTree> parse_source(std::string_view extension, std::string_view source) {
  if (tree_memo.tree && tree_memo.extension == extension && tree_memo.source == source) return tree_memo.tree;
  auto grammar = grammar_for_extension(extension);
  if (!grammar) return std::nullopt;
  // tree-sitter addresses the text with 32-bit offsets.
  if (source.size() > UINT32_MAX) return std::nullopt;
  // One parser per thread, kept between files: a new parser would grow its
  // stacks and node pools again for every file.
  thread_local std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!parser) return std::nullopt;
  ts_parser_reset(parser.get());
  if (!ts_parser_set_language(parser.get(), grammar_language(*grammar))) return std::nullopt;
  std::string_view payload = source;
  TSInput input{&payload, &read_source, TSInputEncodingUTF8, nullptr};
  TSTree* raw = ts_parser_parse(parser.get(), nullptr, input);
  if (raw == nullptr) return std::nullopt;
  SyntaxTree tree(raw);
  tree_memo.extension.assign(extension);
  tree_memo.source.assign(source);
  tree_memo.tree = tree;
  return tree;
}

void forget_parsed_source() {
  tree_memo.tree.reset();
  std::string().swap(tree_memo.source);  // frees the copy; assigning "" would keep its buffer
  tree_memo.extension.clear();
}

std::optional<PathParse> parse_path_source(std::string_view path, std::string_view source) {
  std::string extension = path_extension(path);
  auto tree = parse_source(extension, source);
  if (!tree) return std::nullopt;
  return PathParse{*tree, std::move(extension)};
}

bool python_name_is_public(std::string_view source, TSNode name_node) {
  std::string_view text = node_text_view(name_node, source);
  return !trim_start(text).starts_with('_');
}

std::string path_extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return {};
  return std::string(extension);
}

}  // namespace varn_ast
