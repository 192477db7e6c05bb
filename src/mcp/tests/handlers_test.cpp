// The tool handlers against a real store in a temporary git repository, each
// called the way the server calls it (root resolved and stripped, op
// dispatched): the exact result objects and refusal texts.
#include <gtest/gtest.h>

#include <thread>

#include "mcp/registration.hpp"
#include "mcp/tool_table.hpp"
#include "mcp_dravel/tool_answer.hpp"
#include "git/runner.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace.hpp"
#include "service_fixture.hpp"
#include "support.hpp"

namespace {

using core::Json;
using mcp_test::parse;

// A complete, valid set of filing arguments that tests break or extend one field at a time. The
// plan value `new:"Sprint"` asks for a plan to be created, and "none" in depends_on states
// outright that there are no dependencies.
constexpr std::string_view kNew = R"({
  "title": "Fix the widget", "plan": "new:\"Sprint\"", "concrete_change": "c", "main_surface": "m",
  "proof_of_done": "p", "out_of_scope": "o", "decisions": [], "depends_on": ["none"]})";

// Googletest builds a fresh fixture for each test, so each one starts with its own empty workspace
// and ids count from the beginning: the first issue without a category is ISS-01. The ok and
// refusal helpers both go through call, while stored reads the workspace again, so a test can
// check the answer and the saved state separately.
class Handlers : public ::testing::Test {
 protected:
  service_test::TempWorkspace workspace_;

  // The answer of one call: the result object without the routing stamp, or
  // {"error": {"code", "message", "data"?}}.
  Json call(std::string_view tool, std::string_view arguments, mcp::RegistrationOptions options = {}) const {
    const auto* row = mcp::find_tool_row(tool);
    // ASSERT_NE needs a function that returns void, so this records the failure with EXPECT_NE and
    // then leaves by hand, before the null row is dereferenced.
    EXPECT_NE(row, nullptr) << tool;
    if (row == nullptr) return Json();
    auto result = mcp::invoke_tool(*row, workspace_.root(), parse(arguments), options);
    if (!result) {
      // A failed call becomes an ordinary JSON value, which lets one return type serve both
      // outcomes. The data member is set just when the error carries some, so a test can tell
      // absent data from empty data.
      Json error = Json::object();
      error["code"] = result.error().code;
      error["message"] = result.error().message;
      if (result.error().data) error["data"] = *result.error().data;
      return Json{{"error", error}};
    }
    // invoke_tool stamps a successful result with the target it was routed to. Removing it lets
    // the tests compare whole result objects against fixed text; the printed-answer test checks
    // the stamp on its own.
    result->erase("target");
    return *result;
  }
  // The check is not fatal: after an unexpected error the answer still goes back to the caller,
  // and the failure message already holds the tool, the arguments and the whole answer.
  Json ok(std::string_view tool, std::string_view arguments) const {
    Json answer = call(tool, arguments);
    EXPECT_FALSE(answer.contains("error")) << tool << " " << arguments << ": " << answer.dump();
    return answer;
  }
  // Expects the call to fail with -32602, the JSON-RPC code for invalid params, and gives back the
  // message for an exact comparison. If the call succeeded it returns an empty string, because
  // there would be no message to read.
  std::string refusal(std::string_view tool, std::string_view arguments) const {
    Json answer = call(tool, arguments);
    EXPECT_TRUE(answer.contains("error")) << tool << " " << arguments << ": " << answer.dump();
    if (!answer.contains("error")) return {};
    EXPECT_EQ(answer["error"]["code"], -32602) << answer.dump();
    return answer["error"]["message"].get<std::string>();
  }
  // Files an issue from the kNew defaults and returns its id. The mutation_id follows from the
  // title, "m-Beta" for "Beta", so issues filed in one test need different titles to get different
  // keys.
  std::string new_issue(std::string_view title, std::string_view extra = {}) const {
    Json arguments = parse(kNew);
    arguments["title"] = std::string(title);
    arguments["mutation_id"] = "m-" + std::string(title);
    // The first filing makes the plan the later ones join.
    if (!workspace_.open().issues.empty()) arguments["plan"] = "Sprint";
    // The extra members are laid over the defaults last, so they win: {"decisions":["DEC-01"]}
    // replaces the empty list in kNew, while {"category":"fix"} adds a member that kNew does not
    // have.
    if (!extra.empty()) {
      const Json more = parse(extra);
      for (auto it = more.begin(); it != more.end(); ++it) arguments[it.key()] = *it;
    }
    Json created = ok("kavel_new", arguments.dump());
    return created.value("id", std::string());
  }
  // Registers a person by saving the workspace directly instead of through a tool call. The id
  // must be in the form the tools will look up, since nothing here trims or folds it.
  void add_person(std::string id, std::string name) const {
    auto ws = workspace_.open();
    ws.people.push_back({std::move(id), std::move(name), std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(model::workspace::save_workspace(ws));
  }
  // Opens the workspace anew, so the result is what was saved and not what a tool claimed. It
  // returns a copy because the opened workspace ends with the function; an unknown id records a
  // failure and yields a default issue, so the caller's comparison can still run.
  model::records::WorkspaceIssue stored(std::string_view id) const {
    auto ws = workspace_.open();
    for (const auto& issue : ws.issues)
      if (issue.id == id) return issue;
    ADD_FAILURE() << "no issue " << id;
    return {};
  }
};

// ---- kavel_new ----

TEST_F(Handlers, NewRefusesBeforeWriting) {
  // The cases follow the handler's checks from the first field onwards, each one getting past the
  // checks that the cases before it failed. Argument names are case-sensitive, so "Title" does not
  // fill 'title' and merely earns a hint, and a title of blanks counts as empty.
  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  const Case cases[] = {
      {R"({"Title":"x"})", "missing required field 'title' (received keys: Title); did you mean 'Title'?"},
      {R"({"title":"  "})", "field 'title' must not be empty"},
      {R"({"title":"t","plan":"p","concrete_change":"c","main_surface":"m","proof_of_done":"p","out_of_scope":"o"})",
       "missing required field 'decisions' (use [] to assert none) (received keys: concrete_change, main_surface, "
       "out_of_scope, plan, proof_of_done, title)"},
      {R"({"title":"t","plan":"p","concrete_change":"c","main_surface":"m","proof_of_done":"p","out_of_scope":"o",
          "decisions":"none"})",
       "'decisions' must be an array"},
      {R"({"title":"t","plan":"p","concrete_change":"c","main_surface":"m","proof_of_done":"p","out_of_scope":"o",
          "decisions":[],"depends_on":[7]})",
       "'depends_on' must be strings"},
      {R"({"title":"t","plan":"p","concrete_change":"c","main_surface":"m","proof_of_done":"p","out_of_scope":"o",
          "decisions":[],"depends_on":[],"scope":"Open"})",
       "invalid scope shape fact 'Open'; expected one of: closed, open"},
      {R"({"title":"t","plan":"p","concrete_change":"c","main_surface":"m","proof_of_done":"p","out_of_scope":"o",
          "decisions":[],"depends_on":[],"labels":["a","b","c","d","e","f"]})",
       "too many labels: 6 given, max is 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal("kavel_new", c.arguments), c.message) << c.arguments;
  // The whole table runs against one store, so a single case that wrote before refusing would
  // leave an issue behind and show up here.
  EXPECT_TRUE(workspace_.open().issues.empty());
}

TEST_F(Handlers, NewReportsEveryViolationAtOnce) {
  Json arguments = parse(kNew);
  // From here four fields are broken at once: a title of 301 characters, a plan that does not
  // exist, two bad decision refs and an unknown dependency. That makes 1 + 1 + 2 + 1 = 5
  // violations, reported field by field and not in the order set here.
  arguments["title"] = std::string(301, 'x');
  arguments["plan"] = "nowhere";
  arguments["depends_on"] = Json::array({"ISS-77"});
  arguments["decisions"] = Json::array({"none", "DEC-1"});
  Json answer = call("kavel_new", arguments.dump());
  ASSERT_TRUE(answer.contains("error"));
  const Json& data = answer["error"]["data"];
  EXPECT_EQ(data["kind"], "validation_failed");
  std::vector<std::string> fields;
  for (const auto& v : data["violations"]) fields.push_back(v["field"]);
  // The field decisions appears twice because each bad ref is its own violation. "none" is one of
  // them: it is accepted in depends_on, but an issue without decisions passes an empty list.
  EXPECT_EQ(fields, (std::vector<std::string>{"title", "plan", "decisions", "decisions", "depends_on"}));
  // A length violation carries its numbers as members, 301 - 300 = 1 over, so a caller can trim
  // without reading the message. The dependency violation below has just a field and a message.
  EXPECT_EQ(data["violations"][0],
            parse(R"({"actual":301,"field":"title","limit":300,"overage":1,
                      "message":"title is 301 chars; limit is 300 (over by 1). Trim it and retry."})"));
  EXPECT_EQ(data["violations"][4], parse(R"({"field":"depends_on",
                                             "message":"Invalid depends_on ref 'ISS-77': local issue not found"})"));
  EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("validation failed with 5 violation(s):\n- "));
  EXPECT_TRUE(workspace_.open().issues.empty());
}

TEST_F(Handlers, NewFilesOnceAndReplaysByItsKey) {
  Json first = ok("kavel_new", R"({"title":"Fix the widget","plan":"new:\"Sprint\"","concrete_change":"c",
      "main_surface":"m","proof_of_done":"p","out_of_scope":"o","decisions":[],"depends_on":["NONE"],
      "category":" fix ","labels":["ux","bogus","routine"],"files":["src/a.cpp"],
      "execution":"mechanical","scope":"closed","acceptance":"decisive","risk":"ordinary"})");
  // No mutation_id was passed, so the handler made the key itself: the prefix "kavel_new:" and 16
  // characters. The test takes it from the answer and pins its length, then uses the same key to
  // recognise the replay.
  const std::string key = first["mutation"]["id"];
  EXPECT_EQ(key.size(), std::string("kavel_new:").size() + 16);
  Json expected = parse(R"({
    "id": "FIX-01", "title": "Fix the widget", "status": "Backlog",
    "mutation": {"id": "", "status": "created"},
    "stripped_labels": ["bogus", "routine"],
    "routine_label_guidance": "`routine` is derived by Kavel and cannot be set directly; supply execution, scope, acceptance, and risk shape facts (DEC-105)."})");
  expected["mutation"]["id"] = key;
  // These two members are copied from the answer so that the full comparison still proves no other
  // member is present; their contents are checked separately just below.
  expected["urgency_assessment"] = first["urgency_assessment"];
  expected["guidance"] = first["guidance"];
  EXPECT_EQ(first, expected);
  EXPECT_EQ(first["urgency_assessment"]["status"], "not_set");
  EXPECT_TRUE(first["guidance"].get<std::string>().starts_with("You own this issue you just filed"));

  const auto issue = stored("FIX-01");
  // "routine" was stripped from the request and is stored all the same, because the four shape
  // facts mechanical, closed, decisive and ordinary derive it. "bogus" is gone for good.
  EXPECT_EQ(issue.labels, (std::vector<std::string>{"ux", "routine"}));
  EXPECT_EQ(issue.files, (std::vector<std::string>{"src/a.cpp"}));
  EXPECT_EQ(issue.description,
            "**Concrete change:** c\n\n**Main surface:** m\n\n**Proof of done:** p\n\n**Out of scope:** o");

  // The same request with other labels and files is the same creation; the
  // plan it created is the one it enrols into again.
  Json again = ok("kavel_new", R"({"title":"Fix the widget","plan":"new:\"Sprint\"","concrete_change":"c",
      "main_surface":"m","proof_of_done":"p","out_of_scope":"o","decisions":[],"depends_on":["NONE"],
      "category":" fix ","labels":["docs"],
      "execution":"mechanical","scope":"closed","acceptance":"decisive","risk":"ordinary"})");
  // A replay answers with the id, title, status and mutation alone: no guidance, urgency
  // assessment or stripped labels. The key equals the first one although labels changed and files
  // were left out, so neither is part of it.
  Json replay = parse(R"({"id":"FIX-01","title":"Fix the widget","status":"Backlog",
                          "mutation":{"id":"","status":"already_created"}})");
  replay["mutation"]["id"] = key;
  EXPECT_EQ(again, replay);
  EXPECT_EQ(workspace_.open().issues.size(), 1U);
  Json plans = ok("kavel_plan", R"({"op":"list"})");
  EXPECT_EQ(plans["active_plan"], "Sprint");
  // Index 0 is the default Backlog plan, so Sprint is at 1. One entry after two calls shows that
  // the replay did not enrol the issue a second time.
  EXPECT_EQ(plans["plans"][1]["entries"], 1);
}

// ---- kavel_show and kavel_list ----

TEST_F(Handlers, ShowDecoratesTheIssue) {
  const std::string id = new_issue("Shown", R"({"risk":"protected"})");
  // Ids are matched exactly, so the lower-case form of an existing id is reported as not found.
  EXPECT_EQ(refusal("kavel_show", R"({"id":"iss-01"})"), "issue 'iss-01' not found");
  Json shown = ok("kavel_show", R"({"id":"ISS-01"})");
  EXPECT_EQ(shown["issue"]["export_metadata"],
            parse(R"({"authoritative":false,"document":"issues-active.md","export_path":"docs/issues/issues-active.md",
                      "freshness":"unknown"})"));
  // Just the risk fact was given at filing, and the three others are left out instead of being
  // shown as null.
  EXPECT_EQ(shown["issue"]["shape_facts"], parse(R"({"risk":"protected"})"));
  EXPECT_FALSE(shown["issue"].contains("source_file"));
  EXPECT_EQ(shown["scope_complete"], true);
  // The headings still missing are the four that kavel_resolve fills from what_changed, why,
  // verification and handoff. Nothing has been resolved yet, so all four are listed.
  EXPECT_EQ(shown["resolution_missing"], parse(R"(["What changed","Why","Verification","Handoff"])"));
  EXPECT_EQ(shown["governing_decisions"], Json::array());
}

TEST_F(Handlers, ListFiltersAndPages) {
  new_issue("Alpha", R"({"labels":["ux"]})");
  new_issue("Beta");
  new_issue("Gamma", R"({"category":"fix"})");
  Json full = ok("kavel_list", R"({"label":"UX"})");
  // The stats describe the whole store and not the filtered rows: the total stays 3 while the
  // label filter leaves one issue. The label itself matches without regard to case, "UX" finding
  // "ux".
  EXPECT_EQ(full["stats"], parse(R"({"active":0,"backlog":3,"declined":0,"done":0,"total":3})"));
  ASSERT_EQ(full["issues"].size(), 1U);
  EXPECT_EQ(full["issues"][0]["title"], "Alpha");
  // The category decides the id prefix, and each prefix has its own numbering: the third issue
  // filed is FIX-01, not FIX-03.
  EXPECT_EQ(ok("kavel_list", R"({"prefix":"FIX"})")["issues"][0]["id"], "FIX-01");

  // Compact rows keep the workspace's own order.
  const auto second = workspace_.open().issues[1];
  // A limit of 0 is raised to 1, so offset 1 gives exactly the second stored issue, while total
  // still counts all 3. Compact rows write the status in capitals, unlike the "Backlog" in a
  // kavel_new answer.
  Json page = ok("kavel_list", R"({"compact":true,"offset":1,"limit":0})");
  Json expected = parse(R"({"issues":[{"plan":"Sprint","status":"BACKLOG"}],"limit":1,"offset":1,"returned":1,
                            "total":3})");
  expected["issues"][0]["id"] = second.id;
  expected["issues"][0]["title"] = second.title;
  expected["issues"][0]["labels"] = second.labels;
  expected["issues"][0]["recorded_at"] = *second.recorded_at;
  EXPECT_EQ(page, expected);
  // The compact limit is brought into range instead of being refused: 5000 becomes 1000, and -3
  // falls back to 200. An offset at the end of the list, 3 of 3, gives an empty page and no error.
  EXPECT_EQ(ok("kavel_list", R"({"compact":true,"limit":5000})")["limit"], 1000);
  EXPECT_EQ(ok("kavel_list", R"({"compact":true,"limit":-3})")["limit"], 200);
  EXPECT_EQ(ok("kavel_list", R"({"compact":true,"offset":3})")["returned"], 0);
  // The status is trimmed before it is checked, so the message quotes it without blanks. Declined
  // issues are counted in the stats, yet "declined" is not accepted as a filter.
  EXPECT_EQ(refusal("kavel_list", R"({"status":" declined "})"),
            "Invalid status 'declined': expected active, backlog, or done");
}

// The full list is printed straight from the kept issues: the response
// carries the bytes the value its handler builds would give, with unusual
// texts, every kind of member and each filter; a compact list is still
// built as a value.
TEST_F(Handlers, AFullListIsPrintedAsItsValueWouldBe) {
  // The titles mix two-byte and three-byte UTF-8 sequences with quotes and a backslash, the texts
  // where a hand-written JSON printer could differ from the library's output.
  new_issue("Alpha \xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xE4\xB8\xAD", R"({"labels":["ux"],"risk":"protected"})");
  new_issue("Beta \"quoted\" \\ back", R"({"scope":"open","execution":"mechanical"})");
  new_issue("Gamma", R"({"category":"fix"})");
  {
    auto ws = workspace_.open();
    ASSERT_EQ(ws.issues.size(), 3U);
    auto& first = ws.issues[0];
    first.description = "tab\there\nnew line \x01 bell \x7f {a: [b]}";
    first.comments.push_back({"", "2026-01-01T00:00:00Z", "said \"so\"\r\n"});
    first.extra_fields.emplace_back("note", "");
    ws.issues[1].status = model::records::IssueStatus::Done;
    // An empty text is set here on purpose, as with the empty note above, to see that both ways of
    // answering treat a member without content alike.
    ws.issues[1].resolution = "";
    ws.issues[1].closed_at = "2026-01-02T00:00:00Z";
    ws.issues[2].status = model::records::IssueStatus::Declined;
    ws.issues[2].retire_reason = "not needed";
    ws.issues[2].files = {"src/\xC3\xA9.cpp", "a b/c.h"};
    ASSERT_TRUE(model::workspace::save_workspace(ws));
  }
  const auto* row = mcp::find_tool_row("kavel_list");
  ASSERT_NE(row, nullptr);
  // Clearing the printed handler in a copy of the row makes the same tool answer by building a
  // value, so the two answers differ in nothing but the path that made them.
  mcp::ToolTableRow as_value = *row;
  as_value.printed = nullptr;
  // The text filter is written with JSON escapes and must find the title stored as raw UTF-8. The
  // prefix "none" matches no id and so covers the empty list.
  for (const std::string_view arguments :
       {R"({})", R"({"status":"done"})", R"({"label":"ux"})", R"({"text":"\u00e9t\u00e9"})", R"({"prefix":"none"})",
        R"({"compact":true})"}) {
    auto printed = mcp::invoke_tool_answer(*row, workspace_.root(), parse(arguments), {});
    auto built = mcp::invoke_tool_answer(as_value, workspace_.root(), parse(arguments), {});
    ASSERT_TRUE(printed && built) << arguments;
    // The compact member holds printed text, and it must be there for every argument set except
    // the one that asks for a compact list, even though that call uses the row with the printed
    // handler.
    EXPECT_EQ(printed->compact.has_value(), arguments.find("compact") == std::string_view::npos) << arguments;
    EXPECT_FALSE(built->compact) << arguments;
    // Both answers are wrapped under the same request id, 7, so the comparison covers the entire
    // response text and not just the list inside it.
    EXPECT_EQ(mcp_dravel::tool_call_response(7, *printed), mcp_dravel::tool_call_response(7, *built)) << arguments;
  }
  EXPECT_EQ(refusal("kavel_list", R"({"status":"later"})"),
            "Invalid status 'later': expected active, backlog, or done");
}

// What the server adds to a printed answer (the target, the warnings) is
// written after its members when their keys sort after them, else the
// answer is read back and the members set as on a value.
TEST_F(Handlers, APrintedAnswerTakesTheTargetAndWarningsAsAValueWould) {
  using Printed = mcp::ToolExpected<std::optional<mcp::PrintedAnswer>>;
  struct Case {
    mcp::PrintedHandler printed;
    const char* value;
    bool stays_printed;
  };
  // Each printed answer gives its text and its last key. "target" sorts after "a" and "b", so it
  // can be appended; it sorts before "u" and "z", so those answers must be read back. With "u",
  // "warnings" alone would fit at the end, but the target still has to go in front. The empty
  // object has no last key and takes the target directly.
  const Case cases[] = {
      {[](const mcp::ToolCall&) -> Printed { return mcp::PrintedAnswer{R"({"a":1})", "a"}; }, R"({"a":1})", true},
      {[](const mcp::ToolCall& call) -> Printed {
         // Repeated warnings are reported once, in the order they first came: twice, twice, once
         // gives ["twice","once"].
         call.warn("twice");
         call.warn("twice");
         call.warn("once");
         return mcp::PrintedAnswer{R"({"a":1,"b":[]})", "b"};
       },
       R"({"a":1,"b":[],"warnings":["twice","once"]})", true},
      {[](const mcp::ToolCall&) -> Printed { return mcp::PrintedAnswer{"{}", ""}; }, "{}", true},
      {[](const mcp::ToolCall& call) -> Printed {
         call.warn("late");
         return mcp::PrintedAnswer{R"({"u":"v"})", "u"};
       },
       R"({"u":"v","warnings":["late"]})", false},
      {[](const mcp::ToolCall&) -> Printed { return mcp::PrintedAnswer{R"({"z":"v"})", "z"}; }, R"({"z":"v"})", false},
  };
  const auto* list = mcp::find_tool_row("kavel_list");
  ASSERT_NE(list, nullptr);
  // A real call supplies the expected target. The root is the same for the calls below, so the
  // stamp has to be the same too.
  const auto stamped = mcp::invoke_tool(*list, workspace_.root(), parse("{}"), {});
  ASSERT_TRUE(stamped);
  for (const auto& c : cases) {
    mcp::ToolTableRow row = *list;
    // Just the printed handler is swapped. The row keeps the name and the rest of kavel_list, so
    // routing and stamping work as for the real tool.
    row.printed = c.printed;
    auto answer = mcp::invoke_tool_answer(row, workspace_.root(), parse("{}"), {});
    ASSERT_TRUE(answer) << c.value;
    EXPECT_EQ(answer->compact.has_value(), c.stays_printed) << c.value;
    Json expected = parse(c.value);
    expected["target"] = (*stamped)["target"];
    EXPECT_EQ(mcp_dravel::tool_call_response(7, *answer), mcp_dravel::tool_call_response(7, expected)) << c.value;
  }
}

// ---- kavel_edit and kavel_resolve ----

TEST_F(Handlers, EditChecksThenChanges) {
  new_issue("Edited");
  // A title of the wrong type does not count as a change, so this call is refused for having
  // nothing to edit and not for its type.
  EXPECT_EQ(refusal("kavel_edit", R"({"id":"ISS-01","title":5})"),
            "kavel_edit requires at least one field to change besides id");
  Json bad = call("kavel_edit", R"({"id":"ISS-01","links":["ISS-9","ISS-8"],"decisions":["none"]})");
  ASSERT_TRUE(bad.contains("error"));
  // Two unknown links and one bad decision ref make three violations, links first, which puts the
  // decision at index 2.
  EXPECT_EQ(bad["error"]["data"]["violations"].size(), 3U);
  EXPECT_EQ(bad["error"]["data"]["violations"][2],
            parse(R"({"field":"decisions","message":"Invalid decision ref 'none'"})"));

  // One label entry may hold several, split at the comma: "ux,docs" becomes two labels. "routine"
  // is taken out and explained by the guidance, but unlike in kavel_new it is not named in
  // stripped_labels.
  EXPECT_EQ(ok("kavel_edit", R"({"id":"ISS-01","labels":["ux,docs","routine"]})"),
            parse(R"({"id":"ISS-01","tier_invalidated":false,
                      "routine_label_guidance":"`routine` is derived by Kavel and cannot be set directly; supply execution, scope, acceptance, and risk shape facts (DEC-105)."})"));
  EXPECT_EQ(stored("ISS-01").labels, (std::vector<std::string>{"ux", "docs"}));
  // Labels follow the filing rule: repeats dropped, more than five refused,
  // unknown ones stripped and named.
  EXPECT_EQ(refusal("kavel_edit", R"({"id":"ISS-01","labels":["fix","fix","fix","fix","fix","fix"]})"),
            "too many labels: 6 given, max is 5");
  EXPECT_EQ(stored("ISS-01").labels, (std::vector<std::string>{"ux", "docs"}));
  // Five entries pass the limit. After trimming, " bogus" and "bogus" are the same unknown label
  // and are named once, and the second "fix" is dropped, leaving fix and ux in their first order.
  EXPECT_EQ(ok("kavel_edit", R"({"id":"ISS-01","labels":["fix"," bogus","fix","bogus","ux"]})"),
            parse(R"({"id":"ISS-01","tier_invalidated":false,"stripped_labels":["bogus"]})"));
  EXPECT_EQ(stored("ISS-01").labels, (std::vector<std::string>{"fix", "ux"}));
  EXPECT_EQ(ok("kavel_edit", R"({"id":"ISS-01","labels":["ux","docs"]})"),
            parse(R"({"id":"ISS-01","tier_invalidated":false})"));

  // With the fourth fact in place "routine" is derived and added after the labels already there.
  // An edit of shape facts answers with a warnings list even when it is empty; the label edits
  // above have none.
  EXPECT_EQ(ok("kavel_edit", R"({"id":"ISS-01","execution":"mechanical","scope":"closed","acceptance":"decisive",
                                 "risk":"ordinary"})"),
            parse(R"({"id":"ISS-01","tier_invalidated":false,"warnings":[]})"));
  EXPECT_EQ(stored("ISS-01").labels, (std::vector<std::string>{"ux", "docs", "routine"}));
  // An explicit null clears the fact, where leaving the key out would keep it. With three facts
  // left "routine" is no longer derived and goes away, while ux and docs stay.
  EXPECT_EQ(ok("kavel_edit", R"({"id":"ISS-01","execution":null})"),
            parse(R"({"id":"ISS-01","tier_invalidated":false,"warnings":[]})"));
  EXPECT_EQ(stored("ISS-01").labels, (std::vector<std::string>{"ux", "docs"}));
  EXPECT_EQ(refusal("kavel_edit", R"({"id":"ISS-09","risk":"ordinary"})"), "Issue ISS-09 not found");
}

TEST_F(Handlers, ResolveAssemblesTheContract) {
  new_issue("Resolved", R"({"acceptance":"review_needed"})");
  // The shared members are kept without the outer braces so that each call can add its own review
  // before closing the object.
  const std::string base = R"("id":"ISS-01","what_changed":"w","why":"y","verification":"v","handoff":"h")";
  // A review of null is not the same as no review: the key is present, so its value must be an
  // object.
  EXPECT_EQ(refusal("kavel_resolve", "{" + base + R"(,"review":null})"), "'review' must be an object when provided");
  // Both keys are unknown, and the one named is the first in sorted order, alpha, not the first as
  // written.
  EXPECT_EQ(refusal("kavel_resolve", "{" + base + R"(,"review":{"zeta":1,"alpha":2}})"),
            "unknown review field 'alpha'; expected reviewer, verdict, findings_fixed");
  EXPECT_EQ(refusal("kavel_resolve", "{" + base + R"(,"review":{"reviewer":"a","verdict":"b","findings_fixed":2.5}})"),
            "review.findings_fixed is required and must be a non-negative integer");
  // The review is stored as one line of name=value parts joined by semicolons, so a semicolon or
  // newline inside a value would make the line impossible to split again.
  EXPECT_EQ(refusal("kavel_resolve", "{" + base + R"(,"review":{"reviewer":"a;b","verdict":"b","findings_fixed":0}})"),
            "review.reviewer cannot contain semicolons or newlines");
  Json resolved = ok("kavel_resolve", "{" + base + R"(,"review":{"reviewer":"  ana  ","verdict":"ok","findings_fixed":0}})");
  EXPECT_EQ(resolved["review"], parse(R"({"findings_fixed":0,"reviewer":"ana","verdict":"ok"})"));
  EXPECT_EQ(resolved["tier_invalidated"], false);
  EXPECT_FALSE(resolved.contains("warnings"));
  EXPECT_TRUE(resolved["guidance"].get<std::string>().ends_with(
      "\n\nIndependent review evidence was recorded in the **Review:** line. Before kavel_done, address relevant "
      "findings by fixing them or recording a disposition, and re-run verification if code changes. This remains "
      "advisory and never a done gate (DEC-120)."));
  // The review line sits between Verification and Handoff and carries the trimmed reviewer. Zero
  // findings is a valid count and is written out.
  EXPECT_EQ(stored("ISS-01").resolution,
            "**What changed:** w\n\n**Why:** y\n\n**Verification:** v\n\n**Review:** reviewer=ana; verdict=ok; "
            "findings_fixed=0\n\n**Handoff:** h");
}

// ---- retirement, deletion, renaming ----

TEST_F(Handlers, RetireDeleteAndRename) {
  new_issue("One");
  new_issue("Two");
  EXPECT_EQ(refusal("kavel_shelve", R"({"id":"ISS-01","reason":"keep"})"),
            "shelve requires the 'shelved' label on ISS-01 \xE2\x80\x94 add it (kavel edit ISS-01 --labels shelved) or "
            "use decline to retire a non-shelved issue");
  // The answer echoes the reason exactly as it was given, blanks included, while the stored reason
  // is trimmed.
  EXPECT_EQ(ok("kavel_decline", R"({"id":"ISS-01","reason":"  not needed "})"),
            parse(R"({"id":"ISS-01","reason":"  not needed ","status":"declined","worktree_removed":false})"));
  EXPECT_EQ(stored("ISS-01").retire_reason, "not needed");
  // The decision points at ISS-02 before the rename, so that there is a reference outside the
  // issue and its plan for the rename to carry along.
  ok("kavel_decision", R"({"op":"new","title":"t","decision":"d","problem":"p","related_issues":["ISS-02"]})");
  EXPECT_EQ(ok("kavel_rename_id", R"({"id":"ISS-02","new_id":"FIX-42"})"),
            parse(R"({"new_id":"FIX-42","old_id":"ISS-02"})"));
  // Every reference goes with it, a decision's related issues too.
  EXPECT_EQ(ok("kavel_decision", R"({"op":"show","id":"DEC-01"})")["related_issues"], parse(R"(["FIX-42"])"));
  // Renaming an issue to its own id is refused like any id already in use; it is not treated as a
  // change without effect.
  EXPECT_EQ(refusal("kavel_rename_id", R"({"id":"FIX-42","new_id":"FIX-42"})"), "Issue 'FIX-42' already exists");
  // The plan is found by "sprint" in lower case, and the renamed issue keeps its second place in
  // it.
  EXPECT_EQ(ok("kavel_plan", R"({"op":"show","name":"sprint"})")["items"][1]["issue_id"], "FIX-42");
  EXPECT_EQ(ok("kavel_delete", R"({"id":"FIX-42"})"),
            parse(R"({"deleted":true,"id":"FIX-42","pruned_plan_entries":1,"title":"Two","unlinked_issues":0})"));
  EXPECT_EQ(refusal("kavel_delete", R"({"id":"FIX-42"})"), "Issue FIX-42 not found");
  // The impact is trimmed and lower-cased, the facts are trimmed, and a blank fact is dropped. A
  // declined issue can still be assessed.
  EXPECT_EQ(ok("kavel_version_assess", R"({"id":"ISS-01","impact":" Minor ","facts":["  api: new flag  ",""]})"),
            parse(R"({"facts":["api: new flag"],"id":"ISS-01","impact":"minor"})"));
  EXPECT_EQ(refusal("kavel_version_assess", R"({"id":"ISS-01","impact":"major","facts":"x"})"),
            "'facts' must be an array");
}

// ---- kavel_plan ----

TEST_F(Handlers, PlanOps) {
  new_issue("A");
  new_issue("B");
  EXPECT_EQ(refusal("kavel_plan", R"({"op":"move","ref":"ISS-01"})"),
            "kavel_plan_move requires an anchor: pass exactly one of 'after'/'before'");
  EXPECT_EQ(refusal("kavel_plan", R"({"op":"move","ref":"ISS-01","after":"ISS-02","before":"ISS-02"})"),
            "pass at most one of 'after'/'before', not both");
  // A blank 'after' counts as not given, so 'before' is the one anchor and the call is not refused
  // for having both. The order was ISS-01, ISS-02, so the move does change it.
  EXPECT_EQ(ok("kavel_plan", R"({"op":"move","ref":"ISS-02","after":"  ","before":"ISS-01"})"),
            parse(R"({"active_plan":"Sprint","changed":true,"issue_id":"ISS-02","project_key":"local",
                      "ref":"local/ISS-02"})"));
  // Removing a ref that is not in the plan is an answer with changed false, not an error.
  EXPECT_EQ(ok("kavel_plan", R"({"op":"remove","ref":"ISS-09"})")["changed"], false);
  // Plan names match without regard to case, and the answer uses the stored spelling. Blanks
  // around the name are not trimmed, though, so " backlog " in the next call finds nothing.
  EXPECT_EQ(ok("kavel_plan", R"({"op":"use","name":"BACKLOG"})"), parse(R"({"active_plan":"Backlog"})"));
  EXPECT_EQ(refusal("kavel_plan", R"({"op":"use","name":" backlog "})"),
            "No plan named ' backlog '. Use `kavel plan list-plans` to see available plans.");
  Json created = ok("kavel_plan", R"({"op":"new","name":"Next up"})");
  EXPECT_EQ(created["active"], true);
  EXPECT_EQ(created["name"], "Next up");
  EXPECT_EQ(refusal("kavel_plan", R"({"op":"new","name":"Next up"})"), "A plan named 'Next up' already exists.");
  // The new plan became active when it was created, so this works on "Next up". An empty list is
  // valid, and since that plan had no entries nothing is reported as replaced.
  EXPECT_EQ(ok("kavel_plan", R"({"op":"set","ids":[]})"),
            parse(R"({"active_plan":"Next up","entry_count":0,"wholesale_replacement":false})"));
  EXPECT_EQ(refusal("kavel_plan", R"({"op":"set","ids":["A-01",7]})"), "'ids' must be strings");
  // An empty plan has no next issue and says so with a null id instead of an error.
  EXPECT_EQ(ok("kavel_plan", R"({"op":"next"})"), parse(R"({"issue_id":null})"));
  EXPECT_EQ(ok("kavel_plan", R"({"op":"add","ref":"ISS-01"})")["ref"], "local/ISS-01");
  Json listed = ok("kavel_plan", R"({"op":"list"})");
  EXPECT_EQ(listed["plans"][0], parse(R"({"active":false,"archived":false,"default":true,"done":0,"entries":0,
                                          "name":"Backlog","open":0})"));
  // A rename names just the new name and applies to the active plan. The new name is trimmed
  // before it is stored, while the drop below looks up its name as given, blanks and all.
  EXPECT_EQ(ok("kavel_plan", R"({"op":"rename","name":"  Later  "})"), parse(R"({"active_plan":"Later"})"));
  EXPECT_EQ(refusal("kavel_plan", R"({"op":"drop","name":" Later "})"), "No plan named ' Later '.");
  // No plan is called "x", yet the call succeeds: deactivating returns to the default Backlog
  // plan.
  EXPECT_EQ(ok("kavel_plan", R"({"op":"deactivate","name":"x"})"), parse(R"({"active_plan":"Backlog"})"));
  EXPECT_EQ(ok("kavel_plan", R"({"op":"populate","labels":[]})")["active_plan"], "Backlog");
  EXPECT_EQ(refusal("kavel_plan", R"({"op":"populate","labels":null})"), "'labels' must be an array");
}

// ---- comments, people ----

TEST_F(Handlers, CommentsAndPeople) {
  new_issue("Talked about");
  EXPECT_EQ(refusal("kavel_comment", R"({"op":"list","id":"ISS-09"})"), "issue 'ISS-09' not found");
  EXPECT_EQ(refusal("kavel_comment", R"({"op":"add","id":"ISS-09","text":"hi"})"), "Issue ISS-09 not found");
  // Text and author are both trimmed. The author is free text here: nobody called "ana" is
  // registered until later in this test.
  Json added = ok("kavel_comment", R"({"op":"add","id":"ISS-01","text":"  first  ","author":" ana "})");
  EXPECT_EQ(added["author"], "ana");
  EXPECT_EQ(added["text"], "first");
  EXPECT_EQ(refusal("kavel_comment", R"({"op":"edit","id":"ISS-01","index":1.5,"text":"x"})"),
            "'index' must be a non-negative integer");
  // Indexes start at 0, so with a single comment 1 is already out of range. The 1.5 above is
  // refused for its type before any range is considered.
  EXPECT_EQ(refusal("kavel_comment", R"({"op":"edit","id":"ISS-01","index":1,"text":"x"})"),
            "Comment index 1 out of range for ISS-01");
  Json edited = ok("kavel_comment", R"({"op":"edit","id":"ISS-01","index":0,"text":"second"})");
  // An edit replaces the text and keeps the time the comment was first made.
  EXPECT_EQ(edited["at"], added["at"]);
  EXPECT_EQ(ok("kavel_comment", R"({"op":"list","id":"ISS-01"})")["comments"], Json::array({edited}));
  // Removing answers with the comment that was removed, here the edited one, so the caller still
  // has its text.
  EXPECT_EQ(ok("kavel_comment", R"({"op":"remove","id":"ISS-01","index":0})"), edited);

  EXPECT_EQ(ok("kavel_people_whoami", "{}"),
            parse(R"({"display_label":null,"machine_local":true,"selected":false,"status":"unselected","user_id":null})"));
  EXPECT_EQ(refusal("kavel_people_use", R"({"user_id":"zed"})"),
            "Person 'zed' not found \xE2\x80\x94 register with `kavel people add` first");
  add_person("ana", "Ded Avar");
  // The user id is trimmed and matched without regard to case, and the answer gives the registered
  // form. The expected text uses the raw string delimiter J because the label ends in a
  // parenthesis followed by a quote, which would close a plain raw string.
  EXPECT_EQ(ok("kavel_people_use", R"({"user_id":" ANA "})"),
            parse(R"J({"display_label":"Ded Avar (ana)","machine_local":true,"selected":true,"status":"selected",
                      "user_id":"ana"})J"));
  EXPECT_EQ(ok("kavel_people_whoami", "{}")["user_id"], "ana");
}

// ---- decisions ----

TEST_F(Handlers, DecisionOps) {
  // Tags are matched by exact case: "store" is kept while "Store" is stripped as unknown, just
  // like "misc". The decision text is trimmed, and the scope left out here is later shown as
  // "None.".
  Json created = ok("kavel_decision", R"({"op":"new","title":"Store on a ref","decision":"  Keep it on a ref  ",
                                          "problem":"p","tags":["store","Store","misc"]})");
  EXPECT_EQ(created, parse(R"({"id":"DEC-01","status":"PROPOSED","stripped_labels":["Store","misc"]})"));
  Json shown = ok("kavel_decision", R"({"op":"show","id":"DEC-01"})");
  EXPECT_EQ(shown["decision"], "Keep it on a ref");
  EXPECT_EQ(shown["scope"], "None.");
  EXPECT_EQ(shown["supersedes"], nullptr);
  EXPECT_EQ(shown["tags"], parse(R"(["store"])"));
  EXPECT_EQ(refusal("kavel_decision", R"({"op":"show","id":"dec-01"})"), "decision 'dec-01' not found");
  Json too_long = call("kavel_decision", R"({"op":"new","title":"t","problem":"p","decision":")" +
                                             std::string(201, 'd') + R"("})");
  EXPECT_EQ(too_long["error"]["data"]["violations"][0]["field"], "decision");
  // The count is checked before unknown tags are stripped, so six tags are refused whether or not
  // they are known.
  EXPECT_EQ(refusal("kavel_decision", R"({"op":"new","title":"t","decision":"d","problem":"p",
                                          "tags":["a","b","c","d","e","f"]})"),
            "too many decision labels: 6 given, max is 5");

  EXPECT_EQ(ok("kavel_decision", R"({"op":"accept","id":"DEC-01"})"), parse(R"({"id":"DEC-01","status":"ACCEPTED"})"));
  // The search ignores case and reads the decision text as well as the title: "keep it" does not
  // occur in the title "Store on a ref".
  EXPECT_EQ(ok("kavel_decision", R"({"op":"list","text":"KEEP IT"})")["decisions"],
            parse(R"([{"id":"DEC-01","labels":["store"],"status":"ACCEPTED","title":"Store on a ref"}])"));
  // The label filter of decisions is case-sensitive, unlike that of kavel_list, and a label
  // without matches gives an empty list.
  EXPECT_EQ(ok("kavel_decision", R"({"op":"list","label":"Store"})")["decisions"], Json::array());
  // An edit without confirm is held back with an ordinary answer, not an error, so a caller has to
  // look at the status to learn that nothing was changed.
  EXPECT_EQ(ok("kavel_decision", R"({"op":"edit","id":"DEC-01","title":"x"})")["status"], "confirmation_required");
  // confirm only permits the edit and does not count as a field to change. An empty tags list does
  // count, as the next call shows.
  EXPECT_EQ(refusal("kavel_decision", R"({"op":"edit","id":"DEC-01","confirm":true})"),
            "kavel_decision_edit requires at least one field to change besides id");
  EXPECT_EQ(ok("kavel_decision", R"({"op":"edit","id":"DEC-01","confirm":true,"tags":[]})"),
            parse(R"({"id":"DEC-01","stripped_labels":[]})"));

  // DEC-02 is the successor for the supersede call, and the issue after it is filed under DEC-01
  // so that one live issue is affected.
  ok("kavel_decision", R"({"op":"new","title":"Newer","decision":"d","problem":"p"})");
  new_issue("Governed", R"({"decisions":["DEC-01"]})");
  EXPECT_EQ(ok("kavel_show", R"({"id":"ISS-01"})")["governing_decisions"],
            parse(R"([{"decision_id":"DEC-01","headline":"Keep it on a ref"}])"));
  // Superseding lists the live issues still filed under the old decision and trims the reason. The
  // link is also recorded on the new decision, in its supporting note.
  EXPECT_EQ(ok("kavel_decision", R"({"op":"supersede","superseded_id":"DEC-01","new_id":"DEC-02","reason":" old "})"),
            parse(R"({"affected_live_issue_count":1,"affected_live_issues":["ISS-01"],"reason":"old",
                      "status":"SUPERSEDED","superseded":"DEC-01","superseded_by":"DEC-02"})"));
  EXPECT_EQ(ok("kavel_decision", R"({"op":"show","id":"DEC-02"})")["supporting_note"],
            "**Supersession:** Supersedes DEC-01: old");
  EXPECT_EQ(ok("kavel_decision", R"({"op":"delete","id":"DEC-02"})")["status"], "confirmation_required");
  EXPECT_EQ(ok("kavel_decision", R"({"op":"delete","id":"DEC-02","confirm":true})"),
            parse(R"({"deleted":true,"id":"DEC-02","title":"Newer"})"));
}

// Two agents filing decisions at the same time: each id is allocated from
// the decisions as they are at that write, so none overwrites the other.
TEST_F(Handlers, ConcurrentDecisionWritesAreAllKept) {
  // Each run files five decisions whose titles hold the agent and a counter, such as "agent 1 0",
  // so all ten titles differ and a lost write can be noticed.
  auto file = [&](int who) {
    for (int i = 0; i < 5; ++i)
      ok("kavel_decision", R"({"op":"new","title":"agent )" + std::to_string(who) + " " + std::to_string(i) +
                               R"(","decision":"d","problem":"p"})");
  };
  std::thread a(file, 1);
  std::thread b(file, 2);
  // Both threads must have ended before the store is opened, or the count below could miss writes
  // still on their way.
  a.join();
  b.join();
  auto ws = workspace_.open();
  std::set<std::string> ids, titles;
  for (const auto& d : ws.decisions) {
    ids.insert(d.decision_id);
    titles.insert(d.title);
  }
  // Ten different ids show that no id was given out twice, and ten titles that no decision was
  // replaced by another one.
  EXPECT_EQ(ids.size(), 10U);
  EXPECT_EQ(titles.size(), 10U);
}

// ---- admin, projects ----

TEST_F(Handlers, AdminAndProjects) {
  new_issue("Inv", R"({"files":["a","a"]})");
  new_issue("Inv2", R"({"labels":["ux"],"depends_on":["ISS-01"]})");
  {
    auto ws = workspace_.open();
    // The capital label is written straight to the store. Together with "ux" on the other issue it
    // must be counted as one value, giving a count of 2 in the inventory.
    for (auto& issue : ws.issues)
      if (issue.id == "ISS-01") issue.labels = {"UX"};
    ASSERT_TRUE(model::workspace::save_workspace(ws));
  }
  // Counts are of occurrences, not of issues: the file "a" is listed twice by one issue and counts
  // 2. The unknown argument "extra" is ignored here, where kavel_project refuses fields it does
  // not know.
  EXPECT_EQ(ok("kavel_admin", R"({"op":"inventory","extra":1})"),
            parse(R"({"depends_on":[{"count":1,"value":"ISS-01"}],"files":[{"count":2,"value":"a"}],
                      "labels":[{"count":2,"value":"ux"}],"links":[]})"));
  // A flag is on just when it is the JSON value true. The string "true" here and the number 1 for
  // doctor's fix below both leave it off.
  EXPECT_EQ(ok("kavel_admin", R"({"op":"lint","strict":"true"})"),
            parse(R"({"count":0,"findings":[],"ok":true,"strict":false})"));
  Json doctor = ok("kavel_admin", R"({"op":"doctor","fix":1})");
  EXPECT_EQ(doctor["fixed"], false);
  EXPECT_EQ(doctor["report"]["store_unreadable"], nullptr);
  EXPECT_FALSE(doctor.contains("heal"));
  EXPECT_EQ(refusal("kavel_admin", R"({"op":"preflight","id":"ISS-09"})"), "issue ISS-09 not found");

  // Without a reason the takeover of an unowned issue still answers, with not_owned. A reason of
  // the wrong type is refused even so, before ownership matters.
  EXPECT_EQ(ok("kavel_admin", R"({"op":"takeover","id":"ISS-01"})")["reason"], "not_owned");
  EXPECT_EQ(refusal("kavel_admin", R"({"op":"takeover","id":"ISS-01","reason":7})"),
            "field 'reason' must be a string; got 7");
  EXPECT_EQ(ok("kavel_admin", R"({"op":"takeover","id":"ISS-01","reason":"on leave"})"),
            parse(R"({"id":"ISS-01","next":"kavel_start ISS-01","reason":"not_owned","status":"BLOCKED",
                      "taken_over":false})"));
  EXPECT_EQ(refusal("kavel_admin", R"({"op":"takeover","id":"ISS-09","reason":"x"})"), "issue 'ISS-09' not found");

  EXPECT_EQ(ok("kavel_project", R"({"op":"list"})"), parse(R"({"op":"list","projects":[]})"));
  // The unsupported fields are listed in sorted order, key before label, whatever their order in
  // the call. Which fields are allowed depends on the op.
  EXPECT_EQ(refusal("kavel_project", R"({"op":"list","label":"x","key":"y"})"), "unsupported field(s): key, label");
  EXPECT_EQ(refusal("kavel_project", R"({"op":"link","portable_hint":"x"})"), "unsupported field(s): portable_hint");
  testkit::TempDir other("kavel-other");
  // The folder name has capitals, an underscore and a blank, so that the key derived from it later
  // has something to change.
  const std::filesystem::path tools = other.path() / "My_Tools dir";
  std::filesystem::create_directories(tools);
  // A link, like a relink, names a repository that holds a store.
  EXPECT_EQ(refusal("kavel_project", R"({"op":"link","path":")" + tools.string() + R"("})"),
            "project path '" + tools.string() +
                "' is not a Kavel-managed repository (no .kavel store); link only to a repository that `kavel "
                "init` or `kavel enable` has set up");
  // A refused link leaves the folder as it was: no store is created in it.
  EXPECT_FALSE(std::filesystem::exists(tools / ".kavel"));
  // The folder is made a git repository first and given a store second; after that the same link
  // call succeeds.
  ASSERT_TRUE(git::git_run(tools.string(), {"init", "-q", "-b", "main"}));
  ASSERT_TRUE(model::workspace::init_store(tools));
  Json linked = ok("kavel_project", R"({"op":"link","path":")" + (other.path() / "My_Tools dir").string() + R"("})");
  // The key comes from the folder name, in lower case and with the underscore and the blank turned
  // into hyphens: "My_Tools dir" gives "my-tools-dir". The label keeps the name as it is.
  EXPECT_EQ(linked["project"]["key"], "my-tools-dir");
  EXPECT_EQ(linked["project"]["label"], "My_Tools dir");
  EXPECT_EQ(linked["project"]["health"], "resolved");
  // A relink must point at a repository Kavel manages, never at any folder.
  EXPECT_EQ(refusal("kavel_project", R"({"op":"relink","key":"my-tools-dir","path":")" + other.path().string() + R"("})"),
            "project path '" + other.path().string() +
                "' is not a Kavel-managed repository (no .kavel store); relink only to a repository that `kavel "
                "init` or `kavel enable` has set up");
  EXPECT_FALSE(std::filesystem::exists(other.path() / ".kavel"));
  EXPECT_EQ(ok("kavel_project", R"({"op":"unlink","key":"my-tools-dir"})")["project"]["key"], "my-tools-dir");
}

// Taking work from its owner needs a registered actor, and a reason, when
// given, is a string; only then does ownership move, with a new epoch.
TEST_F(Handlers, TakeoverNeedsARegisteredActorAndAReason) {
  new_issue("Owned elsewhere");
  {
    auto ws = workspace_.open();
    // The owner and epoch 1 are set directly in the store, before "bo" is registered as a person,
    // to give the takeover someone to displace.
    ws.issues.front().owner_id = "bo";
    ws.issues.front().ownership_epoch = 1;
    ASSERT_TRUE(model::workspace::save_workspace(ws));
  }
  EXPECT_EQ(refusal("kavel_admin", R"({"op":"takeover","id":"ISS-01","reason":"on leave"})"),
            "takeover needs a registered person as the actor; register yourself first with `kavel people add "
            "<user_id> <name>`");
  add_person("ana", "Ana");
  add_person("bo", "Bo");
  // Both people are registered by now but no actor has been chosen, so what is refused is the type
  // of the reason. The message prints the value as JSON, brackets and quotes included.
  EXPECT_EQ(refusal("kavel_admin", R"({"op":"takeover","id":"ISS-01","reason":["on leave"]})"),
            "field 'reason' must be a string; got [\"on leave\"]");
  EXPECT_EQ(stored("ISS-01").owner_id, "bo");
  ok("kavel_people_use", R"({"user_id":"ana"})");
  // With an actor chosen the takeover goes through: the owner changes from bo to ana and the epoch
  // rises from 1 to 2.
  EXPECT_EQ(ok("kavel_admin", R"({"op":"takeover","id":"ISS-01","reason":"  on leave "})"),
            parse(R"({"id":"ISS-01",
                      "note":"displaced work is preserved on its execution branch but can no longer complete",
                      "owner":"ana","ownership_epoch":2,"previous_owner":"bo","status":"TAKEN_OVER",
                      "taken_over":true})"));
  EXPECT_EQ(stored("ISS-01").owner_id, "ana");
}

// ---- the landing side ----

TEST_F(Handlers, LandingToolsReadTheirArgumentsFirst) {
  new_issue("Landed later");
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view message;
  };
  // The op never appears among the received keys because it is taken out before the handler sees
  // the arguments. Most cases stop at a missing or mistyped field. The record case with every
  // field in place gets further and is refused for the state of the issue, which has no frozen
  // candidate.
  const Case cases[] = {
      {"kavel_done", R"({"ID":"ISS-01"})", "missing required field 'id' (received keys: ID); did you mean 'ID'?"},
      {"kavel_hotfix", R"({"files":["a"]})", "missing required field 'title' (received keys: files)"},
      {"kavel_hotfix", R"({"title":"t","what_changed":"w","why":"y","verification":"v","handoff":"h"})",
       "missing required field 'files' (use [] to assert none) (received keys: handoff, title, verification, "
       "what_changed, why)"},
      {"kavel_restore", R"({"op":"preview","id":"ISS-09"})", "issue 'ISS-09' not found"},
      {"kavel_restore", R"({"op":"apply","expected_head":"abc"})",
       "missing required field 'id' (received keys: expected_head)"},
      {"kavel_verification", R"({"op":"configure","id":"ISS-01","requirements":{}})",
       "'requirements' must be an array"},
      {"kavel_verification", R"({"op":"configure","id":"ISS-01","requirements":[{"name":"b","class":"big"}]})",
       "verification class must be invariant, required, or advisory; got 'big'"},
      {"kavel_verification", R"({"op":"record","id":"ISS-01","name":"build","passed":"yes"})",
       "'passed' must be boolean"},
      {"kavel_verification", R"({"op":"record","id":"ISS-01","name":"build","passed":true,"tree":"t"})",
       "missing required field 'commit' (received keys: id, name, passed, tree)"},
      {"kavel_verification",
       R"({"op":"record","id":"ISS-01","name":"build","passed":true,"commit":"c","tree":"t","evidence":"ok"})",
       "ISS-01 has no frozen verification candidate"},
      {"kavel_verification", R"({"op":"waive","id":"ISS-01","name":"build","commit":"c","tree":"t"})",
       "missing required field 'failed_evidence' (received keys: commit, id, name, tree)"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.tool, c.arguments), c.message) << c.tool << " " << c.arguments;

  // An empty list is a valid configuration, in contrast to the empty object refused above.
  EXPECT_EQ(ok("kavel_verification", R"({"op":"configure","id":"ISS-01","requirements":[]})"),
            parse(R"({"id":"ISS-01","requirements":[]})"));
  EXPECT_EQ(ok("kavel_admin", R"({"op":"gc","dry_run":true})"),
            parse(R"({"report":{"empty":true,"kept_unmerged_branches":[],"removed_branches":[],"removed_worktrees":[]},
                      "status":"CLEAN"})"));
}

// A call that fails once it has written keeps what it wrote, commits and
// publishes it like any mutation, and says so in its answer.
TEST(PartialWrite, IsCommittedAndReported) {
  service_test::TempWorkspace workspace;
  // The unary plus turns the captureless lambda into a plain function pointer, which the handler
  // field of the row below can take.
  static constexpr auto failing = +[](const mcp::ToolCall&) -> mcp::ToolResult {
    // The last value, true, marks the error as one that came after something was written; this is
    // what leads to the commit. The nullopt means the handler itself gives no data.
    return std::unexpected(mcp::ToolError{mcp::kInvalidParams, "plan enrollment failed: busy", std::nullopt, true});
  };
  // The row is made by hand, with its other fields left at their empty defaults. No printed
  // handler is set, so the call goes to the failing one.
  mcp::ToolTableRow row{};
  row.name = "kavel_new";
  row.op = "new";
  row.handler = failing;
  std::vector<std::string> committed;
  mcp::RegistrationOptions options;
  // Stands in for the server's commit step: it records the repository and tool it was called with
  // and returns a publish state that the answer must pass on.
  options.commit_partial_write = [&](const std::filesystem::path& repository, std::string_view tool) {
    committed.push_back(repository.string() + " " + std::string(tool));
    return Json{{"state", "queued"}};
  };
  auto answer = mcp::invoke_tool(row, workspace.root(), Json::object(), options);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "plan enrollment failed: busy");
  // The handler gave no data, so both members were added on the way out: kept because of the mark
  // on the error, and publish from what the callback returned.
  EXPECT_EQ(answer.error().data, parse(R"({"kept":true,"publish":{"state":"queued"}})"));
  // Comparing the whole vector also proves that the commit ran exactly once. The path is made
  // canonical because a temporary directory may be reached through a symbolic link.
  EXPECT_EQ(committed, std::vector<std::string>{std::filesystem::canonical(workspace.root()).string() + " kavel_new"});
}

}  // namespace
