// Call sites, opaque sites, field accesses and exports per language.
#include <gtest/gtest.h>

#include "extract_support.hpp"
#include "varn_ast/symbols.hpp"

namespace varn_ast {
namespace {

using testing::opt_text;
using Strings = std::vector<std::string>;

// "caller kind callee receiver qualified? -> target"
std::string site_text(const CallSite& s) {
  // The site's kind is the index into this table, so the words must stay in the order of the
  // numeric codes: 0 is a call, 1 a type, 2 an argument, 3 a plain value.
  static const char* kinds[] = {"call", "type", "arg", "value"};
  // A receiver that is present but empty prints as nothing and leaves two spaces, as in "g call
  // run  q -> -" for ::run(). An absent one prints "-", as in "g call run - -> -" for a bare
  // run().
  return s.caller + " " + kinds[s.kind] + " " + s.callee + " " + opt_text(s.receiver) + (s.qualified ? " q" : "") +
         " -> " + opt_text(s.resolved);
}

// Only ordinary sites are rendered; opaque ones sit in macro_sites and need a test of their own.
// The order of the result is kept, so each expected list also fixes the order in which sites are
// reported.
Strings sites(const char* path, const char* source) {
  Strings out;
  for (const auto& s : file_call_sites(path, source).sites) out.push_back(site_text(s));
  return out;
}

struct Case {
  const char* path;
  const char* source;
  Strings expected;
};

// Code outside functions is treated per language: Python, JavaScript and TypeScript report it
// under the caller "<module>", while a Rust const or a Go package variable initialised by a call
// gives no site. The extension is matched with its case, so "A.JS" gives nothing.
TEST(CallSites, PerLanguageCallsAndNameUses) {
  // The target after the arrow is filled only where the file settles it. With run defined in both
  // A and B, the bare run() stays unresolved while A::run() resolves; in the Rust case the file
  // has one build, so both Foo::build() and the bare build() resolve to it. Self::build() keeps
  // "-" even though Self is Foo there.
  const Case cases[] = {
      {"a.py", "print(x)\n", {"<module> call print - -> -", "<module> arg x - -> -"}},
      {"a.rs", "const X: u8 = f();\n", {}},
      {"a.go", "package p\nvar x = f()\n", {}},
      {"a.py", "x = y\nprint(a.b)\na.b()\n",
       {"<module> value y - -> -", "<module> call print - -> -", "<module> value a - -> -", "<module> value b - -> -",
        "<module> call b a q -> -", "<module> value a - -> -"}},
      {"a.rs",
       "struct Foo;\nimpl Foo { fn new() -> Self { Self::build() } fn build() -> Self { Foo::build(); build() } }\n",
       {"Foo::new call build Self q -> -", "Foo::new value Self - -> -", "Foo::build call build Foo q -> Foo::build",
        "Foo::build value Foo - -> -", "Foo::build call build - -> Foo::build"}},
      {"a.cpp", "struct A { void run() {} };\nstruct B { void run() {} };\nvoid g() { run(); A::run(); ::run(); obj->f(); }\n",
       {"g call run - -> -", "g call run A q -> A::run", "g call run  q -> -", "g call f obj q -> -"}},
      {"a.go", "package p\nfunc f() { pkg.Func(x); _ = Foo{}; _ = []Foo{}; _ = pkg.Foo{} }\n",
       {"f call Func pkg q -> -", "f arg x - -> -", "f type Foo - -> -", "f type Foo - -> -"}},
      {"a.ts", "const f = () => g();\nconst x = compute();\nnew ns.Foo();\nclass A { m() { this.run(); } }\n",
       {"f call g - -> -", "<module> call compute - -> -", "<module> call Foo ns q -> -", "<module> value ns - -> -",
        "<module> value Foo - -> -", "A::m call run this q -> -"}},
      {"a.swift", "struct S {\n  init() { view.reload() }\n}\n",
       {"S::init call reload view q -> -"}},
      // Backticks let a keyword be a name: the call is of the word.
      {"a.swift", "struct S {\n  func run() { self.`default`() }\n}\n", {"S::run call default self q -> -"}},
      {"A.JS", "f()\n", {}},
      // A Python default value is made where the `def` runs; a JavaScript
      // one at each call.
      {"a.py", "def f(p=make(), *, q=g()):\n    return h(p)\n\ndef outer():\n    def inner(r=make()):\n        pass\n",
       {"<module> call make - -> -", "<module> call g - -> -", "f call h - -> -", "f arg p - -> -",
        "outer call make - -> -"}},
      {"a.js", "function f(p = make()) { return p; }\n", {"f call make - -> -", "f value p - -> -"}},
  };
  // All cases share this one check, so the path and source are streamed to show which case failed.
  for (const auto& c : cases) EXPECT_EQ(sites(c.path, c.source), c.expected) << c.path << "\n" << c.source;
}

TEST(CallSites, CallChainsOverSeveralLines) {
  // The outermost call comes first: build, then with, then the names they use. The receiver of
  // build is the whole inner chain with its line breaks and indentation removed, giving
  // "builder.with(x)" on one line.
  EXPECT_EQ(sites("a.rs", "fn f() {\n  builder\n    .with(x)\n    .build();\n}\n"),
            (Strings{"f call build builder.with(x) q -> -", "f call with builder q -> -", "f arg builder - -> -",
                     "f arg x - -> -"}));
}

TEST(CallSites, RustMacrosAndSerdePaths) {
  // Names inside a format string count as uses, so {name} gives a value site, while {} names
  // nothing and the doubled braces in {{x}} are literal text. The call inside println! is found,
  // but its argument x is not listed, and my_dsl! contributes no ordinary site.
  EXPECT_EQ(sites("a.rs", "fn f() { println!(\"{name} {}\", compute(x)); println!(\"{{x}}\"); my_dsl!(a(b)); }"),
            (Strings{"f value name - -> -", "f call compute - -> -"}));
  // A width given as width$ refers to a variable and is reported; 1$ refers to an argument by
  // position and is not. The plain arguments w and v do not appear either.
  EXPECT_EQ(sites("a.rs", "fn f() { write!(w, \"{:width$} {:1$}\", v); }"), (Strings{"f value width - -> -"}));
  // Serde attributes that hold a path in a string are read as uses of a function, reduced to the
  // last segment: "crate::defaults::port" becomes port. The string of rename is a name and not a
  // path, so "x" yields nothing.
  EXPECT_EQ(sites("a.rs",
                  "#[serde(default = \"crate::defaults::port\", skip_serializing_if = \"Option::is_none\")]\n"
                  "#[serde(rename = \"x\")]\nstruct S { a: u8 }\n"),
            (Strings{"<module> arg port - -> -", "<module> arg is_none - -> -"}));
  auto calls = file_call_sites("a.rs", "fn f() { my_dsl!(a(b)); vec![1]; }\nmacro_rules! m { () => {} }\n");
  // Only my_dsl! counts as opaque. Neither vec! nor the macro_rules! definition adds a site, so a
  // count of one checks both exclusions as well.
  ASSERT_EQ(calls.macro_sites.size(), 1u);
  EXPECT_EQ(calls.macro_sites[0].text, "macro_invocation");
  EXPECT_EQ(calls.macro_sites[0].caller, "f");
}

TEST(CallSites, OpaqueSitesOfOtherLanguages) {
  auto py = file_call_sites("a.py", "@app.route(\"/x\")\n@staticmethod\ndef f():\n    g()\n");
  // Both decorators are opaque sites, with or without arguments. They run where the def stands and
  // not inside f, hence no caller.
  ASSERT_EQ(py.macro_sites.size(), 2u);
  EXPECT_EQ(py.macro_sites[0].text, "decorator");
  EXPECT_FALSE(py.macro_sites[0].caller.has_value());
  // The same source seen through ordinary sites: a decorator written as a call is also reported as
  // a call from "<module>", with its receiver app as a value. The bare @staticmethod gives no
  // ordinary site.
  EXPECT_EQ(sites("a.py", "@app.route(\"/x\")\n@staticmethod\ndef f():\n    g()\n"),
            (Strings{"<module> call route app q -> -", "<module> value app - -> -", "f call g - -> -"}));
  auto tsx = file_call_sites("a.tsx", "const v = <Comp onClick={f} />;\nconst w = html`<p>${x}</p>`;\n");
  // The self-closing element and the tagged template each give one opaque site, whose text is the
  // syntax node's name and not the component or tag. macro_names lists the same two names in the
  // same order.
  ASSERT_EQ(tsx.macro_sites.size(), 2u);
  EXPECT_EQ(tsx.macro_sites[0].text, "jsx_self_closing_element");
  EXPECT_EQ(tsx.macro_sites[1].text, "tagged_template_expression");
  EXPECT_EQ(tsx.macro_names, (Strings{"jsx_self_closing_element", "tagged_template_expression"}));
  auto c = file_call_sites("a.c", "#define SQ(x) ((x) * (x))\nint f(void) { return SQ(2); }\n");
  // In C it is the definition of the function-like macro that is opaque. Its use, SQ(2), adds no
  // second entry.
  ASSERT_EQ(c.macro_sites.size(), 1u);
  EXPECT_EQ(c.macro_sites[0].text, "preproc_function_def");
}

// "field receiver kind"
Strings accesses(const char* path, const char* source) {
  // The access kind is cast to an index, so this order has to follow the enumerators: read, write,
  // destructure.
  static const char* kinds[] = {"read", "write", "destructure"};
  Strings out;
  for (const auto& a : file_facts(path, source).field_accesses)
    out.push_back(a.field + " " + opt_text(a.receiver) + " " + kinds[static_cast<int>(a.kind)]);
  return out;
}

// What counts as a write differs by language. Rust's += is a write only, while JavaScript's += and
// Go's ++ are reported as reads. A pair of targets on the left of = gives two writes in Go but two
// reads in Python. C++ and Swift give no accesses at all.
TEST(FieldAccesses, ReadsWritesAndDestructuring) {
  // For a nested target such as a.b.c = 1 only the last field is written, with "a.b" as receiver;
  // b is then a read on a. Destructuring reports the field's name and not the local variable it is
  // bound to, so "y: py" gives y, and it has no receiver.
  const Case cases[] = {
      {"a.rs", "fn f() { self.count += 1; let n = self.count; let z = t.0; let Point { x, y: py } = p; }",
       {"count self write", "count self read", "0 t read", "x - destructure", "y - destructure"}},
      {"a.js", "const { a, b: c } = obj;\nobj.n += 1;\nobj.n = 1;\n",
       {"a - destructure", "b - destructure", "n obj read", "n obj write"}},
      {"a.py", "self.x = 1\na.b.c = 1\na.x, b.y = 1, 2\nmatch p:\n    case Point(x=0):\n        pass\n",
       {"x self write", "c a.b write", "b a read", "x a read", "y b read", "x - destructure"}},
      {"a.go", "package p\nfunc f() { p.X, q.Y = 1, 2; p.X++; fmt.Println(x) }\n",
       {"X p write", "Y q write", "X p read", "Println fmt read"}},
      {"a.cpp", "void f() { a.b = 1; }", {}},
      {"a.swift", "let x = a.b\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(accesses(c.path, c.source), c.expected) << c.path << "\n" << c.source;
  // The same text is judged by its path alone: under tests/ the access is flagged, under src/ it
  // is not. at(0) throws on an empty list, so a lost access fails the test instead of reading past
  // the end.
  EXPECT_TRUE(file_facts("tests/a_test.py", "a.b\n").field_accesses.at(0).in_test_file);
  EXPECT_FALSE(file_facts("src/a.py", "a.b\n").field_accesses.at(0).in_test_file);
}

// "name target source lines reexport? kind"
Strings exports(const char* path, const char* source) {
  // Export kinds index this table as 0 default, 1 named, 2 wildcard. In the rendered line the
  // exported name comes first and the local name second: "c as d" from a becomes "d c a".
  static const char* kinds[] = {"default", "named", "wildcard"};
  Strings out;
  for (const auto& e : extract_exports(path, source))
    out.push_back(e.name + " " + opt_text(e.alias) + " " + opt_text(e.path) + " " + std::to_string(e.start_line) + "-" +
                  std::to_string(e.end_line) + (e.reexport ? " re " : " ") + kinds[e.kind]);
  return out;
}

// Only plain pub is exported, so pub(crate) modules and uses disappear. An item in a public module
// is listed by its bare name, inner, without n in front. A public method is listed with its type,
// as in S.go.
TEST(Exports, RustUseTreesModulesAndDefinitions) {
  const Case cases[] = {
      {"a.rs", "pub use a::{b, c as d, e::*};\npub use foo;\n",
       {"b - a 1-1 re named", "d c a 1-1 re named", "* - a::e 1-1 re wildcard", "foo - - 2-2 re named"}},
      {"a.rs", "pub(crate) mod m;\npub(crate) use x::y;\npub mod n { pub fn inner() {} }\n",
       {"n - - 3-3 named", "inner - - 3-3 named"}},
      {"a.rs", "pub struct S;\npub use other::S;\nimpl S { pub fn go(&self) {} }\n",
       {"S - other 2-2 re named", "S.go - - 3-3 named"}},
  };
  for (const auto& c : cases) EXPECT_EQ(exports(c.path, c.source), c.expected) << c.path << "\n" << c.source;
}

TEST(Exports, GoDeclarationsAndMethods) {
  EXPECT_EQ(exports("a.go",
                    "package p\nfunc Run() {}\nfunc run() {}\ntype Config struct{}\nfunc (c *Config) Load() {\n"
                    "\tvar Inner = 1\n\t_ = Inner\n}\nvar (\n\tA = 1\n)\nconst (\n\tB = 2\n)\n"
                    "func Outer() { var Hidden = 1; _ = Hidden }\n"),
            (Strings{"Run - - 2-2 named", "Config - - 4-4 named", "A - - 9-11 named",
                     "B - - 12-14 named", "Outer - - 15-15 named", "Config.Load - - 5-8 named"}));
}

// The kind follows the form of the statement and not the name: "export default" has kind default,
// while "export { a as default }" is a named export whose name happens to be default. In an
// object, "b: c" keeps c as the local name, but "d: d" shows none because both sides agree.
TEST(Exports, JavaScriptStatementsAndCommonJs) {
  // Members of an exported object carry the lines of the whole assignment, 1-5 for each of meta,
  // create and size. An empty object assigned through an alias adds no default export, whereas a
  // function assigned the same way gives both the default and the members set on it later.
  const Case cases[] = {
      {"a.js", "export default function foo() {}\nexport default 42;\nexport { a as default };\n",
       {"default foo - 1-1 default", "default - - 2-2 default", "default a - 3-3 named"}},
      {"a.ts", "export * from './m';\nexport * as ns from \"./m\";\nexport { a, b as c } from 'x';\nexport { d };\n",
       {"* - ./m 1-1 re wildcard", "ns * from ./m ./m 2-2 re wildcard", "a - x 3-3 re named", "c b x 3-3 re named",
        "d - - 4-4 named"}},
      {"a.js", "export const a = 1, b = 2;\nmodule.exports = { a, b: c, d: d };\nmodule.exports = router;\nexports.run = run;\n",
       {"a - - 1-1 named", "a - - 2-2 named", "b c - 2-2 named", "d - - 2-2 named", "default router - 3-3 default",
        "run - - 4-4 named"}},
      // A method of the exported object is one of its members.
      {"a.js", "module.exports = {\n  meta: {},\n  create(context) { return {}; },\n  get size() { return 1; },\n};\n",
       {"meta {} - 1-5 named", "create - - 1-5 named", "size - - 1-5 named"}},
      // A function, a class or any other value set whole is the module.
      {"a.js", "module.exports = function fix(a) {};\n", {"default fix - 1-1 default"}},
      {"a.js", "module.exports = class Cursor {};\n", {"default Cursor - 1-1 default"}},
      {"a.js", "module.exports = (a) => a;\n", {"default - - 1-1 default"}},
      {"a.js", "module.exports = new Map();\n", {"default - - 1-1 default"}},
      // A module set to another one re-exports all of it.
      {"a.js", "module.exports = require('./lib/app');\n", {"* - ./lib/app 1-1 re wildcard"}},
      // A module-level name bound to the exports names them: its members
      // set at the top level are exports, one set inside a function is not.
      {"a.js",
       "var app = exports = module.exports = {};\napp.init = function () {};\nfunction f(app) { app.x = 1; }\n"
       "exports.tag = 1;\n",
       {"init - - 2-2 named", "tag - - 4-4 named"}},
      {"a.js", "var proto = module.exports = function (options) {};\nproto.handle = function handle() {};\n",
       {"default - - 1-1 default", "handle - - 2-2 named"}},
      // Another module-level variable is no alias.
      {"a.js", "var other = {};\nother.init = function () {};\nmodule.exports = other;\n",
       {"default other - 3-3 default"}},
  };
  // Comparing whole lists also proves absences, such as the x set on a parameter named app, which
  // must not join the exports.
  for (const auto& c : cases) EXPECT_EQ(exports(c.path, c.source), c.expected) << c.path << "\n" << c.source;
}

TEST(Exports, OtherLanguagesAndUnknownExtensions) {
  // An empty __all__ is a statement that nothing is public and hides f; without any __all__, as in
  // the next check, names not starting with an underscore are exported.
  EXPECT_TRUE(exports("a.py", "__all__ = []\ndef f(): pass\n").empty());
  EXPECT_EQ(exports("a.py", "def f(): pass\ndef _g(): pass\n"), (Strings{"f - - 1-1 named"}));
  // A tuple without brackets is a list of names; a list grown elsewhere
  // is read as the module's public names.
  EXPECT_EQ(exports("a.py", "__all__ = 'f', \"g\"\ndef f(): pass\n"), (Strings{"f - - 1-1 named", "g - - 1-1 named"}));
  EXPECT_EQ(exports("a.py", "__all__ = []\n__all__ += other.__all__\ndef f(): pass\ndef _g(): pass\n"),
            (Strings{"f - - 3-3 named"}));
  // An empty list that nothing grows exports nothing, though a comment or a
  // read names it too; one grown by a call stands for the public names.
  EXPECT_TRUE(exports("a.py", "# __all__ stays empty\n__all__ = ()\ndef f(): pass\nprint(__all__)\n").empty());
  EXPECT_EQ(exports("a.py", "__all__ = []\n__all__.extend(names)\ndef f(): pass\n"), (Strings{"f - - 3-3 named"}));
  EXPECT_EQ(exports("a.swift", "public func f() {}\nfunc g() {}\npublic struct P {}\n"),
            (Strings{"f - - 1-1 named", "P - - 3-3 named"}));
  EXPECT_EQ(exports("a.h", "int api(void) { return 1; }\nclass Widget {};\n"),
            (Strings{"api - - 1-1 named", "Widget - - 2-2 named"}));
  // Extensions are matched exactly, so .TS is not taken for .ts, and a .cjs file or one without an
  // extension yields an empty list and no error.
  EXPECT_TRUE(exports("a.TS", "export const a = 1;").empty());
  EXPECT_TRUE(exports("a.cjs", "exports.a = 1;").empty());
  EXPECT_TRUE(exports("Makefile", "all:").empty());
}

// A name exported twice (a definition and a prototype, a macro and a type,
// repeated prototypes) is exported once, where the list first has it.
TEST(Exports, FirstOfEachNameInCHeaders) {
  // The line is part of the text because duplicates share a name; only the line tells which of
  // them was kept.
  auto names = [](const char* source) {
    Strings out;
    for (const auto& e : extract_exports("a.h", source)) out.push_back(e.name + "@" + std::to_string(e.start_line));
    return out;
  };
  EXPECT_EQ(names("#define A 1\nint A(void);\nstruct B { int x; };\n#define B 2\nint C(int);\nint C(int);\n"
                  "enum E { E1 };\ntypedef int E;\n"),
            (Strings{"B@3", "E@7", "A@1", "C@5"}));
  EXPECT_EQ(names("struct S { int a; };\nstruct S { int b; };\nint f(void);\n#define f(x) x\nclass K {};\nnamespace K {}\n"),
            (Strings{"S@1", "K@5", "f@3"}));
}

}  // namespace
}  // namespace varn_ast

namespace varn_ast {
namespace {

// Analysed files can nest without bound; the walks keep their path on the
// heap and read parents from it, so these finish and count every level.
TEST(DeepFiles, LongChainsAndNestedDefinitions) {
  constexpr std::size_t kDepth = 5000;
  std::string chain = "a";
  // Each round adds one attribute access around the previous ones, so the chain is 1 + 2 * 5000 =
  // 10001 characters long and its syntax nests 5000 deep.
  for (std::size_t i = 0; i < kDepth; ++i) chain += ".x";
  auto facts = file_facts("deep.py", chain + "\n");
  EXPECT_EQ(facts.field_accesses.size(), kDepth);
  // The first access reported is the outermost one. Its receiver is the chain without the last
  // ".x", two characters shorter: 9999 of 10001.
  EXPECT_EQ(facts.field_accesses.front().receiver->size(), chain.size() - 2);

  std::string nested;
  constexpr std::size_t kFunctions = 300;
  // The functions are opened but not closed, so each one lies inside the one before; the closing
  // braces follow together after the loop.
  for (std::size_t i = 0; i < kFunctions; ++i) nested += "function f" + std::to_string(i) + "() { g();\n";
  nested += std::string(kFunctions, '}');
  auto js = file_facts("deep.js", nested);
  ASSERT_EQ(js.functions.size(), kFunctions);
  // An outer function is listed before the ones it contains, so the last entry is the innermost,
  // f299.
  EXPECT_EQ(js.functions.back().name, "f" + std::to_string(kFunctions - 1));
  EXPECT_EQ(js.calls.sites.size(), kFunctions);
  // Each g() belongs to the nearest enclosing function, named without its outer ones. Were calls
  // credited to an outer function, the last caller would not be f299.
  EXPECT_EQ(js.calls.sites.back().caller, "f" + std::to_string(kFunctions - 1));
}

TEST(CallSites, RustScopedArguments) {
  // A scoped path used as an argument gives two entries: b as the argument with receiver a, and a
  // itself as a value. The unscoped c gives one.
  EXPECT_EQ(sites("a.rs", "fn f() { g(a::b, c); }"),
            (Strings{"f call g - -> -", "f arg b a q -> -", "f value a - -> -", "f arg c - -> -"}));
}

}  // namespace
}  // namespace varn_ast
