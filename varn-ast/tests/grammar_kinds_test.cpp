// Every node kind and field name the harvest stages test for must exist in
// the linked grammars; a renamed kind would otherwise silently match nothing.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "varn_ast/language.hpp"

namespace varn_ast {
namespace {

// One expected node kind in one grammar. Tree-sitter keeps named nodes apart from anonymous
// tokens, which are literal pieces of syntax, so the same text can exist as one and not as the
// other. The default suits grammar rules; the entries for Python's "=" and Swift's "actor" pass
// false because they are tokens.
struct Lookup {
  Grammar grammar;
  std::string_view name;
  bool named = true;
};

// Asks the runtime for the symbol with this exact name and namedness, and turns its two special
// answers into false: 0 when nothing matches, and the largest TSSymbol value, which stands for the
// error node. Without the second check a shortened name such as "ERR" would count as present in
// every grammar.
bool has_kind(const TSLanguage* language, std::string_view name, bool named) {
  // The length is passed along, so the view need not end in a null byte.
  TSSymbol symbol = ts_language_symbol_for_name(language, name.data(), static_cast<uint32_t>(name.size()), named);
  // The runtime answers ERROR's symbol for any prefix of "ERROR".
  if (symbol == 0 || (symbol == static_cast<TSSymbol>(-1))) return false;
  // Reading the name back from the symbol makes sure that the kind found is the one asked for, not
  // merely one the lookup was willing to return.
  return name == "ERROR" || std::string_view(ts_language_symbol_name(language, symbol)) == name;
}

// Field ids start at 1 in tree-sitter, so 0 can only mean that the grammar has no field of that
// name.
bool has_field(const TSLanguage* language, std::string_view name) {
  return ts_language_field_id_for_name(language, name.data(), static_cast<uint32_t>(name.size())) != 0;
}

// A stage that starts testing for a new kind needs an entry here, under each grammar it runs on,
// or a later rename goes unnoticed. TypeScript entries are looked up in the TSX grammar as well,
// so a kind that only TSX has, such as jsx_element, goes under Tsx; listed under TypeScript it
// would be demanded of both. Order does not matter, and a repeated entry only repeats its check.
// The views point at string literals, which outlive the tests.
const std::vector<Lookup> kKinds = {
    // Rust
    {Grammar::Rust, "try_expression"}, {Grammar::Rust, "call_expression"}, {Grammar::Rust, "macro_invocation"},
    {Grammar::Rust, "await_expression"}, {Grammar::Rust, "if_expression"}, {Grammar::Rust, "else_clause"},
    {Grammar::Rust, "match_expression"}, {Grammar::Rust, "for_expression"}, {Grammar::Rust, "while_expression"},
    {Grammar::Rust, "loop_expression"}, {Grammar::Rust, "return_expression"}, {Grammar::Rust, "break_expression"},
    {Grammar::Rust, "continue_expression"}, {Grammar::Rust, "use_as_clause"}, {Grammar::Rust, "function_item"},
    {Grammar::Rust, "attribute_item"}, {Grammar::Rust, "attribute"}, {Grammar::Rust, "use_declaration"},
    {Grammar::Rust, "mod_item"}, {Grammar::Rust, "impl_item"}, {Grammar::Rust, "struct_item"},
    {Grammar::Rust, "enum_item"}, {Grammar::Rust, "union_item"}, {Grammar::Rust, "trait_item"},
    {Grammar::Rust, "type_item"}, {Grammar::Rust, "const_item"}, {Grammar::Rust, "static_item"},
    {Grammar::Rust, "line_comment"}, {Grammar::Rust, "block_comment"}, {Grammar::Rust, "identifier"},
    {Grammar::Rust, "type_identifier"}, {Grammar::Rust, "generic_type"}, {Grammar::Rust, "qualified_type"},
    {Grammar::Rust, "field_identifier"}, {Grammar::Rust, "variadic_parameter"},
    // Python
    {Grammar::Python, "except_clause"}, {Grammar::Python, "except_group_clause"}, {Grammar::Python, "pass_statement"},
    {Grammar::Python, "raise_statement"}, {Grammar::Python, "return_statement"}, {Grammar::Python, "call"},
    {Grammar::Python, "await"}, {Grammar::Python, "if_statement"}, {Grammar::Python, "elif_clause"},
    {Grammar::Python, "else_clause"}, {Grammar::Python, "match_statement"}, {Grammar::Python, "for_statement"},
    {Grammar::Python, "for_in_clause"}, {Grammar::Python, "while_statement"}, {Grammar::Python, "try_statement"},
    {Grammar::Python, "with_statement"}, {Grammar::Python, "list_comprehension"},
    {Grammar::Python, "set_comprehension"}, {Grammar::Python, "dictionary_comprehension"},
    {Grammar::Python, "generator_expression"}, {Grammar::Python, "break_statement"},
    {Grammar::Python, "continue_statement"}, {Grammar::Python, "decorator"}, {Grammar::Python, "aliased_import"},
    {Grammar::Python, "import_statement"}, {Grammar::Python, "function_definition"},
    {Grammar::Python, "import_from_statement"}, {Grammar::Python, "expression_statement"},
    {Grammar::Python, "assignment"}, {Grammar::Python, "augmented_assignment"}, {Grammar::Python, "list"},
    {Grammar::Python, "tuple"}, {Grammar::Python, "class_definition"}, {Grammar::Python, "decorated_definition"},
    {Grammar::Python, "identifier"}, {Grammar::Python, "lambda"}, {Grammar::Python, "string"},
    {Grammar::Python, "comment"}, {Grammar::Python, "block"}, {Grammar::Python, "keyword_separator"},
    {Grammar::Python, "positional_separator"}, {Grammar::Python, "typed_parameter"},
    {Grammar::Python, "default_parameter"}, {Grammar::Python, "typed_default_parameter"},
    {Grammar::Python, "list_splat_pattern"}, {Grammar::Python, "dictionary_splat_pattern"},
    {Grammar::Python, "tuple_pattern"}, {Grammar::Python, "=", false},
    // TypeScript (the TSX grammar is checked with the same list below)
    {Grammar::TypeScript, "catch_clause"}, {Grammar::TypeScript, "statement_block"},
    {Grammar::TypeScript, "throw_statement"}, {Grammar::TypeScript, "return_statement"},
    {Grammar::TypeScript, "arrow_function"}, {Grammar::TypeScript, "method_definition"},
    {Grammar::TypeScript, "function_declaration"}, {Grammar::TypeScript, "new_expression"},
    {Grammar::TypeScript, "call_expression"}, {Grammar::TypeScript, "await_expression"},
    {Grammar::TypeScript, "if_statement"}, {Grammar::TypeScript, "else_clause"},
    {Grammar::TypeScript, "switch_statement"}, {Grammar::TypeScript, "for_statement"},
    {Grammar::TypeScript, "for_in_statement"}, {Grammar::TypeScript, "while_statement"},
    {Grammar::TypeScript, "do_statement"}, {Grammar::TypeScript, "try_statement"},
    {Grammar::TypeScript, "break_statement"}, {Grammar::TypeScript, "continue_statement"},
    {Grammar::TypeScript, "decorator"}, {Grammar::TypeScript, "import_statement"},
    {Grammar::TypeScript, "import_specifier"}, {Grammar::TypeScript, "export_statement"},
    {Grammar::TypeScript, "template_string"}, {Grammar::TypeScript, "comment"},
    {Grammar::TypeScript, "public_field_definition"}, {Grammar::TypeScript, "type_annotation"},
    {Grammar::Tsx, "jsx_element"}, {Grammar::Tsx, "jsx_self_closing_element"},
    // Go
    {Grammar::Go, "if_statement"}, {Grammar::Go, "call_expression"}, {Grammar::Go, "return_statement"},
    {Grammar::Go, "assignment_statement"}, {Grammar::Go, "short_var_declaration"}, {Grammar::Go, "go_statement"},
    {Grammar::Go, "channel_type"}, {Grammar::Go, "send_statement"}, {Grammar::Go, "receive_statement"},
    {Grammar::Go, "expression_switch_statement"}, {Grammar::Go, "type_switch_statement"},
    {Grammar::Go, "for_statement"}, {Grammar::Go, "select_statement"}, {Grammar::Go, "defer_statement"},
    {Grammar::Go, "break_statement"}, {Grammar::Go, "continue_statement"}, {Grammar::Go, "import_spec"},
    {Grammar::Go, "field_declaration"}, {Grammar::Go, "method_declaration"},
    {Grammar::Go, "function_declaration"}, {Grammar::Go, "block"}, {Grammar::Go, "qualified_type"},
    {Grammar::Go, "field_declaration_list"}, {Grammar::Go, "comment"},
    // C/C++
    {Grammar::Cpp, "catch_clause"}, {Grammar::Cpp, "compound_statement"}, {Grammar::Cpp, "throw_statement"},
    {Grammar::Cpp, "declaration"}, {Grammar::Cpp, "init_declarator"}, {Grammar::Cpp, "field_declaration"},
    {Grammar::Cpp, "call_expression"}, {Grammar::Cpp, "co_await_expression"}, {Grammar::Cpp, "if_statement"},
    {Grammar::Cpp, "else_clause"}, {Grammar::Cpp, "switch_statement"}, {Grammar::Cpp, "for_statement"},
    {Grammar::Cpp, "while_statement"}, {Grammar::Cpp, "do_statement"}, {Grammar::Cpp, "try_statement"},
    {Grammar::Cpp, "return_statement"}, {Grammar::Cpp, "break_statement"}, {Grammar::Cpp, "continue_statement"},
    {Grammar::Cpp, "for_range_loop"}, {Grammar::Cpp, "conditional_expression"}, {Grammar::Cpp, "goto_statement"},
    {Grammar::Cpp, "preproc_include"}, {Grammar::Cpp, "function_definition"},
    {Grammar::Cpp, "preproc_function_def"}, {Grammar::Cpp, "parameter_declaration"},
    {Grammar::Cpp, "destructor_name"}, {Grammar::Cpp, "operator_name"},
    {Grammar::Cpp, "qualified_identifier"}, {Grammar::Cpp, "comment"},
    // Swift
    {Grammar::Swift, "catch_block"}, {Grammar::Swift, "statements"}, {Grammar::Swift, "control_transfer_statement"},
    {Grammar::Swift, "throw_keyword"}, {Grammar::Swift, "try_expression"}, {Grammar::Swift, "call_expression"},
    {Grammar::Swift, "class_declaration"}, {Grammar::Swift, "actor", false}, {Grammar::Swift, "await_expression"},
    {Grammar::Swift, "if_statement"}, {Grammar::Swift, "guard_statement"}, {Grammar::Swift, "ternary_expression"},
    {Grammar::Swift, "switch_statement"}, {Grammar::Swift, "for_statement"}, {Grammar::Swift, "while_statement"},
    {Grammar::Swift, "repeat_while_statement"}, {Grammar::Swift, "import_declaration"},
    {Grammar::Swift, "init_declaration"}, {Grammar::Swift, "deinit_declaration"},
    {Grammar::Swift, "protocol_declaration"}, {Grammar::Swift, "function_declaration"},
    {Grammar::Swift, "property_declaration"}, {Grammar::Swift, "simple_identifier"},
    {Grammar::Swift, "modifiers"}, {Grammar::Swift, "visibility_modifier"}, {Grammar::Swift, "comment"},
    {Grammar::Swift, "pattern"},
};

// Kinds that the stages name but that no pinned grammar release has. The
// stages keep testing for them (they cost nothing and match newer grammars);
// this list pins the fact so a grammar bump that adds one is noticed.
const std::vector<Lookup> kExpectedAbsent = {
    {Grammar::Rust, "method_call_expression"},   {Grammar::Rust, "ordered_field_declaration"},
    {Grammar::Go, "fields"},                     {Grammar::TypeScript, "field_definition"},
    {Grammar::TypeScript, "tagged_template_expression"}, {Grammar::TypeScript, "function"},
    {Grammar::Cpp, "qualified_type"},            {Grammar::Swift, "throw_statement"},
    {Grammar::Swift, "enum_declaration"},        {Grammar::Swift, "actor_declaration"},
    {Grammar::Swift, "struct_declaration"},      {Grammar::Swift, "extension_declaration"},
    {Grammar::Rust, "code_block"},               {Grammar::Swift, "code_block"},
    {Grammar::Python, "code_block"},             {Grammar::Go, "code_block"},
};

// Fields have no named or anonymous form, so unlike Lookup this carries no flag.
struct FieldLookup {
  Grammar grammar;
  std::string_view field;
};
// Each entry is checked against its own grammar alone. There is no second TSX pass as there is for
// kinds, so a field wanted in both TypeScript and TSX takes two entries. An entry shows that the
// field exists somewhere in the grammar, not that a particular node kind carries it.
const std::vector<FieldLookup> kFields = {
    {Grammar::Rust, "parameters"},     {Grammar::Rust, "return_type"},  {Grammar::Rust, "name"},
    {Grammar::Rust, "body"},           {Grammar::Python, "name"},       {Grammar::Python, "alias"},
    {Grammar::Python, "parameters"},   {Grammar::Python, "return_type"}, {Grammar::Python, "left"},
    {Grammar::Python, "right"},        {Grammar::Python, "body"},       {Grammar::TypeScript, "alias"},
    {Grammar::TypeScript, "name"},     {Grammar::TypeScript, "source"}, {Grammar::TypeScript, "parameters"},
    {Grammar::TypeScript, "return_type"}, {Grammar::TypeScript, "constructor"}, {Grammar::Go, "condition"},
    {Grammar::Go, "consequence"},      {Grammar::Go, "name"},           {Grammar::Go, "tag"},
    {Grammar::Go, "parameters"},       {Grammar::Go, "result"},         {Grammar::Cpp, "declarator"},
    {Grammar::Cpp, "type"},            {Grammar::Cpp, "body"},          {Grammar::Swift, "name"},
    {Grammar::Swift, "default_value"},
};

// Walks the grammars by number, so Grammar's values have to run from 0 to kGrammarCount - 1
// without gaps for the casts to reach each one.
TEST(GrammarKinds, EveryGrammarLoadsIntoTheRuntime) {
  for (int g = 0; g < kGrammarCount; ++g) {
    auto grammar = static_cast<Grammar>(g);
    const TSLanguage* language = grammar_language(grammar);
    // A fatal check, because the language is handed to the parser next.
    ASSERT_NE(language, nullptr) << grammar_name(grammar);
    TSParser* parser = ts_parser_new();
    // The runtime refuses a language whose ABI version lies outside the range it supports, which
    // is how a grammar and a runtime that do not fit together show up. The check is not fatal, so
    // the parser is still deleted after a failure and the remaining grammars are still tried.
    EXPECT_TRUE(ts_parser_set_language(parser, language)) << grammar_name(grammar);
    ts_parser_delete(parser);
  }
}

// Failures are not fatal, so a single run after a grammar bump lists every missing kind, each with
// its grammar's name.
TEST(GrammarKinds, KindsTheStagesRelyOnExist) {
  for (const auto& lookup : kKinds) {
    EXPECT_TRUE(has_kind(grammar_language(lookup.grammar), lookup.name, lookup.named))
        << grammar_name(lookup.grammar) << " lacks " << lookup.name;
    // TypeScript and TSX are separate grammars with separate symbol tables, so finding a kind in
    // one says nothing about the other. For example, "catch_clause" is looked up twice, while
    // "jsx_element" is looked up once, in TSX only.
    if (lookup.grammar == Grammar::TypeScript) {
      EXPECT_TRUE(has_kind(grammar_language(Grammar::Tsx), lookup.name, lookup.named)) << "tsx lacks " << lookup.name;
    }
  }
}

// The reverse of the test above: a failure here means that a grammar now has the kind, so stage
// code that never matched can start to match. Look at what those stages do with it, then move the
// entry to kKinds.
TEST(GrammarKinds, KnownAbsentKindsAreStillAbsent) {
  for (const auto& lookup : kExpectedAbsent) {
    // The lookup always asks for a named kind and ignores the entry's flag. That matters for
    // TypeScript's "function": the keyword exists as an anonymous token, yet the entry holds
    // because no named node is called that.
    EXPECT_FALSE(has_kind(grammar_language(lookup.grammar), lookup.name, true))
        << grammar_name(lookup.grammar) << " now has " << lookup.name;
  }
}

// A missing field makes a lookup by field name return a null node rather than an error, so a stage
// would quietly lose names, parameters or bodies. This turns such a loss into a visible failure.
TEST(GrammarKinds, FieldsTheStagesRelyOnExist) {
  for (const auto& lookup : kFields) {
    EXPECT_TRUE(has_field(grammar_language(lookup.grammar), lookup.field))
        << grammar_name(lookup.grammar) << " lacks field " << lookup.field;
  }
}

// Guards has_kind itself, since a helper that said yes too easily would make the kind checks pass
// for nothing. "ERR" and the empty name are both prefixes of "ERROR", the empty one because a
// comparison over zero characters always succeeds, so both get the error symbol and must come back
// false.
TEST(GrammarKinds, PrefixOfErrorIsNotAKind) {
  EXPECT_FALSE(has_kind(grammar_language(Grammar::Rust), "ERR", true));
  EXPECT_FALSE(has_kind(grammar_language(Grammar::Rust), "", true));
}

}  // namespace
}  // namespace varn_ast
