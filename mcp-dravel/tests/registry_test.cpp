/*
 * Checks the building blocks beneath request handling without sending a request: server defaults,
 * tool lookup with its lanes and annotations, the list of running activities, and the string-array
 * and path comparisons. Most tests build their own values and share nothing. The activity test is
 * the exception, since it works on a process-wide list and has to leave it empty.
 */
#include "mcp_dravel/registry.hpp"

#include <gtest/gtest.h>

namespace {

using mcp_dravel::Json;
using mcp_dravel::ToolLane;

// A handler that ignores its input; the tests here look at a tool's description, lane and
// annotations and never run it.
mcp_dravel::ToolHandler noop() {
  return [](const auto&, const Json&) { return mcp_dravel::ToolOutcome(Json(nullptr)); };
}

TEST(Builder, SanitizesEnvPrefix) {
  // The bytes C3 A9 form one character, as do F0 9F 98 80, and each becomes a single underscore,
  // so replacement goes by character and not by byte. Underscores already in the name stay, as
  // a__b shows.
  const std::pair<const char*, const char*> cases[] = {
      {"kavel", "KAVEL"}, {"lorvex", "LORVEX"}, {"my-app 2", "MY_APP_2"}, {"\xC3\xA9t\xC3\xA9", "_T_"},
      {"", "MCP_DRAVEL"}, {"a__b", "A__B"},   {"\xF0\x9F\x98\x80x", "_X"},
  };
  for (const auto& [name, prefix] : cases) EXPECT_EQ(mcp_dravel::sanitize_env_prefix(name), prefix) << name;
}

TEST(Builder, NewServerDefaults) {
  auto server = mcp_dravel::new_server("my-app", "0.1", "/r");
  EXPECT_TRUE(server.tools.empty());
  EXPECT_FALSE(server.instructions);
  EXPECT_FALSE(server.owner);
  EXPECT_FALSE(server.resource_provider);
  // Derived from the name by the rule tested above: my-app is upper-cased and its dash becomes an
  // underscore.
  EXPECT_EQ(server.env_prefix, "MY_APP");
  EXPECT_EQ(server.owner_source, "mcp_dravel_sidecar");
  EXPECT_EQ(server.owner_unavailable_notice.code, -32010);
  EXPECT_EQ(server.owner_unavailable_notice.message,
            "resident owner unavailable \xE2\x80\x94 mutation refused; no changes were made.");
  EXPECT_TRUE(server.require_owner);
  EXPECT_FALSE(server.serve_inline);
  // A prefix assigned later is taken as it stands: it keeps its dash and lower case, so
  // into_shared_server does not sanitize again.
  server.env_prefix = "custom-prefix";
  EXPECT_EQ(mcp_dravel::into_shared_server(std::move(server))->env_prefix, "custom-prefix");
}

TEST(Registry, LanesMutationAndFirstEntryWins) {
  // The two dup entries differ in kind as well as description, so the checks below can tell which
  // one decided. The with_lane entries carry a lane that their read-only or mutating kind alone
  // would not show.
  std::vector<mcp_dravel::ToolEntry> tools{
      mcp_dravel::read_only_tool("dup", "first", Json::object(), noop()),
      mcp_dravel::mutating_tool("dup", "second", Json::object(), noop()),
      mcp_dravel::with_lane(mcp_dravel::mutating_tool("concurrent_writer", "d", Json::object(), noop()),
                            ToolLane::concurrent()),
      mcp_dravel::with_lane(mcp_dravel::read_only_tool("serial_reader", "d", Json::object(), noop()),
                            ToolLane::exclusive()),
      mcp_dravel::with_lane(mcp_dravel::read_only_tool("indexer", "d", Json::object(), noop()),
                            ToolLane::named("index")),
      mcp_dravel::argument_classified_tool("by_args", "d", Json::object(),
                                           [](const Json& a) { return a.value("op", "") != "show"; }, noop()),
  };
  EXPECT_EQ(mcp_dravel::find_tool(tools, "dup")->description, "first");
  EXPECT_EQ(mcp_dravel::find_tool(tools, "DUP"), nullptr);
  EXPECT_FALSE(mcp_dravel::tool_call_mutates(tools, "dup", nullptr));
  // An unknown name counts as a read-only call in the concurrent lane and is no error at this
  // level.
  EXPECT_FALSE(mcp_dravel::tool_call_mutates(tools, "missing", nullptr));
  EXPECT_EQ(mcp_dravel::tool_lane(tools, "dup", nullptr), ToolLane::concurrent());
  EXPECT_EQ(mcp_dravel::tool_lane(tools, "missing", nullptr), ToolLane::concurrent());
  EXPECT_EQ(mcp_dravel::tool_lane(tools, "concurrent_writer", nullptr), ToolLane::concurrent());
  EXPECT_EQ(mcp_dravel::tool_lane(tools, "serial_reader", nullptr), ToolLane::exclusive());
  EXPECT_EQ(mcp_dravel::tool_lane(tools, "indexer", nullptr), ToolLane::named("index"));
  // The classifier's answer picks the lane: op "show" makes it return false, hence concurrent,
  // while "add" makes it return true, hence exclusive.
  EXPECT_EQ(mcp_dravel::tool_lane(tools, "by_args", Json{{"op", "show"}}), ToolLane::concurrent());
  EXPECT_EQ(mcp_dravel::tool_lane(tools, "by_args", Json{{"op", "add"}}), ToolLane::exclusive());
}

TEST(Registry, Annotations) {
  auto reader = mcp_dravel::read_only_tool("r", "d", Json::object(), noop());
  EXPECT_EQ(mcp_dravel::tool_annotations_json(reader).dump(), R"({"readOnlyHint":true})");
  // Supplied annotations win over the derived hint, so even a mutating tool reports readOnlyHint
  // true here.
  auto writer = mcp_dravel::with_annotations(mcp_dravel::mutating_tool("w", "d", Json::object(), noop()),
                                             Json{{"readOnlyHint", true}, {"title", "Writer"}});
  EXPECT_EQ(mcp_dravel::tool_annotations_json(writer).dump(), R"({"readOnlyHint":true,"title":"Writer"})");
  // Annotations that are not a JSON object are ignored, which leaves the derived hint alone.
  auto odd = mcp_dravel::with_annotations(mcp_dravel::mutating_tool("w", "d", Json::object(), noop()), Json("x"));
  EXPECT_EQ(mcp_dravel::tool_annotations_json(odd).dump(), R"({"readOnlyHint":false})");
}

TEST(Registry, ActivityIdsGrowAndRecordsCarryNoProgressFields) {
  auto a = mcp_dravel::register_activity(mcp_dravel::begin_activity("x (tools/call)", std::nullopt, false));
  auto b = mcp_dravel::register_activity(mcp_dravel::begin_activity("y (tools/call)", "index", false));
  EXPECT_EQ(b, a + 1);
  auto listed = mcp_dravel::activities_result(mcp_dravel::list_activities());
  // The exact size holds only if nothing else in the process has an activity registered, so a test
  // that begins one must also end it.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], a);
  EXPECT_FALSE(listed[0].contains("lane"));
  EXPECT_EQ(listed[1]["lane"], "index");
  for (const char* absent : {"phase", "completed", "total", "since_progress_ms"})
    EXPECT_FALSE(listed[1].contains(absent)) << absent;
  EXPECT_EQ(listed[1]["pid"], static_cast<std::uint32_t>(::getpid()));
  mcp_dravel::end_activity(a);
  mcp_dravel::end_activity(b);
  mcp_dravel::end_activity(b);  // a second removal changes nothing
  // Ending activities does not free their ids: with a and b both gone, the next id is still b + 1.
  auto c = mcp_dravel::register_activity(mcp_dravel::begin_activity("z", std::nullopt, false));
  EXPECT_EQ(c, b + 1);
  mcp_dravel::end_activity(c);
  EXPECT_TRUE(mcp_dravel::list_activities().empty());
}

TEST(Registry, StringArrays) {
  EXPECT_EQ(mcp_dravel::string_list_json({"a", "b"}).dump(), R"(["a","b"])");
  EXPECT_EQ(mcp_dravel::string_list_json({}).dump(), "[]");
  // Elements that are not strings are skipped before comparing, so ["a", 1, "b"] matches a, b, and
  // [1, true] matches an empty list. What remains must agree in length and order.
  EXPECT_TRUE(mcp_dravel::json_string_array_equals(Json::array({"a", 1, "b"}), {"a", "b"}));
  EXPECT_FALSE(mcp_dravel::json_string_array_equals(Json::array({"a"}), {"a", "b"}));
  EXPECT_FALSE(mcp_dravel::json_string_array_equals(Json::array({"a", "b", "c"}), {"a", "b"}));
  EXPECT_TRUE(mcp_dravel::json_string_array_equals(Json::array({1, true}), {}));

  // The TOML variant follows the same rule: the integer is skipped, and case counts.
  std::vector<toml::Value> items{toml::Value::make_string("a"), toml::Value::make_integer(1),
                                 toml::Value::make_string("b")};
  EXPECT_TRUE(mcp_dravel::toml_string_array_equals(items, {"a", "b"}));
  EXPECT_FALSE(mcp_dravel::toml_string_array_equals(items, {"a"}));
  EXPECT_FALSE(mcp_dravel::toml_string_array_equals(items, {"a", "B"}));
  EXPECT_TRUE(mcp_dravel::toml_string_array_equals({toml::Value::make_boolean(true)}, {}));
}

TEST(Registry, PathComponents) {
  // Both slash kinds separate, and repeated or trailing ones do not count. Case is ignored for the
  // drive letter alone, not for folders or a network host. An inner "." is dropped, but a leading
  // "./" still counts, and ".." is not resolved, so C:/a/../b differs from C:/b.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"C:/work/repo", "C:\\work\\repo\\", true}, {"C:/work/repo", "c:/work/repo", true},
      {"C:/Work/repo", "C:/work/repo", false},    {"C:/a/./b", "C:/a/b", true},
      {"C:/a/../b", "C:/b", false},               {"/a//b/", "/a/b", true},
      {"./a", "a", false},                        {"a/./b", "a/b", true},
      {"/a", "a", false},                         {"\\\\srv\\share\\x", "//srv/share/x", true},
      {"\\\\srv\\share\\x", "\\\\SRV\\share\\x", false},
  };
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(mcp_dravel::path_components_equal(a, b), equal) << a << " vs " << b;
}

}  // namespace
