// Name helpers, call resolution, documentation links, language tables and
// declared-symbol extractors.
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/symbols.hpp"
#include "varn_ast/text.hpp"
#include "../src/regex.hpp"
#include "varn_ast/tree.hpp"
#include "../src/extractors.hpp"

namespace varn_ast {
namespace {

using Strings = std::vector<std::string>;
using V = DefinitionVisibility;

// Only the name and owner are set; the other fields keep their defaults, so a test that depends on
// visibility or metadata must fill them in afterwards. An omitted owner stands for a free
// function.
FunctionDef def(std::string name, std::optional<std::string> owner = {}) {
  FunctionDef f;
  f.name = std::move(name);
  f.owning_type = std::move(owner);
  return f;
}

TEST(Names, SplitIdentifierWords) {
  struct Case {
    const char* identifier;
    Strings words;
  };
  // A run of capitals gives its last letter to the lower-case word after it, so `parseXMLDocument`
  // cuts between `XML` and `Document`. A digit makes no cut, which keeps `V2Header` whole.
  // Underscores separate words and are dropped, so `__` leaves nothing, while a hyphen stays
  // inside its word. Cutting and lower-casing also cover letters past ASCII: `ÉtéÀ` splits before
  // `À`.
  const Case cases[] = {
      {"parseXMLDocument", {"parse", "xml", "document"}}, {"XMLParser", {"xml", "parser"}},
      {"parseV2Header", {"parse", "v2header"}},           {"simpleName", {"simple", "name"}},
      {"ABC", {"abc"}},                                   {"snake_Case", {"snake", "case"}},
      {"__", {}},                                         {"", {}},
      {"kebab-case", {"kebab-case"}},                     {"ÉtéÀ", {"été", "à"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_identifier_words(c.identifier), c.words) << c.identifier;
}

TEST(Names, TextHelpers) {
  // Newline and tab become one space each and are not merged, hence the two spaces after the inner
  // comma. The trailing comma is dropped.
  EXPECT_EQ(normalize_type_text("Map<K,\n\tV>,"), "Map<K,  V>");
  // Outer spaces and three nested kinds of quote come off in one call. When nothing remains inside
  // the quotes, the result is no value rather than an empty string.
  EXPECT_EQ(unquote_text(" `\"'x'\"` "), "x");
  EXPECT_EQ(unquote_text("\"''\""), std::nullopt);
  // The key is the text before the colon, without the opening backquote. Text that has no colon
  // has no key.
  EXPECT_EQ(tag_key_before_colon("`json:\"a\""), "json");
  EXPECT_EQ(tag_key_before_colon("plain"), std::nullopt);
  FileContext context;
  context.export_names = {"a"};
  context.imports = {"i"};
  // The list passed in replaces the export names, even when it is empty, and the imports are
  // carried over unchanged.
  auto replaced = set_context_string_list(context, {});
  EXPECT_TRUE(replaced.export_names.empty());
  EXPECT_EQ(replaced.imports, Strings{"i"});
  EXPECT_EQ(verb_rank("parse"), 0);
  // The lookup is case-sensitive: `Parse` gets 5 where `parse` gets 0. `getter` lands on the same
  // 5.
  EXPECT_EQ(verb_rank("Parse"), 5);
  EXPECT_EQ(verb_rank("getter"), 5);
  EXPECT_EQ(verb_rank("lookup"), 4);
  // The test looks at what follows the last dot and respects case, so `b.h.in` is not a header
  // although `.h` occurs in it.
  EXPECT_TRUE(is_cpp_header_path("a/b.hpp"));
  EXPECT_FALSE(is_cpp_header_path("a/b.H"));
  EXPECT_FALSE(is_cpp_header_path("a/b.h.in"));
  EXPECT_FALSE(is_cpp_header_path("Makefile"));
}

TEST(Names, MethodsPerOwner) {
  std::vector<FunctionDef> functions{def("a", "T"), def("b", "T"), def("c", "U"), def("free")};
  // `free` has no owner and adds no entry, so the map holds T with 2 and U with 1. Asking for an
  // owner that is not there gives no value instead of zero, and the language name must match
  // exactly: `GO` counts nothing.
  auto counts = methods_per_owner("go", functions);
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(method_count_of(counts, "T"), 2u);
  EXPECT_EQ(method_count_of(counts, "free"), std::nullopt);
  EXPECT_TRUE(methods_per_owner("GO", functions).empty());
}

TEST(Resolution, OneCandidateOrNothing) {
  // The three repeated names cover different ambiguities: `get` has two owners, `twice` has one
  // owner listed twice, and `split` has S, T and S again, so that its first and last entries agree
  // while the middle one differs.
  std::vector<FunctionDef> functions{def("run"),          def("get", "A"), def("get", "B"),
                                     def("twice", "S"),   def("twice", "S"), def("split", "S"),
                                     def("split", "T"),   def("split", "S")};
  auto index = functions_by_name(functions);
  EXPECT_EQ(resolve_callee_by_name("run", std::nullopt, false, index), "run");
  EXPECT_EQ(resolve_callee_by_name("get", std::nullopt, false, index), std::nullopt);
  // A method call needs a receiver whose text equals the owner's name. `A` picks one of the two
  // `get` methods, whereas `self.a` equals neither owner and a missing receiver cannot choose.
  EXPECT_EQ(resolve_callee_by_name("get", "A", true, index), "A::get");
  EXPECT_EQ(resolve_callee_by_name("get", "self.a", true, index), std::nullopt);
  EXPECT_EQ(resolve_callee_by_name("get", std::nullopt, true, index), std::nullopt);
  // Two definitions that share the qualified name `S::twice` count as one candidate, so the repeat
  // does not make the call ambiguous.
  EXPECT_EQ(resolve_callee_by_name("twice", std::nullopt, false, index), "S::twice");
  // Comparing neighbours or the two ends alone could miss the conflict here; the T entry between
  // the two S entries has to block the answer.
  EXPECT_EQ(resolve_callee_by_name("split", std::nullopt, false, index), std::nullopt);
  EXPECT_EQ(resolve_callee_by_name("missing", std::nullopt, false, index), std::nullopt);
  EXPECT_EQ(module_caller_name(), "<module>");
}

TEST(DocLinks, AttachRuleAndDigests) {
  std::vector<DefinitionEntry> defs{{"f", 10, 20, 0}, {"T", 30, 35, 1}};
  auto block = [](std::uint64_t start, std::uint64_t end, bool module = false) {
    return CommentBlock{"Some words here", start, end, module};
  };
  EXPECT_EQ(attach_doc_block(defs, 5, false, block(9, 9))->target, "f");
  EXPECT_EQ(attach_doc_block(defs, 5, false, block(4, 5))->target, "f");   // four blank lines
  EXPECT_EQ(attach_doc_block(defs, 5, false, block(3, 4))->target, std::nullopt);  // five: unattached
  EXPECT_EQ(attach_doc_block(defs, 4, false, block(4, 5))->target, std::nullopt);  // C gap
  EXPECT_EQ(attach_doc_block(defs, 5, false, block(21, 21)), std::nullopt);  // below f, nothing close under
  EXPECT_EQ(attach_doc_block(defs, 5, true, block(21, 21))->target, "f");
  EXPECT_EQ(attach_doc_block(defs, 5, false, block(1, 2, true))->target_kind, 3);
  DocLink link;
  // Coverage grows with the number of words, not with length: these 500 bytes hold two words and
  // score 2/50 = 0.04, while the ten short words set below score 10/50 = 0.2.
  link.text = std::string("word ") + std::string(99 * 5, 'x');
  link.target = "f";
  EXPECT_EQ(doc_link_digest(link)->coverage, 0.04f);
  link.text = "Ten  Words\tA b c d e f g h";
  DocLink other = link;
  // The hash ignores letter case and how words are spaced: the double space, the tab and the final
  // newline make no difference. `other` is copied while `link` still has its target, because a
  // link without one has no digest.
  other.text = "ten words a b c d e f g h\n";
  EXPECT_EQ(doc_link_digest(link)->text_hash, doc_link_digest(other)->text_hash);
  EXPECT_FLOAT_EQ(doc_link_digest(link)->coverage, 0.2f);
  link.target.reset();
  EXPECT_EQ(doc_link_digest(link), std::nullopt);
}

TEST(DocLinks, UndocumentedPublicNames) {
  // One name per rule: `b` is not public, `c` has a link that targets it, and `impl` carries the
  // trait_impl mark. Both `a` definitions remain and are both reported, so the result is not
  // reduced to distinct names.
  std::vector<FunctionDef> functions{def("a"), def("a"), def("b"), def("c"), def("impl")};
  for (auto& f : functions) f.visibility = V::Public;
  functions[2].visibility = V::Internal;
  functions[4].metadata["trait_impl"] = "true";
  std::vector<DocLink> links(1);
  links[0].target = "c";
  EXPECT_EQ(undocumented_public_names(functions, {}, {}, links), (Strings{"a", "a"}));
}

TEST(Language, ExtensionTables) {
  // The language and the grammar are separate answers: `js` is JavaScript but is read with the
  // TypeScript grammar, `jsx` with the Tsx one, and C shares the C++ grammar. Extensions come
  // without a dot and must be lower case.
  EXPECT_EQ(language_from_extension("jsx"), Language::JavaScript);
  EXPECT_EQ(language_from_extension("tsx"), Language::TypeScript);
  EXPECT_EQ(language_from_extension("h"), Language::Cpp);
  EXPECT_EQ(language_from_extension(""), std::nullopt);
  EXPECT_EQ(language_from_extension("Rs"), std::nullopt);
  EXPECT_EQ(grammar_for_extension("js"), Grammar::TypeScript);
  EXPECT_EQ(grammar_for_extension("jsx"), Grammar::Tsx);
  EXPECT_EQ(grammar_for_extension("c"), Grammar::Cpp);
  EXPECT_EQ(grammar_for_extension("md"), std::nullopt);
}

TEST(Language, ParseMemoAndTrees) {
  std::string source = "fn main() {}";
  // Parsing the same text again returns the remembered tree. Node ids are the proof: they are
  // equal only if both results refer to the same tree, as a fresh parse would build new nodes.
  auto first = parse_source("rs", source);
  auto second = parse_source("rs", source);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->root().id, second->root().id);
  EXPECT_FALSE(parse_source("md", "# title"));
  auto third = parse_source("rs", source);  // the Markdown miss left the memo alone
  EXPECT_EQ(third->root().id, first->root().id);
  // Broken text still gives a tree, with the trouble marked inside it, so callers that need clean
  // syntax must test the root for errors. This different text also displaces nothing that `first`
  // and `third` still use.
  auto broken = parse_source("rs", "fn main(");
  EXPECT_TRUE(ts_node_has_error(broken->root()));
  EXPECT_EQ(first->root().id, third->root().id);  // old trees stay valid
  // Empty text is a successful parse whose root has no children. That is different from an unknown
  // extension, which gives no tree.
  auto empty = parse_source("py", "");
  EXPECT_EQ(ts_node_child_count(empty->root()), 0u);
  EXPECT_FALSE(parse_path_source("a/B.PY", "x = 1"));
  EXPECT_EQ(parse_path_source("a/b.py", "x = 1")->extension, "py");
  auto py = testing::parse("py", "_x = 1\n  y = 2\n");
  // Two steps down lead from the root through the statement to the assignment, and the next line
  // takes its left side, `_x`. The leading underscore is what makes the name non-public.
  TSNode name = ts_node_named_child(ts_node_named_child(py.root(), 0), 0);
  name = ts_node_named_child(name, 0);
  EXPECT_FALSE(python_name_is_public(py.source, name));
}

// C code the C++ grammar reads, each a text a C compiler takes whole:
// the tree holds no parse error.
TEST(Language, CCodeParsesWithoutErrors) {
  const char* const cases[] = {
      // A parameter named after a C++ keyword.
      "const void *dup(struct iter *new, struct iter *old)\n{\n\t*new = *old;\n\treturn new->base;\n}\n",
      // The head of an `if` written once per branch before its statement.
      "static int check(const unsigned char *buf)\n{\n#ifdef WITH_FILTERS\n\tif (buf[1] & 0x3E)\n#else\n"
      "\tif (buf[1] & 0x3F)\n#endif\n\t\treturn -1;\n\treturn 0;\n}\n",
  };
  for (const char* text : cases) {
    auto tree = parse_source("c", text);
    ASSERT_TRUE(tree);
    EXPECT_FALSE(ts_node_has_error(tree->root())) << text;
  }
}

// A C name spelt as a C++ keyword is read as a name at any offset of the
// text, across a boundary of the scan's 64-byte steps and in the bytes
// after the last whole step; words that only hold one (`renew`,
// `new_size`, `x2new`) stay names too. Read as C++, the same text is wrong.
TEST(Language, CKeywordNamesAtEveryOffset) {
  // The body mixes keywords used as parameter, tag and member names with longer words that contain
  // `new`. It ends in `typename`, so that one keyword stands within a few bytes of the end of the
  // text.
  const std::string body =
      "int f(int new, int renew, int new_size, int x2new, struct class *this)\n"
      "{\n\treturn new + renew + new_size + x2new + this->try;\n}\nint typename";
  // The padding takes 71 consecutive lengths, more than one 64-byte step, so each name in the body
  // starts at every position modulo 64. The total length shifts as well, which moves the point
  // where the last whole step ends.
  for (std::size_t pad = 0; pad <= 70; ++pad) {
    const std::string text = "/*" + std::string(pad, ' ') + "*/\n" + body + ";\n";
    auto tree = parse_source("c", text);
    ASSERT_TRUE(tree);
    EXPECT_FALSE(ts_node_has_error(tree->root())) << "padding " << pad;
  }
  // This is the control: if the C++ reading had no errors either, the loop above would prove
  // nothing about the special handling of C.
  auto cpp = parse_source("cpp", body + ";\n");
  ASSERT_TRUE(cpp);
  EXPECT_TRUE(ts_node_has_error(cpp->root()));
}

TEST(TreeAccess, CheckedTextAndFields) {
  auto parsed = testing::parse("py", "def f(a: int,):\n    return a\n");
  TSNode function = ts_node_named_child(parsed.root(), 0);
  EXPECT_EQ(node_field_text(function, parsed.source, "name"), "f");
  EXPECT_EQ(node_field_text(function, parsed.source, "return_type"), std::nullopt);
  // The function node covers bytes 0 to 28 of its own source. Read against a shorter string, 1
  // byte here and 6 bytes for `cut`, that range does not fit, and the answer is an empty text
  // instead of a read past the end.
  std::string shorter = "d";
  EXPECT_EQ(node_text(function, shorter), "");
  std::string cut = "déf f";
  TSNode probe = function;
  EXPECT_EQ(node_text_view(probe, cut), "");
  EXPECT_EQ(first_identifier_text(function, parsed.source), "f");
  EXPECT_EQ(node_declared_name(function).line, 1u);
  EXPECT_EQ(node_declared_name(function).column, 4u);
}

TEST(TreeAccess, ChildScans) {
  auto parsed = testing::parse("py",
                               "class C:\n    @@pkg.dec(1)\n    @ (x)\n    def m(self, a: int, b, *c, d: str = 'x:y',):\n"
                               "        pass\n");
  // This stays unset until the walk meets a decorated definition, so the sample source must
  // contain one before the lines below may use it.
  TSNode decorated;
  walk_preorder(parsed.root(), [&](TSNode n, std::uint32_t) {
    if (kind_is(n, "decorated_definition")) decorated = n;
    return true;
  });
  // The name comes without its `@` signs and without the call's arguments.
  EXPECT_EQ(first_decorator_name(decorated, parsed.source), "pkg.dec");
  TSNode function = *child_kind_scan(decorated, "function_definition");
  TSNode parameters = *field_child(function, "parameters");
  // `self` has no annotation and is passed over; the first annotated parameter, `a: int`, supplies
  // the type.
  EXPECT_EQ(first_parameter_type(parameters, parsed.source), "int");
  // The index is a cursor that the finder moves forward, so the second call resumes after `self`.
  // It skips `a: int`, whose node is a typed parameter and not a bare identifier, and stops at
  // `b`.
  std::uint32_t index = 0;
  auto first = find_identifier_child(parameters, index);
  ASSERT_TRUE(first);
  EXPECT_EQ(node_text(*first, parsed.source), "self");
  auto second = find_identifier_child(parameters, index);
  EXPECT_EQ(node_text(*second, parsed.source), "b");
  // The second argument is the starting total: with no kinds to look for, 7 comes back as 7.
  // Starting from 0, the next line counts `self`, `b` and `a: int`, whereas `*c` and the typed
  // default `d` are nodes of other kinds.
  EXPECT_EQ(count_children_of_kinds(parameters, 7, {}), 7u);
  EXPECT_EQ(count_children_of_kinds(parameters, 0, {"identifier", "typed_parameter"}), 3u);
  EXPECT_EQ(count_parameter_children(parameters, 1), 1u);
}

TEST(TreeAccess, CppStaticFromDeclarator) {
  auto parsed = testing::parse("c", "static const int LIMIT = 3, f(int);\n");
  TSNode declaration = ts_node_named_child(parsed.root(), 0);
  auto limit_at = parsed.source.find("LIMIT");
  // The two flags come from the caller and are not read from the text: with false and true the
  // entry is mutable although the source says `const`. The range picks one declarator, but the
  // resulting location ends where the whole declaration ends.
  auto limit = cpp_static_def_from_range(parsed.source, declaration, false, true, {limit_at, limit_at + 5, 1});
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->name, "LIMIT");
  EXPECT_TRUE(limit->mutable_);
  EXPECT_FALSE(limit->const_only);
  EXPECT_EQ(limit->location.end_byte, ts_node_end_byte(declaration));
  auto only_const = cpp_static_def_from_range(parsed.source, declaration, true, false, {limit_at, limit_at + 5, 1});
  EXPECT_TRUE(only_const->const_only);
  auto f_at = parsed.source.find("f(int)");
  // A declarator that is a function gives no static, even though it shares the declaration with
  // LIMIT. The range on the next line runs past the source and is refused too.
  EXPECT_FALSE(cpp_static_def_from_range(parsed.source, declaration, true, true, {f_at, f_at + 6, 3}));
  EXPECT_FALSE(cpp_static_def_from_range(parsed.source, declaration, true, true, {0, 999, 3}));
}

TEST(Symbols, RustItemHeads) {
  // Bare `pub` is public, `pub` with a restriction in parentheses is internal, and no keyword is
  // private. The indented `method` inside the impl block is not listed.
  auto symbols = rust_item_heads("pub fn a() {}\n\n/// doc\npub(crate) fn f() {}\nfn p() {}\n"
                                 "pub(in some::path) struct S;\nimpl S {\n    pub fn method() {}\n}\n");
  EXPECT_EQ(symbols, (DeclaredSymbols{{"S", V::Internal}, {"a", V::Public}, {"f", V::Internal}, {"p", V::Private}}));
}

TEST(Symbols, PythonDefs) {
  // When `__all__` exists it alone decides: `c` is private despite its plain name because the list
  // leaves it out. Without the list, as in the second source, the leading underscore decides. The
  // indented def is skipped there.
  EXPECT_EQ(python_defs("__all__ = ['a']\ndef _b(): pass\ndef c(): pass\ndef a(): pass\n"),
            (DeclaredSymbols{{"_b", V::Private}, {"a", V::Public}, {"c", V::Private}}));
  EXPECT_EQ(python_defs("def _b(): pass\nclass C: pass\n    def indented(): pass\n"),
            (DeclaredSymbols{{"C", V::Public}, {"_b", V::Private}}));
}

TEST(Symbols, JsExports) {
  // `h` is public through the assignment to module.exports although its declaration sits inside
  // `outer`, which is not exported and so stays internal.
  EXPECT_EQ(js_exports("function outer() {\n  const h = 1;\n}\nmodule.exports = h;\nexport default function main() {}\n"),
            (DeclaredSymbols{{"h", V::Public}, {"main", V::Public}, {"outer", V::Internal}}));
}

TEST(Symbols, GoDecls) {
  // The case of the first letter gives the visibility, and a method is listed under its bare name
  // without the receiver.
  EXPECT_EQ(go_decls("func Public() {}\nfunc (s *S) method() {}\ntype t struct{}\n"),
            (DeclaredSymbols{{"Public", V::Public}, {"method", V::Internal}, {"t", V::Internal}}));
}

TEST(Symbols, CppDecls) {
  // The brace inside the string literal and the nested `if` block check that a function body does
  // not disturb the declarations after it. The qualified `Type::member` and `OnPaint` appear in
  // neither expected result.
  std::string source =
      "struct Point { int x; };\n"
      "int proto(int a);\n"
      "int defined(int a) {\n"
      "  if (a) { return 1; }\n"
      "  const char* s = \"}\";\n"
      "}\n"
      "int next_line(int a)\n{\n}\n"
      "void Type::member() {}\n"
      "static int hidden(int a) { return a; }\n"
      "void OnPaint() {}\n";
  EXPECT_EQ(cpp_decls(source, "x.h"), (DeclaredSymbols{{"Point", V::Public},
                                                        {"defined", V::Public},
                                                        {"hidden", V::Private},
                                                        {"next_line", V::Public},
                                                        {"proto", V::Public}}));
  // In a source file the prototype is gone, and so is `next_line`, whose brace is on the following
  // line. The names that remain are internal instead of public, while `static` means private in
  // both kinds of file.
  EXPECT_EQ(cpp_decls(source, "x.cpp"), (DeclaredSymbols{{"Point", V::Internal}, {"defined", V::Internal},
                                                          {"hidden", V::Private}}));
  auto fallback = regex_fallback_exports("void f() {\n}\nif (x) {\n}\n", "a.cpp");
  EXPECT_EQ(fallback, (NameSet{"f"}));
  // ASCII lines and lines with other characters (a name with a letter past
  // ASCII, a non-breaking space between type and name) give the same names,
  // and a name's export line is the first line that holds it.
  struct Case {
    std::string source;
    NameSet names;
  };
  // A hex escape takes in all hex digits that follow it, so the character after one of these
  // escapes must not be 0-9 or a-f, or the literal must be split there. In the last case neither
  // the macro `m` nor the variable `b` counts as an export.
  for (const auto& c : std::vector<Case>{
           {"int\tplain(void);\nint\x0bvtab(void);\n", {"plain", "vtab"}},
           {"int caf\xC3\xA9(void);\nint na\xC3\xAFve_x(int a);\n", {"caf\xC3\xA9", "na\xC3\xAFve_x"}},
           {"int\xC2\xA0spaced(void);\n", {"spaced"}},
           {"#define m(x) x\nstruct s { int a; };\nint b;\n", {"s"}},
       }) {
    EXPECT_EQ(regex_fallback_exports(c.source, "a.h"), c.names) << c.source;
  }
  // Declarations on lines with other characters take the Unicode classes.
  EXPECT_EQ(cpp_decls("struct caf\xC3\xA9 { int a; };\nstatic int\xC2\xA0hid(void) { return 0; }\n", "x.h"),
            (DeclaredSymbols{{"caf\xC3\xA9", V::Public}, {"hid", V::Private}}));
  auto exports = exports_from_names({"late", "vtab"}, "int vtab(void);\r\n\nint late(void); // vtab\n");
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports[0].name, "late");
  EXPECT_EQ(exports[0].start_line, 3u);
  EXPECT_EQ(exports[1].start_line, 1u);
  EXPECT_EQ(exports_from_names({"gone"}, "int x;\n")[0].start_line, 0u);
}

// On ASCII text the type and function names are found by a scan of their
// own; on other text by the patterns. The scan must find what the patterns
// find: every case is run as written (ASCII) and with a comment past ASCII
// appended to each line (so the patterns run), and both must give the
// expected names.
TEST(Symbols, CppNamesScanAgreesWithThePatterns) {
  struct Case {
    std::string source;
    NameSet types, functions;
  };
  // After `enum`, the word `class` is skipped only when a name follows: `enum class E` gives E,
  // but before a brace or at the end of the text `class` itself is the name. A keyword must be a
  // whole word, so `structure H` gives nothing, and a name may not start with a digit.
  const std::vector<Case> cases{
      {"struct A;\nclass B {};\nnamespace c {}\nenum D { x };\n", {"A", "B", "c", "D"}, {}},
      {"enum class E : int;\nenum class\n{\nenum classy F;\nenum class", {"E", "class", "classy"}, {}},
      {"\n\n  \t struct\n\n  G;\nstructure H;\nstruct 9x;\nstruct _u9 {};\n", {"G", "_u9"}, {}},
      // A line start inside a match does not start another one.
      {"struct\nclass I;\n", {"class"}, {}},
      {"struct\n{\nclass J;\n", {"J"}, {}},
      {"x struct K;\n  namespace\tL\n", {"L"}, {}},
      // A namespace alias declares no type; the line after it still counts.
      {"namespace fs = std::filesystem;\nnamespace m\n  = n;\nstruct P;\n", {"P"}, {}},
      {"int proto(int a);\nvoid *alloc (size_t n);\nunsigned long long big(void);\n", {},
       {"alloc", "big", "proto"}},
      {"foo(x);\n(bar)(y);\na = b(c);\nx; y(z);\n{ w(v);\n", {}, {}},
      {"call(inner(x));\nint (*fp)(int);\nT 9name(x);\nT n9(x);\nT _(x);\n", {}, {"_", "inner", "n9"}},
      {"a::b c(d);\nx y::z(w);\nconst char *name_of(int e) {\n", {}, {"name_of"}},
      {"#define m(x) x\nstatic int s(void);\ntemplate <class T> T pick(T a);\n", {}, {"pick"}},
  };
  for (const auto& c : cases) {
    // Types are found over the whole text, functions line by line.
    EXPECT_EQ(cpp_type_names(c.source), c.types) << c.source;
    // One character past ASCII anywhere switches the whole text to the patterns, so a single line
    // at the end is enough. Marking each line, as for functions, would put a comment between a
    // keyword and a name on the next line and change the expected types.
    EXPECT_EQ(cpp_type_names(c.source + "\n// \xC3\xA9\n"), c.types) << c.source;
    std::string marked;
    for (auto line : split_lines(c.source)) marked += std::string(line) + " // \xC3\xA9\n";
    EXPECT_EQ(cpp_function_names(c.source, true), c.functions) << c.source;
    EXPECT_EQ(cpp_function_names(marked, true), c.functions) << marked;
  }
}

TEST(Symbols, SwiftDeclarations) {
  // Swift members without a modifier are internal even in a public class. `private(set)` restricts
  // the setter alone, so `count` is internal. Both types declare `init`, which shares one entry
  // that ends up public through the one in `Other`.
  auto symbols = extract_symbols("a/Kit.swift",
                                 "public class Box {\n  func open() {}\n  private var secret = 1\n"
                                 "  private(set) var count = 0\n  init() {}\n}\n"
                                 "struct Other { public init() {} }\n");
  EXPECT_EQ(symbols, (DeclaredSymbols{{"Box", V::Public},
                                      {"Other", V::Internal},
                                      {"count", V::Internal},
                                      {"init", V::Public},
                                      {"open", V::Internal},
                                      {"secret", V::Private}}));
  EXPECT_TRUE(extract_symbols("a/lib.RS", "pub fn a() {}").empty());
  EXPECT_TRUE(extract_symbols("Makefile", "pub fn a() {}").empty());
}

TEST(Symbols, CompareByKindThenOrder) {
  std::unordered_map<std::string, std::size_t> positions{{"get", 0}, {"fetch", 1}};
  using P = std::pair<std::string, std::uint64_t>;
  // Neither kind is listed, so the second member of the pair decides, lower first. For listed
  // kinds the later position comes first: `fetch` at 1 precedes `get` at 0, and the unlisted
  // `parse` follows `get`.
  EXPECT_EQ(compare_by_kind_then_order(positions, P{"a", 2}, P{"b", 1}), std::strong_ordering::greater);
  EXPECT_EQ(compare_by_kind_then_order(positions, P{"parse", 1}, P{"get", 1}), std::strong_ordering::greater);
  EXPECT_EQ(compare_by_kind_then_order(positions, P{"get", 1}, P{"fetch", 1}), std::strong_ordering::greater);
  // With no listed kind and equal numbers the result is a tie; the names `x` and `y` are not
  // compared.
  EXPECT_EQ(compare_by_kind_then_order({}, P{"x", 1}, P{"y", 1}), std::strong_ordering::equal);
}

TEST(PythonExports, AllListOrTopLevelNames) {
  auto declared = python_export_walker("m.py", "__all__ = ['a', \"b\"]\n__all__ += ['c']\ndef d(): pass\n");
  EXPECT_EQ(testing::texts(declared, [](const Export& e) { return e.name; }), (Strings{"a", "b", "c"}));
  // An empty `__all__` is still an explicit list, so it exports nothing and does not fall back to
  // the top-level names.
  EXPECT_TRUE(python_export_walker("m.py", "__all__ = []\ndef d(): pass\n").empty());
  auto top = python_export_walker("m.py",
                                  "__version__ = '1'\nVALUE = 3\n_x = 1\n@dec\ndef f():\n    pass\nclass C:\n"
                                  "    def m(self): pass\n__all__ = make()\n");
  EXPECT_EQ(testing::texts(top, [](const Export& e) { return e.name + "@" + std::to_string(e.start_line); }),
            (Strings{"VALUE@2", "f@4", "C@7"}));
}

TEST(FunctionBuilder, RustSelfFieldsSortedOnce) {
  auto parsed = testing::parse("rs", "fn f(&self) { let a = self.b + self.a; self.b = other.c; }\n");
  TSNode item = ts_node_named_child(parsed.root(), 0);
  auto body = field_child(item, "body");
  ASSERT_TRUE(body);
  auto rust = build_function_def("f", item, parsed.source, "rs", 1, V::Public, *body, std::nullopt, {}, std::nullopt, {});
  // `self.b` is both read and written but is listed once, and `other.c` is not a field of self.
  EXPECT_EQ(rust.self_fields, (Strings{"a", "b"}));
  // Counts the tokens of the body alone, both braces included: 12 up to the first semicolon, 8
  // more up to the second, and the closing brace make 21. The head `fn f(&self)` would add 6.
  EXPECT_EQ(rust.token_count, 21u);
  EXPECT_EQ(rust.location.name_column, 3u);
  // The same tree passed as Python gives no self fields: the extension argument decides whether
  // they are gathered, not the syntax in the tree.
  auto other = build_function_def("f", item, parsed.source, "py", 1, V::Public, *body, std::nullopt, {}, std::nullopt, {});
  EXPECT_TRUE(other.self_fields.empty());
}

TEST(Lambdas, NamesOwnersAndMetadata) {
  auto parsed = testing::parse("py", "x = lambda a, b: a + b\nself.y = lambda: 1\n");
  std::vector<TSNode> lambdas;
  walk_preorder(parsed.root(), [&](TSNode n, std::uint32_t) {
    // The keyword token inside a lambda expression has the same kind name as the expression, so
    // without the named check each lambda would be collected twice.
    if (kind_is(n, "lambda") && ts_node_is_named(n)) lambdas.push_back(n);
    return true;
  });
  ASSERT_EQ(lambdas.size(), 2u);
  // The last entry of the owner list is the innermost type and becomes the owner, so `C` is chosen
  // over `Outer`.
  auto named = lambda_definition(lambdas[0], parsed.source, {"Outer", "C"});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "x");
  EXPECT_EQ(named->parameter_count, 2u);
  EXPECT_EQ(named->owning_type, "C");
  EXPECT_EQ(named->metadata, (std::map<std::string, std::string>{{"kind", "lambda"}}));
  EXPECT_EQ(named->visibility, V::Unknown);
  auto anonymous = lambda_definition(lambdas[1], parsed.source, {});
  // The target `self.y` is not a plain name, so the lambda is called after its line, 2.
  EXPECT_EQ(anonymous->name, "<lambda:2>");
  EXPECT_EQ(anonymous->parameter_count, 0u);
  EXPECT_EQ(anonymous->owning_type, std::nullopt);
}

}  // namespace
}  // namespace varn_ast

namespace varn_ast {
namespace {

TEST(Patterns, AsciiFormKeepsTheMeaningOnAsciiText) {
  // Outside brackets a class such as `\s` turns into a bracket of its own; inside brackets its
  // members are written in place, since a nested bracket would change the meaning. A `]` right
  // after the opening bracket is a literal, so that class is still open when `\s` comes. `\b` and
  // escaped punctuation pass through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {R"(\s+)", R"([\t\n\v\f\r ]+)"},
      {R"([^\w.])", R"([^0-9A-Za-z_.])"},
      {R"(\d\()", R"([0-9]\()"},
      {R"([]\s])", R"([]\t\n\v\f\r ])"},
      {R"(\bx\.)", R"(\bx\.)"},
  };
  for (const auto& [pattern, narrowed] : cases) EXPECT_EQ(narrow_perl_classes(pattern), narrowed) << pattern;
  DualPattern word(R"((\w+))");
  // The last two texts show why the narrowed form may serve ASCII text alone: it would stop at
  // `caf` in the second and find just `t` in the third.
  for (const auto& [text, first] : std::vector<std::pair<std::string, std::string>>{
           {"abc def", "abc"}, {"caf\xC3\xA9 x", "caf\xC3\xA9"}, {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}}) {
    const RE2* re = word.for_text(text);
    ASSERT_NE(re, nullptr);
    // The piece points into `text` and owns nothing; it is copied into a string for the comparison
    // while `text` is still alive.
    re2::StringPiece got;
    ASSERT_TRUE(RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re, &got)) << text;
    EXPECT_EQ(std::string(got.data(), got.size()), first) << text;
  }
}

}  // namespace
}  // namespace varn_ast
