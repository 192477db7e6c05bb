// Type definitions with members and serialised names, and module-level
// statics, per language.
#include <gtest/gtest.h>

#include <set>

#include "../src/extractors.hpp"
#include "../src/types/serde_names.hpp"
#include "test_support.hpp"
#include "extract_support.hpp"

namespace varn_ast {
namespace {

using testing::opt_text;
using testing::visibility_word;
using Strings = std::vector<std::string>;

// "name kind vis fields/methods [member:type@wire/vis ...]"
std::string type_text(const TypeDef& t) {
  // The type's kind is cast to an index, so the words have to stay in the order of the
  // enumerators.
  static const char* kinds[] = {"struct", "class", "enum", "interface", "trait", "protocol", "type"};
  std::string out = t.name + " " + kinds[static_cast<int>(t.kind)] + " " + visibility_word(t.visibility) + " " +
                    std::to_string(t.field_count) + "/" + std::to_string(t.method_count);
  // The bracketed list appears only when members were recorded. The field count is printed apart
  // from it, so a text such as "point class pub 2/0" means two fields were counted without member
  // records.
  if (!t.members.empty()) {
    out += " [";
    for (std::size_t i = 0; i < t.members.size(); ++i) {
      const auto& m = t.members[i];
      // For a type's member the flag holds a visibility as a plain integer, hence the cast. The
      // part after @ is the serialised name, or "-" when there is none: "Addr:string@addr/pub".
      out += (i ? " " : "") + opt_text(m.name) + ":" + opt_text(m.type_text) + "@" + opt_text(m.wire_name) + "/" +
             visibility_word(static_cast<DefinitionVisibility>(m.flag));
    }
    out += "]";
  }
  return out;
}

struct Case {
  const char* path;
  const char* source;
  Strings expected;
};

void run_type_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // The texts of a case are gathered before the check, so a missing, extra or reordered type
    // fails as one list comparison that shows both sides.
    Strings actual;
    for (const auto& t : file_type_defs(c.path, c.source)) actual.push_back(type_text(t));
    EXPECT_EQ(actual, c.expected) << c.path << "\n" << c.source;
  }
}

// The file's extension takes part in visibility: the same struct point is public in a.h and
// internal in a.c. Within a header, an unnamed namespace or one named impl or detail makes its
// types internal, also as the last part of app::detail. The name has to match whole, so a class in
// namespace details stays public.
TEST(CppTypes, SpecifiersTypedefsAndVisibility) {
  // A plain struct definition is reported as a class, while one introduced by a typedef is a
  // struct under the typedef's name. Using a type is mostly no definition: "struct stat st;" adds
  // nothing, though "enum color c;" does give an enum with no members. Widget shows 1/3 for its
  // three Widget:: definitions; the declared draw() does not make it four. The upper-case
  // extension .CPP gives no types.
  run_type_cases({
      {"a.h", "struct point { int x; int y; };", {"point class pub 2/0"}},
      {"a.c", "struct point { int x; int y; };", {"point class int 2/0"}},
      {"a.cpp",
       "class Widget { public: void draw(); int w; };\nvoid Widget::a() {}\nvoid Widget::b() {}\nvoid Widget::c() {}\n",
       {"Widget class int 1/3"}},
      {"a.c", "union value { int i; float f; };\nunion value v;\nenum color c;\nstruct stat st;\n",
       {"value struct int 2/0", "color enum int 0/0"}},
      {"a.cpp", "enum color { RED, GREEN };\nenum class Mode : int;\n", {"color enum int 2/0", "Mode enum int 0/0"}},
      {"a.c", "typedef struct { int a; } Pair;\ntypedef struct Node { struct Node *next; } Node;\n",
       {"Pair struct int 0/0", "Node struct int 0/0"}},
      // Anonymous members name no type after their first member.
      {"a.cpp", "struct S { struct { int w; } box; union { int i; float f; }; enum { A, B }; };\n"
                "enum : unsigned long long { kBit = 1ULL << 63 };\n",
       {"S class int 6/0"}},
      {"a.h", "typedef int (*handler_fn)(int);\nusing Map = std::map<int, int>;\n",
       {"handler_fn type pub 0/0", "Map type pub 0/0"}},
      {"a.h",
       "template<> struct hash<Foo> { int x; };\nnamespace { class A {}; }\nnamespace impl { class B {}; }\n"
       "namespace app::detail { class C {}; }\nnamespace details { class D {}; }\n",
       {"hash<Foo> class int 1/0", "A class int 0/0", "B class int 0/0", "C class int 0/0", "D class pub 0/0"}},
      {"a.h", "class EXPORT_API Widget {\n public:\n  void draw();\n};\n", {"Widget class pub 0/1"}},
      // A function returning an annotated struct pointer is no class named
      // after the annotation.
      {"a.c", "struct head __rcu **lookup(const struct table *t, int n)\n{\n\treturn 0;\n}\n", {}},
      {"A.CPP", "class A { int x; };", {}},
  });
}

// Classes are internal to the module by the leading underscore alone, so _Cache is private. A
// property counts as a method, making two with m. Inner is listed after Outer as a type in its own
// right and leaves Outer's counts at 0/0.
TEST(PythonTypes, ClassesAndCounts) {
  run_type_cases({
      {"a.py",
       "class Config:\n    \"\"\"Doc.\"\"\"\n    a: int = 1\n    b = 2\n    def m(self): pass\n    @property\n    def p(self): "
       "pass\n",
       {"Config class pub 3/2"}},
      {"a.py", "class _Cache:\n    pass\nclass Outer:\n    class Inner:\n        pass\n",
       {"_Cache class priv 0/0", "Outer class pub 0/0", "Inner class pub 0/0"}},
  });
}

// Types are public through an export around them: A in the exported namespace N is public without
// an export of its own, while a class that merely follows an export statement stays internal. A
// class expression is listed by its own name, B, and not by the constant A it is assigned to. In
// Shape, area() counts as a method and name as a field.
TEST(TypeScriptTypes, ClassesEnumsInterfacesAliases) {
  run_type_cases({
      {"a.ts", "export class A { x = 1; m() {} }\nclass B {}\nexport default class C {}\n",
       {"A class pub 1/1", "B class int 0/0", "C class pub 0/0"}},
      {"a.ts", "interface Shape { area(): number; name: string; }\nenum E { A, B = 2, \"C\" }\ntype ID = string | number;\n",
       {"Shape interface int 1/1", "E enum int 1/0", "ID type int 0/0"}},
      {"a.ts", "const A = class B {};\nabstract class Z {}\n", {"B class int 0/0", "Z class int 0/0"}},
      {"a.ts", "export namespace N { class A {} }\n", {"A class pub 0/0"}},
      // A file that opens with an export does not export what follows it.
      {"a.ts", "export const x = 1;\nclass Later {}\ninterface I {}\n", {"Later class int 0/0", "I interface int 0/0"}},
  });
}

// An initial capital makes a Go name public, for types and members alike. An embedded field is
// named after its type, so *Logger becomes Logger:Logger without the star, while io.Reader keeps
// its package prefix and, starting with a small letter, is internal.
TEST(GoTypes, StructMembersInterfacesAndAliases) {
  // Several names in one field declaration are separate members that share type and tag: "A, B
  // int" plus the embedded reader makes 3. A tag of "addr,omitempty" gives addr and a tag of "-"
  // gives no serialised name. The interface counts Read but not the embedded io.Closer, hence 0/1.
  run_type_cases({
      {"a.go",
       "package p\ntype Server struct {\n\tAddr string `json:\"addr,omitempty\"`\n\tmu sync.Mutex\n\t*Logger\n}\n"
       "func (s *Server) Run() {}\n",
       {"Server struct pub 3/1 [Addr:string@addr/pub mu:sync.Mutex@-/int Logger:Logger@-/pub]"}},
      {"a.go", "package p\ntype Empty struct{}\ntype Reader interface { Read(p []byte) (int, error); io.Closer }\n",
       {"Empty struct pub 0/0", "Reader interface pub 0/1"}},
      {"a.go", "package p\ntype state int\nfunc (s state) String() string { return \"\" }\ntype A = B\n",
       {"state type int 0/1", "A type pub 0/0"}},
      {"a.go", "package p\ntype T struct { A, B int `json:\"-\"`; io.Reader }\n",
       {"T struct pub 3/0 [A:int@-/pub B:int@-/pub io.Reader:io.Reader@-/int]"}},
      // A type declared in a body is seen only there, whatever its name.
      {"a.go",
       "package p\nfunc F() {\n\ttype Line struct{ N int }\n}\nfunc (t T) M() { type Step = int }\n"
       "var g = func() { type Inner interface{} }\n",
       {"Line struct int 1/0 [N:int@-/pub]", "Step type int 0/0", "Inner interface int 0/0"}},
  });
}

// Rust has three levels here: pub is public, pub(crate) and pub(super) are internal, no keyword is
// private. Tuple fields have no name and print "-". Enum variants are counted as fields but not
// listed as members. A trait's own functions give its method count of 3; implementing it for X
// adds none.
TEST(RustTypes, StructsEnumsTraitsAndSerdeNames) {
  // A field's own rename wins over the container's rename_all: under camelCase user_id becomes
  // userId, but other_id becomes ID. The container attribute is used with a derive and a doc
  // comment above it, yet not when an ordinary comment stands between it and the struct, where the
  // name stays "-".
  run_type_cases({
      {"a.rs", "pub struct A { pub x: u8, pub(crate) y: u8, z: u8 }\npub(super) struct B;\nstruct C(pub u32, String);\n",
       {"A struct pub 3/0 [x:u8@-/pub y:u8@-/int z:u8@-/priv]", "B struct int 0/0",
        "C struct priv 2/0 [-:u32@-/pub -:String@-/priv]"}},
      {"a.rs", "enum Shape { Circle(f64), Square { side: f64 } }\nimpl Shape { fn area(&self) -> f64 { 0.0 } }\n",
       {"Shape enum priv 2/1"}},
      {"a.rs", "pub trait T { fn a(&self); fn b(&self); fn c(&self) {} }\nimpl T for X { fn a(&self) {} }\n",
       {"T trait pub 0/3"}},
      {"a.rs",
       "/// Doc.\n#[derive(Serialize)]\n#[serde(rename_all = \"camelCase\")]\nstruct W {\n    user_id: u32,\n"
       "    #[serde(rename = \"ID\")]\n    other_id: u32,\n}\n",
       {"W struct priv 2/0 [user_id:u32@userId/priv other_id:u32@ID/priv]"}},
      {"a.rs", "#[serde(rename_all = \"camelCase\")]\n// note\nstruct V { user_id: u32 }\n",
       {"V struct priv 1/0 [user_id:u32@-/priv]"}},
  });
}

// Swift's declarations are mapped onto the shared kinds: an extension or an actor becomes a class,
// a protocol an interface. An extension is listed again under the extended type's name with its
// own visibility, so Point appears twice. An enum case is not counted as a field, and private(set)
// on a property does not affect K.
TEST(SwiftTypes, DeclarationKinds) {
  // Broken generic parameters such as "<T: >" must not lose the type: Box and E are still found.
  // Backticks are not part of a name, so `Type` is listed as Type.
  run_type_cases({
      {"a.swift",
       "public struct Point { var x = 0 }\nenum Mode { case a }\nextension Point: Codable {}\nactor Worker {}\n"
       "protocol Drawable {}\nfinal class K { private(set) var v = 1 }\n",
       {"Point struct pub 1/0", "Mode enum int 0/0", "Point class int 0/0", "Worker class int 0/0",
        "Drawable interface int 0/0", "K class int 1/0"}},
      {"a.swift", "public struct Box<T: > {\n  var v: T\n}\nenum E<, {\n}\n", {"Box struct pub 1/0", "E enum int 0/0"}},
      {"a.swift", "enum `Type` { case a }\n", {"Type enum int 0/0"}},
  });
}

TEST(SerdeNames, RenameRulesAndTags) {
  using namespace extract;
  struct Rule {
    const char* rule;
    const char* name;
    const char* expected;  // "-" for none
  };
  // The camel rules drop underscores and raise the first letter of each later part, leaving the
  // first part as written: IO_error gives IOError. An empty part vanishes, so a__b gives aB and x_
  // gives x. In _private the empty part is the first, which makes "private" a later one: Private.
  // Kebab merely swaps the character, _x to -x. Upper-casing goes beyond ASCII, as ß becomes SS.
  const Rule rules[] = {{"camelCase", "user_id", "userId"},      {"PascalCase", "user_id", "UserId"},
                        {"UpperCamelCase", "user_id", "UserId"}, {"kebab-case", "user_id", "user-id"},
                        {"SCREAMING-KEBAB-CASE", "user_id", "USER-ID"},
                        {"UPPERCASE", "straße", "STRASSE"},       {"lowercase", "UserId", "-"},
                        {"snake_case", "user_id", "-"},           {"camelCase", "a__b", "aB"},
                        {"camelCase", "x_", "x"},                 {"kebab-case", "_x", "-x"},
                        {"camelCase", "IO_error", "IOError"},     {"camelCase", "_private", "Private"},
                        {"lower_case", "a", "-"}};
  // "-" stands for no result, which covers lowercase and snake_case as well as the unknown rule
  // lower_case.
  for (const auto& r : rules) EXPECT_EQ(opt_text(apply_rename_rule(r.rule, r.name)), r.expected) << r.rule << " " << r.name;
  struct Attr {
    std::vector<std::string> attributes;
    const char* expected;
  };
  // Finding rename must not stop at rename_all, which starts with the same letters. The form with
  // separate serialize names gives no result, but a serde list inside cfg_attr is read. An empty
  // name is kept as "" and is not the same as none. The value ends at the first quote character,
  // so an escaped quote leaves "a\".
  const Attr attrs[] = {{{"#[serde(rename = \"id\")]"}, "id"},
                        {{"#[serde(rename   =   \"id\")]"}, "id"},
                        {{"#[serde(rename(serialize = \"a\"))]"}, "-"},
                        {{"#[serde(rename_all = \"camelCase\", rename = \"X\")]"}, "X"},
                        {{"#[cfg_attr(feature = \"serde\", serde(rename = \"x\"))]"}, "x"},
                        {{"#[serde(rename = \"\")]"}, ""},
                        {{"#[serde(rename = \"a\\\"b\")]"}, "a\\"},
                        {{"#[doc = \"x\"]", "#[serde(default)]", "#[serde(rename = \"later\")]"}, "later"}};
  // The attributes of one field are searched in order until one holds a rename, as the last case
  // shows, where the third of three supplies "later".
  for (const auto& a : attrs) EXPECT_EQ(opt_text(serde_field_rename(a.attributes)), a.expected) << a.attributes.back();
  // As with a field's rename, the nested form with its own serialize part gives no value for the
  // container.
  EXPECT_EQ(opt_text(serde_rename_all_value("#[serde(rename_all(serialize = \"camelCase\"))]")), "-");
  struct Tag {
    const char* tag;
    const char* expected;
  };
  // The name is the part of the json entry before the comma; when that is empty or just "-" there
  // is none. Other keys in the tag, such as db, are passed over. Only a tag in backticks is read,
  // so the same content in a quoted string gives no name.
  const Tag tags[] = {{"`json:\"name,omitempty\"`", "name"}, {"`json:\",omitempty\"`", "-"}, {"`json:\"-\"`", "-"},
                      {"`db:\"id\" json:\"user_id\"`", "user_id"}, {"\"json:\\\"x\\\"\"", "-"}};
  for (const auto& t : tags) EXPECT_EQ(opt_text(go_json_tag_name(t.tag)), t.expected) << t.tag;
}

// "name const|mut|- vis kind"
std::string static_text(const StaticDef& s) {
  static const char* kinds[] = {"string", "numeric", "collection", "other"};
  // Constness and mutability are shown separately because one does not imply the other: a Rust
  // "static V" is fixed without being const and prints "V - fixed", while "static mut" prints "-
  // mut".
  return s.name + " " + (s.const_only ? "const" : "-") + (s.mutable_ ? " mut " : " fixed ") +
         visibility_word(s.visibility) + " " + kinds[s.value_kind];
}

// Only module-level definitions count. Constants in an impl or in a function body are skipped, but
// those of a nested Rust module are kept, as is a static variable of a Swift class. Python's
// upper-case names are const and the rest mutable. A .pyi file gives nothing.
TEST(Statics, PerLanguageRules) {
  // In C the name is the declarator as written, so "*NAME2" and "table[4]" keep their marks. A
  // plain global or a prototype is not listed, nor is the header's static const GUARDED. A macro
  // is const with a string kind for "x" but kind other for 10. In JavaScript an arrow function or
  // a destructuring is not a static, and Go's "var a, b int" gives only a.
  const Case cases[] = {
      {"a.rs",
       "pub(crate) static mut COUNT: u32 = 0;\nimpl X { const A: u8 = 1; }\nfn f() { const B: u8 = 2; }\n"
       "mod inner { pub const C: &str = \"c\"; }\nstatic V: Vec<u8> = vec![];\n",
       {"COUNT - mut int numeric", "C const fixed pub string", "V - fixed priv collection"}},
      {"a.go", "package p\nconst ( A = iota; B )\nvar a, b int\nvar ( x = 1; Y = \"s\" )\nvar s = \"s\"\n",
       {"A const fixed pub other", "B const fixed pub other", "a - mut int other", "x - mut int other",
        "Y - mut pub string", "s - mut int string"}},
      {"a.h",
       "#ifndef FOO_H\n#define FOO_H\n#if !defined(BAR)\n#define BAR 1\n#endif\n#define MAX 10\n#define NAME \"x\"\n"
       "static const int GUARDED = 5;\n#endif\n",
       {"MAX const fixed pub other", "NAME const fixed pub string"}},
      {"a.c",
       "static const int LIMIT = 5;\nconst int K = 1;\nint plain = 3;\nstatic int f(void);\n"
       "static const char *NAME2 = \"x\";\nstatic int table[4] = {0};\n",
       {"LIMIT - fixed int other", "K const fixed int other", "*NAME2 - fixed int string", "table[4] - mut int other"}},
      {"a.js",
       "export const API = \"x\";\nconst handler = () => {};\nlet a = 1, b = [1];\nconst {x} = obj;\nvar v;\n"
       "function f() { const inner = 1; }\n",
       {"API const fixed pub string", "a - mut int numeric", "b - mut int collection", "v - mut int other"}},
      {"a.py",
       "MAX_RETRIES = 3\n_cache = []\n_table = {}\nx: int = -1\nV2 = 'a'\ndef f():\n    y = 1\nclass C:\n    z = 2\n",
       {"MAX_RETRIES const fixed pub numeric", "_cache - mut priv collection", "_table - mut priv collection",
        "x - mut pub numeric", "V2 const fixed pub string"}},
      {"a.swift",
       "let greeting = \"hi\"\nclass M { static var shared = Manager() }\nprivate let TIMEOUT = 30\nvar count = [1]\n",
       {"greeting const fixed int string", "shared - mut int other", "TIMEOUT const fixed priv numeric",
        "count - mut int numeric"}},  // an array literal is read through its first element
      {"a.pyi", "X = 1\n", {}},
  };
  for (const auto& c : cases) {
    Strings actual;
    for (const auto& s : file_static_defs(c.path, c.source)) actual.push_back(static_text(s));
    EXPECT_EQ(actual, c.expected) << c.path << "\n" << c.source;
  }
}

}  // namespace
}  // namespace varn_ast

namespace varn_ast {
namespace {

// Include guards: a #define naming the #ifdef/#ifndef it sits in, or one
// named on the first line of an enclosing "#ifndef"/"#if !defined" line, is
// no constant. The harvest over a listed tree remembers what it read of each
// conditional; a walk without the list reads them again each time: both
// must find the same constants, header after header (trees whose nodes may
// reuse the addresses of the last one).
TEST(Statics, IncludeGuardsAlikeWithAndWithoutTheNodeList) {
  struct Case {
    std::string source;
    Strings expected;
  };
  const Case cases[] = {
      {"#ifndef FOO_H\n#define FOO_H\n#define A 1\n#define B \"b\"\n#endif\n", {"A", "B"}},
      {"#ifndef FOO_H\n#define FOO_H\n#define A 1\n#define B \"b\"\n#endif\n", {"A", "B"}},
      {"#ifndef BAR_H\n#define BAR_H\n#define A 1\n#define B \"b\"\n#endif\n", {"A", "B"}},
      {"#if !defined(FOO_H)\n#define FOO_H\n#define C (1)\n#endif\n", {"C"}},
      {"#ifdef X\n#define X 2\n#define Y 3\n#endif\n", {"Y"}},
      {"#ifndef A_H /* guard of B */\n#define B 1\n#define A_H\n#endif\n", {}},
      {"#ifndef A_H /* guard */\n#define B 1\n#endif\n", {"B"}},
      {"#ifndef OUTER\n#if defined(Y)\n#define OUTER 1\n#define INNER 2\n#endif\n#endif\n", {"INNER"}},
      {"#ifndef X\n#else\n#define X\n#define Z\n#endif\n", {"Z"}},
      {"#ifndef P\n#ifndef Q\n#define P\n#define Q\n#define R\n#endif\n#define S\n#endif\n", {"R", "S"}},
      {"#ifndef FOO_H\n#define FOO_H\n#if !defined(K)\n#define K 1\n#endif\n#define L 2\n#endif\n", {"L"}},
  };
  // The second pass repeats all cases in one process, so anything remembered from an earlier tree
  // could give a wrong answer for a later one. The first two cases are equal and the third differs
  // only in the guard's name, for the same reason.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases) {
      Strings harvested;
      for (const auto& s : harvest_file_facts("a.h", c.source, "h").statics) harvested.push_back(s.name);
      EXPECT_EQ(harvested, c.expected) << c.source;
      // The parsed tree stays in scope for the whole walk, since tree-sitter nodes point into
      // their tree. Both ways are checked against the expected list and not just against each
      // other, so a shared error shows too.
      auto parsed = testing::parse("h", c.source);
      Strings walked;
      for (const auto& s : static_defs_from_tree(parsed.root(), parsed.source, "h")) walked.push_back(s.name);
      EXPECT_EQ(walked, c.expected) << c.source;
    }
}

// In C and C++ only the first type of each name is kept, in file order;
// a digest's target is public when a public function, type or static of the
// file has its name. Both against the types found node by node.
TEST(CppTypes, FirstTypeOfEachNameAndPublicDigestTargets) {
  // The first source repeats B and A further down, so B@1, A@2 and C@4 must remain. The second has
  // two documented unions named U, of which only the first is kept, and documents a function and a
  // macro as well. The others cover several repeated names among new ones and a file with a single
  // type.
  const std::string sources[] = {
      "struct B { int x; };\nstruct A { int y; };\nstruct B { int z; };\nenum C { C1 };\nstruct A { int w; };\n",
      "/** Doc of B */\nstruct B { int x; };\nunion U { int a; };\n/** Doc of U */\nunion U { long b; };\n"
      "/** Doc of f */\nint f(void) { return 0; }\n/** Doc of K */\n#define K 1\nstatic int hidden(void) { return 1; }\n",
      "class Z {};\nclass Y {};\nclass X {};\nclass Y { int q; };\nclass Z { int r; };\nclass W {};\n",
      "struct Only { int a; };\n",
  };
  for (const auto& source : sources) {
    const auto facts = harvest_file_facts("a.hpp", source, "hpp");
    auto parsed = testing::parse("hpp", source);
    // Method counts per owner come from the harvested functions and are needed before the walk,
    // because each type is built with its count already known.
    const auto counts = methods_per_owner("hpp", facts.functions);
    std::vector<TypeDef> all;
    walk_preorder(parsed.root(), [&](TSNode node, std::uint32_t) {
      if (auto type = extract_type_defs(node, parsed.source, "a.hpp", "hpp", counts)) all.push_back(std::move(*type));
      // Returning true makes the walk go on into the children, so types nested in other nodes are
      // found as well. No name is filtered here; duplicates stay in the list on purpose.
      return true;
    });
    Strings expected, actual;
    std::set<std::string> seen;
    for (const auto& type : all)
      if (seen.insert(type.name).second) expected.push_back(type.name + "@" + std::to_string(type.location.start_line));
    for (const auto& type : facts.types) actual.push_back(type.name + "@" + std::to_string(type.location.start_line));
    EXPECT_EQ(actual, expected) << source;
    // Public names of functions, types and statics go into one set, because a digest names its
    // target by text alone without saying which sort it is.
    std::set<std::string> public_names;
    for (const auto& f : facts.functions)
      if (f.visibility == DefinitionVisibility::Public) public_names.insert(f.name);
    for (const auto& t : facts.types)
      if (t.visibility == DefinitionVisibility::Public) public_names.insert(t.name);
    for (const auto& c : facts.statics)
      if (c.visibility == DefinitionVisibility::Public) public_names.insert(c.name);
    for (const auto& digest : facts.doc_digests)
      EXPECT_EQ(digest.public_target, public_names.contains(digest.target)) << digest.target << "\n" << source;
  }
}

// Header visibility looks at every enclosing namespace; with the ancestors
// found once per definition a deeply nested header stays quick.
TEST(CppTypes, DeeplyNestedHeaderDefinitions) {
  constexpr int kDepth = 300;
  std::string source = "namespace detail {\n";
  // Each struct is opened inside the one before and closed only by the second loop, so S299 lies
  // 299 structs deep within the namespace.
  for (int i = 0; i < kDepth; ++i) source += "struct S" + std::to_string(i) + " {\n";
  for (int i = 0; i < kDepth; ++i) source += "};\n";
  source += "}\n";
  auto types = file_type_defs("deep.h", source);
  // The count stops the test at once when types are missing, since calling back() on an empty list
  // would be undefined. Outer types come first, so the last entry is the innermost, and its
  // visibility can only come from the namespace above all the structs.
  ASSERT_EQ(types.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(types.back().name, "S" + std::to_string(kDepth - 1));
  EXPECT_EQ(types.back().visibility, DefinitionVisibility::Internal);  // inside namespace detail
}

}  // namespace
}  // namespace varn_ast
