// Golden extraction output, one small real source per language: functions
// with parameters and metrics, types with members, statics, call and opaque
// sites, field accesses, exports and documentation links. Set
// VARN_UPDATE_GOLDENS=1 to rewrite the golden files after an intended change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "golden_support.hpp"

#include "varn_ast/docs.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/symbols.hpp"

namespace varn_ast {
namespace {

using nlohmann::ordered_json;

// A missing value becomes JSON null instead of being left out, so the positional arrays below keep
// their length and an empty string stays distinct from no value.
template <class T>
ordered_json opt(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Locations are bare arrays of six numbers without keys. The order start byte, end byte, start
// line, end line, name line, name column is what the golden files hold, so swapping two entries
// changes each recorded location.
ordered_json location_json(const DefinitionLocation& l) {
  return {l.start_byte, l.end_byte, l.start_line, l.end_line, l.name_line, l.name_column};
}

ordered_json span_json(const Span& s) { return {s.start_byte, s.end_byte, s.start_line, s.end_line}; }

ordered_json extraction_json(const std::string& path, const std::string& source) {
  FileFacts f = file_facts(path, source);
  // ordered_json keeps keys in insertion order, so the sequence of assignments below is also the
  // order of sections in the golden text. Moving one block changes the goldens even when the facts
  // are the same.
  ordered_json j;
  j["functions"] = ordered_json::array();
  for (const auto& fn : f.functions) {
    ordered_json params = ordered_json::array();
    for (const auto& p : fn.parameters) params.push_back({opt(p.name), opt(p.type_text), p.kind});
    // With plain values in the braces, nlohmann builds an array, here [text, category]. A function
    // without a return type gets null in the same place.
    ordered_json ret = fn.return_type ? ordered_json{fn.return_type->text, fn.return_type->category} : ordered_json(nullptr);
    j["functions"].push_back({{"name", fn.name},
                              {"owning_type", opt(fn.owning_type)},
                              {"visibility", static_cast<int>(fn.visibility)},
                              {"location", location_json(fn.location)},
                              {"parameter_count", fn.parameter_count},
                              {"parameters", params},
                              {"return_type", ret},
                              {"metrics", {fn.token_count, fn.cognitive_complexity, fn.max_nesting_depth,
                                           fn.control_flow_count}},
                              {"self_fields", fn.self_fields},
                              {"metadata", fn.metadata}});
  }
  j["types"] = ordered_json::array();
  for (const auto& t : f.types) {
    ordered_json members = ordered_json::array();
    for (const auto& m : t.members) members.push_back({opt(m.name), opt(m.type_text), opt(m.wire_name), m.flag});
    // Enum values are written as their integers, so renumbering or inserting an enumerator shows
    // up as a golden difference although the extraction did the same work.
    j["types"].push_back({{"name", t.name},
                          {"kind", static_cast<int>(t.kind)},
                          {"visibility", static_cast<int>(t.visibility)},
                          {"location", location_json(t.location)},
                          {"counts", {t.field_count, t.method_count}},
                          {"members", members}});
  }
  j["statics"] = ordered_json::array();
  for (const auto& s : f.statics)
    j["statics"].push_back({{"name", s.name},
                            {"location", location_json(s.location)},
                            {"mutable", s.mutable_},
                            {"const", s.const_only},
                            {"visibility", static_cast<int>(s.visibility)},
                            {"value_kind", s.value_kind}});
  // Call sites and opaque sites are gathered in two separate arrays first and joined under one
  // "calls" object afterwards.
  ordered_json sites = ordered_json::array();
  for (const auto& s : f.calls.sites)
    sites.push_back({s.caller, s.callee, opt(s.receiver), opt(s.resolved), s.qualified, s.kind, span_json(s.span)});
  ordered_json opaque = ordered_json::array();
  for (const auto& s : f.calls.macro_sites) opaque.push_back({s.text, opt(s.caller), span_json(s.span)});
  j["calls"] = {{"sites", sites}, {"opaque_sites", opaque}};
  j["field_accesses"] = ordered_json::array();
  for (const auto& a : f.field_accesses)
    j["field_accesses"].push_back({a.field, opt(a.receiver), static_cast<int>(a.kind), span_json(a.span)});
  j["exports"] = ordered_json::array();
  // Exports are not part of the facts in f; they are computed by a second call on the same path
  // and source.
  for (const auto& e : extract_exports(path, source))
    j["exports"].push_back({e.name, opt(e.alias), opt(e.path), e.start_line, e.end_line, e.reexport, e.kind});
  j["doc_links"] = ordered_json::array();
  // The doc links are matched against the functions, types and statics of f, so file_facts has to
  // run first and its result has to live until this loop ends.
  for (const auto& link : link_doc_comments(path, source, f.functions, f.types, f.statics)) {
    ordered_json markers = ordered_json::array();
    for (const auto& m : link.markers) markers.push_back({m.tag, m.text});
    j["doc_links"].push_back({link.text, opt(link.target), link.line, link.target_kind, markers});
  }
  return j;
}

using varn_ast::testing::expect_matches_golden;
using varn_ast::testing::fixture_test_name;
class ExtractionGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(ExtractionGolden, MatchesTheGoldenFile) {
  std::string name = GetParam();
  std::string source = varn_ast::testing::read_file_text("tests/fixtures/extract/" + name);
  // An empty text ends the test here, before it could be compared or, in update mode, written out
  // as the new golden.
  ASSERT_FALSE(source.empty()) << name;
  // The path passed in begins with src/ and not with the fixture's real directory under tests/,
  // because the path is itself an input to the extraction. dump(1) puts each array element on its
  // own line, which keeps golden differences small.
  std::string actual = extraction_json("src/" + name, source).dump(1) + "\n";
  std::string golden_path = "tests/fixtures/extract/golden/" + name + ".json";
  expect_matches_golden(actual, golden_path);
}

// Each name is both the fixture to read and, with .json added, the golden to compare, so a new
// entry needs both files. The name function is needed because gtest accepts only letters, digits
// and underscores in test names, and these contain a dot.
INSTANTIATE_TEST_SUITE_P(Languages, ExtractionGolden,
                         ::testing::Values("service.rs", "service.py", "service.go", "service.ts", "service.js",
                                           "service.swift", "service.c", "service.cpp"), fixture_test_name);

}  // namespace
}  // namespace varn_ast
