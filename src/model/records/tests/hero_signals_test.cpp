/*
 * Checks how activity signals are read from TOML, written as text, tree and JSON, and pruned when
 * a new one is recorded. Reading and writing treat times as plain text and keep repeated
 * operations, so a malformed time survives a round trip. Times gain meaning in the active filter
 * and in add_hero_signal, which drop expired or unreadable entries against a given now. The
 * current time is passed in, which keeps the results fixed.
 */
#include "model/records/hero_signals.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace model::records {
namespace {

using testing::outcome;
using testing::read_as;
using toml::Path;

// The inside of an inline table without its braces, so a case can place it alone or among other
// signals in a list.
constexpr const char* kSignal =
    "operation_id = \"op-1\", kind = \"running_checks\", source = \"agent\", recorded_at = \"2025-01-01T00:00:00Z\", "
    "expires_at = \"2025-01-01T00:05:00Z\"";

// Signals appear both as tables and as five-element arrays. All five values are required: leaving
// out the expiry fails by name in a table and by length in an array.
TEST(HeroSignals, ReadsAndRefusesOnBothPaths) {
  struct Case {
    const char* name;
    std::string text;
    std::string document;
    std::string value_tree;
  };
  // The shared tail of the message for an unknown kind. It fixes the order in which the accepted
  // words are listed.
  const std::string kinds = "expected one of `working`, `running_checks`, `preparing_resolution`, "
                            "`waiting_on_tool`, `handoff_ready`";
  // The readers part ways in two rows: a sixth array value and a bare date-time. In the last row
  // two good signals surround one that has just an operation_id, and the registry is refused as a
  // whole, naming kind as the first key it lacks.
  const Case cases[] = {
      {"no entries", "h = {}", "ok", "ok"},
      {"empty entries", "h = {entries = []}", "ok", "ok"},
      {"empty array", "h = []", "ok", "ok"},
      {"one signal", std::string("h = {entries = [{") + kSignal + "}]}", "ok", "ok"},
      {"no expiry",
       "h = {entries = [{operation_id = \"o\", kind = \"working\", source = \"s\", recorded_at = \"t\"}]}",
       "missing field `expires_at` in entries", "missing field `expires_at` in entries"},
      {"kind with capital", "h = {entries = [[\"o\", \"Working\", \"s\", \"t\", \"e\"]]}",
       "unknown variant `Working`, " + kinds + " in entries", "unknown variant `Working`, " + kinds + " in entries"},
      {"kind with hyphen", "h = {entries = [[\"o\", \"running-checks\", \"s\", \"t\", \"e\"]]}",
       "unknown variant `running-checks`, " + kinds + " in entries",
       "unknown variant `running-checks`, " + kinds + " in entries"},
      {"kind as table", "h = {entries = [[\"o\", {waiting_on_tool = {}}, \"s\", \"t\", \"e\"]]}", "ok", "ok"},
      {"four values", "h = {entries = [[\"o\", \"working\", \"s\", \"t\"]]}",
       "invalid length 4, expected struct HomeHeroActivitySignalRecord with 5 elements in entries",
       "invalid length 4, expected struct HomeHeroActivitySignalRecord with 5 elements in entries"},
      {"six values", "h = {entries = [[\"o\", \"working\", \"s\", \"t\", \"e\", \"x\"]]}", "ok",
       "invalid length 6, expected fewer elements in array in entries"},
      {"date-time time", "h = {entries = [[\"o\", \"working\", \"s\", 2025-01-01T00:00:00Z, \"e\"]]}",
       "invalid type: map, expected a string in entries", "ok"},
      {"one bad signal spoils all",
       std::string("h = {entries = [{") + kSignal + "}, {operation_id = \"o\"}, {" + kSignal + "}]}",
       "missing field `kind` in entries", "missing field `kind` in entries"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_as<HomeHeroActivityRegistry>(c.text, Path::Document, "h")), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<HomeHeroActivityRegistry>(c.text, Path::ValueTree, "h")), c.value_tree) << c.name;
  }
}

TEST(HeroSignals, TextTreeAndJsonForms) {
  // Chosen to show what is not checked on the way through: an empty source, a time that cannot be
  // parsed, and one operation_id used twice.
  const HomeHeroActivityRegistry reg{{{"op-1", HomeHeroActivitySignalKind::PreparingResolution, "", "bad time", "e"},
                                      {"op-1", HomeHeroActivitySignalKind::HandoffReady, "host", "t", "e"}}};
  const std::string text = toml::to_toml(reg, toml::Layout::Compact);
  EXPECT_EQ(text,
            "[[entries]]\noperation_id = \"op-1\"\nkind = \"preparing_resolution\"\nsource = \"\"\n"
            "recorded_at = \"bad time\"\nexpires_at = \"e\"\n\n[[entries]]\noperation_id = \"op-1\"\n"
            "kind = \"handoff_ready\"\nsource = \"host\"\nrecorded_at = \"t\"\nexpires_at = \"e\"\n");
  testing::expect_text_round_trip<HomeHeroActivityRegistry>(text, toml::Layout::Compact);
  const toml::Value tree = toml::to_tree(reg);
  // The tree sorts keys inside each signal, so expires_at leads here although it comes last in the
  // text form.
  std::vector<std::string> keys;
  for (const auto& e : tree.entries.front().value.items.front().entries) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"expires_at", "kind", "operation_id", "recorded_at", "source"}));
  auto from_tree = toml::from_value<HomeHeroActivityRegistry>(tree, Path::ValueTree);
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, reg);
  EXPECT_TRUE(toml::to_value(HomeHeroActivityRegistry{}).entries.empty());

  EXPECT_EQ(core::to_compact_json(hero_signal_to_json(reg.entries.front())),
            "{\"expires_at\":\"e\",\"kind\":\"preparing_resolution\",\"operation_id\":\"op-1\","
            "\"recorded_at\":\"bad time\",\"source\":\"\"}");
}

// Time is fixed at 12:00. Of the five signals, "old" expires exactly then and "junk" has an expiry
// that does not parse, so three remain active. The spaces around the expiry of op-a do not make it
// invalid.
TEST(HeroSignals, RecordingDropsExpiredAndRepeatedOperations) {
  const auto now = core::parse_rfc3339("2025-01-01T12:00:00Z").value();
  using K = HomeHeroActivitySignalKind;
  HomeHeroActivityRegistry reg{{
      {"op-b", K::Working, "s", "2025-01-01T11:59:00Z", "2025-01-01T12:04:00Z"},
      {"op-a", K::Working, "s", "2025-01-01T11:58:00Z", " 2025-01-01T12:03:00Z "},
      {"old", K::Working, "s", "2025-01-01T11:00:00Z", "2025-01-01T12:00:00Z"},  // not strictly later
      {"junk", K::Working, "s", "2025-01-01T11:00:00Z", "soon"},
      {"op-c", K::RunningChecks, "s", "2025-01-01T11:57:00Z", "2025-01-01T12:10:00Z"},
  }};
  EXPECT_EQ(active_hero_signals(reg, now).size(), 3u);
  // The new op-c signal replaces the earlier one with the same operation_id, even though its
  // expiry of 12:05 is sooner than the old 12:10.
  add_hero_signal(reg, {"op-c", K::HandoffReady, "s", "2025-01-01T11:59:00Z", "2025-01-01T12:05:00Z"}, now);
  std::vector<std::string> order;
  // Characters 14 and 15 of the timestamp are the minutes, so 11:58 becomes "op-a@58". The labels
  // show the entries ordered by recorded time, with op-a ahead of op-b although it was listed
  // second.
  for (const auto& s : reg.entries) order.push_back(s.operation_id + "@" + s.recorded_at.substr(14, 2));
  EXPECT_EQ(order, (std::vector<std::string>{"op-a@58", "op-b@59", "op-c@59"}));
  // The kind proves that the op-c left in the list is the new signal and not the old one.
  EXPECT_EQ(reg.entries.back().kind, K::HandoffReady);
}

}  // namespace
}  // namespace model::records
