// The walks over a listed tree must visit exactly what the cursor walks
// visit: same nodes, order, depths, parent kinds, skips and enter/leave
// pairs, and field lookups by id must find the library's children.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../src/functions/extract_common.hpp"
#include "../src/kind_filter.hpp"
#include "golden_support.hpp"
#include "test_support.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/symbols.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {
namespace {

using testing::Parsed;

// Names a node by its kind and byte range, so an identifier at bytes 3 to 4 becomes
// "identifier@3-4". Text is compared instead of nodes, which lets a mismatch print readably.
std::string describe(TSNode node) {
  return std::string(node_kind(node)) + "@" + std::to_string(ts_node_start_byte(node)) + "-" +
         std::to_string(ts_node_end_byte(node));
}

// One record of every walk helper over `root`, taken under whatever list is
// active (or none).
std::vector<std::string> record_walks(TSNode root) {
  // All four walks append to one list, so the order of records counts as well as their content.
  // The prefix on each record keeps a node seen by one walk from matching the same node seen by
  // another.
  std::vector<std::string> out;
  walk_preorder(root, [&](TSNode node, std::uint32_t depth) {
    out.push_back("pre " + describe(node) + " d" + std::to_string(depth));
    return true;
  });
  // Skipping: the children of every third node with children are left out.
  std::size_t seen = 0;
  walk_preorder(root, [&](TSNode node, std::uint32_t depth) {
    out.push_back("skip " + describe(node) + " d" + std::to_string(depth));
    // Nodes without children return true before the counter is touched, so only nodes with
    // children are counted and the third, sixth and so on return false. One node visited out of
    // turn would shift each later skip, so an ordering error shows up clearly.
    return ts_node_child_count(node) == 0 || ++seen % 3 != 0;
  });
  walk_with_state(root, std::uint64_t{0}, [&](TSNode node, std::string_view parent_kind, std::uint64_t level) {
    out.push_back("state " + describe(node) + " parent " + std::string(parent_kind) + " l" + std::to_string(level));
    // The level rises through the returned state, not through a counter outside the callback, so
    // the records also check that each node gets the state that came from its parent.
    return level + 1;
  });
  std::size_t entered = 0;
  extract::walk_enter_leave(
      root,
      [&](TSNode node) {
        // The parent is looked up while the walk is running, and "-" is recorded when there is
        // none.
        auto parent = extract::parent_of(node);
        out.push_back("enter " + describe(node) + " parent " + (parent ? describe(*parent) : std::string("-")));
        // The fifth, tenth and later multiples return false. The records then also fix which leave
        // calls follow a refused node.
        return ++entered % 5 != 0;
      },
      [&](TSNode node) { out.push_back("leave " + describe(node)); });
  return out;
}

// The nodes a few levels down, so subtree walks start below the root.
std::vector<TSNode> inner_nodes(TSNode root) {
  std::vector<TSNode> nodes;
  walk_preorder(root, [&](TSNode node, std::uint32_t depth) {
    // Leaves are left out because a walk starting at one would have no subtree to compare.
    if (depth == 2 && ts_node_child_count(node) > 0) nodes.push_back(node);
    // Nodes at depth 2 return false, so nothing deeper is visited and the collected subtrees don't
    // overlap.
    return depth < 2;
  });
  return nodes;
}

class FlatWalk : public ::testing::TestWithParam<std::string> {};

TEST_P(FlatWalk, ListedWalksMatchCursorWalks) {
  const std::string& name = GetParam();
  std::string source = testing::read_file_text("tests/fixtures/" + name);
  ASSERT_FALSE(source.empty()) << name;
  // The grammar is chosen by the text after the last dot: "extract/service.ts" gives "ts".
  Parsed parsed = testing::parse(name.substr(name.rfind('.') + 1), source);
  TSNode root = parsed.root();

  // These records have to be taken before the list is made active below, since the same helper is
  // used for both sides and reads whatever list is active at the time.
  std::vector<std::vector<std::string>> cursor;
  cursor.push_back(record_walks(root));
  auto inner = inner_nodes(root);
  ASSERT_FALSE(inner.empty()) << name;
  for (TSNode node : inner) cursor.push_back(record_walks(node));

  FlatTree flat;
  flat.build(root);
  ASSERT_FALSE(flat.nodes().empty()) << name;
  // Declared after the list it refers to, so it is destroyed first.
  ActiveFlatTree active(flat);
  std::vector<std::vector<std::string>> listed;
  listed.push_back(record_walks(root));
  // Same nodes in the same order as the cursor pass, so entry i of one side is compared with entry
  // i of the other.
  for (TSNode node : inner) listed.push_back(record_walks(node));
  EXPECT_EQ(cursor, listed) << name;
  EXPECT_EQ(flat.find(root), 0U) << name;
  for (TSNode node : inner) EXPECT_NE(flat.find(node), FlatTree::npos) << name << " " << describe(node);
}

TEST_P(FlatWalk, FieldChildrenMatchTheLibrary) {
  const std::string& name = GetParam();
  std::string source = testing::read_file_text("tests/fixtures/" + name);
  Parsed parsed = testing::parse(name.substr(name.rfind('.') + 1), source);
  // The last name is there for the lookup that finds nothing: both sides must then report no
  // child.
  const char* fields[] = {"name", "body", "declarator", "value", "function", "arguments", "type", "left", "no_such_field"};
  walk_preorder(parsed.root(), [&](TSNode node, std::uint32_t) {
    for (std::string_view field : fields) {
      TSNode expected = ts_node_child_by_field_name(node, field.data(), static_cast<uint32_t>(field.size()));
      auto got = field_child(node, field);
      EXPECT_EQ(ts_node_is_null(expected), !got.has_value()) << name << " " << describe(node) << " " << field;
      // A failed EXPECT does not end the test, so both results are checked again before the
      // optional is dereferenced.
      if (got && !ts_node_is_null(expected)) {
        EXPECT_TRUE(ts_node_eq(*got, expected)) << name << " " << field;
      }
    }
    return true;
  });
}

// The walk over a few kinds visits, in order and with the same parents, the
// nodes of those kinds the full walk visits, and skips the same subtrees.
constexpr std::string_view kSomeKinds[] = {"function_definition", "class_specifier", "method_definition",
                                           "function_declaration", "class_declaration", "identifier",
                                           "function_item", "call_expression", "block"};

TEST_P(FlatWalk, WalkOverSomeKindsVisitsTheirNodesOfTheFullWalk) {
  const std::string& name = GetParam();
  std::string source = testing::read_file_text("tests/fixtures/" + name);
  Parsed parsed = testing::parse(name.substr(name.rfind('.') + 1), source);
  TSNode root = parsed.root();
  const std::vector<bool>& symbols = symbols_of_kinds(ts_tree_language(root.tree), kSomeKinds);
  auto wanted = [&](TSNode node) {
    TSSymbol symbol = ts_node_symbol(node);
    // The bound check matters for error nodes, whose symbol is the largest TSSymbol value and lies
    // outside a table sized by the grammar's symbols.
    return symbol < symbols.size() && symbols[symbol];
  };
  FlatTree flat;
  flat.build(root);
  ASSERT_FALSE(flat.nodes().empty()) << name;
  ActiveFlatTree active(flat);
  auto enter_record = [&](std::vector<std::string>& out, std::size_t& entered, TSNode node) {
    auto parent = extract::parent_of(node);
    out.push_back("enter " + describe(node) + " parent " + (parent ? describe(*parent) : std::string("-")));
    // Each walk passes its own counter, and only wanted nodes reach this point. Both walks
    // therefore refuse the same fifth wanted node, as long as they visit them in the same order.
    return ++entered % 5 != 0;
  };
  std::vector<std::string> full, some;
  std::size_t full_entered = 0, some_entered = 0;
  // Unwanted nodes return true without being recorded or counted, so the full walk still reaches
  // wanted nodes beneath them.
  extract::walk_enter_leave(
      root,
      [&](TSNode node) { return wanted(node) ? enter_record(full, full_entered, node) : true; },
      [&](TSNode node) {
        if (wanted(node)) full.push_back("leave " + describe(node));
      });
  extract::walk_enter_leave_of_kinds(
      root, symbols, [&](TSNode node) { return enter_record(some, some_entered, node); },
      [&](TSNode node) { some.push_back("leave " + describe(node)); });
  // Without this, two empty records would compare equal and prove nothing.
  EXPECT_FALSE(some.empty()) << name;
  EXPECT_EQ(some, full) << name;
}

TEST(FlatWalkList, NodesOfAnotherTreeAreNotFound) {
  Parsed first = testing::parse("rs", "fn a() { b(); }\n");
  Parsed second = testing::parse("py", "def a():\n    b()\n");
  FlatTree flat;
  flat.build(first.root());
  EXPECT_EQ(flat.find(first.root()), 0U);
  // Both roots start at byte 0, so position alone can't tell the trees apart.
  EXPECT_EQ(flat.find(second.root()), FlatTree::npos);
  flat.clear();
  EXPECT_EQ(flat.find(first.root()), FlatTree::npos);
}

// Exports read the last harvest's list when they walk the same tree; the
// answer must be the one a thread without that list gives.
class ListedExports : public ::testing::TestWithParam<std::string> {};

TEST_P(ListedExports, SameAnswerWithTheHarvestListAsWithout) {
  const std::string& name = GetParam();
  std::string source = testing::read_file_text("tests/fixtures/" + name);
  ASSERT_FALSE(source.empty()) << name;
  std::string extension = name.substr(name.rfind('.') + 1);
  // The flags start at the values that fail the checks below, so they pass only if the second
  // thread really sets them.
  std::vector<Export> cold, listed;
  bool list_found = false, other_found = true;
  // Harvest results are kept per thread, so a new thread starts without a list. Joining at once
  // makes its result readable here and keeps the two threads from overlapping.
  std::thread([&] { cold = extract_exports(name, source); }).join();
  std::thread([&] {
    (void)file_facts(name, source);
    auto tree = parse_source(extension, source);
    list_found = tree && listed_tree_for(tree->raw()) != nullptr;
    listed = extract_exports(name, source);
    // The added comment changes the text and so the tree, for which the list of the earlier
    // harvest must not be returned.
    auto other = parse_source(extension, source + "\n// another text\n");
    other_found = other && listed_tree_for(other->raw()) != nullptr;
  }).join();
  EXPECT_TRUE(list_found) << name;
  EXPECT_FALSE(other_found) << name;
  EXPECT_FALSE(cold.empty()) << name;
  EXPECT_EQ(cold, listed) << name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ListedExports,
                         ::testing::Values("sample.ts", "sample.rs", "sample.go", "extract/service.ts",
                                           "extract/service.rs", "extract/service.go"),
                         [](const auto& info) {
                           std::string n = info.param;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "extract/service.ts" becomes "extract_service_ts". The cast
                           // is needed because isalnum is undefined for negative char values.
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

INSTANTIATE_TEST_SUITE_P(Fixtures, FlatWalk,
                         ::testing::Values("sample.cpp", "sample.go", "sample.js", "sample.py", "sample.rs",
                                           "sample.swift", "sample.ts", "sample.tsx", "extract/service.c",
                                           "extract/service.cpp", "extract/service.ts"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           // Names must stay unique within the suite after the replacement:
                           // "sample.ts" and "sample.tsx" give "sample_ts" and "sample_tsx".
                           return n;
                         });

}  // namespace
}  // namespace varn_ast
