// Function definitions per language: names, owners, visibility, parameter
// lists and counts, return types and metadata, on small real sources.
#include <gtest/gtest.h>

#include "../src/functions/extract_common.hpp"
#include "extract_support.hpp"

namespace varn_ast {
namespace {

using testing::function_texts;
using Strings = std::vector<std::string>;

struct Case {
  const char* path;
  const char* source;
  Strings expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(function_texts(file_function_defs(c.path, c.source)), c.expected) << c.path << "\n" << c.source;
}

TEST(RustFunctions, SignaturesVisibilityAndMetadata) {
  run_cases({
      {"a.rs", "pub fn f(&self, a: u32, b: &str) -> Result<(), Error> { a }",
       {"f - pub 3 (self:-/recv, a:u32/pos, b:&str/pos) -> Result<(), Error>/3 {}"}},
      {"a.rs", "mod m { pub fn f() {} }\npub mod n { pub fn g() -> bool { true } }",
       {"f - int 0 () {}", "g - pub 0 () -> bool/1 {}"}},
      {"a.rs", "pub(crate) fn f() {}\nfn g() -> () {}\nasync fn h() {}\npub async fn i() {}",
       {"f - int 0 () {}", "g - priv 0 () {}", "h - priv 0 () {async=true}", "i - pub 0 () {}"}},
      {"a.rs", "impl fmt::Display for X { fn fmt(&self) -> fmt::Result { Ok(()) } }",
       {"fmt X pub 1 (self:-/recv) -> fmt::Result/7 {impl_trait=Display,owner_kind=impl_or_module,trait_impl=true}"}},
      {"a.rs", "impl<T> Wrapper<T> { pub fn get(&self) -> Option<T> { None } }",
       {"get Wrapper<T> pub 1 (self:-/recv) -> Option<T>/2 {owner_kind=impl_or_module}"}},
      {"a.rs", "pub trait T { fn d(&self) {} }\ntrait P { fn e(&self) {} }",
       {"d - pub 1 (self:-/recv) {}", "e - int 1 (self:-/recv) {}"}},
      {"a.rs", "impl From<T> for Y { fn from(t: T) -> Self { t } }",
       {"from Y pub 1 (t:T/pos) -> Self/5 {impl_trait=From<T>,owner_kind=impl_or_module,trait_impl=true}"}},
  });
}

TEST(RustFunctions, SelfFieldsAndNestedDefinitions) {
  auto functions = file_function_defs("a.rs", "impl S { fn m(&mut self) { self.a = self.b.c + self.a; fn inner() {} } }");
  ASSERT_EQ(functions.size(), 2u);
  EXPECT_EQ(functions[0].self_fields, (Strings{"a", "b"}));
  EXPECT_EQ(functions[1].name, "inner");
  EXPECT_EQ(functions[1].owning_type, "S");  // nested definitions open no scope of their own
  EXPECT_EQ(functions[0].metadata.at("liveness_visibility"), "reference_visible");
}

TEST(PythonFunctions, ParametersDecoratorsAndVisibility) {
  run_cases({
      {"a.py", "def f(a, b=1, *args, c: int = 2, **kw) -> Optional[int]:\n    pass\n",
       {"f - pub 5 (a:-/pos, b:-/def, args:-/var, c:int/def, kw:-/var) -> Optional[int]/7 {}"}},
      {"a.py", "def g(a, *, b):\n    pass\n", {"g - pub 2 (a:-/pos, b:-/pos) {}"}},
      {"a.py", "class C:\n    def __init__(self): pass\n    def _p(self, x: str): pass\n",
       {"__init__ C unk 1 (self:-/pos) {}", "_p C priv 2 (self:-/pos, x:str/pos) {}"}},
      {"a.py", "@app.route(\"/x\")\n@staticmethod\nasync def h() -> bool:\n    pass\n",
       {"h - pub 0 () -> bool/1 {async=true,decorators=app.route,staticmethod}"}},
      {"a.py", "def f():\n    class C:\n        def m(self):\n            def n(): pass\n",
       {"f - pub 0 () {}", "m C pub 1 (self:-/pos) {}", "n C pub 0 () {}"}},
      {"a.py", "sq = lambda x, y: x * y\nitems.sort(key=lambda v: v)\n",
       {"sq - unk 2 () {kind=lambda}", "<lambda:2> - unk 1 () {kind=lambda}"}},
  });
}

TEST(PythonFunctions, LivenessFromDunderNamesAndDecoratedClasses) {
  auto functions = file_function_defs(
      "a.py", "@dataclass\nclass C:\n    def m(self): pass\nclass D:\n    def __eq__(self, o): pass\n    def ____(self): pass\n");
  ASSERT_EQ(functions.size(), 3u);
  EXPECT_EQ(functions[0].metadata.at("owning_type_activated"), "true");
  EXPECT_EQ(functions[0].metadata.at("liveness_visibility"), "syntax_invoked");
  EXPECT_EQ(functions[1].metadata.at("liveness_visibility"), "syntax_invoked");
  EXPECT_EQ(functions[2].metadata.at("liveness_visibility"), "reference_visible");
}

TEST(GoFunctions, ReceiversParametersAndLiterals) {
  run_cases({
      {"a.go", "package p\nfunc (s *Server) Run(a, b int, rest ...string) (int, error) { return 0, nil }\n",
       {"Run Server pub 2 (a:int/pos, b:int/pos, rest:string/var) -> (int, error)/3 "
        "{receiver=Server,receiver_kind=pointer}"}},
      {"a.go", "package p\nfunc run() { f := func(x int) {}; _ = f }\n",
       {"run - int 0 () {}", "<anonymous> - int 1 () {kind=func_literal}"}},
      {"a.go", "package p\nfunc (l List[T]) Len() (n int, err error) { return }\nfunc Ünï() bool { return true }\n",
       {"Len List pub 0 () -> (n int, err error)/6 {receiver=List}", "Ünï - pub 0 () -> bool/1 {}"}},
      {"a.go", "package p\nfunc (p *Pair[K, V]) Get(k K) V { var v V; return v }\nfunc (Box[T]) Empty() bool { return true }\n",
       {"Get Pair pub 1 (k:K/pos) -> V/5 {receiver=Pair,receiver_kind=pointer}", "Empty Box pub 0 () -> bool/1 {receiver=Box}"}},
  });
}

TEST(TypeScriptFunctions, DeclaratorsMethodsAndExports) {
  run_cases({
      {"a.ts", "export const f = () => 1;\nconst g = () => 2;\nconst k = x => x;\nconst h = function () {};\n",
       {"f - pub 0 () {kind=arrow_function}", "g - int 0 () {kind=arrow_function}",
        "h - int 0 () {kind=function_expression}"}},
      {"a.ts", "class A { #secret() {} m(x: number, y = 2, ...rest: string[]): number { return 1; } "
               "private p() {} public q(): void {} protected r(): Promise<void> {} }",
       {"#secret A priv 0 () {kind=method_definition}",
        "m A int 3 (x:number/pos, y:-/def, rest:string[]/var) -> number/4 {kind=method_definition}",
        "p A priv 0 () {kind=method_definition}", "q A pub 0 () {kind=method_definition}",
        "r A int 0 () -> Promise<void>/7 {kind=method_definition}"}},
      // An abstract class owns its methods; a generator function and a
      // function held in a class property are functions.
      {"a.ts", "abstract class B { m() {} }\nexport function top(a: string): boolean { return true; }\n",
       {"m B int 0 () {kind=method_definition}", "top - pub 1 (a:string/pos) -> boolean/1 {kind=function_declaration}"}},
      {"a.ts", "export function* ids(n: number) { yield n; }\nclass C { private on = (e: number) => e; }\n",
       {"ids - pub 1 (n:number/pos) {kind=generator_function_declaration}", "on C priv 1 (e:number/pos) {kind=arrow_function}"}},
      {"a.js", "class C { handle = function (e) { return e; }; }\nconst gen = function* () {};\n",
       {"handle C int 1 (e:-/pos) {kind=function_expression}", "gen - int 0 () {kind=generator_function}"}},
      {"a.js", "function plain(a, b) {}\nexport default function named() {}\n",
       {"plain - int 2 (a:-/pos, b:-/pos) {kind=function_declaration}",
        "named - pub 0 () {kind=function_declaration}"}},
      // A function held in a property of a module-level variable's object
      // literal, or of an object nested in it, is a function under the
      // property's name; a computed or numeric key names none, and an
      // object in a function, an argument or an assignment holds none.
      {"a.ts", "export const c = {\n  s: ((a) => a) as F,\n  'q': (b: number): number => b,\n  in: { d: function (e) {} },\n"
               "  [k]: () => 1,\n  7: () => 2,\n  n: 3,\n};\n",
       {"s - pub 1 (a:-/pos) {kind=arrow_function}", "q - pub 1 (b:number/pos) -> number/4 {kind=arrow_function}",
        "d - pub 1 (e:-/pos) {kind=function_expression}"}},
      {"a.js", "var t = { test: (n) => n };\nfunction f() { const o = { g: () => 1 }; }\ncall({ h: () => 2 });\n"
               "module.exports = { m: () => 3 };\n",
       {"test - int 1 (n:-/pos) {kind=arrow_function}", "f - int 0 () {kind=function_declaration}"}},
  });
}

TEST(TypeScriptFunctions, DecoratedClassesActivateTheirMethods) {
  auto functions = file_function_defs("a.ts",
                                      "@Component({})\nclass A { m() {} }\n@Injectable()\nexport class B { n() {} }\n"
                                      "class C { constructor() {} }\n");
  ASSERT_EQ(functions.size(), 3u);
  EXPECT_EQ(functions[0].metadata.at("owning_type_activated"), "true");
  EXPECT_EQ(functions[1].metadata.at("owning_type_activated"), "true");
  EXPECT_FALSE(functions[2].metadata.contains("owning_type_activated"));
  EXPECT_EQ(functions[2].metadata.at("liveness_visibility"), "syntax_invoked");
}

TEST(SwiftFunctions, ModifiersParametersAndFlags) {
  run_cases({
      {"a.swift", "public func f(_ a: Int, b: String = \"x\") -> Int { return a }\n",
       {"f - pub 2 (a:Int/pos, b:String/def) -> Int/5 {}"}},
      {"a.swift", "class V {\n  init() {}\n  deinit {}\n  override func g() { /* async */ }\n  class func make() {}\n}\n",
       {"init V int 0 () {}", "deinit V int 0 () {}", "g V int 0 () {async=true,override=true}",
        "make V int 0 () {static=true}"}},
      {"a.swift", "private func p() -> String? { nil }\nfileprivate func q() {}\n",
       {"p - priv 0 () -> String?/2 {}", "q - priv 0 () {}"}},
      // A keyword used as a name is written in backticks; the name is the word.
      {"a.swift", "class `Type` {\n  func `default`() {}\n}\n", {"default Type int 0 () {}"}},
  });
}

TEST(CppFunctions, QualifiedMembersAndVisibility) {
  run_cases({
      {"a.cpp", "void Foo::bar(int a, std::map<int, int> m) {}\n",
       {"bar Foo int 2 (a:int/pos, m:std::map<int, int>/pos) {qualified=true}"}},
      // The qualifier owns the member, not the namespace around it.
      {"a.cpp", "namespace ns { void Foo::bar() {} }\n", {"bar Foo int 0 () {qualified=true}"}},
      {"a.h", "static int util(void) { return 0; }\nint api(void) { return 1; }\n",
       {"util - int 0 () -> int/4 {cpp_invisibility=header-defined}",
        "api - pub 0 () -> int/4 {cpp_invisibility=header-defined}"}},
      {"a.c", "static int util(void) { return 0; }\nint api(void) { return 1; }\n",
       // C: external linkage unless static, wherever the definition is.
       {"util - int 0 () -> int/4 {}", "api - pub 0 () -> int/4 {}"}},
      // A static local in the body is not the function's own storage class.
      {"a.c", "int next(int step) { static int n; return n += step; }\n", {"next - pub 1 (step:int/pos) -> int/4 {}"}},
      {"a.cpp", "class C { void f() {} public: void g() {} };\nstruct S { void h() {} protected: void i() {} };\n",
       {"f C priv 0 () {}", "g C pub 0 () {}", "h S pub 0 () {}", "i S int 0 () {}"}},
      {"a.cpp", "int log(const char *name, int *p = nullptr, unsigned int, int arr[10], ...) { return 0; }\n",
       {"log - int 5 (name:const char/pos, p:int/def, -:unsigned int/pos, -:int arr[10]/pos, -:-/var) -> int/4 {}"}},
      // A function returning a struct, or a pointer to one, is a function;
      // an export macro between `class` and the name is no function at all.
      {"a.c", "struct point make_point(void) { }\n", {"make_point - pub 0 () -> struct point/7 {}"}},
      {"a.c", "static struct node *find(struct node *head, int key) { return head; }\n",
       {"find - int 2 (head:struct node/pos, key:int/pos) -> struct node/7 {}"}},
      {"a.hpp", "class EXPORT_API Widget { int x; };\n", {}},
      // Annotation macros the grammar cannot know keep the function's name:
      // lock annotations between the parameters and the body, a macro line
      // opening a namespace.
      {"a.c", "static int f(int a)\n__releases(x)\n__acquires(x)\n{ return a; }\n", {"f - int 1 (a:int/pos) -> int/4 {}"}},
      {"a.cpp", "void Pool::run() LOCKS_EXCLUDED_(mu_) {\n}\n", {"run Pool int 0 () {qualified=true}"}},
      {"a.cpp", "LIB_NAMESPACE_BEGIN\nnamespace n {\nint g() { return 1; }\n}\n", {"g n int 0 () -> int/4 {}"}},
      {"a.cpp", "namespace { void g() {} }\n", {"g g int 0 () {}"}},
      // A conversion operator is named by its target type; out of line the
      // qualifier ends before the keyword, not inside the type.
      {"a.cpp", "struct P { explicit operator bool() const { return true; }\n  operator const char *() { return 0; } };\n",
       {"operator bool P pub 0 () {}", "operator const char* P pub 0 () {}"}},
      {"a.cpp", "P::operator std::string() const { return {}; }\nbool P::operator==(const P& o) const { return true; }\n",
       {"operator std::string P int 0 () {qualified=true}",
        "operator== P int 1 (o:const P&/pos) -> bool/1 {qualified=true}"}},
  });
}

TEST(CppFunctions, InvisibilityAndLiveness) {
  auto functions = file_function_defs(
      "a.h", "template <class T> struct W { void f() {} };\n#ifdef X\nvoid g() {}\n#endif\nvoid h() {}\n"
             "struct K { K() {} ~K() {} bool operator==(const K& o) const { return true; } };\n");
  ASSERT_EQ(functions.size(), 6u);
  EXPECT_EQ(functions[0].metadata.at("cpp_invisibility"), "template-dependent");
  EXPECT_EQ(functions[1].metadata.at("cpp_invisibility"), "macro-conditional");
  EXPECT_EQ(functions[2].metadata.at("cpp_invisibility"), "header-defined");
  for (std::size_t i = 3; i < 6; ++i)
    EXPECT_EQ(functions[i].metadata.at("liveness_visibility"), "syntax_invoked") << functions[i].name;
}

// A loop ended by a macro inside an `else` block is no statement to the
// grammar, whose error recovery would leave the function's body open and
// take the later definitions of the file into it. Each definition keeps its
// own lines and its body is measured over its own text: the later
// function's `if` is not the first one's.
TEST(CppFunctions, ALoopEndedByAMacroLeavesTheLaterDefinitionsTheirOwn) {
  auto file = [](const std::string& loop, const std::string& braces = "\tif (x) {\n") {
    return "static long first(int x)\n{\n" + braces + "\t\tx--;\n\t} else {\n" + loop +
           "\t}\n\treturn x;\n}\n\n/* The second one. */\nstatic long second(int y)\n{\n\tif (y)\n\t\treturn "
           "first(y);\n\treturn 0;\n}\nstatic long third(void) { return 0; }\n";
  };
  auto guarded = [](const std::string& inside) {
    return "static int first(int x)\n{\n\tif (x) {\n" + inside + "\t}\n\ttrace_value(x);\n\treturn x;\n}\n";
  };
  // Read as a loop the `do` counts (4); left an error it does not (2).
  const std::string kept_apart = "first 1-11 cc 2, second 14-19 cc 1, third 20-20 cc 0";
  struct LoopCase {
    const char* what;
    std::string path, source, expected;
  };
  const std::vector<LoopCase> cases{
      {"a block ended by a macro reads as a loop", "a.c",
       file("\t\tdo {\n\t\t\tx++;\n\t\t} while_each_thread(current, tsk);\n"),
       "first 1-11 cc 4, second 14-19 cc 1, third 20-20 cc 0"},
      {"a statement ended by a macro", "a.c", file("\t\tdo\n\t\t\tx++;\n\t\twhile_each_thread(current, tsk);\n"),
       kept_apart},
      {"a macro name too short to read as `while`", "a.c", file("\t\tdo {\n\t\t\tx++;\n\t\t} loop(tsk);\n"),
       kept_apart},
      {"the same in C++", "a.cpp", file("\t\tdo {\n\t\t\tx++;\n\t\t} loop(tsk);\n"), kept_apart},
      // With one of two branches' braces open the braces never balance:
      // the function ends at its last token.
      {"braces left unbalanced by a directive", "a.c",
       file("\t\tdo {\n\t\t\tx++;\n\t\t} loop(tsk);\n", "#ifdef A\n\tif (x) {\n#else\n\tif (!x) {\n#endif\n"),
       "first 1-15 cc 2, second 18-23 cc 1, third 24-24 cc 0"},
      // A macro loop the grammar reads as a definition lies inside the
      // function's text: the function does not end before it.
      {"a macro loop before the loop ended by a macro", "a.c",
       file("\t\tdo {\n\t\t\tx++;\n\t\t} loop(tsk);\n",
            "\tlist_for_each_entry(p, head, list) {\n\t\tx++;\n\t}\n\tif (x) {\n"),
       "first 1-14 cc 2, list_for_each_entry 3-5 cc 0, second 17-22 cc 1, third 23-23 cc 0"},
      // A `do` in a comment, a string or a directive is no loop: the call
      // after the block that closes its brace stays a call, no `while`.
      {"a `do` in a comment", "a.c", guarded("\t\t/* do { */\n"), "first 1-8 cc 1"},
      {"a `do` in a string", "a.c", guarded("\t\tputs(\"do {\" \"\\\"\");\n"), "first 1-8 cc 1"},
      {"a `do` in a directive", "a.c", guarded("#define BEGIN do {\n"), "first 1-8 cc 1"},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& f : file_function_defs(c.path, c.source))
      got += (got.empty() ? "" : ", ") + f.name + " " + std::to_string(f.location.start_line) + "-" +
             std::to_string(f.location.end_line) + " cc " + std::to_string(f.cognitive_complexity);
    EXPECT_EQ(got, c.expected) << c.what << "\n" << c.source;
  }
}

// A file-scope macro invocation the grammar misreads as the head of a
// definition is no function: one followed by an initialiser, and one whose
// parameter list runs on over the text after its `;`. When the body the
// grammar gave it is the next function's, that function is listed with
// its own name, lines, linkage and parameters. The declarations and
// functions around keep their own entries, and definitions whose lists
// hold an error but close where they end stay functions.
TEST(CppFunctions, AMacroInvocationAtFileScopeIsNoFunction) {
  const std::string after = "static int after_decl = 3;\nstruct thing { int a; };\n";
  const std::string real = "static int real_function(int x)\n{\n\treturn x + after_decl;\n}\n";
  const std::string real_listed = "real_function - int 1 (x:int/pos) -> int/4 {}";
  struct MacroCase {
    const char* what;
    std::string path, source;
    Strings expected;
  };
  const std::vector<MacroCase> cases{
      {"an attribute macro with a literal", "a.c", "static DEVICE_ATTR(foo, 0444, foo_show, NULL);\n" + after + real,
       {"4-7 " + real_listed}},
      {"a per-CPU variable with an initialiser", "a.c",
       "static DEFINE_PER_CPU(struct bh_lru, bh_lrus) = {{ NULL }};\n" + after + real, {"4-7 " + real_listed}},
      {"a const macro with negative literals before a function", "a.c",
       "static const DECLARE_TLV_DB_SCALE(vol_tlv, -6000, 100, 0);\n" + real, {"2-5 " + real_listed}},
      {"the same before declarations", "a.c",
       "static const DECLARE_TLV_DB_SCALE(vol_tlv, -6000, 100, 0);\n" + after + real, {"4-7 " + real_listed}},
      {"a table macro before a function returning a pointer", "a.c",
       "static DEFINE_HASHTABLE(cache, 10);\n\n/* Looks a key up. */\nstruct key *find_key(int id, int *out)\n{\n"
       "\treturn 0;\n}\n",
       {"4-7 find_key - pub 2 (id:int/pos, out:int/pos) -> struct key/7 {}"}},
      {"the same in C++", "a.cpp", "static DEFINE_HASHTABLE(cache, 10);\nint find_key(int id)\n{\n\treturn id;\n}\n",
       {"2-5 find_key - int 1 (id:int/pos) -> int/4 {}"}},
      // The grammar takes the `static` into the invocation's error.
      {"a directive between the invocation and the function", "a.c",
       "static const DECLARE_TLV_DB_SCALE(db, -10000, STEP, 0);\n\n#define mute_info\tbool_info\n\nstatic int "
       "mute_get(struct k *k,\n\t\t    struct v *v)\n{\n\treturn 0;\n}\n",
       {"5-9 mute_get - int 2 (k:struct k/pos, v:struct v/pos) -> int/4 {}"}},
      {"two invocations with strings", "a.c",
       "static DEFINE_STRARRAY_OFFSET(codes_1, \"ARCH_\", codes_1_offset);\nstatic DEFINE_STRARRAY_OFFSET(codes_2, "
       "\"ARCH_\", codes_2_offset);\n\nstatic size_t print_code(int option)\n{\n\treturn option;\n}\n",
       {"4-7 print_code - int 1 (option:int/pos) -> size_t/5 {}"}},
      // What the grammar finds indented after an invocation is no
      // function's head, and no definition inside an initialiser's braces.
      {"an indented head after an invocation", "a.c",
       "static const DECLARE_TLV_DB_SCALE(vol_tlv, -6000, 100, 0);\n\tint for_each_bit(int bit, long mask) {\n\t\tp++;\n"
       "\t}\nint later(void)\n{\n\treturn 0;\n}\n",
       {"5-8 later - pub 0 () -> int/4 {}"}},
      {"a macro loop inside an initialiser", "a.c",
       "static DEFINE_PER_CPU(struct acct, acct) = {\n\tlist_for_each_entry(p, head, list) {\n\t\ti++;\n\t}\n};\n"
       "int later(void)\n{\n\treturn 0;\n}\n",
       {"6-9 later - pub 0 () -> int/4 {}"}},
      // An error inside a list that closes where it ends is no invocation.
      {"an annotated parameter", "a.c", "static void put(void __iomem *mmio, int v)\n{\n\twritel(v, mmio);\n}\n",
       {"1-4 put - int 2 (mmio:void __iomem/pos, v:int/pos) {}"}},
      {"a function-defining macro", "a.c",
       "SYSCALL_DEFINE2(kill, pid_t, pid, int, sig)\n{\n\treturn 0;\n}\n",
       {"1-4 SYSCALL_DEFINE2 - pub 5 (-:kill/pos, -:pid_t/pos, -:pid/pos, -:int/pos, -:sig/pos) {}"}},
  };
  for (const auto& c : cases) {
    Strings got;
    for (const auto& f : file_function_defs(c.path, c.source))
      got.push_back(std::to_string(f.location.start_line) + "-" + std::to_string(f.location.end_line) + " " +
                    testing::function_text(f));
    EXPECT_EQ(got, c.expected) << c.what << "\n" << c.source;
  }
}

// Macros opening a line (a lock annotation before the body's brace, macros
// standing for `try` and `catch`, a declarator macro naming a type) are read
// as blanks, or as one name, so the definitions around them keep their
// names, extents and calls. A macro after a statement's head stays a call.
TEST(CppFunctions, MacrosOpeningALineKeepTheDefinitionsAroundThem) {
  const std::string later = "int later(void)\n{\n\treturn 0;\n}\n";
  struct MacroCase {
    const char* what;
    std::string path, source;
    std::string expected;
  };
  const std::vector<MacroCase> cases{
      {"an annotation opening the body's line", "a.cpp", "void Pool::run() const\nLOCKS_EXCLUDED_(mu_) {\n}\n" + later,
       "1-3 run cc 0, 4-7 later cc 0 | calls"},
      {"an annotation after a qualifier", "a.cpp",
       "int Pool::size()\nconst LOCKS_EXCLUDED_(mu_) {\n\treturn 0;\n}\n" + later,
       "1-4 size cc 0, 5-8 later cc 0 | calls"},
      {"an annotation after a statement's head", "a.c",
       "int f(int a)\n{\n\tif (a)\n\t\tLOCKED(a) {\n\t\t\ta++;\n\t\t}\n\treturn a;\n}\n" + later,
       "1-8 f cc 1, 9-12 later cc 0 | calls f>LOCKED"},
      {"macros standing for try and catch", "a.cpp",
       "int run(int a)\n{\n\tint b = a;\n\tFMT_TRY {\n\t\tb++;\n\t} FMT_CATCH(...) {\n\t\tb--;\n\t}\n\treturn b;\n}\n" +
           later,
       "1-10 run cc 0, 11-14 later cc 0 | calls"},
      {"a declarator macro naming a type in a body", "a.c",
       "int f(int a)\n{\n\tDEFINE_TEST(struct test_ull, cases) = { 0 };\n\tif (a)\n\t\treturn 1;\n\treturn 0;\n}\n" +
           later,
       "1-7 f cc 1, 8-11 later cc 0 | calls"},
      {"the same after a storage class", "a.c",
       "int f(int a)\n{\n\tstatic DEFINE_TEST(struct test_ull, cases) = { 0 };\n\tif (a)\n\t\treturn 1;\n\treturn "
       "0;\n}\n" + later,
       "1-7 f cc 1, 8-11 later cc 0 | calls"},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& f : file_function_defs(c.path, c.source))
      got += (got.empty() ? "" : ", ") + std::to_string(f.location.start_line) + "-" +
             std::to_string(f.location.end_line) + " " + f.name + " cc " + std::to_string(f.cognitive_complexity);
    got += " | calls";
    for (const auto& call : file_call_sites(c.path, c.source).sites)
      if (call.kind == 0) got += " " + call.caller + ">" + call.callee;
    EXPECT_EQ(got, c.expected) << c.what << "\n" << c.source;
  }
}

// C code may name things with C++'s keywords (`struct iter *new`, `class`,
// `virtual`); the C++ grammar the C files are read with would take them for
// keywords and lose the statements around them. Each is read as a name
// wherever it stands: near a long file's start or its end, at a line's start
// or after punctuation.
TEST(CppFunctions, CppKeywordsAreNamesInC) {
  const std::string comment = "/* " + std::string(80, '-') + " */\n";
  const std::string body =
      "const void *dup(struct iter *new, struct iter *old)\n{\n\t*new = *old;\n\tif (piped(new))\n\t\treturn 0;\n"
      "\treturn new->segments;\n}\nstatic int copy(struct iter *class, int virtual)\n{\n\tclass = next(class);\n"
      "\tvirtual = class->count;\n\treturn count(class) == virtual;\n}\n";
  struct KeywordCase {
    const char* what;
    std::string source;
  };
  const std::vector<KeywordCase> cases{
      {"a short file", body},
      {"past a long comment", comment + body},
      {"past two", comment + comment + body},
      {"shifted by a byte", " " + comment + body},
      {"shifted by more", "  \t" + comment + body + comment},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& f : file_function_defs("a.c", c.source)) got += f.name + " ";
    got += "| calls";
    for (const auto& call : file_call_sites("a.c", c.source).sites)
      if (call.kind == 0) got += " " + call.caller + ">" + call.callee;
    EXPECT_EQ(got, "dup copy | calls dup>piped copy>next copy>count") << c.what << "\n" << c.source;
  }
}

TEST(Functions, NamePositionsAndFilesWithoutGrammar) {
  auto functions = file_function_defs("a.rs", "#[inline]\npub\nfn é_late() {}\n");
  ASSERT_EQ(functions.size(), 1u);
  EXPECT_EQ(functions[0].location.start_line, 2u);
  EXPECT_EQ(functions[0].location.name_line, 3u);
  EXPECT_EQ(functions[0].location.name_column, 3u);
  EXPECT_TRUE(file_function_defs("Makefile", "all:\n\techo hi\n").empty());
  EXPECT_TRUE(file_function_defs("a.pyi", "def f(): pass\n").empty());
}

TEST(ReturnTypes, ShapesFromText) {
  struct Row {
    const char* text;
    int shape;  // 0: no return type
  };
  const Row rows[] = {{"Result<(), Error>", 3}, {"(int, error)", 3},  {"(n int, err error)", 6}, {"(a, b)", 6},
                      {"String?", 2},           {"Option<T>", 2},     {"Optional<String>", 2},   {"Optional[int]", 7},
                      {"Promise<void>", 7},     {"Foo_2", 5},         {"None", 5},               {"()", 0},
                      {"void", 0},              {"(Map<K, V>)", 7},   {" number ", 4},           {"throws", 3},
                      {"Bool", 1}};
  for (const auto& row : rows) {
    auto type = extract::return_type_from_text(row.text);
    EXPECT_EQ(type ? type->category : 0, row.shape) << row.text;
  }
  EXPECT_EQ(extract::return_type_after_colon(": number")->text, "number");
}

TEST(CppParameters, TextualPieces) {
  EXPECT_EQ(extract::cpp_param_count("f(int a, ...)"), 2u);
  EXPECT_EQ(extract::cpp_param_count("f(int a, int b"), 2u);  // a section left open still counts
  EXPECT_EQ(extract::cpp_param_list("f(int a, int b").size(), 1u);
  EXPECT_EQ(extract::cpp_param_count("f"), 0u);
}

}  // namespace
}  // namespace varn_ast
