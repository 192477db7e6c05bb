// The input schemas: a golden file of every tool's schema (as its builder
// returns it, before `root` is added), the frame they share, the `root`
// property, and the counts and texts that are easy to get subtly wrong.
// KAVEL_UPDATE_GOLDEN=1 rewrites the golden file.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "mcp/schemas.hpp"
#include "mcp/tool_table.hpp"
#include "support.hpp"

namespace {

using core::Json;


// Counts code points rather than bytes: an em dash takes three bytes but counts once. The value
// must be a JSON string, since get_ref throws for another type. The length is reset to 1 for every
// character before decoding sets the step.
std::size_t chars(const Json& text) {
  std::size_t count = 0;
  const auto& s = text.get_ref<const std::string&>();
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    (void)core::decode_utf8(s, i, len);
    i += len;
    ++count;
  }
  return count;
}

// Use only names that are in the table: the lookup gives a null pointer for an unknown tool, and
// it is dereferenced here unchecked.
Json schema_of(std::string_view tool) { return mcp::find_tool_row(tool)->schema(); }

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Gathers every schema into one object keyed by tool name, so a changed, added or dropped tool
// shows up as a difference in a single file.
TEST(InputSchemas, GoldenFileOfEveryTool) {
  Json all = Json::object();
  for (const auto& row : mcp::build_tool_table()) all[std::string(row.name)] = row.schema();
  const std::string actual = core::to_pretty_json(all) + "\n";
  // A rewrite ends the test as skipped, so a run that updates the file never counts as a passed
  // comparison.
  if (mcp_test::update_golden("input_schemas.json", actual)) GTEST_SKIP() << "rewrote input_schemas.json";
  EXPECT_EQ(mcp_test::read_file(mcp_test::golden_path("input_schemas.json")), actual);
}

TEST(InputSchemas, CommonFrame) {
  for (const auto& row : mcp::build_tool_table()) {
    Json schema = row.schema();
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(schema["type"], "object");
    EXPECT_EQ(schema["additionalProperties"], false);
    // The checks below look up and iterate the properties, so the loop must not go on without an
    // object here.
    ASSERT_TRUE(schema["properties"].is_object());
    EXPECT_FALSE(schema["properties"].contains("root"));
    // The set of top-level members is closed: a new schema keyword has to be added here on
    // purpose.
    for (const auto& key : keys_of(schema))
      EXPECT_TRUE(key == "type" || key == "properties" || key == "required" || key == "additionalProperties") << key;
    if (schema.contains("required")) {
      // Because additional properties are forbidden, a required name that is missing from the
      // properties could never be satisfied, and every call to the tool would be invalid.
      for (const auto& name : schema["required"]) EXPECT_TRUE(schema["properties"].contains(name.get<std::string>()));
    }
    for (auto it = schema["properties"].begin(); it != schema["properties"].end(); ++it) {
      EXPECT_FALSE(it->contains("default")) << it.key();
      EXPECT_FALSE(it->contains("format")) << it.key();
    }
    // Builds the schema a second time, which would expose a builder that keeps or changes state
    // between calls.
    EXPECT_EQ(schema, row.schema()) << "every call builds an equal value";
  }
}

// JSON arrays compare element by element, so the enum must list the same ops in the same order as
// the table. Adding or moving an op in only one of the two places fails here.
TEST(InputSchemas, OpEnumsMirrorOpTables) {
  const std::pair<const char*, std::span<const mcp::ToolOpEntry>> tools[] = {
      {"kavel_plan", mcp::plan_op_table()},         {"kavel_admin", mcp::admin_op_table()},
      {"kavel_comment", mcp::comment_op_table()},   {"kavel_project", mcp::project_op_table()},
      {"kavel_restore", mcp::restore_op_table()},   {"kavel_decision", mcp::decision_op_table()},
      {"kavel_verification", mcp::verification_op_table()},
  };
  for (const auto& [tool, table] : tools) {
    Json schema = schema_of(tool);
    Json words = Json::array();
    for (const auto& entry : table) words.push_back(std::string(entry.op));
    EXPECT_EQ(schema["properties"]["op"]["enum"], words) << tool;
    // op must also come first among the required names, ahead of fields such as the id of
    // kavel_verification.
    EXPECT_EQ(schema["required"][0], "op") << tool;
  }
}

// The property counts are those of the builders, so they exclude the root added on publishing.
// Comparing the required list as compact text pins its order too.
TEST(InputSchemas, CountsRequiredListsAndShapes) {
  struct Case {
    const char* tool;
    std::size_t properties;
    const char* required;  // compact JSON, or nullptr for no "required" member
  };
  const Case cases[] = {
      {"kavel_status", 0, nullptr},
      {"kavel_list", 9, nullptr},
      {"kavel_show", 1, R"(["id"])"},
      {"kavel_people_use", 1, R"(["user_id"])"},
      {"kavel_candidates", 2, R"(["lens"])"},
      {"kavel_project", 5, R"(["op"])"},
      {"kavel_hero_signal", 4, R"(["operation_id","kind","source"])"},
      {"kavel_plan", 9, R"(["op"])"},
      {"kavel_new", 16,
       R"(["title","plan","concrete_change","main_surface","proof_of_done","out_of_scope","decisions","depends_on"])"},
      {"kavel_decompose", 3, R"(["parent"])"},
      {"kavel_resolve", 6, R"(["id","what_changed","why","verification","handoff"])"},
      {"kavel_edit", 13, R"(["id"])"},
      {"kavel_comment", 5, R"(["op"])"},
      {"kavel_admin", 6, R"(["op"])"},
      {"kavel_delete", 2, R"(["id"])"},
      {"kavel_shelve", 2, R"(["id","reason"])"},
      {"kavel_supersede", 3, R"(["id","replacement","reason"])"},
      {"kavel_version_assess", 3, R"(["id","impact"])"},
      {"kavel_verification", 11, R"(["op","id"])"},
      {"kavel_rename_id", 2, R"(["id","new_id"])"},
      {"kavel_handoff", 2, R"(["id","to"])"},
      {"kavel_hotfix", 8, R"(["title","what_changed","why","verification","handoff","files"])"},
      {"kavel_restore", 3, R"(["op","id"])"},
      {"kavel_decision", 20, R"(["op"])"},
  };
  for (const auto& c : cases) {
    Json schema = schema_of(c.tool);
    EXPECT_EQ(schema["properties"].size(), c.properties) << c.tool;
    if (c.required == nullptr) {
      // A tool with nothing required must omit the member altogether; an empty list would fail.
      EXPECT_FALSE(schema.contains("required")) << c.tool;
    } else {
      EXPECT_EQ(core::to_compact_json(schema["required"]), c.required) << c.tool;
    }
  }
  // Tools that take the same input must have equal schemas, so a change to one of a pair has to
  // reach the other.
  EXPECT_EQ(schema_of("kavel_status"), schema_of("kavel_people_whoami"));
  EXPECT_EQ(schema_of("kavel_show"), schema_of("kavel_stop"));
  EXPECT_EQ(core::to_compact_json(schema_of("kavel_status")),
            R"({"additionalProperties":false,"properties":{},"type":"object"})");
}

// Pins lengths and fragments of descriptions where a small slip in the text would be hard to see.
// Lengths are in characters unless size() is called on the string.
TEST(InputSchemas, TextsThatAreMeasured) {
  Json decompose = schema_of("kavel_decompose")["properties"];
  EXPECT_EQ(chars(decompose["parent"]["description"]), 40u);
  EXPECT_EQ(chars(decompose["children"]["description"]), 83u);
  EXPECT_EQ(chars(decompose["link"]["description"]), 152u);
  Json child = decompose["children"]["items"];
  EXPECT_EQ(chars(child["properties"]["category"]["description"]), 38u);
  EXPECT_EQ(chars(child["properties"]["labels"]["description"]), 200u);
  EXPECT_EQ(child["properties"].size(), 13u);
  EXPECT_EQ(decompose["children"]["minItems"], 1);
  // JSON numbers compare by value, so 1.0 would pass the line above; this makes sure the limit is
  // stored as an integer.
  EXPECT_TRUE(decompose["children"]["minItems"].is_number_integer());

  Json review = schema_of("kavel_resolve")["properties"]["review"];
  EXPECT_EQ(chars(review["description"]), 208u);
  // The doubled backslashes put a literal backslash and letter into the pattern, not a line-break
  // character. That gives the 11 characters checked next, and the pattern itself rejects
  // semicolons and line breaks in a reviewer.
  EXPECT_EQ(review["properties"]["reviewer"]["pattern"].get<std::string>(), "^[^;\\r\\n]+$");
  EXPECT_EQ(review["properties"]["reviewer"]["pattern"].get<std::string>().size(), 11u);
  EXPECT_EQ(review["properties"]["verdict"], review["properties"]["reviewer"]);

  const auto compact = schema_of("kavel_list")["properties"]["compact"]["description"];
  EXPECT_EQ(chars(compact), 157u);
  // Two more bytes than characters, which is what one three-byte character gives; replacing it
  // with plain ASCII would break this pair of checks.
  EXPECT_EQ(compact.get<std::string>().size(), 159u);

  Json decision = schema_of("kavel_decision")["properties"];
  EXPECT_EQ(decision["title"], Json({{"type", "string"}}));
  // These sections share one definition with problem, description included, while title above
  // carries a type and no description.
  for (const char* section : {"scope", "rule", "consequences", "alternatives_rejected", "operational_impact"})
    EXPECT_EQ(decision[section], decision["problem"]) << section;
  EXPECT_NE(decision["decision"]["description"].get<std::string>().find("200"), std::string::npos);

  Json admin = schema_of("kavel_admin")["properties"];
  // Searches for an em dash with a space on each side, so a plain hyphen in its place fails.
  EXPECT_NE(admin["id"]["description"].get<std::string>().find(" \u2014 "), std::string::npos);
  EXPECT_EQ(admin["side"]["enum"], Json({"keep-mine", "take-remote", "newest"}));
  EXPECT_EQ(schema_of("kavel_new")["properties"]["plan"]["description"],
            "Existing plan name, or new:\"<name>\" (DEC-55)");
  EXPECT_EQ(schema_of("kavel_hero_signal")["properties"]["ttl_secs"],
            Json({{"description", "Optional lifetime in seconds before the signal expires; default 300"},
                  {"maximum", 3600},
                  {"minimum", 1},
                  {"type", "integer"}}));
}

// Covers the unusual inputs first and then the real table: the property is added, or put in place
// of an existing one, and everything else stays as it was.
TEST(RootProperty, AddedWithoutTouchingTheRest) {
  const Json root = mcp::root_property();
  EXPECT_EQ(root["type"], "string");
  EXPECT_EQ(root["description"],
            "Optional repository path for this call. Omit to use the server's launch repository. Explicit paths are "
            "canonicalized and must resolve to a Kavel-managed repository; failures never fall back to the launch "
            "repository.");

  // With no properties member, one is created to hold root.
  Json bare = mcp::with_root_property(Json({{"type", "object"}}));
  EXPECT_EQ(bare, Json({{"type", "object"}, {"properties", {{"root", root}}}}));

  // A schema's own root is replaced by the shared definition, here an integer by the string form,
  // but its required list is kept as it stands.
  Json own_root = mcp::with_root_property(
      Json({{"type", "object"}, {"properties", {{"root", {{"type", "integer"}}}}}, {"required", {"root"}}}));
  EXPECT_EQ(own_root["properties"]["root"], root);
  EXPECT_EQ(own_root["required"], Json({"root"}));

  // Properties that are not an object, or a schema that is not one, come back unchanged instead of
  // being repaired or rejected.
  Json odd = Json({{"type", "object"}, {"properties", Json::array()}});
  EXPECT_EQ(mcp::with_root_property(odd), odd);
  EXPECT_EQ(mcp::with_root_property(Json(true)), Json(true));

  for (const auto& row : mcp::build_tool_table()) {
    Json published = mcp::with_root_property(row.schema());
    EXPECT_EQ(published["properties"]["root"], root) << row.name;
    if (published.contains("required")) {
      // Leaving root out must remain valid, since such calls use the launch repository.
      for (const auto& name : published["required"]) EXPECT_NE(name, "root") << row.name;
    }
  }
}

}  // namespace
