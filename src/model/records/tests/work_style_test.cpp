/*
 * Checks the work-style and scope-enforcement settings from TOML text to the decision they lead
 * to. A small local record with two optional keys stands in for the records that carry them, and
 * is read on the document and value-tree paths and written back. The second test covers the limits
 * chosen for a style, the pass, warn or block result for given counts, and the fallbacks for unset
 * values.
 */
#include "model/records/work_style.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace model::records {
namespace {

using testing::outcome;
using testing::read_as;
using toml::Path;

// The unnamed namespace closes right after this type because the RecordTraits specialisation has
// to sit in a namespace enclosing toml, and it must be seen before the first read or write of
// Settings.
struct Settings {
  std::optional<WorkStyle> work_style;
  std::optional<ScopeEnforcement> scope_enforcement;
  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace
}  // namespace model::records

// The two settings as the store-wide records carry them: optional keys.
template <>
struct toml::RecordTraits<model::records::Settings> {
  using R = model::records::Settings;
  static constexpr std::string_view name = "Settings";
  static const auto& fields() {
    // Built once, on the first call, and then returned by reference. Wrapping both members in
    // defaulted is what lets an empty document read as "ok".
    static const auto f = std::make_tuple(toml::defaulted("work_style", &R::work_style),
                                          toml::defaulted("scope_enforcement", &R::scope_enforcement));
    return f;
  }
};

namespace model::records {
namespace {

TEST(WorkStyle, SettingsReadOnBothPaths) {
  struct Case {
    const char* name;
    const char* text;
    std::string document;
    std::string value_tree;
  };
  // Only the "number" row differs between the paths. Variant names match exactly, so neither
  // "none" nor an empty string means unset; the key has to be left out. The table form needs
  // exactly one entry with an empty payload.
  const Case cases[] = {
      {"unset", "", "ok", "ok"},
      {"both", "work_style = \"generous\"\nscope_enforcement = \"off\"", "ok", "ok"},
      {"table form", "work_style = {balanced = {}}", "ok", "ok"},
      {"capital", "work_style = \"Tight\"",
       "unknown variant `Tight`, expected one of `tight`, `balanced`, `generous` in work_style",
       "unknown variant `Tight`, expected one of `tight`, `balanced`, `generous` in work_style"},
      {"empty name", "work_style = \"\"",
       "unknown variant ``, expected one of `tight`, `balanced`, `generous` in work_style",
       "unknown variant ``, expected one of `tight`, `balanced`, `generous` in work_style"},
      {"none", "scope_enforcement = \"none\"",
       "unknown variant `none`, expected one of `require`, `warn`, `off` in scope_enforcement",
       "unknown variant `none`, expected one of `require`, `warn`, `off` in scope_enforcement"},
      {"number", "scope_enforcement = 1", "wanted string or table in scope_enforcement",
       "invalid type: unit variant, expected string only in scope_enforcement"},
      {"two entries", "scope_enforcement = {warn = {}, off = {}}",
       "wanted exactly 1 element, more than 1 element in scope_enforcement",
       "wanted exactly 1 element, more than 1 element in scope_enforcement"},
      {"entry holds a number", "scope_enforcement = {warn = 1}", "expected table, found integer in scope_enforcement",
       "expected table, found integer in scope_enforcement"},
      {"entry holds a list", "scope_enforcement = {warn = [1]}", "expected empty array in scope_enforcement",
       "expected empty array in scope_enforcement"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_as<Settings>(c.text, Path::Document)), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<Settings>(c.text, Path::ValueTree)), c.value_tree) << c.name;
  }
  // A value read in table form is written back as the plain string.
  auto table_form = toml::parse_record<Settings>("work_style = {balanced = {}}\n");
  ASSERT_TRUE(table_form);
  EXPECT_EQ(toml::to_toml(*table_form, toml::Layout::Compact), "work_style = \"balanced\"\n");
  // Unset settings write nothing, so a fallback value never ends up in the file.
  EXPECT_EQ(toml::to_toml(Settings{}, toml::Layout::Compact), "");
  EXPECT_TRUE(toml::to_tree(Settings{}).entries.empty());
}

TEST(WorkStyle, LimitsDecideWarnAndBlock) {
  struct Case {
    std::optional<WorkStyle> style;
    unsigned subsystems;
    unsigned files;
    ScopeCheck expected;
  };
  // Limits are inclusive and either count alone can trigger them. With no style set, 2 subsystems
  // and 4 files pass, 3 subsystems warn even with 0 files, and 8 files block even with 0
  // subsystems.
  const Case cases[] = {
      {WorkStyle::Tight, 2, 2, ScopeCheck::Warn},     {WorkStyle::Tight, 3, 0, ScopeCheck::Block},
      {WorkStyle::Tight, 1, 2, ScopeCheck::Pass},     {WorkStyle::Tight, 1, 5, ScopeCheck::Block},
      {WorkStyle::Generous, 5, 11, ScopeCheck::Warn}, {WorkStyle::Generous, 5, 12, ScopeCheck::Block},
      {std::nullopt, 2, 4, ScopeCheck::Pass},         {std::nullopt, 3, 0, ScopeCheck::Warn},
      {std::nullopt, 0, 8, ScopeCheck::Block},        {WorkStyle::Balanced, 4, 7, ScopeCheck::Warn},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_scope(scope_limits(c.style), c.subsystems, c.files), c.expected)
        << c.subsystems << " subsystems, " << c.files << " files";
  EXPECT_EQ(scope_limits(std::nullopt), (ScopeLimits{3, 5, 5, 8}));
  // An unset enforcement acts as Require, so switching the check off takes an explicit Off.
  EXPECT_EQ(effective_scope_enforcement(std::nullopt), ScopeEnforcement::Require);
  EXPECT_EQ(effective_scope_enforcement(ScopeEnforcement::Off), ScopeEnforcement::Off);
}

}  // namespace
}  // namespace model::records
