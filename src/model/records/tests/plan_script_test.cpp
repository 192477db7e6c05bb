#include "model/records/plan_script.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace model::records::plan_script {
namespace {

// The last line of a rendered report: the record rule's message.
std::string message_of(const core::Result<Plan>& r) {
  if (r) return "ok";
  const std::string& m = r.error().message;
  const auto nl = m.rfind('\n');
  return nl == std::string::npos ? m : m.substr(nl + 1);
}

TEST(PlanScript, ReadsAndRefusesScripts) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"empty action list", "version = 1\naction = []\n", "ok"},
      {"no version", "action = []\n", "missing field `version`"},
      {"no action", "version = 1\n", "missing field `action`"},
      {"neither", "other = 1\n", "missing field `version`"},
      {"workspace plan file", "[[entries]]\nproject_key = \"local\"\nissue_id = \"A\"\n", "missing field `version`"},
      {"version 0", "version = 0\naction = []\n", "ok"},
      {"version 2", "version = 2\naction = []\n", "ok"},
      {"version -1", "version = -1\naction = []\n", "invalid value: integer `-1`, expected u32"},
      {"version past u32", "version = 4294967296\naction = []\n", "invalid value: integer `4294967296`, expected u32"},
      {"version as text", "version = \"1\"\naction = []\n", "invalid type: string \"1\", expected u32"},
      {"single action table", "version = 1\n[action]\ntype = \"move\"\n", "invalid type: map, expected a sequence"},
      {"action as text", "version = 1\naction = \"move\"\n", "invalid type: string \"move\", expected a sequence"},
      {"inline actions", "version = 1\naction = [{type = \"move\", to = \"a\"}, {type = \"keep-doc\", to = \"b\"}]\n",
       "ok"},
      {"Type in capitals", "version = 1\n[[action]]\nType = \"move\"\n", "missing field `type`"},
      {"kind in capitals read unchanged", "version = 1\n[[action]]\ntype = \"Move\"\n", "ok"},
      {"to not text", "version = 1\n[[action]]\ntype = \"move\"\nto = 1\n", "invalid type: integer `1`, expected a string"},
      {"action as empty array", "version = 1\naction = [[]]\n",
       "invalid length 0, expected struct PlanAction with 3 elements"},
      {"action as text element", "version = 1\naction = [\"move\"]\n",
       "invalid type: string \"move\", expected struct PlanAction"},
      {"action as date-time", "version = 1\naction = [1979-05-27]\n", "missing field `type`"},
      {"match ids not a list", "version = 1\n[[action]]\ntype = \"move\"\n[action.match]\nids = \"A\"\n",
       "invalid type: string \"A\", expected a sequence"},
      {"match id not text", "version = 1\n[[action]]\ntype = \"move\"\n[action.match]\nids = [1]\n",
       "invalid type: integer `1`, expected a string"},
      {"match array with text first", "version = 1\naction = [[\"move\", \"a\", [\"x\"]]]\n",
       "invalid type: string \"x\", expected a sequence"},
      {"match as text", "version = 1\naction = [[\"move\", \"a\", \"x\"]]\n",
       "invalid type: string \"x\", expected struct PlanMatch"},
      {"duplicate key", "version = 1\nversion = 2\naction = []\n", "duplicate key `version` in document root"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(deserialize_plan_script(c.text)), c.expected) << c.name;
}

TEST(PlanScript, ErrorsArePositionedReports) {
  auto r = deserialize_plan_script("version = 1\n[[action]]\ntype = \"move\"\nto = 7\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "TOML parse error at line 4, column 6\n  |\n4 | to = 7\n  |      ^\ninvalid type: integer `7`, expected a string");
}

TEST(PlanScript, SelectorShapes) {
  auto no_match = deserialize_plan_script("version = 1\naction = [[\"keep-doc\", \"roadmap\"]]\n");
  ASSERT_TRUE(no_match);
  EXPECT_FALSE(no_match->action.at(0).match);
  EXPECT_EQ(no_match->action.at(0).to, "roadmap");

  auto empty_match = deserialize_plan_script("version = 1\n[[action]]\ntype = \"move\"\nmatch = {}\n");
  ASSERT_TRUE(empty_match);
  ASSERT_TRUE(empty_match->action.at(0).match);
  EXPECT_EQ(*empty_match->action.at(0).match, PlanMatch{});
  EXPECT_FALSE(empty_match->action.at(0).to);

  auto array_match = deserialize_plan_script("version = 1\naction = [[\"move\", \"a\", [], [\"x\", \"y\"], 1]]\n");
  ASSERT_TRUE(array_match) << array_match.error().message;
  EXPECT_EQ(*array_match->action.at(0).match, PlanMatch{});

  auto date_match = deserialize_plan_script("version = 1\naction = [[\"move\", \"a\", 1979-05-27]]\n");
  ASSERT_TRUE(date_match) << date_match.error().message;
  EXPECT_EQ(*date_match->action.at(0).match, PlanMatch{});
}

TEST(PlanScript, GeneratedScriptGoldenTextAndRoundTrip) {
  Plan plan;
  PlanMatch two_statuses;
  two_statuses.doc = "issues-active.md";
  two_statuses.statuses = {"active", "backlog"};
  PlanMatch by_id;
  by_id.ids = {"FIX-01"};
  by_id.text = "";
  plan.action = {{"keep-doc", "issues-active.md", two_statuses}, {"move", "roadmap.md", by_id}, {"move", {}, {}}};
  const std::string text = serialize_plan_script(plan);
  EXPECT_EQ(text,
            "version = 1\n"
            "\n[[action]]\ntype = \"keep-doc\"\nto = \"issues-active.md\"\n"
            "\n[action.match]\nids = []\ndoc = \"issues-active.md\"\nstatuses = [\n    \"active\",\n    \"backlog\",\n]\n"
            "labels_all = []\nlabels_any = []\n"
            "\n[[action]]\ntype = \"move\"\nto = \"roadmap.md\"\n"
            "\n[action.match]\nids = [\"FIX-01\"]\nstatuses = []\nlabels_all = []\nlabels_any = []\ntext = \"\"\n"
            "\n[[action]]\ntype = \"move\"\n");
  auto back = deserialize_plan_script(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, plan);
  EXPECT_EQ(serialize_plan_script(*back), text);
  EXPECT_EQ(serialize_plan_script(Plan{}), "version = 1\naction = []\n");
}

TEST(PlanScript, ExportPathsAndTargets) {
  struct Case {
    const char* to;
    std::string normalized;
    std::string checked;
  };
  const Case cases[] = {
      {"  archive\\old  ", "archive/old.md", "archive/old.md"},
      {"", "issues-active.md", "issues-active.md"},
      {"   ", "issues-active.md", "issues-active.md"},
      {"roadmap.md", "roadmap.md", "roadmap.md"},
      {"notes.MD", "notes.MD.md", "notes.MD.md"},
      {"../outside", "../outside.md", "Plan target '../outside' must be a relative path inside the issues folder."},
      {"a/../../b", "a/../../b.md", "Plan target 'a/../../b' must be a relative path inside the issues folder."},
      {"/etc/cron.d/x", "/etc/cron.d/x.md", "Plan target '/etc/cron.d/x' must be a relative path inside the issues folder."},
      {"\\\\server\\share", "//server/share.md",
       "Plan target '\\\\server\\share' must be a relative path inside the issues folder."},
      {"C:\\x", "C:/x.md", "Plan target 'C:\\x' must be a relative path inside the issues folder."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_export_path(c.to), c.normalized) << c.to;
    auto r = checked_export_path(c.to);
    EXPECT_EQ(r ? *r : r.error().message, c.checked) << c.to;
  }
}

TEST(PlanScript, StatusWords) {
  struct Case {
    const char* word;
    StatusClass expected;
  };
  const Case cases[] = {{"done", StatusClass::Done},           {" DoNe ", StatusClass::Done},
                        {"descoped", StatusClass::Done},       {"superseded", StatusClass::Declined},
                        {"declined", StatusClass::Declined},   {"Backlog", StatusClass::Backlog},
                        {"open", StatusClass::Active},         {"", StatusClass::Active}};
  for (const auto& c : cases) EXPECT_EQ(status_word_class(c.word), c.expected) << c.word;
}

TEST(PlanScript, SelectorConditions) {
  MatchSubject issue;
  issue.id = "FIX-01";
  issue.title = "Crash on Save";
  issue.description = "d";
  issue.document = "archive\\old";
  issue.status = StatusClass::Declined;
  issue.labels = {"UI", "perf"};
  issue.files = {"src/Save.cpp"};
  MatchSubject bare = issue;
  bare.labels.clear();

  struct Case {
    const char* name;
    PlanMatch match;
    bool issue_selected;
    bool bare_selected;
  };
  auto m = [](auto&& set) {
    PlanMatch p;
    set(p);
    return p;
  };
  const Case cases[] = {
      {"empty selector selects all", PlanMatch{}, true, true},
      {"id listed", m([](PlanMatch& p) { p.ids = {"FIX-02", "FIX-01"}; }), true, true},
      {"id differs in case", m([](PlanMatch& p) { p.ids = {"fix-01"}; }), false, false},
      {"doc without .md and slash", m([](PlanMatch& p) { p.doc = " archive/old.md "; }), true, true},
      {"other doc", m([](PlanMatch& p) { p.doc = "archive"; }), false, false},
      {"superseded names declined", m([](PlanMatch& p) { p.statuses = {"open", "superseded"}; }), true, true},
      {"done does not", m([](PlanMatch& p) { p.statuses = {"done"}; }), false, false},
      {"labels_all ignoring case", m([](PlanMatch& p) { p.labels_all = {"ui", "PERF"}; }), true, false},
      {"labels_all missing one", m([](PlanMatch& p) { p.labels_all = {"ui", "docs"}; }), false, false},
      {"labels_any", m([](PlanMatch& p) { p.labels_any = {"docs", "Ui"}; }), true, false},
      {"text in title", m([](PlanMatch& p) { p.text = "ON SAVE"; }), true, true},
      {"empty text", m([](PlanMatch& p) { p.text = ""; }), true, true},
      {"text in a file path", m([](PlanMatch& p) { p.text = "SRC/"; }), true, true},
      // File paths and labels are not lower-cased: only the text is.
      {"file path compared as written", m([](PlanMatch& p) { p.text = "Save.cpp"; }), false, false},
      {"text nowhere", m([](PlanMatch& p) { p.text = "network"; }), false, false},
      {"all conditions at once",
       m([](PlanMatch& p) {
         p.ids = {"FIX-01"};
         p.statuses = {"declined"};
         p.labels_any = {"perf"};
         p.text = "crash";
       }),
       true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_match_selects(c.match, issue), c.issue_selected) << c.name;
    EXPECT_EQ(plan_match_selects(c.match, bare), c.bare_selected) << c.name;
  }
}

MatchSubject issue_in(std::string id, std::string document, StatusClass status) {
  MatchSubject s;
  s.id = std::move(id);
  s.document = std::move(document);
  s.status = status;
  return s;
}

TEST(PlanScript, GeneratedArchiveScript) {
  using S = StatusClass;
  EXPECT_EQ(serialize_plan_script(generate_archive_plan({})), "version = 1\naction = []\n");
  const std::vector<MatchSubject> issues{
      issue_in("A-01", "workbench.md", S::Done),   issue_in("A-02", "workbench.md", S::Done),
      issue_in("A-03", "workbench.md", S::Active), issue_in("A-04", "workbench.md", S::Done),
      issue_in("B-01", "2024", S::Done),           issue_in("C-01", "roadmap.md", S::Backlog),
      issue_in("D-01", "archive/x.md", S::Done),
  };
  const std::string text = serialize_plan_script(generate_archive_plan(issues));
  EXPECT_EQ(text,
            "version = 1\n"
            "\n[[action]]\ntype = \"archive-doc\"\nto = \"archive/2024.md\"\n"
            "\n[action.match]\nids = []\ndoc = \"2024\"\nstatuses = []\nlabels_all = []\nlabels_any = []\n"
            "\n[[action]]\ntype = \"archive-doc\"\nto = \"archive/x.md\"\n"
            "\n[action.match]\nids = []\ndoc = \"archive/x.md\"\nstatuses = []\nlabels_all = []\nlabels_any = []\n"
            "\n[[action]]\ntype = \"move\"\nto = \"archive/workbench.md\"\n"
            "\n[action.match]\nids = []\ndoc = \"workbench.md\"\nstatuses = [\"done\"]\nlabels_all = []\n"
            "labels_any = []\n");
  auto back = deserialize_plan_script(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, generate_archive_plan(issues));
}

TEST(PlanScript, GeneratedRebalanceScript) {
  using S = StatusClass;
  const std::vector<MatchSubject> issues{
      issue_in("A-01", "archive/old.md", S::Backlog), issue_in("A-02", "ARCHIVE.md", S::Active),
      issue_in("A-03", "archive/old.md", S::Done),    issue_in("A-04", "Archive/old.md", S::Declined),
      issue_in("B-01", "workbench.md", S::Active),    issue_in("B-02", "workbench.md", S::Backlog),
      issue_in("C-01", "notes.md", S::Done),
  };
  const Plan plan = generate_rebalance_plan(issues);
  std::vector<std::string> summary;
  for (const auto& a : plan.action) {
    std::string line = a.type + " " + a.to.value_or("-");
    if (!a.match->ids.empty()) line += " ids=" + a.match->ids.front();
    if (a.match->doc) line += " doc=" + *a.match->doc;
    summary.push_back(line);
  }
  EXPECT_EQ(summary, (std::vector<std::string>{"keep-doc Archive/old.md doc=Archive/old.md",
                                               "keep-doc workbench.md doc=workbench.md", "move roadmap.md ids=A-01",
                                               "move workbench.md ids=A-02"}));
  EXPECT_EQ(plan.action.front().match->statuses, (std::vector<std::string>{"active", "backlog"}));
}

}  // namespace
}  // namespace model::records::plan_script
