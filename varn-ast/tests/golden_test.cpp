// Golden FileFacts, one small fixture per language. Set
// VARN_UPDATE_GOLDENS=1 to rewrite the golden files after an intended change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "golden_support.hpp"

#include "varn_ast/facts.hpp"

namespace varn_ast {
namespace {

using nlohmann::ordered_json;

// An empty optional becomes JSON null instead of being left out, so the positional arrays below
// keep their length: a call site with no receiver still has six entries, with null in the third.
template <class T>
ordered_json opt(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// A list of plain numbers becomes a JSON array, so the meaning of each value rests on its position
// alone. Reordering them changes every golden that holds a span.
ordered_json span_json(const Span& s) { return {s.start_byte, s.end_byte, s.start_line, s.end_line}; }

ordered_json location_json(const DefinitionLocation& l) {
  return {l.start_byte, l.end_byte, l.start_line, l.end_line, l.name_line, l.name_column};
}

// Shared by error sites and concurrency sites, so both types must offer these members and a kind
// that casts to int. The outer list is made of pairs that start with a string, which nlohmann
// turns into an object; the inner number pairs stay arrays.
template <class Site>
ordered_json site_json(const Site& s) {
  return {{"fact_id", s.fact_id}, {"function", opt(s.function)},       {"bytes", {s.start_byte, s.end_byte}},
          {"lines", {s.start_line, s.end_line}}, {"kind", static_cast<int>(s.kind)}};
}

// ordered_json prints keys in the order they were inserted, so moving a statement here changes the
// golden text even when the facts are the same.
ordered_json to_json(const FileFacts& f) {
  ordered_json j;
  const auto& c = f.context;
  // Starting from an explicit array makes a file without aliases print [] rather than null; the
  // other lists do the same.
  ordered_json aliases = ordered_json::array();
  for (const auto& a : c.import_aliases) aliases.push_back({a.alias, a.target});
  j["context"] = {{"imports", c.imports},
                  {"annotations", c.annotations},
                  {"parameter_types", c.parameter_types},
                  {"return_types", c.return_types},
                  {"notable_literals", c.notable_literals},
                  {"comment_keywords", c.comment_keywords},
                  {"export_names", c.export_names},
                  {"import_aliases", aliases},
                  {"reexports", c.reexports},
                  {"token_count", c.token_count}};
  j["functions"] = ordered_json::array();
  for (const auto& fn : f.functions)
    j["functions"].push_back({{"name", fn.name}, {"owning_type", opt(fn.owning_type)},
                              {"location", location_json(fn.location)}, {"metadata", fn.metadata}});
  j["types"] = ordered_json::array();
  // The kind is stored as its enumerator's number, so inserting an enumerator before existing ones
  // shifts the goldens.
  for (const auto& t : f.types)
    j["types"].push_back({{"name", t.name}, {"kind", static_cast<int>(t.kind)}, {"location", location_json(t.location)}});
  j["statics"] = ordered_json::array();
  for (const auto& s : f.statics) j["statics"].push_back({{"name", s.name}, {"location", location_json(s.location)}});
  ordered_json calls = ordered_json::array();
  for (const auto& s : f.calls.sites)
    calls.push_back({s.caller, s.callee, opt(s.receiver), opt(s.resolved), span_json(s.span), s.kind});
  j["calls"] = {{"sites", calls},
                {"macro_names", f.calls.macro_names},
                {"macro_count", f.calls.macro_count},
                {"resolved_calls", f.calls.resolved_calls},
                {"unresolved_calls", f.calls.unresolved_calls}};
  // Only the number of accesses is stored: the golden notices one gained or lost, not a change in
  // its details.
  j["field_accesses"] = f.field_accesses.size();
  j["effect_calls"] = ordered_json::array();
  for (const auto& e : f.effect_calls)
    j["effect_calls"].push_back({e.callee, e.caller, e.receiver, span_json(e.span), e.in_test, static_cast<int>(e.kind)});
  j["error_sites"] = ordered_json::array();
  for (const auto& s : f.error_sites) j["error_sites"].push_back(site_json(s));
  j["control_flow"] = ordered_json::array();
  for (const auto& s : f.control_flow)
    j["control_flow"].push_back({s.nesting, s.start_line, s.end_line, static_cast<int>(s.kind)});
  j["max_nesting_depth"] = f.max_nesting_depth;
  j["cognitive_complexity"] = f.cognitive_complexity;
  j["concurrency_sites"] = ordered_json::array();
  for (const auto& s : f.concurrency_sites) j["concurrency_sites"].push_back(site_json(s));
  ordered_json activation = ordered_json::array();
  for (const auto& s : f.activation.sites) activation.push_back({s.kind, opt(s.function), s.start_line, s.end_line});
  j["activation"] = {{"sites", activation}, {"kinds", f.activation.kinds}};
  j["guard_sites"] = ordered_json::array();
  for (const auto& g : f.guard_sites) j["guard_sites"].push_back({g.function, g.start_line});
  j["fingerprints"] = ordered_json::array();
  for (const auto& p : f.fingerprints) j["fingerprints"].push_back({p.name, p.fingerprint, p.size});
  j["thin_wrappers"] = ordered_json::array();
  for (const auto& w : f.thin_wrappers) j["thin_wrappers"].push_back({w.name, w.target});
  j["doc_digests"] = ordered_json::array();
  for (const auto& d : f.doc_digests) j["doc_digests"].push_back({d.target, d.text_hash, d.public_target});
  j["syntax_errors"] = ordered_json::array();
  for (const auto& e : f.syntax_errors)
    j["syntax_errors"].push_back({e.text, e.start_line, e.start_column, e.end_line, e.end_column, e.missing});
  j["test_regions"] = ordered_json::array();
  for (const auto& r : f.test_regions) j["test_regions"].push_back({r.start_line, r.end_line});
  return j;
}

using varn_ast::testing::expect_matches_golden;
using varn_ast::testing::fixture_test_name;
// Adds nothing to the gtest base; its parameter type has to agree with the one fixture_test_name
// takes.
class Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Golden, FactsMatchTheGoldenFile) {
  std::string name = GetParam();
  // The path is relative, so the test has to run from the directory that holds tests/.
  std::string source = varn_ast::testing::read_file_text("tests/fixtures/" + name);
  // A file that cannot be opened reads as empty text. Stopping here keeps update mode from writing
  // a golden made from no source.
  ASSERT_FALSE(source.empty()) << name;
  FileFacts facts = file_facts("src/" + name, source);
  // The final line feed is part of the byte-for-byte comparison.
  std::string actual = to_json(facts).dump(1) + "\n";
  std::string golden_path = "tests/golden/" + name + ".json";
  expect_matches_golden(actual, golden_path);
}

// The generator yields names such as Fixtures/Golden.FactsMatchTheGoldenFile/sample_rs. A fixture
// added here also needs its golden, for example tests/golden/sample.go.json; until that exists the
// comparison is against empty text and fails.
INSTANTIATE_TEST_SUITE_P(Fixtures, Golden,
                         ::testing::Values("sample.rs", "sample.go", "sample.py", "sample.ts", "sample.js",
                                           "sample.tsx", "sample.cpp", "sample.swift"), fixture_test_name);

}  // namespace
}  // namespace varn_ast
