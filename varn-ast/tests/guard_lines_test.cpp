// Which lines count as guards: every language's guard forms, near misses
// that must not count, and names with letters past ASCII.
#include <gtest/gtest.h>

#include "varn_ast/stages.hpp"

namespace varn_ast {
namespace {

// Joins the cases into a single source, one line each, and makes one guard_sites call over it. No
// language is passed, so a line is held against the forms of all languages, and a near miss in one
// must not be a guard in another.
TEST(GuardLines, EachFormAndNearMisses) {
  struct Case {
    std::string line;
    bool guard;
  };
  // A case's position gives its line number, so a line feed inside a case would shift all later
  // expectations.
  const Case cases[] = {
      // Rust
      {"if x.is_some() {", true},
      {"if x.is_ok() {", true},
      {"if x.is_some_and(|v| v > 1) {", true},
      {"if x.is_ok_and(|v| v) {", true},
      {"if let Some(v) = x {", true},
      {"if let Ok(v) = x {", true},
      {"if matches!(x, Y) {", true},
      {"assert!(ready);", true},
      {"assert_eq!(a, b);", true},
      {"if !v.is_empty() {", true},
      {"assert_ne!(a, b);", false},
      {"if x.is_none() {", false},
      // Go
      {"if v != nil {", true},
      {"if err == nil {", true},
      {"if v, ok := m[k]; ok {", true},
      {"if a.b != nil {", false},
      {"ifv != nil {", false},
      // Python
      {"if x is not None:", true},
      {"if isinstance(x, int):", true},
      {"assert x is not None", true},
      {"assert isinstance(x, str)", true},
      {"if x is None:", false},
      // JavaScript and TypeScript
      {"if (x !== null) {", true},
      {"if ( x !== undefined) {", true},
      {"if (x != null) {", true},
      {"if (typeof x !== 'undefined') {", true},
      {"if (typeof x !== \"undefined\") {", true},
      {"if (a && b) {", true},
      {"if (a || b) {", false},
      {"if (x === null) {", false},
      {"if (a.b && c) {", false},
      {"iffy(x);", false},
      // Swift
      {"if let x = y {", true},
      {"guard let x = y else { return }", true},
      {"guard x != nil else { return }", true},
      {"guard case .some = x else { return }", false},
      // Letters past ASCII are word characters; other characters are not.
      {"if (caf\xC3\xA9 !== null) {", true},
      {"if caf\xC3\xA9 != nil {", true},
      {"if (\xE2\x82\xAC && b) {", false},
      // Bytes past ASCII elsewhere on the line; blanks past ASCII are blanks.
      {"if (x !== null) { // caf\xC3\xA9", true},
      {"if v != nil\xC3\xA9 {", true},
      {"if\xC2\xA0v != nil {", true},
      {"if x\xE2\x80\x83is not None:", true},
      {"guard let caf\xC3\xA9 = y else { return }", true},
      {"assert caf\xC3\xA9 is not None", true},
      {"if (typeof caf\xC3\xA9 !== 'undefined') {", true},
      {"if caf\xC3\xA9.is_some() {", true},
      {"if caf\xC3\xA9, ok := m[k]; ok {", true},
      {"if v != nilo \xC3\xA9", false},
      {"if x is None: # caf\xC3\xA9", false},
      {"guard caf\xC3\xA9 == nil else { return }", false},
      {"if (caf\xC3\xA9 === null) {", false},
      {"// if (x !== null)", false},
  };
  std::string source;
  std::vector<GuardSite> expected;
  std::uint64_t number = 0;
  for (const auto& c : cases) {
    // The indent puts blanks before each form, as inside a function body.
    source += "  " + c.line + "\n";
    ++number;
    // Only guards are expected, each starting and ending on its own line: the tenth case gives
    // {"f", 10, 10}, the next two give nothing, and the thirteenth follows.
    if (c.guard) expected.push_back(GuardSite{"f", number, number});
  }
  FunctionDef f;
  f.name = "f";
  // The function spans the first to the last line, so each case lies inside it.
  f.location.start_line = 1;
  f.location.end_line = number;
  // Comparing whole vectors also catches extra sites, a line reported twice and sites out of line
  // order.
  EXPECT_EQ(guard_sites(source, {f}), expected);
}

}  // namespace
}  // namespace varn_ast
