// The node list read off the runtime's subtrees must hold exactly the nodes
// a tree cursor visits (same values, ends and depths), and the shortcuts
// taken over a listed tree (direct-child kinds, remembered field answers,
// the call walk that also collects field accesses) must answer as the
// library and the separate walks do.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../src/calls/call_rules.hpp"
#include "../src/extractors.hpp"
#include "../src/functions/extract_common.hpp"
#include "../src/flat_list.h"
#include "golden_support.hpp"
#include "test_support.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {
namespace {

using testing::Parsed;

// One input for the parameterized tests below. A null source and an empty one mean different
// things: null reads the fixture, while "" (as in empty_py) is parsed as a file with no text. A
// null source needs a name that is a real fixture path ending in an extension.
struct Case {
  const char* name;       // fixture path, or a label for an inline source
  const char* extension;  // empty: taken from the fixture's name
  const char* source;     // null: read from the fixture
};

// Fixtures of every grammar, plus sources the parser has to recover from
// (error and missing nodes), with comments (extras) in odd places and
// aliased nodes, and an empty file.
const Case kCases[] = {
    {"sample.cpp", "", nullptr},
    {"sample.go", "", nullptr},
    {"sample.js", "", nullptr},
    {"sample.py", "", nullptr},
    {"sample.rs", "", nullptr},
    {"sample.swift", "", nullptr},
    {"sample.ts", "", nullptr},
    {"sample.tsx", "", nullptr},
    {"extract/service.c", "", nullptr},
    {"extract/service.ts", "", nullptr},
    {"broken_ts", "ts", "class A { m( { return f(1, ; } }\nconst x = tag`a${b}c`;\nlet y = a?.b?.(c)\n"},
    {"broken_cpp", "cpp", "int f(int a { return a +; }\n#if X\nstruct S { int m }\n"},
    {"extras_ts", "ts", "f(/* a */ x, // b\n y) /* c */ . g /* d */ ();\nobj /* e */ [k] = v;\n"},
    {"uses_tsx", "tsx",
     "class V extends C<T> { #p = 1; render(): Node | null { const { a, b: c } = this.props;\n"
     "  return <Box k={a}>{c.map((x: Item) => <Row v={x} />)}</Box>; } }\n"
     "export const h = async function (u: U[]) { await new Q(u).run(this.#p, ...rest); };\n"
     "let t = html`<p>${w}</p>`, s = { m() { return o?.[k] ?? f?.(z); } };\n"},
    {"types_ts", "ts",
     "interface Shape { area(): number }\ntype Id = string | number;\nclass Box implements Shape { area(): number { return 1; } }\n"
     "function f(s: Shape, ids: Id[], b: Box & Shape): Map<Id, Box> { return new Map<Id, Box>(); }\n"},
    {"flow_ts", "ts",
     "async function f(a) { if (a) { for (const x of a) { while (x) { try { await g(x); } catch (e) { break; } } } }\n"
     "  else if (!a) { switch (a) { case 1: return; default: continue; } } else { do { setTimeout(h); } while (0); }\n"
     "  for (k in a) {} return new Worker(u); }\n"
     "const m = async () => { lock.acquire(); for (;;) { if (a) break; else continue; } };\n"},
    {"uses_js", "js",
     "function F(a) { this.a = a; }\nF.prototype.g = function () { return this.a + g(F, this); };\n"
     "const { x, y: [z] } = require('m'); module.exports = { F, x, [z]: () => new F(z) };\n"},
    {"aliases_rs", "rs", "impl<T> Tr for S<T> { fn f(&self) -> Self::Out { self.x.y } }\nmacro_rules! m { () => {} }\n"},
    {"scopes_cpp", "cpp",
     "namespace n { struct Later; static const int k = 2; class C { Later* l; void m() { g(k); } };\n"
     "#define TWICE(x) ((x) * 2)\n int v = TWICE(k); struct Later { C c; }; }\nvoid h(n::Later* p) { p->c.m(); }\n"},
    {"statics_ts", "ts",
     "export const A = 1, B = { c: 2 };\nlet d = () => { const inner = 3; return inner; };\n"
     "export function f() { var local = A; }\nexport default class K { static s = 1; }\n"},
    {"macros_rs", "rs",
     "#[derive(Serialize)]\nstruct S { #[serde(with = \"a::b::codec\", default = \"mk\")] x: T }\n"
     "static N: usize = 3;\nfn f(s: &S) { println!(\"{} {n}\", s.x, n = N); vec![g(1)]; my_macro!(s); }\n"},
    {"errors_cpp", "cpp",
     "enum E { A, B };\nunion U { int i; float f; };\ntypedef struct P { int x; } P;\nusing Q = P;\n"
     "class K { public: void m(); };\nvoid K::m() { try { g(); } catch (...) {} try { h(); } catch (int e) { log(e); } }\n"
     "struct R { int v; } r;\nstd::lock_guard<std::mutex> l(mu); auto t = std::async(f);\nco_await x;\n"},
    {"errors_ts", "ts",
     "try { a(); } catch (e) {}\ntry { b(); } catch (e) { console.log(e); }\nclass C { m() { try {} catch {} } }\n"},
    {"exposed_c", "c",
     "/* top words here */\n#include \"x.h\"\nint f(int a, struct S *s) { /* inside f words */ return g(\"first literal\"); }\n"
     "static int h(void) { /* inside h words */ return k(\"second literal\"); }\n"
     "struct S { /* member words */ int v; };\n"},
    {"exposed_ts", "ts",
     "/** top words */\nimport { a as b } from './m';\nexport function f(x: X): Y { /* inside words */ return g('first literal'); }\n"
     "function h() { return k(\"second literal\"); }\nexport class C { @dec m(p: P): Q { return p; } }\nexport * from './n';\n"},
    {"broken_swift", "swift", "public struct Point {\n  var x: Int\n  func f( {\n}\nactor Box { let v = 1 \n"},
    {"empty_py", "py", ""},
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// its name and not as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// GoogleTest accepts only letters, digits and underscores in a parameterized test's name, so
// everything else becomes an underscore: "extract/service.ts" turns into "extract_service_ts". The
// results must stay distinct across the table, since duplicate test names are rejected.
std::string case_name(const Case& c) {
  std::string n = c.name;
  // The cast to unsigned char matters because std::isalnum is undefined for negative values, which
  // a plain char can hold.
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

// Turns a table entry into a parsed tree. The returned object keeps the source text beside the
// tree, and the tests pass both on together because nodes hold byte offsets into that text.
Parsed parse_case(const Case& c) {
  std::string extension = c.extension;
  std::string name = c.name;
  // For "sample.cpp" the last dot is at index 6, so the extension is "cpp". Inline sources carry
  // labels without a dot and therefore have to give their extension themselves.
  if (extension.empty()) extension = name.substr(name.rfind('.') + 1);
  std::string source = c.source ? std::string(c.source) : testing::read_file_text("tests/fixtures/" + name);
  // Only fixtures are checked for emptiness: an unreadable or empty fixture would otherwise let
  // the comparisons pass on a tree with nothing in it. The inline empty_py source is empty on
  // purpose.
  if (!c.source) {
    EXPECT_FALSE(source.empty()) << name;
  }
  return testing::parse(extension, std::move(source));
}

// Must pick the extension by the same rule as parse_case, or the extractors would be run with
// another language than the one the tree was parsed with.
std::string extension_of(const Case& c) {
  std::string name = c.name;
  return *c.extension ? std::string(c.extension) : name.substr(name.rfind('.') + 1);
}

// The list a tree cursor gives: every visible node in pre-order with its
// values, subtree end and depth.
std::vector<FlatNode> cursor_list(TSNode root) {
  // Nodes are appended in the order they are reached, so a node's position in this vector is its
  // pre-order index, and a subtree is the contiguous range from its index up to its end.
  std::vector<FlatNode> nodes;
  // Indices of the ancestors whose subtrees are still being listed, outermost first. Its size
  // equals depth throughout, and a node's end can only be filled in when it is popped from here.
  std::vector<std::uint32_t> open;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::uint32_t depth = 0;
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    auto index = static_cast<std::uint32_t>(nodes.size());
    // The end starts as index + 1, which is already right for a leaf. A node with children gets
    // its real end once the cursor climbs back to it.
    nodes.push_back(FlatNode{{node.context[0], node.context[1], node.context[2], node.context[3]}, node.id,
                             index + 1, depth, ts_node_symbol(node),
                             static_cast<std::uint16_t>(ts_node_is_missing(node)), ts_node_end_byte(node)});
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      // The node stays open until its last descendant has been listed. The jump back to the outer
      // loop then records the first child, on which the cursor now stands.
      open.push_back(index);
      ++depth;
      continue;
    }
    bool done = false;
    for (;;) {
      // With no open ancestor left, the cursor is back at the root, or the root was a leaf, so the
      // walk is over. This is tested before looking for a sibling, so the listing never leaves the
      // starting subtree.
      if (open.empty()) {
        done = true;
        break;
      }
      if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
      ts_tree_cursor_goto_parent(&cursor);
      // The size at this moment is one past the last descendant. For a root with children a and c,
      // where a holds b, the indices are 0, 1, 3 and b is 2: leaving b sets a's end to 3, and
      // leaving c sets the root's end to 4.
      nodes[open.back()].end = static_cast<std::uint32_t>(nodes.size());
      open.pop_back();
      --depth;
    }
    if (done) break;
  }
  // The cursor owns heap memory that has to be released by hand. The loops above only break and
  // never return, so this line is always reached.
  ts_tree_cursor_delete(&cursor);
  return nodes;
}

// Puts the compared values into one string, so a mismatch shows which of them differ. The node's
// id is a pointer and means little in a message, so the test compares it separately.
std::string describe(const FlatNode& n) {
  return std::to_string(n.context[0]) + ":" + std::to_string(n.context[1]) + ":" + std::to_string(n.context[2]) +
         " alias " + std::to_string(n.context[3]) + " symbol " + std::to_string(n.symbol) + " end " +
         std::to_string(n.end) + " depth " + std::to_string(n.depth) + " end_byte " + std::to_string(n.end_byte) + " missing " + std::to_string(n.missing);
}

// The fixture holds no state: each test parses its own tree and builds its own list, so tests can
// run in any order or alone. Each TEST_P body runs once per entry of kCases.
class ListedTree : public ::testing::TestWithParam<Case> {};

TEST_P(ListedTree, HoldsTheNodesTheCursorVisits) {
  Parsed parsed = parse_case(GetParam());
  // The whole tree, and subtrees starting below the root.
  std::vector<TSNode> roots{parsed.root()};
  extract::walk_enter_leave(
      parsed.root(),
      [&](TSNode node) {
        // Leaves are skipped because their list would be a single entry. The cap of 40 bounds the
        // work, as every root collected here is listed in full twice, once by the cursor and once
        // by the flat tree.
        if (ts_node_child_count(node) > 0 && roots.size() < 40) roots.push_back(node);
        return true;
      },
      [](TSNode) {});
  // One list rebuilt for each root in turn (the whole tree first, then
  // smaller ones), as a thread's harvests reuse theirs.
  FlatTree flat;
  // Going from the large tree to smaller ones in the same object would expose entries left over
  // from an earlier build, either in the node count or in the values.
  for (TSNode root : roots) {
    std::vector<FlatNode> expected = cursor_list(root);
    flat.build(root);
    // This has to be an ASSERT: the loop below indexes both lists by the same counter and would
    // read out of range if their sizes differed.
    ASSERT_EQ(flat.nodes().size(), expected.size()) << case_name(GetParam());
    // The list is in pre-order, so the node it was built from has to be found at index 0, also
    // when that node lies deep inside the parsed tree.
    EXPECT_EQ(flat.find(root), 0U) << case_name(GetParam());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const FlatNode& got = flat.nodes()[i];
      ASSERT_EQ(describe(got), describe(expected[i])) << case_name(GetParam()) << " node " << i;
      ASSERT_EQ(got.id, expected[i].id) << case_name(GetParam()) << " node " << i;
    }
    EXPECT_EQ(flat.tree(), root.tree);
    EXPECT_NE(flat.generation(), 0U);
  }
}

TEST_P(ListedTree, VisitedNodeAnswersMatchTheLibrary) {
  Parsed parsed = parse_case(GetParam());
  FlatTree flat;
  flat.build(parsed.root());
  // While this object lives, the walks and lookups in this scope can answer from the list. It
  // refers to flat, so flat is declared first and is destroyed after it.
  ActiveFlatTree active(flat);
  // The last entry is a kind no grammar defines. The listed lookup must still give a definite "no"
  // for it, not an empty optional.
  const char* kinds[] = {"template_string", "identifier", "arguments", "ERROR", "comment", "no_such_kind"};
  // These two counters keep the test from passing without having compared anything, which would
  // happen if the walk visited no node or no listed node were ever flagged.
  std::size_t answered = 0;
  std::size_t flagged_nodes = 0;
  extract::walk_enter_leave(
      parsed.root(),
      [&](TSNode node) {
        // The expected value is wrapped in an optional, so a lookup that gives no answer fails as
        // well, instead of being taken for false.
        std::optional<bool> flagged = listed_error_or_missing(node);
        EXPECT_EQ(flagged, std::optional<bool>(ts_node_is_missing(node) || ts_node_is_error(node)))
            << case_name(GetParam());
        if (flagged == true) ++flagged_nodes;
        if (auto parent = extract::parent_of(node)) {
          EXPECT_EQ(node_kind(*parent), std::string_view(ts_node_type(*parent))) << case_name(GetParam());
        }
        for (std::string_view kind : kinds) {
          std::optional<bool> listed = listed_has_child_kind(node, kind);
          if (!listed) {
            ADD_FAILURE() << case_name(GetParam()) << ": no answer for the visited node";
            // Leaves this kind after reporting the failure, because the comparison below
            // dereferences the optional.
            continue;
          }
          ++answered;
          // child_kind_scan returns an optional, and only whether it found a child counts here. It
          // serves as the reference for the listed answer.
          EXPECT_EQ(*listed, child_kind_scan(node, kind).has_value()) << case_name(GetParam()) << " " << kind;
        }
        return true;
      },
      [](TSNode) {});
  EXPECT_GT(answered, 0U);
  // Sources whose label starts with "broken" have to yield at least one error or missing node;
  // otherwise the flag comparison would only ever have seen false.
  if (std::string_view(GetParam().name).starts_with("broken")) {
    EXPECT_GT(flagged_nodes, 0U);
  }
  // Outside a listed walk there is no answer, and the caller asks the tree.
  EXPECT_FALSE(listed_has_child_kind(parsed.root(), "identifier").has_value());
}

// The inlined field lookup against the library's, for every node and every
// field id of the grammar, plus 0 and one past the last (fields inherited
// through hidden children and fields naming a hidden child included).
TEST_P(ListedTree, InlinedFieldLookupMatchesTheLibrary) {
  Parsed parsed = parse_case(GetParam());
  const TSLanguage* language = ts_tree_language(parsed.root().tree);
  const std::uint32_t field_count = ts_language_field_count(language);
  std::size_t found = 0;
  // A plain stack is used instead of the walk helpers, so the lookup is tested on its own. Nodes
  // come off in no particular order, which is fine because each is checked independently.
  std::vector<TSNode> pending{parsed.root()};
  while (!pending.empty()) {
    TSNode node = pending.back();
    pending.pop_back();
    // Valid field ids run from 1 to field_count. With 5 fields the loop tries 0 to 6, so both
    // invalid neighbours are covered. The counter is 32 bits wide, so adding one cannot wrap as it
    // could in the narrower TSFieldId.
    for (std::uint32_t field = 0; field <= field_count + 1; ++field) {
      TSNode expected = ts_node_child_by_field_id(node, static_cast<TSFieldId>(field));
      TSNode got = varn_child_by_field_id(node, static_cast<TSFieldId>(field));
      // Looked up only for the failure message. Ids without a name give a null pointer, which is
      // printed as "-" because streaming a null char pointer is undefined.
      const char* field_name = ts_language_field_name_for_id(language, static_cast<TSFieldId>(field));
      ASSERT_EQ(got.id, expected.id) << case_name(GetParam()) << " " << ts_node_type(node) << "@"
                                     << ts_node_start_byte(node) << " field " << (field_name ? field_name : "-");
      // Nodes with equal ids can still differ in position or alias, which live in the context. The
      // check also runs when neither side found a child, so the null nodes must agree too.
      EXPECT_EQ(std::memcmp(got.context, expected.context, sizeof expected.context), 0);
      EXPECT_EQ(got.tree, expected.tree);
      if (expected.id != nullptr) ++found;
    }
    // Every child, named or not.
    const std::uint32_t count = ts_node_child_count(node);
    for (std::uint32_t i = 0; i < count; ++i) pending.push_back(ts_node_child(node, i));
  }
  // An empty file has no field to find. In each other source at least one lookup must succeed, or
  // the loop would only have compared null nodes.
  if (std::string(GetParam().name) != "empty_py") {
    EXPECT_GT(found, 0U) << case_name(GetParam());
  }
}

// Each node asked twice in a row (the second answer may be a remembered
// one), under the list of its own tree and then under a list of another
// tree built in the same object.
TEST_P(ListedTree, FieldAnswersMatchTheLibrary) {
  Parsed parsed = parse_case(GetParam());
  // Appending to the same source gives a second tree that starts with the same text, so many of
  // its nodes sit at the same offsets. An answer wrongly carried over from the first tree would
  // then show up as a node of another tree.
  Parsed other = testing::parse(extension_of(GetParam()), parsed.source + "\nx = y;\n");
  const char* fields[] = {"name", "body", "value", "function", "arguments", "object", "property", "left", "type"};
  FlatTree flat;
  // Rebuilds the one shared flat object for the given tree before activating it. The activation
  // ends with each call, so the object is never rebuilt while it is active.
  auto check = [&](const Parsed& tree) {
    flat.build(tree.root());
    ActiveFlatTree active(flat);
    extract::walk_enter_leave(
        tree.root(),
        [&](TSNode node) {
          // All fields are asked in the first round before any is repeated, so a remembered answer
          // has to be kept apart by field as well as by node.
          for (int round = 0; round < 2; ++round)
            for (std::string_view field : fields) {
              TSNode expected = ts_node_child_by_field_name(node, field.data(), static_cast<uint32_t>(field.size()));
              auto got = field_child(node, field);
              EXPECT_EQ(ts_node_is_null(expected), !got.has_value()) << case_name(GetParam()) << " " << field;
              if (got && !ts_node_is_null(expected)) {
                EXPECT_TRUE(ts_node_eq(*got, expected)) << case_name(GetParam()) << " " << field;
                // ts_node_eq compares only the tree and the id, so the context, with the position
                // and alias, is checked on its own.
                EXPECT_EQ(std::memcmp(got->context, expected.context, sizeof expected.context), 0);
              }
            }
          return true;
        },
        [](TSNode) {});
  };
  check(parsed);
  check(other);
  auto first_generation = flat.generation();
  // Builds the list for the first tree again. Even for a tree listed before, the generation must
  // change, so that two builds can be told apart when the tree pointer is the same.
  flat.build(parsed.root());
  EXPECT_NE(flat.generation(), first_generation);
}

TEST_P(ListedTree, CallWalkCollectsTheFieldAccessesOfTheirOwnWalk) {
  const Case& c = GetParam();
  Parsed parsed = parse_case(c);
  std::string extension = extension_of(c);
  std::vector<FunctionDef> functions = function_defs_from_tree(parsed.root(), parsed.source, extension);
  // The listed walk settles most nodes from their symbol alone; it must
  // give what the cursor walk gives.
  CallFacts by_cursor = calls_stage(parsed.root(), parsed.source, extension, functions, {});
  for (bool listed : {false, true}) {
    FlatTree flat;
    // Optional so that one loop body serves both passes: left empty it keeps the cursor walk,
    // filled it switches to the listed one. Being declared after flat, it is destroyed first.
    std::optional<ActiveFlatTree> active;
    if (listed) {
      flat.build(parsed.root());
      active.emplace(flat);
    }
    // The flag is handed to the separate walk and to the combined one alike, so their field
    // accesses are compared under both settings.
    for (bool in_test_file : {false, true}) {
      std::vector<FieldAccess> separate;
      walk_field_accesses(parsed.root(), parsed.source, extension, in_test_file, separate);
      CallFacts calls = calls_stage(parsed.root(), parsed.source, extension, functions, {});
      std::vector<FieldAccess> together;
      // The one combined walk must return the same calls as calls_stage and fill the same
      // accesses, in the same order, as walk_field_accesses.
      CallFacts combined = calls_and_field_accesses(parsed.root(), parsed.source, extension, functions, {},
                                                    in_test_file, together);
      EXPECT_EQ(together, separate) << case_name(c) << (listed ? " listed" : " cursor");
      EXPECT_EQ(combined, calls) << case_name(c) << (listed ? " listed" : " cursor");
      EXPECT_EQ(calls, by_cursor) << case_name(c) << (listed ? " listed" : " cursor");
    }
  }
}

TEST_P(ListedTree, FunctionWalkGivesTheCursorWalksDefinitions) {
  const Case& c = GetParam();
  Parsed parsed = parse_case(c);
  std::string extension = extension_of(c);
  // Has to run before the list is activated further down. The same call is then repeated under the
  // list, and the two results must be equal, order included.
  std::vector<FunctionDef> by_cursor = function_defs_from_tree(parsed.root(), parsed.source, extension);
  FlatTree flat;
  flat.build(parsed.root());
  ActiveFlatTree active(flat);
  EXPECT_EQ(function_defs_from_tree(parsed.root(), parsed.source, extension), by_cursor) << case_name(c);
}

TEST_P(ListedTree, ContextHarvestGivesTheCursorWalksTexts) {
  const Case& c = GetParam();
  Parsed parsed = parse_case(c);
  std::string extension = extension_of(c);
  ContextHarvest by_cursor;
  // Harvested without a list first, into its own object. The second harvest gets a fresh one, so
  // neither result can contain entries of the other.
  harvest_tree_context(parsed.root(), parsed.source, by_cursor, extension, false);
  FlatTree flat;
  flat.build(parsed.root());
  ActiveFlatTree active(flat);
  ContextHarvest listed;
  harvest_tree_context(parsed.root(), parsed.source, listed, extension, false);
  // The lists are compared one by one, so a failure tells which kind of text the listed walk
  // treated differently.
  EXPECT_EQ(listed.comments, by_cursor.comments) << case_name(c);
  EXPECT_EQ(listed.string_literals, by_cursor.string_literals) << case_name(c);
  EXPECT_EQ(listed.imports, by_cursor.imports) << case_name(c);
  EXPECT_EQ(listed.return_types, by_cursor.return_types) << case_name(c);
}

// Type definitions and error sites skip nodes by their listed symbol too.
TEST_P(ListedTree, TypesAndErrorSitesGiveTheCursorWalksRecords) {
  const Case& c = GetParam();
  Parsed parsed = parse_case(c);
  std::string extension = extension_of(c);
  std::string path = "src/" + case_name(c) + "." + extension;
  // Functions and method counts are worked out once and shared by both runs. Any difference
  // between the runs then comes from the type and error walks alone.
  std::vector<FunctionDef> functions = function_defs_from_tree(parsed.root(), parsed.source, extension);
  auto counts = methods_per_owner(extension, functions);
  // Called once without a list and once with one. It captures its inputs by reference and fills
  // fresh vectors on each call, so nothing carries over between the runs.
  auto records = [&] {
    std::vector<TypeDef> types;
    walk_preorder(parsed.root(), [&](TSNode node, std::uint32_t) {
      if (auto type = extract_type_defs(node, parsed.source, path, extension, counts)) types.push_back(std::move(*type));
      // Returning true keeps the walk going into the node's children, so a type nested inside
      // another is offered to extract_type_defs too.
      return true;
    });
    std::vector<ErrorSite> errors;
    collect_error_sites(parsed.root(), parsed.source, extension, functions, errors);
    return std::make_pair(std::move(types), std::move(errors));
  };
  auto by_cursor = records();
  FlatTree flat;
  flat.build(parsed.root());
  ActiveFlatTree active(flat);
  auto listed = records();
  EXPECT_EQ(listed.first, by_cursor.first) << case_name(c);
  EXPECT_EQ(listed.second, by_cursor.second) << case_name(c);
}

// Control flow (the file's sites and each function body's measures) and
// concurrency sites skip nodes by their listed symbol.
TEST_P(ListedTree, FlowAndConcurrencyGiveTheCursorWalksSites) {
  const Case& c = GetParam();
  Parsed parsed = parse_case(c);
  std::string extension = extension_of(c);
  std::vector<FunctionDef> functions = function_defs_from_tree(parsed.root(), parsed.source, extension);
  // Each body becomes a string "depth/count/complexity", so results of two runs compare as plain
  // vectors and a failure prints readable numbers.
  auto measure_bodies = [&] {
    std::vector<std::string> out;
    extract::walk_enter_leave(
        parsed.root(),
        [&](TSNode node) {
          // Every node with a "body" field is measured, not only functions: where a grammar gives
          // classes or loops such a field, they are covered as well.
          if (auto body = field_child(node, "body")) {
            BodyMetrics m = body_metrics(*body, parsed.source, extension);
            out.push_back(std::to_string(m.max_nesting_depth) + "/" + std::to_string(m.control_flow_count) + "/" +
                          std::to_string(m.cognitive_complexity));
          }
          return true;
        },
        [](TSNode) {});
    return out;
  };
  // All three references are taken before the list below becomes active, as the same calls switch
  // to the listed walk afterwards.
  std::vector<ControlFlowSite> flow_by_cursor = collect_control_flow_sites(parsed.root(), parsed.source, extension);
  std::vector<ConcurrencySite> concurrency_by_cursor;
  collect_concurrency_sites(parsed.root(), parsed.source, extension, functions, concurrency_by_cursor);
  std::vector<std::string> bodies_by_cursor = measure_bodies();
  FlatTree flat;
  flat.build(parsed.root());
  ActiveFlatTree active(flat);
  EXPECT_EQ(collect_control_flow_sites(parsed.root(), parsed.source, extension), flow_by_cursor) << case_name(c);
  std::vector<ConcurrencySite> concurrency;
  collect_concurrency_sites(parsed.root(), parsed.source, extension, functions, concurrency);
  EXPECT_EQ(concurrency, concurrency_by_cursor) << case_name(c);
  EXPECT_EQ(measure_bodies(), bodies_by_cursor) << case_name(c);
}

// The harvest runs the call walk on its own fused walk, before the file's
// type names are known; its calls and field accesses must be those of the
// separate stages given the harvest's definitions.
TEST_P(ListedTree, HarvestCallsMatchTheSeparateStages) {
  const Case& c = GetParam();
  Parsed parsed = parse_case(c);
  std::string extension = extension_of(c);
  // The path decides what is_test_path returns for the field accesses, so the harvest is checked
  // under a source path and a test path.
  for (std::string path : {std::string("src/file.") + extension, std::string("tests/file_test.") + extension}) {
    // The harvest receives only text and parses for itself, so its results can be compared as
    // records but not as nodes of the tree parsed above.
    FileFacts facts = harvest_file_facts(path, parsed.source, extension);
    // The harvest's own types are passed in, unlike in the walk tests above, which pass an empty
    // list. Without them, type uses could come out resolved differently on the two sides.
    CallFacts calls = calls_stage(parsed.root(), parsed.source, extension, facts.functions, facts.types);
    std::vector<FieldAccess> accesses;
    walk_field_accesses(parsed.root(), parsed.source, extension, is_test_path(path), accesses);
    EXPECT_EQ(facts.calls, calls) << case_name(c) << " " << path;
    EXPECT_EQ(facts.field_accesses, accesses) << case_name(c) << " " << path;
    EXPECT_EQ(facts.control_flow, collect_control_flow_sites(parsed.root(), parsed.source, extension)) << case_name(c);
    // The statics, error sites, concurrency sites and types are gathered on
    // the harvest's walk too.
    EXPECT_EQ(facts.statics, static_defs_from_tree(parsed.root(), parsed.source, extension)) << case_name(c);
    std::vector<ErrorSite> errors;
    collect_error_sites(parsed.root(), parsed.source, extension, facts.functions, errors);
    EXPECT_EQ(facts.error_sites, errors) << case_name(c) << " " << path;
    std::vector<ConcurrencySite> concurrency;
    // Async functions are turned into sites first and the walk's sites are appended after them.
    // Vector equality depends on order, so this loop has to stay ahead of the collecting call.
    for (const auto& function : facts.functions)
      if (auto seed = async_function_site(function)) concurrency.push_back(std::move(*seed));
    collect_concurrency_sites(parsed.root(), parsed.source, extension, facts.functions, concurrency);
    EXPECT_EQ(facts.concurrency_sites, concurrency) << case_name(c) << " " << path;
    std::vector<TypeDef> types;
    auto counts = methods_per_owner(extension, facts.functions);
    walk_preorder(parsed.root(), [&](TSNode node, std::uint32_t) {
      if (auto type = extract_type_defs(node, parsed.source, path, extension, counts)) types.push_back(std::move(*type));
      return true;
    });
    // For this language group one record per type name is expected. insert reports false for a
    // name already seen, and that record is dropped. The set is captured by reference, so copies
    // of the predicate made by the algorithm share it.
    if (lang_group(extension) == LangGroup::Cpp) {
      std::set<std::string> seen;
      std::erase_if(types, [&](const TypeDef& type) { return !seen.insert(type.name).second; });
    }
    EXPECT_EQ(facts.types, types) << case_name(c) << " " << path;
    EXPECT_EQ(facts.context, build_file_context(parsed.root(), parsed.source, extension)) << case_name(c) << " " << path;
  }
}

// The harvest resolves type uses once its walk has seen every type of the
// file: a type declared below its use resolves as one declared above it.
struct TypeUseCase {
  // The text after the last dot selects the language, and the whole path, with other characters
  // replaced, names the test, so paths must be unique in the table.
  const char* path;
  const char* source;
  // The name looked for among the callees: type uses are recorded as call sites whose callee is
  // the type.
  const char* type;
  bool resolved;
};

class HarvestTypeUses : public ::testing::TestWithParam<TypeUseCase> {};

TEST_P(HarvestTypeUses, ResolvedAgainstEveryTypeOfTheFile) {
  const TypeUseCase& c = GetParam();
  std::string path = c.path;
  FileFacts facts = harvest_file_facts(path, c.source, path.substr(path.rfind('.') + 1));
  std::size_t uses = 0;
  for (const auto& site : facts.calls.sites) {
    // Sites of other kinds or for other types, such as built-in ones in the same source, are
    // ignored, as their resolution is not what the case describes.
    if (site.kind != static_cast<std::uint8_t>(extract::CallKind::TypeUse) || site.callee != c.type) continue;
    ++uses;
    // resolved and unresolved are separate members of a site and have to be opposites, so each is
    // checked against the expected value.
    EXPECT_EQ(site.resolved.has_value(), c.resolved) << path;
    EXPECT_EQ(site.unresolved, !c.resolved) << path;
  }
  // Without this, a source whose type use was never recorded would pass, since the checks in the
  // loop would not run.
  EXPECT_GT(uses, 0U) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, HarvestTypeUses,
    ::testing::Values(TypeUseCase{"below.ts", "function f(a: Later): void {}\nclass Later {}\n", "Later", true},
                      TypeUseCase{"above.ts", "interface Shape {}\nlet s: Shape[] = [];\n", "Shape", true},
                      TypeUseCase{"nowhere.ts", "function f(a: Elsewhere): void {}\n", "Elsewhere", false},
                      TypeUseCase{"below.cpp", "void f(Later x) {}\nstruct Later { int v; };\n", "Later", true},
                      TypeUseCase{"nowhere.c", "struct Holder { Elsewhere e; };\n", "Elsewhere", false},
                      TypeUseCase{"below.go", "package p\ntype Pair struct { a Later }\ntype Later struct{}\n", "Later", true},
                      TypeUseCase{"below.rs", "fn f(a: Later) {}\nstruct Later;\n", "Later", true}),
    [](const auto& info) {
      // Same replacement as in case_name, applied to the path: "below.ts" becomes "below_ts".
      std::string n = info.param.path;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

INSTANTIATE_TEST_SUITE_P(Sources, ListedTree, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return case_name(info.param); });

TEST(ListedTreeCallWalk, CollectsFieldAccessesWithTheCalls) {
  // Guards the comparison above against passing on empty lists.
  Parsed parsed = testing::parse("ts", "class A { m() { this.x = a.b; const { c } = d; f(this.y); } }\n");
  std::vector<FieldAccess> accesses;
  CallFacts calls = calls_and_field_accesses(parsed.root(), parsed.source, "ts", {}, {}, false, accesses);
  // The destructuring pattern counts as one access beside the three member expressions, which
  // makes four.
  EXPECT_EQ(accesses.size(), 4U);  // this.x, a.b, { c }, this.y
  EXPECT_FALSE(calls.sites.empty());
  // Languages without field accesses leave the list alone.
  Parsed cpp = testing::parse("cpp", "void f() { s.x = g(); }\n");
  std::vector<FieldAccess> none;
  (void)calls_and_field_accesses(cpp.root(), cpp.source, "cpp", {}, {}, false, none);
  EXPECT_TRUE(none.empty());
}

// A callee is split at its last separator, whichever of "::", "->" and "."
// it is, also when the text before it holds other separators.
// Callee texts over several lines lose every white space character (tabs,
// line breaks, Unicode spaces) but keep every other byte, a malformed one
// too, before they are split.
TEST(CallWalkCallees, WhiteSpaceLeavesChainedCallees) {
  // Hides the outer Case inside this test. The sites are listed in the order the call walk records
  // them.
  struct Case {
    const char* source;
    std::vector<std::string> sites;  // callee " on " receiver, in order
  };
  // In a chain the outermost call contains the others and is recorded first, so "c on a.b(x,y)"
  // comes before "b on a". Comment text between callee parts stays in the receiver, only without
  // its white space.
  const Case cases[] = {
      {"a\n  .b(x, y)\n\t.c();\n", {"c on a.b(x,y)", "b on a"}},
      {"a\n/*\xe3\x80\x80x\xc2\xa0*/.b();\n", {"b on a/*x*/"}},
      {"p.then(() => {\n  return 1;\n})\n  .catch(e);\n", {"catch on p.then(()=>{return1;})", "then on p"}},
      {"caf\xc3\xa9 .run ( 1 );\n", {"run on caf\xc3\xa9"}},
      {"x[\"k \xff\"] .go();\n", {"go on x[\"k\xff\"]"}},
      {"plain.call();\n", {"call on plain"}},
  };
  for (const auto& c : cases) {
    Parsed parsed = testing::parse("ts", c.source);
    CallFacts calls = calls_stage(parsed.root(), parsed.source, "ts", {}, {});
    std::vector<std::string> got;
    // Only sites of kind 0 are compared, as sites of other kinds would shift the list. A call
    // without a receiver is written with "-".
    for (const auto& site : calls.sites)
      if (site.kind == 0) got.push_back(site.callee + " on " + site.receiver.value_or("-"));
    EXPECT_EQ(got, c.sites) << c.source;
  }
}

TEST(CallWalkCallees, SplitAtTheLastSeparator) {
  struct Expect {
    std::string callee;
    std::string receiver;
  };
  // The calls mix the separators so that the last one differs: a.b->c() splits at "->", x->y.z()
  // at ".". In o.p(q::r).s() the "::" belongs to an argument and stays in the receiver, giving "s
  // on o.p(q::r)".
  Parsed parsed = testing::parse("cpp", "void f() { a.b->c(); x->y.z(); ns::g(); o.p(q::r).s(); m::n.k->t(); h(); }\n");
  CallFacts calls = calls_stage(parsed.root(), parsed.source, "cpp", {}, {});
  std::vector<std::string> got;
  for (const auto& site : calls.sites)
    if (site.kind == 0) got.push_back(site.callee + " on " + site.receiver.value_or("-"));
  // Order matters here too: the outer call s is recorded before p, which it contains. The plain
  // call h has no separator and therefore no receiver.
  std::vector<std::string> expected = {"c on a.b", "z on x->y", "g on ns", "s on o.p(q::r)", "p on o",
                                       "t on m::n.k", "h on -"};
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace varn_ast
