// The tool table: order, names, shared codes, the texts that are easy to get
// wrong, and every mutation classifier on the arguments agents really send.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "mcp/tool_table.hpp"
#include "support.hpp"

namespace {

using core::Json;

using mcp_test::parse;

// Fixes the order in which tools are listed, which the golden tools/list answer depends on as
// well. A new tool needs its name at the matching position here.
TEST(ToolTable, RowsInListOrder) {
  const std::vector<std::string_view> expected{
      "kavel_status",     "kavel_brief",        "kavel_people_whoami", "kavel_people_use", "kavel_show",
      "kavel_list",       "kavel_candidates",   "kavel_project",       "kavel_hero_signal", "kavel_plan",
      "kavel_new",        "kavel_decompose",    "kavel_resolve",       "kavel_edit",       "kavel_comment",
      "kavel_admin",      "kavel_delete",       "kavel_shelve",        "kavel_decline",    "kavel_supersede",
      "kavel_version_assess", "kavel_verification", "kavel_rename_id", "kavel_set_active", "kavel_start",
      "kavel_stop",       "kavel_handoff",      "kavel_done",          "kavel_hotfix",     "kavel_restore",
      "kavel_decision"};
  auto rows = mcp::build_tool_table();
  // Stops on a size mismatch, because the loop uses one index for both lists and would read past
  // the end of the shorter one.
  ASSERT_EQ(rows.size(), expected.size());
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    EXPECT_EQ(row.name, expected[i]);
    // The public name is always the row's op with "kavel_" in front, so the op "people_use" gives
    // "kavel_people_use"; changing one means changing the other.
    EXPECT_EQ(row.name, "kavel_" + std::string(row.op));
    EXPECT_FALSE(row.description.empty()) << row.name;
    EXPECT_NE(row.schema, nullptr) << row.name;
    EXPECT_NE(row.handler, nullptr) << row.name;
    // Compares addresses, not contents: the lookup must return the very row seen here, so both
    // functions have to work on the same stored table rather than on copies.
    EXPECT_EQ(mcp::find_tool_row(row.name), &row);
    names.insert(row.name);
  }
  // A set drops repeats, so a smaller count than the number of rows means that two rows share a
  // name.
  EXPECT_EQ(names.size(), rows.size());
  // An unknown name gives a null pointer, which callers must check before using the row.
  EXPECT_EQ(mcp::find_tool_row("kavel_land"), nullptr);
}

TEST(ToolTable, SharedCodesAndExactTexts) {
  // Dereferences the lookup directly, so it works only for names that the table holds.
  auto code = [](std::string_view name) { return mcp::find_tool_row(name)->code; };
  EXPECT_EQ(code("kavel_people_whoami"), "MCP-69");
  EXPECT_EQ(code("kavel_people_use"), "MCP-69");
  // Where two codes are compared with each other, only the sharing is fixed and not the value;
  // rows with a literal on the right fix the value itself.
  EXPECT_EQ(code("kavel_show"), code("kavel_list"));
  EXPECT_EQ(code("kavel_new"), code("kavel_resolve"));
  EXPECT_EQ(code("kavel_decline"), "CORE-07");
  EXPECT_EQ(code("kavel_supersede"), "CORE-07");
  EXPECT_EQ(code("kavel_set_active"), code("kavel_start"));
  EXPECT_EQ(code("kavel_candidates"), "ISS-235");

  // The published text has a plus sign followed by 26 spaces in two places. Building the run by
  // count keeps its width visible and out of reach of an editor that trims or reflows strings.
  const std::string padding(26, ' ');
  EXPECT_EQ(mcp::find_tool_row("kavel_handoff")->description,
            "Hand an issue you own to another registered PersonId. The durable +" + padding +
                "ownership epoch increments exactly once; branch and worktree substrate +" + padding +
                "are preserved. Returns a structured HandoffVerdict.");
  // The raw string keeps the two double quotes as they are; the text searched for starts and ends
  // with a parenthesis.
  EXPECT_NE(mcp::find_tool_row("kavel_edit")->description.find(R"(("" for a scalar, [] for a list))"),
            std::string_view::npos);
  EXPECT_EQ(mcp::find_tool_row("kavel_hero_signal")->description,
            "Record a typed, expiring Home hero activity signal. Agents may contribute only enum activity facts for "
            "the active state; this tool accepts no display prose and cannot produce attention.");
}

// Checks which kind of rule each row has, not what it answers; the next test covers the answers
// for particular arguments.
TEST(ToolTable, ConstantClasses) {
  const std::set<std::string_view> read_only{"kavel_status", "kavel_brief", "kavel_people_whoami",
                                             "kavel_show",   "kavel_list",  "kavel_candidates"};
  // These tools have ops or argument shapes that only read. kavel_verification also takes an op
  // but is absent, so it is expected to mutate whatever its arguments are.
  const std::set<std::string_view> by_arguments{"kavel_people_use", "kavel_project", "kavel_plan",
                                                "kavel_comment",    "kavel_admin",   "kavel_restore",
                                                "kavel_decision"};
  for (const auto& row : mcp::build_tool_table()) {
    // A name in neither set is expected to be Always, so a newly added tool must be entered above
    // unless it mutates on every call.
    auto kind = read_only.contains(row.name)      ? mcp::MutationRule::Kind::Never
                : by_arguments.contains(row.name) ? mcp::MutationRule::Kind::ByArguments
                                                  : mcp::MutationRule::Kind::Always;
    EXPECT_EQ(row.mutates.kind, kind) << row.name;
  }
}

TEST(ToolTable, ClassifiersOnRealArguments) {
  struct Case {
    const char* tool;
    const char* arguments;
    bool mutates;
  };
  // Ops match exactly: "LIST", " list", a number and a missing op all count as mutating. For
  // kavel_people_use any object reads and anything else mutates. Doctor mutates only when fix is
  // the boolean true, not 1 or "true". For resolve-store, side must be a string that is not blank
  // once trimmed, so " newest " mutates and "   " does not; "bogus" mutates too, as the value is
  // not validated at this stage.
  const Case cases[] = {
      {"kavel_people_use", "{}", false},
      {"kavel_people_use", R"({"user_id":"ana"})", false},
      {"kavel_people_use", "null", true},
      {"kavel_people_use", "[]", true},
      {"kavel_people_use", R"("ana")", true},
      {"kavel_plan", R"({"op":"next"})", false},
      {"kavel_plan", R"({"op":"show","name":"x"})", false},
      {"kavel_plan", R"({"op":"list"})", false},
      {"kavel_plan", R"({"op":"NEXT"})", true},
      {"kavel_plan", R"({"op":"populate"})", true},
      {"kavel_plan", R"({"op":"deactivate"})", true},
      {"kavel_plan", "{}", true},
      {"kavel_project", R"({"op":"discover"})", false},
      {"kavel_project", R"({"op":"list"})", false},
      {"kavel_project", R"({"op":"link","path":"/x"})", true},
      {"kavel_project", R"({"op":"unlink"})", true},
      {"kavel_comment", R"({"op":"list","id":"A-1"})", false},
      {"kavel_comment", R"({"op":"LIST"})", true},
      {"kavel_comment", R"({"op":" list"})", true},
      {"kavel_comment", R"({"op":7})", true},
      {"kavel_comment", R"("list")", true},
      {"kavel_comment", R"({"op":"remove"})", true},
      {"kavel_restore", R"({"op":"preview","id":"A-1"})", false},
      {"kavel_restore", R"({"op":"apply"})", true},
      {"kavel_decision", R"({"op":"show"})", false},
      {"kavel_decision", R"({"op":"list"})", false},
      {"kavel_decision", R"({"op":"adr"})", false},
      {"kavel_decision", R"({"op":"accept"})", true},
      {"kavel_decision", R"({"op":"delete"})", true},
      // kavel_admin: only the diagnosing ops read.
      {"kavel_admin", R"({"op":"inventory"})", false},
      {"kavel_admin", R"({"op":"lint","strict":true})", false},
      {"kavel_admin", R"({"op":"preflight","id":"A-1"})", false},
      {"kavel_admin", R"({"op":"doctor"})", false},
      {"kavel_admin", R"({"op":"doctor","fix":false})", false},
      {"kavel_admin", R"({"op":"doctor","fix":1})", false},
      {"kavel_admin", R"({"op":"doctor","fix":"true"})", false},
      {"kavel_admin", R"({"op":"doctor","fix":true})", true},
      {"kavel_admin", R"({"op":"resolve-store"})", false},
      {"kavel_admin", R"({"op":"resolve-store","side":null})", false},
      {"kavel_admin", R"({"op":"resolve-store","side":5})", false},
      {"kavel_admin", R"({"op":"resolve-store","side":"   "})", false},
      {"kavel_admin", R"({"op":"resolve-store","side":" newest "})", true},
      {"kavel_admin", R"({"op":"resolve-store","side":"bogus"})", true},
      {"kavel_admin", R"({"op":"takeover","id":"A-1","reason":"r"})", true},
      {"kavel_admin", R"({"op":"gc"})", true},
      {"kavel_admin", R"({"op":"Inventory"})", true},
      {"kavel_admin", "{}", true},
      {"kavel_admin", "null", true},
      {"kavel_status", R"({"anything":1})", false},
      {"kavel_verification", R"({"op":"configure"})", true},
      {"kavel_hero_signal", "{}", true},
  };
  for (const auto& c : cases) {
    const auto* row = mcp::find_tool_row(c.tool);
    // The row is dereferenced next, so a misspelled tool name in the cases must end the test here.
    ASSERT_NE(row, nullptr) << c.tool;
    // Asks the rule directly, with no server or handler involved, so ops such as delete and gc are
    // classified without being run.
    EXPECT_EQ(row->mutates.mutates(parse(c.arguments)), c.mutates) << c.tool << " " << c.arguments;
  }
}

// Joins each table's ops with slashes in table order. The unknown-op errors show agents the same
// list, and the op enums of the schemas follow the same order, so moving an entry changes all of
// them.
TEST(OpTables, OrderAndDelivery) {
  EXPECT_EQ(mcp::op_names(mcp::plan_op_table()),
            "next/show/list/use/set/add/move/remove/clear/populate/new/rename/deactivate/archive/delete/drop/"
            "milestone");
  EXPECT_EQ(mcp::op_names(mcp::admin_op_table()), "inventory/lint/preflight/doctor/takeover/gc/resolve-store");
  EXPECT_EQ(mcp::op_names(mcp::comment_op_table()), "list/add/edit/remove");
  EXPECT_EQ(mcp::op_names(mcp::project_op_table()), "discover/list/link/relink/unlink");
  EXPECT_EQ(mcp::op_names(mcp::restore_op_table()), "preview/apply");
  EXPECT_EQ(mcp::op_names(mcp::decision_op_table()), "show/list/adr/new/accept/edit/supersede/delete");
  EXPECT_EQ(mcp::op_names(mcp::verification_op_table()), "configure/record/waive");
  // Every listed op must have a handler; without this check an op could be advertised in a schema
  // and have nothing to run it.
  for (auto table : {mcp::plan_op_table(), mcp::admin_op_table(), mcp::comment_op_table(), mcp::project_op_table(),
                     mcp::restore_op_table(), mcp::decision_op_table(), mcp::verification_op_table()})
    for (const auto& entry : table) EXPECT_NE(entry.handler, nullptr) << entry.op;
}

}  // namespace
