// The call frame: argument readers and their refusal texts, the did-you-mean
// search, op dispatch, the shared error builders and the issue projection.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "mcp/errors.hpp"
#include "mcp/frame.hpp"
#include "mcp/projection.hpp"
#include "mcp/tool_table.hpp"
#include "support.hpp"

namespace {

using core::Json;
using mcp::ToolError;

using mcp_test::parse;

// Hands back the refusal text and checks on the way that the code is invalid-params and that no
// data is attached. After a result that unexpectedly succeeded it returns a placeholder instead of
// reading an error that is not there, so the caller's text comparison fails as well. The checks
// are EXPECT because gtest's ASSERT macros only work in functions returning void.
std::string error_of(const auto& result) {
  EXPECT_FALSE(result.has_value());
  if (result.has_value()) return "<no error>";
  EXPECT_EQ(result.error().code, mcp::kInvalidParams);
  EXPECT_FALSE(result.error().data.has_value());
  return result.error().message;
}

TEST(MissingFieldError, MessagesAndSuggestions) {
  struct Case {
    const char* arguments;
    const char* key;
    const char* message;
  };
  // Received keys are listed in byte order, so Alpha comes before beta, and arguments that are not
  // an object count as having no keys. The near-miss limit grows with the length of the key:
  // 'titl' is one edit from 'title' and is suggested, 'titel' is two edits away and is not, yet
  // 'descriptoin' is also two edits from the longer 'description' and is. A prefixed key such as
  // kavel_title wins over the near spelling Titles, and of the equally near 'tile' and 'titl' the
  // first in order wins.
  const Case cases[] = {
      {"{}", "title", "missing required field 'title' (received keys: none)"},
      {"[1,2]", "title", "missing required field 'title' (received keys: none)"},
      {"null", "title", "missing required field 'title' (received keys: none)"},
      {R"({"Title":"x"})", "title", "missing required field 'title' (received keys: Title); did you mean 'Title'?"},
      {R"({"title":5})", "title", "missing required field 'title' (received keys: title); did you mean 'title'?"},
      {R"({"zeta":1,"Alpha":1,"beta":1})", "id", "missing required field 'id' (received keys: Alpha, beta, zeta)"},
      {R"({"kavel_title":"x"})", "title",
       "missing required field 'title' (received keys: kavel_title); did you mean 'kavel_title'?"},
      {R"({"issue.title":"x"})", "title",
       "missing required field 'title' (received keys: issue.title); did you mean 'issue.title'?"},
      {R"({"spec:title":"x"})", "title",
       "missing required field 'title' (received keys: spec:title); did you mean 'spec:title'?"},
      {R"({"a/title":"x"})", "title", "missing required field 'title' (received keys: a/title); did you mean 'a/title'?"},
      {R"({"/title":"x"})", "title", "missing required field 'title' (received keys: /title); did you mean '/title'?"},
      {R"({"new_title":"x"})", "title",
       "missing required field 'title' (received keys: new_title); did you mean 'new_title'?"},
      {R"({"my_new_title":"x"})", "title", "missing required field 'title' (received keys: my_new_title)"},
      {R"({"titl":"x"})", "title", "missing required field 'title' (received keys: titl); did you mean 'titl'?"},
      {R"({"titel":"x"})", "title", "missing required field 'title' (received keys: titel)"},
      {R"({"descriptoin":"x"})", "description",
       "missing required field 'description' (received keys: descriptoin); did you mean 'descriptoin'?"},
      {R"({"titl":"x","tile":"y"})", "title",
       "missing required field 'title' (received keys: tile, titl); did you mean 'tile'?"},
      {R"({"Titles":"x","kavel_title":"y"})", "title",
       "missing required field 'title' (received keys: Titles, kavel_title); did you mean 'kavel_title'?"},
      {R"({"KAVEL_TITLE":"x"})", "title",
       "missing required field 'title' (received keys: KAVEL_TITLE); did you mean 'KAVEL_TITLE'?"},
      // Distance over scalar values: one accented letter is one edit.
      {R"({"tïtle":"x"})", "title", "missing required field 'title' (received keys: tïtle); did you mean 'tïtle'?"},
  };
  for (const auto& c : cases) {
    ToolError error = mcp::missing_field_error(parse(c.arguments), c.key);
    EXPECT_EQ(error.message, c.message) << c.arguments;
    // The number is JSON-RPC's code for invalid params, written out here so that a changed
    // constant would fail the test.
    EXPECT_EQ(error.code, -32602);
    EXPECT_FALSE(error.data);
  }
  // The optional hint goes between the field name and the list of received keys.
  EXPECT_EQ(mcp::missing_field_error(parse(R"({"file":[]})"), "files", " (use [] to assert none)").message,
            "missing required field 'files' (use [] to assert none) (received keys: file); did you mean 'file'?");
}

TEST(StringReaders, RequiredOptionalAndLists) {
  Json args = parse(R"({"title":"  Fix it ","blank":"   ","nbsp":" \u00a0","n":5,"list":["a",1,"",null]})");
  // The required reader tests for blankness but returns the text untrimmed, unlike the optional
  // reader below, which gives "Fix it" for the same value.
  EXPECT_EQ(*mcp::required_string_arg(args, "title"), "  Fix it ");
  EXPECT_EQ(error_of(mcp::required_string_arg(args, "blank")), "field 'blank' must not be empty");
  EXPECT_EQ(error_of(mcp::required_string_arg(args, "nbsp")), "field 'nbsp' must not be empty");
  // A value of the wrong type is reported as a missing field, and since the key itself is among
  // the received ones, the suggestion names the same key.
  EXPECT_EQ(error_of(mcp::required_string_arg(args, "n")),
            "missing required field 'n' (received keys: blank, list, n, nbsp, title); did you mean 'n'?");

  // For an optional string, blank, wrong type and absent all come out as nullopt, so a caller
  // cannot tell these apart.
  EXPECT_EQ(mcp::optional_string_arg(args, "title"), "Fix it");
  EXPECT_EQ(mcp::optional_string_arg(args, "blank"), std::nullopt);
  EXPECT_EQ(mcp::optional_string_arg(args, "n"), std::nullopt);
  EXPECT_EQ(mcp::optional_string_arg(args, "absent"), std::nullopt);

  // The lenient list reader skips the number and the null but keeps the empty string. A value that
  // is no array, or arguments that are no object, give nullopt rather than an empty list.
  EXPECT_EQ(mcp::string_list_arg(args, "list"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(mcp::string_list_arg(args, "title"), std::nullopt);
  EXPECT_EQ(mcp::string_list_arg(parse("[]"), "list"), std::nullopt);
}

// The required list is strict where string_list_arg is lenient: one element that is not a string
// refuses the whole list. An empty array is a valid answer and is accepted, and a null value is a
// type error, not a missing field. A null `error` in a row marks input that must be accepted.
TEST(RequiredListArg, Table) {
  struct Case {
    const char* arguments;
    std::vector<std::string> items;
    const char* error;
  };
  const Case cases[] = {
      {R"({"files":[]})", {}, nullptr},
      {R"({"files":[" a ",""]})", {" a ", ""}, nullptr},
      {R"({})", {}, "missing required field 'files' (use [] to assert none) (received keys: none)"},
      {R"({"file":["x"]})", {},
       "missing required field 'files' (use [] to assert none) (received keys: file); did you mean 'file'?"},
      {R"({"files":null})", {}, "'files' must be an array"},
      {R"({"files":"a.cpp"})", {}, "'files' must be an array"},
      {R"({"files":["a",2]})", {}, "'files' must be strings"},
  };
  for (const auto& c : cases) {
    auto result = mcp::required_list_arg(parse(c.arguments), "files");
    if (c.error == nullptr) {
      // ASSERT stops the test here on a refusal, because the next line dereferences the result.
      ASSERT_TRUE(result) << c.arguments;
      EXPECT_EQ(*result, c.items);
    } else {
      EXPECT_EQ(error_of(result), c.error) << c.arguments;
    }
  }
}

TEST(TtlSecsArg, Table) {
  // The star unwraps the expected result; what remains is an optional, and nullopt there means the
  // field was absent, which is not an error.
  EXPECT_EQ(*mcp::ttl_secs_arg(parse("{}")), std::nullopt);
  EXPECT_EQ(*mcp::ttl_secs_arg(parse(R"({"ttl_secs":0})")), 0u);
  EXPECT_EQ(*mcp::ttl_secs_arg(parse(R"({"ttl_secs":3601})")), 3601u);
  // This is 2^64 - 1, the largest unsigned 64-bit value, which would be lost if the reader went
  // through a signed integer or a double.
  EXPECT_EQ(*mcp::ttl_secs_arg(parse(R"({"ttl_secs":18446744073709551615})")), 18446744073709551615ull);
  // The JSON type decides, not the numeric value: 300.0 is refused although it is whole, and an
  // explicit null is refused although an absent field is fine.
  for (const char* bad : {R"({"ttl_secs":1.5})", R"({"ttl_secs":300.0})", R"({"ttl_secs":-1})",
                          R"({"ttl_secs":"300"})", R"({"ttl_secs":null})", R"({"ttl_secs":true})"})
    EXPECT_EQ(error_of(mcp::ttl_secs_arg(parse(bad))), "'ttl_secs' must be a positive integer") << bad;
}

TEST(CandidateArg, CommitFirstThenTree) {
  EXPECT_EQ(*mcp::candidate_arg(parse(R"({"commit":"c1","tree":"t1"})")), (mcp::CandidateArg{"c1", "t1"}));
  // The key 'tree' is too far from 'commit' to be suggested, so the text ends after the received
  // keys.
  EXPECT_EQ(error_of(mcp::candidate_arg(parse(R"({"tree":"t1"})"))),
            "missing required field 'commit' (received keys: tree)");
  EXPECT_EQ(error_of(mcp::candidate_arg(parse(R"({"commit":"c1","tree":" "})"))), "field 'tree' must not be empty");
}

TEST(ArgumentObjectCheck, Table) {
  // The check covers unknown keys only. An object with just path and repo passes although key and
  // label are absent, so required fields need their own readers. Names are compared with case, and
  // the unsupported ones are listed in sorted order, not in the order sent.
  constexpr std::array<std::string_view, 4> link{"path", "key", "label", "repo"};
  EXPECT_TRUE(mcp::argument_object_check(parse("{}"), {}));
  EXPECT_EQ(error_of(mcp::argument_object_check(parse(R"({"x":1})"), {})), "unsupported field(s): x");
  EXPECT_TRUE(mcp::argument_object_check(parse(R"({"path":"p","repo":"r"})"), link));
  EXPECT_EQ(error_of(mcp::argument_object_check(parse(R"({"zeta":1,"path":"p","alpha":2})"), link)),
            "unsupported field(s): alpha, zeta");
  EXPECT_EQ(error_of(mcp::argument_object_check(parse(R"({"Path":"p"})"), link)), "unsupported field(s): Path");
  // Input that is not an object gets its own text, so it is never described in terms of
  // unsupported fields.
  for (const char* not_object : {"null", "[]", R"("text")", "3"})
    EXPECT_EQ(error_of(mcp::argument_object_check(parse(not_object), link)), "arguments must be an object");
}

// What the last op handler of the probe table was given.
Json g_seen_arguments;
// Both variables are overwritten by every probe call, so a test has to read them before it
// dispatches again.
std::string g_seen_op;

mcp::ToolResult probe_handler(const mcp::ToolCall& call) {
  g_seen_arguments = call.arguments;
  // The op is copied into an owning string, so the value read after the dispatch does not depend
  // on the lifetime of the call.
  g_seen_op = std::string(call.op);
  return Json{{"ok", true}};
}

TEST(DispatchToolOp, RefusalsAndHandOff) {
  constexpr std::array probe{mcp::ToolOpEntry{"use", probe_handler}, mcp::ToolOpEntry{"show", probe_handler}};
  // The call starts with an empty op. The "use" that the handler reports can therefore only have
  // been filled in by the dispatcher, from the arguments.
  mcp::ToolCall call{"/repo", parse(R"({"op":"use","name":"x"})"), "kavel_plan", {}, nullptr};
  auto answer = mcp::dispatch_tool_op("kavel_plan", probe, call);
  ASSERT_TRUE(answer);
  // The dispatcher takes `op` out of the arguments before the handler sees them. Otherwise a
  // handler's own check for unsupported fields or its list of received keys would have to deal
  // with it.
  EXPECT_EQ(g_seen_arguments, parse(R"({"name":"x"})"));
  EXPECT_EQ(g_seen_op, "use");
  // A failed lookup inside the op handler never lists `op`.
  EXPECT_EQ(mcp::missing_field_error(g_seen_arguments, "ref").message,
            "missing required field 'ref' (received keys: name)");

  call.arguments = parse(R"({"op":"show"})");
  ASSERT_TRUE(mcp::dispatch_tool_op("kavel_plan", probe, call));
  // With `op` as the sole key, an empty object is left over, not null, so handlers can still treat
  // the arguments as an object.
  EXPECT_EQ(g_seen_arguments, Json::object());

  struct Case {
    std::string_view label;
    std::span<const mcp::ToolOpEntry> table;
    const char* arguments;
    const char* message;
  };
  // Ops match exactly, so neither 'NEXT' nor ' preview' is folded to a known op. An absent op, an
  // op that is not a string and arguments that are no object share the "requires" text. The
  // expected texts spell out the op tables in full, so adding, renaming or reordering an op in a
  // table listed here means changing its row too.
  const Case cases[] = {
      {"kavel_plan", mcp::plan_op_table(), R"({"op":"NEXT"})",
       "kavel_plan: unknown op 'NEXT'; expected one of "
       "next/show/list/use/set/add/move/remove/clear/populate/new/rename/deactivate/archive/delete/drop/milestone"},
      {"project", mcp::project_op_table(), "{}", "project requires an `op` field"},
      {"verification", mcp::verification_op_table(), R"({"op":1})", "verification requires an `op` field"},
      {"verification", mcp::verification_op_table(), R"({"op":"Configure","id":"X"})",
       "verification: unknown op 'Configure'; expected one of configure/record/waive"},
      {"kavel_admin", mcp::admin_op_table(), R"({"op":"Doctor"})",
       "kavel_admin: unknown op 'Doctor'; expected one of "
       "inventory/lint/preflight/doctor/takeover/gc/resolve-store"},
      {"kavel_restore", mcp::restore_op_table(), R"({"op":" preview"})",
       "kavel_restore: unknown op ' preview'; expected one of preview/apply"},
      {"kavel_decision", mcp::decision_op_table(), "null", "kavel_decision requires an `op` field"},
      {"kavel_comment", mcp::comment_op_table(), R"("list")", "kavel_comment requires an `op` field"},
  };
  for (const auto& c : cases) {
    // The call's tool name differs from every label, which shows that the refusal takes its prefix
    // from the label passed in.
    mcp::ToolCall refused{"/repo", parse(c.arguments), "tool", {}, nullptr};
    EXPECT_EQ(error_of(mcp::dispatch_tool_op(c.label, c.table, refused)), c.message) << c.arguments;
  }
}

TEST(NotDelivered, NamesTheRowAndTheOp) {
  mcp::ToolCall show{"/repo", Json::object(), "kavel_show", {}, nullptr};
  ToolError error = mcp::not_delivered_error(show);
  // The code lies in the range JSON-RPC leaves to servers for their own errors, which lets a
  // client tell this answer from refused arguments.
  EXPECT_EQ(error.code, -32001);
  EXPECT_EQ(error.message,
            "Tool 'kavel_show' is registered (capability 'show', core fn model::issue_view); its handler is "
            "delivered by MCP-05.");
  // The arguments are empty, so the op in the text comes from the call's op member. With that
  // member empty, as in the call above, the op part is left out.
  mcp::ToolCall plan{"/repo", Json::object(), "kavel_plan", "next", nullptr};
  EXPECT_EQ(mcp::not_delivered_error(plan).message,
            "Tool 'kavel_plan' op 'next' is registered (capability 'plan', core fn model::plan_* (op-dispatched)); "
            "its handler is delivered by MCP-57.");
}

TEST(ErrorBuilders, ValidationFailureCarriesEveryViolation) {
  // The first violation carries all three numbers, with 301 - 300 = 1 as the overage; the second
  // has none, to show how absent numbers are written.
  std::vector<mcp::FieldViolation> violations{
      {"title", "title is 301 chars; limit is 300 (over by 1). Trim it and retry.", 301, 300, 1},
      {"contract", "contract needs work", std::nullopt, std::nullopt, std::nullopt},
  };
  ToolError error = mcp::validation_failed_error(violations);
  EXPECT_EQ(error.code, -32602);
  EXPECT_EQ(error.message,
            "validation failed with 2 violation(s):\n- title is 301 chars; limit is 300 (over by 1). Trim it and "
            "retry.\n- contract needs work");
  ASSERT_TRUE(error.data);
  // Object keys come out in alphabetical order, and an absent number leaves its key out instead of
  // writing null. The data repeats each message beside its field, so a client need not split the
  // combined text.
  EXPECT_EQ(core::to_compact_json(*error.data),
            R"({"kind":"validation_failed","violations":[{"actual":301,"field":"title","limit":300,"message":"title is 301 chars; limit is 300 (over by 1). Trim it and retry.","overage":1},{"field":"contract","message":"contract needs work"}]})");

  // These builders wrap a text or give a fixed one, and unlike the validation error they attach no
  // data.
  const std::pair<ToolError, const char*> plain[] = {
      {mcp::serialize_outcome_error("bad"), "Failed to serialize outcome: bad"},
      {mcp::serialize_hotfix_verdict_error("bad"), "Failed to serialize hotfix verdict: bad"},
      {mcp::serialize_hero_signal_error("bad"), "Failed to serialize Home hero activity signal: bad"},
      {mcp::save_failed_error("disk full"), "save failed: disk full"},
      {mcp::decompose_requires_children_error(),
       "decompose requires at least one of 'children' (new) or 'link' (existing ids)"},
      {mcp::plan_enrollment_error("no plan"), "plan enrollment failed: no plan"},
  };
  for (const auto& [built, message] : plain) {
    EXPECT_EQ(built.code, -32602);
    EXPECT_EQ(built.message, message);
    EXPECT_FALSE(built.data);
  }
}

TEST(DecisionDeleteConfirmation, NamesOnlyToolsThatExist) {
  // Every kavel_* word of the texts must be a registered tool.
  for (std::string_view text : {mcp::kDecisionDeleteConfirmation, mcp::kDecisionDeletePrefer}) {
    // The search resumes one character past the last hit, which is enough because the prefix
    // cannot overlap itself. A text that contains no such word passes this loop without any check.
    for (std::size_t at = text.find("kavel_"); at != std::string_view::npos; at = text.find("kavel_", at + 1)) {
      // The name runs over letters, digits and underscores, so a quote or full stop after it is
      // not taken along. The cast is needed because std::isalnum is undefined for negative char
      // values.
      std::size_t end = at;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
      EXPECT_NE(mcp::find_tool_row(text.substr(at, end - at)), nullptr) << text.substr(at, end - at);
    }
  }
  // The text must also spell out the arguments that confirm a deletion, quotes included.
  EXPECT_NE(std::string_view(mcp::kDecisionDeleteConfirmation).find("op:\"delete\" and confirm:true"),
            std::string_view::npos);
}

TEST(SmallHelpers, GuidanceNoneListsAndRoutine) {
  Json result = Json::object();
  // Guidance accumulates: a second text is joined to the first with a blank line between them. An
  // existing value that is not a string is replaced, and a result that is not an object is left as
  // it was.
  mcp::attach_guidance(result, "first text");
  mcp::attach_guidance(result, "second text");
  EXPECT_EQ(result["guidance"], "first text\n\nsecond text");
  Json numeric = parse(R"({"guidance":3})");
  mcp::attach_guidance(numeric, "text");
  EXPECT_EQ(numeric["guidance"], "text");
  Json array = Json::array();
  mcp::attach_guidance(array, "text");
  EXPECT_EQ(array, Json::array());

  using List = std::vector<std::string>;
  // The word means "empty list" only when it is the sole entry, in any case and without
  // surrounding spaces. Next to a real id it is kept as an ordinary entry, so the caller still
  // sees it.
  EXPECT_EQ(mcp::parse_none_list({"NONE"}), List{});
  EXPECT_EQ(mcp::parse_none_list({"None"}), List{});
  EXPECT_EQ(mcp::parse_none_list({"none", "DEC-1"}), (List{"none", "DEC-1"}));
  EXPECT_EQ(mcp::parse_none_list({" none"}), List{" none"});
  EXPECT_EQ(mcp::parse_none_list({}), List{});

  EXPECT_TRUE(mcp::has_routine_label(List{"ux", "routine"}));
  // Unlike the none word above, the label is matched with its case.
  EXPECT_FALSE(mcp::has_routine_label(List{"Routine"}));
}

TEST(IssueProjection, ShapeFactsAndExportMetadata) {
  struct Case {
    const char* issue;
    const char* projected;
  };
  // An absent or blank source_file falls back to issues-active.md, while any other text is used
  // untrimmed, so " done.md " gives "docs/issues/ done.md "; the member itself does not appear in
  // the output. Shape pairs move from extra_fields to shape_facts under the part after the prefix.
  // The later execution value, reasoning, replaces mechanical, and the scope value 3 is dropped
  // for not being a string. An extra_fields array left empty disappears, one of another type
  // stays, and input that is not an object is unchanged.
  const Case cases[] = {
      {R"({"id":"A-1"})",
       R"({"export_metadata":{"authoritative":false,"document":"issues-active.md","export_path":"docs/issues/issues-active.md","freshness":"unknown"},"id":"A-1"})"},
      {R"({"id":"A-1","source_file":"   "})",
       R"({"export_metadata":{"authoritative":false,"document":"issues-active.md","export_path":"docs/issues/issues-active.md","freshness":"unknown"},"id":"A-1"})"},
      {R"({"source_file":" done.md ","extra_fields":[["kavel:shape:risk","protected"],["kavel:shape:scope",3]]})",
       R"({"export_metadata":{"authoritative":false,"document":" done.md ","export_path":"docs/issues/ done.md ","freshness":"unknown"},"shape_facts":{"risk":"protected"}})"},
      {R"({"extra_fields":[["x","1"],["kavel:shape:execution","mechanical"],["kavel:shape:execution","reasoning"],["kavel:mcp:mutation_id","m"]]})",
       R"({"export_metadata":{"authoritative":false,"document":"issues-active.md","export_path":"docs/issues/issues-active.md","freshness":"unknown"},"extra_fields":[["x","1"],["kavel:mcp:mutation_id","m"]],"shape_facts":{"execution":"reasoning"}})"},
      {R"({"extra_fields":"odd"})",
       R"({"export_metadata":{"authoritative":false,"document":"issues-active.md","export_path":"docs/issues/issues-active.md","freshness":"unknown"},"extra_fields":"odd"})"},
      {"null", "null"},
      {R"([{"source_file":"a.md"}])", R"([{"source_file":"a.md"}])"},
  };
  for (const auto& c : cases) {
    Json issue = parse(c.issue);
    mcp::decorate_issue_projection(issue);
    EXPECT_EQ(core::to_compact_json(issue), c.projected) << c.issue;
  }

  // Neither a different case nor the right value under another field name counts. Once the exact
  // pair is appended the answer is true, even though an earlier pair of the same name does not
  // match.
  std::vector<model::records::ExtraField> fields{{"kavel:shape:acceptance", "Review_needed"}, {"other", "review_needed"}};
  EXPECT_FALSE(mcp::acceptance_is_review_needed(fields));
  fields.push_back({"kavel:shape:acceptance", "review_needed"});
  EXPECT_TRUE(mcp::acceptance_is_review_needed(fields));
  EXPECT_FALSE(mcp::acceptance_is_review_needed({}));
}

// Holds the direct writer to the same bytes as the longer route of serializing, decorating and
// printing. A change to the projection or to the issue's JSON has to be made on both routes, or a
// row here fails.
TEST(IssueProjection, AListedIssueIsPrintedAsItsDecoratedObject) {
  using model::records::WorkspaceIssue;
  using namespace std::string_literals;
  // Each case starts from a fresh issue with just an id and a title, so a row shows exactly what
  // it adds.
  const auto with = [](auto change) {
    WorkspaceIssue issue;
    issue.id = "FIX-01";
    issue.title = "Crash on save";
    change(issue);
    return issue;
  };
  const WorkspaceIssue cases[] = {
      // Every member empty or absent, the document defaulted.
      WorkspaceIssue{},
      with([](WorkspaceIssue& i) { i.source_file = " \xC2\xA0"; }),
      // Texts no plain ASCII writer would keep: quotes, control bytes, a NUL,
      // non-ASCII, invalid UTF-8, JSON punctuation.
      with([](WorkspaceIssue& i) {
        // The spaces after \x7f and \xA9 matter: a hex escape swallows every hex digit that
        // follows, so without the first one the c of "caf" would become part of the escape.
        i.title = "say \"hi\"\\ \b\f\n\r\t \x01\x1f \x7f caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"s;
        // The s suffix keeps the whole literal; as a plain C string it would end at the NUL.
        i.description = "nul\0end {a: [b], c}"s;
        // The byte FF never occurs in UTF-8, and E2 82 is a three-byte sequence without its last
        // byte. Both writers have to treat such bytes alike.
        i.resolution = "bad \xFF and \xE2\x82 cut";
        i.section = "Release Notes";
        i.source_file = "release_notes \xE2\x80\x94 final.md";
        i.files = {"src/a b.cpp", "", "\xC3\xA9t\xC3\xA9.h"};
        i.labels = {"UX", "ux\n"};
        i.links = {"FIX-02"};
        i.depends_on = {"FIX-03", "FIX-04"};
        i.decision_refs = {"D-1"};
        i.status = model::records::IssueStatus::Declined;
      }),
      // Every optional member set, the shape facts among other pairs (the
      // last pair of an axis counts).
      with([](WorkspaceIssue& i) {
        i.status = model::records::IssueStatus::Done;
        i.base_commit = "abc123";
        i.closed_at = "2026-01-02T03:04:05Z";
        i.recorded_at = "2026-01-01T00:00:00Z";
        i.started_at = "2026-01-01T10:00:00Z";
        // The second comment is entirely empty, so empty texts inside a list element are compared
        // too.
        i.comments = {{"ana", "2026-01-01T11:00:00Z", "looks \"fine\"\n"}, {"", "", ""}};
        i.completed_by = "ana";
        i.decomposed_from = "FIX-00";
        i.decomposed_into = {"FIX-05", "FIX-06"};
        // Of the two execution pairs the later one, reasoning, must be the one printed. The pairs
        // x and mutation_id have to stay in extra_fields, the latter with an invalid byte in its
        // value.
        i.extra_fields = {{"kavel:shape:scope", "open"},      {"x", "1"},
                          {"kavel:shape:execution", "mechanical"}, {"kavel:shape:execution", "reasoning"},
                          {"kavel:shape:risk", "protected"},  {"kavel:shape:acceptance", "review_needed"},
                          {"kavel:mcp:mutation_id", "m\xFF"}};
        i.milestone = "M1";
        i.owner_id = "ana";
        // The largest unsigned 64-bit value shows that the epoch is printed in full, not as a
        // negative or rounded number.
        i.ownership_epoch = 18446744073709551615ull;
        // The two transitions differ in which optional members are absent, and the second also has
        // an empty time, so absent and empty are both covered.
        i.ownership_history = {{model::records::OwnershipTransitionKind::Start, "ana", std::nullopt, "ana", 1, "2026-01-01T10:00:00Z",
                                std::nullopt},
                               {model::records::OwnershipTransitionKind::Done, "bo", "ana", std::nullopt, 2, "", "handed \\ on"}};
        i.retire_reason = "duplicate";
        i.superseded_by = "FIX-09";
        i.version_impact = model::records::VersionImpactAssessment{model::records::VersionImpact::Patch, {"a", "a"}};
      }),
      // Only shape pairs: no extra_fields member; only other pairs: no shape_facts.
      with([](WorkspaceIssue& i) { i.extra_fields = {{"kavel:shape:acceptance", "decisive"}}; }),
      with([](WorkspaceIssue& i) {
        // The second key is the shape prefix with no axis name after it, the edge case of the
        // prefix match.
        i.extra_fields = {{"", ""}, {"kavel:shape:", "x"}};
        i.version_impact = model::records::VersionImpactAssessment{};
      }),
  };
  for (const auto& issue : cases) {
    // The expected text is computed, not written out, so this test shows that the two routes
    // agree; the fixed texts of the previous test pin what the decoration itself produces.
    Json expected = model::records::serialize_issue_json(issue).value();
    mcp::decorate_issue_projection(expected);
    // Starting from a filled string shows that the writer appends and leaves earlier output alone,
    // which a caller building a list in one string relies on.
    std::string out = "kept";
    mcp::append_listed_issue_json(out, issue);
    EXPECT_EQ(out, "kept" + core::to_compact_json(expected)) << core::to_compact_json(expected);
  }
}

}  // namespace
